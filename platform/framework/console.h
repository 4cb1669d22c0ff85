// Messages for the user, formatted like wprintf ("%s" takes wide text).
#pragma once

namespace platform {
void ConsolePrintf(const wchar_t* format, ...);
}
