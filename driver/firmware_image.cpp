#include "driver/firmware_image.h"

#include <algorithm>

#include "driver/status_line.h"
#include "platform/framework/console.h"
#include "platform/base/diagnostics.h"
#include "platform/framework/file.h"
#include "recovery/st_hid_device.h"
#include "report/error_report.h"
#include "report/exit_status.h"

namespace {

// Large images are read in parts, so that the status line can show the
// load; smaller ones in a single read.
constexpr DWORD kReadPartBytes = 64 * 1024 * 1024;

// The count of bytes read: `length` unless a read failed or came up short.
std::uint64_t ReadWhole(CFile &file, BYTE *bytes, std::uint64_t length) {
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

// Why a unit refuses its station's copy of the image; null for a failure
// of the system's own.
const wchar_t* RefusalOf(DWORD error) {
  switch (error) {
    case ERROR_INVALID_HANDLE: return L"is not open";
    case ERROR_ACCESS_DENIED: return L"is not sealed against writing";
    case ERROR_BAD_LENGTH: return L"does not hold the length the station gave";
    default: return nullptr;
  }
}

}  // namespace

int LoadFirmwareImage(const CString &fileName, FirmwareImage &image) {
  CFile file;
  if (!file.OpenForReading(fileName)) {
    const DWORD error = ::GetLastError();
    TRACE(L"wmain firmware file failed to open.\n");
    platform::ConsolePrintf(L"Firmware file %s failed to open. errcode is %d\n", fileName.GetString(),
                            static_cast<int>(error));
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
  if (length > CStHidDevice::kMaxImageLength) {
    platform::ConsolePrintf(
        L"Firmware file %s is too large: %llu bytes, at most %llu can be "
        L"loaded.\n",
        fileName.GetString(), static_cast<unsigned long long>(length),
        static_cast<unsigned long long>(CStHidDevice::kMaxImageLength));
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

int MapStationImage(const CString& fileName, const CString& handle, std::uint64_t length, FirmwareImage& image) {
  const DWORD error = image.sealed.Open(handle.str(), length);
  if (error == ERROR_SUCCESS) {
    image.length = length;
    return kExitSuccess;
  }
  const wchar_t* const refusal = RefusalOf(error);
  platform::ConsolePrintf(L"The station's copy of firmware file %s (handle %s) %ls: nothing was sent.\n",
                          fileName.GetString(), handle.GetString(),
                          refusal != nullptr ? refusal : L"could not be mapped");
  // The system's own failure, which no words of ours tell.
  if (refusal == nullptr) ReportSystemError(L"the station's copy of the firmware file could not be mapped", error);
  return kExitImageReadFailed;
}

int RequireImage(const CString& fileName, const FirmwareImage& image) {
  if (fileName.IsEmpty()) {
    platform::ConsolePrintf(L"No firmware image named: give the file to load with /f <filename>.\n");
    return kExitNoImage;
  }
  if (image.length == 0) {
    platform::ConsolePrintf(L"Firmware file %s is empty: there is nothing to load.\n", fileName.GetString());
    return kExitNoImage;
  }
  return kExitSuccess;
}
