// Loaded before the C library into the real program: a system whose sandbox
// refuses netlink sockets (as RestrictAddressFamilies= without AF_NETLINK
// does), and a syslog whose lines go to the file KL_SYSLOG_FILE instead.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void Keep(int priority, const char* format, va_list args) {
  const char* name = std::getenv("KL_SYSLOG_FILE");
  if (name == nullptr) return;
  if (std::FILE* out = std::fopen(name, "a")) {
    std::fprintf(out, "<%d>", priority);
    std::vfprintf(out, format, args);
    std::fputc('\n', out);
    std::fclose(out);
  }
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
  if (domain == AF_NETLINK) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  using Socket = int (*)(int, int, int);
  static const auto real = reinterpret_cast<Socket>(::dlsym(RTLD_NEXT, "socket"));
  return real(domain, type, protocol);
}

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Keep(priority, format, args);
  va_end(args);
}

// The same, where the program was built with _FORTIFY_SOURCE.
void __syslog_chk(int priority, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Keep(priority, format, args);
  va_end(args);
}

}  // extern "C"
