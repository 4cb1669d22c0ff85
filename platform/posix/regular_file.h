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
  bool Size(std::uint64_t* size, DWORD* error) const;
  // Reads up to `count` bytes, retrying interrupted and partial reads until
  // the count or the end of the file.
  bool Read(void* buffer, DWORD count, DWORD* got, DWORD* error);

 private:
  int m_fd = -1;
};

}  // namespace platform::posix
