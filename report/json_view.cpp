/*
 * Turns the calls that report a run's progress into JSON events, each written by Emit as one line.
 * The start event opens the run: console text that comes earlier is queued and released right
 * after it. A download's calls share counters that are reset when its phase begins, thinned into
 * progress events while it runs and summed up when it ends. A system error is only remembered, and
 * goes out with the end event.
 */
#include "report/json_view.h"

#include <nlohmann/json.hpp>

#include "report/json_line.h"
#include "report/unit_events.h"
#include "report/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

void JsonView::Emit(Json event) {
  // ordered_json keeps the order of insertion, so each line begins with the event's name and "t".
  // `event` must hold kEventKey already.
  Json line{{kEventKey, event[kEventKey]}, {"t", static_cast<double>(::GetTickCount64() - m_startMs) / 1000.0}};
  // An event about another device names that device's port.
  if (!m_port.empty() && !event.contains("port")) line["port"] = m_port;
  for (auto& [key, value] : event.items()) {
    if (key != kEventKey) line[key] = std::move(value);
  }
  const std::string text = JsonLine(line);
  // JsonLine gives ASCII only, so widening byte by byte loses nothing.
  platform::WriteConsoleLine(std::wstring(text.begin(), text.end()));
}

void JsonView::Take(const Json& record) { TakeRecord(RecordEvent{record}); }

void JsonView::TakeRecord(const RecordEvent& event) { Emit(event.ToJson()); }

// Text may arrive in pieces: "ab" and then "c\n" make one message, "abc". A last line without a
// line feed waits in m_pendingText until RunEnds.
void JsonView::TakeConsoleText(std::wstring_view text) {
  for (const wchar_t c : text) {
    if (c == L'\n') {
      EmitPendingText();
    } else {
      m_pendingText += c;
    }
  }
}

// A line of console text as it stood; blank lines only space the console.
void JsonView::EmitPendingText() {
  if (m_pendingText.find_first_not_of(L" \t") != std::wstring::npos) {
    if (m_started) {
      Emit({{kEventKey, event_name::kMessage}, {"text", Utf8(m_pendingText)}});
    } else {
      m_earlyText.push_back(Utf8(m_pendingText));
    }
  }
  m_pendingText.clear();
}

void JsonView::RunStarts(const CString& image, std::uint64_t size, const std::string& sha256, const CString& port,
                         const RunContext& context) {
  // Set before the start event is emitted, so that this event names the port too.
  if (!port.IsEmpty()) m_port = Utf8(port.str());
  Json start{{kEventKey, event_name::kStart}, {"version", KL_VERSION}};
  if (!image.IsEmpty()) start["image"] = Utf8(image.str());
  if (size > 0) start["image_size"] = size;
  if (!sha256.empty()) start["image_sha256"] = sha256;
  AddRunContext(start, context);
  Emit(std::move(start));
  // Set only after the start event is out; from here on EmitPendingText emits directly instead of
  // queueing.
  m_started = true;
  for (std::string& text : m_earlyText) Emit({{kEventKey, event_name::kMessage}, {"text", std::move(text)}});
  m_earlyText.clear();
}

void JsonView::PhaseBegins(RunPhase phase, std::uint64_t limitMs) {
  // Whole seconds, rounded down: a limit of 1500 ms is told as 1.
  const std::uint64_t seconds = limitMs / 1000;
  switch (phase) {
    case RunPhase::kFirstSearch:
    case RunPhase::kSecondSearch:
      return Emit(SearchEvent{phase, seconds}.ToJson());
    case RunPhase::kLeave:
    case RunPhase::kFinalLeave:
      return Emit(WaitLeaveEvent{phase, seconds}.ToJson());
    case RunPhase::kExtraction:
      return Emit(PauseEvent{seconds}.ToJson());
    case RunPhase::kConfirm:
      return Emit(ConfirmEvent{seconds}.ToJson());
    case RunPhase::kDownload:
      // DataReportWritten and DownloadEnds work on these, so a second download must not inherit
      // the first one's counts.
      m_sent = m_total = m_reports = 0;
      m_lastProgressMs = ::GetTickCount64();
      m_lastProgressTenth = 0;
      return Emit(DownloadEvent{}.ToJson());
    case RunPhase::kLoad:
      return;
  }
}

void JsonView::PhaseEnds(RunPhase phase, bool succeeded) {
  switch (phase) {
    case RunPhase::kFirstSearch:
    case RunPhase::kSecondSearch:
      // A search that succeeds emits nothing here; DeviceFound has its own event.
      if (!succeeded) Emit(NotFoundEvent{phase}.ToJson());
      return;
    case RunPhase::kLeave:
    case RunPhase::kFinalLeave:
      return Emit(LeftEvent{phase, succeeded}.ToJson());
    case RunPhase::kExtraction:
    case RunPhase::kDownload:
    case RunPhase::kLoad:
    case RunPhase::kConfirm:
      return;
  }
}

void JsonView::Confirmed(const std::optional<NormalModeBoard>& board) { Emit(ConfirmedEvent{board}.ToJson()); }

void JsonView::DeviceFound(const FoundDevice& device) {
  // Replaces the port asked for, and comes before Emit so that the event carries the new one. A
  // device without a port leaves the earlier one standing.
  if (!device.port.IsEmpty()) m_port = Utf8(device.port.str());
  Emit(FoundEvent{EventDevice::Of(device), device.inputReportLength, device.outputReportLength, device.usbSpeedMbps}
           .ToJson());
}

void JsonView::DeviceListed(const FoundDevice& device, bool canOpen) {
  Emit(DeviceListedEvent{EventDevice::Of(device), canOpen}.ToJson());
}

void JsonView::DeviceRefused(const CString& node, DWORD error, bool otherOneTaken) {
  Emit({{kEventKey, otherOneTaken ? event_name::kPassedOver : event_name::kRefused},
        {"device", Utf8(node.str())},
        {"error", ErrorObject(error)}});
}

void JsonView::DeviceInUse(const CString& port) { Emit({{kEventKey, event_name::kInUse}, {"port", Utf8(port.str())}}); }

void JsonView::DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) {
  m_sent = sent;
  m_total = total;
  m_reports = std::uint64_t{index} + 2;  // the command report and this one's predecessors
  // `total` must not be zero. With 1000 bytes in all, 299 sent is tenth 2 and 300 is tenth 3,
  // which makes an event due at once.
  const std::uint64_t tenth = sent * 10 / total;
  const bool due = sent == total || tenth != m_lastProgressTenth;
  // Reports that are not due go out only when their index is a multiple of 16 and the interval has
  // passed, so most calls return without reading the clock.
  if (!due && index % kReportsPerClockReading != 0) return;
  const ULONGLONG now = ::GetTickCount64();
  if (!due && now - m_lastProgressMs < kProgressEveryMs) return;
  m_lastProgressTenth = tenth;
  m_lastProgressMs = now;
  Emit(ProgressEvent{sent, total}.ToJson());
}

void JsonView::DownloadFailed(const DownloadFailure& failure) {
  using Step = DownloadFailure::Step;
  // The command report plus the data reports before the failed one: a value of 5 gives 6, the same
  // count that DataReportWritten leaves after index 4.
  if (failure.step == Step::kDataReport) m_reports = failure.value + 1;
  // Relies on the order of the Step enumerators: a failure at an earlier step counts no report,
  // and one at a later step keeps the count reached.
  if (failure.step < Step::kDataReport) m_reports = 0;
}

void JsonView::DownloadEnds(std::int32_t status, std::uint64_t ms) {
  Json end{{kEventKey, event_name::kDownloadEnd},
           {"status", status},
           {"reports", m_reports},
           {"bytes", m_sent},
           {"ms", ms}};
  // Left out at 0 ms, which would divide by zero; 262144 bytes in 2000 ms give 131072.
  if (ms > 0) end["bytes_per_second"] = m_sent * 1000 / ms;
  Emit(std::move(end));
}

void JsonView::SystemError(const wchar_t* what, DWORD code) {
  m_errorCode = code;
  m_errorText = Utf8(what);
}

void JsonView::RunEnds(int status, const char* result) {
  // The order matters: an unfinished line is emitted or queued first, and RunStarts then releases
  // the queue if the run ended before it started. So a start event precedes the end event even
  // then, and no text follows it.
  EmitPendingText();
  if (!m_started) RunStarts({}, 0, {}, {}, {});
  EndEvent end{status, result, std::nullopt};
  if (!m_errorText.empty()) end.error = ErrorObject(m_errorCode, m_errorText);
  Emit(end.ToJson());
}
