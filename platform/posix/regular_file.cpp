#include "platform/posix/regular_file.h"

#include "platform/posix/locale_text.h"
#include "platform/posix/win32_error.h"

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

RegularFile::~RegularFile() {
  if (m_fd >= 0) ::close(m_fd);
}

DWORD RegularFile::OpenForReading(const wchar_t* path) {
  const std::optional<std::string> native = ToLocaleBytes(path);
  if (!native || native->empty()) return ERROR_FILE_NOT_FOUND;
  // Non-blocking, so that a FIFO without a writer cannot hang the open; only
  // a regular file has a length to load, so anything else is refused.
  const int fd = ::open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Win32ErrorFromFailedCall("open", *native);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return ERROR_ACCESS_DENIED;
  }
  m_fd = fd;
  return ERROR_SUCCESS;
}

bool RegularFile::Size(std::uint64_t* size, DWORD* error) const {
  struct stat info {};
  if (::fstat(m_fd, &info) != 0) {
    *error = Win32ErrorFromFailedCall("fstat", {});
    return false;
  }
  *size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

bool RegularFile::Read(void* buffer, DWORD count, DWORD* got, DWORD* error) {
  *got = 0;
  auto* at = static_cast<char*>(buffer);
  while (*got < count) {
    const ssize_t n = ::read(m_fd, at + *got, count - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Win32ErrorFromFailedCall("read", {});
      return false;
    }
    if (n == 0) break;
    *got += static_cast<DWORD>(n);
  }
  return true;
}

}  // namespace platform::posix
