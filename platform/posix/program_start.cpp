#include "platform/program_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/posix/locale_text.h"

namespace platform {

void SecureStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is this one: the ones below
    // it are open by now. Without a descriptor left it stays closed, and
    // the first thing opened later fails for the same want.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd && opened >= 0) ::close(opened);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

std::wstring ArgumentText(const char* argument) { return posix::FromLocaleBytes(argument); }

}  // namespace platform
