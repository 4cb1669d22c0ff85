// The log of records as a station holds it for hours: opened once, then a
// record now and then while the file under its name is renamed away,
// deleted or replaced. Every record goes whole to the file the log's name
// names at that moment, or nowhere with the error told; and Debian's
// logrotate with the shipped configuration rotates the log of a running
// station without losing or tearing a record.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/json_line.h"
#include "report/record_log.h"
#include "report/unit_events.h"
#include "station/station.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

using Json = nlohmann::ordered_json;

// What `path` holds; empty when it is no file.
std::string Contents(const fs::path& path) {
  if (!fs::is_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct BetweenRecordsCase {
  const char* name;
  // Done to the log (`log`, in the folder `dir`) after the first record.
  std::function<void(const fs::path& dir, const fs::path& log)> change;
  DWORD secondError;                 // what writing the second record returns
  std::string logHolds;              // at the end
  std::string renamedHolds = "";     // runs.log.1 at the end
};

void PrintTo(const BetweenRecordsCase& c, std::ostream* out) { *out << c.name; }

class BetweenRecordsTest : public WholeRunFixture, public ::testing::WithParamInterface<BetweenRecordsCase> {};

TEST_P(BetweenRecordsTest, EachRecordGoesWholeToTheFileTheLogsNameNamesThen) {
  const BetweenRecordsCase& c = GetParam();
  const fs::path log = m_dir / "runs.log";
  RecordLog records;
  ASSERT_TRUE(records.Open(log.wstring().c_str()));
  ASSERT_EQ(records.Write("{\"n\":1}\n"), ERROR_SUCCESS);
  c.change(m_dir, log);
  EXPECT_EQ(records.Write("{\"n\":2}\n"), c.secondError);
  EXPECT_EQ(Contents(log), c.logHolds);
  EXPECT_EQ(Contents(m_dir / "runs.log.1"), c.renamedHolds);
  // No handle of the log is left between records.
  EXPECT_EQ(sim::OpenHandles().files, 0);
}

void RenameToFirstRotation(const fs::path& dir, const fs::path& log) { fs::rename(log, dir / "runs.log.1"); }

INSTANTIATE_TEST_SUITE_P(
    Changes, BetweenRecordsTest,
    ::testing::Values(
        BetweenRecordsCase{"Untouched", [](const fs::path&, const fs::path&) {}, ERROR_SUCCESS,
                           "{\"n\":1}\n{\"n\":2}\n"},
        BetweenRecordsCase{"RenamedAway", RenameToFirstRotation, ERROR_SUCCESS, "{\"n\":2}\n", "{\"n\":1}\n"},
        // As logrotate's `create` leaves it: an empty file under the name.
        BetweenRecordsCase{"RenamedAndMadeAnew",
                           [](const fs::path& dir, const fs::path& log) {
                             RenameToFirstRotation(dir, log);
                             std::ofstream{log};
                           },
                           ERROR_SUCCESS, "{\"n\":2}\n", "{\"n\":1}\n"},
        BetweenRecordsCase{"Deleted", [](const fs::path&, const fs::path& log) { fs::remove(log); }, ERROR_SUCCESS,
                           "{\"n\":2}\n"},
        // Faults: the record goes nowhere, and the caller learns why.
        BetweenRecordsCase{"ReplacedByAFolder",
                           [](const fs::path&, const fs::path& log) {
                             fs::remove(log);
                             fs::create_directory(log);
                           },
                           ERROR_ACCESS_DENIED, ""},
        BetweenRecordsCase{"FolderGone",
                           [](const fs::path& dir, const fs::path&) {
                             fs::remove_all(dir);
                           },
                           ERROR_PATH_NOT_FOUND, ""}),
    [](const ::testing::TestParamInfo<BetweenRecordsCase>& c) { return std::string(c.param.name); });

// A unit for every port offered; none stopped.
class StartingLauncher final : public UnitLauncher {
 public:
  bool StartUnit(int, const CString&) override { return true; }
  void StopUnit(int) override {}
};

// Runs `command` by the shell; its standard output.
std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
  return text;
}

// The shipped configuration for the log at `log`, owned by the user running
// the test instead of the service's.
std::string ConfigurationFor(const fs::path& log) {
  std::string text = Contents(KL_LOGROTATE_CONFIG);
  const auto replace = [&text](const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("/var/lib/kestrumloader-station/records.jsonl", log.string());
  replace("kestrumloader kestrumloader", Output("id -un | tr -d '\\n'") + " " + Output("id -gn | tr -d '\\n'"));
  return text;
}

// Three rounds of two units each, the station and its log living through
// all of them, the log rotated after the first and the second: each round's
// records are whole in the file that was the log during the round, the
// oldest compressed, the one before the current left plain.
TEST_F(WholeRunFixture, LogrotateRotatesARunningStationsLogLosingNoRecord) {
  const fs::path log = m_dir / "records.jsonl";
  const fs::path config = m_dir / "logrotate.conf";
  std::ofstream(config) << ConfigurationFor(log);
  const std::string logrotate =
      "logrotate -f -s " + (m_dir / "logrotate.state").string() + " " + config.string() + " 2>&1";

  RecordLog records;
  ASSERT_TRUE(records.Open(log.wstring().c_str()));
  StartingLauncher launcher;
  StationView view;
  Station station({L"image.sb", 4096, std::string(64, 'a')}, {}, std::nullopt, launcher, view, records);
  const auto rom = [](const wchar_t* port) {
    return PresentDevice{port, kRecoveryRomKind, kRecoveryRomIds.vendorId, kRecoveryRomIds.productId};
  };
  ULONGLONG now = 1000;
  station.Begin(now, {});
  int unit = 0;
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      const std::string told = Output(logrotate + "; echo status $?");
      ASSERT_EQ(told, "status 0\n") << "round " << round;
    }
    station.DevicesChanged(now += 500, {rom(L"1-1"), rom(L"1-2")});
    for (int ofRound = 0; ofRound < 2; ++ofRound) {
      ++unit;
      const Json record{{"status", 0}, {"result", "success"}, {"seconds", 200.0}, {"phases", Json::object()}};
      station.UnitLine(now += 500, unit, JsonLine(RecordEvent{record}.ToJson()));
      station.UnitLine(now, unit, JsonLine(EndEvent{0, "success", std::nullopt}.ToJson()));
      station.UnitExited(now, unit, {true, 0});
    }
    station.DevicesChanged(now += 500, {});
  }

  // The units of each file, in the order their records are there.
  const auto units = [](const std::string& text) {
    std::vector<int> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const Json record = Json::parse(text.substr(start, end - start), nullptr, false);
      found.push_back(record.is_object() ? record.value("unit", -1) : -1);
    }
    if (start != text.size()) found.push_back(-1);  // a line without its end
    return found;
  };
  EXPECT_EQ(units(Contents(log)), (std::vector<int>{5, 6}));
  EXPECT_EQ(units(Contents(m_dir / "records.jsonl.1")), (std::vector<int>{3, 4}));
  EXPECT_EQ(units(Output("gzip -dc " + (m_dir / "records.jsonl.2.gz").string())), (std::vector<int>{1, 2}));
  EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 5)
      << "the log, its two rotations, logrotate's state and configuration only";
}

}  // namespace
}  // namespace kltest
