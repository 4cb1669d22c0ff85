// What the station and its units ask of their own process on POSIX
// systems: stop requests, the end of standard input, the program's file
// and the terminal.
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/own_process.h"
#include "platform/posix/locale_text.h"

namespace platform {
namespace {

constexpr int kDefaultColumns = 80;

void* RunThreadBody(void* body) {
  // Takes back the function that StartDetachedThread released, so it is freed when the body
  // returns, on the thread that ran it.
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
  (*owned)();
  return nullptr;
}

bool StartDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread{};
  if (::pthread_create(&thread, nullptr, RunThreadBody, owned.get()) != 0) return false;
  // Given up only once the thread exists, which then frees it; if pthread_create fails, `owned`
  // still frees it here.
  owned.release();
  ::pthread_detach(thread);
  return true;
}

}  // namespace

std::wstring OwnProgramPath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    // readlink adds no terminator and cuts a long path silently, so a full buffer may hold only
    // part: a 256-byte path fills the first buffer and is read again with 512.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return posix::FromLocaleBytes(path);
    }
    path.resize(path.size() * 2);
  }
}

// Call before other threads start: they inherit the blocked mask, whereas one already running with
// these signals unblocked could take the default action and end the process. `onStop` runs on the
// waiting thread, once for each signal sigwait returns, so it must bear repeated calls.
void HandleStopRequests(std::function<void()> onStop) {
  sigset_t stops;
  ::sigemptyset(&stops);
  ::sigaddset(&stops, SIGINT);
  ::sigaddset(&stops, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const bool started = StartDetachedThread([stops, onStop = std::move(onStop)] {
    for (;;) {
      int signalNumber = 0;
      if (::sigwait(&stops, &signalNumber) == 0) onStop();
    }
  });
  // Without the thread a stop request ends the process as before.
  if (!started) ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// Whatever arrives on standard input is read and dropped, so nothing else can share it. A read
// error other than EINTR counts as the end too; `onEnd` then runs once, on the new thread.
bool WatchStandardInputEnd(std::function<void()> onEnd) {
  return StartDetachedThread([onEnd = std::move(onEnd)] {
    char block[512];
    for (;;) {
      const ssize_t count = ::read(STDIN_FILENO, block, sizeof block);
      if (count == 0 || (count < 0 && errno != EINTR)) break;
    }
    onEnd();
  });
}

// _exit skips atexit handlers, static destructors and the flushing of stdio buffers.
void EndProcessNow(int status) { ::_exit(status); }

bool StandardOutputTakesTerminalSequences() {
  const char* terminal = std::getenv("TERM");
  return ::isatty(STDOUT_FILENO) != 0 && terminal != nullptr && std::strcmp(terminal, "dumb") != 0;
}

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

}  // namespace platform
