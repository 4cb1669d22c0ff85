// The Win32 error code that stands for an errno value, on the faces that
// run on a POSIX system.
#pragma once

#include <cerrno>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/win32api.h"

namespace platform::posix {

DWORD Win32ErrorFromErrno(int error);

// The same for a system call that failed, leaving a debug trace of the call,
// the path it was given (empty for none) and the errno, which the code
// alone no longer tells apart.
DWORD Win32ErrorFromFailedCall(const char* call, std::string_view path, int error = errno,
                               std::source_location where = std::source_location::current());

// The system's description of an errno value.
std::wstring ErrnoText(int error);

}  // namespace platform::posix
