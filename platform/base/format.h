// printf-style formatting of wide text with the loader's conventions on
// every system: "%s" takes a wide string and "%c" a wide character.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::wstring FormatV(const wchar_t* format, va_list args);
std::wstring Format(const wchar_t* format, ...);

}  // namespace platform
