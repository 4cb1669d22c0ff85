// The device in normal operation: it takes every report and answers none.
// The loader must send it nothing; the tests read what it got.
#pragma once

#include <mutex>
#include <vector>

#include "platform/sim/device_model.h"

namespace sim {

class NormalModeDevice : public DeviceModel {
 public:
  WriteResult OnOutputReport(std::span<const BYTE> report) override;
  std::vector<std::vector<BYTE>> Reports() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::vector<BYTE>> m_reports;
};

}  // namespace sim
