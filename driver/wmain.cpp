#include "driver/wmain.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "devicemanager/devicemanager.h"
#include "driver/command_line.h"
#include "driver/device_list.h"
#include "driver/error_report.h"
#include "driver/exit_status.h"
#include "driver/status_line.h"
#include "driver/update_sequence.h"
#include "platform/framework/app.h"
#include "platform/framework/console.h"
#include "platform/framework/diagnostics.h"
#include "platform/framework/file.h"
#include "platform/util/heap_bytes.h"
#include "recovery/st_hid_device.h"

std::unique_ptr<DeviceManager> g_pDeviceManager;

namespace {

// The whole image file, held from the load to the teardown.
struct FirmwareImage {
  platform::HeapBytes bytes;
  std::uint64_t length = 0;
};

// The download carries the length in 32 bits.
constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFULL;

// Large images are read in parts, so that the status line can show the
// load; smaller ones in a single read.
constexpr DWORD kReadPartBytes = 64 * 1024 * 1024;

// The count of bytes read: `length` unless a read failed or came up short.
std::uint64_t ReadWhole(CFile& file, BYTE* bytes, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    const auto part = static_cast<DWORD>(std::min<std::uint64_t>(length - done, kReadPartBytes));
    DWORD got = 0;
    const bool read = file.Read(bytes + done, part, &got);
    done += got;
    if (!read || got != part) break;
    status_line::Loading(done, length);
  }
  return done;
}

int LoadImage(const CString& fileName, FirmwareImage& image) {
  // Always empty; kept in the messages as they always were, since scripts may match on them.
  const CString prefix;
  CFile file;
  if (!file.OpenForReading(fileName)) {
    const DWORD error = ::GetLastError();
    TRACE(L"wmain firmware file failed to open.\n");
    platform::ConsolePrintf(L"%sFirmware file %s failed to open. errcode is %d\n", prefix.GetString(),
                            fileName.GetString(), static_cast<int>(error));
    ReportSystemError(L"the firmware file could not be opened", error);
    return kExitImageOpenFailed;
  }
  std::uint64_t length = 0;
  if (!file.GetLength(&length)) {
    const DWORD error = ::GetLastError();
    platform::ConsolePrintf(L"Firmware file %s could not be read. errcode is %d\n", fileName.GetString(),
                            static_cast<int>(error));
    ReportSystemError(L"the firmware file could not be read", error);
    return kExitImageReadFailed;
  }
  if (length > kMaxImageLength) {
    platform::ConsolePrintf(L"Firmware file %s is too large: %llu bytes, at most %llu can be loaded.\n",
                            fileName.GetString(), static_cast<unsigned long long>(length),
                            static_cast<unsigned long long>(kMaxImageLength));
    return kExitImageTooLarge;
  }
  if (length == 0) return kExitSuccess;
  image.bytes = platform::AllocateHeapBytes(static_cast<std::size_t>(length));
  if (!image.bytes) {
    platform::ConsolePrintf(L"Firmware file %s does not fit in memory: %llu bytes.\n", fileName.GetString(),
                            static_cast<unsigned long long>(length));
    return kExitImageTooLarge;
  }
  // A short or failed read would hand on a truncated image.
  if (const std::uint64_t got = ReadWhole(file, image.bytes.get(), length); got != length) {
    platform::ConsolePrintf(L"Firmware file %s could not be read: %lu of %llu bytes read.\n", fileName.GetString(),
                            static_cast<unsigned long>(got), static_cast<unsigned long long>(length));
    image.bytes.reset();
    return kExitImageReadFailed;
  }
  image.length = length;
  // Closed before any device is searched for: others may open it now.
  file.Close();
  return kExitSuccess;
}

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
    const int status = LoadImage(fileName, image);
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
