// The HID transport: one opened HID interface of a known device, found
// among the present interfaces by vendor and product ID, with whole-report
// transfers bounded in time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hiddevice/search_progress.h"
#include "hiddevice/transfer_status.h"
#include "platform/framework/cstring.h"
#include "platform/util/handle.h"
#include "platform/util/heap_bytes.h"
#include "platform/win32api.h"

// A present HID interface and the known-device row its path matches.
struct HidInterface {
  CString path;
  std::int32_t kind = -1;  // -1: no row matches
  USHORT vendorId = 0;
  USHORT productId = 0;
  CString port;  // empty when it cannot be told
};

// The USB serial number string of the device behind `device`, a HID handle
// (one opened with no access will do); none when it has none.
std::optional<std::wstring> HidSerialNumber(HANDLE device);
// The same of the device at an interface path, opened with no access: that
// open takes nothing from a loader that holds the device. Asks the device
// itself on Windows: for what is about to be acted on, not at every listing.
std::optional<std::wstring> HidSerialNumberAt(const CString& path);

class CHidDevice {
 public:
  CHidDevice();
  CHidDevice(const CHidDevice&) = delete;
  CHidDevice& operator=(const CHidDevice&) = delete;
  virtual ~CHidDevice();

  // 0 once a known device is open and ready for report transfers;
  // NO_KNOWN_HID_DEVICE, a Win32 error or ERROR_OUTOFMEMORY otherwise. May
  // be called again on the same object while it fails.
  std::int32_t FindKnownHidDevices();
  std::int32_t GetDeviceKind() const { return m_DeviceKind; }
  // The first known device that the last search saw but was not allowed to
  // open (no permission, or held by another program), with the reason;
  // an empty path when there was none.
  const CString& RefusedDevicePath() const { return m_refusedPath; }
  DWORD RefusalError() const { return m_refusalError; }

  // Where searches report; not owned, null for nowhere.
  void ReportSearchTo(SearchProgress* progress) { m_searchProgress = progress; }
  // Searches only the device at `port` from now on (empty: any port).
  void RequireUsbPort(const CString& port) { m_RequiredPort = port; }
  // The port of the open device; empty when it cannot be told.
  const CString& GetUsbPort() const { return m_UsbPort; }
  // Searches only devices of `kind` (a row of known_devices.h) from now on.
  void RequireDeviceKind(std::int32_t kind) { m_RequiredKind = kind; }
  // The open device's USB identity, its bcdDevice as VersionNumber;
  // nothing when the system cannot tell it.
  std::optional<HIDD_ATTRIBUTES> ReadAttributes() const;
  // The open device's USB serial number string and speed, where it has and
  // the system tells them.
  const std::optional<std::wstring>& SerialNumber() const { return m_serial; }
  std::optional<double> UsbSpeedMbps() const { return m_usbSpeedMbps; }

  // The present interfaces of the known rows that are opened, in the order
  // of their ports (stable: enumeration order among equal ports).
  static std::vector<HidInterface> ListKnownHidInterfaces();
  // Every present HID interface, known or not, in enumeration order; the
  // port is looked up for known ones only.
  static std::vector<HidInterface> ListHidInterfaces();

  // One whole report each way: 0, TRANSFER_INCOMPLETE, WAIT_TIMEOUT or the
  // Win32 error that kept the transfer from starting.
  std::int32_t WriteReport(const BYTE* buffer, DWORD length);
  std::int32_t ReadReport(BYTE* buffer, DWORD length);

  USHORT InputReportLength() const { return m_Caps.InputReportByteLength; }
  USHORT OutputReportLength() const { return m_Caps.OutputReportByteLength; }

  // How long a write may take before it is cancelled. The device's own
  // protocol has no bound; a device that stops accepting reports must not
  // hang the program.
  static constexpr DWORD kWriteLimitMs = 5000;
  static constexpr DWORD kReadLimitMs = 10;
  static constexpr DWORD kPauseBeforeReadMs = 35;

 protected:
  platform::UniqueFileHandle m_hDevice;
  OVERLAPPED m_Overlapped{};
  std::int32_t m_DeviceKind = -1;
  HIDP_CAPS m_Caps{};
  platform::HeapBytes m_pInputReport;
  platform::HeapBytes m_pOutputReport;
  CString m_refusedPath;
  DWORD m_refusalError = ERROR_SUCCESS;
  CString m_UsbPort;
  CString m_RequiredPort;
  std::optional<std::int32_t> m_RequiredKind;
  std::optional<std::wstring> m_serial;
  std::optional<double> m_usbSpeedMbps;
  std::vector<CString> m_PortsReportedInUse;
  SearchProgress* m_searchProgress = nullptr;

  // Process-wide: the events belong to whichever device object is open,
  // and there is never more than one.
  static platform::UniqueHandle s_hWriteEvent;
  static platform::UniqueHandle s_hReadEvent;

 private:
  // `port`: only interfaces at that port are taken; none: any.
  platform::UniqueFileHandle OpenUsbDevice(const GUID& interfaceClass, CString& devicePath,
                                           const CString* port = nullptr);
  platform::UniqueFileHandle OpenSpecifiedDevice(HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                                 CString& devicePath, const CString* port);
  void NoteRefusal(const std::wstring& path, DWORD error);
  void ReportInUse(const CString& port);
  // The ports a search tries, in order: the required one, or those of the
  // present known interfaces.
  std::vector<CString> PortsToSearch() const;
  std::int32_t AllocateIoBuffers();
  int CloseDevice();
  void FreeIoBuffers();
  static int CloseIoEvents();

  std::int32_t AwaitTransfer(HANDLE event, DWORD limitMs);
  static void CALLBACK WriteReportCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);
  static void CALLBACK ReadReportCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);
};
