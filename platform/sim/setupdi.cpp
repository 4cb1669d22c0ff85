// Device installation services over the present virtual HID interfaces.
#include <cstddef>
#include <cstring>

#include "platform/device_classes.h"
#include "platform/sim/machine.h"

using namespace sim::detail;

namespace {

// The HID device setup class, which the members' SP_DEVINFO_DATA carry.
constexpr GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

// A snapshot of the interfaces present when the set was made.
struct DeviceInfoSet : Object {
  GUID classGuid{};
  // Shared ownership keeps an interface's data usable through this set after it is unplugged. The
  // list does not change once built, so an index stays valid for the life of the set.
  std::vector<std::shared_ptr<Interface>> members;
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// Builds the set that the enumeration and detail calls look up by handle. Failure is
// INVALID_HANDLE_VALUE, not null, and the injected fault takes precedence over a bad argument in
// choosing the error.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, HWND, DWORD flags) {
  Lock lock = LockMachine();
  // Only interface lists of one class are used by the loader.
  if (S().faults.deviceEnumeration || classGuid == nullptr || (flags & DIGCF_DEVICEINTERFACE) == 0) {
    SetLastError(S().faults.deviceEnumeration ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_shared<DeviceInfoSet>();
  set->classGuid = *classGuid;
  // Another class yields an empty set rather than an error here; enumerating it then ends at
  // member 0 with ERROR_NO_MORE_ITEMS.
  if (SameGuid(*classGuid, GUID_DEVINTERFACE_HID)) {
    for (const auto& iface : S().interfaces) {
      if (iface->present) set->members.push_back(iface);
    }
  }
  return AddHandle(lock, Kind::DeviceInfoSet, set);
}

// Callers count memberIndex up from 0 until ERROR_NO_MORE_ITEMS: with two members, 0 and 1 succeed
// and 2 ends the loop. They must fill in cbSize beforehand.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* classGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
  Lock lock = LockMachine();
  const auto object = FindHandle<DeviceInfoSet>(lock, set, Kind::DeviceInfoSet);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (classGuid == nullptr || interfaceData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (!SameGuid(*classGuid, object->classGuid) || memberIndex >= object->members.size()) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  interfaceData->InterfaceClassGuid = object->classGuid;
  interfaceData->Flags = 1;  // SPINT_ACTIVE
  // Reserved names the member, so the detail query can find it again.
  interfaceData->Reserved = memberIndex + 1;
  return TRUE;
}

// Supports the two-call pattern: a null detail with size 0 fails with ERROR_INSUFFICIENT_BUFFER
// but reports the size, and a second call passes a buffer that large. Outputs other than
// requiredSize are written only after every check has passed.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      DWORD* requiredSize, PSP_DEVINFO_DATA devInfo) {
  Lock lock = LockMachine();
  const auto object = FindHandle<DeviceInfoSet>(lock, set, Kind::DeviceInfoSet);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (interfaceData == nullptr || interfaceData->Reserved == 0 || interfaceData->Reserved > object->members.size()) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const Interface& member = *object->members[interfaceData->Reserved - 1];
  const std::wstring& path = member.config.path;
  // Includes the terminating null, so a 10-character path takes 11 wchar_t units.
  const std::size_t pathBytes = (path.size() + 1) * sizeof(wchar_t);
  const auto required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + pathBytes);
  if (requiredSize != nullptr) *requiredSize = required;
  if (detail == nullptr) return Fail(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (devInfo != nullptr && devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  if (detailSize < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, path.c_str(), pathBytes);
  if (devInfo != nullptr) {
    devInfo->ClassGuid = kHidClass;
    devInfo->DevInst = static_cast<DWORD>(member.id);
    devInfo->Reserved = 0;
  }
  return TRUE;
}

// Ends the handle made by SetupDiGetClassDevsW; the interfaces stay in the machine, as the set
// held only shared references to them.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  Lock lock = LockMachine();
  if (!FindHandle<DeviceInfoSet>(lock, set, Kind::DeviceInfoSet)) return Fail(ERROR_INVALID_HANDLE);
  S().handles.erase(set);
  return TRUE;
}
