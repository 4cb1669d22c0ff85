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

// "/x" or "-x", letters without regard to case.
bool IsOption(const wchar_t* arg, const wchar_t* slashForm, const wchar_t* dashForm) {
  return EqualsIgnoringCase(arg, slashForm) || EqualsIgnoringCase(arg, dashForm);
}

bool IsHelpOption(const wchar_t* arg) {
  return std::wcscmp(arg, L"/?") == 0 || IsOption(arg, L"/h", L"-h") || std::wcscmp(arg, L"--help") == 0;
}

bool IsVersionOption(const wchar_t* arg) { return IsOption(arg, L"/v", L"-v") || std::wcscmp(arg, L"--version") == 0; }

}  // namespace

void PrintUsage() {
  platform::ConsolePrintf(
      L"\nUsage: kestrumloader.exe [/f <filename>] [/? | /h]\n\t-f or /f <filename> - where <filename> is the file "
      L"to load to the kestrum. Default: \"firmware.sb\"\n\t-h or /h - displays this screen.\n"
      L"\t-v or /v - prints the program's name and version.\n"
      L"\t-q or /q - no status line on standard error.\n"
      L"\t-p or /p <port> - uses only the Kestrum at this USB port, such as 1-1 (see /l).\n"
      L"\t-l or /l - lists the Kestrum devices present with their USB ports, and loads nothing.\n");
}

// KL_VERSION comes from the project's version in CMakeLists.txt.
void PrintVersion() { platform::ConsolePrintf(L"kestrumloader " KL_VERSION L"\n"); }

bool ReadCommandLine(int argc, wchar_t* argv[], CString& fileName, RunOptions& options) {
  bool goOn = true;
  // The program's own name at 0 takes part like every other element: with
  // no arguments it matches nothing and brings up the usage text.
  for (int index = 0; index < argc; ++index) {
    const wchar_t* arg = argv[index];
    if (IsOption(arg, L"/f", L"-f") && index + 1 < argc) {
      ++index;
      fileName = argv[index];
    } else if (IsOption(arg, L"/p", L"-p") && index + 1 < argc) {
      ++index;
      options.port = argv[index];
    } else if (std::wcscmp(arg, L"--log") == 0 && index + 1 < argc) {
      ++index;
      options.logFile = argv[index];
    } else if (IsOption(arg, L"/l", L"-l")) {
      options.list = true;
    } else if (IsHelpOption(arg) || argc < 2) {
      options.printouts.push_back(Printout::kUsage);
      goOn = false;
    } else if (IsVersionOption(arg)) {
      options.printouts.push_back(Printout::kVersion);
      goOn = false;
    } else if (IsOption(arg, L"/q", L"-q")) {
      options.quiet = true;
    } else if (IsOption(arg, L"/j", L"-j") || std::wcscmp(arg, L"--json") == 0) {
      options.json = true;
    }
  }
  return goOn;
}

void PrintPrintouts(const RunOptions& options) {
  for (const Printout printout : options.printouts) {
    if (printout == Printout::kUsage) PrintUsage();
    else PrintVersion();
  }
}

bool ParseCommandLine(int argc, wchar_t* argv[], CString& fileName, RunOptions& options) {
  const bool goOn = ReadCommandLine(argc, argv, fileName, options);
  PrintPrintouts(options);
  return goOn;
}
