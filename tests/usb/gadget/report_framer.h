// Cuts the byte stream of the gadget's HID function back into whole output
// reports. The function hands a report over in packet-sized pieces with no
// end marker (a report of 1025 bytes arrives as 1024 bytes, then 1), so only
// the report ID and the length the descriptor gives it tell where it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace usbrig {

class ReportFramer {
 public:
  // Whole length of each known report, its ID byte included.
  explicit ReportFramer(std::map<std::uint8_t, std::size_t> reportLengths);

  void Feed(std::span<const std::uint8_t> bytes);

  // The next whole report, ID first; none while it is still incomplete.
  // An unknown ID leaves the stream unframeable: see BadId.
  std::optional<std::vector<std::uint8_t>> Next();

  // The unknown report ID that stopped the framing, if one did.
  std::optional<std::uint8_t> BadId() const { return m_badId; }

  // Bytes received that do not yet form a whole report.
  std::size_t Pending() const { return m_pending.size() - m_start; }

 private:
  std::map<std::uint8_t, std::size_t> m_lengths;
  std::vector<std::uint8_t> m_pending;
  std::size_t m_start = 0;
  std::optional<std::uint8_t> m_badId;
};

}  // namespace usbrig
