#include "platform/console.h"

#include <cstdarg>

#include "platform/face.h"
#include "platform/format.h"

namespace platform {

void ConsolePrintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  WriteConsole(text);
}

}  // namespace platform
