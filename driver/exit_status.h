// The program's exit statuses: the same numbers on every system, each below
// 256 so that none wraps into another where statuses are 8 bits.
#pragma once

#include <cstdint>

enum ExitStatus : int {
  kExitSuccess = 0,             // the update succeeded, or the usage text was asked for
  kExitFrameworkFailed = 1,     // the start-up initialisation failed
  kExitImageOpenFailed = 2,     // the image file cannot be opened
  kExitImageReadFailed = 3,     // the image file could not be read whole
  kExitImageTooLarge = 4,       // 4 GiB or more, or more than memory holds
  kExitNoImage = 5,             // no /f, or an empty file
  kExitDeviceNotFound = 6,      // no Kestrum within the first search
  kExitNotInRecoveryMode = 7,   // the Kestrum is running its firmware
  kExitUnexpectedDevice = 8,    // a device of another kind was reported as found
  kExitDeviceNotBack = 9,       // the Kestrum did not come back after the download
  kExitExtractionFailed = 10,   // the Kestrum did not leave after the extraction pause
  kExitAccessDenied = 11,       // a Kestrum was present, but this user may not open it
  kExitOutputLost = 12,         // the usage text could not be written
  kExitTransferIncomplete = 13, // download: a report moved only in part, or with an error
  kExitOutOfMemory = 14,        // download: no memory for its buffer
  kExitDeviceTimeout = 15,      // download: the device did not answer or accept in time
  kExitDownloadRefused = 16,    // download: image or report size it cannot send
  kExitTransferError = 17,      // download: the system refused a transfer (its code is printed)
};

// The exit status for a download's non-zero status (hiddevice/transfer_status.h).
ExitStatus ExitStatusForDownload(std::int32_t downloadStatus);
