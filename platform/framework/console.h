// Messages for the user, formatted like wprintf ("%s" takes wide text).
#pragma once

namespace platform {
// The console text, on standard output.
void ConsolePrintf(const wchar_t* format, ...);
// What the program says besides it, on standard error.
void ErrorPrintf(const wchar_t* format, ...);
// True once a write of console text has failed: the update goes on, and
// the end of the run says so.
bool ConsoleOutputLost();
}  // namespace platform
