#include "driver/command_line.h"

#include <cwchar>
#include <cwctype>

#include "platform/console.h"

namespace {

bool EqualsIgnoringCase(const wchar_t* text, const wchar_t* option) {
  for (; *text != L'\0' && *option != L'\0'; ++text, ++option) {
    if (std::towlower(static_cast<wint_t>(*text)) != std::towlower(static_cast<wint_t>(*option))) return false;
  }
  return *text == *option;
}

// "/x" or "-x", letters without regard to case.
bool IsOption(const wchar_t* arg, const wchar_t* slashForm, const wchar_t* dashForm) {
  return EqualsIgnoringCase(arg, slashForm) || EqualsIgnoringCase(arg, dashForm);
}

bool IsFileOption(const wchar_t* arg) { return IsOption(arg, L"/f", L"-f"); }

bool IsHelpOption(const wchar_t* arg) {
  return std::wcscmp(arg, L"/?") == 0 || EqualsIgnoringCase(arg, L"/h") || EqualsIgnoringCase(arg, L"-h");
}

}  // namespace

void PrintUsage() {
  platform::ConsolePrintf(
      L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file "
      L"to load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n"
      L"\t-p or /p <port> - uses only the Kestrum at this USB port, such as 1-1 (see /l).\n"
      L"\t-l or /l - lists the Kestrum devices present with their USB ports, and loads nothing.\n");
}

bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName) {
  DeviceChoice choice;
  return ParseCommandLine(argc, argv, fileName, choice);
}

bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName, DeviceChoice& choice) {
  bool goOn = true;
  // The program's own name at 0 takes part like every other element: with
  // no arguments it matches nothing and brings up the usage text.
  for (int index = 0; index < argc; ++index) {
    const wchar_t* arg = argv[index];
    if (IsFileOption(arg) && index + 1 < argc) {
      ++index;
      fileName = argv[index];
    } else if (IsOption(arg, L"/p", L"-p") && index + 1 < argc) {
      ++index;
      choice.port = argv[index];
    } else if (IsOption(arg, L"/l", L"-l")) {
      choice.list = true;
    } else if (IsHelpOption(arg) || argc < 2) {
      PrintUsage();
      goOn = false;
    }
  }
  return goOn;
}
