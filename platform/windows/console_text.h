// The text forms that the Windows face's hooks hand to the system.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "file(line): text", the form debuggers and editors take for a position.
std::wstring TraceLine(const char* file, int line, std::wstring_view text);

// Console text for a pipe or a file: UTF-8, each line feed written as a
// carriage return and line feed as a console program's text output is.
std::string RedirectedBytes(std::wstring_view text);

// UTF-8 as the system's UTF-16; an invalid sequence as U+FFFD.
std::wstring FromUtf8(const std::string& utf8);

}  // namespace platform
