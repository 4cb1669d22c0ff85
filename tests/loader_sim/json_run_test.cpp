// Whole runs with /j on the simulated machine, one for every way a run
// ends: standard output holds JSON lines only, each valid against the
// schema in doc/, the end event last with the run's status and word, and
// the console text of the run kept as message events.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "report/utf8.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

struct JsonCase {
  const char* name;
  std::function<void(WholeRunFixture&)> setUp;  // devices and faults
  std::vector<std::wstring> args;               // before /j; "IMAGE" stands for an image file
  int status;
  const char* result;
};

// GoogleTest finds this overload by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* out) { *out << c.name; }

class JsonRunTest : public WholeRunFixture, public ::testing::WithParamInterface<JsonCase> {
 protected:
  // The lines of standard output, checked against the schema.
  std::vector<std::string> ValidLines() {
    // The simulated console holds wide text, while the validator and the comparisons below work on
    // UTF-8 bytes.
    const std::string text = Utf8(sim::ConsoleText());
    const fs::path file = m_dir / "events.jsonl";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the validator reads the file.
    std::ofstream(file, std::ios::binary) << text;
    const std::string command =
        std::string("python3 ") + KL_JSON_VALIDATOR + " " + KL_EVENT_SCHEMA + " events " + file.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
    std::vector<std::string> lines;
    // Text after the last line break is not returned, so "a\nb" gives just "a".
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
    }
    return lines;
  }
};

// Checks the frame of a run's output: a start event first, and an end event last that carries the
// same status as the process and the case's word.
TEST_P(JsonRunTest, EveryLineIsAnEventAndTheLastOneEndsTheRun) {
  const JsonCase& c = GetParam();
  std::vector<std::wstring> args;
  // The image has to exist on disk before the run, so the placeholder is swapped for the path of a
  // freshly written file.
  for (const std::wstring& arg : c.args) args.push_back(arg == L"IMAGE" ? WriteImage(kImageLength) : arg);
  args.push_back(L"/j");
  c.setUp(*this);
  EXPECT_EQ(Run(args), c.status);
  const std::vector<std::string> lines = ValidLines();
  ASSERT_FALSE(lines.empty());
  // Searching backwards from position 0 can match at position 0 alone, which makes this a prefix
  // test.
  EXPECT_EQ(lines.front().rfind(R"({"event":"start",)", 0), 0u) << lines.front();
  // For the case NotFound this looks for the status number, a comma and then "result":"not-found"
  // with its closing quote. The comma and the quote keep a longer number or word from matching by
  // its beginning.
  EXPECT_NE(lines.back().find(R"("status":)" + std::to_string(c.status) + R"(,"result":")" + c.result + "\""),
            std::string::npos)
      << lines.back();
}

void Nothing(WholeRunFixture&) {}

// The cases follow a run from its options to its end, each stopping one step later or for another
// reason. Script's arguments are the times of the ROM's steps, and -1 leaves a step out: without
// the second the run ends as not-back, without the third as extraction-failed. The case names
// become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Endings, JsonRunTest,
    ::testing::Values(
        JsonCase{"Usage", Nothing, {L"/h"}, kExitSuccess, "usage"},
        JsonCase{"Version", Nothing, {L"/v"}, kExitSuccess, "version"},
        JsonCase{"List", [](WholeRunFixture& f) { f.Script(-1, -1, -1); }, {L"/l"}, kExitSuccess, "listed"},
        JsonCase{"NoImage", Nothing, {L"fw.sb"}, kExitNoImage, "no-image"},
        JsonCase{"MissingImage", Nothing, {L"/f", L"missing.sb"}, kExitImageOpenFailed, "image-open-failed"},
        JsonCase{"NoMemory",
                 [](WholeRunFixture&) { sim::FailAllocationsAfter(0); },
                 {L"/f", L"IMAGE"},
                 kExitImageTooLarge,
                 "image-too-large"},
        JsonCase{"MonitorFails",
                 [](WholeRunFixture&) { sim::FailThreadCreation(true); },
                 {L"/f", L"IMAGE"},
                 kExitFrameworkFailed,
                 "setup-failed"},
        JsonCase{"NotFound", Nothing, {L"/f", L"IMAGE"}, kExitDeviceNotFound, "not-found"},
        JsonCase{"NormalOperation",
                 [](WholeRunFixture&) {
                   // A board is present but already in normal operation, which must be told apart
                   // from finding none at all.
                   sim::AddSilently(Interface(kNormalModeIds.vendorId, kNormalModeIds.productId,
                                              std::make_shared<RecordingDevice>()));
                 },
                 {L"/f", L"IMAGE"},
                 kExitNotInRecoveryMode,
                 "not-recovery-mode"},
        JsonCase{"Refused",
                 [](WholeRunFixture&) {
                   // The ids match but the open is refused, so the run must report access-denied
                   // and not not-found.
                   sim::HidInterface refused = WholeRunFixture::Rom(std::make_shared<RecordingDevice>());
                   refused.opensForReadWrite = false;
                   sim::AddSilently(refused);
                 },
                 {L"/f", L"IMAGE"},
                 kExitAccessDenied,
                 "access-denied"},
        JsonCase{"DownloadTimeout",
                 [](WholeRunFixture&) { sim::AddSilently(WholeRunFixture::Rom(std::make_shared<RecordingDevice>())); },
                 {L"/f", L"IMAGE"},
                 kExitDeviceTimeout,
                 "download-timeout"},
        JsonCase{"NotBack",
                 [](WholeRunFixture& f) { f.Script(1000, -1, -1); },
                 {L"/f", L"IMAGE"},
                 kExitDeviceNotBack,
                 "not-back"},
        JsonCase{"ExtractionFails",
                 [](WholeRunFixture& f) { f.Script(1000, 3000, -1); },
                 {L"/f", L"IMAGE", L"/p", L"1-1"},
                 kExitExtractionFailed,
                 "extraction-failed"},
        JsonCase{"Success",
                 [](WholeRunFixture& f) { f.Script(1000, 3000, 60000); },
                 {L"/f", L"IMAGE"},
                 kExitSuccess,
                 "success"},
        JsonCase{"Confirmed",
                 [](WholeRunFixture& f) {
                   f.Script(1000, 3000, 60000);
                   // The board shows up in normal operation 1000 ms after the last scripted step
                   // at 60000, within the limit given to --confirm. NotConfirmed runs the same
                   // script without this device.
                   sim::At(61000, [] {
                     sim::Plug(Interface(kNormalModeIds.vendorId, kNormalModeIds.productId,
                                         std::make_shared<RecordingDevice>()));
                   });
                 },
                 {L"/f", L"IMAGE", L"--confirm", L"5"},
                 kExitSuccess,
                 "success"},
        JsonCase{"NotConfirmed",
                 [](WholeRunFixture& f) { f.Script(1000, 3000, 60000); },
                 {L"/f", L"IMAGE", L"--confirm", L"5"},
                 kExitNotConfirmed,
                 "not-confirmed"}),
    [](const ::testing::TestParamInfo<JsonCase>& c) { return std::string(c.param.name); });

// Nothing of the console is lost: its lines, in order, are the messages.
TEST_F(WholeRunFixture, JsonMessagesAreTheConsoleLines) {
  // The same run is made twice, first as plain text and then with --json, and the two are compared
  // line by line. Both use the same image file, so that its path reads the same in both outputs.
  const std::wstring file = WriteImage(kImageLength);
  Script(1000, 3000, 60000);
  ASSERT_EQ(Run({L"/f", file}), kExitSuccess);
  std::string expected;
  std::wstring console = sim::ConsoleText();
  for (std::size_t at = 0, end; (end = console.find(L'\n', at)) != std::wstring::npos; at = end + 1) {
    const std::wstring line = console.substr(at, end - at);
    // Lines of nothing but blanks and tabs are left out of the expected text, since they have no
    // message event of their own.
    if (line.find_first_not_of(L" \t") != std::wstring::npos) expected += Utf8(line) + "\n";
  }

  // The second run needs a fresh simulation, and the script has to be set up again after the reset
  // because its devices and times belong to the first one.
  sim::Reset();
  Script(1000, 3000, 60000);
  ASSERT_EQ(Run({L"/f", file, L"--json"}), kExitSuccess);
  std::string messages;
  const std::string json = Utf8(sim::ConsoleText());
  const std::string key = R"("event":"message",)";
  for (std::size_t at = 0; (at = json.find(key, at)) != std::string::npos; ++at) {
    // The 8 is the length of the marker "text":" itself, so the position found is the first
    // character of the message.
    const std::size_t text = json.find(R"("text":")", at) + 8;
    // The message runs to the first quote followed by a closing brace, which needs text to be the
    // event's last member. It is compared as written in the JSON, without undoing escapes, so the
    // console lines of this run must be ones that JSON leaves unchanged.
    messages += json.substr(text, json.find("\"}", text) - text) + "\n";
  }
  EXPECT_EQ(messages, expected);
}

}  // namespace
}  // namespace kltest
