// The face hooks: trace to syslog, console text to standard output in the
// user's locale, the heap, start-up.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/face.h"
#include "platform/posix/locale_text.h"

namespace platform {

void WriteTrace(const char* file, int line, std::wstring_view text) {
  std::string message = platform::posix::ToLocaleText(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  ::syslog(LOG_DEBUG, "%s:%d: %s", file, line, message.c_str());
}

void WriteConsole(std::wstring_view text) {
  const std::string bytes = platform::posix::ToLocaleText(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void WriteErrorText(std::wstring_view text) {
  const std::string bytes = platform::posix::ToLocaleText(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  std::fflush(stderr);
}

void* AllocateBytes(std::size_t count) { return std::malloc(count); }

void FreeBytes(void* block) { std::free(block); }

// The program's entry has set the user's locale already.
bool InitializeFramework() { return true; }

}  // namespace platform
