// The station's decisions on the simulated machine, one table of cases:
// devices arriving and leaving at ports, the units' lines and ends as their
// processes would give them, stop requests; what is started and stopped,
// what each port shows and the record of every unit.
#include "station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "hiddevice/known_devices.h"
#include "platform/sim/sim.h"
#include "report/exit_status.h"
#include "report/journal_entry.h"
#include "report/json_line.h"
#include "report/unit_events.h"
#include "station/station_views.h"

namespace {

using Json = nlohmann::ordered_json;

// UntilDownloading reports 2048 bytes of these, which is where the 50% in the table's test comes
// from.
constexpr std::uint64_t kImageSize = 4096;

// A device of `kind` (hiddevice/known_devices.h) at `port`.
PresentDevice Known(const wchar_t* port, std::int32_t kind) {
  // The IDs come from the table of known devices, so kind and IDs always agree. No serial is given
  // here; the tests that need one set it on the result.
  const UsbIds ids = KnownDeviceOfKind(kind).ids;
  return {port, kind, ids.vendorId, ids.productId};
}
PresentDevice Rom(const wchar_t* port) { return Known(port, kRecoveryRomKind); }
PresentDevice Normal(const wchar_t* port) { return Known(port, kNormalModeKind); }

// A unit's line, made as the unit's JSON view makes it.
template <class Event>
std::string Line(const Event& event) {
  return JsonLine(event.ToJson());
}
std::string DownloadEnd(int status, std::uint64_t reports, std::uint64_t bytes) {
  // Put together by hand, with a fixed duration. Status, reports and bytes vary so that a case can
  // also tell of a broken transfer, such as -13 after 2 reports and 2048 bytes.
  return JsonLine(
      {{kEventKey, event_name::kDownloadEnd}, {"status", status}, {"reports", reports}, {"bytes", bytes}, {"ms", 10}});
}

// What a unit prints, step by step, as its JSON lines.
std::vector<std::string> UntilDownloading() {
  // Stops at half of the image with no download end, so a unit given just these lines is still
  // downloading.
  return {JsonLine({{kEventKey, event_name::kStart}, {"t", 0}}),
          Line(SearchEvent{RunPhase::kFirstSearch, 30}),
          Line(FoundEvent{{.vendorId = kRecoveryRomIds.vendorId,
                           .productId = kRecoveryRomIds.productId,
                           .kind = kRecoveryRomKind}}),
          Line(DownloadEvent{}),
          Line(ProgressEvent{2048, kImageSize})};
}
std::vector<std::string> UntilPause() {
  // Continues where UntilDownloading stops: the download ends, the board leaves, the second search
  // begins and the pause of 180 seconds starts. No verdict follows yet, so the unit stays in its
  // pause.
  return {Line(ProgressEvent{kImageSize, kImageSize}),
          DownloadEnd(0, 4, kImageSize),
          Line(WaitLeaveEvent{RunPhase::kLeave, 10}),
          Line(LeftEvent{RunPhase::kLeave, true}),
          Line(SearchEvent{RunPhase::kSecondSearch, 30}),
          Line(PauseEvent{180})};
}
// `logged`: whether the unit appended its record to the log itself; none
// for a unit given no log.
std::vector<std::string> Verdict(int status, const char* result, std::optional<bool> logged = std::nullopt) {
  // The record names no unit, port or image. The unit and port that the tests find in it later
  // were added by the station.
  const Json record{{"time", "2026-12-16T20:00:00.000Z"},
                    {"status", status},
                    {"result", result},
                    {"seconds", 200.0},
                    {"phases", Json::object()}};
  // The record goes before the end event, and both carry the same status. The exit given
  // afterwards must have that status too, or the station records the unit as died.
  return {Line(RecordEvent{record, logged}), Line(EndEvent{status, result, std::nullopt})};
}
std::vector<std::string> WholeUnit() {
  std::vector<std::string> lines = UntilDownloading();
  for (auto part : {UntilPause(), Verdict(0, "success")}) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// The whole list of what is plugged in at that moment, not a change: a device missing from it has
// left, and an empty list means that every port is empty.
struct Devices {
  std::vector<PresentDevice> present;
};
// Units are numbered from 1 in the order in which they are started, across all ports, so a case
// must count its starts to address the right one.
struct Lines {
  int unit;
  std::vector<std::string> lines;
};
struct Exit {
  int unit;
  platform::ChildEnd end;
};
// Carries nothing: the station itself tells the first request from the second.
struct Stop {};
using Step = std::variant<Devices, Lines, Exit, Stop>;

// The true marks a unit that ended with a status of its own; the cases of a unit that dies give
// {false, 9} instead.
platform::ChildEnd Exited(int status) { return {true, status}; }

// Starts no process. It notes what the station asks for, while the test plays the units by handing
// their lines and exits to the station.
class FakeLauncher final : public UnitLauncher {
 public:
  bool StartUnit(int, const CString& port) override {
    started.push_back(port.str());
    // The port was noted before this answer, so a refused start appears in the started list as
    // well. An empty refuse matches no port of the cases.
    return port.str() != refuse;
  }
  // Just noted: a stopped unit goes on until the case gives its Exit, as a real process ends some
  // time after it is told to.
  void StopUnit(int unit) override { stopped.push_back(unit); }
  std::vector<std::wstring> started;
  std::vector<int> stopped;
  std::wstring refuse;
};

// Keeps the two ways of a record apart: those the station hands over to be written, and those a
// unit has already put into the log, which must not be written twice.
class Records final : public RecordSink {
 public:
  void Take(const Json& record) override { records.push_back(record); }
  void Logged(const Json& record) override { logged.push_back(record); }
  std::vector<Json> records;
  std::vector<Json> logged;  // already in the log
};

// Keeps the last text of each port, so the cases check where a port ends up and not the states on
// the way there.
class Shown final : public StationView {
 public:
  void PortChanged(ULONGLONG nowMs, const StationPort& row, const StationCounts&) override {
    // Made at the moment of the change, so times within the text are those of the last change and
    // not of the test's end.
    last[row.port.str()] = StateText(nowMs, row);
  }
  void ArrivedWhileBusy(ULONGLONG, const StationPort& row) override { busyArrivals.push_back(row.port.str()); }
  std::map<std::wstring, std::wstring> last;
  std::vector<std::wstring> busyArrivals;
};

// What a case expects of one record. The lists are compared in order, which is the order in which
// the units ended.
struct RecordSeen {
  int unit;
  const char* port;
  int status;
  const char* result;
};

// A case names what differs from the defaults, but most defaults are checked too: leaving out
// stopped, records, logged or busyArrivals asserts that there were none. Ports missing from shows
// are not checked.
struct StationCase {
  const char* name;
  std::optional<int> units = {};  // how many units end the station; none: no limit
  std::vector<Step> steps;
  std::vector<std::wstring> started = {};  // ports, in order
  std::vector<int> stopped = {};
  std::vector<RecordSeen> records = {};
  std::vector<std::string> logged = {};  // the results of the records units logged themselves
  std::vector<std::wstring> busyArrivals = {};
  // What a port shows at the end: its text starts with this.
  std::vector<std::pair<std::wstring, std::wstring>> shows = {};
  bool finished = false;
  int status = kExitSuccess;
  std::wstring refuse = L"";  // a port whose unit cannot be started
};

// GoogleTest finds this by its name and the argument's type, and prints the case's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const StationCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// In the first case 1-1 starts as unit 1 and 1-2 as unit 2, but unit 2 ends first, so the records
// come as 2, 1, 3, 4. A device listed again after its unit's exit has stayed plugged in and starts
// nothing; a list without it must come between. That is why HeldPortStartsOnceReplugged has an
// empty Devices step before its second start, and why
// RomArrivingAtABusyPortIsHeldUntilPluggedAgain, which ends without one, expects a single start.
const StationCase kCases[] = {
    {.name = "FourPortsArrivingAtDifferentTimes",
     .units = 4,
     .steps = {Devices{}, Devices{{Rom(L"1-1")}}, Lines{1, UntilDownloading()}, Devices{{Rom(L"1-1"), Rom(L"1-2")}},
               Devices{{Rom(L"1-1"), Rom(L"1-2"), Rom(L"1-3"), Normal(L"2-1")}}, Lines{2, WholeUnit()},
               Exit{2, Exited(0)}, Devices{{Rom(L"1-1"), Rom(L"1-2"), Rom(L"1-3"), Rom(L"1-4")}},
               Lines{1, Join({UntilPause(), Verdict(0, "success")})}, Exit{1, Exited(0)}, Lines{3, WholeUnit()},
               Exit{3, Exited(0)}, Lines{4, WholeUnit()}, Exit{4, Exited(0)}},
     .started = {L"1-1", L"1-2", L"1-3", L"1-4"},
     .records = {{2, "1-2", 0, "success"},
                 {1, "1-1", 0, "success"},
                 {3, "1-3", 0, "success"},
                 {4, "1-4", 0, "success"}},
     // Still present at the verdict in recovery mode: these test devices never leave.
     .shows = {{L"1-1", L"done; in recovery mode at the verdict"}, {L"2-1", L"not in recovery mode"}},
     .finished = true},
    {.name = "UnpluggedDuringItsDownloadThenPluggedAgain",
     .units = 2,
     .steps = {Devices{{Rom(L"2-1")}}, Lines{1, UntilDownloading()}, Devices{},
               Lines{1, Join({{DownloadEnd(-13, 2, 2048)}, Verdict(kExitTransferIncomplete, "download-failed")})},
               Exit{1, Exited(kExitTransferIncomplete)}, Devices{{Rom(L"2-1")}}, Lines{2, WholeUnit()},
               Exit{2, Exited(0)}},
     .started = {L"2-1", L"2-1"},
     .records = {{1, "2-1", kExitTransferIncomplete, "download-failed"}, {2, "2-1", 0, "success"}},
     .finished = true,
     .status = kExitUnitsFailed},
    {.name = "DeviceInNormalOperationGetsNothing",
     .steps = {Devices{{Normal(L"3-1")}}, Stop{}},
     .shows = {{L"3-1", L"not in recovery mode"}},
     .finished = true},
    {.name = "RomArrivingAtABusyPortIsHeldUntilPluggedAgain",
     .steps = {Devices{{Rom(L"1-1")}}, Lines{1, Join({UntilDownloading(), UntilPause()})}, Devices{},
               Devices{{Normal(L"1-1")}}, Devices{}, Devices{{Rom(L"1-1")}}, Lines{1, Verdict(0, "success")},
               Exit{1, Exited(0)}, Devices{{Rom(L"1-1")}}},
     .started = {L"1-1"},
     .records = {{1, "1-1", 0, "success"}},
     .busyArrivals = {L"1-1"},
     .shows = {{L"1-1", L"done; in recovery mode at the verdict: unplug it and plug it again"}}},
    {.name = "HeldPortStartsOnceReplugged",
     .steps = {Devices{{Rom(L"1-1")}}, Lines{1, Verdict(kExitDownloadRefused, "download-refused")},
               Exit{1, Exited(kExitDownloadRefused)}, Devices{{Rom(L"1-1")}}, Devices{}, Devices{{Rom(L"1-1")}}},
     .started = {L"1-1", L"1-1"},
     .records = {{1, "1-1", kExitDownloadRefused, "download-refused"}},
     .shows = {{L"1-1", L"looking for it"}},
     .status = kExitUnitsFailed},
    {.name = "FirstStopLetsUnitsFinishAndStartsNoMore",
     .steps = {Devices{{Rom(L"1-1"), Rom(L"1-2")}}, Lines{1, UntilDownloading()},
               Lines{2, Join({UntilDownloading(), UntilPause()})}, Stop{},
               Devices{{Rom(L"1-1"), Rom(L"1-2"), Rom(L"1-3")}}, Lines{1, Join({UntilPause(), Verdict(0, "success")})},
               Exit{1, Exited(0)}, Lines{2, Verdict(0, "success")}, Exit{2, Exited(0)}},
     .started = {L"1-1", L"1-2"},
     .records = {{1, "1-1", 0, "success"}, {2, "1-2", 0, "success"}},
     .finished = true},
    {.name = "SecondStopEndsTheWaitsAndRecordsThemInterrupted",
     .steps = {Devices{{Rom(L"1-1"), Rom(L"1-2")}}, Lines{1, UntilDownloading()},
               Lines{2, Join({UntilDownloading(), UntilPause()})}, Stop{}, Stop{},
               Exit{2, Exited(kExitInterrupted)}, Lines{1, {DownloadEnd(0, 4, kImageSize)}},
               Exit{1, Exited(kExitInterrupted)}},
     .started = {L"1-1", L"1-2"},
     .stopped = {1, 2},
     .records = {{2, "1-2", kExitInterrupted, "interrupted"}, {1, "1-1", kExitInterrupted, "interrupted"}},
     .shows = {{L"1-1", L"failed (interrupted)"}},
     .finished = true,
     .status = kExitUnitsFailed},
    {.name = "UnitsLimitStartsNoMoreAndEnds",
     .units = 1,
     .steps = {Devices{{Rom(L"1-1"), Rom(L"1-2")}}, Lines{1, WholeUnit()}, Exit{1, Exited(0)}},
     .started = {L"1-1"},
     .records = {{1, "1-1", 0, "success"}},
     .finished = true},
    // Lines no unit writes, as raw text: none may stop the station.
    {.name = "UnitThatDiesIsRecordedFromWhatWasSeen",
     .steps = {Devices{{Rom(L"1-1")}},
               Lines{1,
                     {"not json", "[1,2]", R"({"no":"event"})", R"({"event":7})",
                      R"({"event":"progress","sent":"x","total":-5})", R"({"event":"pause","seconds":1e300})",
                      R"({"event":"search","which":3,"seconds":-1})", R"({"event":"record","record":[1]})",
                      R"({"event":"end","status":"0","result":5})"}},
               Lines{1, UntilDownloading()}, Exit{1, {false, 9}}},
     .started = {L"1-1"},
     .records = {{1, "1-1", kExitUnitDied, "unit-died"}},
     .shows = {{L"1-1", L"failed (unit-died)"}},
     .status = kExitUnitsFailed},
    {.name = "UnitWhoseStatusDisagreesWithItsEndEventDied",
     .steps = {Devices{{Rom(L"1-1")}}, Lines{1, WholeUnit()}, Exit{1, Exited(3)}},
     .started = {L"1-1"},
     .records = {{1, "1-1", kExitUnitDied, "unit-died"}},
     .status = kExitUnitsFailed},
    {.name = "RecordItsUnitLoggedIsNotWrittenAgain",
     .steps = {Devices{{Rom(L"1-1")}}, Lines{1, Join({UntilDownloading(), UntilPause(), Verdict(0, "success", true)})},
               Exit{1, Exited(0)}},
     .started = {L"1-1"},
     .logged = {"success"}},
    {.name = "UnitThatDiesAfterLoggingItsRecordLeavesThatOne",
     .steps = {Devices{{Rom(L"1-1")}}, Lines{1, {Verdict(kExitInterrupted, "interrupted", true).front()}},
               Exit{1, {false, 9}}},
     .started = {L"1-1"},
     .logged = {"interrupted"},
     .status = kExitUnitsFailed},
    {.name = "RecordTheLogWouldNotTakeIsTheStationsToWrite",
     .steps = {Devices{{Rom(L"1-1")}}, Lines{1, Verdict(0, "success", false)}, Exit{1, Exited(0)}},
     .started = {L"1-1"},
     .records = {{1, "1-1", 0, "success"}}},
    {.name = "UnitThatCannotStartIsRecorded",
     .steps = {Devices{{Rom(L"1-1")}}},
     .started = {L"1-1"},
     .records = {{1, "1-1", kExitUnitDied, "unit-died"}},
     .status = kExitUnitsFailed,
     .refuse = L"1-1"},
};

// How many of the events the station reads take `event`.
int ReadersOf(const Json& event) {
  // Each has_value adds 0 or 1, so a sum of 2 would mean that two event types claim the same line.
  return SearchEvent::Read(event).has_value() + FoundEvent::Read(event).has_value() +
         DownloadEvent::Read(event).has_value() + ProgressEvent::Read(event).has_value() +
         WaitLeaveEvent::Read(event).has_value() + PauseEvent::Read(event).has_value() +
         RecordEvent::Read(event).has_value() + EndEvent::Read(event).has_value();
}

template <class Event>
void ExpectReadBack(const Event& written) {
  // Takes the station's way in: the event is made into a line, the line parsed, and the result
  // read back. The assertion below guards the dereferences that follow.
  const std::optional<Json> event = UnitEventOfLine(Line(written));
  ASSERT_TRUE(event) << Line(written);
  // Compares an optional with a value, so an event that is not read at all fails here as well.
  EXPECT_EQ(Event::Read(*event), written) << *event;
  EXPECT_EQ(ReadersOf(*event), 1) << *event;
}

// A line that is not taken as an event becomes a null value here, so the checks below can pass the
// result on without a test of their own.
Json Parsed(const char* line) { return UnitEventOfLine(line).value_or(Json()); }

// The station reads each event back from a unit's line as the unit wrote
// it, as that event alone; a field of the wrong type or range reads as
// missing.
TEST(UnitEvents, ReadBackAsWrittenAndWrongFieldsAsMissing) {
  ExpectReadBack(SearchEvent{RunPhase::kSecondSearch, 30});
  ExpectReadBack(FoundEvent{{"1-2", kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, kRecoveryRomKind}, 64, 1024});
  ExpectReadBack(DownloadEvent{});
  // A count of 2 to the power of 40 does not fit in 32 bits, so narrowing it anywhere on the way
  // would show.
  ExpectReadBack(ProgressEvent{std::uint64_t{1} << 40, std::uint64_t{1} << 40});
  // 24 * 3600 is 86400 seconds, which must still be read; the 86401 of the search event below must
  // not.
  ExpectReadBack(WaitLeaveEvent{RunPhase::kFinalLeave, 24 * 3600});
  ExpectReadBack(PauseEvent{180});
  ExpectReadBack(RecordEvent{{{"status", 0}, {"result", "success"}}});
  ExpectReadBack(RecordEvent{{{"status", 0}}, false, Json{{"code", 28}, {"text", "full"}}});
  ExpectReadBack(EndEvent{kExitImageChanged, "image-changed", Json{{"code", 5}, {"text", "denied"}}});

  // The event is still recognised, but each bad field keeps its default, so the result equals an
  // event made with no arguments.
  EXPECT_EQ(SearchEvent::Read(Parsed(R"({"event":"search","which":"final","seconds":86401})")), SearchEvent{});
  // Among these, 65536 is one more than 16 bits can hold and 256 one more than 8 bits can, beside
  // a negative length and a number where a text belongs.
  EXPECT_EQ(FoundEvent::Read(Parsed(R"({"event":"found","port":5,"vid":"15a2","pid":"X","kind":256,)"
                                    R"("input_report_length":-1,"output_report_length":65536})")),
            FoundEvent{});
  EXPECT_EQ(ProgressEvent::Read(Parsed(R"({"event":"progress","sent":"x","total":1.5})")), ProgressEvent{});
  EXPECT_EQ(WaitLeaveEvent::Read(Parsed(R"({"event":"wait_leave","which":"second","seconds":null})")),
            WaitLeaveEvent{});
  EXPECT_EQ(PauseEvent::Read(Parsed(R"({"event":"pause","seconds":1e300})")), PauseEvent{});
  // Differs from the other events: without an object as its record there is nothing left to use,
  // so the whole event is refused instead of read with defaults.
  EXPECT_EQ(RecordEvent::Read(Parsed(R"({"event":"record","record":[1]})")), std::nullopt);
  EXPECT_EQ(EndEvent::Read(Parsed(R"({"event":"end","status":256,"result":5,"error":"e"})")), EndEvent{});
}

class StationTest : public ::testing::TestWithParam<StationCase> {
 protected:
  // The simulated machine is reached through free functions and outlives a test, so without this
  // one test's state could show up in the next.
  void SetUp() override { sim::Reset(); }
};

TEST_P(StationTest, StartsStopsShowsAndRecords) {
  const StationCase& c = GetParam();
  FakeLauncher launcher;
  launcher.refuse = c.refuse;
  Shown shown;
  Records records;
  // An empty list of ports means that every port is served; a later test names one port and
  // expects the other to be left alone.
  Station station({L"image.sb", kImageSize, std::string(64, 'a')}, {}, c.units, launcher, shown, records);
  // Moves on by 500 ms before each step, so the first step happens at 1500, and the lines of one
  // step share one time.
  ULONGLONG now = 1000;
  bool begun = false;
  for (const Step& step : c.steps) {
    now += 500;
    if (const auto* devices = std::get_if<Devices>(&step)) {
      // The first list is what the station finds at its start and the later ones are changes, so
      // each case has to open with a Devices step, even an empty one.
      if (!begun)
        station.Begin(now, devices->present);
      else
        station.DevicesChanged(now, devices->present);
      begun = true;
    } else if (const auto* lines = std::get_if<Lines>(&step)) {
      for (const std::string& line : lines->lines) station.UnitLine(now, lines->unit, line);
    } else if (const auto* exit = std::get_if<Exit>(&step)) {
      station.UnitExited(now, exit->unit, exit->end);
    } else {
      station.StopRequested(now);
    }
  }
  EXPECT_EQ(launcher.started, c.started);
  // One stop request stops no unit, which FirstStopLetsUnitsFinishAndStartsNoMore checks with an
  // empty list. The second stops each unit still running, in the order of their numbers, also the
  // one that is downloading.
  EXPECT_EQ(launcher.stopped, c.stopped);
  // Has to end the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(records.records.size(), c.records.size());
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    const Json& record = records.records[i];
    SCOPED_TRACE(record.dump());
    // The fallbacks here and below are values no case expects, such as unit 0 and status -1, so a
    // missing field shows as a mismatch and does not throw.
    EXPECT_EQ(record.value("unit", 0), c.records[i].unit);
    EXPECT_EQ(record.value("port", ""), c.records[i].port);
    EXPECT_EQ(record.value("status", -1), c.records[i].status);
    EXPECT_EQ(record.value("result", ""), c.records[i].result);
    // Tells who made the record. Those from Verdict carry no image and are passed on without one;
    // for a unit that died or was interrupted before giving a record, the station makes its own
    // and names the image in it.
    EXPECT_EQ(record.value("image", ""),
              c.records[i].status == kExitUnitDied || c.records[i].status == kExitInterrupted ? "image.sb" : "");
  }
  std::vector<std::string> logged;
  for (const Json& record : records.logged) logged.push_back(record.value("result", ""));
  EXPECT_EQ(logged, c.logged);
  EXPECT_EQ(shown.busyArrivals, c.busyArrivals);
  for (const auto& [port, text] : c.shows) {
    // A search from the end limited to position 0 finds the text just when the port's text starts
    // with it, so times may follow. A port never shown gets an empty entry here and fails.
    EXPECT_EQ(shown.last[port].rfind(text, 0), 0u) << "port " << std::string(port.begin(), port.end()) << " shows "
                                                   << std::string(shown.last[port].begin(), shown.last[port].end());
  }
  // Finished and status are independent: after a failed unit with no limit and no stop request the
  // station goes on, yet its status is already kExitUnitsFailed.
  EXPECT_EQ(station.Finished(), c.finished);
  EXPECT_EQ(station.ExitStatus(), c.status);
}

// The case's name becomes part of the test's name, which GoogleTest allows to hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StationCase>& c) { return std::string(c.param.name); });

// A unit that died after its device was found keeps the device's IDs in
// the record the station makes, and the record's fields reach the system
// log by name.
TEST_F(StationTest, RecordOfADeadUnitKeepsWhatWasSeenAndReachesTheSystemLog) {
  FakeLauncher launcher;
  Shown shown;
  Records records;
  Station station({L"image.sb", kImageSize, std::string(64, 'b')}, {L"1-1"}, std::nullopt, launcher, shown, records);
  station.Begin(1000, {Rom(L"1-1"), Rom(L"1-2")});
  EXPECT_EQ(launcher.started, std::vector<std::wstring>{L"1-1"});  // 1-2 is not served
  // The found event among these lines is where the station learns the IDs; no record or end event
  // follows, so it must make the record from what it saw.
  for (const std::string& line : UntilDownloading()) station.UnitLine(2000, 1, line);
  station.UnitExited(3000, 1, {false, 9});
  ASSERT_EQ(records.records.size(), 1u);
  const Json& record = records.records[0];
  EXPECT_EQ(record["vid"], Hex4(kRecoveryRomIds.vendorId));
  EXPECT_EQ(record["pid"], Hex4(kRecoveryRomIds.productId));
  EXPECT_EQ(record["image_size"], kImageSize);
  EXPECT_EQ(record["image_sha256"], std::string(64, 'b'));

  const std::vector<platform::LogField> fields = JournalFields(record);
  const auto field = [&fields](const std::string& name) {
    const auto found = std::find_if(fields.begin(), fields.end(), [&name](const auto& f) { return f.first == name; });
    // A distinct text for an absent field, so that a failure tells it from one that is present but
    // empty.
    return found != fields.end() ? found->second : "(missing)";
  };
  EXPECT_EQ(field("KESTRUMLOADER_UNIT"), "1");
  // Written as a number and not as kExitUnitDied, so a change of that constant, which readers of
  // the log would notice, fails here.
  EXPECT_EQ(field("KESTRUMLOADER_STATUS"), "20");
  EXPECT_EQ(field("KESTRUMLOADER_RESULT"), "unit-died");
  EXPECT_EQ(field("KESTRUMLOADER_PORT"), "1-1");
  EXPECT_EQ(field("KESTRUMLOADER_IMAGE_SHA256"), std::string(64, 'b'));
  // The seconds are taken from the record itself, so the message must show the number just as the
  // JSON does.
  EXPECT_EQ(JournalMessage(record),
            "kestrumloader unit 1 at port 1-1: unit-died (status 20) after " + record["seconds"].dump() + " s");
}

// A station that found an earlier station's units (--state): no unit starts
// at a port whose earlier unit runs, nor while the board it left after its
// download may be busy, nor for a device in recovery mode that stayed since;
// each port is free once that is over and a device arrives again.
TEST_F(StationTest, AnEarlierStationsPortsStartNoUnitUntilTheirBoardsAreDone) {
  FakeLauncher launcher;
  Shown shown;
  Records records;
  Station station({L"image.sb", kImageSize, std::string(64, 'd')}, {}, std::nullopt, launcher, shown, records);
  constexpr ULONGLONG kBusyMs = 290000;
  // Told before Begin, because Begin starts units for the devices it is given and has to know by
  // then which ports are taken. The third argument of PreviousUnitGone is true for a unit that
  // ended after its download, whose board may be busy for kBusyMs more.
  station.PreviousUnitRuns(1000, L"1-1");
  station.PreviousUnitGone(1000, L"1-2", true, kBusyMs);
  station.PreviousUnitGone(1000, L"1-3", false, kBusyMs);
  const std::vector<PresentDevice> all{Rom(L"1-1"), Rom(L"1-2"), Rom(L"1-3"), Rom(L"1-4")};
  station.Begin(1000, all);
  station.Tick(1000);
  // Port 1-4 is the one the previous station had nothing at. The other three are kept back for
  // three different reasons, which their texts tell apart.
  EXPECT_EQ(launcher.started, std::vector<std::wstring>{L"1-4"});
  EXPECT_EQ(shown.last[L"1-1"].rfind(L"busy: a unit of the previous station", 0), 0u);
  EXPECT_EQ(shown.last[L"1-2"].rfind(L"held: the previous station's unit ended after its download", 0), 0u);
  EXPECT_EQ(shown.last[L"1-3"].rfind(L"held: in recovery mode since the previous station", 0), 0u);
  EXPECT_TRUE(station.WaitsForPreviousStation());

  // Plugged again: only the port that waits for nothing starts.
  station.DevicesChanged(2000, {Rom(L"1-4")});
  station.DevicesChanged(3000, all);
  // At 3000, 1-1 still has its earlier unit and 1-2 is busy until 291000, so being plugged again
  // does not help them. 1-3 had just to leave and return. 1-4 never left and has its own unit
  // running.
  EXPECT_EQ(launcher.started, (std::vector<std::wstring>{L"1-4", L"1-3"}));

  // The running one ends; the busy board's time runs out: both devices,
  // present all along, are held until plugged again.
  station.PreviousUnitGone(4000, L"1-1", false, kBusyMs);
  // At 291000 the busy time of 1-2, counted from 1000, is over. With 1-1 released at 4000 the
  // station waits for nothing more.
  station.Tick(1000 + kBusyMs);
  EXPECT_FALSE(station.WaitsForPreviousStation());
  // Being released starts nothing by itself: the devices at 1-1 and 1-2 have been present since
  // 3000 and must leave once more.
  EXPECT_EQ(launcher.started.size(), 2u);
  station.DevicesChanged(1000 + kBusyMs + 500, {Rom(L"1-3"), Rom(L"1-4")});
  station.DevicesChanged(1000 + kBusyMs + 1000, all);
  EXPECT_EQ(launcher.started, (std::vector<std::wstring>{L"1-4", L"1-3", L"1-1", L"1-2"}));
  // No unit of this station has ended yet, and the end of an earlier station's unit makes no
  // record here.
  EXPECT_TRUE(records.records.empty());
}

// Without a terminal: a line per change of a port's state, none per
// progress report.
TEST_F(StationTest, PlainLinesTellEachChangeOnce) {
  FakeLauncher launcher;
  StationLines lines;
  Records records;
  Station station({L"image.sb", kImageSize, std::string(64, 'c')}, {}, 1, launcher, lines, records);
  station.Begin(1000, {Rom(L"1-1")});
  // Includes two progress reports; the second changes no state and must add no line.
  for (const std::string& line : WholeUnit()) station.UnitLine(2000, 1, line);
  station.UnitExited(3000, 1, Exited(0));
  station.End(3000, station.ExitStatus());
  const std::wstring text = sim::ConsoleText();
  std::vector<std::wstring> states;
  // Goes through the complete lines of the console text; anything after the last line feed is left
  // out.
  for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    const std::wstring line = text.substr(start, end - start);
    const std::size_t at = line.find(L" 1-1 unit 1 ");
    // The text searched for is 12 characters long, so the state begins at + 12 and ends before the
    // next semicolon or comma. Without either, the count is larger than the line and substr takes
    // the rest.
    if (at != std::wstring::npos) states.push_back(line.substr(at + 12, line.find_first_of(L";,", at + 12) - at - 12));
  }
  // One entry for each of the first search, the download, the wait for leaving, the second search,
  // the pause and the end. The unit started at 1000 and exited at 3000, hence 0:02.
  const std::vector<std::wstring> expected{
      L"looking for it", L"downloading",    L"waiting for it to leave", L"waiting for it to come back",
      L"extracting",     L"done after 0:02"};
  EXPECT_EQ(states, expected) << std::string(text.begin(), text.end());
}

}  // namespace

namespace {

// On a terminal: each draw goes back over exactly the lines of the one
// before and erases them, and no line is wider than the terminal, so the
// table stays in place; a download shows its bar, a pause its countdown.
TEST_F(StationTest, TableIsRedrawnInPlace) {
  FakeLauncher launcher;
  Records records;
  constexpr int kColumns = 100;
  StationTable table(1000, kColumns);
  Station station({L"image.sb", kImageSize, std::string(64, 'e')}, {}, std::nullopt, launcher, table, records);
  station.Begin(1000, {Rom(L"1-1"), Rom(L"1-2")});
  for (const std::string& line : UntilDownloading()) station.UnitLine(1200, 1, line);
  for (const std::string& line : UntilDownloading()) station.UnitLine(1400, 2, line);
  for (const std::string& line : UntilPause()) station.UnitLine(2000, 2, line);
  // Time alone must bring the table up to date: no unit has written a line since 2000.
  station.Tick(32000);
  const std::wstring text = sim::ConsoleText();

  std::vector<std::wstring> draws;
  for (std::size_t start = 0; start < text.size();) {
    // A draw begins with the sequence that erases to the end of the screen. The search starts one
    // character further on, or it would find the same draw again.
    const std::size_t next = text.find(L"\x1b[J", start + 1);
    draws.push_back(text.substr(start, next == std::wstring::npos ? std::wstring::npos : next - start));
    start = next == std::wstring::npos ? text.size() : next;
  }
  // With fewer draws the loop below would compare hardly anything.
  ASSERT_GE(draws.size(), 3u);
  std::size_t linesBefore = 0;
  for (std::size_t i = 0; i < draws.size(); ++i) {
    std::wstring draw = draws[i];
    if (i + 1 < draws.size()) {
      // The next draw's return sits at this one's end.
      const std::size_t back = draw.rfind(L"\x1b[");
      ASSERT_NE(back, std::wstring::npos);
      const std::size_t lines = std::count(draw.begin(), draw.end(), L'\n');
      // The sequence moves the cursor up by that many lines, to the start of the line. One too
      // many would overwrite what stands above the table, one too few would leave an old line
      // behind.
      EXPECT_EQ(draw.substr(back), L"\x1b[" + std::to_wstring(lines) + L"F");
      draw.resize(back);
    }
    // Starts at 3 to skip the erasing sequence, which takes no room on the screen.
    for (std::size_t start = 3, end; (end = draw.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
      // At most 99 characters: a line that wrapped would take two rows, and going back by the
      // number of line feeds would miss the top of the table.
      EXPECT_LT(end - start, static_cast<std::size_t>(kColumns));
    }
    linesBefore = std::count(draw.begin(), draw.end(), L'\n');
  }
  EXPECT_GT(linesBefore, 0u);
  const std::wstring last = draws.back();
  // Both units started at 1000, so at 32000 they show 0:31. Unit 1 has sent 2048 of 4096 bytes,
  // which fills 10 of the bar's 20 places.
  EXPECT_NE(last.find(L"1-1          1      0:31    0/0           downloading [##########..........] 50%"), std::wstring::npos)
      << std::string(last.begin(), last.end());
  // The pause of 180 seconds was told at 2000; 30 of them have passed at 32000, which leaves 150.
  EXPECT_NE(last.find(L"1-2          2      0:31    0/0           extracting, 150s left"), std::wstring::npos)
      << std::string(last.begin(), last.end());
}

}  // namespace

// Which board arrives at a busy port: after its download the unit's own
// board leaves and comes back, which is no news; another board is. The
// serial, where both have one, tells whenever it comes; otherwise the
// unit's phase does.
struct ArrivalCase {
  const char* name;
  std::optional<std::string> foundSerial;    // of the board the unit found
  std::optional<std::string> arrivedSerial;  // of the one arriving
  RunPhase arrivesIn;                        // kLeave, kSecondSearch or kExtraction
  bool another;
};

void PrintTo(const ArrivalCase& c, std::ostream* out) { *out << c.name; }

// The cases with serials on both sides go against what the phase alone would say: the same serial
// in the pause is the unit's own board, and a different one in the second search is another. A
// serial on one side counts as none.
const ArrivalCase kArrivalCases[] = {
    {"OwnBoardBackInTheSecondSearch", {}, {}, RunPhase::kSecondSearch, false},
    {"OwnBoardBackBeforeTheUnitToldItsSecondSearch", {}, {}, RunPhase::kLeave, false},
    {"BoardArrivingInThePauseIsAnother", {}, {}, RunPhase::kExtraction, true},
    {"SameSerialInThePauseIsTheOwnBoard", "KS-1", "KS-1", RunPhase::kExtraction, false},
    {"OtherSerialInTheSecondSearchIsAnother", "KS-1", "KS-2", RunPhase::kSecondSearch, true},
    {"SerialOnlyOnOneSideLeavesItToThePhase", "KS-1", {}, RunPhase::kSecondSearch, false},
    {"SerialsThatDifferOnlyInCaseDiffer", "ks-1", "KS-1", RunPhase::kSecondSearch, true},
};

class ArrivalTest : public ::testing::TestWithParam<ArrivalCase> {
 protected:
  void SetUp() override { sim::Reset(); }
};

TEST_P(ArrivalTest, OnlyAnotherBoardIsShownAsArrived) {
  const ArrivalCase& c = GetParam();
  FakeLauncher launcher;
  Shown shown;
  Records records;
  Station station({L"image.sb", kImageSize, std::string(64, 'a')}, {}, std::nullopt, launcher, shown, records);
  PresentDevice found = Rom(L"1-1");
  // The same serial goes into the found event below, as the device list and the unit describe one
  // board.
  found.serial = c.foundSerial;
  PresentDevice arrived = Rom(L"1-1");
  arrived.serial = c.arrivedSerial;
  station.Begin(1000, {found});
  const auto tell = [&station](ULONGLONG now, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) station.UnitLine(now, 1, line);
  };
  tell(1100, {Line(SearchEvent{RunPhase::kFirstSearch, 30}),
              Line(FoundEvent{{.vendorId = kRecoveryRomIds.vendorId,
                               .productId = kRecoveryRomIds.productId,
                               .kind = kRecoveryRomKind,
                               .serial = c.foundSerial}}),
              Line(DownloadEvent{}), DownloadEnd(0, 4, kImageSize), Line(WaitLeaveEvent{RunPhase::kLeave, 10})});
  // The board leaves while the unit's last word is still that it waits for this. In the cases of
  // kLeave it also returns in that state, before the unit has told of either.
  station.DevicesChanged(1200, {});
  if (c.arrivesIn != RunPhase::kLeave) {
    tell(1300, {Line(LeftEvent{RunPhase::kLeave, true}), Line(SearchEvent{RunPhase::kSecondSearch, 30})});
  }
  if (c.arrivesIn == RunPhase::kExtraction) {
    // Back and gone again in the pause: what arrives next is not expected.
    station.DevicesChanged(1400, {found});
    tell(1500, {Line(PauseEvent{180})});
    station.DevicesChanged(1600, {});
  }
  station.DevicesChanged(1700, {arrived});
  // In the cases of kExtraction the board already came back once at 1400, in the second search.
  // That arrival must stay unmentioned, so exactly one entry is expected for another board and not
  // two.
  EXPECT_EQ(shown.busyArrivals, c.another ? std::vector<std::wstring>{L"1-1"} : std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivalTest, ::testing::ValuesIn(kArrivalCases),
                         [](const ::testing::TestParamInfo<ArrivalCase>& c) { return std::string(c.param.name); });

// A unit's lines may lag behind its board: the serial of the board whose
// arrival started the unit already tells its own board from another.
TEST_F(StationTest, SerialOfTheStartingBoardTellsBeforeTheUnitsLines) {
  FakeLauncher launcher;
  Shown shown;
  Records records;
  Station station({L"image.sb", kImageSize, std::string(64, 'a')}, {}, std::nullopt, launcher, shown, records);
  PresentDevice own = Rom(L"1-1");
  own.serial = "KS-1";
  PresentDevice another = Rom(L"1-1");
  another.serial = "KS-2";
  // No line of the unit is given in the whole test, so the serial can come from the device list
  // alone.
  station.Begin(1000, {own});
  station.DevicesChanged(1100, {});
  station.DevicesChanged(1200, {own});
  // The unit's own board went and came back while the port was busy, which is no news. The next
  // arrival, with the other serial, is the one to be shown.
  EXPECT_TRUE(shown.busyArrivals.empty());
  station.DevicesChanged(1300, {});
  station.DevicesChanged(1400, {another});
  EXPECT_EQ(shown.busyArrivals, std::vector<std::wstring>{L"1-1"});
}

// Each port counts its own units' verdicts since the start, whichever
// units ran at the other ports meanwhile.
TEST_F(StationTest, EachPortCountsItsOwnPassedAndFailed) {
  FakeLauncher launcher;
  Shown shown;
  Records records;
  Station station({L"image.sb", kImageSize, std::string(64, 'a')}, {}, std::nullopt, launcher, shown, records);
  station.Begin(1000, {Rom(L"1-1"), Rom(L"1-2")});
  // Plays a unit's end in full: record, end event and an exit of the same status, so that the
  // verdict stands as given and is not turned into a died unit.
  const auto verdict = [&station](ULONGLONG now, int unit, int status) {
    for (const std::string& line : Verdict(status, ResultWord(status))) station.UnitLine(now, unit, line);
    station.UnitExited(now, unit, Exited(status));
  };
  verdict(2000, 1, kExitDeviceNotBack);
  verdict(2000, 2, kExitSuccess);
  // Both boards must leave before they are listed again, or the ports would stay held and units 3
  // and 4 would never start.
  station.DevicesChanged(3000, {});
  station.DevicesChanged(3500, {Rom(L"1-1"), Rom(L"1-2")});
  verdict(4000, 3, kExitExtractionFailed);
  verdict(4000, 4, kExitSuccess);
  std::vector<std::tuple<std::wstring, int, int>> yields;
  for (const StationPort& row : station.Rows()) yields.emplace_back(row.port.str(), row.passed, row.failed);
  // Units 1 and 3 ran at 1-1 and failed with different statuses, which count alike; units 2 and 4
  // passed at 1-2. A count shared by the ports would give 2 and 2 in both rows.
  EXPECT_EQ(yields, (std::vector<std::tuple<std::wstring, int, int>>{{L"1-1", 0, 2}, {L"1-2", 2, 0}}));
}
