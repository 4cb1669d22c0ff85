// The face hooks: trace to syslog, console text to standard output in the
// user's locale, the heap, start-up.
#include <syslog.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "platform/face.h"

namespace platform {
namespace {

// The text in the locale's multibyte form; what it cannot encode becomes '?'.
std::string ToLocaleText(std::wstring_view text) {
  std::string out;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (wchar_t c : text) {
    const std::size_t n = std::wcrtomb(bytes, c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out += '?';
      state = std::mbstate_t{};
    } else {
      out.append(bytes, n);
    }
  }
  return out;
}

}  // namespace

void WriteTrace(const char* file, int line, std::wstring_view text) {
  std::string message = ToLocaleText(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  ::syslog(LOG_DEBUG, "%s:%d: %s", file, line, message.c_str());
}

void WriteConsole(std::wstring_view text) {
  const std::string bytes = ToLocaleText(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void* AllocateBytes(std::size_t count) { return std::malloc(count); }

void FreeBytes(void* block) { std::free(block); }

bool InitializeFramework() {
  // Console text is converted with the user's character set.
  std::setlocale(LC_CTYPE, "");
  return true;
}

}  // namespace platform
