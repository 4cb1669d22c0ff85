// GetCommandLineW: the process's arguments as one line, quoted so that the
// system's rules for splitting a command line give them back.
#include <algorithm>
#include <mutex>
#include <string>

#include "platform/linux/sysfs_hid.h"
#include "platform/posix/locale_text.h"
#include "platform/win32api.h"

namespace {

void AppendQuoted(std::wstring* line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    *line += argument;
    return;
  }
  *line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

}  // namespace

LPWSTR GetCommandLineW() {
  static std::once_flag once;
  static std::wstring* line = new std::wstring;
  std::call_once(once, [] {
    const auto arguments = platform::linux_face::ReadSmallFile("/proc/self/cmdline", 1 << 20);
    if (!arguments) return;
    std::string_view rest(*arguments);
    while (!rest.empty()) {
      const std::string_view argument = rest.substr(0, rest.find('\0'));
      rest.remove_prefix(std::min(rest.size(), argument.size() + 1));
      if (!line->empty()) *line += L' ';
      AppendQuoted(line, platform::posix::FromLocaleBytes(argument));
    }
  });
  return line->data();
}
