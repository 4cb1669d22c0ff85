#include "driver/run_record.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "driver/error_report.h"
#include "driver/json_text.h"
#include "platform/framework/format.h"

namespace {

using Json = nlohmann::ordered_json;

double Seconds(ULONGLONG ms) { return static_cast<double>(ms) / 1000.0; }

// "2024-05-17T09:41:07.123Z".
std::string UtcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  return Utf8(platform::Format(L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{now.wYear}, unsigned{now.wMonth},
                               unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                               unsigned{now.wMilliseconds}));
}

// Empty when the system cannot tell it.
std::string HostName() {
  wchar_t name[256];
  auto length = static_cast<DWORD>(std::size(name));
  return ::GetComputerNameExW(ComputerNameDnsHostname, name, &length) ? Utf8({name, length}) : std::string();
}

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

bool RunRecord::Open(const CString& path) {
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

void RunRecord::RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString&) {
  m_image = image;
  m_imageSize = size;
  m_sha256 = sha256;
}

void RunRecord::PhaseBegins(RunPhase, std::uint64_t) { m_phaseStartMs = ::GetTickCount64(); }

void RunRecord::PhaseEnds(RunPhase phase, bool) { m_phases.emplace_back(phase, ::GetTickCount64() - m_phaseStartMs); }

// The device the run acted on: the first one found (the one the image went
// to); the one the second search finds may come back with other IDs.
void RunRecord::DeviceFound(const FoundDevice& device) {
  if (!m_device) m_device = device;
}

void RunRecord::SystemError(const wchar_t* what, DWORD code) {
  m_errorCode = code;
  m_errorWhat = Utf8(what);
}

void RunRecord::RunEnds(int status, const char* result) {
  const ULONGLONG ms = ::GetTickCount64() - m_startMs;
  Json record{{"time", UtcNow()}, {"host", HostName()}, {"version", KL_VERSION}};
  if (m_device) {
    if (!m_device->port.IsEmpty()) record["port"] = Utf8(m_device->port.str());
    record["vid"] = Hex4(m_device->vendorId);
    record["pid"] = Hex4(m_device->productId);
  }
  record["image"] = Utf8(m_image.str());
  if (m_imageSize > 0) record["image_size"] = m_imageSize;
  if (!m_sha256.empty()) record["image_sha256"] = m_sha256;
  record["status"] = status;
  record["result"] = result;
  record["seconds"] = Seconds(ms);
  Json phases = Json::object();
  for (const auto& [phase, phaseMs] : m_phases) phases[PhaseName(phase)] = Seconds(phaseMs);
  record["phases"] = std::move(phases);
  if (!m_errorWhat.empty()) record["error"] = ErrorObject(m_errorCode, m_errorWhat);
  // ASCII only, like the JSON lines; text that is no character was
  // replaced before.
  const std::string line = record.dump(-1, ' ', true, Json::error_handler_t::replace) + "\n";
  if (const DWORD error = Append(line); error != ERROR_SUCCESS) {
    PrintSystemError(platform::Format(L"the run's record could not be written to %s", m_path.GetString()).c_str(),
                     error);
  }
}

DWORD RunRecord::Append(const std::string& line) const {
  const WholeFileLock lock(m_file.get());
  if (!lock.Held()) return ::GetLastError();
  DWORD written = 0;
  if (!::WriteFile(m_file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    return ::GetLastError();
  }
  return ::FlushFileBuffers(m_file.get()) ? ERROR_SUCCESS : ::GetLastError();
}
