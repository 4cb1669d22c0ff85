// The reports this peer reads and answers are those of doc/recovery-protocol.md.
#include "bench/seqpacket_peer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kLargestReport = 16384;
constexpr std::uint8_t kCommandReportId = 1;
constexpr std::uint8_t kDataReportId = 2;
constexpr std::uint8_t kStatusReportId = 3;
constexpr std::size_t kStatusReportLength = 9;

// The image length of a command report, or 0 for any other report.
std::uint32_t CommandedLength(const std::uint8_t* report, std::size_t size) {
  // The shortest command that can be read has 13 bytes: the id at 0, the tag at 1 to 4 and the
  // length at 9 to 12.
  if (size < 13 || report[0] != kCommandReportId || std::memcmp(report + 1, "BLTC", 4) != 0) return 0;
  std::uint32_t length = 0;
  // The length is little-endian, so the highest byte goes in first: 00 04 00 00 gives 1024.
  for (int i = 3; i >= 0; --i) length = length << 8 | report[9 + i];
  return length;
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy leaves out the last byte of the zeroed array, so the path stays null-terminated.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

}  // namespace

PeerFigures ServeReports(int fd) {
  std::vector<std::uint8_t> report(kLargestReport);
  PeerFigures figures;
  Clock::time_point first;
  Clock::time_point last;
  std::uint64_t dataReportsDue = 0;  // left to the status report, for the ROM
  bool rom = false;
  for (;;) {
    const ssize_t got = ::recv(fd, report.data(), report.size(), 0);
    if (got <= 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (figures.reports == 0 && !rom) {
      first = Clock::now();
      const std::uint32_t length = CommandedLength(report.data(), size);
      if (length != 0 && size > 1) {
        rom = true;
        // Each data report carries size - 1 bytes after its id, rounded up to whole reports: 2500
        // bytes with 1025-byte reports give (2500 + 1023) / 1024 = 3.
        dataReportsDue = (length + size - 2) / (size - 1);
        // The command starts the clock but is not counted as a report.
        continue;
      }
    }
    // Once a command has come, other reports, and data beyond the announced image, are read but
    // neither counted nor timed.
    if (rom && (report[0] != kDataReportId || dataReportsDue == 0)) continue;
    ++figures.reports;
    last = Clock::now();
    // The count reaches zero once, and the test above then drops later data, so one status report
    // is sent.
    if (rom && --dataReportsDue == 0) {
      const std::uint8_t status[kStatusReportLength] = {kStatusReportId};
      static_cast<void>(::send(fd, status, sizeof status, MSG_NOSIGNAL));
    }
  }
  figures.microseconds = std::chrono::duration<double, std::micro>(last - first).count();
  return figures;
}

SocketPair ConnectedPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {fds[0], fds[1]};
}

int ListenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  // The tests stop at the first failed step, and a socket already opened is closed before -1 is
  // returned.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

int ConnectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace bench
