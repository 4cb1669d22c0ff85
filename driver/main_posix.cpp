// On POSIX systems the arguments arrive as bytes in the user's locale; the
// loader takes wide strings.
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "driver/wmain.h"

namespace {

// Converts in two passes: the first only counts the characters, and fails on a byte sequence the
// locale does not know.
bool ToWide(const char* arg, std::wstring* wide) {
  std::mbstate_t state{};
  const char* source = arg;
  const std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (length == static_cast<std::size_t>(-1)) return false;
  wide->assign(length, L'\0');
  source = arg;
  state = std::mbstate_t{};
  // The count leaves out the terminator, so none is written here; the string keeps its own.
  std::mbsrtowcs(wide->data(), &source, length, &state);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Must precede ToWide: a program starts in the "C" locale, whatever the user's is.
  std::setlocale(LC_ALL, "");
  // Sized once, as wideArgv points into these strings and growing the vector could move them.
  std::vector<std::wstring> args(static_cast<std::size_t>(argc));
  std::vector<wchar_t*> wideArgv;
  for (int i = 0; i < argc; ++i) {
    if (!ToWide(argv[i], &args[static_cast<std::size_t>(i)])) {
      std::fprintf(stderr, "kestrumloader: argument %d is not valid text in the current locale.\n", i);
      return kExitBadArguments;
    }
    wideArgv.push_back(args[static_cast<std::size_t>(i)].data());
  }
  wideArgv.push_back(nullptr);
  wchar_t* noEnvironment[] = {nullptr};
  return wmain(argc, wideArgv.data(), noEnvironment);
}
