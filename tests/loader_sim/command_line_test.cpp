#include <string>
#include <vector>

#include "app/run_wmain.h"
#include "driver/command_line.h"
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

// The options added after the original ones: the version, the quiet
// switch, the port (the next element taken whole) and the listing, none of
// them taken as a file name.
struct OptionCase {
  std::vector<std::wstring> args;
  std::wstring console;
  bool goOn;
  RunOptions expected;
  std::wstring fileName;
};

class OptionTest : public SimTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionTest, SetsTheRunsOptionsOrPrintsTheVersion) {
  const OptionCase& c = GetParam();
  CString fileName;
  RunOptions options;
  EXPECT_EQ(Parse(c.args, fileName, options), c.goOn);
  EXPECT_EQ(options.quiet, c.expected.quiet);
  EXPECT_EQ(options.list, c.expected.list);
  EXPECT_EQ(options.port.str(), c.expected.port.str());
  EXPECT_EQ(fileName.str(), c.fileName);
  EXPECT_EQ(sim::ConsoleText(), c.console);
}

RunOptions Defaults() { return {}; }
RunOptions Quiet() {
  RunOptions options;
  options.quiet = true;
  return options;
}
RunOptions Port(const wchar_t* port, bool list = false) {
  RunOptions options;
  options.port = port;
  options.list = list;
  return options;
}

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
                      OptionCase{{L"/p", L"1-1"}, L"", true, Port(L"1-1"), L""},
                      OptionCase{{L"-P", L"3-2.4", L"/f", L"a.sb"}, L"", true, Port(L"3-2.4"), L"a.sb"},
                      OptionCase{{L"/p", L"/f", L"a.sb"}, L"", true, Port(L"/f"), L""},
                      OptionCase{{L"/p", L"1-1", L"-p", L"1-2"}, L"", true, Port(L"1-2"), L""},
                      OptionCase{{L"/f", L"a.sb", L"/p"}, L"", true, Defaults(), L"a.sb"},
                      OptionCase{{L"/L"}, L"", true, Port(L"", true), L""},
                      OptionCase{{L"-l", L"/p", L"2-1"}, L"", true, Port(L"2-1", true), L""},
                      OptionCase{{L"/list"}, L"", true, Defaults(), L""}));

}  // namespace
}  // namespace kltest
