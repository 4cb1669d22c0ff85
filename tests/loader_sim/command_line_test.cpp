#include <string>
#include <vector>

#include "driver/command_line.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

const std::wstring kUsage =
    L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file to "
    L"load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n"
    L"\t-v or /v - prints the program's name and version.\n\t-q or /q - no status line on standard error.\n";
const std::wstring kVersion = L"kestrumloader " KL_VERSION L"\n";

// Parses the program's name followed by `args`.
bool Parse(std::vector<std::wstring> args, CString& fileName, bool* quiet = nullptr) {
  args.insert(args.begin(), L"kestrumloader");
  std::vector<wchar_t*> argv;
  for (std::wstring& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data(), fileName, quiet);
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
  EXPECT_EQ(Parse(c.args, fileName), c.goOn);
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

// The options added after the original ones: the version and the quiet
// switch, which neither stops the program nor is taken as a file name.
struct VersionCase {
  std::vector<std::wstring> args;
  std::wstring console;
  bool goOn;
  bool quiet;
};

class VersionAndQuietTest : public SimTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionAndQuietTest, PrintsVersionOrTurnsStatusLineOff) {
  const VersionCase& c = GetParam();
  CString fileName;
  bool quiet = false;
  EXPECT_EQ(Parse(c.args, fileName, &quiet), c.goOn);
  EXPECT_EQ(quiet, c.quiet);
  EXPECT_EQ(sim::ConsoleText(), c.console);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionAndQuietTest,
    ::testing::Values(VersionCase{{L"/v"}, kVersion, false, false}, VersionCase{{L"-V"}, kVersion, false, false},
                      VersionCase{{L"--version"}, kVersion, false, false},
                      VersionCase{{L"-version"}, L"", true, false},
                      VersionCase{{L"/v", L"/h"}, kVersion + kUsage, false, false},
                      VersionCase{{L"/f", L"/v"}, L"", true, false},
                      VersionCase{{L"/Q", L"/f", L"fw.sb"}, L"", true, true},
                      VersionCase{{L"/f", L"-q"}, L"", true, false}));

}  // namespace
}  // namespace kltest
