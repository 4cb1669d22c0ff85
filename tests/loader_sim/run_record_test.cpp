// Whole runs with --log on the simulated machine: one record per run,
// appended, valid against the schema's record and telling how the run
// ended; a log that cannot be opened ends the run before anything else.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "report/json_line.h"
#include "report/utf8.h"
#include "record_check.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

// Ordered, so that the phases keep the order they ran in.
using Json = nlohmann::ordered_json;

// One way for a run to end, and what its record must then say. deviceFound decides whether port,
// vid and pid are expected or must be absent.
struct RecordCase {
  const char* name;
  std::function<void(WholeRunFixture&)> setUp;  // devices
  std::vector<std::wstring> args;               // "IMAGE" stands for an image file
  int status;
  const char* result;
  bool deviceFound;
  std::vector<std::string> phases;  // in the order they ran
  DWORD error;                      // the system error the record tells, 0 for none
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class RunRecordTest : public WholeRunFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RunRecordTest, OneValidRecordTellsHowTheRunEnded) {
  const RecordCase& c = GetParam();
  const fs::path log = m_dir / "runs.log";
  // Stays empty when the case passes no image, and the checks below use that to decide whether a
  // size and a hash may appear.
  std::wstring image;
  std::vector<std::wstring> args{L"--log", log.wstring()};
  // The assignment inside the conditional keeps the path of the written image for later and passes
  // it on as the argument in one step.
  for (const std::wstring& arg : c.args) args.push_back(arg == L"IMAGE" ? image = WriteImage(kImageLength) : arg);
  c.setUp(*this);
  EXPECT_EQ(Run(args), c.status);

  EXPECT_TRUE(Validates(log, "records"));
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  // With exceptions turned off a malformed line gives a discarded value, which is no object, so
  // the next check fails and shows the line instead of the test ending by a throw.
  const Json record = Json::parse(lines[0], nullptr, false);
  ASSERT_TRUE(record.is_object()) << lines[0];
  EXPECT_EQ(record.value("status", -1), c.status);
  EXPECT_EQ(record.value("result", ""), c.result);
  EXPECT_EQ(record.value("version", ""), KL_VERSION);
  // The fallback "?" can match no expected value, so the record must have this member even for a
  // run without an image, where it is the empty string.
  EXPECT_EQ(record.value("image", "?"), Utf8(image));
  // Size and hash are left out altogether when there was no image, not written as zero or empty.
  EXPECT_EQ(record.contains("image_size"), !image.empty());
  EXPECT_EQ(record.contains("image_sha256"), !image.empty());
  if (c.deviceFound) {
    // These are the recovery ROM's port and ids even in the case where the board later comes back
    // with its normal mode ids.
    EXPECT_EQ(record.value("port", ""), "1-1");
    EXPECT_EQ(record.value("vid", ""), Hex4(kRecoveryRomIds.vendorId));
    EXPECT_EQ(record.value("pid", ""), Hex4(kRecoveryRomIds.productId));
  } else {
    EXPECT_FALSE(record.contains("port") || record.contains("vid") || record.contains("pid")) << lines[0];
  }
  std::vector<std::string> phases;
  double phaseSeconds = 0;
  // Copied into a named object because items() refers to what it is called on; a temporary would
  // be gone before the loop below used it.
  const Json phaseTimes = record.value("phases", Json::object());
  for (const auto& [name, seconds] : phaseTimes.items()) {
    // The names are gathered in the order they stand in the record, so the comparison below checks
    // the order of the phases as well as which ones ran.
    phases.push_back(name);
    phaseSeconds += seconds.get<double>();
  }
  EXPECT_EQ(phases, c.phases);
  // Both in seconds: the phases lie within the run.
  EXPECT_LE(phaseSeconds, record.value("seconds", 0.0) + 1e-9);
  // A record without an error gives the fallback 0, the same value the cases use for none. The
  // timed out download must give WAIT_TIMEOUT here.
  EXPECT_EQ(record.value(Json::json_pointer("/error/code"), 0u), c.error) << lines[0];
  // The log's handle ends with the run.
  EXPECT_EQ(sim::OpenHandles().files, 0);
}

void Nothing(WholeRunFixture&) {}

// The phases of a run that gets to its end. A run that stops early lists just the first of them:
// one that finds no device has load and first_search, and one that stops while sending adds
// download.
const std::vector<std::string> kAllPhases{"load",          "first_search", "download",   "leave",
                                          "second_search", "extraction",   "final_leave"};

INSTANTIATE_TEST_SUITE_P(Endings, RunRecordTest,
                         ::testing::Values(RecordCase{"Success",
                                                      [](WholeRunFixture& f) { f.Script(1000, 3000, 60000); },
                                                      {L"/f", L"IMAGE"},
                                                      kExitSuccess,
                                                      "success",
                                                      true,
                                                      kAllPhases,
                                                      0},
                                           // The record names the device the image went to, not the
                                           // one that came back in normal operation.
                                           RecordCase{"BackInNormalOperation",
                                                      [](WholeRunFixture&) {
                                                        // Built with kImageReports, unlike the ROM of
                                                        // DownloadTimeout, whose run gets no further than
                                                        // the download.
                                                        const int rom = sim::AddSilently(WholeRunFixture::Rom(
                                                            std::make_shared<RecordingDevice>(kImageReports)));
                                                        sim::At(1000, [rom] { sim::Unplug(rom); });
                                                        // The device is plugged in from inside the timed
                                                        // step, and its removal is set up there too, because
                                                        // its id does not exist before Plug returns it.
                                                        sim::At(3000, [] {
                                                          sim::HidInterface normal = Interface(
                                                              kNormalModeIds.vendorId, kNormalModeIds.productId,
                                                              std::make_shared<RecordingDevice>());
                                                          // Taking over the ROM's port is what ties this
                                                          // device to the board that left, as its ids are
                                                          // different ones.
                                                          normal.port = L"1-1";
                                                          const int back = sim::Plug(normal);
                                                          sim::At(60000, [back] { sim::Unplug(back); });
                                                        });
                                                      },
                                                      {L"/f", L"IMAGE"},
                                                      kExitSuccess,
                                                      "success",
                                                      true,
                                                      kAllPhases,
                                                      0},
                                           RecordCase{"NotFound",
                                                      Nothing,
                                                      {L"/f", L"IMAGE"},
                                                      kExitDeviceNotFound,
                                                      "not-found",
                                                      false,
                                                      {"load", "first_search"},
                                                      0},
                                           RecordCase{"DownloadTimeout",
                                                      [](WholeRunFixture&) {
                                                        // This ROM is never unplugged by the test, and the
                                                        // run gives up on it during the download with a
                                                        // system error to record.
                                                        sim::AddSilently(
                                                            WholeRunFixture::Rom(std::make_shared<RecordingDevice>()));
                                                      },
                                                      {L"/f", L"IMAGE"},
                                                      kExitDeviceTimeout,
                                                      "download-timeout",
                                                      true,
                                                      {"load", "first_search", "download"},
                                                      WAIT_TIMEOUT},
                                           RecordCase{"Usage", Nothing, {L"/h"}, kExitSuccess, "usage", false, {}, 0}),
                         [](const ::testing::TestParamInfo<RecordCase>& c) { return std::string(c.param.name); });

// Each run adds its own line to what the log holds.
TEST_F(WholeRunFixture, EachRunAppendsItsRecord) {
  // Both runs use one log and need no image or device. The order of the two results shows that the
  // second run added to the file and did not replace it.
  const fs::path log = m_dir / "runs.log";
  ASSERT_EQ(Run({L"/h", L"--log", log.wstring()}), kExitSuccess);
  ASSERT_EQ(Run({L"/v", L"--log", log.wstring()}), kExitSuccess);
  EXPECT_TRUE(Validates(log, "records"));
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[0], nullptr, false).value("result", ""), "usage");
  EXPECT_EQ(Json::parse(lines[1], nullptr, false).value("result", ""), "version");
}

// A log path that cannot be opened, the system error it must give, and the rest of the command
// line. The arguments vary so that the early end is shown for a download, for the usage text and
// for JSON output.
struct UnopenableCase {
  const char* name;
  const char* path;  // below the test's folder; empty: the empty path
  DWORD error;
  std::vector<std::wstring> args;
};

void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.name; }

class UnopenableLogTest : public WholeRunFixture, public ::testing::WithParamInterface<UnopenableCase> {};

// Before the image is read or a device looked for: the clock has not moved
// and the device present was not opened.
TEST_P(UnopenableLogTest, EndsTheRunAtOnceWithStatus2) {
  const UnopenableCase& c = GetParam();
  // The existing folder serves two cases: named as the log it is refused with access denied, and
  // as the parent of the absent folder "missing" it leads to a path that is not found.
  fs::create_directories(m_dir / "folder");
  // The empty path is passed as it is, since joining it to the test's folder would name that
  // folder instead.
  const std::wstring log = *c.path == '\0' ? L"" : (m_dir / c.path).wstring();
  const int rom = sim::AddSilently(Rom(std::make_shared<RecordingDevice>()));
  std::vector<std::wstring> args{L"--log", log};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Decides which form of output is checked below: none at all on standard output, or a valid
  // series of events.
  const bool json = std::find(args.begin(), args.end(), L"/j") != args.end();

  // A missing image ends with this same status, and two of the cases name one. The error text, and
  // in JSON the result word, are what show that the log was the reason.
  EXPECT_EQ(Run(args), kExitImageOpenFailed);
  EXPECT_EQ(sim::NowMs(), 0);
  EXPECT_EQ(sim::OpenDeviceHandles(rom), 0);
  EXPECT_EQ(sim::OpenHandles().files, 0);
  // The message goes to the error stream with or without /j, so standard output stays free for
  // events.
  EXPECT_EQ(sim::ErrorText(), L"kestrumloader: the log file " + log + L" could not be opened for appending: error " +
                                  std::to_wstring(c.error) + L": " + platform::SystemErrorText(c.error) + L".\n");
  // A failed open must not have created the absent folder on the way.
  EXPECT_FALSE(fs::exists(m_dir / "folder" / "missing"));
  if (!json) {
    // Even with /h nothing is printed here, so the log is opened before the usage text is written.
    EXPECT_EQ(sim::ConsoleText(), L"");
    return;
  }
  // The events are written to a file because the validator takes a path, and the file is then read
  // back as lines.
  const fs::path events = m_dir / "events.jsonl";
  std::ofstream(events, std::ios::binary) << Utf8(sim::ConsoleText());
  EXPECT_TRUE(Validates(events, "events"));
  const std::vector<std::string> lines = Lines(events);
  ASSERT_FALSE(lines.empty());
  // The end event carries the word for this failure and the same error code as the message on the
  // error stream.
  const Json end = Json::parse(lines.back(), nullptr, false);
  EXPECT_EQ(end.value("result", ""), "log-open-failed") << lines.back();
  EXPECT_EQ(end.value(Json::json_pointer("/error/code"), 0u), c.error) << lines.back();
}

// The empty path is tried with and without /j, so both forms of output are covered for one and the
// same error.
INSTANTIATE_TEST_SUITE_P(
    Paths, UnopenableLogTest,
    ::testing::Values(
        UnopenableCase{"Folder", "folder", ERROR_ACCESS_DENIED, {L"/f", L"missing.sb"}},
        UnopenableCase{"MissingFolder", "folder/missing/runs.log", ERROR_PATH_NOT_FOUND, {L"/f", L"missing.sb", L"/j"}},
        UnopenableCase{"EmptyPath", "", ERROR_PATH_NOT_FOUND, {L"/h"}},
        UnopenableCase{"EmptyPathJson", "", ERROR_PATH_NOT_FOUND, {L"/h", L"/j"}}),
    [](const ::testing::TestParamInfo<UnopenableCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace kltest

namespace kltest {
namespace {

// A serial number as the device gives it, and the text expected for it. An empty optional in
// serial is a board without one, and in shown it means that the member must be absent.
struct SerialCase {
  const char* name;
  std::optional<std::wstring> serial;  // the ROM's
  std::optional<std::string> shown;    // in the record and the found event
};

void PrintTo(const SerialCase& c, std::ostream* out) { *out << c.name; }

class BoardIdentityTest : public WholeRunFixture, public ::testing::WithParamInterface<SerialCase> {};

// The record and the found event say which board: its serial as printable
// text only, left out when it has none; how it is attached.
TEST_P(BoardIdentityTest, RecordAndFoundEventNameTheBoard) {
  const SerialCase& c = GetParam();
  const fs::path log = m_dir / "runs.log";
  // The ROM is changed before it is added, and its report lengths are read again at the end as the
  // expected values.
  sim::HidInterface rom = Rom(std::make_shared<RecordingDevice>());
  rom.serial = c.serial;
  rom.speedMbps = 480;
  sim::AddSilently(rom);
  // The run is meant to end in the download. By then the device has been found, so both the event
  // and the record have the board's details.
  EXPECT_EQ(Run({L"/f", WriteImage(kImageLength), L"--json", L"--log", log.wstring()}), kExitDeviceTimeout);
  EXPECT_TRUE(Validates(log, "records"));
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  const Json record = Json::parse(lines[0], nullptr, false);
  std::optional<Json> found;
  std::istringstream events(Utf8(sim::ConsoleText()));
  for (std::string line; std::getline(events, line);) {
    const Json event = Json::parse(line, nullptr, false);
    // Lines that are no JSON object are passed over, and if several found events came the last
    // would be kept.
    if (event.is_object() && event.value("event", "") == "found") found = event;
  }
  // Must stop the test here when no such event came, because the loop below reads the optional's
  // value.
  ASSERT_TRUE(found);
  // The record and the event are held to the same values, so a detail that reaches one and not the
  // other fails, and the trace shows which.
  for (const Json& told : {record, *found}) {
    SCOPED_TRACE(told.dump());
    // An absent member turns into an empty optional, so a missing serial and an empty one do not
    // compare equal.
    EXPECT_EQ(told.contains("serial") ? std::optional(told["serial"].get<std::string>()) : std::nullopt, c.shown);
    EXPECT_EQ(told.value("usb_speed_mbps", 0.0), 480.0);
    EXPECT_EQ(told.value("input_report_length", 0), rom.inputReportLength);
    EXPECT_EQ(told.value("output_report_length", 0), rom.outputReportLength);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Serials, BoardIdentityTest,
    ::testing::Values(SerialCase{"None", std::nullopt, std::nullopt},
                      SerialCase{"Printable", L"KS-0042 A", "KS-0042 A"},
                      // Control characters, a backslash and other text never reach a terminal as they are.
                      SerialCase{"Unprintable", std::wstring(L"a\x1b[2J\\\x7f\xe9\x20ac\n") + L"\U0001F600",
                                 "a\\u001B[2J\\\\\\u007F\\u00E9\\u20AC\\u000A\\uD83D\\uDE00"}),
    [](const ::testing::TestParamInfo<SerialCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace kltest
