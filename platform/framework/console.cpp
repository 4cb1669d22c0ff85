#include "platform/framework/console.h"

#include <atomic>
#include <cstdarg>
#include <cwchar>

#include "platform/base/format.h"
#include "platform/face.h"
#include "platform/framework/status_terminal.h"

namespace platform {
namespace {

std::atomic<bool> g_consoleOutputLost{false};
ConsoleSink* g_consoleSink = nullptr;

void WriteConsoleText(std::wstring_view text) {
  if (g_consoleSink != nullptr) return g_consoleSink->TakeConsoleText(text);
  WriteConsoleLine(text);
}

}  // namespace

void RedirectConsoleText(ConsoleSink* sink) { g_consoleSink = sink; }

void WriteConsoleLine(std::wstring_view text) {
  BeforeConsoleText(text);
  if (!WriteConsole(text)) g_consoleOutputLost.store(true);
}

void ConsolePrintf(const wchar_t* format, ...) {
  // Text with no conversion (the download's progress dots) goes out as it
  // is, without formatting buffers.
  if (std::wcschr(format, L'%') == nullptr) return WriteConsoleText(format);
  va_list args;
  va_start(args, format);
  const std::wstring text = FormatV(format, args);
  va_end(args);
  WriteConsoleText(text);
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
