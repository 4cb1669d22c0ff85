// The Win32 error code that stands for an errno value, on the faces that
// run on a POSIX system.
#pragma once

#include "platform/win32api.h"

namespace platform::posix {

DWORD Win32ErrorFromErrno(int error);

}  // namespace platform::posix
