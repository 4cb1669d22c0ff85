// The status line's terminal on Windows: the console of standard error,
// with virtual-terminal codes where the console takes them. A console
// control handler erases the line before the default handler ends the
// process.
#include <mutex>
#include <string>

#include "platform/framework/status_terminal.h"
#include "platform/win32api.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform::terminal {

namespace {

constexpr int kDefaultColumns = 80;

HANDLE g_console = nullptr;
// The control handler runs on a thread of its own.
std::mutex g_eraseLock;
std::wstring g_erase;

void WriteText(std::wstring_view text) {
  DWORD written = 0;
  ::WriteConsoleW(g_console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI EraseOnControl(DWORD /*event*/) {
  std::lock_guard lock(g_eraseLock);
  WriteText(g_erase);
  g_erase.clear();
  // Not handled here: the default handler ends the process as usual.
  return FALSE;
}

}  // namespace

bool Open(bool* codes, bool* sharedWithConsole) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) return false;
  g_console = error;
  *codes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
  DWORD outputMode = 0;
  *sharedWithConsole = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &outputMode) != FALSE;
  ::SetConsoleCtrlHandler(EraseOnControl, TRUE);
  return true;
}

int Columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(g_console, &info)) return kDefaultColumns;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void Write(std::wstring_view text) { WriteText(text); }

void Arm(std::wstring_view erase) {
  std::lock_guard lock(g_eraseLock);
  g_erase = erase;
}

}  // namespace platform::terminal
