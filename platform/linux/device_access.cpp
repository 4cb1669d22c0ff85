#include "platform/device_access.h"

#include "platform/linux/sysfs_hid.h"
#include "platform/posix/locale_text.h"

namespace platform {

std::wstring DeviceNodeName(const std::wstring& interfacePath) {
  const auto node = linux_face::HidrawNodeOfPath(interfacePath);
  return node ? posix::FromLocaleBytes(linux_face::HidrawDeviceFile(*node)) : interfacePath;
}

const wchar_t* DeviceAccessAdvice(DWORD error) {
  if (error == ERROR_SHARING_VIOLATION) {
    return L"Another program may be holding the device: close it, and run kestrumloader again.\n";
  }
  // Usually the first run: no udev rule gives the user at the seat the node.
  return L"To allow it, install the udev rule that comes with kestrumloader (cmake --install puts it in "
         L"lib/udev/rules.d/70-kestrumloader.rules), run \"udevadm control --reload\", and plug the Kestrum in "
         L"again; or run kestrumloader as root.\n";
}

}  // namespace platform
