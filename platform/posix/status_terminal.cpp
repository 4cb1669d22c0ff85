// The status line's terminal on POSIX systems: written with write(2), so
// that nothing of it waits in a stdio buffer, and erased by a signal handler
// that uses nothing but write(2) and raise.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/locale_text.h"
#include "platform/framework/status_terminal.h"

namespace platform::terminal {

namespace {

constexpr int kDefaultColumns = 80;

// The bytes that erase the line shown, ready for the signal handler; their
// count is 0 while nothing is shown.
char g_eraseBytes[1024];
std::atomic<std::size_t> g_eraseLength{0};

void WriteAll(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

void EraseAndEnd(int signalNumber) {
  if (const std::size_t length = g_eraseLength.exchange(0); length != 0) WriteAll(g_eraseBytes, length);
  // The handler was installed to run once: the default action is back, and
  // the signal, blocked while this runs, ends the process on return.
  ::raise(signalNumber);
}

}  // namespace

bool Open(bool* codes, bool* sharedWithConsole) {
  if (::isatty(STDERR_FILENO) == 0) return false;
  *codes = true;
  *sharedWithConsole = ::isatty(STDOUT_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = EraseAndEnd;
  action.sa_flags = SA_RESETHAND;
  ::sigemptyset(&action.sa_mask);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the program was started to ignore (nohup, a background job)
    // stays ignored.
    struct sigaction before {};
    if (::sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(signalNumber, &action, nullptr);
  }
  return true;
}

int Columns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

void Write(std::wstring_view text) {
  const std::string bytes = platform::posix::ToLocaleText(text);
  WriteAll(bytes.data(), bytes.size());
}

void Arm(std::wstring_view erase) {
  g_eraseLength.store(0);
  const std::string bytes = platform::posix::ToLocaleText(erase);
  if (bytes.size() > sizeof(g_eraseBytes)) return;
  std::memcpy(g_eraseBytes, bytes.data(), bytes.size());
  g_eraseLength.store(bytes.size());
}

}  // namespace platform::terminal
