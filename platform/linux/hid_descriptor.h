// The report lengths that a HID report descriptor declares, computed as
// the system's HID library does: for each kind of report (input, output,
// feature), the longest report in bytes plus one byte for the report ID,
// which is counted also when the device uses no report IDs; 0 when the
// descriptor declares no report of that kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

struct HidReportLengths {
  // The usage of the first top-level collection.
  std::uint16_t usagePage = 0;
  std::uint16_t usage = 0;
  std::uint16_t input = 0;
  std::uint16_t output = 0;
  std::uint16_t feature = 0;
  // Whether reports carry their ID first; without IDs, a device sends and
  // takes reports without that byte.
  bool numberedReports = false;
};

// Nothing for a malformed descriptor: no collection, an item that runs
// past the end, an unknown global item, report ID 0, unbalanced
// collections or push/pop, nesting or counts beyond the limits, or a report
// longer than the kernel's largest (16384 bytes).
std::optional<HidReportLengths> ParseHidReportDescriptor(const std::uint8_t* descriptor, std::size_t size);

}  // namespace platform
