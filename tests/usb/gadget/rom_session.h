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

  State state() const { return state_; }
  const std::string& fault() const { return fault_; }
  std::size_t dataReports() const { return dataReports_; }
  std::size_t announcedLength() const { return announced_; }

 private:
  State CheckCommand(std::span<const std::uint8_t> report);
  State CheckData(std::span<const std::uint8_t> report);
  State Fail(std::string fault);

  std::vector<std::uint8_t> expected_;
  std::size_t received_ = 0;
  std::size_t payload_;
  std::size_t announced_ = 0;
  std::size_t reportsDue_ = 0;
  std::size_t dataReports_ = 0;
  State state_ = State::awaitingCommand;
  std::string fault_;
};

}  // namespace usbrig
