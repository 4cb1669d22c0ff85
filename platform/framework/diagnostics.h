// Trace messages and diagnostic checks. Both go to the diagnostic output
// with their source file and line, never to the console; a failed check is
// reported and execution goes on.
#pragma once

namespace platform {
void TraceAt(const char* file, int line, const wchar_t* format, ...);
void CheckFailedAt(const char* file, int line, const char* condition);
}  // namespace platform

#define TRACE(...) ::platform::TraceAt(__FILE__, __LINE__, __VA_ARGS__)
// The condition is evaluated in every build: code relies on its side
// effects, as in VERIFY(::SetEvent(event)).
#define VERIFY(condition)                                                           \
  do {                                                                              \
    if (!(condition)) ::platform::CheckFailedAt(__FILE__, __LINE__, #condition);    \
  } while (false)
