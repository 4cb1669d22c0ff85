// Plain files on a POSIX system, for the faces that run there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32api.h"

namespace platform::posix {

class RegularFile {
 public:
  RegularFile() = default;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // Opens an existing file for reading; on failure returns the Win32 error.
  DWORD OpenForReading(const wchar_t* path);
  // Opens a file to append to, made if missing, and that may be cut back
  // when `cuttable`; on failure returns the Win32 error
  // (ERROR_PATH_NOT_FOUND for a folder that does not exist).
  DWORD OpenForAppending(const wchar_t* path, bool cuttable);
  bool Size(std::uint64_t* size, DWORD* error) const;
  // Reads up to `count` bytes, retrying interrupted and partial reads until
  // the count or the end of the file.
  bool Read(void* buffer, DWORD count, DWORD* got, DWORD* error);

  // WriteFile, LockFileEx, UnlockFileEx, FlushFileBuffers,
  // SetFilePointerEx and SetEndOfFile on this file,
  // with their arguments checked as platform/win32api.h says; on failure
  // they set the last error. Forms outside it: ERROR_NOT_SUPPORTED.
  BOOL Write(LPCVOID buffer, DWORD count, DWORD* written, LPOVERLAPPED overlapped);
  BOOL Lock(DWORD flags, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
  BOOL Unlock(DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
  BOOL Flush();
  BOOL Seek(LONGLONG distance, LARGE_INTEGER* newPointer, DWORD moveMethod);
  BOOL Cut();

 private:
  DWORD Open(const wchar_t* path, int flags, DWORD missing);

  int m_fd = -1;
  bool m_appending = false;
  bool m_cuttable = false;
};

}  // namespace platform::posix
