#include "driver/update_sequence.h"

#include <algorithm>
#include <vector>

#include "devicemanager/devicemanager.h"
#include "hiddevice/known_devices.h"
#include "platform/base/diagnostics.h"
#include "platform/base/format.h"
#include "platform/device_access.h"
#include "platform/framework/console.h"
#include "recovery/st_hid_device.h"
#include "report/error_report.h"
#include "report/exit_status.h"
#include "report/run_events.h"

std::unique_ptr<CStHidDevice> g_pHidDevice;

namespace {

// True, after saying why, when the last wait could not be set up: it ended
// at once, and what it waited for is unknown.
bool WaitCouldNotBeSetUp() {
  const DWORD error = g_pDeviceManager->WaitSetupError();
  if (error == ERROR_SUCCESS) return false;
  ReportSystemError(L"a timed wait could not be set up", error);
  return true;
}

// A known device that the last search saw but could not open, on standard
// error: why, and how to allow it. Standard output keeps its text.
void ReportRefusal(bool otherOneTaken) {
  const CString& path = g_pHidDevice->RefusedDevicePath();
  if (path.IsEmpty()) return;
  const std::wstring node = platform::DeviceNodeName(path.str());
  const DWORD error = g_pHidDevice->RefusalError();
  Events().DeviceRefused(node.c_str(), error, otherOneTaken);
  const wchar_t* what = otherOneTaken ? L"the Kestrum at %s could not be opened, another one is used"
                                      : L"a Kestrum is present at %s, but it could not be opened";
  ReportSystemError(platform::Format(what, node.c_str()).c_str(), error);
  if (!otherOneTaken) platform::ErrorPrintf(L"%s", platform::DeviceAccessAdvice(error));
}

// The status of a search that ended without the device.
int SearchFailureStatus(int notFoundStatus) {
  if (g_pDeviceManager->WaitSetupError() != ERROR_SUCCESS) return kExitFrameworkFailed;
  return g_pHidDevice->RefusedDevicePath().IsEmpty() ? notFoundStatus : kExitAccessDenied;
}

// A search as a phase of the run: its beginning, the device it found, its end.
bool SearchPhase(RunPhase phase, int seconds, const CString& port) {
  Events().PhaseBegins(phase, static_cast<std::uint64_t>(seconds) * 1000);
  const bool found = SearchDevice(seconds, port);
  if (found) {
    const CStHidDevice& device = *g_pHidDevice;
    const std::int32_t kind = device.GetDeviceKind();
    const UsbIds ids = KnownDeviceOfKind(kind).ids;
    Events().DeviceFound({device.GetUsbPort(), ids.vendorId, ids.productId, kind, device.InputReportLength(),
                          device.OutputReportLength(), device.SerialNumber(), device.UsbSpeedMbps()});
  }
  Events().PhaseEnds(phase, found);
  return found;
}

// A wait for the device to leave as a phase of the run.
bool LeavePhase(RunPhase phase, int seconds) {
  Events().PhaseBegins(phase, static_cast<std::uint64_t>(seconds) * 1000);
  const bool left = g_pDeviceManager->WaitForDeviceEvent(DEVICE_REMOVAL_EVT, seconds);
  Events().PhaseEnds(phase, left);
  return left;
}

// The extraction: `ms` of waiting while the device works, told as time left.
void ExtractionPhase(DWORD ms) {
  Events().PhaseBegins(RunPhase::kExtraction, ms);
  const ULONGLONG start = ::GetTickCount64();
  for (ULONGLONG elapsed = 0; elapsed < ms; elapsed = ::GetTickCount64() - start) {
    Events().TimeLeft(ms - elapsed, ms);
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(Events().TimeLeftEveryMs(), ms - elapsed)));
  }
  Events().PhaseEnds(RunPhase::kExtraction, true);
}

// A fresh device object that looks at `port` (any, when empty) and reports
// to the run's events.
void NewDeviceObject(const CString& port) {
  // The transfer events are shared: the old object goes before the new one.
  g_pHidDevice.reset();
  g_pHidDevice = std::make_unique<CStHidDevice>();
  g_pHidDevice->RequireUsbPort(port);
  g_pHidDevice->ReportProgressTo(&Events());
  g_pHidDevice->ReportSearchTo(&Events());
  g_pDeviceManager->ReportProgressTo(&Events());
}

// True when the board is at `port` in normal operation now: with --confirm
// that is the update's success, whatever the events since the pause.
bool BackInNormalOperation(const CString& port) {
  const std::vector<HidInterface> present = CHidDevice::ListKnownHidInterfaces();
  return std::any_of(present.begin(), present.end(), [&port](const HidInterface& each) {
    return each.kind == kNormalModeKind && (port.IsEmpty() || each.port == port);
  });
}

// The wait of --confirm for the board in normal operation at `port`, and
// what it runs as.
std::optional<NormalModeBoard> ConfirmPhase(int seconds, const CString& port) {
  Events().PhaseBegins(RunPhase::kConfirm, static_cast<std::uint64_t>(seconds) * 1000);
  NewDeviceObject(port);
  g_pHidDevice->RequireDeviceKind(kNormalModeKind);
  std::optional<NormalModeBoard> board;
  if (g_pDeviceManager->FindHidDevice(g_pHidDevice.get(), seconds)) {
    const std::optional<HIDD_ATTRIBUTES> attributes = g_pHidDevice->ReadAttributes();
    // The IDs are those the search matched; a system that cannot tell the
    // version leaves it 0.
    board = NormalModeBoard{kNormalModeIds.vendorId, kNormalModeIds.productId,
                            attributes ? attributes->VersionNumber : std::uint16_t{0}, g_pHidDevice->SerialNumber()};
  }
  Events().PhaseEnds(RunPhase::kConfirm, board.has_value());
  if (board) {
    platform::ConsolePrintf(L"Kestrum back in normal operation, firmware version %s.\n",
                            FirmwareVersion(board->bcdDevice).c_str());
  } else if (!WaitCouldNotBeSetUp()) {
    platform::ConsolePrintf(L"The Kestrum did not come back in normal operation within %d seconds.\n", seconds);
  }
  return board;
}

}  // namespace

bool SearchDevice(int seconds, const CString& port) {
  NewDeviceObject(port);
  if (!g_pDeviceManager->FindHidDevice(g_pHidDevice.get(), seconds)) {
    TRACE(L"SearchDevice HID device not found.\n");
    // A search that could not wait did not look for the device: the
    // not-found message would send the user to the wrong place.
    if (WaitCouldNotBeSetUp()) return false;
    platform::ConsolePrintf(
        L"Kestrum was not found.\n Please place the Kestrum in recovery mode and restart the program.\n");
    ReportRefusal(false);
    return false;
  }
  TRACE(L"SearchDevice HID device found.\n");
  ReportRefusal(true);
  return true;
}

std::int32_t StDownload(CString fileName, const BYTE* image, std::uint64_t length) {
  TRACE(L"StDownload HID device found.\n");
  platform::ConsolePrintf(L"Downloading %s to device.", fileName.GetString());
  Events().PhaseBegins(RunPhase::kDownload, 0);
  const ULONGLONG start = ::GetTickCount64();
  const std::int32_t status = g_pHidDevice->Download(image, length);
  Events().DownloadEnds(status, ::GetTickCount64() - start);
  Events().PhaseEnds(RunPhase::kDownload, status == 0);
  if (status == 0) platform::ConsolePrintf(L"\n");
  if (status != 0) {
    TRACE(L"StDownload ERROR: During download.\n");
    platform::ConsolePrintf(L"\n  Error(%d) during download.\nQuitting.\n", status);
    // Positive codes are the system's; the negative ones are the loader's own.
    if (status > 0) ReportSystemError(L"the download failed", static_cast<DWORD>(status));
    return status;
  }
  platform::ConsolePrintf(L"\nWaiting for Kestrum to begin firmware extraction...\n");
  // Whether it left in time or not, the search that follows tells.
  LeavePhase(RunPhase::kLeave, kLeaveAfterDownloadSeconds);
  return 0;
}

namespace {

// The update up to its verdict; with `confirm`, a board back in normal
// operation at the end of the pause counts as the extraction's end.
int UpdateDevice(const CString& fileName, const BYTE* image, std::uint64_t length, const CString& requiredPort,
                 bool confirm, CString& port) {
  // The run holds on to one port: only events there count, and the second
  // search looks there, where the device comes back.
  if (!requiredPort.IsEmpty()) g_pDeviceManager->WatchPort(requiredPort);
  if (!SearchPhase(RunPhase::kFirstSearch, kFirstSearchSeconds, requiredPort)) {
    return SearchFailureStatus(kExitDeviceNotFound);
  }
  port = g_pHidDevice->GetUsbPort();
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
  if (WaitCouldNotBeSetUp()) return kExitFrameworkFailed;

  // The spelling is kept: scripts may match on this line.
  platform::ConsolePrintf(L"File download successfull. Waiting for extraction process to begin..\n");
  if (!SearchPhase(RunPhase::kSecondSearch, kSecondSearchSeconds, port)) return SearchFailureStatus(kExitDeviceNotBack);

  platform::ConsolePrintf(L"\nExtracting firmware. This can take up to 5 minutes..\n");
  // The monitor keeps recording events meanwhile: a removal during the
  // pause is seen by the check after it.
  ExtractionPhase(kExtractionPauseMs);
  if ((confirm && BackInNormalOperation(port)) || LeavePhase(RunPhase::kFinalLeave, kFinalLeaveSeconds)) {
    platform::ConsolePrintf(L"\nFirmware update successful.\n");
    return kExitSuccess;
  }
  if (WaitCouldNotBeSetUp()) return kExitFrameworkFailed;
  platform::ConsolePrintf(L"Firmware extraction failed. Place the device into recovery mode and try again.\n");
  return kExitExtractionFailed;
}

}  // namespace

int RunUpdateSequence(const CString& fileName, const BYTE* image, std::uint64_t length, const CString& requiredPort,
                      std::optional<int> confirmSeconds) {
  CString port;
  const int status = UpdateDevice(fileName, image, length, requiredPort, confirmSeconds.has_value(), port);
  if (!confirmSeconds) return status;
  std::optional<NormalModeBoard> board;
  if (status == kExitSuccess) board = ConfirmPhase(*confirmSeconds, port);
  Events().Confirmed(board);
  if (status != kExitSuccess) return status;
  if (!board) return g_pDeviceManager->WaitSetupError() != ERROR_SUCCESS ? kExitFrameworkFailed : kExitNotConfirmed;
  return kExitSuccess;
}
