#include <array>
#include <cstddef>
#include <cwchar>
#include <memory>

#include "hiddevice/hiddevice.h"
#include "hiddevice/known_devices.h"
#include "platform/device_classes.h"
#include "platform/framework/diagnostics.h"

namespace {

struct KnownDevice {
  UsbIds ids;
  bool opened;          // rows that are only recognised are never opened
  DWORD desiredAccess;  // for the test open and the device open
};

// A row's index is the device kind: 1 is the recovery ROM, 4 the device in
// normal operation.
constexpr std::array<KnownDevice, 5> kKnownDevices{{
    {kKnownDeviceIds[0], false, 0},
    {kKnownDeviceIds[1], true, GENERIC_READ | GENERIC_WRITE},
    {kKnownDeviceIds[2], false, 0},
    {kKnownDeviceIds[3], false, 0},
    {kKnownDeviceIds[4], true, 0},
}};

constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

struct DeviceInfoSetDeleter {
  void operator()(void* set) const { ::SetupDiDestroyDeviceInfoList(static_cast<HDEVINFO>(set)); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetDeleter>;

}  // namespace

platform::UniqueFileHandle CHidDevice::OpenSpecifiedDevice(HDEVINFO deviceInfoSet,
                                                           SP_DEVICE_INTERFACE_DATA& interfaceData,
                                                           CString& devicePath) {
  DWORD requiredLength = 0;
  ::SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, &interfaceData, nullptr, 0, &requiredLength, nullptr);
  // An interface whose details cannot be had is passed over.
  if (requiredLength < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  platform::HeapBytes buffer = platform::AllocateHeapBytes(requiredLength);
  if (!buffer) return {};
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.get());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  SP_DEVINFO_DATA devInfoData{};
  devInfoData.cbSize = sizeof(SP_DEVINFO_DATA);
  if (!::SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, &interfaceData, detail, requiredLength, nullptr,
                                          &devInfoData)) {
    return {};
  }

  // The path is read only within the buffer, terminated or not.
  const std::size_t maxChars =
      (requiredLength - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
  const std::wstring rawPath(detail->DevicePath, ::wcsnlen(detail->DevicePath, maxChars));
  CString devPath(rawPath);
  devPath.MakeUpper();
  std::int32_t matchedRow = -1;
  for (std::size_t row = 0; row < kKnownDevices.size() && matchedRow < 0; ++row) {
    CString filter;
    filter.Format(L"%s#vid_%04x&pid_%04x", L"HID", kKnownDevices[row].ids.vendorId, kKnownDevices[row].ids.productId);
    filter.MakeUpper();
    if (devPath.Find(filter) >= 0) matchedRow = static_cast<std::int32_t>(row);
  }
  if (matchedRow < 0) {
    TRACE(L"CHidDevice::OpenSpecifiedDevice VID does not match\n");
    return {};
  }

  m_DeviceKind = matchedRow;
  devicePath = devPath;
  const KnownDevice& known = kKnownDevices[static_cast<std::size_t>(matchedRow)];
  if (!known.opened) return {};
  return platform::UniqueFileHandle(
      ::CreateFileW(rawPath.c_str(), known.desiredAccess, kShareMode, nullptr, OPEN_EXISTING, 0, nullptr));
}

platform::UniqueFileHandle CHidDevice::OpenUsbDevice(const GUID& interfaceClass, CString& devicePath) {
  const HDEVINFO rawSet =
      ::SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (rawSet == INVALID_HANDLE_VALUE) return {};
  const DeviceInfoSet deviceInfoSet(rawSet);

  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  for (DWORD index = 0;; ++index) {
    if (::SetupDiEnumDeviceInterfaces(rawSet, nullptr, &interfaceClass, index, &interfaceData)) {
      platform::UniqueFileHandle handle = OpenSpecifiedDevice(rawSet, interfaceData, devicePath);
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

std::int32_t CHidDevice::FindKnownHidDevices() {
  // A call that failed after opening the device left it and its events
  // open: this call opens them anew.
  CloseDevice();
  CloseIoEvents();

  CString devicePath;
  platform::UniqueFileHandle testHandle = OpenUsbDevice(GUID_DEVINTERFACE_HID, devicePath);
  if (!testHandle) return NO_KNOWN_HID_DEVICE;
  // It has shown that the device can be opened; the device open follows.
  testHandle.reset();

  const KnownDevice& known = kKnownDevices[static_cast<std::size_t>(m_DeviceKind)];
  m_hDevice.reset(::CreateFileW(devicePath, known.desiredAccess, kShareMode, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr));
  if (!m_hDevice) return static_cast<std::int32_t>(::GetLastError());

  s_hWriteEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s_hWriteEvent) return static_cast<std::int32_t>(::GetLastError());
  s_hReadEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!s_hReadEvent) return static_cast<std::int32_t>(::GetLastError());

  m_Caps = HIDP_CAPS{};
  const std::int32_t status = AllocateIoBuffers();
  if (status != 0) {
    TRACE(L"CHidDevice::FindKnownHidDevices ERROR: AllocateIoBuffers failed.\n");
    return status;
  }
  return 0;
}
