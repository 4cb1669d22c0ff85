/*
 * Repeats each event of a run to all its listeners, and lets another thread end the run between
 * two events. TellRunTo sets the listeners, Events gives the one object that passes calls on to
 * them, and EndRunIf tells the end and stops the process. One lock covers the listeners, the ended
 * flag, the telling of an event and the console text, so a thread that holds it stops the others
 * at their next event or print.
 */
#include "report/run_events.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/base/format.h"
#include "platform/own_process.h"

namespace {

// Held while an event is told and while another thread ends the run.
// Recursive: a listener may report on the run as it hears of it.
std::recursive_mutex s_lock;

// The listeners of the run, each called in turn.
class AllListeners final : public RunEvents {
 public:
  // The listeners are kept as pointers and not owned, so they must live until the next Set. An
  // empty span stops the reporting, and clearing the flag lets the next run tell its own end.
  void Set(std::span<RunEvents* const> listeners) {
    const std::lock_guard lock(s_lock);
    m_listeners.assign(listeners.begin(), listeners.end());
    m_ended = false;
  }
  // Whether a run is going and has not told its end yet; under the lock.
  bool Going() const { return !m_listeners.empty() && !m_ended; }

  // Each call goes to every listener, in turn.
  template <typename... Params, typename... Args>
  void Tell(void (RunEvents::*call)(Params...), const Args&... args) {
    // RunEnds and EndRunIf come here with the lock already held, which the recursive lock allows.
    const std::lock_guard lock(s_lock);
    // A listener must not call TellRunTo from within an event, since that would change the list
    // under this loop.
    for (RunEvents* listener : m_listeners) (listener->*call)(args...);
  }

  void RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port,
                 const RunContext& context) override {
    Tell(&RunEvents::RunStarts, image, size, sha256, port, context);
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
  void Confirmed(const std::optional<NormalModeBoard>& board) override { Tell(&RunEvents::Confirmed, board); }
  void SystemError(const wchar_t* what, DWORD code) override { Tell(&RunEvents::SystemError, what, code); }
  void RunEnds(int status, const char* result) override {
    const std::lock_guard lock(s_lock);
    // Set before the listeners hear of the end, so that one calling EndRunIf from within RunEnds
    // finds the run no longer going and the end is not told twice.
    m_ended = true;
    Tell(&RunEvents::RunEnds, status, result);
  }
  void DeviceInUse(const CString& port) override { Tell(&RunEvents::DeviceInUse, port); }
  void SeveralDevicesPresent(int count, const CString& taken) override {
    Tell(&RunEvents::SeveralDevicesPresent, count, taken);
  }
  void SearchWaitBegins(int seconds) override { Tell(&RunEvents::SearchWaitBegins, seconds); }
  // The most often any listener wants it.
  DWORD TimeLeftEveryMs() const override {
    const std::lock_guard lock(s_lock);
    // INFINITE is the largest DWORD, so any listener's own interval wins: with INFINITE, 1000 and
    // 250 the result is 250. Without listeners it stays INFINITE.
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
  bool m_ended = false;  // one end a run, whoever tells it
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
    case RunPhase::kConfirm:
      return "confirm";
  }
  // Reached just for a value outside the enumeration.
  return "";
}

std::wstring FirmwareVersion(std::uint16_t bcdDevice) {
  // Each decimal digit sits in four bits, so printing in hex shows it as it is. The high byte has
  // no leading zero and the low byte has two digits: 0x1205 gives "12.05".
  return platform::Format(L"%x.%02x", static_cast<unsigned>(bcdDevice >> 8), static_cast<unsigned>(bcdDevice & 0xFFu));
}

RunEvents& Events() { return s_listeners; }

void TellRunTo(std::span<RunEvents* const> listeners) { s_listeners.Set(listeners); }

void EndRunIf(int status, const char* result, const std::function<bool()>& endNow) {
  const std::lock_guard lock(s_lock);
  // The order matters: `endNow` is not asked when no run is going or its end has been told. The
  // lock is held throughout, so the run cannot end on its own between the answer and the call
  // below.
  if (!s_listeners.Going() || !endNow()) return;
  s_listeners.RunEnds(status, result);
  // With the lock held: the run's thread tells nothing more.
  platform::EndProcessNow(status);
}

void RunConsoleText::TakeConsoleText(std::wstring_view text) {
  const std::lock_guard lock(s_lock);
  // The lock spans the whole call, so EndRunIf cannot end the process while another thread is in
  // the middle of passing text on.
  m_sink.TakeConsoleText(text);
}
