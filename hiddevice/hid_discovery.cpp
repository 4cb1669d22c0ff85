#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>

#include "hiddevice/hiddevice.h"
#include "hiddevice/known_devices.h"
#include "platform/device_classes.h"
#include "platform/base/diagnostics.h"
#include "platform/usb_port.h"

namespace {

// A device that is written to is held for the whole run: an open that
// shares no write access keeps a second loader from writing into it.
DWORD ShareModeFor(DWORD access) {
  return (access & GENERIC_WRITE) != 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

constexpr DWORD kMaxInterfaces = 4096;

struct DeviceInfoSetDeleter {
  void operator()(void* set) const { ::SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetDeleter>;

// The path of one member of the set, read only within its detail data,
// terminated or not; nothing when its details cannot be had.
std::optional<std::wstring> InterfacePath(HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA& interfaceData) {
  DWORD requiredLength = 0;
  ::SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, &interfaceData, nullptr, 0, &requiredLength, nullptr);
  if (requiredLength < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return std::nullopt;
  platform::HeapBytes buffer = platform::AllocateHeapBytes(requiredLength);
  if (!buffer) return std::nullopt;
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.get());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  SP_DEVINFO_DATA devInfoData{};
  devInfoData.cbSize = sizeof(SP_DEVINFO_DATA);
  if (!::SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, &interfaceData, detail, requiredLength, nullptr,
                                          &devInfoData)) {
    return std::nullopt;
  }
  const std::size_t maxChars =
      (requiredLength - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
  return std::wstring(detail->DevicePath, ::wcsnlen(detail->DevicePath, maxChars));
}

// The first row whose key occurs in the upper-case path, or -1.
std::int32_t MatchingRow(const CString& upperPath) {
  for (std::size_t row = 0; row < kKnownDevices.size(); ++row) {
    CString filter;
    filter.Format(L"%s#vid_%04x&pid_%04x", L"HID", kKnownDevices[row].ids.vendorId, kKnownDevices[row].ids.productId);
    filter.MakeUpper();
    if (upperPath.Find(filter) >= 0) return static_cast<std::int32_t>(row);
  }
  return -1;
}

}  // namespace

std::optional<std::wstring> HidSerialNumberAt(const CString& path) {
  const platform::UniqueFileHandle handle(
      ::CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  return handle ? HidSerialNumber(handle.get()) : std::nullopt;
}

// Once per port and search: a search repeats after every device event.
void CHidDevice::ReportInUse(const CString& port) {
  if (std::find(m_PortsReportedInUse.begin(), m_PortsReportedInUse.end(), port) != m_PortsReportedInUse.end()) return;
  m_PortsReportedInUse.push_back(port);
  if (m_searchProgress != nullptr) m_searchProgress->DeviceInUse(port);
}

platform::UniqueFileHandle CHidDevice::OpenSpecifiedDevice(HDEVINFO deviceInfoSet,
                                                           SP_DEVICE_INTERFACE_DATA& interfaceData,
                                                           CString& devicePath, const CString* port) {
  const std::optional<std::wstring> rawPath = InterfacePath(deviceInfoSet, interfaceData);
  if (!rawPath) return {};
  CString devPath(*rawPath);
  devPath.MakeUpper();
  const std::int32_t matchedRow = MatchingRow(devPath);
  if (matchedRow < 0) {
    TRACE(L"CHidDevice::OpenSpecifiedDevice VID does not match\n");
    return {};
  }
  if (m_RequiredKind && matchedRow != *m_RequiredKind) return {};
  if (port != nullptr && !(platform::UsbPortOfHidInterface(*rawPath) == *port)) {
    TRACE(L"CHidDevice::OpenSpecifiedDevice not at port %s\n", port->GetString());
    return {};
  }

  m_DeviceKind = matchedRow;
  devicePath = devPath;
  const std::optional<DWORD> access = KnownDeviceOfKind(matchedRow).access;
  if (!access) return {};
  platform::UniqueFileHandle handle(
      ::CreateFileW(rawPath->c_str(), *access, ShareModeFor(*access), nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    // A device that another loader holds is passed over as if absent; one
    // this user may not open is worth telling how to allow.
    if (error == ERROR_SHARING_VIOLATION) {
      ReportInUse(port != nullptr ? *port : platform::UsbPortOfHidInterface(*rawPath));
    } else {
      NoteRefusal(*rawPath, error);
    }
  }
  return handle;
}

void CHidDevice::NoteRefusal(const std::wstring& path, DWORD error) {
  // Only a refusal is worth the user's while; a device that went away
  // between the listing and the open is simply not there.
  if (error != ERROR_ACCESS_DENIED) return;
  if (!m_refusedPath.IsEmpty()) return;
  m_refusedPath = CString(path);
  m_refusalError = error;
}

platform::UniqueFileHandle CHidDevice::OpenUsbDevice(const GUID& interfaceClass, CString& devicePath,
                                                     const CString* port) {
  const HDEVINFO rawSet =
      ::SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (rawSet == INVALID_HANDLE_VALUE) return {};
  const DeviceInfoSet deviceInfoSet(rawSet);

  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  for (DWORD index = 0;; ++index) {
    if (::SetupDiEnumDeviceInterfaces(rawSet, nullptr, &interfaceClass, index, &interfaceData)) {
      platform::UniqueFileHandle handle = OpenSpecifiedDevice(rawSet, interfaceData, devicePath, port);
      if (handle) {
        TRACE(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces PASS. index=%d\n", index);
        return handle;
      }
      TRACE(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces FAILED to OPEN. index=%d\n", index);
    } else if (::GetLastError() == ERROR_NO_MORE_ITEMS) {
      TRACE(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces FAILED to find interface. index=%d\n", index);
      return {};
    } else {
      TRACE(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces FAILED for reason other then MAX_ITEMS. "
            L"index=%d\n",
            index);
    }
  }
}

std::vector<HidInterface> CHidDevice::ListHidInterfaces() {
  std::vector<HidInterface> found;
  const HDEVINFO rawSet =
      ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (rawSet == INVALID_HANDLE_VALUE) return found;
  const DeviceInfoSet deviceInfoSet(rawSet);
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  // Other errors than the end of the list pass over one member, as the walk
  // does; the bound keeps a set that never ends from hanging the program.
  for (DWORD index = 0; index < kMaxInterfaces; ++index) {
    if (!::SetupDiEnumDeviceInterfaces(rawSet, nullptr, &GUID_DEVINTERFACE_HID, index, &interfaceData)) {
      if (::GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    const std::optional<std::wstring> rawPath = InterfacePath(rawSet, interfaceData);
    if (!rawPath) continue;
    CString upperPath(*rawPath);
    upperPath.MakeUpper();
    const std::int32_t row = MatchingRow(upperPath);
    if (row < 0) {
      found.push_back({CString(*rawPath), row, 0, 0, CString()});
      continue;
    }
    // Asked only of known devices: the lookup walks the system's device
    // lists, and every search lists the interfaces anew.
    const UsbIds ids = KnownDeviceOfKind(row).ids;
    found.push_back({CString(*rawPath), row, ids.vendorId, ids.productId, platform::UsbPortOfHidInterface(*rawPath)});
  }
  return found;
}

std::vector<HidInterface> CHidDevice::ListKnownHidInterfaces() {
  std::vector<HidInterface> found = ListHidInterfaces();
  std::erase_if(found, [](const HidInterface& each) {
    return each.kind < 0 || !KnownDeviceOfKind(each.kind).access;
  });
  std::stable_sort(found.begin(), found.end(), [](const HidInterface& a, const HidInterface& b) {
    return platform::PortBefore(a.port, b.port);
  });
  return found;
}

std::vector<CString> CHidDevice::PortsToSearch() const {
  if (!m_RequiredPort.IsEmpty()) return {m_RequiredPort};
  std::vector<CString> ports;
  for (const HidInterface& known : ListKnownHidInterfaces()) {
    if (ports.empty() || !(ports.back() == known.port)) ports.push_back(known.port);
  }
  return ports;
}

std::int32_t CHidDevice::FindKnownHidDevices() {
  // A call that failed after opening the device left it and its events
  // open: this call opens them anew.
  CloseDevice();
  CloseIoEvents();
  m_refusedPath = CString();

  // The lowest port first, so that repeated runs take the same device; with
  // no known device present the walk still runs, for what it traces and
  // leaves in the object.
  const std::vector<CString> ports = PortsToSearch();
  CString devicePath;
  platform::UniqueFileHandle testHandle;
  if (ports.empty()) testHandle = OpenUsbDevice(GUID_DEVINTERFACE_HID, devicePath);
  for (const CString& port : ports) {
    testHandle = OpenUsbDevice(GUID_DEVINTERFACE_HID, devicePath, &port);
    if (!testHandle) continue;
    m_UsbPort = port;
    if (ports.size() > 1 && m_searchProgress != nullptr) {
      m_searchProgress->SeveralDevicesPresent(static_cast<int>(ports.size()), port);
    }
    break;
  }
  if (!testHandle) return NO_KNOWN_HID_DEVICE;
  // It has shown that the device can be opened; the device open follows.
  testHandle.reset();

  const DWORD access = *KnownDeviceOfKind(m_DeviceKind).access;
  m_hDevice.reset(::CreateFileW(devicePath, access, ShareModeFor(access), nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                nullptr));
  if (!m_hDevice) return static_cast<std::int32_t>(::GetLastError());

  s_hWriteEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s_hWriteEvent) return static_cast<std::int32_t>(::GetLastError());
  s_hReadEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s_hReadEvent) return static_cast<std::int32_t>(::GetLastError());

  m_serial = HidSerialNumber(m_hDevice.get());
  m_usbSpeedMbps = platform::UsbSpeedOfHidInterface(devicePath);
  m_Caps = HIDP_CAPS{};
  const std::int32_t status = AllocateIoBuffers();
  if (status != 0) {
    TRACE(L"CHidDevice::FindKnownHidDevices ERROR: AllocateIoBuffers failed.\n");
    return status;
  }
  return 0;
}
