#include "report/record_log.h"

#include <nlohmann/json.hpp>

#include "platform/base/format.h"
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

}  // namespace

bool RecordLog::Open(const CString& path) {
  m_path = path;
  // Read access as well: on Windows the lock needs read or write access,
  // and appending alone is neither. Shared, since other loaders append too.
  m_file.reset(::CreateFileW(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (m_file) return true;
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
  }
}

DWORD RecordLog::Write(const std::string& line) const {
  const WholeFileLock lock(m_file.get());
  if (!lock.Held()) return ::GetLastError();
  DWORD written = 0;
  if (!::WriteFile(m_file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    return ::GetLastError();
  }
  return ::FlushFileBuffers(m_file.get()) ? ERROR_SUCCESS : ::GetLastError();
}
