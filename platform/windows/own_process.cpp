// What the station and its units ask of their own process on Windows:
// console control events, the end of standard input, the program's file
// and the console.
#include <functional>
#include <memory>
#include <string>

#include "platform/own_process.h"
#include "platform/util/handle.h"
#include "platform/win32api.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace platform {
namespace {

constexpr int kDefaultColumns = 80;

// Set once, before the handler that reads it is installed.
std::function<void()> g_onStop;

BOOL WINAPI StopOnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  // The system runs this on a thread of its own.
  g_onStop();
  return TRUE;
}

DWORD WINAPI RunThreadBody(void* body) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return 0;
}

bool StartDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const UniqueHandle thread(::CreateThread(nullptr, 0, RunThreadBody, owned.get(), 0, nullptr));
  if (!thread) return false;
  owned.release();
  return true;
}

}  // namespace

std::wstring OwnProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A name that fills the buffer may have been cut.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void HandleStopRequests(std::function<void()> onStop) {
  g_onStop = std::move(onStop);
  ::SetConsoleCtrlHandler(StopOnControl, TRUE);
}

bool WatchStandardInputEnd(std::function<void()> onEnd) {
  return StartDetachedThread([onEnd = std::move(onEnd)] {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    char block[512];
    DWORD count = 0;
    while (::ReadFile(input, block, sizeof block, &count, nullptr) && count > 0) {
    }
    onEnd();
  });
}

void EndProcessNow(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  // Never reached, as the call does not return for its own process; this
  // one is declared so.
  ::ExitProcess(static_cast<UINT>(status));
}

bool StandardOutputTakesTerminalSequences() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(output, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return kDefaultColumns;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform
