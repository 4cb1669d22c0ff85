/*
 * Turns a run's outcome into the forms it is told in: an exit status, a short result word and a
 * plain sentence. One table holds the endings and serves both the word lookup and callers that
 * list them all; a second, smaller one maps what a download returned to an exit status. A failed
 * download thus goes through ExitStatusForDownload first, and the status it yields can then be
 * given to ResultWord. Both tables are compile-time constants searched from the top, so nothing
 * needs setting up, and row order matters where a status repeats.
 */
#include "report/exit_status.h"

#include <array>

#include "hiddevice/transfer_status.h"
#include "platform/win32api.h"

namespace {

// The meanings are the manual page's text for each row (kl_run_endings
// prints them into it): plain sentences, with options as typed.
constexpr std::array<RunEnding, 33> kRunEndings{{
    {kExitSuccess, "success", "The update succeeded."},
    {kExitSuccess, "usage", "The usage text was printed (/h, or no arguments)."},
    {kExitSuccess, "version", "The program's name and version were printed (/v)."},
    {kExitSuccess, "listed", "The Kestrum devices present were listed (/l), even none."},
    {kExitSuccess, "station-done",
     "The station (/w) ended and every unit it ran ended with status 0, or it ran none."},
    {kExitFrameworkFailed, "setup-failed",
     "The start-up initialisation failed, or the device monitor or a timed wait could not be set up (standard "
     "error says why, for example too many open files)."},
    {kExitImageOpenFailed, "image-open-failed",
     "The image file cannot be opened, or is not a regular file. The message gives the system's error code: 5 for "
     "a directory, and on Linux for a pipe or a device too."},
    {kExitImageOpenFailed, "log-open-failed",
     "The log file of --log cannot be opened for appending: the run ends before any device is looked for."},
    {kExitImageReadFailed, "image-read-failed", "The image file could not be read whole."},
    {kExitImageTooLarge, "image-too-large", "The image file is 4 GiB or larger, or does not fit in memory."},
    {kExitNoImage, "no-image",
     "No image: no /f was given (or nothing after it), or the file is empty. Refused before any search."},
    {kExitDeviceNotFound, "not-found",
     "The Kestrum was not found within 30 seconds: none is plugged in (at the port of /p, when given), or another "
     "loader holds it."},
    {kExitNotInRecoveryMode, "not-recovery-mode",
     "The Kestrum is running its firmware, not its recovery mode: nothing was sent."},
    {kExitUnexpectedDevice, "unexpected-device", "A device of an unexpected kind was found: nothing was sent."},
    {kExitDeviceNotBack, "not-back",
     "The image was sent, but the Kestrum did not come back to its port within 30 seconds."},
    {kExitExtractionFailed, "extraction-failed",
     "The extraction failed: the Kestrum came back but had not left the bus by a minute after the extraction pause "
     "(a departure during the pause counts; another device's does not)."},
    {kExitAccessDenied, "access-denied",
     "A Kestrum was present, at the first search or when it came back, but this user may not open it: nothing was "
     "sent, or nothing more. The program keeps looking for the whole 30 seconds (udev may grant access a moment after "
     "the node appears), prints the usual not-found text, and standard error names the device node (/dev/hidrawN) and "
     "how to allow it. On Linux this is the usual first run, before the udev rule (see FILES) is installed: install "
     "it, reload udev, plug the Kestrum in again in its recovery mode and run the program again; or run it as root "
     "once."},
    {kExitOutputLost, "output-lost",
     "The usage text, the version or the list could not be written: standard output goes to a full disk, or to a "
     "pipe whose reader has gone."},
    {kExitTransferIncomplete, "download-failed",
     "Download (-13): a report was moved only in part, or its transfer failed, for example because the device was "
     "unplugged in the middle of it. On Linux a report that the device does not take within the kernel's own 5 "
     "seconds ends here too."},
    {kExitOutOfMemory, "download-no-memory", "Download (14): no memory for the download's buffer."},
    {kExitDeviceTimeout, "download-timeout",
     "Download (258): the device did not answer the status request, or did not take a report within 5 seconds."},
    {kExitDownloadRefused, "download-refused",
     "Download (-21 or -22): the image, or the device's report size, cannot be sent."},
    {kExitTransferError, "download-error",
     "Download (the system's code, such as 1167): the system refused to start a transfer, for example because the "
     "device was already gone."},
    {kExitUnitsFailed, "units-failed",
     "The station (/w) ended and at least one of its units ended with another status than 0: each unit's record "
     "says which and why."},
    {kExitImageChanged, "image-changed",
     "A unit of the station: the image file no longer holds the bytes the station checked at its start, so nothing "
     "was sent. Restart the station to check the new image."},
    {kExitUnitDied, "unit-died",
     "A unit of the station: its process ended without a verdict (killed, or crashed). Its record holds what the "
     "station had seen of it."},
    {kExitInterrupted, "interrupted",
     "A unit of the station stopped before its verdict: the station was asked twice to stop, and the unit was "
     "waiting, or had finished its download."},
    {kExitBadCommandLine, "bad-command-line",
     "An option has a value it cannot take (--units, --unit, --image-sha256, --key-sha256, --tag): nothing was "
     "done."},
    {kExitRecordsUnwritten, "records-unwritten",
     "The station (/w) ended with records that the log of --log never took (a full disk, for example): they are on "
     "standard error, one JSON line each, after a message that says why. This status wins over 18; the counts "
     "still tell how the units ended."},
    {kExitKeyUnusable, "key-unusable",
     "A key file of --key cannot be read, or is not a PEM public key of RSA or of ECDSA on P-256 or P-384: "
     "nothing was sent. Checked once the image is loaded, before any device is looked for."},
    {kExitSignatureRefused, "signature-refused",
     "With --key, the image's signature (the image's name followed by .sig) is missing, malformed, or was not made "
     "over this image by any of the keys given: nothing was sent. Checked before any device is looked for."},
    {kExitNotConfirmed, "not-confirmed",
     "With --confirm: the update succeeded, but the Kestrum did not come back in normal operation at its port within "
     "the seconds given. The record says \"confirmed\": false."},
    {kExitMonitorFailed, "monitor-failed",
     "The station (/w) could not start its device monitor: standard error gives the system's error (for example "
     "netlink sockets that a sandbox forbids). Started again as it is, it would fail again."},
}};

// Pairs a value returned by CStHidDevice::Download with the exit status reported for it. Several
// download statuses may share an exit status, as the two refusals do, but a download status should
// have one row, since a second would not be reached.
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

// The span views the constant table itself, which lives as long as the program, so a caller may
// keep it and nothing is copied. It shows every row, including those that share a status: the five
// endings under kExitSuccess each come with their own word and sentence. When a row is added, the
// array's size of 33 must grow with it: too small does not compile, and too large leaves an empty
// row at the end.
std::span<const RunEnding> RunEndings() { return kRunEndings; }

// The first row with the status wins, so the general ending must stand ahead of its variants. For
// kExitSuccess the answer is "success", not "usage" or "station-done", and for
// kExitImageOpenFailed it is "image-open-failed", not "log-open-failed". Code that needs one of
// the later words cannot get it from the status alone.
const char* ResultWord(int status) {
  for (const RunEnding& ending : kRunEndings) {
    if (ending.status == status) return ending.result;
  }
  // A status without a row still gets a word, so callers need no check for null.
  return "failed";
}

// The rows are tried before the sign is looked at, because the sign alone would misplace some of
// them: TRANSFER_INCOMPLETE, -13, would pass for a refusal, and WAIT_TIMEOUT, 258, for a system
// error. Meant for a failed download: 0 has no row and would come out as kExitTransferError.
ExitStatus ExitStatusForDownload(std::int32_t downloadStatus) {
  for (const StatusRow& row : kDownloadStatuses) {
    if (row.downloadStatus == downloadStatus) return row.exitStatus;
  }
  // Reached by codes without a row. For example 1167, a system error, is positive and gives
  // kExitTransferError; an unlisted negative status gives kExitDownloadRefused.
  return downloadStatus < 0 ? kExitDownloadRefused : kExitTransferError;
}
