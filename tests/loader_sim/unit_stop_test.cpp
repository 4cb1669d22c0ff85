// A station's unit whose input ends (its station died, or asked it to
// stop), on the simulated machine in a child process: it ends as
// interrupted, after its download if it was downloading, and leaves exactly
// one record, in the log and as its last events but one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Every line as JSON but the console's text, which a stop may cut short.
std::vector<Json> JsonLines(std::istream& in) {
  std::vector<Json> lines;
  for (std::string line; std::getline(in, line);) {
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.value("event", "") != "message") lines.push_back(std::move(parsed));
  }
  return lines;
}

struct StopCase {
  const char* when;
  int status;
  const char* result;
  std::vector<const char*> phases;  // the last phases the record holds, in order
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.when; }

class UnitStopTest : public ::testing::TestWithParam<StopCase> {};

// Runs the unit in `dir` with its claim, which holds `claimLines`; its
// wait status.
int RunUnit(const fs::path& dir, const char* when, const std::string& claimLines) {
  std::ofstream(dir / "claim") << claimLines;
  const std::string command = std::string(KL_UNIT_CHILD) + " " + (dir / "fw.sb").string() + " " +
                              (dir / "records.log").string() + " " + when + " --claim " + (dir / "claim").string() +
                              " >" + (dir / "out").string() + " 2>/dev/null";
  return std::system(command.c_str());
}

fs::path UnitFolder(const char* name) {
  const fs::path dir = fs::temp_directory_path() / ("kl-unit-stop-" + std::to_string(::getpid()) + name);
  fs::create_directories(dir);
  return dir;
}

const std::string kFacts = R"({"port":"1-1","unit":1})" "\n";

TEST_P(UnitStopTest, TheUnitLeavesOneRecord) {
  const StopCase& c = GetParam();
  const fs::path dir = UnitFolder(c.when);
  const int waitStatus = RunUnit(dir, c.when, kFacts);
  std::ifstream out(dir / "out"), log(dir / "records.log");
  const std::vector<Json> events = JsonLines(out);
  const std::vector<Json> records = JsonLines(log);
  // Given up once the record is in the log.
  EXPECT_FALSE(fs::exists(dir / "claim"));
  fs::remove_all(dir);

  ASSERT_TRUE(WIFEXITED(waitStatus));
  EXPECT_EQ(WEXITSTATUS(waitStatus), c.status);
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  EXPECT_EQ(record.value("status", -1), c.status) << record.dump();
  EXPECT_EQ(record.value("result", ""), c.result);
  EXPECT_EQ(record.value("unit", 0), 1);
  std::vector<std::string> phases;
  for (const auto& [phase, seconds] : record["phases"].items()) phases.push_back(phase);
  ASSERT_GE(phases.size(), c.phases.size());
  EXPECT_TRUE(std::equal(c.phases.begin(), c.phases.end(), phases.end() - static_cast<long>(c.phases.size())))
      << record.dump();
  // The record, then the end, whoever ended the run.
  ASSERT_GE(events.size(), 2u);
  const Json& recordEvent = events[events.size() - 2];
  EXPECT_EQ(recordEvent.value("event", ""), "record");
  EXPECT_EQ(recordEvent.value("logged", false), true);
  EXPECT_EQ(recordEvent["record"], record);
  EXPECT_EQ(events.back().value("event", ""), "end");
  EXPECT_EQ(events.back().value("status", -1), c.status);
  // A download that began ended whole.
  for (const Json& event : events) {
    if (event.value("event", "") == "download_end") {
      EXPECT_EQ(event.value("status", -1), 0) << event.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, UnitStopTest,
    ::testing::Values(StopCase{"never", 0, "success", {"download", "leave", "second_search", "extraction", "final_leave"}},
                      StopCase{"search", 21, "interrupted", {"load"}},
                      StopCase{"download", 21, "interrupted", {"first_search", "download"}},
                      StopCase{"pause", 21, "interrupted", {"download", "leave", "second_search"}}),
    [](const ::testing::TestParamInfo<StopCase>& step) { return std::string(step.param.when); });

// A claim that an earlier station already answered for: the unit touches
// nothing and leaves no record, which that station wrote.
TEST(UnitClaim, AClaimAnsweredForStopsTheUnitBeforeAnything) {
  const fs::path dir = UnitFolder("taken");
  const int waitStatus = RunUnit(dir, "never", kFacts + R"({"taken_over":true})" "\n");
  std::ifstream out(dir / "out");
  const std::vector<Json> events = JsonLines(out);
  const bool logged = fs::exists(dir / "records.log");
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(waitStatus));
  EXPECT_NE(WEXITSTATUS(waitStatus), 0);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(logged);
}

}  // namespace
