/*
 * Sends a firmware image to a HID device as one command report, a run of data reports and a
 * closing read. Every write goes out through the same buffer, m_pOutputReport, which is refilled
 * only after the previous write has returned. Each early exit passes through one helper, which
 * tells the progress object and hands back the status.
 */
#include "recovery/st_hid_device.h"

#include <cstring>

#include "platform/util/heap_bytes.h"

namespace {

void PutLittleEndian32(BYTE* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

void PutBigEndian32(BYTE* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * (3 - i)));
}

}  // namespace

// Relies on the order of DownloadFailure::Step: the steps ahead of kCommandReport fail before any
// transfer, and a new one of that sort belongs there too. The listener is told before pending
// transfers are cancelled.
std::int32_t CStHidDevice::Fail(DownloadFailure::Step step, std::int32_t status, std::uint64_t value) {
  if (m_progress != nullptr) m_progress->DownloadFailed({step, status, value});
  // A refusal started no transfer.
  if (step >= DownloadFailure::Step::kCommandReport) ::CancelIo(m_hDevice.get());
  return status;
}

void CStHidDevice::FillCommandReport(std::uint64_t length) {
  // The block has the shape of a mass-storage command block wrapper with a
  // signature of its own; the command and the big-endian length are the
  // first bytes of its command block.
  BYTE cbw[kCommandBlockLength] = {};
  std::memcpy(cbw, "BLTC", 4);
  std::uint32_t tag = 0;
  PutLittleEndian32(cbw + 4, ++tag);
  PutLittleEndian32(cbw + 8, static_cast<std::uint32_t>(length));
  cbw[15] = 2;
  PutBigEndian32(cbw + 16, static_cast<std::uint32_t>(length));

  BYTE* report = m_pOutputReport.get();
  std::memset(report, kPadding, m_Caps.OutputReportByteLength);
  report[0] = kCommandReportId;
  std::memcpy(report + 1, cbw, sizeof(cbw));
}

std::int32_t CStHidDevice::Download(const BYTE* image, std::uint64_t length) {
  using Step = DownloadFailure::Step;
  // Zero must be refused here, as reportCount - 1 below would wrap; the upper bound lets the
  // length fit the command block's 32-bit fields.
  if (length == 0 || length > kMaxImageLength || image == nullptr)
    return Fail(Step::kImageLength, IMAGE_SIZE_NOT_SENDABLE, length);
  // This length counts the report ID, hence the 1 added here and taken off for the payload.
  const DWORD reportLength = m_Caps.OutputReportByteLength;
  if (reportLength < 1 + kCommandBlockLength || !m_pOutputReport)
    return Fail(Step::kReportLength, REPORT_TOO_SHORT, reportLength);

  const DWORD payload = reportLength - 1;
  platform::HeapBytes staging = platform::AllocateHeapBytes(reportLength);
  if (!staging) return Fail(Step::kBuffer, static_cast<std::int32_t>(ERROR_OUTOFMEMORY));

  BYTE* report = m_pOutputReport.get();
  FillCommandReport(length);
  std::int32_t status = WriteReport(report, reportLength);
  if (status != 0) return Fail(Step::kCommandReport, status);

  // Rounds up: with 1025-byte reports the payload is 1024, so 2500 bytes need (2500 + 1023) / 1024
  // = 3 reports, two full and one of 452. An exact multiple such as 2048 gives 2, and the last
  // report is then full, not empty.
  const auto reportCount = static_cast<DWORD>((length + payload - 1) / payload);
  DWORD offset = 0;
  for (DWORD k = 0; k + 1 < reportCount; ++k) {
    // A full report: the ID and the payload fill it, so it needs no padding.
    std::memcpy(staging.get(), image + offset, payload);
    report[0] = kDataReportId;
    std::memcpy(report + 1, staging.get(), payload);
    status = WriteReport(report, reportLength);
    if (status != 0) return Fail(Step::kDataReport, status, k);
    offset += payload;
    if (m_progress != nullptr) m_progress->DataReportWritten(k, offset, length);
  }

  // The last report carries what is left, padded.
  const auto last = static_cast<DWORD>(length - offset);
  // Clears the previous report's bytes, which would otherwise follow a short remainder.
  std::memset(report, kPadding, reportLength);
  std::memcpy(staging.get(), image + offset, last);
  report[0] = kDataReportId;
  std::memcpy(report + 1, staging.get(), last);
  status = WriteReport(report, reportLength);
  staging.reset();
  if (status != 0) return Fail(Step::kDataReport, status, reportCount - 1);
  if (m_progress != nullptr) m_progress->DataReportWritten(reportCount - 1, length, length);

  ::Sleep(kPauseBeforeStatusMs);
  status = ReadReport(m_pInputReport.get(), m_Caps.InputReportByteLength);
  if (status != 0) return Fail(Step::kStatusReport, status);
  return 0;
}
