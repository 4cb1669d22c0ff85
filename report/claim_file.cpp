/*
 * Keeps a claim as an append-only file of JSON lines, and reads and replaces small files. A
 * ClaimFile must be opened first: locking, reading and appending all use that one handle, and
 * closing it gives up the lock. A write counts as done only once it is flushed to disk.
 */
#include "report/claim_file.h"

#include <optional>

#include "report/json_line.h"

namespace {

using Json = nlohmann::ordered_json;

// Append access puts each write at the end, wherever reading left the pointer. Delete sharing is
// withheld, so the file cannot be deleted or renamed until this handle is closed.
platform::UniqueFileHandle OpenToAppend(const std::wstring& path) {
  return platform::UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteWhole(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size() && ::FlushFileBuffers(file);
}

// The rest of `file` from its pointer.
std::string ReadRest(HANDLE file) {
  std::string text;
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  return text;
}

}  // namespace

bool ClaimFile::Open(const std::wstring& path) {
  m_path = path;
  m_file = OpenToAppend(path);
  return m_file.valid();
}

// The range reaches far past the end of the file, so lines appended later are covered too.
bool ClaimFile::TryLock() const {
  OVERLAPPED from{};
  return ::LockFileEx(m_file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &from) != FALSE;
}

std::vector<Json> ClaimFile::Lines() const {
  std::vector<Json> lines;
  if (!::SetFilePointerEx(m_file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN)) return lines;
  const std::string text = ReadRest(m_file.get());
  // Text after the last newline is left out, so a line cut short by a dying writer is not parsed.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    Json line = Json::parse(text.substr(start, end - start), nullptr, false);
    if (line.is_object()) lines.push_back(std::move(line));
  }
  return lines;
}

bool ClaimFile::Append(const Json& line) const { return WriteWhole(m_file.get(), JsonLine(line)); }

void ClaimFile::CloseAndDelete() {
  if (!m_file) return;
  // Must come before the deletion, which the open handle would block.
  m_file.reset();
  ::DeleteFileW(m_path.c_str());
}

std::optional<std::string> ReadSmallFile(const std::wstring& path) {
  const platform::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  return ReadRest(file.get());
}

bool ReplaceFile(const std::wstring& path, const std::string& text) {
  const std::wstring next = path + L".new";
  // A file left by a station that died while writing it goes first.
  ::DeleteFileW(next.c_str());
  {
    // Opening appends, so a leftover's text would stay in front without the deletion above. The
    // block ends before the move because the open handle would block it.
    const platform::UniqueFileHandle file = OpenToAppend(next);
    if (!file || !WriteWhole(file.get(), text)) return false;
  }
  return ::MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}
