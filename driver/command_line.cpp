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
  return std::wcscmp(arg, L"/?") == 0 || EqualsIgnoringCase(arg, L"/h") || EqualsIgnoringCase(arg, L"-h") ||
         std::wcscmp(arg, L"--help") == 0;
}

bool IsVersionOption(const wchar_t* arg) {
  return EqualsIgnoringCase(arg, L"/v") || EqualsIgnoringCase(arg, L"-v") || std::wcscmp(arg, L"--version") == 0;
}

bool IsQuietOption(const wchar_t* arg) { return EqualsIgnoringCase(arg, L"/q") || EqualsIgnoringCase(arg, L"-q"); }

}  // namespace

void PrintUsage() {
  platform::ConsolePrintf(
      L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file "
      L"to load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n"
      L"\t-v or /v - prints the program's name and version.\n"
      L"\t-q or /q - no status line on standard error.\n");
}

// KL_VERSION comes from the project's version in CMakeLists.txt.
void PrintVersion() { platform::ConsolePrintf(L"kestrumloader " KL_VERSION L"\n"); }

bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName, bool* quiet) {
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
    } else if (IsVersionOption(arg)) {
      PrintVersion();
      goOn = false;
    } else if (IsQuietOption(arg) && quiet != nullptr) {
      *quiet = true;
    }
  }
  return goOn;
}
