// The device installation services over sysfs: the HID interface class
// lists one interface per present hidraw node.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_classes.h"
#include "platform/linux/object_table.h"
#include "platform/linux/sysfs_hid.h"
#include "platform/linux/thread_context.h"

namespace platform::linux_face {
namespace {

// The HID device setup class, which the system reports for HID interfaces.
constexpr GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
constexpr DWORD kInterfaceActive = 0x1;

// A snapshot: the paths are gathered before the set is registered and only read afterwards, so
// calls on several threads can share it without a lock. A position in paths is what links
// enumeration to the detail call.
class DeviceInfoSet : public Object {
 public:
  static constexpr unsigned kKind = kDeviceInfoSetKind;
  unsigned Kinds() const override { return kKind; }
  GUID interfaceClass{};
  std::vector<std::wstring> paths;
};

}  // namespace
}  // namespace platform::linux_face

using namespace platform::linux_face;

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags) {
  // Only the present interfaces of one class can be listed.
  if (classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  auto set = std::make_shared<DeviceInfoSet>();
  set->interfaceClass = *classGuid;
  // Another class still gets a valid handle, but to an empty set, so its enumeration ends at index
  // 0 with ERROR_NO_MORE_ITEMS.
  if (SameGuid(*classGuid, GUID_DEVINTERFACE_HID)) {
    for (unsigned node : PresentHidrawNodes()) {
      // A node whose path cannot be built, perhaps unplugged since the listing, is left out, so a
      // member index is no node number: with only hidraw0 and hidraw2 listed, index 1 is hidraw2.
      if (auto path = HidInterfacePath(node)) set->paths.push_back(std::move(*path));
    }
  }
  return RegisterObject(std::move(set));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
  auto set = Find<DeviceInfoSet>(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (classGuid == nullptr || interfaceData == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  if (!SameGuid(*classGuid, set->interfaceClass) || memberIndex >= set->paths.size()) {
    return Fail(ERROR_NO_MORE_ITEMS, FALSE);
  }
  interfaceData->InterfaceClassGuid = set->interfaceClass;
  interfaceData->Flags = kInterfaceActive;
  // Carries the index to SetupDiGetDeviceInterfaceDetailW, so the caller must hand the structure
  // back unchanged and with the same set.
  interfaceData->Reserved = memberIndex;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      DWORD* requiredSize, PSP_DEVINFO_DATA devInfo) {
  auto set = Find<DeviceInfoSet>(handle);
  if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      interfaceData->Reserved >= set->paths.size()) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  const std::wstring& path = set->paths[interfaceData->Reserved];
  const std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
  // Counts the terminating null: with a 4-byte wchar_t, a 60-character path takes 61 * 4 = 244
  // bytes after the offset.
  const std::size_t needed = pathOffset + (path.size() + 1) * sizeof(wchar_t);
  // Stored before the buffer is examined, so that a first call with no buffer and size 0 learns
  // the size although it fails with ERROR_INSUFFICIENT_BUFFER.
  if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(needed);
  if (detail == nullptr) {
    return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER, FALSE);
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  // Checked ahead of the copy, so a refused devInfo leaves the path buffer unwritten.
  if (devInfo != nullptr && devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  // The path runs past the declared one-character array, as on the system.
  std::memcpy(reinterpret_cast<unsigned char*>(detail) + pathOffset, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
  if (devInfo != nullptr) {
    devInfo->ClassGuid = kHidClass;
    devInfo->DevInst = static_cast<DWORD>(interfaceData->Reserved + 1);
    devInfo->Reserved = 0;
  }
  return TRUE;
}

// A call on another thread that already found the set keeps it alive until it returns; destroying
// the same handle twice fails the second time with ERROR_INVALID_HANDLE.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
  return Unregister<DeviceInfoSet>(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}
