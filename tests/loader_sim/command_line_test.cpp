#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run_wmain.h"
#include "driver/command_line.h"
#include "report/json_line.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

const std::wstring kUsage =
    L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file to "
    L"load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n"
    L"\t-v or /v - prints the program's name and version.\n\t-q or /q - no status line on standard error.\n"
    L"\t-p or /p <port> - uses only the Kestrum at this USB port, such as 1-1 (see /l).\n"
    L"\t-l or /l - lists the Kestrum devices present with their USB ports, and loads nothing.\n";
const std::wstring kVersion = L"kestrumloader " KL_VERSION L"\n";

// Reads the program's name followed by `args` and prints what they ask
// for, as the program does.
bool Parse(std::vector<std::wstring> args, CString& fileName, RunOptions& options) {
  args.insert(args.begin(), L"kestrumloader");
  std::vector<wchar_t*> argv = WideArgv(args);
  const bool goOn = ReadCommandLine(static_cast<int>(args.size()), argv.data(), fileName, options);
  PrintPrintouts(options);
  return goOn;
}

struct Case {
  std::vector<std::wstring> args;  // after the program's name
  std::wstring fileName;
  int usageCount;
  bool goOn;
};

class CommandLineTest : public SimTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLineTest, SetsFileNameAndPrintsUsage) {
  const Case& c = GetParam();
  CString fileName;
  RunOptions options;
  EXPECT_EQ(Parse(c.args, fileName, options), c.goOn);
  EXPECT_EQ(fileName.str(), c.fileName);
  std::wstring expected;
  for (int i = 0; i < c.usageCount; ++i) expected += kUsage;
  EXPECT_EQ(sim::ConsoleText(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(Case{{}, L"", 1, false}, Case{{L"/?"}, L"", 1, false}, Case{{L"/h"}, L"", 1, false},
                      Case{{L"-h"}, L"", 1, false}, Case{{L"/H"}, L"", 1, false}, Case{{L"-H"}, L"", 1, false},
                      Case{{L"-?"}, L"", 0, true}, Case{{L"/help"}, L"", 0, true}, Case{{L"--help"}, L"", 1, false},
                      Case{{L"/h", L"-h"}, L"", 2, false}, Case{{L"/f", L"fw.sb", L"/h"}, L"fw.sb", 1, false},
                      Case{{L"/f", L"/h"}, L"/h", 0, true}, Case{{L"/f"}, L"", 0, true},
                      Case{{L"/f", L"a.sb", L"/f"}, L"a.sb", 0, true},
                      Case{{L"/f", L"a.sb", L"-F", L"b.sb"}, L"b.sb", 0, true}, Case{{L"fw.sb"}, L"", 0, true},
                      Case{{L"/ffw.sb"}, L"", 0, true}));

// The options beyond the file and the usage text: the version, the quiet
// switch, the port (the next element taken whole), the listing, JSON lines,
// the log and the station's options. A value is never taken as an option or
// a file name, and a value that cannot be taken names its option.
struct OptionCase {
  std::vector<std::wstring> args;
  std::wstring console;
  bool goOn;
  RunOptions expected;
  std::wstring fileName;
};

// A failure names its row by its arguments.
void PrintTo(const OptionCase& c, std::ostream* out) {
  for (const std::wstring& arg : c.args) *out << ::testing::PrintToString(arg) << ' ';
}

class OptionTest : public SimTest, public ::testing::WithParamInterface<OptionCase> {};

std::vector<std::wstring> Texts(const std::vector<CString>& list) {
  std::vector<std::wstring> texts;
  for (const CString& text : list) texts.push_back(text.str());
  return texts;
}

std::optional<std::wstring> Text(const std::optional<CString>& text) {
  if (!text) return std::nullopt;
  return text->str();
}

TEST_P(OptionTest, SetsTheRunsOptionsOrPrintsTheVersion) {
  const OptionCase& c = GetParam();
  CString fileName;
  RunOptions options;
  EXPECT_EQ(Parse(c.args, fileName, options), c.goOn);
  const RunOptions& expected = c.expected;
  EXPECT_EQ(options.quiet, expected.quiet);
  EXPECT_EQ(options.list, expected.list);
  EXPECT_EQ(options.json, expected.json);
  EXPECT_EQ(options.port.str(), expected.port.str());
  EXPECT_EQ(Texts(options.ports), Texts(expected.ports));
  EXPECT_EQ(options.watch, expected.watch);
  EXPECT_EQ(options.units, expected.units);
  EXPECT_EQ(options.confirmSeconds, expected.confirmSeconds);
  EXPECT_EQ(options.journal, expected.journal);
  EXPECT_EQ(options.unit, expected.unit);
  EXPECT_EQ(options.imageSha256, expected.imageSha256);
  EXPECT_EQ(Text(options.imageHandle), Text(expected.imageHandle));
  EXPECT_EQ(options.imageLength, expected.imageLength);
  EXPECT_EQ(options.badOption.str(), expected.badOption.str());
  EXPECT_EQ(Text(options.logFile), Text(expected.logFile));
  EXPECT_EQ(fileName.str(), c.fileName);
  EXPECT_EQ(sim::ConsoleText(), c.console);
}

RunOptions Defaults() { return {}; }
// A unit's image that names none: what was taken, and the option named.
RunOptions BadImage(std::optional<CString> handle, std::optional<std::uint64_t> length, const wchar_t* option) {
  RunOptions options;
  options.imageHandle = std::move(handle);
  options.imageLength = length;
  options.badOption = option;
  return options;
}
RunOptions Quiet() {
  RunOptions options;
  options.quiet = true;
  return options;
}
// Every /p given, the last one the port.
RunOptions Ports(std::vector<CString> ports, bool list = false) {
  RunOptions options;
  if (!ports.empty()) options.port = ports.back();
  options.ports = std::move(ports);
  options.list = list;
  return options;
}
// The defaults with what `set` changes.
RunOptions With(void (*set)(RunOptions&)) {
  RunOptions options;
  set(options);
  return options;
}
RunOptions Units(int units) {
  RunOptions options;
  options.units = units;
  return options;
}
RunOptions Bad(const wchar_t* option) {
  RunOptions options;
  options.badOption = option;
  return options;
}
RunOptions Watch() {
  return With([](RunOptions& o) { o.watch = true; });
}

const std::wstring kSha256 = L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kSha256Bytes(kSha256.begin(), kSha256.end());

// The options come from functions: a RunOptions braced in place in this
// table makes GCC 12 at -O3 warn that its string may be used uninitialised.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTest,
    ::testing::Values(OptionCase{{L"/v"}, kVersion, false, Defaults(), L""}, OptionCase{{L"-V"}, kVersion, false, Defaults(), L""},
                      OptionCase{{L"--version"}, kVersion, false, Defaults(), L""},
                      OptionCase{{L"-version"}, L"", true, Defaults(), L""},
                      OptionCase{{L"/v", L"/h"}, kVersion + kUsage, false, Defaults(), L""},
                      OptionCase{{L"/f", L"/v"}, L"", true, Defaults(), L"/v"},
                      OptionCase{{L"/Q", L"/f", L"fw.sb"}, L"", true, Quiet(), L"fw.sb"},
                      OptionCase{{L"/f", L"-q"}, L"", true, Defaults(), L"-q"},
                      OptionCase{{L"/p", L"1-1"}, L"", true, Ports({L"1-1"}), L""},
                      OptionCase{{L"-P", L"3-2.4", L"/f", L"a.sb"}, L"", true, Ports({L"3-2.4"}), L"a.sb"},
                      OptionCase{{L"/p", L"/f", L"a.sb"}, L"", true, Ports({L"/f"}), L""},
                      OptionCase{{L"/p", L"1-1", L"-p", L"1-2"}, L"", true, Ports({L"1-1", L"1-2"}), L""},
                      OptionCase{{L"/f", L"a.sb", L"/p"}, L"", true, Defaults(), L"a.sb"},
                      OptionCase{{L"/L"}, L"", true, Ports({}, true), L""},
                      OptionCase{{L"-l", L"/p", L"2-1"}, L"", true, Ports({L"2-1"}, true), L""},
                      OptionCase{{L"/list"}, L"", true, Defaults(), L""}));

// The station (/w) and what it hands its units.
INSTANTIATE_TEST_SUITE_P(
    Station, OptionTest,
    ::testing::Values(
        OptionCase{{L"/w", L"/f", L"fw.sb"}, L"", true, Watch(), L"fw.sb"},
        OptionCase{{L"-W"}, L"", true, Watch(), L""}, OptionCase{{L"--watch"}, L"", true, Watch(), L""},
        // Long options keep their case.
        OptionCase{{L"--Watch"}, L"", true, Defaults(), L""},
        OptionCase{{L"/w", L"/h"}, kUsage, false, Watch(), L""},
        OptionCase{{L"/w", L"/l"}, L"", true, With([](RunOptions& o) { o.watch = o.list = true; }), L""},
        OptionCase{{L"/w", L"/p", L"1-1", L"-p", L"1-2"}, L"", true, With([](RunOptions& o) {
                     o.watch = true;
                     o.port = L"1-2";
                     o.ports = {L"1-1", L"1-2"};
                   }),
                   L""},
        OptionCase{{L"--units", L"5"}, L"", true, Units(5), L""},
        OptionCase{{L"--units", L"1000000"}, L"", true, Units(1000000), L""},
        OptionCase{{L"--units", L"3", L"--units", L"4"}, L"", true, Units(4), L""},
        // 0, not a whole number, too large (even for an int), none at all.
        OptionCase{{L"--units", L"0"}, L"", true, Bad(L"--units"), L""},
        OptionCase{{L"--units", L"12x"}, L"", true, Bad(L"--units"), L""},
        OptionCase{{L"--units", L"-1"}, L"", true, Bad(L"--units"), L""},
        OptionCase{{L"--units", L"1000001"}, L"", true, Bad(L"--units"), L""},
        OptionCase{{L"--units", L"99999999999"}, L"", true, Bad(L"--units"),
                   L""},
        OptionCase{{L"--units", L""}, L"", true, Bad(L"--units"), L""},
        // The value is taken whole; an option without one is left alone.
        OptionCase{{L"--units", L"/w"}, L"", true, Bad(L"--units"), L""},
        OptionCase{{L"/w", L"--units"}, L"", true, Watch(), L""},
        // The first value that cannot be taken is the one named.
        OptionCase{{L"--unit", L"0", L"--units", L"x"}, L"", true, Bad(L"--unit"),
                   L""},
        OptionCase{{L"--unit", L"3"}, L"", true, With([](RunOptions& o) { o.unit = 3; }), L""},
        OptionCase{{L"--unit", L"0"}, L"", true, Bad(L"--unit"), L""},
        OptionCase{{L"--image-sha256", kSha256}, L"", true, With([](RunOptions& o) { o.imageSha256 = kSha256Bytes; }),
                   L""},
        // Lower case only, and exactly 64 digits.
        OptionCase{{L"--image-sha256", L"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"}, L"", true,
                   Bad(L"--image-sha256"), L""},
        OptionCase{{L"--image-sha256", kSha256.substr(1)}, L"", true,
                   Bad(L"--image-sha256"), L""},
        OptionCase{{L"--image-sha256", kSha256 + L"0"}, L"", true,
                   Bad(L"--image-sha256"), L""},
        OptionCase{{L"--image-handle", L"3", L"--image-length", L"4294967295"}, L"", true, With([](RunOptions& o) {
                     o.imageHandle = L"3";
                     o.imageLength = 4294967295u;
                   }),
                   L""},
        // A length the download cannot announce, none, or one without the
        // other: no image is named.
        OptionCase{{L"--image-handle", L"3", L"--image-length", L"4294967296"}, L"", true,
                   BadImage(L"3", {}, L"--image-length"), L""},
        OptionCase{{L"--image-handle", L"3", L"--image-length", L"0"}, L"", true, BadImage(L"3", {}, L"--image-length"),
                   L""},
        OptionCase{{L"--image-handle", L"3"}, L"", true, BadImage(L"3", {}, L"--image-handle"), L""},
        OptionCase{{L"--image-length", L"8"}, L"", true, BadImage({}, 8, L"--image-length"), L""},
        OptionCase{{L"--journal"}, L"", true, With([](RunOptions& o) { o.journal = true; }), L""},
        OptionCase{{L"--confirm", L"45"}, L"", true, With([](RunOptions& o) { o.confirmSeconds = 45; }), L""},
        OptionCase{{L"--confirm", L"0"}, L"", true, Bad(L"--confirm"), L""},
        OptionCase{{L"--confirm", L"1m"}, L"", true, Bad(L"--confirm"), L""},
        OptionCase{{L"/w", L"/f", L"fw.sb", L"--log", L"units.jsonl"}, L"", true, With([](RunOptions& o) {
                     o.watch = true;
                     o.logFile = L"units.jsonl";
                   }),
                   L"fw.sb"},
        // A log named empty is kept as given; one without a name is none.
        OptionCase{{L"/w", L"--log", L""}, L"", true, With([](RunOptions& o) {
                     o.watch = true;
                     o.logFile = L"";
                   }),
                   L""},
        OptionCase{{L"/w", L"--log"}, L"", true, Watch(), L""},
        OptionCase{{L"/w", L"/f", L"fw.sb", L"/p", L"1-1", L"--units", L"2", L"--journal", L"--json", L"--log",
                    L"units.jsonl"},
                   L"", true, With([](RunOptions& o) {
                     o.watch = o.journal = o.json = true;
                     o.port = L"1-1";
                     o.ports = {L"1-1"};
                     o.units = 2;
                     o.logFile = L"units.jsonl";
                   }),
                   L"fw.sb"},
        // A unit's command line as the station gives it.
        OptionCase{{L"/f", L"fw.sb", L"--image-sha256", kSha256, L"/q", L"--unit", L"7"}, L"", true,
                   With([](RunOptions& o) {
                     o.imageSha256 = kSha256Bytes;
                     o.quiet = true;
                     o.unit = 7;
                   }),
                   L"fw.sb"}));

// --tag: a key of ASCII letters, digits, '_' and '-', checked; the value
// kept whole (an '=' in it, nothing at all, text that needs escaping in
// JSON). A key given again keeps its first place and takes the last value.
TEST_F(SimTest, TagsKeepTheirValuesAndRefuseOtherKeys) {
  struct TagCase {
    std::vector<std::wstring> args;
    const char* tagsJson;  // as the record carries them; null: refused
  };
  const TagCase cases[] = {
      {{L"--tag", L"order=4711", L"--tag", L"line-2_B=a=b c"}, R"({"tags":{"order":"4711","line-2_B":"a=b c"}})"},
      {{L"--tag", L"op="}, R"({"tags":{"op":""}})"},
      {{L"--tag", L"op=K\u00e4t \"x\"\n"}, R"({"tags":{"op":"K\u00e4t \"x\"\n"}})"},
      {{L"--tag", L"a=1", L"--tag", L"b=2", L"--tag", L"a=3"}, R"({"tags":{"a":"3","b":"2"}})"},
      {{L"--tag"}, "{}"},
      {{L"--tag", L"=x"}, nullptr},
      {{L"--tag", L"order"}, nullptr},
      {{L"--tag", L"work order=1"}, nullptr},
      {{L"--tag", L"\u00e4=1"}, nullptr},
      {{L"--tag", L"op.x=1", L"--tag", L"ok=1"}, nullptr},
  };
  for (const TagCase& c : cases) {
    CString fileName;
    RunOptions options;
    Parse(c.args, fileName, options);
    const std::wstring shown = c.args.size() > 1 ? c.args[1] : L"";
    if (c.tagsJson == nullptr) {
      EXPECT_EQ(options.badOption.str(), L"--tag") << shown;
      EXPECT_NE(options.badOptionTakes.find(L"\"" + c.args[1] + L"\""), std::wstring::npos) << shown;
      continue;
    }
    EXPECT_EQ(options.badOption.str(), L"") << shown;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    AddRunContext(object, TaggedContext(options.tags));
    EXPECT_EQ(JsonLine(object), std::string(c.tagsJson) + "\n") << shown;
  }
}

}  // namespace
}  // namespace kltest
