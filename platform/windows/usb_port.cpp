// USB ports on Windows: the location path of the USB device that a HID
// interface belongs to, or its device instance ID where the system gives no
// location.
// The system's headers first: the configuration manager's needs its types.
#include "platform/win32api.h"

#include <cfgmgr32.h>

#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/device_classes.h"
#include "platform/usb_port.h"

namespace platform {
namespace {

constexpr ULONG kMaxIdChars = 200;  // MAX_DEVICE_ID_LEN
constexpr DWORD kMaxMembers = 4096;

struct DeviceInfoSetDeleter {
  void operator()(void* set) const { ::SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetDeleter>;

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

std::optional<std::wstring> InstanceId(DEVINST node) {
  wchar_t id[kMaxIdChars + 1] = {};
  if (::CM_Get_Device_IDW(node, id, kMaxIdChars, 0) != CR_SUCCESS) return std::nullopt;
  return std::wstring(id);
}

// Ports of devices seen while present, by instance ID: a removal names a
// device whose location can no longer be asked for.
struct PortMemory {
  std::mutex lock;
  std::map<std::wstring, std::wstring> ports;
};
PortMemory& Memory() {
  static PortMemory* memory = new PortMemory;
  return *memory;
}

CString PortOfNode(DEVINST node) {
  const auto id = InstanceId(node);
  if (!id) return {};
  std::vector<wchar_t> paths(1024, L'\0');
  ULONG bytes = static_cast<ULONG>((paths.size() - 2) * sizeof(wchar_t));
  std::wstring port = *id;
  if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, nullptr, paths.data(), &bytes, 0) ==
          CR_SUCCESS &&
      paths[0] != L'\0') {
    port = paths.data();  // the first of the list
  }
  std::lock_guard guard(Memory().lock);
  Memory().ports[Upper(*id)] = port;
  return CString(port);
}

// The USB device above a HID device: its parent, or the parent's parent
// where the parent is one interface of a composite device ("&MI_").
std::optional<DEVINST> UsbDeviceAbove(DEVINST hidNode) {
  DEVINST node = hidNode;
  for (int hop = 0; hop < 2; ++hop) {
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return std::nullopt;
    const auto id = InstanceId(parent);
    if (!id) return std::nullopt;
    if (Upper(*id).find(L"&MI_") == std::wstring::npos) return parent;
    node = parent;
  }
  return std::nullopt;
}

// The device node of a present interface of `interfaceClass` with `path`.
std::optional<DEVINST> NodeOfInterface(const GUID& interfaceClass, const std::wstring& path) {
  const HDEVINFO raw = ::SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (raw == INVALID_HANDLE_VALUE) return std::nullopt;
  const DeviceInfoSet set(raw);
  const std::wstring wanted = Upper(path);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; index < kMaxMembers && ::SetupDiEnumDeviceInterfaces(raw, nullptr, &interfaceClass, index, &data);
       ++index) {
    DWORD size = 0;
    ::SetupDiGetDeviceInterfaceDetailW(raw, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<std::uint32_t> storage(size / sizeof(std::uint32_t) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!::SetupDiGetDeviceInterfaceDetailW(raw, &data, detail, size, nullptr, &info)) continue;
    if (Upper(detail->DevicePath) == wanted) return info.DevInst;
  }
  return std::nullopt;
}

// "\\?\USB#VID_15A2&PID_004F#5&1f2e&0&1#{a5dcbf10-...}" names the instance
// "USB\VID_15A2&PID_004F\5&1F2E&0&1".
std::optional<std::wstring> InstanceIdOfRecordName(const std::wstring& name) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::wstring id = name.substr(kPrefix.size());
  const std::size_t classPart = id.rfind(L"#{");
  if (classPart == std::wstring::npos || classPart == 0 || classPart >= kMaxIdChars) return std::nullopt;
  id.resize(classPart);
  for (wchar_t& c : id) {
    if (c == L'#') c = L'\\';
  }
  return Upper(id);
}

}  // namespace

CString UsbPortOfHidInterface(const CString& interfacePath) {
  const auto hidNode = NodeOfInterface(GUID_DEVINTERFACE_HID, interfacePath.str());
  if (!hidNode) return {};
  const auto usbNode = UsbDeviceAbove(*hidNode);
  return usbNode ? PortOfNode(*usbNode) : CString();
}

std::optional<double> UsbSpeedOfHidInterface(const CString&) { return std::nullopt; }

CString UsbPortOfDeviceRecord(const CString& recordName) {
  const auto id = InstanceIdOfRecordName(recordName.str());
  if (!id) return {};
  DEVINST node = 0;
  std::wstring mutableId = *id;
  if (::CM_Locate_DevNodeW(&node, mutableId.data(), CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) return PortOfNode(node);
  {
    std::lock_guard guard(Memory().lock);
    const auto known = Memory().ports.find(*id);
    if (known != Memory().ports.end()) return CString(known->second);
  }
  // Never seen while present: where it was registered last.
  if (::CM_Locate_DevNodeW(&node, mutableId.data(), CM_LOCATE_DEVNODE_PHANTOM) == CR_SUCCESS) return PortOfNode(node);
  return {};
}

bool UsbDevicePresentAt(const CString& port) {
  const HDEVINFO raw =
      ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (raw == INVALID_HANDLE_VALUE) return false;
  const DeviceInfoSet set(raw);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD index = 0; index < kMaxMembers && ::SetupDiEnumDeviceInfo(raw, index, &info); ++index) {
    if (PortOfNode(info.DevInst) == port) return true;
  }
  return false;
}

}  // namespace platform
