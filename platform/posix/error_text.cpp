// On POSIX systems the codes are Win32 codes that the faces made from
// errno values: the description is the system's text for those values.
#include "platform/error_text.h"

#include <string>

#include "platform/base/format.h"
#include "platform/posix/win32_error.h"

namespace platform {
namespace {

// errno values are small; this covers every one Linux defines.
constexpr int kLargestErrno = 160;

// Codes that come from no errno value but from the faces' own waits,
// allocations and file opens.
const wchar_t* OwnCodeText(DWORD code) {
  switch (code) {
    case ERROR_PATH_NOT_FOUND: return L"No such folder";
    case WAIT_TIMEOUT: return L"The wait operation timed out";
    case ERROR_OUTOFMEMORY: return L"Not enough memory";
    default: return nullptr;
  }
}

}  // namespace

std::wstring SystemErrorText(DWORD code) {
  // The number as well, which the code does not show.
  if (const int error = posix::ErrnoOfCode(code); error != 0) {
    return Format(L"%s (errno %d)", posix::ErrnoText(error).c_str(), error);
  }
  // The faces' own failures that no errno value tells.
  if (code == ERROR_GEN_FAILURE) return L"An unexpected system error";
  std::wstring texts;
  for (int error = 1; error <= kLargestErrno; ++error) {
    if (posix::Win32ErrorFromErrno(error) != code) continue;
    if (!texts.empty()) texts += L", or ";
    texts += posix::ErrnoText(error);
  }
  if (!texts.empty()) return texts;
  if (const wchar_t* own = OwnCodeText(code)) return own;
  return L"no description known";
}

}  // namespace platform
