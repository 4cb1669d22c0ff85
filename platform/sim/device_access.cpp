/*
 * Interface paths serve as node names unchanged, and one fixed advice answers every error.
 */
#include "platform/device_access.h"

namespace platform {

std::wstring DeviceNodeName(const std::wstring& interfacePath) { return interfacePath; }

const wchar_t* DeviceAccessAdvice(DWORD) { return L"The simulated machine refuses it: allow the interface to open.\n"; }

}  // namespace platform
