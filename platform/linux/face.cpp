// The face hooks: trace to syslog when asked for, console and error text to
// standard output and standard error in the user's locale, the heap,
// start-up.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/diagnostics.h"
#include "platform/face.h"
#include "platform/posix/locale_text.h"

namespace platform {

namespace {

// The traces are for a developer: a service's journal gets them only when
// KESTRUMLOADER_TRACE is set and not empty, and then at debug priority.
bool TracesAskedFor() {
  const char* asked = std::getenv("KESTRUMLOADER_TRACE");
  return asked != nullptr && *asked != '\0';
}

}  // namespace

void WriteTrace(const char* file, int line, std::wstring_view text) {
  static const bool asked = TracesAskedFor();
  if (!asked) return;
  std::string message = platform::posix::ToLocaleText(text);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  ::syslog(LOG_DEBUG, "%s:%d: %s", file, line, message.c_str());
}

namespace {

// A failed write leaves the stream's error set; it is cleared so that each
// later message is tried on its own.
bool WriteAll(std::FILE* stream, std::wstring_view text) {
  const std::string bytes = platform::posix::ToLocaleText(text);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && std::fflush(stream) == 0;
  if (!written) std::clearerr(stream);
  return written;
}

}  // namespace

bool WriteConsole(std::wstring_view text) { return WriteAll(stdout, text); }

void WriteError(std::wstring_view text) { WriteAll(stderr, text); }

void* AllocateBytes(std::size_t count) { return std::malloc(count); }

void FreeBytes(void* block) { std::free(block); }

// The program's entry has set the user's locale already.
bool InitializeFramework() { return true; }

}  // namespace platform
