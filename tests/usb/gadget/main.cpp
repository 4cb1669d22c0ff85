// The device end of the USB rig: runs in the virtual machine on the gadget's
// /dev/hidg0 and plays either the recovery ROM (checks a whole download and
// answers with one status report, or plays one of its faults) or the device
// in normal operation (only counts what reaches it). Ends on SIGTERM or when
// its part is played, and leaves a summary of key=value lines in a log file.
//
//   kl_usb_rom rom IMAGE LOG [silent | stall-after K | unplug-after K UDC_FILE]
//   kl_usb_rom listen LOG
// With KL_USB_ROM_READY set, it creates that file once it is ready to open
// the gadget's node; KL_USB_ROM_NODE names another node than /dev/hidg0 (one
// gadget per emulated controller, for several devices at once), or the
// folder of a FunctionFS instance, whose interface it then plays itself.
// A FunctionFS device leaves the bus when its program ends, so there the
// program writes its summary once its part is played and stays until
// SIGTERM, the device present, as the kernel's function would keep it.
// With KL_USB_ROM_REALTIME set it runs at a real-time priority: a real ROM
// has a processor of its own, where this one shares the machine's with the
// loaders, and would otherwise answer late whenever they keep it busy.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/usb/gadget/ffs_function.h"
#include "tests/usb/gadget/report_framer.h"
#include "tests/usb/gadget/rom_session.h"
#include "tests/usb/unique_fd.h"

namespace {

using usbrig::FfsFunction;
using usbrig::RomSession;
using usbrig::UniqueFd;

constexpr const char* kDefaultGadgetNode = "/dev/hidg0";
constexpr std::size_t kReportPayload = 1024;  // the descriptor's output reports
constexpr int kNodeWaitMs = 10000;

enum class Fault { none, silent, stallAfter, unplugAfter };

struct Options {
  bool rom = false;
  std::string image;
  std::string log;
  Fault fault = Fault::none;
  std::size_t faultAfter = 0;
  std::string udcFile;
};

std::atomic<bool> g_stop = false;
void RequestStop(int) { g_stop = true; }
// Only breaks the reader's blocking read.
void Interrupt(int) {}

std::uint64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::optional<Options> ParseArguments(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  if (args.size() == 2 && args[0] == "listen") {
    options.log = args[1];
    return options;
  }
  if (args.size() < 3 || args[0] != "rom") return std::nullopt;
  options.rom = true;
  options.image = args[1];
  options.log = args[2];
  const std::size_t extra = args.size() - 3;
  if (extra == 0) return options;
  if (extra == 1 && args[3] == "silent") {
    options.fault = Fault::silent;
    return options;
  }
  if (extra == 2 && args[3] == "stall-after") {
    options.fault = Fault::stallAfter;
  } else if (extra == 3 && args[3] == "unplug-after") {
    options.fault = Fault::unplugAfter;
    options.udcFile = args[5];
  } else {
    return std::nullopt;
  }
  options.faultAfter = std::strtoul(args[4].c_str(), nullptr, 10);
  return options;
}

// The node appears once the gadget is bound to the controller.
int OpenGadget(const char* node) {
  for (int waited = 0; waited < kNodeWaitMs; waited += 50) {
    const int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    usleep(50000);
  }
  return -1;
}

// In one read: byte by byte, megabytes take seconds on the emulated CPU,
// and the device must be ready soon after the plug.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (!in || size < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

class Device {
 public:
  // in: where the host's output reports arrive; out: where the status report goes.
  Device(const Options& options, std::vector<std::uint8_t> image, int in, int out)
      : m_options(options),
        m_in(in),
        m_out(out),
        m_framer({{usbrig::kCommandReportId, kReportPayload + 1}, {usbrig::kDataReportId, kReportPayload + 1}}),
        m_session(std::move(image), kReportPayload) {}

  // Reads until the part is played, the reading stops or a stop is asked;
  // the reads block, and SIGUSR1 breaks them.
  void Play() {
    while (!g_stop && m_reading && !m_finished) ReadSome();
  }

  bool finished() const { return m_finished; }
  void Note(const std::string& text) {
    if (!m_note.empty()) m_note += "; ";
    m_note += text;
  }

  void WriteSummary() const {
    std::FILE* log = std::fopen(m_options.log.c_str(), "w");
    if (!log) return;
    std::fprintf(log, "mode=%s\nbytes=%zu\nreports=%zu\n", m_options.rom ? "rom" : "listen", m_bytes, m_reports);
    if (m_options.rom) {
      const char* result = m_session.state() == RomSession::State::complete ? "complete"
                           : m_session.state() == RomSession::State::failed ? "failed"
                                                                            : "incomplete";
      std::fprintf(log, "result=%s\nfault=%s\nannounced=%zu\ndata_reports=%zu\nstatus_sent=%d\n", result,
                   m_session.fault().c_str(), m_session.announcedLength(), m_session.dataReports(), m_statusSent);
      if (m_doneUs > m_firstUs) std::fprintf(log, "download_us=%llu\n", static_cast<unsigned long long>(m_doneUs - m_firstUs));
      if (m_answeredUs > m_doneUs) std::fprintf(log, "answer_us=%llu\n", static_cast<unsigned long long>(m_answeredUs - m_doneUs));
      // On the machine's own clock, so that several devices' downloads can be
      // laid side by side.
      if (m_answeredUs > m_firstUs) {
        std::fprintf(log, "first_at_us=%llu\nanswered_at_us=%llu\n", static_cast<unsigned long long>(m_firstUs),
                     static_cast<unsigned long long>(m_answeredUs));
      }
      // Against the guest's time of the plug: how long the host took from
      // the device's arrival to its first data report.
      if (m_firstDataUs) std::fprintf(log, "first_data_at_us=%llu\n", static_cast<unsigned long long>(m_firstDataUs));
    }
    std::fprintf(log, "note=%s\n", m_note.c_str());
    std::fclose(log);
  }

 private:
  void ReadSome() {
    std::uint8_t chunk[4096];
    const ssize_t got = read(m_in, chunk, sizeof chunk);
    if (got <= 0) {
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
      Note(got == 0 ? "end of data" : "read failed: " + std::string(std::strerror(errno)));
      m_reading = false;
      return;
    }
    if (m_bytes == 0) m_firstUs = NowUs();
    m_bytes += static_cast<std::size_t>(got);
    m_framer.Feed({chunk, static_cast<std::size_t>(got)});
    while (m_reading) {
      const auto report = m_framer.Next();
      if (!report) break;
      ++m_reports;
      if (m_options.rom) PlayRom(*report);
    }
    if (m_framer.BadId()) Note("unknown report ID " + std::to_string(*m_framer.BadId()));
  }

  void PlayRom(const std::vector<std::uint8_t>& report) {
    if (m_session.state() == RomSession::State::failed) return;
    const auto state = m_session.Accept(report);
    if (m_firstDataUs == 0 && m_session.dataReports() > 0) m_firstDataUs = NowUs();
    if (state == RomSession::State::complete) {
      m_doneUs = NowUs();
      if (m_options.fault != Fault::silent) {
        SendStatus();
        m_answeredUs = NowUs();
        m_finished = true;
      }
      return;
    }
    if (state != RomSession::State::receivingData || m_session.dataReports() != m_options.faultAfter) return;
    if (m_options.fault == Fault::stallAfter) {
      Note("stopped reading after " + std::to_string(m_options.faultAfter) + " data reports");
      m_reading = false;
    } else if (m_options.fault == Fault::unplugAfter) {
      Unplug();
      m_reading = false;
    }
  }

  void SendStatus() {
    // Its content is not examined by the host; shaped like a status wrapper.
    const std::uint8_t status[9] = {usbrig::kStatusReportId, 'B', 'L', 'T', 'S', 1, 0, 0, 0};
    if (write(m_out, status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
      m_statusSent = 1;
    } else {
      Note("status write failed: " + std::string(std::strerror(errno)));
    }
  }

  void Unplug() {
    std::FILE* udc = std::fopen(m_options.udcFile.c_str(), "w");
    const bool done = udc && std::fputs("\n", udc) >= 0 && std::fclose(udc) == 0;
    Note(done ? "unplugged after " + std::to_string(m_options.faultAfter) + " data reports"
              : "unplug failed: " + std::string(std::strerror(errno)));
  }

  const Options& m_options;
  int m_in;
  int m_out;
  usbrig::ReportFramer m_framer;
  RomSession m_session;
  std::size_t m_bytes = 0;
  std::size_t m_reports = 0;
  std::uint64_t m_firstUs = 0;
  std::uint64_t m_firstDataUs = 0;
  std::uint64_t m_doneUs = 0;
  std::uint64_t m_answeredUs = 0;
  int m_statusSent = 0;
  bool m_reading = true;
  bool m_finished = false;
  std::string m_note;
};

// The gadget's node, or a FunctionFS instance's endpoints, and a way to wait
// for the control requests of the latter.
struct Endpoints {
  UniqueFd node{-1};
  std::optional<FfsFunction> ffs;
  int in() const { return ffs ? ffs->out() : node.get(); }
  int out() const { return ffs ? ffs->in() : node.get(); }
  int control() const { return ffs ? ffs->control() : -1; }
};

bool IsFolder(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Plays the part on a reader thread while this one answers control requests
// and waits for SIGTERM (unblocked only in ppoll, so that a stop cannot slip
// in between the test of the flag and the wait). Ends once the part is
// played on the kernel's function; on FunctionFS only on SIGTERM.
void Run(Device& device, Endpoints& endpoints, const sigset_t& waitMask) {
  const UniqueFd played(eventfd(0, EFD_CLOEXEC));
  std::atomic<bool> readerDone = false;
  std::thread reader([&] {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    device.Play();
    readerDone = true;
    const std::uint64_t one = 1;
    (void)!write(played.get(), &one, sizeof one);
  });
  while (!g_stop && !(readerDone && device.finished() && !endpoints.ffs)) {
    pollfd fds[2] = {{played.get(), POLLIN, 0}, {endpoints.control(), POLLIN, 0}};
    if (ppoll(fds, endpoints.ffs ? 2 : 1, nullptr, &waitMask) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) endpoints.ffs->ServeControl();
    if (fds[0].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!read(played.get(), &count, sizeof count);
      if (device.finished() && endpoints.ffs) device.WriteSummary();
    }
  }
  g_stop = true;
  // The flag is tested before each read: a signal that comes before the read
  // starts is lost, so it is sent until the reader is gone.
  while (!readerDone) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    usleep(10000);
  }
  reader.join();
  if (endpoints.ffs && endpoints.ffs->refusedRequests() > 0) {
    device.Note("refused " + std::to_string(endpoints.ffs->refusedRequests()) + " control requests");
  }
  device.WriteSummary();
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = ParseArguments(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: kl_usb_rom rom IMAGE LOG [silent | stall-after K | unplug-after K UDC_FILE]\n"
                         "       kl_usb_rom listen LOG\n");
    return 2;
  }
  // SIGTERM stays blocked except inside the main thread's ppoll; SIGUSR1
  // except in the reader's blocking reads. Neither restarts a read.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGUSR1);
  sigset_t waitMask;
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  struct sigaction onStop {};
  onStop.sa_handler = RequestStop;
  sigaction(SIGTERM, &onStop, nullptr);
  sigaction(SIGINT, &onStop, nullptr);
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = Interrupt;
  sigaction(SIGUSR1, &onInterrupt, nullptr);

  std::vector<std::uint8_t> image;
  if (options->rom) {
    auto bytes = ReadWholeFile(options->image);
    if (!bytes) {
      std::fprintf(stderr, "kl_usb_rom: cannot read %s\n", options->image.c_str());
      return 1;
    }
    image = std::move(*bytes);
  }
  if (std::getenv("KL_USB_ROM_REALTIME") != nullptr) {
    // Before the reader starts, which takes the same priority.
    const sched_param priority{.sched_priority = 10};
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0) {
      std::fprintf(stderr, "kl_usb_rom: no real-time priority: %s\n", std::strerror(errno));
    }
  }
  const char* node = std::getenv("KL_USB_ROM_NODE");
  if (!node) node = kDefaultGadgetNode;
  Endpoints endpoints;
  // A FunctionFS function must have its descriptors before the gadget can
  // be plugged; the kernel's node appears only with the plug.
  if (IsFolder(node)) {
    endpoints.ffs.emplace(node);
    if (endpoints.control() < 0) {
      std::fprintf(stderr, "kl_usb_rom: %s\n", endpoints.ffs->error().c_str());
      return 1;
    }
  }
  // Tells the rig that the device may be plugged: at most the open of the
  // kernel's node is left, which follows the plug within one poll of
  // OpenGadget.
  if (const char* ready = std::getenv("KL_USB_ROM_READY")) {
    if (std::FILE* marker = std::fopen(ready, "w")) std::fclose(marker);
  }
  if (!endpoints.ffs) {
    endpoints.node.reset(OpenGadget(node));
    if (endpoints.node.get() < 0) {
      std::fprintf(stderr, "kl_usb_rom: cannot open %s: %s\n", node, std::strerror(errno));
      return 1;
    }
  }
  Device device(*options, std::move(image), endpoints.in(), endpoints.out());
  Run(device, endpoints, waitMask);
  return 0;
}
