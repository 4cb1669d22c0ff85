#include "tests/usb/gadget/report_framer.h"

#include <utility>

namespace usbrig {

ReportFramer::ReportFramer(std::map<std::uint8_t, std::size_t> reportLengths)
    : lengths_(std::move(reportLengths)) {}

void ReportFramer::Feed(std::span<const std::uint8_t> bytes) {
  // Drop what was handed out already, so the buffer stays near one report.
  if (start_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> ReportFramer::Next() {
  if (badId_ || Pending() == 0) return std::nullopt;
  const std::uint8_t id = pending_[start_];
  const auto known = lengths_.find(id);
  if (known == lengths_.end()) {
    badId_ = id;
    return std::nullopt;
  }
  const std::size_t length = known->second;
  if (Pending() < length) return std::nullopt;
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(start_);
  std::vector<std::uint8_t> report(first, first + static_cast<std::ptrdiff_t>(length));
  start_ += length;
  return report;
}

}  // namespace usbrig
