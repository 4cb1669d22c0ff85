// The plainest possible host for the USB rig: writes the command report and
// the data reports of an image to a hidraw node in a tight loop, then reads
// the status report. It proves the data path on its own and is the yardstick
// for the loader's throughput on the same boot.
//
//   kl_usb_hidraw_loop NODE IMAGE
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/usb/download_reports.h"
#include "tests/usb/unique_fd.h"

namespace {

constexpr std::size_t kPayload = 1024;
constexpr int kStatusWaitMs = 2000;

bool WriteReport(int fd, const std::vector<std::uint8_t>& report, std::size_t index) {
  const ssize_t written = write(fd, report.data(), report.size());
  if (written == static_cast<ssize_t>(report.size())) return true;
  std::fprintf(stderr, "report %zu: write gave %zd (%s)\n", index, written, std::strerror(errno));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kl_usb_hidraw_loop NODE IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  if (!in.is_open() || image.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  const usbrig::UniqueFd node(open(argv[1], O_RDWR | O_CLOEXEC));
  const int fd = node.get();
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const auto reports = usbrig::DownloadReports(image, kPayload);
  bool ok = true;
  for (std::size_t i = 0; ok && i < reports.size(); ++i) ok = WriteReport(fd, reports[i], i);
  if (ok) {
    pollfd pfd{fd, POLLIN, 0};
    std::uint8_t status[64];
    const ssize_t got = poll(&pfd, 1, kStatusWaitMs) == 1 ? read(fd, status, sizeof status) : -1;
    ok = got == 9 && status[0] == 3;
    std::printf("status report: %zd bytes%s\n", got, ok ? "" : " (expected 9 with ID 3)");
  }
  return ok ? 0 : 1;
}
