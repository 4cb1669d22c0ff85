// The HID transport: one opened HID interface of a known device, found
// among the present interfaces by vendor and product ID, with whole-report
// transfers bounded in time.
#pragma once

#include <cstdint>

#include "hiddevice/transfer_status.h"
#include "platform/framework/cstring.h"
#include "platform/util/handle.h"
#include "platform/util/heap_bytes.h"
#include "platform/win32api.h"

// Rows of the known-device table; a row's index is the device kind.
constexpr std::int32_t kRecoveryRomKind = 1;
constexpr std::int32_t kNormalModeKind = 4;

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

  // Process-wide: the events belong to whichever device object is open,
  // and there is never more than one.
  static platform::UniqueHandle s_hWriteEvent;
  static platform::UniqueHandle s_hReadEvent;

 private:
  platform::UniqueFileHandle OpenUsbDevice(const GUID& interfaceClass, CString& devicePath);
  platform::UniqueFileHandle OpenSpecifiedDevice(HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                                 CString& devicePath);
  std::int32_t AllocateIoBuffers();
  int CloseDevice();
  void FreeIoBuffers();
  static int CloseIoEvents();

  std::int32_t AwaitTransfer(HANDLE event, DWORD limitMs);
  static void CALLBACK WriteReportCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);
  static void CALLBACK ReadReportCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);
};
