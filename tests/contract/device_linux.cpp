// The Linux face's side of the contract: a device handle over one end of a
// SOCK_SEQPACKET socket pair, which keeps report boundaries as a hidraw
// node does; the test plays the device at the other end.
#include <sys/socket.h>
#include <unistd.h>

#include "platform/linux/linux_face.h"
#include "tests/contract/contract.h"

namespace contract {

const char* FaceName() { return "linux"; }
void BeginCase() {}
std::int64_t NowMs() { return SteadyClockMs(); }
bool SerialsPlayed() { return true; }

struct Device::FarEnd {
  int peer = -1;
  ~FarEnd() {
    if (peer >= 0) ::close(peer);
  }
};

Device::Device(DWORD access, const wchar_t* serial) : m_far(std::make_unique<FarEnd>()) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
  m_far->peer = fds[1];
  // No report descriptor: reports pass as they are.
  m_handle.reset(platform::linux_face::AdoptDeviceFd(
      fds[0], access, "", serial != nullptr ? std::optional<std::wstring>(serial) : std::nullopt));
}

Device::~Device() = default;

bool Device::Sends(std::span<const BYTE> report) {
  return ::send(m_far->peer, report.data(), report.size(), 0) == static_cast<ssize_t>(report.size());
}

std::vector<BYTE> Device::Received() {
  std::vector<BYTE> report(65536);
  const ssize_t got = ::recv(m_far->peer, report.data(), report.size(), MSG_DONTWAIT);
  report.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return report;
}

}  // namespace contract
