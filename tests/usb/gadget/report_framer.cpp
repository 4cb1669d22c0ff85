/*
 * Feed appends the arriving bytes to one buffer and Next cuts reports off its front by moving a
 * start offset, so a caller feeds a piece and then calls Next until it gives nothing.
 */
#include "tests/usb/gadget/report_framer.h"

#include <utility>

namespace usbrig {

ReportFramer::ReportFramer(std::map<std::uint8_t, std::size_t> reportLengths)
    : m_lengths(std::move(reportLengths)) {}

void ReportFramer::Feed(std::span<const std::uint8_t> bytes) {
  // Drop what was handed out already, so the buffer stays near one report.
  if (m_start > 0) {
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> ReportFramer::Next() {
  if (m_badId || Pending() == 0) return std::nullopt;
  const std::uint8_t id = m_pending[m_start];
  const auto known = m_lengths.find(id);
  if (known == m_lengths.end()) {
    // The unknown ID stays in the buffer, and every later Next gives nothing, because without a
    // length the next report's start cannot be found.
    m_badId = id;
    return std::nullopt;
  }
  const std::size_t length = known->second;
  if (Pending() < length) return std::nullopt;
  const auto first = m_pending.begin() + static_cast<std::ptrdiff_t>(m_start);
  std::vector<std::uint8_t> report(first, first + static_cast<std::ptrdiff_t>(length));
  m_start += length;
  return report;
}

}  // namespace usbrig
