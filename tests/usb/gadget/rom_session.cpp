// The reports this session checks are those of doc/recovery-protocol.md.
#include "tests/usb/gadget/rom_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace usbrig {
namespace {

constexpr std::size_t kBlockEnd = 32;  // report ID and the 31-byte block

// Reads only the first four bytes, so callers may pass a longer tail but never a shorter one. The
// cast keeps a top byte of 0x80 or more from being shifted into the sign of an int.
std::uint32_t LittleEndian32(std::span<const std::uint8_t> b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint32_t BigEndian32(std::span<const std::uint8_t> b) {
  return (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

// True for an empty span, which CheckData relies on when a report is full and has no padding.
bool AllEqual(std::span<const std::uint8_t> bytes, std::uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [value](std::uint8_t b) { return b == value; });
}

}  // namespace

RomSession::RomSession(std::vector<std::uint8_t> expectedImage, std::size_t payload)
    : m_expected(std::move(expectedImage)), m_payload(payload) {}

RomSession::State RomSession::Fail(std::string fault) {
  m_fault = std::move(fault);
  return m_state = State::failed;
}

RomSession::State RomSession::Accept(std::span<const std::uint8_t> report) {
  // Checked before anything is indexed: it guarantees the ID byte, and the m_payload bytes that
  // CheckData compares without a length check of its own.
  if (report.size() != m_payload + 1) {
    return Fail("report of " + std::to_string(report.size()) + " bytes");
  }
  switch (m_state) {
    case State::awaitingCommand: return CheckCommand(report);
    case State::receivingData: return CheckData(report);
    case State::complete: return Fail("report with ID " + std::to_string(report[0]) + " after the last data report");
    case State::failed: break;
  }
  return m_state;
}

RomSession::State RomSession::CheckCommand(std::span<const std::uint8_t> report) {
  if (report[0] != kCommandReportId) return Fail("first report has ID " + std::to_string(report[0]));
  if (report.size() < kBlockEnd) return Fail("report too short for the command block");
  // Offsets into the block are one less than those into the report, so block[15] is report byte
  // 16.
  const auto block = report.subspan(1, 31);
  if (std::memcmp(block.data(), "BLTC", 4) != 0) return Fail("bad signature");
  if (LittleEndian32(block.subspan(4)) != 1) return Fail("tag is not 1");
  const std::uint32_t transferLength = LittleEndian32(block.subspan(8));
  if (block[12] != 0 || block[13] != 0 || block[14] != 0) return Fail("flags, LUN or block length not 0");
  if (block[15] != 2) return Fail("command is " + std::to_string(block[15]));
  const std::uint32_t imageLength = BigEndian32(block.subspan(16));
  // The length comes twice in opposite byte orders: 1025 is 01 04 00 00 from block[8] and 00 00 04
  // 01 from block[16].
  if (imageLength != transferLength) {
    return Fail("lengths disagree: " + std::to_string(transferLength) + " and " + std::to_string(imageLength));
  }
  if (!AllEqual(block.subspan(20), 0)) return Fail("command block tail not zero");
  if (!AllEqual(report.subspan(kBlockEnd), kFiller)) return Fail("command report filler is not 0xDB");
  m_announced = imageLength;
  // From here on the announced length equals the size of m_expected, which keeps CheckData's
  // subspan of it in bounds.
  if (m_announced != m_expected.size()) {
    return Fail("announced " + std::to_string(m_announced) + " bytes, expected " + std::to_string(m_expected.size()));
  }
  // Needed even if the expected image is empty too: completion is only tested after a data report,
  // and an empty image has none due.
  if (m_announced == 0) return Fail("announced an empty image");
  // Rounds up: with a payload of 1024, 1024 bytes need one report and 1025 need two.
  m_reportsDue = (m_announced + m_payload - 1) / m_payload;
  return m_state = State::receivingData;
}

RomSession::State RomSession::CheckData(std::span<const std::uint8_t> report) {
  const std::string where = "data report " + std::to_string(m_dataReports);
  if (report[0] != kDataReportId) return Fail(where + " has ID " + std::to_string(report[0]));
  // Full payloads until the last report, which carries the rest: for 1025 bytes the second carries
  // 1, and the other 1023 must be filler.
  const std::size_t carried = std::min(m_payload, m_announced - m_received);
  const auto payload = report.subspan(1);
  if (!AllEqual(payload.subspan(carried), kFiller)) return Fail(where + ": padding is not 0xDB");
  const auto expected = std::span(m_expected).subspan(m_received, carried);
  const auto differs = std::mismatch(expected.begin(), expected.end(), payload.begin()).first;
  if (differs != expected.end()) {
    return Fail("image differs at byte " + std::to_string(m_received + (differs - expected.begin())));
  }
  m_received += carried;
  ++m_dataReports;
  // The assignment belongs to the last branch alone; until the final report is in, the state stays
  // receivingData.
  return m_dataReports < m_reportsDue ? m_state : m_state = State::complete;
}

}  // namespace usbrig
