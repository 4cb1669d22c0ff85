// Trace messages and diagnostic checks. Both go to the diagnostic output
// with their source file and line, never to the console; a failed check is
// reported and execution goes on.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/base/format.h"

namespace platform {

// Where trace text goes: each face defines it (syslog, the debugger's
// output, the simulated machine's record).
void WriteTrace(const char* file, int line, std::wstring_view text);

// Inline, so that the call of the face's WriteTrace is made from the object
// that traces, which links a face anyway: this library stays beneath the
// faces, which trace too.
inline void TraceAt(const char* file, int line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  WriteTrace(file, line, text);
}

inline void CheckFailedAt(const char* file, int line, const char* condition) {
  std::wstring text = L"Diagnostic check failed: ";
  for (const char* c = condition; *c != '\0'; ++c) text += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  text += L"\n";
  WriteTrace(file, line, text);
}

}  // namespace platform

#define TRACE(...) ::platform::TraceAt(__FILE__, __LINE__, __VA_ARGS__)
// The condition is evaluated in every build: code relies on its side
// effects, as in VERIFY(::SetEvent(event)).
#define VERIFY(condition)                                                        \
  do {                                                                           \
    if (!(condition)) ::platform::CheckFailedAt(__FILE__, __LINE__, #condition); \
  } while (false)
