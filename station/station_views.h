// What the station shows: a table redrawn in place on a terminal, one
// plain line per change of a port's state otherwise, or JSON lines.
// Everything goes to standard output, which the station owns.
#pragma once

#include <string>
#include <vector>

#include "station/station.h"

// A port's state in words: "downloading 42%", "failed: not-back, ...".
std::wstring StateText(ULONGLONG nowMs, const StationPort& row);
// "3 records waiting for the log: No space left on device", or that none
// are left.
std::wstring RecordsWaitingText(std::size_t count, DWORD error);

// The table, redrawn at most ten times a second and at each tick.
class StationTable final : public StationView {
 public:
  StationTable(ULONGLONG startMs, int columns) : m_startMs(startMs), m_columns(columns) {}
  void StationStarts(const StationImage& image, const std::vector<CString>& ports, std::optional<int> units) override;
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) override;
  void ArrivedWhileBusy(ULONGLONG nowMs, const StationPort& row) override;
  void Stopping(ULONGLONG nowMs, int stage, int running) override;
  void Tick(ULONGLONG nowMs) override { Draw(nowMs); }
  void RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) override;
  void HookEnded(ULONGLONG nowMs, const HookEnd& end) override;
  void StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) override;

 private:
  void Draw(ULONGLONG nowMs);

  ULONGLONG m_startMs;
  std::vector<StationPort> m_rows;  // in the station's order
  StationCounts m_counts;
  int m_columns;
  std::wstring m_heading;
  std::wstring m_note;  // the last thing the operator should know
  std::wstring m_waiting;  // the records waiting for the log, while any do
  int m_linesDrawn = 0;
  ULONGLONG m_lastDrawMs = 0;
};

// One line per change of a port's state, with the time of day.
class StationLines final : public StationView {
 public:
  void StationStarts(const StationImage& image, const std::vector<CString>& ports, std::optional<int> units) override;
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) override;
  void ArrivedWhileBusy(ULONGLONG nowMs, const StationPort& row) override;
  void Stopping(ULONGLONG nowMs, int stage, int running) override;
  void RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) override;
  void HookEnded(ULONGLONG nowMs, const HookEnd& end) override;
  void StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) override;

 private:
  // The last state shown of each port, without its progress.
  std::vector<std::pair<CString, std::wstring>> m_shown;
};

// Tells two views the same, such as the one shown and the metrics.
class BothViews final : public StationView {
 public:
  BothViews(StationView& first, StationView& second) : m_first(first), m_second(second) {}
  void StationStarts(const StationImage& image, const std::vector<CString>& ports, std::optional<int> units) override {
    m_first.StationStarts(image, ports, units);
    m_second.StationStarts(image, ports, units);
  }
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) override {
    m_first.PortChanged(nowMs, row, counts);
    m_second.PortChanged(nowMs, row, counts);
  }
  void UnitEvent(ULONGLONG nowMs, const nlohmann::ordered_json& event) override {
    m_first.UnitEvent(nowMs, event);
    m_second.UnitEvent(nowMs, event);
  }
  void ArrivedWhileBusy(ULONGLONG nowMs, const StationPort& row) override {
    m_first.ArrivedWhileBusy(nowMs, row);
    m_second.ArrivedWhileBusy(nowMs, row);
  }
  void Stopping(ULONGLONG nowMs, int stage, int running) override {
    m_first.Stopping(nowMs, stage, running);
    m_second.Stopping(nowMs, stage, running);
  }
  void Tick(ULONGLONG nowMs) override {
    m_first.Tick(nowMs);
    m_second.Tick(nowMs);
  }
  void RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) override {
    m_first.RecordsWaiting(nowMs, count, error);
    m_second.RecordsWaiting(nowMs, count, error);
  }
  void HookEnded(ULONGLONG nowMs, const HookEnd& end) override {
    m_first.HookEnded(nowMs, end);
    m_second.HookEnded(nowMs, end);
  }
  void StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) override {
    m_first.StationEnds(nowMs, status, counts);
    m_second.StationEnds(nowMs, status, counts);
  }

 private:
  StationView& m_first;
  StationView& m_second;
};

// The station's events and its units' events as JSON lines.
class StationJson final : public StationView {
 public:
  explicit StationJson(ULONGLONG startMs) : m_startMs(startMs) {}
  void StationStarts(const StationImage& image, const std::vector<CString>& ports, std::optional<int> units) override;
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) override;
  void UnitEvent(ULONGLONG nowMs, const nlohmann::ordered_json& event) override;
  void ArrivedWhileBusy(ULONGLONG nowMs, const StationPort& row) override;
  void Stopping(ULONGLONG nowMs, int stage, int running) override;
  void RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) override;
  void HookEnded(ULONGLONG nowMs, const HookEnd& end) override;
  void StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) override;

 private:
  void Emit(ULONGLONG nowMs, nlohmann::ordered_json event) const;

  ULONGLONG m_startMs;
  // The units whose start and end were told, to tell each once.
  std::vector<int> m_started;
  std::vector<int> m_ended;
  std::vector<CString> m_notInRecovery;
};
