/*
 * Each method is a thin wrapper over one Win32 call on the owned handle.
 */
#include "platform/framework/file.h"

bool CFile::OpenForReading(LPCWSTR fileName) {
  m_hFile.reset(::CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  return m_hFile.valid();
}

bool CFile::GetLength(std::uint64_t* length) const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(m_hFile.get(), &size)) return false;
  *length = static_cast<std::uint64_t>(size.QuadPart);
  return true;
}

bool CFile::Read(void* buffer, DWORD count, DWORD* got) {
  *got = 0;
  // At the end of the file this succeeds with *got at 0, so callers must check both.
  return ::ReadFile(m_hFile.get(), buffer, count, got, nullptr) != FALSE;
}
