// The Win32 error code that stands for an errno value, on the faces that
// run on a POSIX system.
#pragma once

#include <cerrno>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/win32api.h"

namespace platform::posix {

// An errno value without a Win32 code of its own keeps its number in a code
// of the range Windows leaves to applications (bit 29 set), so that the
// system's own error is still told; no Win32 code the program tests is
// among them.
constexpr DWORD kErrnoCodeBit = 0x20000000;

DWORD Win32ErrorFromErrno(int error);
// The errno value that `code` carries, or 0 when it carries none.
int ErrnoOfCode(DWORD code);

// The same for a system call that failed, leaving a debug trace of the call,
// the path it was given (empty for none) and the errno, which the code
// alone no longer tells apart.
DWORD Win32ErrorFromFailedCall(const char* call, std::string_view path, int error = errno,
                               std::source_location where = std::source_location::current());

// The system's description of an errno value.
std::wstring ErrnoText(int error);

}  // namespace platform::posix
