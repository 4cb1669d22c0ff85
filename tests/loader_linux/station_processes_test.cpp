// The station with real processes for its units: a stand-in unit program
// that plays each port's part, a unit killed in the middle of its download,
// and the view without a terminal. The devices are a script's; everything
// else is the station's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "hiddevice/known_devices.h"
#include "report/claim_file.h"
#include "report/exit_status.h"
#include "report/json_line.h"
#include "report/unit_events.h"
#include "station/station_claims.h"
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

// What each port shows last, for a test on another thread.
class PortTexts final : public StationView {
 public:
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts&) override {
    std::lock_guard lock(m_lock);
    m_last[row.port.str()] = StateText(nowMs, row);
  }
  // Waits up to `seconds` for `port` to show a text that begins with `text`.
  bool WaitFor(const std::wstring& port, const std::wstring& text, int seconds) {
    for (int tries = 0; tries < seconds * 50; ++tries) {
      {
        std::lock_guard lock(m_lock);
        if (m_last[port].rfind(text, 0) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::mutex m_lock;
  std::map<std::wstring, std::wstring> m_last;
};

// A station started again over the state folder of one that died: the
// earlier unit at 1-2 still holds its claim (here another process's lock),
// so its port starts nothing; once that unit is gone, the station writes the
// record it left none of, within a few seconds, and serves the port again
// only after the board is plugged again.
TEST(StationProcesses, ARestartedStationWaitsForTheUnitsOfTheOneBefore) {
  const fs::path dir = UnitFolder("kl-station-restart-");
  const fs::path state = dir / "state";
  fs::create_directories(state);
  StationSetup setup = SetupFor(dir, 2);
  std::wstring claim;
  {
    StationClaims earlier;
    ASSERT_TRUE(earlier.Open(state.wstring().c_str(), setup.image));
    claim = earlier.Claim(9, L"1-2");
  }
  const std::string claimPath(claim.begin(), claim.end());
  // Without a fork of its own, so that its end ends the lock.
  std::string flock = "flock", noFork = "-F", path = claimPath, sleep = "sleep", seconds = "600";
  char* holderArgs[] = {flock.data(), noFork.data(), path.data(), sleep.data(), seconds.data(), nullptr};
  pid_t holder = 0;
  ASSERT_EQ(::posix_spawnp(&holder, "flock", nullptr, nullptr, holderArgs, environ), 0);
  for (ClaimFile probe; probe.Open(claim) && probe.TryLock(); probe = ClaimFile()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  StationClaims claims;
  ASSERT_TRUE(claims.Open(state.wstring().c_str(), setup.image));
  setup.claims = &claims;
  ScriptedDevices devices;
  devices.Set({Rom(L"1-1"), Rom(L"1-2")});
  StationInbox inbox;
  PortTexts texts;
  Records records;
  HeldRecords sink(records.Log(), false, texts);

  int status = -1;
  std::thread station([&] { status = DriveStation(setup, inbox, devices, texts, sink); });
  EXPECT_GT(WaitForPid(dir / "unit-1-1.pid"), 0);
  EXPECT_TRUE(texts.WaitFor(L"1-2", L"busy: a unit of the previous station", 5));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(texts.WaitFor(L"1-2", L"held: in recovery mode since the previous station", 10));
  EXPECT_FALSE(fs::exists(dir / "unit-1-2.pid"));
  devices.Set({Rom(L"1-1")});
  EXPECT_TRUE(texts.WaitFor(L"1-2", L"not in recovery mode", 5));
  devices.Set({Rom(L"1-1"), Rom(L"1-2")});
  // A station that never serves the port again would wait for ever.
  if (WaitForPid(dir / "unit-1-2.pid") == 0) inbox.Post({StationInbox::Message::Kind::kStop, 0, {}, {}});
  station.join();
  fs::remove_all(dir);

  EXPECT_EQ(status, kExitSuccess);
  ASSERT_EQ(records.records.size(), 3u);
  int earlierUnits = 0;
  for (const Json& record : records.records) {
    if (record.value("unit", 0) != 9) continue;
    ++earlierUnits;
    EXPECT_EQ(record.value("port", ""), "1-2");
    EXPECT_EQ(record.value("result", ""), "interrupted");
  }
  EXPECT_EQ(earlierUnits, 1);
}

}  // namespace

// The command of --on-result runs once for each unit's record, beside the
// station, and its failure is said without changing a verdict.
TEST(StationProcesses, EachRecordRunsTheCommandOnce) {
  const fs::path dir = UnitFolder("kl-station-hook-");
  StationSetup setup = SetupFor(dir, 2);
  setup.onResult = CString(L"cat >\"" + dir.wstring() + L"/hook-$KESTRUMLOADER_PORT.json\"; exit 3");
  ScriptedDevices devices;
  devices.Set({Rom(L"1-1"), Rom(L"1-2")});
  StationInbox inbox;
  StationLines lines;
  Records records;
  HeldRecords sink(records.Log(), false, lines);
  testing::internal::CaptureStdout();
  const int status = DriveStation(setup, inbox, devices, lines, sink);
  const std::string shown = testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, kExitSuccess);
  ASSERT_EQ(records.records.size(), 2u);
  for (const char* port : {"1-1", "1-2"}) {
    std::ifstream input(dir / ("hook-" + std::string(port) + ".json"));
    std::string line;
    ASSERT_TRUE(std::getline(input, line)) << port;
    EXPECT_EQ(Json::parse(line)["port"], port);
  }
  std::size_t said = 0;
  for (std::size_t at = shown.find(" ended with status 3."); at != std::string::npos;
       at = shown.find(" ended with status 3.", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 2u) << shown;
  fs::remove_all(dir);
}
