// What the user is told about a device this program may not open: the
// name under which the user knows it, and how to allow the program in.
#pragma once

#include <string>

#include "platform/win32api.h"

namespace platform {

// The device node behind an interface path (on Linux /dev/hidrawN), or the
// path itself where the path is that name.
std::wstring DeviceNodeName(const std::wstring& interfacePath);
// How to allow the open refused with `error` (ERROR_ACCESS_DENIED or
// ERROR_SHARING_VIOLATION): sentences ending with a line feed.
const wchar_t* DeviceAccessAdvice(DWORD error);

}  // namespace platform
