// The update itself: find the device, check its mode, download the image,
// and follow the device through the extraction of the new firmware.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/framework/cstring.h"
#include "platform/win32api.h"

class CStHidDevice;
class DeviceManager;

// The one manager of the process, set before Open and valid until Close.
extern std::unique_ptr<DeviceManager> g_pDeviceManager;
// The current device object, replaced by every search; main thread only.
extern std::unique_ptr<CStHidDevice> g_pHidDevice;

// Time limits of the steps.
constexpr int kFirstSearchSeconds = 30;
constexpr int kLeaveAfterDownloadSeconds = 20;
constexpr int kSecondSearchSeconds = 30;
constexpr DWORD kExtractionPauseMs = 180000;
constexpr int kFinalLeaveSeconds = 60;
// The longest a board takes from the end of its download to the end of its
// update: its leave, its return, the extraction and its final leave.
constexpr ULONGLONG kBoardBusyAfterDownloadMs =
    (kLeaveAfterDownloadSeconds + kSecondSearchSeconds + kFinalLeaveSeconds) * 1000ULL + kExtractionPauseMs;

// A fresh device object and a wait of up to `seconds` for the device (only
// the one at `port`, when given).
bool SearchDevice(int seconds, const CString& port = CString());
// Downloads the image to the device found; 0 or the download's status.
std::int32_t StDownload(CString fileName, const BYTE* image, std::uint64_t length);
// The whole sequence on an open device manager, with the device at
// `requiredPort` or, without one, the first found; with `confirmSeconds`,
// followed by the wait for the board in normal operation. Returns the exit
// status.
int RunUpdateSequence(const CString& fileName, const BYTE* image, std::uint64_t length,
                      const CString& requiredPort = CString(), std::optional<int> confirmSeconds = std::nullopt);
