// The station's figures for the plant's monitoring (--metrics): the text
// format of Prometheus, as node_exporter's textfile collector reads it,
// made anew whenever a figure changes. It learns them as a view does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "station/station.h"

class StationMetrics final : public StationView {
 public:
  // Takes the whole text each time it changes; false when it could not be
  // written, so that the next change tries again.
  using Writer = std::function<bool(const std::string& text)>;
  // The time now, in seconds since 1970 (UTC).
  using UnixClock = std::function<std::int64_t()>;

  StationMetrics(Writer write, UnixClock now) : m_write(std::move(write)), m_now(std::move(now)) {}
  void StationStarts(const StationImage& image, const std::vector<CString>& ports, std::optional<int> units) override;
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts& counts) override;
  void RecordsWaiting(ULONGLONG nowMs, std::size_t count, DWORD error) override;
  void HookEnded(ULONGLONG nowMs, const HookEnd& end) override;
  void StationEnds(ULONGLONG nowMs, int status, const StationCounts& counts) override;

  std::string Text() const;

 private:
  struct PortFacts {
    bool busy = false;
    bool held = false;
    int countedUnit = 0;  // the last unit of the port counted
  };

  void Publish();

  Writer m_write;
  UnixClock m_now;
  std::map<std::string, PortFacts> m_ports;
  std::map<std::pair<std::string, std::string>, std::uint64_t> m_units;  // by port and result
  std::uint64_t m_unitMs = 0;
  std::uint64_t m_unitCount = 0;
  std::size_t m_recordsWaiting = 0;
  std::map<std::string, std::uint64_t> m_hooksFailed;  // by how they ended
  std::optional<std::int64_t> m_lastUnitEnd;
  std::string m_written;
};
