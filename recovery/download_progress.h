// What a download tells whoever started it, as it goes: the device code
// reports, the caller decides what a person or a script sees.
#pragma once

#include <cstdint>

#include "platform/win32api.h"

// Where a download stopped, and why.
struct DownloadFailure {
  enum class Step {
    kImageLength,    // refused: the image cannot be announced (value: its length)
    kReportLength,   // refused: the command block does not fit (value: the report length)
    kBuffer,         // no memory for the staging buffer
    kCommandReport,  // writing the command report
    kDataReport,     // writing a data report (value: its index, from 0)
    kStatusReport,   // reading the status report
  };
  Step step;
  std::int32_t status;  // as Download returns it
  std::uint64_t value = 0;
};

// Called on the thread that runs the download, between two reports: an
// implementation returns quickly and does not touch the device.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // Data report `index` (from 0) is written: `sent` image bytes of `total`
  // are on their way; the last report brings `sent` to `total`.
  virtual void DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) = 0;
  // The download ends with a failure; not called on success.
  virtual void DownloadFailed(const DownloadFailure& failure) = 0;
};
