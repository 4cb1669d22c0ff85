#include "recovery/st_hid_device.h"

#include <cstring>

#include "driver/status_line.h"
#include "platform/framework/console.h"
#include "platform/util/heap_bytes.h"

namespace {

constexpr const wchar_t* kWho = L"CStHidDevice::Download()";
constexpr std::uint64_t kMaxImageLength = 0xFFFFFFFFULL;
// Progress: a dot after data reports 0, 30, 60, ...
constexpr DWORD kReportsPerDot = 30;

void PutLittleEndian32(BYTE* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

void PutBigEndian32(BYTE* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * (3 - i)));
}

}  // namespace

// The empty last "%s" stands for a prefix that is always empty; kept, since
// scripts may match on these messages.
std::int32_t CStHidDevice::Refuse(std::int32_t status, const wchar_t* reason, std::uint64_t value) {
  platform::ConsolePrintf(L"%s  Error(%d) %s %llu.\n%sQuitting.\n", kWho, status, reason,
                          static_cast<unsigned long long>(value), L"");
  return status;
}

std::int32_t CStHidDevice::Fail(std::int32_t status, const wchar_t* who, const CString& step) {
  platform::ConsolePrintf(L"%s  Error(%d) during %s.\n%sQuitting.\n", who, status, step.GetString(), L"");
  ::CancelIo(m_hDevice.get());
  return status;
}

CString CStHidDevice::DataStep(DWORD reportIndex) {
  CString step;
  step.Format(L"Write data %d", reportIndex);
  return step;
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
  if (length == 0 || length > kMaxImageLength || image == nullptr)
    return Refuse(IMAGE_SIZE_NOT_SENDABLE, L"image length not sendable:", length);
  const DWORD reportLength = m_Caps.OutputReportByteLength;
  if (reportLength < 1 + kCommandBlockLength || !m_pOutputReport)
    return Refuse(REPORT_TOO_SHORT, L"output report too short for the command block:", reportLength);

  const DWORD payload = reportLength - 1;
  platform::HeapBytes staging = platform::AllocateHeapBytes(reportLength);
  if (!staging) return static_cast<std::int32_t>(ERROR_OUTOFMEMORY);

  BYTE* report = m_pOutputReport.get();
  FillCommandReport(length);
  std::int32_t status = WriteReport(report, reportLength);
  if (status != 0) return Fail(status, kWho, L"Write cbw");

  const auto reportCount = static_cast<DWORD>((length + payload - 1) / payload);
  DWORD offset = 0;
  for (DWORD k = 0; k + 1 < reportCount; ++k) {
    std::memcpy(staging.get(), image + offset, payload);
    std::memset(report, kPadding, reportLength);
    report[0] = kDataReportId;
    std::memcpy(report + 1, staging.get(), payload);
    status = WriteReport(report, reportLength);
    if (status != 0) return Fail(status, kWho, DataStep(k));
    offset += payload;
    status_line::Downloading(offset, length);
    if (k % kReportsPerDot == 0) platform::ConsolePrintf(L".");
  }

  // The last report carries what is left, padded.
  const auto last = static_cast<DWORD>(length - offset);
  std::memset(report, kPadding, reportLength);
  std::memcpy(staging.get(), image + offset, last);
  report[0] = kDataReportId;
  std::memcpy(report + 1, staging.get(), last);
  status = WriteReport(report, reportLength);
  staging.reset();
  if (status != 0) return Fail(status, kWho, DataStep(reportCount - 1));

  ::Sleep(kPauseBeforeStatusMs);
  status = ReadReport(m_pInputReport.get(), m_Caps.InputReportByteLength);
  // This message alone names the step with a leading blank.
  if (status != 0) return Fail(status, L" CStHidDevice::Download()", L"read");
  platform::ConsolePrintf(L"\n");
  return 0;
}
