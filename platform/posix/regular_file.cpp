#include "platform/posix/regular_file.h"

#include "platform/posix/locale_text.h"
#include "platform/posix/win32_error.h"

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {
namespace {

BOOL Fail(DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

// The only range that is locked: the whole file, from its start.
bool IsWholeFile(DWORD bytesLow, DWORD bytesHigh, const OVERLAPPED* overlapped) {
  return bytesLow == MAXDWORD && bytesHigh == MAXDWORD && overlapped != nullptr && overlapped->Offset == 0 &&
         overlapped->OffsetHigh == 0;
}

}  // namespace

RegularFile::~RegularFile() {
  if (m_fd >= 0) ::close(m_fd);
}

DWORD RegularFile::OpenForReading(const wchar_t* path) { return Open(path, O_RDONLY, ERROR_FILE_NOT_FOUND); }

DWORD RegularFile::OpenForAppending(const wchar_t* path, bool cuttable) {
  // Read access too, as on Windows, where the lock needs it.
  const DWORD error = Open(path, O_RDWR | O_APPEND | O_CREAT, ERROR_PATH_NOT_FOUND);
  m_appending = error == ERROR_SUCCESS;
  m_cuttable = m_appending && cuttable;
  return error;
}

// `missing`: the error for a path that leads to no file (with O_CREAT, to
// no folder).
DWORD RegularFile::Open(const wchar_t* path, int flags, DWORD missing) {
  const std::optional<std::string> native = ToLocaleBytes(path);
  if (!native || native->empty()) return missing;
  // Non-blocking, so that a FIFO without a writer cannot hang the open; only
  // a regular file has a length to load or an end to append to, so anything
  // else is refused.
  const int fd = ::open(native->c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    const DWORD error = Win32ErrorFromFailedCall("open", *native);
    return error == ERROR_FILE_NOT_FOUND ? missing : error;
  }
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

BOOL RegularFile::Write(LPCVOID buffer, DWORD count, DWORD* written, LPOVERLAPPED overlapped) {
  if (written == nullptr || (buffer == nullptr && count > 0)) return Fail(ERROR_INVALID_PARAMETER);
  *written = 0;
  if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  if (!m_appending) return Fail(ERROR_ACCESS_DENIED);
  // O_APPEND: each write goes to the end as it is then. A regular file
  // takes all of it at once unless the disk fills.
  const auto* at = static_cast<const char*>(buffer);
  while (*written < count) {
    const ssize_t n = ::write(m_fd, at + *written, count - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Win32ErrorFromFailedCall("write", {}));
    *written += static_cast<DWORD>(n);
  }
  return TRUE;
}

BOOL RegularFile::Lock(DWORD flags, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  if (!m_appending || !IsWholeFile(bytesLow, bytesHigh, overlapped) || (flags & LOCKFILE_EXCLUSIVE_LOCK) == 0 ||
      (flags & ~(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) != 0) {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  // The lock of the open file, not of the process: another handle of this
  // process is held off as another process is.
  const int operation = LOCK_EX | ((flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 ? LOCK_NB : 0);
  while (::flock(m_fd, operation) != 0) {
    if (errno == EWOULDBLOCK) return Fail(ERROR_LOCK_VIOLATION);
    if (errno != EINTR) return Fail(Win32ErrorFromFailedCall("flock", {}));
  }
  return TRUE;
}

BOOL RegularFile::Unlock(DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  if (!m_appending || !IsWholeFile(bytesLow, bytesHigh, overlapped)) return Fail(ERROR_NOT_SUPPORTED);
  if (::flock(m_fd, LOCK_UN) != 0) return Fail(Win32ErrorFromFailedCall("flock", {}));
  return TRUE;
}

BOOL RegularFile::Flush() {
  if (!m_appending) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(m_fd) != 0) return Fail(Win32ErrorFromFailedCall("fsync", {}));
  return TRUE;
}

BOOL RegularFile::Seek(LONGLONG distance, LARGE_INTEGER* newPointer, DWORD moveMethod) {
  if (!m_appending || (moveMethod != FILE_BEGIN && moveMethod != FILE_END)) return Fail(ERROR_NOT_SUPPORTED);
  const off_t at = ::lseek(m_fd, static_cast<off_t>(distance), moveMethod == FILE_BEGIN ? SEEK_SET : SEEK_END);
  if (at < 0) return Fail(Win32ErrorFromFailedCall("lseek", {}));
  if (newPointer != nullptr) newPointer->QuadPart = static_cast<LONGLONG>(at);
  return TRUE;
}

BOOL RegularFile::Cut() {
  if (!m_cuttable) return Fail(ERROR_ACCESS_DENIED);
  // Where SetFilePointerEx left the pointer, or after the last write.
  const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
  if (at < 0) return Fail(Win32ErrorFromFailedCall("lseek", {}));
  while (::ftruncate(m_fd, at) != 0) {
    if (errno != EINTR) return Fail(Win32ErrorFromFailedCall("ftruncate", {}));
  }
  return TRUE;
}

}  // namespace platform::posix
