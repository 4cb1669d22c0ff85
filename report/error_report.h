// Messages on standard error that show a system error code: the code with
// the system's own description of it.
#pragma once

#include "platform/win32api.h"

// "kestrumloader: <what>: error <code>: <description>.", told to the
// run's listeners as well.
void ReportSystemError(const wchar_t* what, DWORD code);
// The same message on standard error only, for what befalls a listener itself.
void PrintSystemError(const wchar_t* what, DWORD code);
