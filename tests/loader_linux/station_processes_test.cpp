// The station with real processes for its units: a stand-in unit program
// that plays each port's part, a unit killed in the middle of its download,
// and the view without a terminal. The devices are a script's; everything
// else is the station's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "hiddevice/known_devices.h"
#include "report/exit_status.h"
#include "report/json_line.h"
#include "report/unit_events.h"
#include "station/station_loop.h"
#include "station/station_views.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Plays a unit: port "1-3" hangs in its download until killed; the others
// end with success. Each writes its process ID where the test finds it, and
// the lines that UnitFolder made as a unit's JSON view makes them.
constexpr const char* kUnitScript = R"(#!/bin/sh
port=$2
here=$(dirname "$0")
echo $$ >"$here/unit-$port.pid"
cat "$here/until-downloading.jsonl"
if [ "$port" = 1-3 ]; then exec sleep 600; fi
sleep 0.2
cat "$here/verdict.jsonl"
)";

void WriteLines(const fs::path& file, std::initializer_list<nlohmann::ordered_json> events) {
  std::ofstream out(file);
  for (const nlohmann::ordered_json& event : events) out << JsonLine(event);
}

// Devices as a test sets them.
class ScriptedDevices final : public DeviceSource {
 public:
  DWORD Open(DeviceChanges& changes) override {
    std::lock_guard lock(m_lock);
    m_changes = &changes;
    return ERROR_SUCCESS;
  }
  std::vector<PresentDevice> Present() override {
    std::lock_guard lock(m_lock);
    return m_present;
  }
  void Close() override {}
  void Set(std::vector<PresentDevice> present, bool tell = true) {
    std::lock_guard lock(m_lock);
    m_present = std::move(present);
    if (tell && m_changes != nullptr) m_changes->DevicesMayHaveChanged();
  }
  bool Opened() {
    std::lock_guard lock(m_lock);
    return m_changes != nullptr;
  }
  void Tell() {
    std::lock_guard lock(m_lock);
    if (m_changes != nullptr) m_changes->DevicesMayHaveChanged();
  }

 private:
  std::mutex m_lock;
  DeviceChanges* m_changes = nullptr;
  std::vector<PresentDevice> m_present;
};

// The records as the station's log takes them, read back; the first
// `refused` writes are refused, as by a full disk.
struct Records {
  LogWriter Log() {
    return [this](const std::string& line) {
      if (refused > 0) {
        --refused;
        return ERROR_DISK_FULL;
      }
      records.push_back(Json::parse(line));
      ++written;
      return ERROR_SUCCESS;
    };
  }
  std::vector<Json> records;  // read once the station has ended
  std::atomic<int> written{0};
  int refused = 0;
};

PresentDevice Rom(const wchar_t* port) {
  return {port, kRecoveryRomKind, kRecoveryRomIds.vendorId, kRecoveryRomIds.productId};
}

pid_t WaitForPid(const fs::path& file) {
  for (int tries = 0; tries < 500; ++tries) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// A folder of its own with the stand-in unit program in it.
fs::path UnitFolder(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / (name + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "unit.sh") << kUnitScript;
  WriteLines(dir / "until-downloading.jsonl",
             {{{kEventKey, event_name::kStart}, {"t", 0}},
              SearchEvent{RunPhase::kFirstSearch, 30}.ToJson(),
              FoundEvent{{.vendorId = kRecoveryRomIds.vendorId,
                          .productId = kRecoveryRomIds.productId,
                          .kind = kRecoveryRomKind}}
                  .ToJson(),
              DownloadEvent{}.ToJson(),
              ProgressEvent{512, 1024}.ToJson()});
  WriteLines(dir / "verdict.jsonl",
             {{{kEventKey, event_name::kDownloadEnd}, {"status", 0}, {"reports", 2}, {"bytes", 1024}, {"ms", 5}},
              PauseEvent{1}.ToJson(),
              RecordEvent{{{"time", "2026-12-16T20:00:00.000Z"}, {"status", 0}, {"result", "success"}}}.ToJson(),
              EndEvent{kExitSuccess, "success", std::nullopt}.ToJson()});
  fs::permissions(dir / "unit.sh", fs::perms::owner_all);
  return dir;
}

StationSetup SetupFor(const fs::path& dir, int units) {
  StationSetup setup;
  setup.image = {L"image.sb", 1024, std::string(64, 'd')};
  setup.units = units;
  setup.unitProgram = (dir / "unit.sh").wstring();
  return setup;
}

TEST(StationProcesses, AKilledUnitIsRecordedAsDeadAndTheOthersGoOn) {
  const fs::path dir = UnitFolder("kl-station-");
  const StationSetup setup = SetupFor(dir, 3);
  ScriptedDevices devices;
  devices.Set({Rom(L"1-1"), Rom(L"1-3")});
  StationInbox inbox;
  StationLines lines;
  Records records;
  HeldRecords sink(records.Log(), false, lines);

  testing::internal::CaptureStdout();
  int status = -1;
  std::thread station([&] { status = DriveStation(setup, inbox, devices, lines, sink); });
  const pid_t hanging = WaitForPid(dir / "unit-1-3.pid");
  ASSERT_GT(hanging, 0);
  devices.Set({Rom(L"1-1"), Rom(L"1-3"), Rom(L"1-2")});
  ::kill(hanging, SIGKILL);
  station.join();
  const std::string shown = testing::internal::GetCapturedStdout();
  fs::remove_all(dir);

  EXPECT_EQ(status, kExitUnitsFailed);
  ASSERT_EQ(records.records.size(), 3u);
  for (const Json& record : records.records) {
    SCOPED_TRACE(record.dump());
    if (record["port"] == "1-3") {
      EXPECT_EQ(record["result"], "unit-died");
      EXPECT_EQ(record["status"], kExitUnitDied);
      EXPECT_EQ(record["vid"], Hex4(kRecoveryRomIds.vendorId));
      EXPECT_EQ(record["image_sha256"], std::string(64, 'd'));
    } else {
      EXPECT_EQ(record["result"], "success");
    }
  }
  // A line per change of state, none redrawn and no progress.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 1-3 unit 2 failed (unit-died)"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 1-1 unit 1 done after"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 1-2 unit 3 done after"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("%"), std::string::npos) << shown;
}

// A device whose interface shows only after the change was told (as on
// Windows, where the interface's own arrival is not asked for) is still
// found: the station looks again shortly after each change.
TEST(StationProcesses, AnInterfaceThatShowsAfterTheChangeIsFound) {
  const fs::path dir = UnitFolder("kl-station-late-");
  const StationSetup setup = SetupFor(dir, 1);
  ScriptedDevices devices;
  StationInbox inbox;
  StationView quiet;
  Records records;
  HeldRecords sink(records.Log(), false, quiet);
  int status = -1;
  std::atomic<bool> ended{false};
  std::thread station([&] {
    status = DriveStation(setup, inbox, devices, quiet, sink);
    ended = true;
  });
  while (!devices.Opened()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  devices.Tell();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  devices.Set({Rom(L"1-1")}, false);
  // A station that never looks again would wait for ever: it is stopped.
  for (int tries = 0; tries < 1000 && !ended; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ended) inbox.Post({StationInbox::Message::Kind::kStop, 0, {}, {}});
  station.join();
  fs::remove_all(dir);

  EXPECT_EQ(status, kExitSuccess);
  ASSERT_EQ(records.records.size(), 1u);
  EXPECT_EQ(records.records[0]["port"], "1-1");
}

// A record the log refused is written by the station's retry a few seconds
// later, while nothing else wakes the station.
TEST(StationProcesses, ARefusedRecordIsWrittenByTheRetry) {
  const fs::path dir = UnitFolder("kl-station-retry-");
  const StationSetup setup = SetupFor(dir, 2);
  ScriptedDevices devices;
  devices.Set({Rom(L"1-1"), Rom(L"1-3")});
  StationInbox inbox;
  StationView quiet;
  Records records;
  records.refused = 1;
  HeldRecords sink(records.Log(), false, quiet);
  int status = -1;
  std::thread station([&] { status = DriveStation(setup, inbox, devices, quiet, sink); });
  const pid_t hanging = WaitForPid(dir / "unit-1-3.pid");
  ASSERT_GT(hanging, 0);
  for (int tries = 0; tries < 1000 && records.written == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int writtenWhileWaiting = records.written;
  ::kill(hanging, SIGKILL);
  station.join();
  fs::remove_all(dir);

  EXPECT_EQ(writtenWhileWaiting, 1);
  EXPECT_EQ(status, kExitUnitsFailed);
  ASSERT_EQ(records.records.size(), 2u);
  EXPECT_EQ(records.records[0]["port"], "1-1");
  EXPECT_EQ(records.records[1]["port"], "1-3");
}

}  // namespace
