// Wide text as JSON and the system log take it.
#pragma once

#include <string>
#include <string_view>

// UTF-8 of `text` (UTF-16 or UTF-32, as wchar_t is). What is no character
// (a lone surrogate, such as a Linux file name's byte that is not UTF-8)
// becomes U+FFFD, so that the result is always valid UTF-8.
std::string Utf8(std::wstring_view text);
