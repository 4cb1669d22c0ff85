// The station's records against a log that refuses writes for a while: each
// record reaches the system log at once, and those the log refused are
// written in their order, each once, as soon as it takes one again.
#include "station/held_records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "hiddevice/known_devices.h"
#include "platform/error_text.h"
#include "platform/sim/sim.h"
#include "report/exit_status.h"
#include "report/json_line.h"
#include "station/station_views.h"

namespace {

using Json = nlohmann::ordered_json;

// A log whose next writes give `faults` in order (ERROR_SUCCESS among them
// lets one in); every write after them goes in.
class FaultyLog {
 public:
  explicit FaultyLog(std::vector<DWORD> faults) : m_faults(std::move(faults)) {}
  LogWriter Writer() {
    return [this](const std::string& line) {
      const DWORD error = m_next < m_faults.size() ? m_faults[m_next++] : ERROR_SUCCESS;
      if (error == ERROR_SUCCESS) written.push_back(line);
      return error;
    };
  }
  std::vector<std::string> written;

 private:
  std::vector<DWORD> m_faults;
  std::size_t m_next = 0;
};

struct Waiting {
  std::size_t count;
  DWORD error;
  bool operator==(const Waiting&) const = default;
};

class WaitingShown final : public StationView {
 public:
  void RecordsWaiting(ULONGLONG, std::size_t count, DWORD error) override { shown.push_back({count, error}); }
  std::vector<Waiting> shown;
};

void PrintTo(const Waiting& w, std::ostream* out) { *out << w.count << " waiting, error " << w.error; }

Json RecordNumber(int n) { return {{"status", 0}, {"result", "success"}, {"unit", n}}; }

struct FaultCase {
  const char* name;
  std::vector<DWORD> faults;
  const char* steps;  // 't': a new record is taken; 'r': the loop tries again
  std::vector<Waiting> shown;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// A short write is cut back and told as a full disk (RecordLog::Write).
const FaultCase kFaultCases[] = {
    {"ShortWriteThenTheNextRecord", {ERROR_DISK_FULL}, "tt", {{1, ERROR_DISK_FULL}, {0, ERROR_SUCCESS}}},
    {"NoSpaceForThreeThenTheRetry",
     {ERROR_DISK_FULL, ERROR_DISK_FULL, ERROR_DISK_FULL},
     "tttr",
     {{1, ERROR_DISK_FULL}, {2, ERROR_DISK_FULL}, {3, ERROR_DISK_FULL}, {0, ERROR_SUCCESS}}},
    {"IoErrorThenNoSpaceThenTheRetry",
     {ERROR_IO_DEVICE, ERROR_DISK_FULL},
     "trr",
     {{1, ERROR_IO_DEVICE}, {1, ERROR_DISK_FULL}, {0, ERROR_SUCCESS}}},
    {"LockRefusedTwiceThenTheRetryAndOneMore",
     {ERROR_LOCK_VIOLATION, ERROR_LOCK_VIOLATION},
     "ttrt",
     {{1, ERROR_LOCK_VIOLATION}, {2, ERROR_LOCK_VIOLATION}, {0, ERROR_SUCCESS}}},
    // The first held goes in and the next is refused: the rest stay, in order.
    {"RefusedAgainHalfwayThroughTheHeld",
     {ERROR_DISK_FULL, ERROR_DISK_FULL, ERROR_SUCCESS, ERROR_IO_DEVICE},
     "ttrr",
     {{1, ERROR_DISK_FULL}, {2, ERROR_DISK_FULL}, {1, ERROR_IO_DEVICE}, {0, ERROR_SUCCESS}}},
};

class HeldRecordsTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override { sim::Reset(); }
};

TEST_P(HeldRecordsTest, WritesTheHeldInOrderOnceTheLogTakesThem) {
  const FaultCase& c = GetParam();
  FaultyLog log(c.faults);
  WaitingShown view;
  HeldRecords records(log.Writer(), true, view);
  std::vector<std::string> taken;
  for (const char* step = c.steps; *step != '\0'; ++step) {
    if (*step == 't') {
      const Json record = RecordNumber(static_cast<int>(taken.size()) + 1);
      records.Take(record);
      taken.push_back(JsonLine(record));
      EXPECT_EQ(sim::SystemLogEntries().size(), taken.size()) << "the system log is never held back";
    } else {
      records.Retry();
    }
  }
  EXPECT_EQ(log.written, taken);
  EXPECT_EQ(view.shown, c.shown);
  EXPECT_EQ(records.Finish(kExitUnitsFailed), kExitUnitsFailed);
  EXPECT_EQ(sim::ErrorText(), L"");
}

INSTANTIATE_TEST_SUITE_P(Faults, HeldRecordsTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

// A record its unit appended itself goes to the system log alone; without
// --log nothing is held.
TEST_F(HeldRecordsTest, LoggedAndNoLogHoldNothing) {
  FaultyLog log({ERROR_DISK_FULL});
  WaitingShown view;
  HeldRecords logged(log.Writer(), true, view);
  logged.Logged(RecordNumber(1));
  HeldRecords noLog(nullptr, false, view);
  noLog.Take(RecordNumber(2));
  EXPECT_EQ(sim::SystemLogEntries().size(), 1u);
  EXPECT_EQ(logged.Waiting() + noLog.Waiting(), 0u);
  EXPECT_TRUE(view.shown.empty());
  EXPECT_TRUE(log.written.empty());
}

class AnyLauncher final : public UnitLauncher {
 public:
  bool StartUnit(int, const CString&) override { return true; }
  void StopUnit(int) override {}
};

std::vector<PresentDevice> RomsAt(std::initializer_list<const wchar_t*> ports) {
  std::vector<PresentDevice> roms;
  for (const wchar_t* port : ports) {
    roms.push_back({port, kRecoveryRomKind, kRecoveryRomIds.vendorId, kRecoveryRomIds.productId});
  }
  return roms;
}

std::vector<int> UnitsOf(const std::vector<std::string>& lines) {
  std::vector<int> units;
  for (const std::string& line : lines) units.push_back(Json::parse(line).value("unit", 0));
  return units;
}

// The station's units end while the log refuses: their records are held,
// then written in order by the loop's retry and with the next record; the
// one still held at the end goes to standard error, and the station ends
// with 23 although its units' own statuses call for 18.
TEST_F(HeldRecordsTest, StationHoldsItsRecordsAndEndsWithThoseLeftOnStandardError) {
  FaultyLog log({ERROR_DISK_FULL, ERROR_DISK_FULL, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_DISK_FULL, ERROR_SUCCESS,
                 ERROR_SUCCESS, ERROR_DISK_FULL, ERROR_DISK_FULL});
  AnyLauncher launcher;
  StationLines lines;
  HeldRecords records(log.Writer(), false, lines);
  Station station({L"image.sb", 4096, std::string(64, 'a')}, {}, std::nullopt, launcher, lines, records);
  station.Begin(1000, RomsAt({L"1-1", L"1-2", L"1-3"}));
  station.UnitExited(2000, 1, {});
  station.UnitExited(2000, 2, {});
  EXPECT_EQ(records.Waiting(), 2u);
  records.Retry();
  EXPECT_EQ(UnitsOf(log.written), (std::vector<int>{1, 2}));
  station.UnitExited(3000, 3, {});
  station.DevicesChanged(4000, RomsAt({L"1-3"}));
  station.DevicesChanged(5000, RomsAt({L"1-1", L"1-2", L"1-3"}));
  station.UnitExited(6000, 4, {});
  EXPECT_EQ(UnitsOf(log.written), (std::vector<int>{1, 2, 3, 4}));
  station.UnitExited(7000, 5, {});

  const int status = records.Finish(station.ExitStatus());
  station.End(8000, status);
  EXPECT_EQ(status, kExitRecordsUnwritten);
  EXPECT_EQ(UnitsOf(log.written), (std::vector<int>{1, 2, 3, 4}));
  const std::wstring told = sim::ErrorText();
  const std::wstring message = L"kestrumloader: the station ends with 1 record waiting for the log: " +
                               platform::SystemErrorText(ERROR_DISK_FULL) + L"; here they are, one JSON line each.\n";
  ASSERT_EQ(told.rfind(message, 0), 0u) << std::string(told.begin(), told.end());
  const std::string line(told.begin() + static_cast<std::ptrdiff_t>(message.size()), told.end());
  EXPECT_EQ(UnitsOf({line}), std::vector<int>{5});
  EXPECT_EQ(line.find('\n'), line.size() - 1);

  const std::wstring shown = sim::ConsoleText();
  for (const wchar_t* text :
       {L" 1 record waiting for the log: ", L" 2 records waiting for the log: ",
        L" no records waiting for the log: all are written", L" station ended: status 23; 5 units, 0 passed, 5 failed"}) {
    EXPECT_NE(shown.find(text), std::wstring::npos) << text;
  }
}

// The table keeps the count on screen while records wait, and drops it once
// they are written; JSON tells each change, with the error while any wait.
TEST_F(HeldRecordsTest, TableKeepsTheCountAndJsonTellsIt) {
  StationTable table(0, 100);
  table.RecordsWaiting(100, 3, ERROR_DISK_FULL);
  table.Tick(200);
  const std::wstring waiting = L"3 records waiting for the log: " + platform::SystemErrorText(ERROR_DISK_FULL);
  std::wstring text = sim::ConsoleText();
  EXPECT_NE(text.substr(text.rfind(L"\x1b[J")).find(waiting), std::wstring::npos);
  table.RecordsWaiting(300, 0, ERROR_SUCCESS);
  text = sim::ConsoleText();
  const std::wstring last = text.substr(text.rfind(L"\x1b[J"));
  EXPECT_EQ(last.find(waiting), std::wstring::npos);
  EXPECT_NE(last.find(L"no records waiting for the log: all are written"), std::wstring::npos);

  sim::Reset();
  StationJson json(0);
  json.RecordsWaiting(1500, 1, ERROR_LOCK_VIOLATION);
  json.RecordsWaiting(2000, 0, ERROR_SUCCESS);
  const std::wstring events = sim::ConsoleText();
  const std::string expected = JsonLine({{"event", "records_waiting"},
                                         {"t", 1.5},
                                         {"count", 1},
                                         {"error", ErrorObject(ERROR_LOCK_VIOLATION)}}) +
                               JsonLine({{"event", "records_waiting"}, {"t", 2.0}, {"count", 0}});
  EXPECT_EQ(std::string(events.begin(), events.end()), expected);
}

}  // namespace
