#include "driver/wmain.h"

#include <memory>

#include "devicemanager/devicemanager.h"
#include "driver/command_line.h"
#include "driver/device_list.h"
#include "driver/error_report.h"
#include "driver/exit_status.h"
#include "driver/firmware_image.h"
#include "driver/status_line.h"
#include "driver/update_sequence.h"
#include "platform/framework/app.h"
#include "platform/framework/console.h"
#include "platform/framework/diagnostics.h"
#include "recovery/st_hid_device.h"

std::unique_ptr<DeviceManager> g_pDeviceManager;

namespace {

int StartAndRun(int argc, wchar_t* argv[], FirmwareImage& image) {
  if (!AfxWinInit(::GetModuleHandleW(nullptr), nullptr, ::GetCommandLineW(), 0)) {
    platform::ConsolePrintf(L"Fatal Error: MFC initialization failed\n");
    return kExitFrameworkFailed;
  }
  CString fileName;
  RunOptions options;
  // Printing was the whole job: a failed write is the run's failure.
  if (!ParseCommandLine(argc, argv, fileName, options)) {
    return platform::ConsoleOutputLost() ? kExitOutputLost : kExitSuccess;
  }
  if (options.list) {
    const int status = ListKnownDevices(options.port);
    return status == kExitSuccess && platform::ConsoleOutputLost() ? kExitOutputLost : status;
  }
  status_line::Start(options.quiet);

  if (!fileName.IsEmpty()) {
    const int status = LoadFirmwareImage(fileName, image);
    if (status != kExitSuccess) return status;
  }
  // Refused before the search, so that a missing /f shows at once rather
  // than after the wait for the device.
  if (fileName.IsEmpty()) {
    platform::ConsolePrintf(L"No firmware image named: give the file to load with /f <filename>.\n");
    return kExitNoImage;
  }
  if (image.length == 0) {
    platform::ConsolePrintf(L"Firmware file %s is empty: there is nothing to load.\n", fileName.GetString());
    return kExitNoImage;
  }

  g_pDeviceManager = std::make_unique<DeviceManager>();
  const DWORD opened = g_pDeviceManager->Open();
  VERIFY(opened == ERROR_SUCCESS);
  // Without its monitor no device event would ever arrive, and every wait
  // would look like an absent device.
  if (opened != ERROR_SUCCESS) {
    ReportSystemError(L"the device monitor could not be started", opened);
    return kExitFrameworkFailed;
  }
  return RunUpdateSequence(fileName, image.bytes.get(), image.length, options.port);
}

// Reached from every path: the device object before the manager, whose
// thread is ended before it is deleted.
void TearDown() {
  status_line::Erase();
  g_pHidDevice.reset();
  if (g_pDeviceManager) {
    g_pDeviceManager->Close();
    // A monitor thread that did not end may still use the manager: it is
    // left to the end of the process, which follows at once.
    if (!g_pDeviceManager->IsClosed()) static_cast<void>(g_pDeviceManager.release());
    g_pDeviceManager.reset();
  }
}

}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  FirmwareImage image;
  const int status = StartAndRun(argc, argv, image);
  TearDown();
  // The device mattered more than the console, so the run went on.
  if (platform::ConsoleOutputLost()) {
    platform::ErrorPrintf(L"kestrumloader: standard output could not be written: messages of this run were lost.\n");
  }
  return status;
}
