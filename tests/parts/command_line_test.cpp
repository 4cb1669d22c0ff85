#include <string>
#include <vector>

#include "driver/command_line.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

const std::wstring kUsage =
    L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file to "
    L"load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n"
    L"\t-p or /p <port> - uses only the Kestrum at this USB port, such as 1-1 (see /l).\n"
    L"\t-l or /l - lists the Kestrum devices present with their USB ports, and loads nothing.\n";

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

struct ChoiceCase {
  std::vector<std::wstring> args;  // after the program's name
  std::wstring port;
  bool list;
  std::wstring fileName;
};

class DeviceChoiceTest : public SimTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(DeviceChoiceTest, TakesThePortWholeAndTheListOption) {
  const ChoiceCase& c = GetParam();
  std::vector<std::wstring> storage{L"kestrumloader"};
  storage.insert(storage.end(), c.args.begin(), c.args.end());
  std::vector<wchar_t*> argv;
  for (std::wstring& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  CString fileName;
  DeviceChoice choice;
  EXPECT_TRUE(ParseCommandLine(static_cast<int>(storage.size()), argv.data(), fileName, choice));
  EXPECT_EQ(choice.port.str(), c.port);
  EXPECT_EQ(choice.list, c.list);
  EXPECT_EQ(fileName.str(), c.fileName);
  EXPECT_EQ(sim::ConsoleText(), L"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoiceTest,
    ::testing::Values(ChoiceCase{{L"/p", L"1-1"}, L"1-1", false, L""},
                      ChoiceCase{{L"-P", L"3-2.4", L"/f", L"a.sb"}, L"3-2.4", false, L"a.sb"},
                      // The next element is taken whole, even one that looks like an option.
                      ChoiceCase{{L"/p", L"/f", L"a.sb"}, L"/f", false, L""},
                      ChoiceCase{{L"/p", L"1-1", L"-p", L"1-2"}, L"1-2", false, L""},
                      ChoiceCase{{L"/f", L"a.sb", L"/p"}, L"", false, L"a.sb"},
                      ChoiceCase{{L"/L"}, L"", true, L""}, ChoiceCase{{L"-l", L"/p", L"2-1"}, L"2-1", true, L""},
                      ChoiceCase{{L"/list"}, L"", false, L""}));

}  // namespace
}  // namespace kltest
