// The log of records as a station holds it for hours: opened once, then a
// record now and then while the file under its name is renamed away,
// deleted or replaced. Every record goes whole to the file the log's name
// names at that moment, or nowhere with the error told.
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "report/record_log.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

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

}  // namespace
}  // namespace kltest
