// The station's entry (/w): checks the image once, opens the log, and runs
// until stopped or until its units are done; the program's exit status.
#pragma once

#include "driver/command_line.h"
#include "platform/framework/cstring.h"

int RunStation(const CString& fileName, const RunOptions& options);
