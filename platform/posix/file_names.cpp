// MoveFileExW and DeleteFileW, the same on both POSIX faces: the names of
// plain files, which both faces keep on the real file system.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/posix/locale_text.h"
#include "platform/posix/win32_error.h"
#include "platform/win32api.h"

namespace {

BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

std::optional<std::string> NativePath(LPCWSTR path) {
  if (path == nullptr) return std::nullopt;
  std::optional<std::string> native = platform::posix::ToLocaleBytes(path);
  if (native && native->empty()) return std::nullopt;
  return native;
}

}  // namespace

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replaced, DWORD flags) {
  if (flags != MOVEFILE_REPLACE_EXISTING) return Fail(ERROR_NOT_SUPPORTED);
  const std::optional<std::string> from = NativePath(existing);
  const std::optional<std::string> to = NativePath(replaced);
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  // rename() replaces in one step, as the flag asks.
  if (::rename(from->c_str(), to->c_str()) != 0) return Fail(platform::posix::Win32ErrorFromFailedCall("rename", *from));
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  const std::optional<std::string> path = NativePath(fileName);
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  struct stat info {};
  if (::lstat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(path->c_str()) != 0) return Fail(platform::posix::Win32ErrorFromFailedCall("unlink", *path));
  return TRUE;
}
