// The reports of one whole download as a host sends them: the command report
// with its "BLTC" block, then the image in data reports, the last one padded.
// Used by the plain hidraw loop and by the tests of the ROM simulator.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace usbrig {

inline std::vector<std::vector<std::uint8_t>> DownloadReports(std::span<const std::uint8_t> image,
                                                              std::size_t payload) {
  const auto length = static_cast<std::uint32_t>(image.size());
  auto byte = [length](int shift) { return static_cast<std::uint8_t>(length >> shift); };
  std::vector<std::vector<std::uint8_t>> reports;
  std::vector<std::uint8_t> command(payload + 1, 0xDB);
  const std::uint8_t block[31] = {'B', 'L', 'T', 'C', 1, 0, 0, 0, byte(0), byte(8), byte(16), byte(24),
                                  0, 0, 0, 2, byte(24), byte(16), byte(8), byte(0)};
  command[0] = 1;
  std::copy(std::begin(block), std::end(block), command.begin() + 1);
  reports.push_back(std::move(command));
  for (std::size_t offset = 0; offset < image.size(); offset += payload) {
    std::vector<std::uint8_t> data(payload + 1, 0xDB);
    data[0] = 2;
    const auto part = image.subspan(offset, std::min(payload, image.size() - offset));
    std::copy(part.begin(), part.end(), data.begin() + 1);
    reports.push_back(std::move(data));
  }
  return reports;
}

}  // namespace usbrig
