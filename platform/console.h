// Messages for the user, formatted like wprintf ("%s" takes wide text).
#pragma once

namespace platform {
void ConsolePrintf(const wchar_t* format, ...);
// The same on standard error, for remarks that are not the console text.
void ErrorPrintf(const wchar_t* format, ...);
}
