#include <string>
#include <vector>

#include "driver/command_line.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

const std::wstring kUsage =
    L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file to "
    L"load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n";

struct Case {
  std::vector<std::wstring> args;  // after the program's name
  std::wstring fileName;
  int usageCount;
  bool goOn;
};

class CommandLineTest : public SimTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLineTest, SetsFileNameAndPrintsUsage) {
  const Case& c = GetParam();
  std::vector<std::wstring> storage{L"kestrumloader"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<wchar_t*> argv;
  for (std::wstring& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  CString fileName;
  EXPECT_EQ(ParseCommandLine(static_cast<int>(storage.size()), argv.data(), fileName), c.goOn);
  EXPECT_EQ(fileName.str(), c.fileName);
  std::wstring expected;
  for (int i = 0; i < c.usageCount; ++i) expected += kUsage;
  EXPECT_EQ(sim::ConsoleText(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(Case{{}, L"", 1, false}, Case{{L"/?"}, L"", 1, false}, Case{{L"/h"}, L"", 1, false},
                      Case{{L"-h"}, L"", 1, false}, Case{{L"/H"}, L"", 1, false}, Case{{L"-H"}, L"", 1, false},
                      Case{{L"-?"}, L"", 0, true}, Case{{L"/help"}, L"", 0, true}, Case{{L"--help"}, L"", 0, true},
                      Case{{L"/h", L"-h"}, L"", 2, false}, Case{{L"/f", L"fw.sb", L"/h"}, L"fw.sb", 1, false},
                      Case{{L"/f", L"/h"}, L"/h", 0, true}, Case{{L"/f"}, L"", 0, true},
                      Case{{L"/f", L"a.sb", L"/f"}, L"a.sb", 0, true},
                      Case{{L"/f", L"a.sb", L"-F", L"b.sb"}, L"b.sb", 0, true}, Case{{L"fw.sb"}, L"", 0, true},
                      Case{{L"/ffw.sb"}, L"", 0, true}));

}  // namespace
}  // namespace kltest
