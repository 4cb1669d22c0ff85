/*
 * Turns what the station tells its views into running figures and one text of metrics. The calls
 * store their figures in the members first and then go to Publish, which builds the whole text and
 * hands it to the writer when it differs from the last one written. Unit counts, times and hook
 * failures grow for the life of the object, while the port facts and the waiting records follow
 * the latest call.
 */
#include "station/station_metrics.h"

#include "report/result_hook.h"
#include "report/utf8.h"

namespace {

constexpr const char* kPrefix = "kestrumloader_station_";

// A label's value as the text format wants it: backslash, double quote and
// line feed escaped.
std::string LabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '"') escaped += "\\\"";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP ") + kPrefix + name + " " + help + "\n";
  text += std::string("# TYPE ") + kPrefix + name + " " + type + "\n";
}

void Sample(std::string& text, const std::string& name, const std::string& value) {
  text += kPrefix + name + " " + value + "\n";
}

// Milliseconds as seconds, written out by hand: the user's locale may have
// another decimal mark, which the format does not take.
std::string Seconds(std::uint64_t ms) {
  // The remainder is padded to three digits, or 5 ms would read as half a second: 61005 gives "5",
  // then "005", then "61.005".
  std::string thousandths = std::to_string(ms % 1000);
  thousandths.insert(0, 3 - thousandths.size(), '0');
  return std::to_string(ms / 1000) + "." + thousandths;
}

// kPreviousStation is not among the states left out, so a port kept since an earlier station
// counts as busy.
bool Busy(PortState state) {
  return state != PortState::kNotInRecoveryMode && state != PortState::kDone && state != PortState::kFailed;
}

}  // namespace

void StationMetrics::StationStarts(const StationImage&, const std::vector<CString>&, std::optional<int>) { Publish(); }

void StationMetrics::PortChanged(ULONGLONG, const StationPort& row, const StationCounts&) {
  PortFacts& port = m_ports[Utf8(row.port.str())];
  port.busy = Busy(row.state);
  port.held = row.held;
  // Should an ended unit's row be told again, countedUnit keeps it from counting twice. It starts
  // at 0, so a row without a unit is not counted either.
  const bool ended = (row.state == PortState::kDone || row.state == PortState::kFailed) && row.unitEndMs != 0;
  if (ended && row.unit != port.countedUnit) {
    port.countedUnit = row.unit;
    ++m_units[{Utf8(row.port.str()), row.result}];
    m_unitMs += row.unitEndMs - row.unitStartMs;
    ++m_unitCount;
    m_lastUnitEnd = m_now();
  }
  Publish();
}

void StationMetrics::RecordsWaiting(ULONGLONG, std::size_t count, DWORD) {
  m_recordsWaiting = count;
  Publish();
}

void StationMetrics::HookEnded(ULONGLONG, const HookEnd& end) {
  // Indexed by the kind's number, so the order must follow HookEnd::Kind. The first entry fills
  // the place of success, which returns before the lookup.
  static constexpr const char* kHow[] = {"", "failed", "timed-out", "not-started"};
  if (end.kind == HookEnd::Kind::kSucceeded) return;
  ++m_hooksFailed[kHow[static_cast<int>(end.kind)]];
  Publish();
}

void StationMetrics::StationEnds(ULONGLONG, int, const StationCounts&) { Publish(); }

// The maps are sorted, so the same figures give the same text, which Publish's comparison relies
// on.
std::string StationMetrics::Text() const {
  std::string text;
  Family(text, "units_total", "counter", "Units of this station that ended, by port and result.");
  for (const auto& [key, count] : m_units) {
    Sample(text, "units_total{port=\"" + LabelValue(key.first) + "\",result=\"" + LabelValue(key.second) + "\"}",
           std::to_string(count));
  }
  Family(text, "unit_seconds", "summary", "Time from a unit's start to its verdict.");
  Sample(text, "unit_seconds_sum", Seconds(m_unitMs));
  Sample(text, "unit_seconds_count", std::to_string(m_unitCount));
  std::size_t busy = 0;
  std::size_t held = 0;
  for (const auto& [name, port] : m_ports) {
    busy += port.busy ? 1 : 0;
    held += port.held ? 1 : 0;
  }
  Family(text, "ports_busy", "gauge", "Ports where a unit runs, or an earlier station's unit or board keeps it.");
  Sample(text, "ports_busy", std::to_string(busy));
  Family(text, "ports_held", "gauge", "Ports whose device in recovery mode is updated only once plugged again.");
  Sample(text, "ports_held", std::to_string(held));
  Family(text, "records_waiting", "gauge", "Records that the log has not taken yet.");
  Sample(text, "records_waiting", std::to_string(m_recordsWaiting));
  Family(text, "hooks_failed_total", "counter", "--on-result commands that failed, ran too long or could not start.");
  for (const auto& [how, count] : m_hooksFailed) {
    Sample(text, "hooks_failed_total{outcome=\"" + how + "\"}", std::to_string(count));
  }
  Family(text, "last_unit_end_timestamp_seconds", "gauge", "When the last unit ended, in seconds since 1970 (UTC).");
  // No sample until a unit has ended: a 0 would read as a time in 1970.
  if (m_lastUnitEnd) Sample(text, "last_unit_end_timestamp_seconds", std::to_string(*m_lastUnitEnd));
  return text;
}

void StationMetrics::Publish() {
  std::string text = Text();
  // m_written changes only after a successful write, so after a failure the next call tries again
  // even with the same figures.
  if (text == m_written || !m_write(text)) return;
  m_written = std::move(text);
}
