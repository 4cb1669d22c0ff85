#include "driver/command_line.h"

#include <cwchar>
#include <cwctype>

#include "platform/framework/console.h"

namespace {

bool EqualsIgnoringCase(const wchar_t* text, const wchar_t* option) {
  for (; *text != L'\0' && *option != L'\0'; ++text, ++option) {
    if (std::towlower(static_cast<wint_t>(*text)) != std::towlower(static_cast<wint_t>(*option))) return false;
  }
  return *text == *option;
}

bool IsFileOption(const wchar_t* arg) { return EqualsIgnoringCase(arg, L"/f") || EqualsIgnoringCase(arg, L"-f"); }

bool IsHelpOption(const wchar_t* arg) {
  return std::wcscmp(arg, L"/?") == 0 || EqualsIgnoringCase(arg, L"/h") || EqualsIgnoringCase(arg, L"-h");
}

}  // namespace

void PrintUsage() {
  platform::ConsolePrintf(
      L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file "
      L"to load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n");
}

bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName) {
  bool goOn = true;
  // The program's own name at 0 takes part like every other element: with
  // no arguments it matches nothing and brings up the usage text.
  for (int index = 0; index < argc; ++index) {
    const wchar_t* arg = argv[index];
    if (IsFileOption(arg) && index + 1 < argc) {
      ++index;
      fileName = argv[index];
    } else if (IsHelpOption(arg) || argc < 2) {
      PrintUsage();
      goOn = false;
    }
  }
  return goOn;
}
