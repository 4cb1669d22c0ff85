// The recovery ROM's side of one download: checks the command report and
// every data report against the protocol, and rebuilds the image piece by
// piece, comparing each piece with the image the host was given as it comes:
// the host reads the answer within some 50 ms of its last report, too soon
// for a comparison of megabytes at the end. Written from the protocol's description,
// not from the loader's code, so the two cannot share a mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace usbrig {

inline constexpr std::uint8_t kCommandReportId = 1;
inline constexpr std::uint8_t kDataReportId = 2;
inline constexpr std::uint8_t kStatusReportId = 3;
inline constexpr std::uint8_t kFiller = 0xDB;

class RomSession {
 public:
  enum class State { awaitingCommand, receivingData, complete, failed };

  // payload: image bytes per data report (the output report length less its ID).
  RomSession(std::vector<std::uint8_t> expectedImage, std::size_t payload);

  // One whole output report, ID first. Past the first fault the session stays failed.
  State Accept(std::span<const std::uint8_t> report);

  State state() const { return m_state; }
  const std::string& fault() const { return m_fault; }
  std::size_t dataReports() const { return m_dataReports; }
  std::size_t announcedLength() const { return m_announced; }

 private:
  State CheckCommand(std::span<const std::uint8_t> report);
  State CheckData(std::span<const std::uint8_t> report);
  State Fail(std::string fault);

  std::vector<std::uint8_t> m_expected;
  std::size_t m_received = 0;
  std::size_t m_payload;
  std::size_t m_announced = 0;
  std::size_t m_reportsDue = 0;
  std::size_t m_dataReports = 0;
  State m_state = State::awaitingCommand;
  std::string m_fault;
};

}  // namespace usbrig
