/*
 * Puts the station's notifications on standard output in three forms. The helpers at the top turn
 * a port's row into words, and StationTable and StationLines share them, so that both say the same
 * of a state. StationTable keeps copies of the rows and redraws them whole; StationLines remembers
 * the last text of each port and prints when it changes or the unit has ended; StationJson
 * remembers which units and ports it has told, so that repeated rows do not repeat events.
 * Countdowns and running times are worked out from the caller's nowMs.
 */
#include "station/station_views.h"

#include <algorithm>
#include <array>

#include "platform/base/format.h"
#include "platform/error_text.h"
#include "platform/framework/console.h"
#include "platform/usb_port.h"
#include "report/exit_status.h"
#include "report/json_line.h"
#include "report/result_hook.h"
#include "report/run_events.h"
#include "report/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

// Pairs a unit's exit status with what the operator should do. AdviceFor searches the table in
// order, so the first entry of a status wins.
struct Advice {
  ExitStatus status;
  const wchar_t* text;
};

// What the operator does about a failed unit.
constexpr std::array<Advice, 12> kAdvice{{
    {kExitDeviceNotFound, L"put it in recovery mode and plug it again"},
    {kExitNotInRecoveryMode, L"nothing sent; put it in recovery mode and plug it again"},
    {kExitDeviceNotBack, L"check the board, then plug it again in recovery mode"},
    {kExitExtractionFailed, L"plug it again in recovery mode to update it again"},
    {kExitAccessDenied, L"install the udev rule (see the manual page), then plug it again"},
    {kExitDownloadRefused, L"check the image: the device cannot take it"},
    {kExitOutOfMemory, L"free memory on this machine, then plug it again"},
    {kExitImageChanged, L"the image file changed: restart the station"},
    {kExitInterrupted, L"plug it again in recovery mode once the station runs"},
    {kExitFrameworkFailed, L"see standard error, then plug it again"},
    {kExitUnitDied, L"plug it again in recovery mode"},
    {kExitNotConfirmed, L"not back in normal operation: check the board"},
}};

const wchar_t* AdviceFor(int status) {
  for (const Advice& advice : kAdvice) {
    if (advice.status == status) return advice.text;
  }
  // A status without an entry still gets advice, so the failure text never ends in nothing.
  return L"plug it again in recovery mode";
}

// Rounds up, so that a wait still running does not show 0: 1 ms left gives 1 and 1001 ms gives 2.
// A due time already past gives 0, as the unsigned difference would wrap to a huge number.
ULONGLONG SecondsLeft(ULONGLONG nowMs, ULONGLONG dueMs) { return dueMs > nowMs ? (dueMs - nowMs + 999) / 1000 : 0; }

// The texts widened here are ASCII (a result word, hex digits): byte for byte.
std::wstring WidenAscii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The state without what changes while it lasts: the plain lines' key.
std::wstring SteadyText(const StationPort& row) {
  // StationLines compares this text to decide whether to print, so percentages and countdowns must
  // stay out of it; StateText adds them for the table.
  switch (row.state) {
    case PortState::kNotInRecoveryMode:
      return L"not in recovery mode: nothing is sent to it";
    case PortState::kStarting:
      return L"looking for it";
    case PortState::kDownloading:
      return L"downloading";
    case PortState::kLeaving:
      return L"waiting for it to leave";
    case PortState::kComingBack:
      return L"waiting for it to come back";
    case PortState::kExtracting:
      return L"extracting";
    case PortState::kFinalLeave:
      return L"waiting for it to leave after the extraction";
    case PortState::kConfirming:
      return L"waiting for it in normal operation";
    case PortState::kDone:
      if (row.confirmedBcdDevice) return L"confirmed " + FirmwareVersion(*row.confirmedBcdDevice);
      return L"done";
    case PortState::kFailed:
      return platform::Format(L"failed (%s): %s", WidenAscii(row.result).c_str(), AdviceFor(row.status));
    case PortState::kPreviousStation:
      // The order matters: a unit still running comes before a board that may be extracting, and
      // the request to plug again is left for when neither holds.
      if (row.previousUnitRuns) return L"busy: a unit of the previous station is still updating it";
      if (row.boardBusyUntilMs != 0) {
        return L"held: the previous station's unit ended after its download; the board may still be extracting";
      }
      return L"held: in recovery mode since the previous station: unplug it and plug it again to update it";
  }
  return {};
}

// What is added after the state, each note with its own leading separator, or an empty text. The
// stop is shown until the unit has ended, and the held note is left out for kPreviousStation,
// whose own text already explains the port.
std::wstring Notes(const StationPort& row) {
  std::wstring notes;
  if (row.stopAsked && row.unitEndMs == 0) notes += L"; stopping";
  if (row.held && row.state != PortState::kPreviousStation) {
    notes += L"; in recovery mode at the verdict: unplug it and plug it again to update it";
  }
  return notes;
}

// Minutes and seconds since the unit's start, frozen at its end once it has one. Minutes do not
// roll over into hours: 3725000 ms gives 62:05. Empty for a port without a unit.
std::wstring UnitTime(ULONGLONG nowMs, const StationPort& row) {
  if (row.unit == 0) return L"";
  const ULONGLONG ms = (row.unitEndMs != 0 ? row.unitEndMs : nowMs) - row.unitStartMs;
  return platform::Format(L"%llu:%02llu", ms / 60000, ms / 1000 % 60);
}

// "3/1": the port's units passed and failed since the start, so that a
// failing fixture stands out.
std::wstring PortYield(const StationPort& row) { return platform::Format(L"%d/%d", row.passed, row.failed); }

// The rate counts ended units over the time since startMs: 12 ended in 1800000 ms give 24.0 per
// hour. It is left out before the first unit has ended and when no time has passed, which also
// avoids a division by zero.
std::wstring UnitsLine(ULONGLONG nowMs, ULONGLONG startMs, const StationCounts& counts) {
  std::wstring line = platform::Format(L"units: %d done, %d passed, %d failed, %d running", counts.ended, counts.passed,
                                       counts.failed, counts.started - counts.ended);
  const ULONGLONG elapsedMs = nowMs - startMs;
  if (counts.ended > 0 && elapsedMs > 0) {
    line += platform::Format(L"; %.1f units per hour", counts.ended * 3600000.0 / static_cast<double>(elapsedMs));
  }
  return line;
}

std::wstring Heading(const StationImage& image) {
  return platform::Format(L"kestrumloader station: %s, %llu bytes, SHA-256 %s...", image.name.GetString(),
                          static_cast<unsigned long long>(image.size), WidenAscii(image.sha256.substr(0, 12)).c_str());
}

// An empty list means no restriction, not that no port is served.
std::wstring PortsText(const std::vector<CString>& ports) {
  if (ports.empty()) return L"every port";
  std::wstring text = L"ports";
  for (const CString& port : ports) text += L" " + port.str();
  return text;
}

// "2026-12-16T20:41:07Z".
std::wstring TimeOfDay() {
  // GetSystemTime gives UTC, as the Z at the end of the text says.
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  // The WORD fields are made unsigned to match %u, since passed as they are they would be promoted
  // to int.
  return platform::Format(L"%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{now.wYear}, unsigned{now.wMonth},
                          unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond});
}

void PrintLine(const std::wstring& line) { platform::WriteConsoleLine(line + L"\n"); }

}  // namespace

std::wstring StateText(ULONGLONG nowMs, const StationPort& row) {
  std::wstring text = SteadyText(row);
  // A total of 0 would divide by zero, so such a download falls through to the countdown below, if
  // the state has a due time.
  if (row.state == PortState::kDownloading && row.total > 0) {
    // Held at 100, so that the subtraction for the empty part of the bar cannot wrap. With 450 of
    // 1000 bytes sent this is 45, and 9 of the 20 places are filled.
    const auto percent = static_cast<unsigned>(std::min<std::uint64_t>(row.sent * 100 / row.total, 100));
    constexpr unsigned kBarWidth = 20;
    const unsigned filled = percent * kBarWidth / 100;
    text += platform::Format(L" [%s%s] %u%%", std::wstring(filled, L'#').c_str(),
                             std::wstring(kBarWidth - filled, L'.').c_str(), percent);
  } else if (row.stateDueMs != 0 && row.unitEndMs == 0) {
    text += platform::Format(L", %llus left", SecondsLeft(nowMs, row.stateDueMs));
  }
  return text + Notes(row);
}

// The error is looked at only while records wait, so with a count of 0 its value does not matter.
std::wstring RecordsWaitingText(std::size_t count, DWORD error) {
  if (count == 0) return L"no records waiting for the log: all are written";
  return platform::Format(L"%zu record%s waiting for the log: %s", count, count == 1 ? L"" : L"s",
                          platform::SystemErrorText(error).c_str());
}

void StationTable::StationStarts(const StationImage& image, const std::vector<CString>& ports,
                                 std::optional<int> units) {
  m_heading = Heading(image) + L"; " + PortsText(ports);
  if (units) m_heading += platform::Format(L"; ends after %d units", *units);
  m_note = L"Waiting for a Kestrum in recovery mode. Ctrl-C stops the station.";
  // Drawn at the start time, so the units line has no elapsed time and shows no rate yet.
  Draw(m_startMs);
}

void StationTable::PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) {
  // The counts and the row are stored before the decision to draw, so progress that is not drawn
  // now still appears with the next draw or tick.
  m_counts = counts;
  const auto same = std::find_if(m_rows.begin(), m_rows.end(), [&row](const StationPort& r) { return r.port == row.port; });
  if (same != m_rows.end()) {
    *same = row;
  } else {
    // A new port goes before the first row that sorts after it, or at the end when there is none.
    // This keeps the rows in port order whatever order the ports turn up in.
    m_rows.insert(std::find_if(m_rows.begin(), m_rows.end(),
                               [&row](const StationPort& r) { return platform::PortBefore(row.port, r.port); }),
                  row);
  }
  // Progress comes often: for it the table is drawn at most ten times a
  // second; every other change at once.
  if (row.state != PortState::kDownloading || nowMs - m_lastDrawMs >= 100) Draw(nowMs);
}

void StationTable::ArrivedWhileBusy(ULONGLONG nowMs, const StationPort& row) {
  // There is one note line, so this stays until the next note replaces it.
  m_note = platform::Format(
      L"Port %s: another Kestrum in recovery mode arrived while unit %d runs there; it is updated "
      L"once plugged again after the verdict.",
      row.port.GetString(), row.unit);
  Draw(nowMs);
}

void StationTable::Stopping(ULONGLONG nowMs, int stage, int running) {
  // Stage 1 lets the running units finish; any other stage is worded as the end of their waits.
  m_note = stage == 1 ? platform::Format(
                            L"Stopping: no new units; %d running go on to their verdicts. Ctrl-C again "
                            L"ends their waits.",
                            running)
                      : platform::Format(L"Stopping now: the waits of %d units end; downloads finish first.", running);
  Draw(nowMs);
}

void StationTable::RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) {
  // On screen while records wait; that all are written is news once.
  const std::wstring text = RecordsWaitingText(count, error);
  // The waiting text has a line of its own, so that other notes do not push it off the screen
  // while records still wait.
  if (count > 0) {
    m_waiting = text;
  } else {
    m_waiting.clear();
    m_note = text;
  }
  Draw(nowMs);
}

void StationTable::HookEnded(ULONGLONG nowMs, const HookEnd& end) {
  const std::wstring text = HookEndText(end, ResultHook::kLimitMs);
  // An empty text means there is nothing to tell the operator, and the note before it stays.
  if (text.empty()) return;
  m_note = text;
  Draw(nowMs);
}

void StationTable::StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) {
  m_counts = counts;
  m_note = platform::Format(L"The station ended with status %d (%s).", status,
                            WidenAscii(StationResultWord(status)).c_str());
  Draw(nowMs);
}

// Builds the whole screen as one text and writes it over the last one. It relies on the cursor
// still being just below the table, so other output on the terminal between two draws would shift
// the redraw.
void StationTable::Draw(ULONGLONG nowMs) {
  m_lastDrawMs = nowMs;
  std::wstring screen;
  // Back to the table's first line, and everything below it erased.
  if (m_linesDrawn > 0) screen += platform::Format(L"\x1b[%dF", m_linesDrawn);
  screen += L"\x1b[J";
  std::vector<std::wstring> lines{m_heading, UnitsLine(nowMs, m_startMs, m_counts), L""};
  lines.push_back(platform::Format(L"%-12s %-6s %-7s %-13s %s", L"PORT", L"UNIT", L"TIME", L"PASSED/FAILED",
                                   L"STATE"));
  // The temporary strings behind the c_str calls live until the end of the whole push_back
  // statement, so the pointers stay valid while Format reads them.
  for (const StationPort& row : m_rows) {
    lines.push_back(platform::Format(L"%-12s %-6s %-7s %-13s %s", row.port.GetString(),
                                     row.unit != 0 ? std::to_wstring(row.unit).c_str() : L"-",
                                     UnitTime(nowMs, row).c_str(), PortYield(row).c_str(),
                                     StateText(nowMs, row).c_str()));
  }
  lines.push_back(L"");
  if (!m_waiting.empty()) lines.push_back(m_waiting);
  lines.push_back(m_note);
  // At 80 columns a line keeps at most 79 characters. A column count of 0 or 1 turns the cutting
  // off.
  for (std::wstring& line : lines) {
    // A line wider than the terminal would wrap and throw the redraw off.
    if (m_columns > 1 && line.size() >= static_cast<std::size_t>(m_columns)) line.resize(m_columns - 1);
    screen += line + L"\n";
  }
  // Counted anew at each draw, since the table grows with new ports and with the waiting line: two
  // ports give 8 lines, or 9 while records wait. The next draw moves up by this number.
  m_linesDrawn = static_cast<int>(lines.size());
  platform::WriteConsoleLine(screen);
}

void StationLines::StationStarts(const StationImage& image, const std::vector<CString>& ports,
                                 std::optional<int> units) {
  std::wstring line = TimeOfDay() + L" " + Heading(image) + L"; " + PortsText(ports);
  if (units) line += platform::Format(L"; ends after %d units", *units);
  PrintLine(line);
}

void StationLines::PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) {
  // The key holds the notes too, so a stop request or a hold prints a line even when the state
  // stays the same.
  const std::wstring steady = SteadyText(row) + Notes(row);
  const auto shown =
      std::find_if(m_shown.begin(), m_shown.end(), [&row](const auto& s) { return s.first == row.port; });
  // Progress leaves the key as it was, so a download going from 41% to 42% prints nothing. A row
  // whose unit has ended goes on to be printed even if its text was shown before.
  if (shown != m_shown.end() && shown->second == steady && row.unitEndMs == 0) return;
  if (shown != m_shown.end())
    shown->second = steady;
  else
    m_shown.emplace_back(row.port, steady);
  std::wstring line = TimeOfDay() + L" " + row.port.str();
  if (row.unit != 0) line += platform::Format(L" unit %d", row.unit);
  line += L" " + SteadyText(row);
  if (row.unitEndMs != 0) line += L" after " + UnitTime(nowMs, row);
  line += Notes(row);
  // The verdict line adds the yield of the port and of the station. UnitsLine gets nowMs as its
  // start too, which makes the elapsed time 0 and so leaves out the rate; this view keeps no start
  // time.
  if (row.unitEndMs != 0) {
    line += platform::Format(L"; at this port %d passed, %d failed; ", row.passed, row.failed) +
            UnitsLine(nowMs, nowMs, counts);
  }
  PrintLine(line);
}

void StationLines::ArrivedWhileBusy(ULONGLONG, const StationPort& row) {
  PrintLine(TimeOfDay() + L" " + row.port.str() +
            platform::Format(L" another Kestrum in recovery mode arrived while unit %d runs here: it is updated once "
                             L"plugged again after the verdict",
                             row.unit));
}

void StationLines::Stopping(ULONGLONG, int stage, int running) {
  PrintLine(TimeOfDay() + (stage == 1 ? platform::Format(L" stopping: no new units; %d running go on to their "
                                                         L"verdicts; stop again to end their waits",
                                                         running)
                                      : platform::Format(L" stopping now: the waits of %d units end; downloads "
                                                         L"finish first",
                                                         running)));
}

void StationLines::RecordsWaiting(ULONGLONG, std::size_t count, DWORD error) {
  PrintLine(TimeOfDay() + L" " + RecordsWaitingText(count, error));
}

void StationLines::HookEnded(ULONGLONG, const HookEnd& end) {
  const std::wstring text = HookEndText(end, ResultHook::kLimitMs);
  // As in the table, an empty text is not shown.
  if (!text.empty()) PrintLine(TimeOfDay() + L" " + text);
}

void StationLines::StationEnds(ULONGLONG, int status, const StationCounts& counts) {
  PrintLine(TimeOfDay() + platform::Format(L" station ended: status %d; %d units, %d passed, %d failed", status,
                                           counts.ended, counts.passed, counts.failed));
}

// Puts "event" and "t" first, then the other members in their own order, as ordered_json keeps the
// order of insertion. A "t" already in the event is dropped for the time since the station's
// start, so that the lines share one clock: 1500 ms after the start gives 1.5.
void StationJson::Emit(ULONGLONG nowMs, Json event) const {
  Json line{{"event", event["event"]}, {"t", static_cast<double>(nowMs - m_startMs) / 1000.0}};
  // The event was taken by value, so moving its members out leaves the caller's object as it was.
  for (auto& [key, value] : event.items()) {
    if (key != "event" && key != "t") line[key] = std::move(value);
  }
  const std::string text = JsonLine(line);
  platform::WriteConsoleLine(std::wstring(text.begin(), text.end()));
}

void StationJson::StationStarts(const StationImage& image, const std::vector<CString>& ports,
                                std::optional<int> units) {
  // Stays an empty array when no ports were named, which stands for every port.
  Json served = Json::array();
  for (const CString& port : ports) served.push_back(Utf8(port.str()));
  Json start{{"event", "station_start"}, {"version", KL_VERSION},        {"image", Utf8(image.name.str())},
             {"image_size", image.size}, {"image_sha256", image.sha256}, {"ports", served}};
  // The key is present only when the station has a limit, so readers must not count on it.
  if (units) start["units"] = *units;
  AddRunContext(start, image.context);
  // Told with the start time itself, which makes "t" 0.
  Emit(m_startMs, std::move(start));
}

// Derives events from rows. Changes of state and progress within a unit give no event here; the
// unit's own events come through UnitEvent.
void StationJson::PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts&) {
  const std::string port = Utf8(row.port.str());
  // Without a unit the one thing told is a device not in recovery mode, once per port for the life
  // of the view. Other rows without a unit are passed over.
  if (row.unit == 0) {
    if (row.state != PortState::kNotInRecoveryMode ||
        std::find(m_notInRecovery.begin(), m_notInRecovery.end(), row.port) != m_notInRecovery.end()) {
      return;
    }
    m_notInRecovery.push_back(row.port);
    return Emit(nowMs, {{"event", "not_in_recovery_mode"}, {"port", port}});
  }
  // The start is checked before the end, so a unit whose first row already carries its verdict
  // still gives unit_start and then unit_end.
  if (std::find(m_started.begin(), m_started.end(), row.unit) == m_started.end()) {
    m_started.push_back(row.unit);
    Emit(nowMs, {{"event", "unit_start"}, {"unit", row.unit}, {"port", port}});
  }
  // Later rows of an ended unit give nothing more, so "held" and the port's counts are those of
  // the first row that showed the end.
  if (row.unitEndMs != 0 && std::find(m_ended.begin(), m_ended.end(), row.unit) == m_ended.end()) {
    m_ended.push_back(row.unit);
    Emit(nowMs, {{"event", "unit_end"},
                 {"unit", row.unit},
                 {"port", port},
                 {"status", row.status},
                 {"result", row.result},
                 {"seconds", static_cast<double>(row.unitEndMs - row.unitStartMs) / 1000.0},
                 {"held", row.held},
                 {"port_passed", row.passed},
                 {"port_failed", row.failed}});
  }
}

void StationJson::UnitEvent(ULONGLONG nowMs, const Json& event) { Emit(nowMs, event); }

void StationJson::ArrivedWhileBusy(ULONGLONG nowMs, const StationPort& row) {
  Emit(nowMs, {{"event", "arrived_while_busy"}, {"port", Utf8(row.port.str())}, {"unit", row.unit}});
}

void StationJson::Stopping(ULONGLONG nowMs, int stage, int running) {
  Emit(nowMs, {{"event", "stopping"}, {"stage", stage}, {"running", running}});
}

void StationJson::RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) {
  Json event{{"event", "records_waiting"}, {"count", count}};
  // Once the count is 0 there is no error to report, and the key is left out.
  if (count > 0) event["error"] = ErrorObject(error);
  Emit(nowMs, std::move(event));
}

void StationJson::HookEnded(ULONGLONG nowMs, const HookEnd& end) {
  // Indexed by the kind's number, so the order must follow HookEnd::Kind. Success is told here
  // too, unlike in the metrics.
  static constexpr const char* kOutcomes[] = {"succeeded", "failed", "timed-out", "not-started"};
  Json event{{"event", "hook_end"}, {"outcome", kOutcomes[static_cast<int>(end.kind)]}};
  // The optional keys depend on the outcome: "status" comes with a failed command and "error" with
  // one that did not start, while success and a timeout have neither. "unit" is left out when the
  // number is not above 0.
  if (end.unit > 0) event["unit"] = end.unit;
  if (end.kind == HookEnd::Kind::kFailed) event["status"] = end.status;
  if (end.kind == HookEnd::Kind::kNotStarted) event["error"] = ErrorObject(end.error);
  Emit(nowMs, std::move(event));
}

void StationJson::StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) {
  // "units" counts the units that ended, not those started.
  Emit(nowMs, {{"event", "station_end"},
               {"status", status},
               {"result", StationResultWord(status)},
               {"units", counts.ended},
               {"passed", counts.passed},
               {"failed", counts.failed}});
}
