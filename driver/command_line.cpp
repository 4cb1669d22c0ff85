/*
 * Turns the argument array into a file name and a RunOptions, and prints the usage and version
 * texts when asked. ReadCommandLine walks the arguments once and hands values that need a check to
 * small helpers, which store a good value and otherwise record the option in badOption. It prints
 * nothing itself: requests for texts are queued in printouts, which PrintPrintouts later works
 * through. TaggedContext splits tags at their '=' and relies on IsTag having let them in.
 */
#include "driver/command_line.h"

#include <cwchar>

#include "platform/base/text_compare.h"
#include "platform/framework/console.h"
#include "recovery/st_hid_device.h"
#include "report/utf8.h"

namespace {

// "/x" or "-x", letters without regard to case.
bool IsOption(const wchar_t* arg, const wchar_t* slashForm, const wchar_t* dashForm) {
  return platform::EqualsIgnoringCase(arg, slashForm) || platform::EqualsIgnoringCase(arg, dashForm);
}

// The one-letter forms go through IsOption and so match in either case; "/?" and "--help" must
// match exactly.
bool IsHelpOption(const wchar_t* arg) {
  return std::wcscmp(arg, L"/?") == 0 || IsOption(arg, L"/h", L"-h") || std::wcscmp(arg, L"--help") == 0;
}

bool IsVersionOption(const wchar_t* arg) { return IsOption(arg, L"/v", L"-v") || std::wcscmp(arg, L"--version") == 0; }

// A whole decimal number from 1 to `most`; nothing otherwise.
std::optional<std::uint64_t> WholeNumberOf(const wchar_t* text, std::uint64_t most) {
  std::uint64_t value = 0;
  if (*text == L'\0') return std::nullopt;
  for (; *text != L'\0'; ++text) {
    if (*text < L'0' || *text > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*text - L'0');
    // Checked after each digit, so the value is never above `most` when it is next multiplied by
    // ten, and a long run of digits ends here instead of wrapping round. With `most` at 1000000,
    // "1000001" stands at 100000 after six digits, reaches 1000001 with the seventh and is
    // refused.
    if (value > most) return std::nullopt;
  }
  // Refuses "0" and "000"; leading zeros before another digit do no harm, so "007" gives 7.
  if (value == 0) return std::nullopt;
  return value;
}

// A whole decimal number from 1 to 1,000,000; nothing otherwise.
std::optional<int> CountOf(const wchar_t* text) {
  const std::optional<std::uint64_t> value = WholeNumberOf(text, 1000000);
  if (!value) return std::nullopt;
  // The limit of 1,000,000 passed above keeps the value within an int.
  return static_cast<int>(*value);
}

// 64 lower-case hexadecimal digits, as a SHA-256 is written.
bool IsSha256Hex(const wchar_t* text) {
  std::size_t length = 0;
  for (; text[length] != L'\0'; ++length) {
    const wchar_t c = text[length];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  // The loop has seen only valid digits up to the terminator, so 63 or 65 of them fail here.
  return length == 64;
}

// Takes a digest given by the station, or notes the option as bad.
void TakeSha256(const wchar_t* option, const wchar_t* value, std::string& into, CString& badOption) {
  if (IsSha256Hex(value)) {
    // Narrowing each wchar_t to char loses nothing, because IsSha256Hex lets through ASCII digits
    // and letters only, and exactly 64 of them.
    into = std::string(value, value + 64);
  } else if (badOption.IsEmpty()) {
    // The first bad option is kept and later ones do not replace it; `into` keeps what it held
    // before.
    badOption = option;
  }
}

// KEY=VALUE with a key of ASCII letters, digits, '_' and '-', at least one;
// the value may be anything, even empty.
bool IsTag(const wchar_t* text) {
  // The first '=' ends the key, so "line=A=2" has the key "line" and the value "A=2".
  const wchar_t* equals = std::wcschr(text, L'=');
  // An '=' in first place means an empty key, as in "=A".
  if (equals == nullptr || equals == text) return false;
  for (const wchar_t* c = text; c != equals; ++c) {
    const bool letterOrDigit = (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') || (*c >= L'0' && *c <= L'9');
    if (!letterOrDigit && *c != L'_' && *c != L'-') return false;
  }
  return true;
}

// Takes the value of an option that counts, or notes the option as bad.
void TakeCount(const wchar_t* option, const wchar_t* value, std::optional<int>& into, CString& badOption) {
  // Assigned even when the value is bad, so "--units 5 --units x" leaves no count behind, with the
  // option noted as bad.
  into = CountOf(value);
  if (!into && badOption.IsEmpty()) badOption = option;
}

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

}  // namespace

bool ReadCommandLine(int argc, wchar_t* argv[], CString& fileName, RunOptions& options) {
  // Help and version clear this without ending the loop, so the arguments after them are still
  // read.
  bool goOn = true;
  // The program's own name at 0 takes part like every other element: with
  // no arguments it matches nothing and brings up the usage text.
  for (int index = 0; index < argc; ++index) {
    const wchar_t* arg = argv[index];
    // An option that takes a value matches only if another element follows, which keeps
    // argv[index] in range. The value is then stepped over whatever it looks like: in "/f /q" the
    // file is named "/q" and quiet stays off.
    if (IsOption(arg, L"/f", L"-f") && index + 1 < argc) {
      ++index;
      fileName = argv[index];
    } else if (IsOption(arg, L"/p", L"-p") && index + 1 < argc) {
      ++index;
      options.port = argv[index];
      options.ports.push_back(options.port);
    } else if (std::wcscmp(arg, L"--units") == 0 && index + 1 < argc) {
      ++index;
      TakeCount(L"--units", argv[index], options.units, options.badOption);
    } else if (std::wcscmp(arg, L"--unit") == 0 && index + 1 < argc) {
      ++index;
      // RunOptions keeps the unit as a plain int in which 0 stands for none. CountOf never yields
      // 0, so a bad value cannot be mistaken for a real unit.
      std::optional<int> unit;
      TakeCount(L"--unit", argv[index], unit, options.badOption);
      options.unit = unit.value_or(0);
    } else if (std::wcscmp(arg, L"--confirm") == 0 && index + 1 < argc) {
      ++index;
      TakeCount(L"--confirm", argv[index], options.confirmSeconds, options.badOption);
    } else if (std::wcscmp(arg, L"--image-sha256") == 0 && index + 1 < argc) {
      ++index;
      TakeSha256(L"--image-sha256", argv[index], options.imageSha256, options.badOption);
    } else if (std::wcscmp(arg, L"--image-handle") == 0 && index + 1 < argc) {
      ++index;
      options.imageHandle = argv[index];
    } else if (std::wcscmp(arg, L"--image-length") == 0 && index + 1 < argc) {
      ++index;
      options.imageLength = WholeNumberOf(argv[index], CStHidDevice::kMaxImageLength);
      if (!options.imageLength && options.badOption.IsEmpty()) options.badOption = L"--image-length";
    } else if (std::wcscmp(arg, L"--key-sha256") == 0 && index + 1 < argc) {
      ++index;
      TakeSha256(L"--key-sha256", argv[index], options.keySha256, options.badOption);
    } else if (std::wcscmp(arg, L"--key") == 0 && index + 1 < argc) {
      ++index;
      options.keys.emplace_back(argv[index]);
    } else if (std::wcscmp(arg, L"--tag") == 0 && index + 1 < argc) {
      ++index;
      if (IsTag(argv[index])) {
        options.tags.emplace_back(argv[index]);
      } else if (options.badOption.IsEmpty()) {
        options.badOption = L"--tag";
        // Filled only together with badOption, so that this description always belongs to the
        // option named there.
        options.badOptionTakes = std::wstring(L"KEY=VALUE, its key of letters, digits, _ and - only, not \"") +
                                 argv[index] + L"\"";
      }
    } else if (IsOption(arg, L"/w", L"-w") || std::wcscmp(arg, L"--watch") == 0) {
      options.watch = true;
    } else if (std::wcscmp(arg, L"--journal") == 0) {
      options.journal = true;
    } else if (std::wcscmp(arg, L"--log") == 0 && index + 1 < argc) {
      ++index;
      options.logFile = argv[index];
    } else if (std::wcscmp(arg, L"--state") == 0 && index + 1 < argc) {
      ++index;
      options.stateDir = argv[index];
    } else if (std::wcscmp(arg, L"--metrics") == 0 && index + 1 < argc) {
      ++index;
      options.metricsFile = argv[index];
    } else if (std::wcscmp(arg, L"--claim") == 0 && index + 1 < argc) {
      ++index;
      options.claimFile = argv[index];
    } else if (std::wcscmp(arg, L"--on-result") == 0 && index + 1 < argc) {
      ++index;
      options.onResult = argv[index];
      // An empty command is stored all the same, but noted as bad.
      if (options.onResult->IsEmpty() && options.badOption.IsEmpty()) options.badOption = L"--on-result";
    } else if (IsOption(arg, L"/l", L"-l")) {
      options.list = true;
    } else if (IsHelpOption(arg) || argc < 2) {
      // Queued rather than printed, in the order given: "/h /v" yields the usage text and then the
      // version.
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
  // The one without the other names no image.
  if (options.imageHandle.has_value() != options.imageLength.has_value() && options.badOption.IsEmpty()) {
    // Names the option that was given, not the one that is absent. A length with a bad value was
    // already noted in the loop, and that note stands.
    options.badOption = options.imageHandle ? L"--image-handle" : L"--image-length";
  }
  return goOn;
}

RunContext TaggedContext(const std::vector<CString>& tags) {
  RunContext context;
  for (const CString& tag : tags) {
    const std::wstring_view text = tag.str();
    // Each tag must hold an '='. Without one, find would give npos, npos + 1 would wrap to 0, and
    // key and value would both be the whole text.
    const std::size_t equals = text.find(L'=');
    context.tags.emplace_back(Utf8(text.substr(0, equals)), Utf8(text.substr(equals + 1)));
  }
  return context;
}

void PrintPrintouts(const RunOptions& options) {
  for (const Printout printout : options.printouts) {
    // Whatever is not kUsage prints the version, so a new Printout value needs a branch of its own
    // here.
    if (printout == Printout::kUsage) PrintUsage();
    else PrintVersion();
  }
}
