// What only the Linux face offers: where it finds sysfs and the device
// nodes, and a device handle over any descriptor, for tests.
#pragma once

#include <optional>
#include <string>

#include "platform/win32api.h"

namespace platform::linux_face {

// "/sys" and "/dev" unless a test points them at a fake tree.
void SetSysfsRoot(std::string root);
void SetDevRoot(std::string root);

// A device handle that owns `fd`, which must keep message boundaries (a
// hidraw node, a SOCK_SEQPACKET socket); its HID report descriptor is read
// from `reportDescriptorPath`; `serial` is its USB serial number string.
// Closed with CloseHandle.
HANDLE AdoptDeviceFd(int fd, DWORD access, const std::string& reportDescriptorPath,
                     std::optional<std::wstring> serial = std::nullopt);

}  // namespace platform::linux_face
