// Any byte string as a HID report descriptor: the parser must neither read
// past it nor overflow, and what it accepts must be possible lengths.
#include <cstdint>
#include <cstdlib>

#include "platform/linux/hid_descriptor.h"

namespace {

// The kernel's largest report plus the report ID byte.
constexpr std::uint16_t kLongestLength = 16384 + 1;

bool Possible(std::uint16_t length) { return length <= kLongestLength; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lengths = platform::ParseHidReportDescriptor(data, size);
  if (lengths && !(Possible(lengths->input) && Possible(lengths->output) && Possible(lengths->feature))) {
    std::abort();
  }
  return 0;
}
