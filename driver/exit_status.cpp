/*
 * Holds two tables: one ties exit statuses to a result word and a description, the other maps
 * download statuses to exit statuses. RunEndings hands out the first as a view, ResultWord
 * searches it by status, and ExitStatusForDownload searches the second. Both searches stop at the
 * first match and have a fallback for values without a row.
 */
#include "driver/exit_status.h"

#include <array>

#include "hiddevice/transfer_status.h"
#include "platform/win32api.h"

namespace {

// Order matters where rows share a status, because ResultWord takes the first: 0 gives "success",
// not "usage", and 2 gives "image-open-failed", not "log-open-failed". The size in the type must
// change along with the number of rows.
constexpr std::array<RunEnding, 22> kRunEndings{{
    {kExitSuccess, "success", "the update succeeded"},
    {kExitSuccess, "usage", "the usage text was asked for"},
    {kExitSuccess, "version", "the version was asked for"},
    {kExitSuccess, "listed", "the devices present were listed"},
    {kExitFrameworkFailed, "setup-failed",
     "the start-up initialisation failed, or the device monitor or a timed wait could not be set up"},
    {kExitImageOpenFailed, "image-open-failed", "the image file cannot be opened, or is not a regular file"},
    {kExitImageOpenFailed, "log-open-failed", "the log file cannot be opened for appending"},
    {kExitImageReadFailed, "image-read-failed", "the image file could not be read whole"},
    {kExitImageTooLarge, "image-too-large", "the image file is 4 GiB or larger, or does not fit in memory"},
    {kExitNoImage, "no-image", "no image: no /f was given, or the file is empty"},
    {kExitDeviceNotFound, "not-found", "the Kestrum was not found within 30 seconds"},
    {kExitNotInRecoveryMode, "not-recovery-mode",
     "the Kestrum is running its firmware, not its recovery mode: nothing was sent"},
    {kExitUnexpectedDevice, "unexpected-device", "a device of an unexpected kind was found: nothing was sent"},
    {kExitDeviceNotBack, "not-back", "the image was sent, but the Kestrum did not come back within 30 seconds"},
    {kExitExtractionFailed, "extraction-failed",
     "the Kestrum did not leave the bus within a minute after the extraction pause"},
    {kExitAccessDenied, "access-denied", "a Kestrum was present, but this user may not open it"},
    {kExitOutputLost, "output-lost", "the usage text, the version or the list could not be written"},
    {kExitTransferIncomplete, "download-failed", "download: a report was moved only in part, or the transfer failed"},
    {kExitOutOfMemory, "download-no-memory", "download: no memory for the download's buffer"},
    {kExitDeviceTimeout, "download-timeout",
     "download: the device did not answer the status request, or did not take a report, in time"},
    {kExitDownloadRefused, "download-refused", "download: the image or the device's report size cannot be sent"},
    {kExitTransferError, "download-error", "download: the system refused to start a transfer"},
}};

// The status is signed, so that the loader's negative codes and the system's positive ones fit one
// column.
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

// The span views a constant table of static lifetime, so callers may keep it.
std::span<const RunEnding> RunEndings() { return kRunEndings; }

const char* ResultWord(int status) {
  for (const RunEnding& ending : kRunEndings) {
    if (ending.status == status) return ending.result;
  }
  // For a status that has no row in the table.
  return "failed";
}

ExitStatus ExitStatusForDownload(std::int32_t downloadStatus) {
  for (const StatusRow& row : kDownloadStatuses) {
    if (row.downloadStatus == downloadStatus) return row.exitStatus;
  }
  // The sign decides for codes without a row: negative gives kExitDownloadRefused (16), positive
  // kExitTransferError (17). Zero would also come out as 17, so a successful download must not be
  // passed in.
  return downloadStatus < 0 ? kExitDownloadRefused : kExitTransferError;
}
