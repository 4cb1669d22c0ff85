#include "driver/update_sequence.h"

#include "devicemanager/devicemanager.h"
#include "driver/exit_status.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "recovery/st_hid_device.h"

std::unique_ptr<CStHidDevice> g_pHidDevice;

bool SearchDevice(int seconds, const CString& port) {
  // The transfer events are shared: the old object goes before the new one.
  g_pHidDevice.reset();
  g_pHidDevice = std::make_unique<CStHidDevice>();
  g_pHidDevice->RequireUsbPort(port);
  if (!g_pDeviceManager->FindHidDevice(g_pHidDevice.get(), seconds)) {
    TRACE(L"SearchDevice HID device not found.\n");
    platform::ConsolePrintf(
        L"Kestrum was not found.\n Please place the Kestrum in recovery mode and restart the program.\n");
    return false;
  }
  TRACE(L"SearchDevice HID device found.\n");
  return true;
}

std::int32_t StDownload(CString fileName, const BYTE* image, std::uint64_t length) {
  const CString prefix;
  TRACE(L"StDownload HID device found.\n");
  platform::ConsolePrintf(L"%sDownloading %s to device.", prefix.GetString(), fileName.GetString());
  const std::int32_t status = g_pHidDevice->Download(image, length);
  if (status != 0) {
    TRACE(L"StDownload ERROR: During download.\n");
    platform::ConsolePrintf(L"\n%s  Error(%d) during download.\n%sQuitting.\n", prefix.GetString(), status,
                            prefix.GetString());
    return status;
  }
  platform::ConsolePrintf(L"\nWaiting for Kestrum to begin firmware extraction...\n");
  // Whether it left in time or not, the search that follows tells.
  g_pDeviceManager->WaitForDeviceEvent(DEVICE_REMOVAL_EVT, kLeaveAfterDownloadSeconds);
  return 0;
}

int RunUpdateSequence(const CString& fileName, const BYTE* image, std::uint64_t length, const CString& requiredPort) {
  // The run holds on to one port: only events there count, and the second
  // search looks there, where the device comes back.
  if (!requiredPort.IsEmpty()) g_pDeviceManager->WatchPort(requiredPort);
  if (!SearchDevice(kFirstSearchSeconds, requiredPort)) return kExitDeviceNotFound;
  const CString port = g_pHidDevice->GetUsbPort();
  if (requiredPort.IsEmpty() && !port.IsEmpty()) g_pDeviceManager->WatchPort(port);

  const std::int32_t kind = g_pHidDevice->GetDeviceKind();
  if (kind == kNormalModeKind) {
    platform::ConsolePrintf(
        L"The Kestrum is not in recovery mode. Unplug the Kestrum. Restart this program. Hold down the firmware "
        L"update button and apply power.\n");
    return kExitNotInRecoveryMode;
  }
  if (kind != 0 && kind != kRecoveryRomKind) return kExitUnexpectedDevice;

  const std::int32_t status = StDownload(fileName, image, length);
  if (status != 0) return ExitStatusForDownload(status);

  platform::ConsolePrintf(L"File download successfull. Waiting for extraction process to begin..\n");
  if (!SearchDevice(kSecondSearchSeconds, port)) return kExitDeviceNotBack;

  platform::ConsolePrintf(L"\nExtracting firmware. This can take up to 5 minutes..\n");
  // The monitor keeps recording events meanwhile: a removal during the
  // pause is seen by the check after it.
  ::Sleep(kExtractionPauseMs);
  if (g_pDeviceManager->WaitForDeviceEvent(DEVICE_REMOVAL_EVT, kFinalLeaveSeconds)) {
    platform::ConsolePrintf(L"\nFirmware update successful.\n");
    return kExitSuccess;
  }
  platform::ConsolePrintf(L"Firmware extraction failed. Place the device into recovery mode and try again.\n");
  return kExitExtractionFailed;
}
