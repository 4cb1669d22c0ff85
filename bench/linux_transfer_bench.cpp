// Prints what one report transfer costs the face: a write of 1025 bytes and
// a read of 9 bytes, each started and completed in an alertable wait as the
// loader does, over a SOCK_SEQPACKET socket whose far end a thread serves.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/util/handle.h"
#include "platform/linux/linux_face.h"

namespace {

constexpr int kReports = 20000;

// overlapped must stay the first member: Completed gets only its address and casts that back to
// the whole Transfer.
struct Transfer {
  OVERLAPPED overlapped{};
  HANDLE done = nullptr;
  DWORD bytes = 0;
};

void CALLBACK Completed(DWORD, DWORD bytes, OVERLAPPED* overlapped) {
  auto* transfer = reinterpret_cast<Transfer*>(overlapped);
  transfer->bytes = bytes;
  SetEvent(transfer->done);
}

// Runs one transfer at a time, kReports in all, and returns the mean time of one, or -1 at the
// first start or wait that fails.
template <typename Start>
double MicrosecondsPerReport(HANDLE done, Start start) {
  Transfer transfer;
  transfer.done = done;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kReports; ++i) {
    // The event is a manual-reset one, so it would stay set from the previous transfer and could
    // end the next wait as signalled, which the test below takes for a failure.
    ResetEvent(done);
    if (!start(&transfer.overlapped) || WaitForSingleObjectEx(done, INFINITE, TRUE) != WAIT_IO_COMPLETION) {
      std::fprintf(stderr, "transfer %d failed\n", i);
      return -1;
    }
  }
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / kReports;
}

}  // namespace

int main() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 1;
  platform::UniqueFileHandle device(platform::linux_face::AdoptDeviceFd(fds[0], GENERIC_READ | GENERIC_WRITE, ""));
  platform::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const int peer = fds[1];

  // Each recv takes one whole report, as SOCK_SEQPACKET keeps boundaries, so the thread ends by
  // count and the socket stays open for the reads.
  std::thread sink([peer] {
    std::vector<char> report(1025);
    for (int i = 0; i < kReports; ++i) static_cast<void>(recv(peer, report.data(), report.size(), 0));
  });
  std::vector<BYTE> output(1025, 0x5A);
  const double write = MicrosecondsPerReport(done.get(), [&](OVERLAPPED* overlapped) {
    return WriteFileEx(device.get(), output.data(), 1025, overlapped, Completed);
  });
  // The thread is joined before the same peer socket serves the other direction.
  sink.join();

  std::thread source([peer] {
    const char report[9] = {3};
    for (int i = 0; i < kReports; ++i) static_cast<void>(send(peer, report, sizeof report, 0));
  });
  std::vector<BYTE> input(9);
  const double read = MicrosecondsPerReport(done.get(), [&](OVERLAPPED* overlapped) {
    return ReadFileEx(device.get(), input.data(), 9, overlapped, Completed);
  });
  source.join();
  close(peer);

  // At 5 us a report, 1e6 / 5 gives 200000 reports a second.
  std::printf("write 1025-byte report: %.2f us each (%.0f reports/s)\n", write, 1e6 / write);
  std::printf("read 9-byte report:     %.2f us each (%.0f reports/s)\n", read, 1e6 / read);
  return write < 0 || read < 0 ? 1 : 0;
}
