// The recovery download protocol: a firmware image handed to the device's
// recovery ROM as one command report, the data reports and one status
// report read back (doc/recovery-protocol.md).
#pragma once

#include <cstdint>

#include "hiddevice/hiddevice.h"
#include "recovery/download_progress.h"

class CStHidDevice : public CHidDevice {
 public:
  CStHidDevice() = default;
  ~CStHidDevice() override = default;

  // Sends the whole image: 0, ERROR_OUTOFMEMORY, IMAGE_SIZE_NOT_SENDABLE,
  // REPORT_TOO_SHORT, or the status of the transfer that failed. Blocks
  // until the status report is read or a step fails; reports each data
  // report and a failure to the progress object, if one is set.
  std::int32_t Download(const BYTE* image, std::uint64_t length);
  // Not owned; must outlive the downloads. Null: nothing is reported.
  void ReportProgressTo(DownloadProgress* progress) { m_progress = progress; }

  // The largest image the command block can announce.
  static constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFULL;

  static constexpr BYTE kCommandReportId = 1;
  static constexpr BYTE kDataReportId = 2;
  static constexpr BYTE kPadding = 0xDB;
  static constexpr std::size_t kCommandBlockLength = 31;
  static constexpr DWORD kPauseBeforeStatusMs = 10;

 private:
  void FillCommandReport(std::uint64_t length);
  // Reports the failed step, cancels pending transfers, returns its status.
  std::int32_t Fail(DownloadFailure::Step step, std::int32_t status, std::uint64_t value = 0);

  DownloadProgress* m_progress = nullptr;
};
