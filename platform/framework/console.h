// Messages for the user, formatted like wprintf ("%s" takes wide text).
#pragma once

#include <string_view>

namespace platform {

// Takes the console text in place of standard output, for a mode of the
// program that owns standard output (JSON lines): it gets each piece of
// text as it is formatted, on the thread that prints it.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void TakeConsoleText(std::wstring_view text) = 0;
};
// Not owned; null gives standard output back. Set before the run's threads
// print and cleared after them.
void RedirectConsoleText(ConsoleSink* sink);

// The console text, on standard output (or to the sink).
void ConsolePrintf(const wchar_t* format, ...);
// `text` as it is on standard output, whatever the redirection: the lines
// of the mode that owns it. Flushed at once.
void WriteConsoleLine(std::wstring_view text);
// What the program says besides it, on standard error.
void ErrorPrintf(const wchar_t* format, ...);
// True once a write of console text has failed: the update goes on, and
// the end of the run says so.
bool ConsoleOutputLost();
}  // namespace platform
