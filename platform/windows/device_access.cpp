#include "platform/device_access.h"

namespace platform {

std::wstring DeviceNodeName(const std::wstring& interfacePath) { return interfacePath; }

// HID devices are open to every user; a refusal means another program has
// the device open for itself.
const wchar_t* DeviceAccessAdvice(DWORD) {
  return L"Another program may be holding the device: close it, and run kestrumloader again.\n";
}

}  // namespace platform
