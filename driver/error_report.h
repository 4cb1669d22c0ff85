// Messages on standard error that show a system error code: the code with
// the system's own description of it.
#pragma once

#include "platform/win32api.h"

// "kestrumloader: <what>: error <code>: <description>."
void ReportSystemError(const wchar_t* what, DWORD code);
