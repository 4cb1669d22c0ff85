// Reading a whole file: opened for reading, shared with readers but not
// with writers; the file must exist.
#pragma once

#include <cstdint>

#include "platform/util/handle.h"
#include "platform/win32api.h"

class CFile {
 public:
  // False when the file cannot be opened; GetLastError then says why.
  bool OpenForReading(LPCWSTR fileName);
  // The length as the file system reports it.
  bool GetLength(std::uint64_t* length) const;
  // Reads up to `count` bytes at the current position; the count read goes
  // to `*got`. False when the read failed.
  bool Read(void* buffer, DWORD count, DWORD* got);
  void Close() { m_hFile.reset(); }

 private:
  platform::UniqueFileHandle m_hFile;
};
