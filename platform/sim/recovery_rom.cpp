// The reports this ROM checks and answers are those of doc/recovery-protocol.md.
#include "platform/sim/recovery_rom.h"

#include <algorithm>

#include "platform/sim/sha256.h"
#include "platform/sim/sim.h"

namespace sim {
namespace {

constexpr BYTE kCommandReportId = 1;
constexpr BYTE kDataReportId = 2;
constexpr BYTE kStatusReportId = 3;
constexpr BYTE kPadding = 0xDB;
constexpr std::size_t kCommandReportMinimum = 32;  // report ID and the 31-byte block
constexpr BYTE kDownloadCommand = 2;

// The casts come before the shifts because a BYTE promotes to int, where a byte of 0x80 or more
// shifted by 24 reaches the sign bit. The caller must guarantee four bytes from `at`.
std::uint32_t LittleEndian32(std::span<const BYTE> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t BigEndian32(std::span<const BYTE> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

// The first byte in [from, end) that is not `value`, if any.
std::optional<std::size_t> FirstNot(std::span<const BYTE> bytes, std::size_t from, BYTE value) {
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] != value) return i;
  }
  return std::nullopt;
}

}  // namespace

// Takes the write's number, then applies its fault or hands the report to TakeCommand or TakeData.
// What is to happen after the lock is released is copied to locals while it is held.
WriteResult RecoveryRom::OnOutputReport(std::span<const BYTE> report) {
  bool statusDue = false;
  bool vanish = false;
  std::int64_t statusDelayMs = 0;
  {
    std::lock_guard lock(m_mutex);
    // Counted before the fault lookup, so a faulted write uses up its number too: after a fault on
    // write 1, the next report is write 2.
    const int k = m_writes++;
    if (const auto fault = m_faults.find(k); fault != m_faults.end()) {
      WriteResult faulted;
      const DWORD value = fault->second.value;
      switch (fault->second.kind) {
        case FaultKind::Refuse:
          faulted.error = value;
          faulted.startFails = true;
          break;
        case FaultKind::Fail: faulted.error = value; break;
        case FaultKind::Short: faulted.bytes = value; break;
        case FaultKind::Hold: faulted.neverCompletes = true; break;
      }
      // Leaves before the protocol checks, so a faulted write records no violation, adds nothing
      // to the image and does not trigger an unplug set for the same number.
      return faulted;
    }
    // A wrong size is recorded but the report is still parsed, so one write can add several
    // violations.
    if (report.size() != OutputReportLength()) {
      Violation(k, "report of " + std::to_string(report.size()) + " bytes, the output report has " +
                       std::to_string(OutputReportLength()));
    }
    if (report.empty()) {
      Violation(k, "empty report");
    } else if (report[0] == kCommandReportId) {
      statusDue = TakeCommand(k, report);
    } else if (report[0] == kDataReportId) {
      statusDue = TakeData(k, report);
    } else {
      Violation(k, "unknown report ID " + std::to_string(report[0]));
    }
    // The length test also protects status[0] below, which needs at least one byte.
    statusDue = statusDue && m_sendStatus && InputReportLength() > 0;
    statusDelayMs = m_statusDelayMs;
    vanish = m_vanishAfter == k;
  }
  // Outside the model's lock: these take the machine's.
  if (statusDue) {
    std::vector<BYTE> status(InputReportLength(), 0);
    status[0] = kStatusReportId;
    SendInputReport(InterfaceId(), std::move(status), statusDelayMs);
  }
  if (vanish) Unplug(InterfaceId());
  return {};
}

// Returns false on every path, since the status falls due only after data. A block that fails a
// check still sets the announced length, so the following data is collected while the violation
// keeps Complete false. A second or too short command leaves the length as it was.
bool RecoveryRom::TakeCommand(int k, std::span<const BYTE> report) {
  m_commandReports.emplace_back(report.begin(), report.end());
  if (m_announcedLength) {
    Violation(k, "a second command report");
    return false;
  }
  if (report.size() < kCommandReportMinimum) {
    Violation(k, "command report too short for the command block");
    return false;
  }
  const std::uint32_t length = LittleEndian32(report, 9);
  const auto check = [&](bool ok, const char* what) {
    if (!ok) Violation(k, std::string("command block: ") + what);
  };
  check(std::equal(report.begin() + 1, report.begin() + 5, "BLTC"), "signature is not BLTC");
  check(LittleEndian32(report, 5) == 1, "tag is not 1");
  check(length != 0, "transfer length is 0");
  check(report[13] == 0 && report[14] == 0 && report[15] == 0, "flags, LUN or block length not 0");
  check(report[16] == kDownloadCommand, "command is not 2");
  check(BigEndian32(report, 17) == length, "big-endian length differs from the transfer length");
  // Cutting the span at 32 limits this check to the block; from byte 32 on the filler must be
  // 0xDB, not 0.
  check(!FirstNot(report.first(kCommandReportMinimum), 21, 0), "bytes 21-31 not zero");
  if (const auto at = FirstNot(report, kCommandReportMinimum, kPadding)) {
    Violation(k, "command report byte " + std::to_string(*at) + " is not 0xDB");
  }
  m_announcedLength = length;
  return false;
}

// Appends the image part of one data report and returns true for the one that completes the image.
// With 65-byte output reports and 150 bytes announced, three reports give 64, 64 and 22 bytes, and
// the padding in the third starts at byte 23.
bool RecoveryRom::TakeData(int k, std::span<const BYTE> report) {
  if (!m_announcedLength) {
    Violation(k, "data report before the command report");
    return false;
  }
  if (m_imageComplete) {
    Violation(k, "data report after the last one");
    return false;
  }
  const std::size_t payload = OutputReportLength() > 0 ? OutputReportLength() - 1u : 0u;
  // Cannot wrap below zero: the minimum below never takes more than what remains, so the image
  // stays within the announced length.
  const std::size_t remaining = *m_announcedLength - m_image.size();
  const std::size_t taken = std::min({payload, remaining, report.size() - 1});
  m_image.insert(m_image.end(), report.begin() + 1, report.begin() + 1 + static_cast<std::ptrdiff_t>(taken));
  ++m_dataReports;
  if (const auto at = FirstNot(report, 1 + taken, kPadding)) {
    Violation(k, "data report padding byte " + std::to_string(*at) + " is not 0xDB");
  }
  m_imageComplete = m_image.size() == *m_announcedLength;
  return m_imageComplete;
}

// Does not lock: the callers already hold m_mutex, which is not recursive.
void RecoveryRom::Violation(int k, const std::string& text) {
  m_violations.push_back("write " + std::to_string(k) + ": " + text);
}

// A second fault for the same write replaces the first.
void RecoveryRom::SetFault(int k, Fault fault) {
  std::lock_guard lock(m_mutex);
  m_faults[k] = fault;
}

void RecoveryRom::RefuseWrite(int k, DWORD error) { SetFault(k, {FaultKind::Refuse, error}); }
void RecoveryRom::FailWrite(int k, DWORD error) { SetFault(k, {FaultKind::Fail, error}); }
void RecoveryRom::ShortWrite(int k, DWORD bytes) { SetFault(k, {FaultKind::Short, bytes}); }
void RecoveryRom::HoldWrite(int k) { SetFault(k, {FaultKind::Hold, 0}); }

void RecoveryRom::VanishAfterWrite(int k) {
  std::lock_guard lock(m_mutex);
  m_vanishAfter = k;
}

void RecoveryRom::SendNoStatus() {
  std::lock_guard lock(m_mutex);
  m_sendStatus = false;
}

// The delay is read while a write is handled, so a change made after the completing data report
// does not affect its status.
void RecoveryRom::SetStatusDelayMs(std::int64_t delayMs) {
  std::lock_guard lock(m_mutex);
  m_statusDelayMs = delayMs;
}

std::vector<std::vector<BYTE>> RecoveryRom::CommandReports() const {
  std::lock_guard lock(m_mutex);
  return m_commandReports;
}

int RecoveryRom::DataReportCount() const {
  std::lock_guard lock(m_mutex);
  return m_dataReports;
}

int RecoveryRom::WriteCount() const {
  std::lock_guard lock(m_mutex);
  return m_writes;
}

std::vector<BYTE> RecoveryRom::Image() const {
  std::lock_guard lock(m_mutex);
  return m_image;
}

std::string RecoveryRom::ImageSha256Hex() const {
  std::lock_guard lock(m_mutex);
  return Sha256Hex(m_image);
}

std::vector<std::string> RecoveryRom::Violations() const {
  std::lock_guard lock(m_mutex);
  return m_violations;
}

// Violations are only ever appended, so a single one keeps this false even if the whole image
// arrived.
bool RecoveryRom::Complete() const {
  std::lock_guard lock(m_mutex);
  return m_imageComplete && m_violations.empty();
}

}  // namespace sim
