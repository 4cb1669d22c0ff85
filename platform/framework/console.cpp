#include "platform/framework/console.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>

#include "platform/face.h"
#include "platform/framework/format.h"
#include "platform/framework/status_terminal.h"

namespace platform {
namespace {

std::atomic<bool> g_consoleOutputLost{false};

}  // namespace

void ConsolePrintf(const wchar_t* format, ...) {
  bool written = false;
  // Text with no conversion (the download's progress dots) goes out as it
  // is, without formatting buffers.
  if (std::wcschr(format, L'%') == nullptr) {
    BeforeConsoleText(format);
    written = WriteConsole(format);
  } else {
    va_list args;
    va_start(args, format);
    const std::wstring text = FormatV(format, args);
    va_end(args);
    BeforeConsoleText(text);
    written = WriteConsole(text);
  }
  if (!written) g_consoleOutputLost.store(true);
}

void ErrorPrintf(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  // Standard error may share the terminal with the status line.
  BeforeConsoleText(text);
  WriteError(text);
}

bool ConsoleOutputLost() { return g_consoleOutputLost.load(); }

}  // namespace platform
