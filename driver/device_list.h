// The /l listing: the known devices that a search would take, one a line.
#pragma once

#include "platform/framework/cstring.h"

// Lists them on standard output (only the one at `port`, when given); says
// on standard error when there is none. Opens nothing for writing.
int ListKnownDevices(const CString& port);
