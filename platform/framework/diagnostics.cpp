/*
 * Both kinds of diagnostic become one wide text that goes to WriteTrace with the caller's file and
 * line.
 */
#include "platform/framework/diagnostics.h"

#include <cstdarg>

#include "platform/face.h"
#include "platform/framework/format.h"

namespace platform {

void TraceAt(const char* file, int line, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  WriteTrace(file, line, text);
}

void CheckFailedAt(const char* file, int line, const char* condition) {
  std::wstring text = L"Diagnostic check failed: ";
  // The cast through unsigned char keeps bytes above 0x7F from being sign-extended.
  for (const char* c = condition; *c != '\0'; ++c) text += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  text += L"\n";
  WriteTrace(file, line, text);
}

}  // namespace platform
