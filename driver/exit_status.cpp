#include "driver/exit_status.h"

#include "hiddevice/hiddevice.h"
#include "platform/win32api.h"

ExitStatus ExitStatusForDownload(std::int32_t downloadStatus) {
  switch (downloadStatus) {
    case TRANSFER_INCOMPLETE: return kExitTransferIncomplete;
    case static_cast<std::int32_t>(ERROR_OUTOFMEMORY): return kExitOutOfMemory;
    case static_cast<std::int32_t>(WAIT_TIMEOUT): return kExitDeviceTimeout;
    default: return downloadStatus < 0 ? kExitDownloadRefused : kExitTransferError;
  }
}
