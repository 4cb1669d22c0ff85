// The recovery download protocol: a firmware image handed to the device's
// recovery ROM as one command report, the data reports and one status
// report read back.
#pragma once

#include <cstdint>

#include "hiddevice/hiddevice.h"

class CStHidDevice : public CHidDevice {
 public:
  CStHidDevice() = default;
  ~CStHidDevice() override = default;

  // Sends the whole image: 0, ERROR_OUTOFMEMORY, one of the refusals above,
  // or the status of the transfer that failed. Prints progress dots and
  // its own error lines.
  std::int32_t Download(const BYTE* image, std::uint64_t length);

  static constexpr BYTE kCommandReportId = 1;
  static constexpr BYTE kDataReportId = 2;
  static constexpr BYTE kPadding = 0xDB;
  static constexpr std::size_t kCommandBlockLength = 31;
  static constexpr DWORD kPauseBeforeStatusMs = 10;

 private:
  std::int32_t Refuse(std::int32_t status, const wchar_t* reason, std::uint64_t value);
  void FillCommandReport(std::uint64_t length);
  // Prints the failed step's message, cancels pending I/O, returns status.
  std::int32_t Fail(std::int32_t status, const wchar_t* who, const CString& step);
  static CString DataStep(DWORD reportIndex);
};
