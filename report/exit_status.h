// The program's exit statuses and the words that name how a run ended: the
// same numbers on every system, each below 256 so that none wraps into
// another where statuses are 8 bits. kRunEndings is the one table of them:
// the JSON events, the run's record and the manual page take it from here.
#pragma once

#include <cstdint>
#include <span>

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFrameworkFailed = 1,
  kExitImageOpenFailed = 2,
  kExitImageReadFailed = 3,
  kExitImageTooLarge = 4,
  kExitNoImage = 5,
  kExitDeviceNotFound = 6,
  kExitNotInRecoveryMode = 7,
  kExitUnexpectedDevice = 8,
  kExitDeviceNotBack = 9,
  kExitExtractionFailed = 10,
  kExitAccessDenied = 11,
  kExitOutputLost = 12,
  kExitTransferIncomplete = 13,
  kExitOutOfMemory = 14,
  kExitDeviceTimeout = 15,
  kExitDownloadRefused = 16,
  kExitTransferError = 17,
  kExitUnitsFailed = 18,
  kExitImageChanged = 19,
  kExitUnitDied = 20,
  kExitInterrupted = 21,
  kExitBadCommandLine = 22,
  kExitRecordsUnwritten = 23,
  kExitKeyUnusable = 24,
  kExitSignatureRefused = 25,
  kExitNotConfirmed = 26,
  kExitMonitorFailed = 27,
};

// How a run ended: its status, the word for it, and what it means.
struct RunEnding {
  ExitStatus status;
  const char* result;
  const char* meaning;
};

// Every ending, in the order of the statuses; a status may have several
// (status 0: an update, the usage text, the version or the list).
std::span<const RunEnding> RunEndings();
// The word of the first row of `status`; "failed" for a status without one.
const char* ResultWord(int status);

// The exit status for a download's non-zero status (hiddevice/transfer_status.h).
ExitStatus ExitStatusForDownload(std::int32_t downloadStatus);
