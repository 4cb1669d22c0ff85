#include "driver/exit_status.h"

#include <array>

#include "hiddevice/transfer_status.h"
#include "platform/win32api.h"

namespace {

struct StatusRow {
  std::int32_t downloadStatus;
  ExitStatus exitStatus;
};

// Every download status with an exit status of its own; any other negative
// one is a refusal of the loader's, any other positive one a system error.
constexpr std::array<StatusRow, 5> kDownloadStatuses{{
    {TRANSFER_INCOMPLETE, kExitTransferIncomplete},
    {static_cast<std::int32_t>(ERROR_OUTOFMEMORY), kExitOutOfMemory},
    {static_cast<std::int32_t>(WAIT_TIMEOUT), kExitDeviceTimeout},
    {IMAGE_SIZE_NOT_SENDABLE, kExitDownloadRefused},
    {REPORT_TOO_SHORT, kExitDownloadRefused},
}};

}  // namespace

ExitStatus ExitStatusForDownload(std::int32_t downloadStatus) {
  for (const StatusRow& row : kDownloadStatuses) {
    if (row.downloadStatus == downloadStatus) return row.exitStatus;
  }
  return downloadStatus < 0 ? kExitDownloadRefused : kExitTransferError;
}
