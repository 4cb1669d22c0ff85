/*
 * Checks how ParseCommandLine turns arguments into a file name, a device choice, printed usage and
 * the answer whether to go on. Each table row becomes one test: Arguments builds argc and argv
 * from it, the parser runs, and its results and the console text are compared. The first table
 * calls the form without a device choice, the second the form with one.
 */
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

// The program's name, then `args`, as main receives them.
class Arguments {
 public:
  // All strings are stored before any address is taken: a growing vector moves them, and earlier
  // pointers could dangle. The closing null is not counted in argc, so {/f, a.sb} gives argc 3 and
  // four pointers.
  explicit Arguments(const std::vector<std::wstring>& args) : m_storage{L"kestrumloader"} {
    m_storage.insert(m_storage.end(), args.begin(), args.end());
    for (std::wstring& arg : m_storage) m_argv.push_back(arg.data());
    m_argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(m_storage.size()); }
  wchar_t** argv() { return m_argv.data(); }

 private:
  std::vector<std::wstring> m_storage;
  // Points into m_storage, which must not change once this is filled; a copied object would still
  // point at the strings of the first.
  std::vector<wchar_t*> m_argv;
};

struct Case {
  std::vector<std::wstring> args;  // after the program's name
  std::wstring fileName;
  // One copy of the usage text for each help option, so "/h -h" expects two.
  int usageCount;
  bool goOn;
};

class CommandLineTest : public SimTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CommandLineTest, SetsFileNameAndPrintsUsage) {
  const Case& c = GetParam();
  Arguments arguments(c.args);
  CString fileName;
  EXPECT_EQ(ParseCommandLine(arguments.argc(), arguments.argv(), fileName), c.goOn);
  EXPECT_EQ(fileName.str(), c.fileName);
  std::wstring expected;
  for (int i = 0; i < c.usageCount; ++i) expected += kUsage;
  EXPECT_EQ(sim::ConsoleText(), expected);
}

// /? is help but -? is not, and unknown or bare words are passed over in silence. /f takes the
// next element whatever it is, so "/f /h" names a file /h and prints nothing. With nothing after
// it, /f keeps the name set before.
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
  Arguments arguments(c.args);
  CString fileName;
  DeviceChoice choice;
  EXPECT_TRUE(ParseCommandLine(arguments.argc(), arguments.argv(), fileName, choice));
  EXPECT_EQ(choice.port.str(), c.port);
  EXPECT_EQ(choice.list, c.list);
  EXPECT_EQ(fileName.str(), c.fileName);
  EXPECT_EQ(sim::ConsoleText(), L"");
}

// In "/p /f a.sb" the port becomes /f, which leaves a.sb a bare word, so the file name stays
// empty. /list is not taken for /l.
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
