// Whole runs of the program on the simulated machine: an image file, the
// program's own entry, and what it printed.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run_wmain.h"
#include "report/exit_status.h"
#include "sim_fixture.h"

namespace kltest {

namespace fs = std::filesystem;

const std::wstring kWaiting30 = L"\nWaiting for Kestrum for 30 seconds...\n\n";
const std::wstring kNotFound =
    L"Kestrum was not found.\n Please place the Kestrum in recovery mode and restart the program.\n";
const std::wstring kLeaving = L"\nWaiting for Kestrum to begin firmware extraction...\n";
const std::wstring kDownloaded = L"File download successfull. Waiting for extraction process to begin..\n";
const std::wstring kExtracting = L"\nExtracting firmware. This can take up to 5 minutes..\n";
const std::wstring kSuccess = L"\nFirmware update successful.\n";
const std::wstring kExtractionFailed =
    L"Firmware extraction failed. Place the device into recovery mode and try again.\n";

// 40 data reports of 1024 bytes: dots after reports 0 and 30.
constexpr std::size_t kImageLength = 40 * 1024;
constexpr std::size_t kImageReports = 1 + 40;
// The status is read 45 ms after the last report: pause, then the read's own.
constexpr std::int64_t kDownloadMs = 45;

class WholeRunFixture : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    m_dir = fs::path(::testing::TempDir()) / ("kestrumloader-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    SimTest::TearDown();
    fs::remove_all(m_dir);
  }

  std::wstring WriteImage(std::size_t length, const char* name = "fw.sb") {
    const fs::path path = m_dir / name;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < length; ++i) out.put(static_cast<char>(i * 7));
    return path.wstring();
  }

  int Run(std::vector<std::wstring> args) {
    args.insert(args.begin(), L"kestrumloader");
    return RunWmain(std::move(args));
  }

 public:
  // A recovery ROM; several at once need other ports and instances.
  static sim::HidInterface Rom(std::shared_ptr<RecordingDevice> model, std::wstring port = L"1-1", int instance = 0) {
    sim::HidInterface iface = Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, std::move(model));
    iface.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, instance);
    iface.port = std::move(port);
    return iface;
  }
  static std::wstring Downloading(const std::wstring& file) {
    return L"Downloading " + file + L" to device...\n";
  }

  // The recovery ROM present at the start takes the image; it leaves at
  // `leaveMs`, comes back as itself at `backMs` and leaves again at
  // `finalLeaveMs` (each only if not negative).
  std::shared_ptr<RecordingDevice> Script(std::int64_t leaveMs, std::int64_t backMs, std::int64_t finalLeaveMs) {
    auto rom = std::make_shared<RecordingDevice>(kImageReports);
    const int first = sim::AddSilently(Rom(rom));
    if (leaveMs >= 0) sim::At(leaveMs, [first] { sim::Unplug(first); });
    if (backMs >= 0) {
      sim::At(backMs, [this, finalLeaveMs] {
        m_back = sim::Plug(Rom(std::make_shared<RecordingDevice>()));
        if (finalLeaveMs >= 0) sim::At(finalLeaveMs, [this] { sim::Unplug(m_back); });
      });
    }
    return rom;
  }

  fs::path m_dir;
  int m_back = 0;
};

}  // namespace kltest
