#include "report/record_log.h"

#include <nlohmann/json.hpp>

#include "platform/base/format.h"
#include "platform/framework/console.h"
#include "platform/util/handle.h"
#include "report/error_report.h"
#include "report/json_line.h"

namespace {

// An exclusive lock of the whole file while it lives.
class WholeFileLock {
 public:
  explicit WholeFileLock(HANDLE file)
      : m_file(file), m_held(::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &m_from) != FALSE) {}
  ~WholeFileLock() {
    if (m_held) ::UnlockFileEx(m_file, 0, MAXDWORD, MAXDWORD, &m_from);
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;

  bool Held() const { return m_held; }

 private:
  HANDLE m_file;
  OVERLAPPED m_from{};  // the start of the file
  bool m_held;
};

// Writes `line` whole at the file's pointer and waits for the disk; the
// error of the step that failed, a write that took less counting as a full
// disk.
DWORD Append(HANDLE file, const std::string& line) {
  DWORD written = 0;
  if (!::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) return ::GetLastError();
  if (written < line.size()) return ERROR_DISK_FULL;
  return ::FlushFileBuffers(file) ? ERROR_SUCCESS : ::GetLastError();
}

// Cuts the file back to `length`, the part of a record beyond it gone. At
// best: the failure that called for it is the one to tell.
void CutBack(HANDLE file, LARGE_INTEGER length) {
  if (::SetFilePointerEx(file, length, nullptr, FILE_BEGIN) && ::SetEndOfFile(file)) ::FlushFileBuffers(file);
}

// The log at `path`, made if missing. Read access as well: on Windows the
// lock needs read or write access, and appending alone is neither; write
// access to cut back a record left in part. Shared, since other loaders
// append too, and with deletion, so that the log may be renamed (rotated)
// while a loader has it open.
platform::UniqueFileHandle OpenLog(const CString& path) {
  return platform::UniqueFileHandle(::CreateFileW(path, GENERIC_READ | FILE_APPEND_DATA | FILE_WRITE_DATA,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

bool RecordLog::Open(const CString& path) {
  m_path = path;
  m_open = OpenLog(path).valid();
  if (m_open) return true;
  const DWORD error = ::GetLastError();
  ReportSystemError(platform::Format(L"the log file %s could not be opened for appending", path.GetString()).c_str(),
                    error);
  return false;
}

void RecordLog::Take(const nlohmann::ordered_json& record) {
  const std::string line = JsonLine(record);
  if (const DWORD error = Write(line); error != ERROR_SUCCESS) {
    PrintSystemError(platform::Format(L"the run's record could not be written to %s", m_path.GetString()).c_str(),
                     error);
    // The caller still has it. ASCII only, so widened byte by byte.
    platform::ErrorPrintf(L"%s", std::wstring(line.begin(), line.end()).c_str());
  }
}

DWORD RecordLog::Write(const std::string& line) const {
  // Opened anew for each record: whatever the path names now, the file a
  // rotation left there or a new one where the log was deleted.
  const platform::UniqueFileHandle file = OpenLog(m_path);
  if (!file) return ::GetLastError();
  const WholeFileLock lock(file.get());
  if (!lock.Held()) return ::GetLastError();
  // The end, where the record goes (on Windows a handle that may cut the
  // file writes at its pointer) and what is left if it cannot go whole.
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) return ::GetLastError();
  const DWORD error = Append(file.get(), line);
  if (error != ERROR_SUCCESS) CutBack(file.get(), end);
  return error;
}
