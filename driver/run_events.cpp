/*
 * Spreads the events of a run over a changeable list of views. Code that has something to tell
 * calls Events(), which returns one process-wide object, and that object passes the call to each
 * view in list order before it returns. ShowRunTo decides who is on the list. There is no lock, so
 * changing the list while another thread reports an event would be a data race.
 */
#include "driver/run_events.h"

#include <algorithm>
#include <vector>

namespace {

// The views of the run, each called in turn.
class AllViews final : public RunEvents {
 public:
  // Copies the pointers, not the views: each view must stay alive until a later call drops it from
  // the list. A view must not cause this call from within an event, because the loop that is
  // calling it would be left with invalid iterators.
  void Set(std::span<RunEvents* const> views) { m_views.assign(views.begin(), views.end()); }

  void RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port) override {
    for (RunEvents* view : m_views) view->RunStarts(image, size, sha256, port);
  }
  void PhaseBegins(RunPhase phase, std::uint64_t limitMs) override {
    for (RunEvents* view : m_views) view->PhaseBegins(phase, limitMs);
  }
  void PhaseEnds(RunPhase phase, bool succeeded) override {
    for (RunEvents* view : m_views) view->PhaseEnds(phase, succeeded);
  }
  void DeviceFound(const FoundDevice& device) override {
    for (RunEvents* view : m_views) view->DeviceFound(device);
  }
  void DeviceListed(const FoundDevice& device, bool canOpen) override {
    for (RunEvents* view : m_views) view->DeviceListed(device, canOpen);
  }
  void DeviceRefused(const CString& node, DWORD error, bool otherOneTaken) override {
    for (RunEvents* view : m_views) view->DeviceRefused(node, error, otherOneTaken);
  }
  void DownloadEnds(std::int32_t status, std::uint64_t ms) override {
    for (RunEvents* view : m_views) view->DownloadEnds(status, ms);
  }
  void SystemError(const wchar_t* what, DWORD code) override {
    for (RunEvents* view : m_views) view->SystemError(what, code);
  }
  void RunEnds(int status, const char* result) override {
    for (RunEvents* view : m_views) view->RunEnds(status, result);
  }
  void DeviceInUse(const CString& port) override {
    for (RunEvents* view : m_views) view->DeviceInUse(port);
  }
  void SeveralDevicesPresent(int count, const CString& taken) override {
    for (RunEvents* view : m_views) view->SeveralDevicesPresent(count, taken);
  }
  void SearchWaitBegins(int seconds) override {
    for (RunEvents* view : m_views) view->SearchWaitBegins(seconds);
  }
  // The most often any view wants it.
  DWORD TimeLeftEveryMs() const override {
    // INFINITE is the largest DWORD, so it gives way to any shorter interval: views wanting
    // INFINITE and 1000 yield 1000. It is also the answer when there are no views.
    DWORD every = INFINITE;
    for (const RunEvents* view : m_views) every = std::min(every, view->TimeLeftEveryMs());
    return every;
  }
  void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) override {
    for (RunEvents* view : m_views) view->TimeLeft(leftMs, totalMs);
  }
  void DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) override {
    for (RunEvents* view : m_views) view->DataReportWritten(index, sent, total);
  }
  void DownloadFailed(const DownloadFailure& failure) override {
    for (RunEvents* view : m_views) view->DownloadFailed(failure);
  }

 private:
  std::vector<RunEvents*> m_views;
};

// Starts with no views, so events reported before the first ShowRunTo go nowhere.
AllViews s_views;

}  // namespace

// The names are string literals, so callers may keep the pointer. They must stay distinct, because
// the run's record uses them as the keys of its phase times and a shared name would overwrite the
// earlier time.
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
  // Reached only by a value that is none of the cases above.
  return "";
}

// The reference stays good across ShowRunTo, which changes the list inside the object and not the
// object itself.
RunEvents& Events() { return s_views; }

// Replaces the whole list rather than adding to it, so a caller that gains a view passes all of
// them again; an empty span disconnects every view.
void ShowRunTo(std::span<RunEvents* const> views) { s_views.Set(views); }
