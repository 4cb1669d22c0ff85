// The station's metrics file: what it holds as units run, pass and fail,
// kept to the rules of the text format, written only when it changes, and
// replaced whole, so that a reader never finds a part of it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "report/claim_file.h"
#include "report/result_hook.h"
#include "station/station_metrics.h"

namespace {

// The clock handed to StationMetrics always answers this, so the timestamp of the last unit's end
// can be compared as literal text.
constexpr std::int64_t kNow = 1797552000;

// The cases give a running unit an end of 0. A finished one's seconds are its end less its start:
// 1000 to 2500 is expected as 1.500 in the file.
StationPort Row(const wchar_t* port, PortState state, int unit, ULONGLONG startMs, ULONGLONG endMs,
                const char* result = "", bool held = false) {
  StationPort row;
  row.port = port;
  row.state = state;
  row.unit = unit;
  row.unitStartMs = startMs;
  row.unitEndMs = endMs;
  row.result = result;
  row.held = held;
  return row;
}

// The rules a reader of the format holds the file to: each sample's family
// has one HELP and one TYPE line before it; names, label values (quoted,
// with backslash, double quote and line feed escaped) and numbers as the
// format has them.
void ExpectExpositionFormat(const std::string& text) {
  const std::string name = "[a-zA-Z_:][a-zA-Z0-9_:]*";
  // A label value is a run of plain characters or of a backslash followed by a backslash, a double
  // quote or an n. A bare quote or any other escape makes the whole line fail to match. Unlike a
  // metric name, a label name may hold no colon.
  const std::string label = R"([a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")";
  const std::regex help("# HELP (" + name + ") [^\\n]+");
  const std::regex type("# TYPE (" + name + ") (counter|gauge|summary|histogram|untyped)");
  // Takes plain decimals, with an optional minus sign. An exponent, a NaN or a trailing timestamp
  // would fall through to the failure branch below.
  const std::regex sample("(" + name + ")(?:\\{" + label + "(?:," + label + ")*\\})? -?[0-9]+(?:\\.[0-9]+)?");
  // Must come before the look at the last character, which an empty string does not have. A
  // failure here leaves this helper but not the test that called it.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::set<std::string> helped;
  std::map<std::string, std::string> typed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, help)) {
      // The insert reports false for a name already there, so a second HELP line for one family
      // fails.
      EXPECT_TRUE(helped.insert(match[1]).second) << line;
    } else if (std::regex_match(line, match, type)) {
      EXPECT_TRUE(typed.emplace(match[1], match[2]).second) << line;
    } else if (std::regex_match(line, match, sample)) {
      std::string family = match[1];
      for (const char* suffix : {"_sum", "_count"}) {
        // For a name shorter than the suffix the subtraction wraps to a huge count, which substr
        // cuts to the whole name; the ends_with test below then turns it down.
        const std::string base = family.substr(0, family.size() - std::string(suffix).size());
        // A summary's sum and count have no HELP or TYPE of their own:
        // kestrumloader_station_unit_seconds_sum is looked up as
        // kestrumloader_station_unit_seconds. The contains test comes first because typed[base]
        // would add an entry for an unknown name.
        if (family.ends_with(suffix) && typed.contains(base) && typed[base] == "summary") family = base;
      }
      // Both sets hold just what was read so far, so a HELP or TYPE line that comes after its
      // sample fails too.
      EXPECT_TRUE(helped.contains(family) && typed.contains(family)) << line;
    } else {
      ADD_FAILURE() << "not a line of the format: " << line;
    }
  }
}

TEST(StationMetrics, TheFileTellsUnitsPortsAndTheLastEnd) {
  // The expected sums follow from the rows. In the case with two ports the units last 10, 20 and
  // 100 - 30 = 70 ms, together 0.100 s. In the case of the repeated verdict both rows are of unit
  // 1, so 61005 ms is added once.
  const struct {
    const char* name;
    std::vector<StationPort> changes;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"a unit passes",
       {Row(L"1-1", PortState::kDownloading, 1, 1000, 0), Row(L"1-1", PortState::kDone, 1, 1000, 2500, "success")},
       {"kestrumloader_station_units_total{port=\"1-1\",result=\"success\"} 1\n",
        "kestrumloader_station_unit_seconds_sum 1.500\n", "kestrumloader_station_unit_seconds_count 1\n",
        "kestrumloader_station_ports_busy 0\n", "kestrumloader_station_last_unit_end_timestamp_seconds 1797552000\n"},
       {}},
      {"a verdict shown again counts once; the board still there is held",
       {Row(L"1-2", PortState::kFailed, 1, 0, 61005, "not-back"),
        Row(L"1-2", PortState::kFailed, 1, 0, 61005, "not-back", true)},
       {"kestrumloader_station_units_total{port=\"1-2\",result=\"not-back\"} 1\n",
        "kestrumloader_station_unit_seconds_sum 61.005\n", "kestrumloader_station_ports_held 1\n"},
       {}},
      {"a unit running and none ended",
       {Row(L"1-3", PortState::kDownloading, 1, 0, 0)},
       {"kestrumloader_station_ports_busy 1\n", "kestrumloader_station_unit_seconds_count 0\n",
        "kestrumloader_station_unit_seconds_sum 0.000\n"},
       {"\nkestrumloader_station_units_total{", "\nkestrumloader_station_last_unit_end_timestamp_seconds "}},
      {"units of two ports, one port twice",
       {Row(L"1-1", PortState::kDone, 1, 0, 10, "success"), Row(L"1-2", PortState::kFailed, 2, 0, 20, "download-error"),
        Row(L"1-1", PortState::kStarting, 3, 30, 0), Row(L"1-1", PortState::kDone, 3, 30, 100, "success")},
       {"kestrumloader_station_units_total{port=\"1-1\",result=\"success\"} 2\n",
        "kestrumloader_station_units_total{port=\"1-2\",result=\"download-error\"} 1\n",
        "kestrumloader_station_unit_seconds_count 3\n", "kestrumloader_station_unit_seconds_sum 0.100\n"},
       {}},
      {"a port's quote, backslash and line feed escaped",
       {Row(L"a\"b\\c\nd", PortState::kDone, 1, 0, 1, "success")},
       {"kestrumloader_station_units_total{port=\"a\\\"b\\\\c\\nd\",result=\"success\"} 1\n"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    // Stands in for the file: each write replaces the text of the one before, so the checks see
    // the last state. Returning true tells the metrics that the write succeeded.
    StationMetrics metrics([&file](const std::string& text) {
                             file = text;
                             return true;
                           }, [] { return kNow; });
    metrics.StationStarts({}, {}, std::nullopt);
    for (const StationPort& row : c.changes) metrics.PortChanged(0, row, {});
    // The expected lines end in a line feed, so that a value of 1 is not found in a 10.
    for (const std::string& line : c.present) EXPECT_NE(file.find(line), std::string::npos) << line << file;
    // Most of these strings begin with a line feed and end where the labels or the value begin, so
    // that HELP and TYPE lines naming the same metric do not count as samples.
    for (const std::string& line : c.absent) EXPECT_EQ(file.find(line), std::string::npos) << line << file;
    ExpectExpositionFormat(file);
  }
}

TEST(StationMetrics, CommandsAfterRecordsThatFailedAreCountedByHowTheyEnded) {
  std::string file;
  StationMetrics metrics([&file](const std::string& text) {
                           file = text;
                           return true;
                         }, [] { return kNow; });
  // The success stands between failures on purpose: it must neither add to a count nor appear as
  // an outcome, while the two kFailed ends add up to 2.
  for (const HookEnd::Kind kind : {HookEnd::Kind::kFailed, HookEnd::Kind::kSucceeded, HookEnd::Kind::kTimedOut,
                                   HookEnd::Kind::kFailed}) {
    metrics.HookEnded(0, {kind, 1});
  }
  EXPECT_NE(file.find("kestrumloader_station_hooks_failed_total{outcome=\"failed\"} 2\n"), std::string::npos) << file;
  EXPECT_NE(file.find("kestrumloader_station_hooks_failed_total{outcome=\"timed-out\"} 1\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("succeeded"), std::string::npos) << file;
  ExpectExpositionFormat(file);
}

TEST(StationMetrics, WrittenOnlyWhenItChangesAndAgainAfterAFailedWrite) {
  std::vector<std::string> writes;
  bool refuse = false;
  StationMetrics metrics(
      [&](const std::string& text) {
        // Noted before the answer is given, so a refused write counts in the list as well.
        writes.push_back(text);
        return !refuse;
      },
      [] { return kNow; });
  metrics.StationStarts({}, {}, std::nullopt);
  metrics.RecordsWaiting(0, 0, ERROR_SUCCESS);
  metrics.PortChanged(0, Row(L"1-1", PortState::kNotInRecoveryMode, 0, 0, 0), {});
  // The start makes the one write. No waiting records and a port without a unit leave the text as
  // it was, so neither call writes.
  EXPECT_EQ(writes.size(), 1u);
  refuse = true;
  // The count of 2 changes the text and causes the second write, which is refused. The metrics
  // must remember that this text has not reached the file.
  metrics.RecordsWaiting(0, 2, ERROR_DISK_FULL);
  refuse = false;
  metrics.Tick(0);
  metrics.StationEnds(0, 0, {});
  // Of the tick and the end, one writes the refused text again and the other finds nothing new.
  // The assertion also guards the indexing below.
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2], writes[1]);
  EXPECT_NE(writes[2].find("kestrumloader_station_records_waiting 2\n"), std::string::npos) << writes[2];
}

// The file the station writes is replaced in one step: a reader in a loop
// finds the old text or the new one whole, never a part nor none.
TEST(StationMetrics, AReaderNeverFindsAPartOfTheFile) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrum-metrics-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::wstring path = (folder / "station.prom").wstring();
  // The lengths lie far apart, 8 bytes and 262145, so a file cut short or mixed from both equals
  // neither text.
  const std::string texts[] = {"# short\n", std::string(256 * 1024, 'x') + "\n"};
  // Written before the thread starts: a missing file counts as torn below, so the reader must find
  // one at its first read.
  ASSERT_TRUE(ReplaceFile(path, texts[0]));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Begins with the long text, as the short one is already there, then alternates, so each
    // replacement changes the content.
    for (int i = 1; i <= 200; ++i) EXPECT_TRUE(ReplaceFile(path, texts[i % 2]));
    done = true;
  });
  int reads = 0;
  std::optional<std::string> torn;
  while (!done && !torn) {
    const std::optional<std::string> read = ReadSmallFile(path);
    if (!read || (*read != texts[0] && *read != texts[1])) torn = read.value_or("(none)");
    ++reads;
  }
  // Joined before any check on the result, also when the reader stopped early, since the thread
  // uses path, texts and done by reference.
  writer.join();
  EXPECT_FALSE(torn) << torn->size() << " bytes: " << torn->substr(0, 40);
  std::filesystem::remove_all(folder);
  // Had the writer finished before the first read, the loop would have checked nothing and the
  // test would prove nothing.
  EXPECT_GT(reads, 0);
}

}  // namespace
