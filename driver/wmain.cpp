#include "driver/wmain.h"

#include <cstdint>
#include <memory>

#include "devicemanager/devicemanager.h"
#include "driver/command_line.h"
#include "driver/device_list.h"
#include "driver/exit_status.h"
#include "driver/update_sequence.h"
#include "platform/app.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/file.h"
#include "platform/heap_bytes.h"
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

int LoadImage(const CString& fileName, FirmwareImage& image) {
  const CString prefix;
  CFile file;
  if (!file.OpenForReading(fileName)) {
    const DWORD error = ::GetLastError();
    TRACE(L"wmain firmware file failed to open.\n");
    platform::ConsolePrintf(L"%sFirmware file %s failed to open. errcode is %d\n", prefix.GetString(),
                            fileName.GetString(), static_cast<int>(error));
    return kExitImageOpenFailed;
  }
  std::uint64_t length = 0;
  if (!file.GetLength(&length)) {
    platform::ConsolePrintf(L"Firmware file %s could not be read. errcode is %d\n", fileName.GetString(),
                            static_cast<int>(::GetLastError()));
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
  DWORD got = 0;
  // A short or failed read would hand on a truncated image.
  if (!file.Read(image.bytes.get(), static_cast<DWORD>(length), &got) || got != length) {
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
  DeviceChoice choice;
  if (!ParseCommandLine(argc, argv, fileName, choice)) return kExitSuccess;
  if (choice.list) return ListKnownDevices(choice.port);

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
  ASSERT(g_pDeviceManager->Open() == ERROR_SUCCESS);
  return RunUpdateSequence(fileName, image.bytes.get(), image.length, choice.port);
}

// Reached from every path: the device object before the manager, whose
// thread is ended before it is deleted.
void TearDown() {
  g_pHidDevice.reset();
  if (g_pDeviceManager) {
    g_pDeviceManager->Close();
    g_pDeviceManager.reset();
  }
}

}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  FirmwareImage image;
  const int status = StartAndRun(argc, argv, image);
  TearDown();
  return status;
}
