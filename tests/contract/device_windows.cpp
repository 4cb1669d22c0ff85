// The Windows face's side of the contract. Wine has no USB devices: the
// device is the server end of a message-mode named pipe, which keeps each
// write whole as a HID report, and the handle is its client end, opened
// for overlapped I/O as the loader opens a device.
#include <string>

#include "tests/contract/contract.h"

namespace contract {

const char* FaceName() { return "windows"; }
void BeginCase() {}
std::int64_t NowMs() { return SteadyClockMs(); }
bool SerialsPlayed() { return false; }

// A plain (not overlapped) server: the test's own reads and writes on it
// are done when they return.
struct Device::FarEnd {
  platform::UniqueFileHandle server;
};

Device::Device(DWORD access, const wchar_t*) : m_far(std::make_unique<FarEnd>()) {
  static int serial = 0;
  const std::wstring name = L"\\\\.\\pipe\\kestrumloader-contract-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(++serial);
  m_far->server.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                         nullptr));
  if (!m_far->server) return;
  m_handle.reset(::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr));
  if (!m_handle) return;
  DWORD mode = PIPE_READMODE_MESSAGE;
  ::SetNamedPipeHandleState(m_handle.get(), &mode, nullptr, nullptr);
}

Device::~Device() = default;

bool Device::Sends(std::span<const BYTE> report) {
  DWORD written = 0;
  return ::WriteFile(m_far->server.get(), report.data(), static_cast<DWORD>(report.size()), &written, nullptr) &&
         written == report.size();
}

std::vector<BYTE> Device::Received() {
  DWORD waiting = 0;
  if (!::PeekNamedPipe(m_far->server.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return {};
  // One read takes one whole message.
  std::vector<BYTE> report(4096);
  DWORD got = 0;
  if (!::ReadFile(m_far->server.get(), report.data(), static_cast<DWORD>(report.size()), &got, nullptr)) return {};
  report.resize(got);
  return report;
}

}  // namespace contract
