/*
 * Keeps a copy of each output report in arrival order under one mutex and returns a default
 * result.
 */
#include "platform/sim/normal_mode_device.h"

namespace sim {

WriteResult NormalModeDevice::OnOutputReport(std::span<const BYTE> report) {
  std::lock_guard lock(m_mutex);
  m_reports.emplace_back(report.begin(), report.end());
  return {};
}

std::vector<std::vector<BYTE>> NormalModeDevice::Reports() const {
  std::lock_guard lock(m_mutex);
  return m_reports;
}

}  // namespace sim
