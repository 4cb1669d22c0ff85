// What reports cost on the Linux face, beside a plain send loop on the same
// kind of SOCK_SEQPACKET socket, which keeps report boundaries as a hidraw
// node does:
//   transfers  1025-byte reports through WriteFileEx and an alertable wait;
//   download   a whole image through CStHidDevice::Download to a peer that
//              plays the recovery ROM.
// Figures only, each the median of three rounds: microseconds per report as
// the peer saw them come, the sending thread's processor time per report
// (steadier on a busy machine: what a sender costs, not what it waited),
// allocations per report, and the ratios to the plain loop.
//
//   linux_face_bench [--reports N] [transfers] [download]
// For counting system calls (bench/syscalls_per_report.sh), the peer runs in
// a process of its own and one sender runs once:
//   linux_face_bench --serve PATH
//   linux_face_bench --connect PATH --only plain|face --reports N transfers|download
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "bench/allocation_count.h"
#include "bench/seqpacket_peer.h"
#include "platform/util/handle.h"
#include "platform/linux/linux_face.h"
#include "recovery/st_hid_device.h"

namespace {

constexpr DWORD kReportLength = 1025;
constexpr DWORD kPayload = kReportLength - 1;
constexpr USHORT kStatusLength = 9;
constexpr DWORD kWriteLimitMs = CHidDevice::kWriteLimitMs;
constexpr int kStatusWaitMs = 2000;
constexpr int kRounds = 3;

enum class Workload { Transfers, Download };
enum class Sender { Plain, Face };

bool SendWhole(int fd, const BYTE* report, std::size_t length) {
  return ::send(fd, report, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
}

// --- transfers

struct Transfer {
  OVERLAPPED overlapped{};
  HANDLE done = nullptr;
  DWORD error = 0;
  DWORD bytes = 0;
};

void CALLBACK Completed(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
  auto* transfer = reinterpret_cast<Transfer*>(overlapped);
  transfer->error = error;
  transfer->bytes = bytes;
  SetEvent(transfer->done);
}

bool PlainSends(int fd, long reports) {
  const std::vector<BYTE> report(kReportLength, 0x5A);
  for (long i = 0; i < reports; ++i) {
    if (!SendWhole(fd, report.data(), report.size())) return false;
  }
  return true;
}

// As the loader writes a report: reset the event, start the write, wait
// alertably until its completion routine has set the event.
bool FaceWrites(HANDLE device, long reports, long* allocations) {
  const std::vector<BYTE> report(kReportLength, 0x5A);
  const platform::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Transfer transfer;
  transfer.done = done.get();
  const long before = bench::AllocationCount();
  for (long i = 0; i < reports; ++i) {
    ResetEvent(done.get());
    if (!WriteFileEx(device, report.data(), kReportLength, &transfer.overlapped, Completed) ||
        WaitForSingleObjectEx(done.get(), kWriteLimitMs, TRUE) != WAIT_IO_COMPLETION ||
        transfer.error != ERROR_SUCCESS || transfer.bytes != kReportLength) {
      return false;
    }
  }
  *allocations = bench::AllocationCount() - before;
  return true;
}

// --- download

std::vector<BYTE> ImageOf(long reports) {
  std::vector<BYTE> image(static_cast<std::size_t>(reports) * kPayload);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(i * 7);
  return image;
}

// The plainest host: every report built and sent in a loop, then the status
// report read.
bool PlainDownload(int fd, const std::vector<BYTE>& image) {
  std::array<BYTE, kReportLength> report{};
  report.fill(CStHidDevice::kPadding);
  report[0] = CStHidDevice::kCommandReportId;
  std::memcpy(&report[1], "BLTC", 4);
  const auto length = static_cast<std::uint32_t>(image.size());
  for (int i = 0; i < 4; ++i) report[9 + i] = static_cast<BYTE>(length >> (8 * i));
  if (!SendWhole(fd, report.data(), report.size())) return false;
  for (std::size_t offset = 0; offset < image.size(); offset += kPayload) {
    report.fill(CStHidDevice::kPadding);
    report[0] = CStHidDevice::kDataReportId;
    std::memcpy(&report[1], &image[offset], std::min<std::size_t>(kPayload, image.size() - offset));
    if (!SendWhole(fd, report.data(), report.size())) return false;
  }
  pollfd status{fd, POLLIN, 0};
  return ::poll(&status, 1, kStatusWaitMs) == 1 && ::recv(fd, report.data(), report.size(), 0) == kStatusLength;
}

// The loader's device object over a socket instead of a hidraw node.
class SocketRom : public CStHidDevice {
 public:
  bool Adopt(int fd) {
    m_hDevice.reset(platform::linux_face::AdoptDeviceFd(fd, GENERIC_READ | GENERIC_WRITE, ""));
    s_hWriteEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    s_hReadEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_Caps.OutputReportByteLength = kReportLength;
    m_Caps.InputReportByteLength = kStatusLength;
    m_pOutputReport = platform::AllocateHeapBytes(kReportLength);
    m_pInputReport = platform::AllocateHeapBytes(kStatusLength);
    return m_hDevice && s_hWriteEvent && s_hReadEvent && m_pOutputReport && m_pInputReport;
  }
};

// Standard output into /dev/null while it lives: the download's progress
// dots are still written, but not among the figures.
class QuietStdout {
 public:
  QuietStdout() : m_saved(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int m_saved;
};

bool FaceDownload(int fd, const std::vector<BYTE>& image, long* allocations) {
  SocketRom device;
  if (!device.Adopt(fd)) return false;
  const QuietStdout quiet;
  const long before = bench::AllocationCount();
  const bool ok = device.Download(image.data(), image.size()) == 0;
  *allocations = bench::AllocationCount() - before;
  return ok;
}

// --- runs

// Sends the reports over `fd`, which ends closed.
bool Send(Workload workload, Sender sender, int fd, long reports, long* allocations) {
  *allocations = 0;
  if (sender == Sender::Plain) {
    const bool ok = workload == Workload::Transfers ? PlainSends(fd, reports) : PlainDownload(fd, ImageOf(reports));
    ::close(fd);
    return ok;
  }
  if (workload == Workload::Download) return FaceDownload(fd, ImageOf(reports), allocations);
  const platform::UniqueFileHandle device(
      platform::linux_face::AdoptDeviceFd(fd, GENERIC_READ | GENERIC_WRITE, ""));
  return FaceWrites(device.get(), reports, allocations);
}

struct Round {
  bool ok = false;
  double microsecondsPerReport = 0;
  double cpuMicrosecondsPerReport = 0;
  long allocations = 0;
};

double ThreadCpuMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

Round RunRound(Workload workload, Sender sender, long reports) {
  const bench::SocketPair pair = bench::ConnectedPair();
  if (pair.sender < 0) return {};
  bench::PeerFigures figures;
  std::thread peer([&figures, fd = pair.peer] { figures = bench::ServeReports(fd); });
  Round round;
  const double cpuBefore = ThreadCpuMicroseconds();
  round.ok = Send(workload, sender, pair.sender, reports, &round.allocations);
  round.cpuMicrosecondsPerReport = (ThreadCpuMicroseconds() - cpuBefore) / static_cast<double>(reports);
  peer.join();
  ::close(pair.peer);
  round.ok = round.ok && figures.reports == reports;
  round.microsecondsPerReport = figures.microseconds / static_cast<double>(reports);
  return round;
}

struct Figures {
  bool ok = true;
  double microsecondsPerReport = 0;
  double cpuMicrosecondsPerReport = 0;
  long allocations = 0;
};

double Median(std::array<double, kRounds> values) {
  std::sort(values.begin(), values.end());
  return values[kRounds / 2];
}

// Rounds alternate between the senders, so that a slow spell of the machine
// weighs on both; each figure is the median of its rounds.
std::array<Figures, 2> Measure(Workload workload, long reports) {
  std::array<std::array<double, kRounds>, 2> times{};
  std::array<std::array<double, kRounds>, 2> cpuTimes{};
  std::array<Figures, 2> figures{};
  for (int round = 0; round < kRounds; ++round) {
    for (const Sender sender : {Sender::Plain, Sender::Face}) {
      const auto index = static_cast<std::size_t>(sender);
      const Round result = RunRound(workload, sender, reports);
      figures[index].ok = figures[index].ok && result.ok;
      figures[index].allocations = std::max(figures[index].allocations, result.allocations);
      times[index][static_cast<std::size_t>(round)] = result.microsecondsPerReport;
      cpuTimes[index][static_cast<std::size_t>(round)] = result.cpuMicrosecondsPerReport;
    }
  }
  for (std::size_t index = 0; index < 2; ++index) {
    figures[index].microsecondsPerReport = Median(times[index]);
    figures[index].cpuMicrosecondsPerReport = Median(cpuTimes[index]);
  }
  return figures;
}

bool Report(Workload workload, long reports) {
  const auto [plain, face] = Measure(workload, reports);
  if (workload == Workload::Transfers) {
    std::printf("transfers: %ld reports of %lu bytes, WriteFileEx + alertable wait against a plain send loop\n",
                reports, static_cast<unsigned long>(kReportLength));
  } else {
    std::printf("download: a %ld KiB image in %ld data reports, CStHidDevice::Download against a plain send loop\n",
                reports * static_cast<long>(kPayload) / 1024, reports);
  }
  std::printf("              us/report  sender cpu us/report\n");
  std::printf("  plain loop  %9.2f  %9.2f\n", plain.microsecondsPerReport, plain.cpuMicrosecondsPerReport);
  std::printf("  face        %9.2f  %9.2f  %.4f allocations/report (%ld in the run)\n", face.microsecondsPerReport,
              face.cpuMicrosecondsPerReport, static_cast<double>(face.allocations) / static_cast<double>(reports),
              face.allocations);
  std::printf("  face/plain  %9.2f  %9.2f\n", face.microsecondsPerReport / plain.microsecondsPerReport,
              face.cpuMicrosecondsPerReport / plain.cpuMicrosecondsPerReport);
  if (!plain.ok || !face.ok) std::printf("  FAILED: a run did not deliver every report\n");
  return plain.ok && face.ok;
}

int Serve(const std::string& path) {
  const int listener = bench::ListenAt(path);
  if (listener < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ::unlink(path.c_str());
  if (fd < 0) return 1;
  bench::ServeReports(fd);
  ::close(fd);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: linux_face_bench [--reports N] [transfers] [download]\n"
               "       linux_face_bench --serve PATH\n"
               "       linux_face_bench --connect PATH --only plain|face [--reports N] transfers|download\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long reports = 0;
  std::string serve;
  std::string connect;
  std::string only;
  std::vector<Workload> workloads;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--reports" && hasValue) reports = std::atol(argv[++i]);
    else if (argument == "--serve" && hasValue) serve = argv[++i];
    else if (argument == "--connect" && hasValue) connect = argv[++i];
    else if (argument == "--only" && hasValue) only = argv[++i];
    else if (argument == "transfers") workloads.push_back(Workload::Transfers);
    else if (argument == "download") workloads.push_back(Workload::Download);
    else return Usage();
  }
  if (!serve.empty()) return Serve(serve);
  if (!connect.empty()) {
    if (workloads.size() != 1 || (only != "plain" && only != "face") || reports <= 0) return Usage();
    const int fd = bench::ConnectTo(connect);
    long allocations = 0;
    return fd >= 0 && Send(workloads[0], only == "face" ? Sender::Face : Sender::Plain, fd, reports, &allocations)
               ? 0
               : 1;
  }
  if (workloads.empty()) workloads = {Workload::Transfers, Workload::Download};
  bool ok = true;
  for (const Workload workload : workloads) {
    // 16 MiB for the download, as the simulated one sends.
    const long count = reports > 0 ? reports : workload == Workload::Transfers ? 20000 : 16384;
    ok = Report(workload, count) && ok;
  }
  return ok ? 0 : 1;
}
