// The progress of an update as a person at a console sees it: the console's
// texts of the search and the download, and the status line on standard
// error.
#pragma once

#include "devicemanager/wait_progress.h"
#include "recovery/download_progress.h"

class ConsoleProgress final : public DownloadProgress, public WaitProgress {
 public:
  void SearchWaitBegins(int seconds) override;
  DWORD TimeLeftEveryMs() const override;
  void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) override;
  void DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) override;
  void DownloadFailed(const DownloadFailure& failure) override;
};
