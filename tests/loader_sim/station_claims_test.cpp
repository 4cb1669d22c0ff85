// A station that starts after another one, with the same state folder: the
// earlier station's claims as its units left them, one table of cases. A
// unit still running (its claim locked) keeps its port; a unit gone gets the
// record it did not leave in the log, and the board it left after its
// download is waited for.
#include "station/station_claims.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/claim_file.h"
#include "report/exit_status.h"
#include "report/json_line.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// What the unit left in its claim; kRecordTaken: the record the log refused,
// then its station's note that it took that record; kLoggingInLog: the record
// it was writing when it was killed, after the log had it and before its
// note; kLoggingNotInLog: the same, killed before the log had it.
enum class Left { kNothing, kLogged, kRecord, kRecordTaken, kLoggingInLog, kLoggingNotInLog };

struct ClaimCase {
  const char* name;
  bool alive;
  Left left;
  bool downloaded;
  const char* leftResult;  // the result word of the record it left
  const char* recordResult;  // of the record the new station takes; null: none
  bool boardMayBeBusy;
};

void PrintTo(const ClaimCase& c, std::ostream* out) { *out << c.name; }

const ClaimCase kCases[] = {
    {"RunningIsBusy", true, Left::kNothing, true, "", nullptr, false},
    {"RunningAfterItsRecordIsBusy", true, Left::kLogged, true, "success", nullptr, false},
    {"GoneBeforeItsDownloadIsInterrupted", false, Left::kNothing, false, "", "interrupted", false},
    {"GoneInItsDownloadIsInterruptedAndItsBoardWaitedFor", false, Left::kNothing, true, "", "interrupted", true},
    {"GoneAfterLoggingItsVerdict", false, Left::kLogged, true, "success", nullptr, false},
    {"GoneAfterLoggingItsStopAfterTheDownload", false, Left::kLogged, true, "interrupted", nullptr, true},
    {"GoneWithTheRecordTheLogRefused", false, Left::kRecord, true, "extraction-failed", "extraction-failed", false},
    {"GoneWithARefusedRecordBeforeItsDownload", false, Left::kRecord, false, "not-found", "not-found", false},
    {"GoneWithARefusedRecordItsStationTook", false, Left::kRecordTaken, true, "interrupted", nullptr, true},
    {"KilledAfterTheLogTookItsRecord", false, Left::kLoggingInLog, true, "interrupted", nullptr, true},
    {"KilledBeforeTheLogTookItsRecord", false, Left::kLoggingNotInLog, true, "success", "success", false},
};

class StationClaimsTest : public ::testing::TestWithParam<ClaimCase> {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("kl-claims-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  fs::path m_dir;
};

TEST_P(StationClaimsTest, TheNextStationAnswersForWhatTheUnitLeft) {
  const ClaimCase& c = GetParam();
  const StationImage image{L"fw.sb", 4096, std::string(64, 'a'), {std::string(64, 'b'), {{"line", "3"}}}};
  const fs::path log = m_dir / "records.jsonl";
  std::wstring claimPath;
  {
    StationClaims earlier;
    ASSERT_TRUE(earlier.Open(m_dir.wstring().c_str(), image));
    claimPath = earlier.Claim(7, L"2-1");
    ASSERT_FALSE(claimPath.empty());
    // The earlier station dies here: its claim and list stay.
  }
  ClaimFile unit;
  ASSERT_TRUE(unit.Open(claimPath));
  ASSERT_TRUE(unit.TryLock());
  if (c.downloaded) unit.Append({{claim_field::kDownload, true}});
  if (c.left == Left::kLogged) unit.Append({{claim_field::kLogged, true}, {claim_field::kResult, c.leftResult}});
  if (c.left == Left::kRecord || c.left == Left::kRecordTaken) {
    unit.Append({{claim_field::kRecord, {{"status", 9}, {"result", c.leftResult}}}});
  }
  if (c.left == Left::kRecordTaken) unit.Append({{claim_field::kLogged, true}, {claim_field::kResult, c.leftResult}});
  if (c.left == Left::kLoggingInLog || c.left == Left::kLoggingNotInLog) {
    const Json record{{"status", 0}, {"result", c.leftResult}, {"seconds", 14.9}, {"unit", 7}};
    unit.Append({{claim_field::kLogging, record}});
    std::ofstream(log) << JsonLine({{"result", "success"}, {"unit", 6}})
                       << (c.left == Left::kLoggingInLog ? JsonLine(record) : "");
  }
  // A unit's lock ends with it.
  if (!c.alive) unit = ClaimFile();

  StationClaims next;
  ASSERT_TRUE(next.Open(m_dir.wstring().c_str(), image, log.wstring()));
  std::vector<CString> running;
  std::vector<StationClaims::GoneUnit> answered;
  next.CheckEarlier(running, answered);
  if (c.alive) {
    EXPECT_EQ(running, std::vector<CString>{L"2-1"});
    EXPECT_TRUE(answered.empty());
    EXPECT_TRUE(fs::exists(claimPath));
  } else {
    EXPECT_TRUE(running.empty());
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].port, CString(L"2-1"));
    EXPECT_EQ(answered[0].boardMayBeBusy, c.boardMayBeBusy);
    ASSERT_EQ(answered[0].record.has_value(), c.recordResult != nullptr);
    if (c.recordResult != nullptr) {
      const Json& record = *answered[0].record;
      EXPECT_EQ(record.value("result", ""), c.recordResult) << record.dump();
      if (c.left == Left::kNothing) {
        EXPECT_EQ(record.value("status", -1), kExitInterrupted);
        EXPECT_EQ(record.value("unit", 0), 7);
        EXPECT_EQ(record.value("port", ""), "2-1");
        EXPECT_EQ(record.value("image_sha256", ""), image.sha256);
        EXPECT_EQ(record.value("key_sha256", ""), image.context.keySha256);
        EXPECT_EQ(record.value("tags", Json()), Json({{"line", "3"}}));
      }
    }
    EXPECT_FALSE(fs::exists(claimPath));
  }
  // Asked again, a gone unit is not answered for twice; a running one is
  // still running.
  std::vector<CString> runningLater;
  std::vector<StationClaims::GoneUnit> answeredLater;
  next.CheckEarlier(runningLater, answeredLater);
  EXPECT_EQ(runningLater, running);
  EXPECT_TRUE(answeredLater.empty());
}

// A station that sees its own unit end after the download began, without a
// verdict, keeps the claim answered for, so that a station started after it
// still waits for the board; any other end gives the claim up.
TEST_F(StationClaimsTest, AUnitStoppedAfterItsDownloadLeavesItsPortToBeWaitedFor) {
  const StationImage image{L"fw.sb", 4096, std::string(64, 'a')};
  std::wstring stopped, done;
  {
    StationClaims station;
    ASSERT_TRUE(station.Open(m_dir.wstring().c_str(), image));
    stopped = station.Claim(1, L"2-1");
    done = station.Claim(2, L"2-2");
    for (const std::wstring& path : {stopped, done}) {
      ClaimFile unit;
      ASSERT_TRUE(unit.Open(path));
      unit.Append({{claim_field::kDownload, true}});
    }
    station.Release(1, "interrupted");
    station.Release(2, "success");
  }
  EXPECT_TRUE(fs::exists(stopped));
  EXPECT_FALSE(fs::exists(done));
  StationClaims next;
  ASSERT_TRUE(next.Open(m_dir.wstring().c_str(), image));
  std::vector<CString> running;
  std::vector<StationClaims::GoneUnit> answered;
  next.CheckEarlier(running, answered);
  EXPECT_TRUE(running.empty());
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].port, CString(L"2-1"));
  EXPECT_TRUE(answered[0].boardMayBeBusy);
  EXPECT_FALSE(answered[0].record.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, StationClaimsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClaimCase>& c) { return std::string(c.param.name); });

}  // namespace
