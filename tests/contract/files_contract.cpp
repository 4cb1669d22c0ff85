// Files appended to by several handles, as the run's record shares its log
// with other loaders: writes land at the end, an exclusive lock holds off
// the other handles, a handle that may cut the file cuts back what went in
// part, a file renamed while open is followed by its handles, and paths
// that name no file to append to are refused.
// Also the time of day and the host's name that the record carries.
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/util/handle.h"
#include "tests/contract/contract.h"

namespace {

namespace fs = std::filesystem;
using platform::UniqueFileHandle;

// A new folder of the case's own under the system's temporary folder,
// removed with what it holds.
class ScratchFolder {
 public:
  ScratchFolder() {
    const fs::path base = fs::temp_directory_path();
    std::error_code error;
    for (int n = 0; !error; ++n) {
      m_path = base / ("kestrumloader-contract-" + std::string(contract::FaceName()) + "-" + std::to_string(n));
      if (fs::create_directory(m_path, error)) return;
    }
    m_path.clear();
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) fs::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool Made() const { return !m_path.empty(); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

// `alsoCut`: with the access that cutting the file back needs. Shared as
// the record's log is, so that the log may be renamed while open.
UniqueFileHandle OpenToAppend(const fs::path& path, bool alsoCut = false) {
  return UniqueFileHandle(::CreateFileW(path.wstring().c_str(),
                                        GENERIC_READ | FILE_APPEND_DATA | (alsoCut ? FILE_WRITE_DATA : 0),
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteAll(const UniqueFileHandle& file, std::string_view text) {
  DWORD written = 0;
  return ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// The whole file, as the record locks it.
BOOL LockWhole(const UniqueFileHandle& file, DWORD flags) {
  OVERLAPPED from{};
  return ::LockFileEx(file.get(), flags, 0, MAXDWORD, MAXDWORD, &from);
}
BOOL UnlockWhole(const UniqueFileHandle& file) {
  OVERLAPPED from{};
  return ::UnlockFileEx(file.get(), 0, MAXDWORD, MAXDWORD, &from);
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

CONTRACT_CASE(EveryHandleAppendsAtTheEndOfTheFileAsItIsThen) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  const fs::path log = folder.Path() / "runs.log";
  const UniqueFileHandle first = OpenToAppend(log);
  REQUIRE(first);
  VERIFY(WriteAll(first, "one\n"));
  // The second open finds the file and shares it with the first.
  const UniqueFileHandle second = OpenToAppend(log);
  REQUIRE(second);
  VERIFY(WriteAll(second, "two\n"));
  // Not where the first handle last wrote: at the end.
  VERIFY(WriteAll(first, "three\n"));
  VERIFY(::FlushFileBuffers(first.get()));
  VERIFY(::FlushFileBuffers(second.get()));
  VERIFY(Contents(log) == "one\ntwo\nthree\n");
}

CONTRACT_CASE(AnExclusiveLockHoldsOffEveryOtherHandleUntilUnlocked) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  const fs::path log = folder.Path() / "runs.log";
  const UniqueFileHandle first = OpenToAppend(log);
  const UniqueFileHandle second = OpenToAppend(log);
  REQUIRE(first && second);
  VERIFY(LockWhole(first, LOCKFILE_EXCLUSIVE_LOCK));
  // Another handle of the same process counts as another loader.
  VERIFY(!LockWhole(second, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY));
  VERIFY_EQ(::GetLastError(), ERROR_LOCK_VIOLATION);
  VERIFY(WriteAll(first, "locked\n"));
  VERIFY(UnlockWhole(first));
  VERIFY(LockWhole(second, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY));
  VERIFY(!LockWhole(first, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY));
  VERIFY_EQ(::GetLastError(), ERROR_LOCK_VIOLATION);
  VERIFY(UnlockWhole(second));
  VERIFY(Contents(log) == "locked\n");
}

// As the record's log does when a record goes in part: the end noted under
// the lock, the part cut back to it; the next append, by any handle, follows
// the last whole line.
CONTRACT_CASE(AFileCutBackToItsNotedEndIsAppendedToFromThere) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  const fs::path log = folder.Path() / "runs.log";
  const UniqueFileHandle cutter = OpenToAppend(log, true);
  const UniqueFileHandle other = OpenToAppend(log);
  REQUIRE(cutter && other);
  VERIFY(WriteAll(other, "whole\n"));
  VERIFY(LockWhole(cutter, LOCKFILE_EXCLUSIVE_LOCK));
  LARGE_INTEGER end{};
  VERIFY(::SetFilePointerEx(cutter.get(), LARGE_INTEGER{}, &end, FILE_END));
  VERIFY_EQ(end.QuadPart, 6);
  VERIFY(WriteAll(cutter, "par"));
  VERIFY(::SetFilePointerEx(cutter.get(), end, nullptr, FILE_BEGIN));
  VERIFY(::SetEndOfFile(cutter.get()));
  VERIFY(UnlockWhole(cutter));
  VERIFY(WriteAll(other, "next\n"));
  VERIFY(::FlushFileBuffers(other.get()));
  VERIFY(Contents(log) == "whole\nnext\n");
#ifndef _WIN32
  // Appending alone gives no right to cut. Wine cuts all the same where the
  // system refuses, so this is checked beyond Windows only.
  VERIFY(!::SetEndOfFile(other.get()));
  VERIFY_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
  VERIFY(Contents(log) == "whole\nnext\n");
#endif
}

// As a log is rotated: renamed while a writer holds it open; the writer's
// handle follows the file, and the old name opens a new one.
CONTRACT_CASE(AFileOpenToAppendToIsRenamedWhileOpenAndItsHandleFollowsIt) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  const fs::path log = folder.Path() / "runs.log";
  const fs::path rotated = folder.Path() / "runs.log.1";
  const UniqueFileHandle held = OpenToAppend(log);
  REQUIRE(held);
  VERIFY(WriteAll(held, "before\n"));
  std::error_code error;
  fs::rename(log, rotated, error);
  VERIFY(!error);
  VERIFY(WriteAll(held, "held\n"));
  VERIFY(::FlushFileBuffers(held.get()));
  const UniqueFileHandle fresh = OpenToAppend(log);
  REQUIRE(fresh);
  VERIFY(WriteAll(fresh, "after\n"));
  VERIFY(::FlushFileBuffers(fresh.get()));
  VERIFY(Contents(rotated) == "before\nheld\n");
  VERIFY(Contents(log) == "after\n");
}

CONTRACT_CASE(NoFileToAppendToIsMadeInAFolderOrInOneThatIsMissing) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  VERIFY(!OpenToAppend(folder.Path()));
  VERIFY_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
  VERIFY(!OpenToAppend(folder.Path() / "missing" / "runs.log"));
  VERIFY_EQ(::GetLastError(), ERROR_PATH_NOT_FOUND);
  VERIFY(fs::is_empty(folder.Path()));
}

// As a station's claim is read back by its next station: through the handle
// that holds its lock.
CONTRACT_CASE(AHandleThatAppendsReadsFromItsPointer) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  const UniqueFileHandle claim = OpenToAppend(folder.Path() / "claim");
  REQUIRE(claim);
  VERIFY(WriteAll(claim, "facts\n"));
  VERIFY(::SetFilePointerEx(claim.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN));
  char text[16] = {};
  DWORD got = 0;
  VERIFY(::ReadFile(claim.get(), text, sizeof text, &got, nullptr));
  VERIFY(std::string_view(text, got) == "facts\n");
  VERIFY(WriteAll(claim, "more\n"));
  VERIFY(::FlushFileBuffers(claim.get()));
  VERIFY(Contents(folder.Path() / "claim") == "facts\nmore\n");
}

// As a station's list of claims is replaced: the new file takes the old
// one's name in one step; and as a claim is removed.
CONTRACT_CASE(ARenameReplacesTheFileNamedAndADeletedFileIsGone) {
  const ScratchFolder folder;
  REQUIRE(folder.Made());
  const fs::path list = folder.Path() / "list";
  const fs::path next = folder.Path() / "list.new";
  // Binary: on Windows a text stream would write "\r\n".
  std::ofstream(list, std::ios::binary) << "old\n";
  std::ofstream(next, std::ios::binary) << "new\n";
  VERIFY(::MoveFileExW(next.wstring().c_str(), list.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
  VERIFY(Contents(list) == "new\n");
  VERIFY(!fs::exists(next));
  VERIFY(!::MoveFileExW(next.wstring().c_str(), list.wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
  VERIFY_EQ(::GetLastError(), ERROR_FILE_NOT_FOUND);
  VERIFY(::DeleteFileW(list.wstring().c_str()));
  VERIFY(!fs::exists(list));
  VERIFY(!::DeleteFileW(list.wstring().c_str()));
  VERIFY_EQ(::GetLastError(), ERROR_FILE_NOT_FOUND);
  VERIFY(!::DeleteFileW(folder.Path().wstring().c_str()));
  VERIFY_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
}

// Against the standard library's clock, to the minute: what this catches is
// local time, a month counted from 0 or a year from 1900.
CONTRACT_CASE(TheSystemTimeIsUtcNow) {
  using namespace std::chrono;
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  const auto reference = system_clock::now();
  const sys_days date = year_month_day(year(now.wYear), month(now.wMonth), day(now.wDay));
  const auto told =
      date + hours(now.wHour) + minutes(now.wMinute) + seconds(now.wSecond) + milliseconds(now.wMilliseconds);
  VERIFY(abs(duration_cast<seconds>(reference - told)) < minutes(1));
  VERIFY_EQ(now.wDayOfWeek, weekday(date).c_encoding());
}

CONTRACT_CASE(TheHostNameIsToldInABufferLongEnoughOnly) {
  DWORD size = 0;
  VERIFY(!::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size));
  VERIFY_EQ(::GetLastError(), ERROR_MORE_DATA);
  REQUIRE(size > 1);
  std::wstring name(size, L'#');
  DWORD shortBy1 = size - 1;
  VERIFY(!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &shortBy1));
  VERIFY_EQ(::GetLastError(), ERROR_MORE_DATA);
  VERIFY_EQ(shortBy1, size);
  DWORD length = size;
  REQUIRE(::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length));
  VERIFY_EQ(length, size - 1);
  VERIFY_EQ(std::wcslen(name.c_str()), length);
  // The host, not its domain.
  VERIFY(name.find(L'.') == std::wstring::npos);
}
