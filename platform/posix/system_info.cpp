// The time of day and the host's name, the same on both POSIX faces: the
// simulated machine has no clock of its own for dates, and no name.
#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/posix/locale_text.h"
#include "platform/posix/win32_error.h"
#include "platform/win32api.h"

void GetSystemTime(SYSTEMTIME* time) {
  using namespace std::chrono;
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss clock(now - day);
  *time = SYSTEMTIME{
      static_cast<WORD>(static_cast<int>(date.year())), static_cast<WORD>(static_cast<unsigned>(date.month())),
      static_cast<WORD>(weekday(day).c_encoding()),     static_cast<WORD>(static_cast<unsigned>(date.day())),
      static_cast<WORD>(clock.hours().count()),         static_cast<WORD>(clock.minutes().count()),
      static_cast<WORD>(clock.seconds().count()),       static_cast<WORD>(clock.subseconds().count())};
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, DWORD* size) {
  if (size == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (format != ComputerNameDnsHostname) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    ::SetLastError(platform::posix::Win32ErrorFromFailedCall("gethostname", {}));
    return FALSE;
  }
  // Some systems keep the whole domain name here; Windows tells the host's.
  std::string_view host(name);
  host = host.substr(0, host.find('.'));
  const std::wstring wide = platform::posix::FromLocaleBytes(host);
  if (buffer == nullptr || *size <= wide.size()) {
    *size = static_cast<DWORD>(wide.size() + 1);
    ::SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  buffer[wide.copy(buffer, wide.size())] = L'\0';
  *size = static_cast<DWORD>(wide.size());
  return TRUE;
}
