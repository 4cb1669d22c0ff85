// The progress of an update as a person at a console sees it: the console's
// texts of the search and the download, and the status line on standard
// error.
#pragma once

#include "report/run_events.h"

class ConsoleProgress final : public RunEvents {
 public:
  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override;
  void DeviceInUse(const CString& port) override;
  void SeveralDevicesPresent(int count, const CString& taken) override;
  void SearchWaitBegins(int seconds) override;
  DWORD TimeLeftEveryMs() const override;
  void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) override;
  void DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) override;
  void DownloadFailed(const DownloadFailure& failure) override;
};
