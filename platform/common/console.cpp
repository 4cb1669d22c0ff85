#include "platform/console.h"

#include <cstdarg>
#include <cwchar>

#include "platform/face.h"
#include "platform/format.h"

namespace platform {

void ConsolePrintf(const wchar_t* format, ...) {
  // Text with no conversion (the download's progress dots) goes out as it
  // is, without formatting buffers.
  if (std::wcschr(format, L'%') == nullptr) {
    WriteConsole(format);
    return;
  }
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  WriteConsole(text);
}

void ErrorPrintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  WriteErrorText(text);
}

}  // namespace platform
