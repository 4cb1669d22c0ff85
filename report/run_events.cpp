#include "report/run_events.h"

#include <algorithm>
#include <vector>

namespace {

// The listeners of the run, each called in turn.
class AllListeners final : public RunEvents {
 public:
  void Set(std::span<RunEvents* const> listeners) { m_listeners.assign(listeners.begin(), listeners.end()); }

  // Each call goes to every listener, in turn.
  template <typename... Params, typename... Args>
  void Tell(void (RunEvents::*call)(Params...), const Args&... args) {
    for (RunEvents* listener : m_listeners) (listener->*call)(args...);
  }

  void RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port) override {
    Tell(&RunEvents::RunStarts, image, size, sha256, port);
  }
  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override { Tell(&RunEvents::PhaseBegins, phase, limitMs); }
  void PhaseEnds(RunPhase phase, bool succeeded) override { Tell(&RunEvents::PhaseEnds, phase, succeeded); }
  void DeviceFound(const FoundDevice& device) override { Tell(&RunEvents::DeviceFound, device); }
  void DeviceListed(const FoundDevice& device, bool canOpen) override {
    Tell(&RunEvents::DeviceListed, device, canOpen);
  }
  void DeviceRefused(const CString& node, DWORD error, bool otherOneTaken) override {
    Tell(&RunEvents::DeviceRefused, node, error, otherOneTaken);
  }
  void DownloadEnds(std::int32_t status, std::uint64_t ms) override { Tell(&RunEvents::DownloadEnds, status, ms); }
  void SystemError(const wchar_t* what, DWORD code) override { Tell(&RunEvents::SystemError, what, code); }
  void RunEnds(int status, const char* result) override { Tell(&RunEvents::RunEnds, status, result); }
  void DeviceInUse(const CString& port) override { Tell(&RunEvents::DeviceInUse, port); }
  void SeveralDevicesPresent(int count, const CString& taken) override {
    Tell(&RunEvents::SeveralDevicesPresent, count, taken);
  }
  void SearchWaitBegins(int seconds) override { Tell(&RunEvents::SearchWaitBegins, seconds); }
  // The most often any listener wants it.
  DWORD TimeLeftEveryMs() const override {
    DWORD every = INFINITE;
    for (const RunEvents* listener : m_listeners) every = std::min(every, listener->TimeLeftEveryMs());
    return every;
  }
  void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) override { Tell(&RunEvents::TimeLeft, leftMs, totalMs); }
  void DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) override {
    Tell(&RunEvents::DataReportWritten, index, sent, total);
  }
  void DownloadFailed(const DownloadFailure& failure) override { Tell(&RunEvents::DownloadFailed, failure); }

 private:
  std::vector<RunEvents*> m_listeners;
};

AllListeners s_listeners;

}  // namespace

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::kLoad:
      return "load";
    case RunPhase::kFirstSearch:
      return "first_search";
    case RunPhase::kDownload:
      return "download";
    case RunPhase::kLeave:
      return "leave";
    case RunPhase::kSecondSearch:
      return "second_search";
    case RunPhase::kExtraction:
      return "extraction";
    case RunPhase::kFinalLeave:
      return "final_leave";
  }
  return "";
}

RunEvents& Events() { return s_listeners; }

void TellRunTo(std::span<RunEvents* const> listeners) { s_listeners.Set(listeners); }
