// What the tests of the loader share: a fresh simulated machine for each
// test, the known devices, and a device that records what it is sent.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hiddevice/known_devices.h"
#include "devicemanager/devicemanager.h"
#include "driver/console_progress.h"
#include "driver/update_sequence.h"
#include "platform/sim/sim.h"
#include "recovery/st_hid_device.h"

namespace kltest {

// Records every report; the test decides how each write ends. Once it has
// `answerAfter` reports (never, for 0) it sends one status report, as the
// recovery ROM does after the last data report.
class RecordingDevice : public sim::DeviceModel {
 public:
  using Decide = std::function<sim::WriteResult(std::size_t index, std::span<const BYTE> report)>;
  explicit RecordingDevice(std::size_t answerAfter = 0, Decide decide = {})
      : m_answerAfter(answerAfter), m_decide(std::move(decide)) {}

  sim::WriteResult OnOutputReport(std::span<const BYTE> report) override {
    std::size_t index = 0;
    {
      std::lock_guard lock(m_lock);
      index = m_reports.size();
      m_reports.emplace_back(report.begin(), report.end());
    }
    if (index + 1 == m_answerAfter) sim::SendInputReport(InterfaceId(), std::vector<BYTE>(InputReportLength(), 3));
    return m_decide ? m_decide(index, report) : sim::WriteResult{};
  }
  std::vector<std::vector<BYTE>> Reports() const {
    std::lock_guard lock(m_lock);
    return m_reports;
  }

 private:
  std::size_t m_answerAfter;
  Decide m_decide;
  mutable std::mutex m_lock;
  std::vector<std::vector<BYTE>> m_reports;
};

// How a write ends.
inline sim::WriteResult CompletesWith(DWORD error) {
  sim::WriteResult result;
  result.error = error;
  return result;
}
inline sim::WriteResult CannotStart(DWORD error) {
  sim::WriteResult result = CompletesWith(error);
  result.startFails = true;
  return result;
}
inline sim::WriteResult MovesOnly(DWORD bytes) {
  sim::WriteResult result;
  result.bytes = bytes;
  return result;
}
inline sim::WriteResult NeverCompletes() {
  sim::WriteResult result;
  result.neverCompletes = true;
  return result;
}

inline sim::HidInterface Interface(USHORT vid, USHORT pid, std::shared_ptr<sim::DeviceModel> model = nullptr,
                                   USHORT outputLength = 1025, USHORT inputLength = 9) {
  sim::HidInterface iface;
  iface.path = sim::HidPath(vid, pid);
  iface.outputReportLength = outputLength;
  iface.inputReportLength = inputLength;
  iface.model = std::move(model);
  return iface;
}

inline bool HasTrace(const std::wstring& text) {
  for (const sim::Trace& trace : sim::Traces())
    if (trace.text == text) return true;
  return false;
}

inline int CountOf(const std::wstring& haystack, const std::wstring& needle) {
  int count = 0;
  for (std::size_t at = haystack.find(needle); at != std::wstring::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::Reset(); }
  void TearDown() override {
    g_pHidDevice.reset();
    if (g_pDeviceManager) {
      if (!g_pDeviceManager->IsClosed()) g_pDeviceManager->Close();
      g_pDeviceManager.reset();
    }
  }
  // An open manager that reports its waits as the program does.
  DeviceManager& OpenManager() {
    g_pDeviceManager = std::make_unique<DeviceManager>();
    EXPECT_EQ(g_pDeviceManager->Open(), ERROR_SUCCESS);
    g_pDeviceManager->ReportProgressTo(&progress);
    return *g_pDeviceManager;
  }

  ConsoleProgress progress;
};

}  // namespace kltest
