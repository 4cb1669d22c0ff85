/*
 * Walks a HID report descriptor item by item and works out the longest input, output and feature
 * report it declares. Run decodes each item and hands it to Main, Global or Local according to its
 * type: global items set state that lasts, local ones state that the next main item uses up.
 * Input, output and feature items add their bits to a total per kind and report ID, and Lengths
 * turns the totals into bytes once the walk has succeeded. A Parser is never reset, so each parse
 * needs a fresh one.
 */
#include "platform/linux/hid_descriptor.h"

#include <array>
#include <vector>

namespace platform {
namespace {

// Limits of the kernel's own parser, which a device must pass before it
// gets a hidraw node at all.
constexpr std::uint32_t kLargestReportSize = 256;   // bits per field
constexpr std::uint32_t kLargestReportCount = 12288;
constexpr std::uint32_t kLargestReportBits = 16384 * 8;
constexpr std::size_t kDeepestPush = 4;
constexpr std::size_t kDeepestCollection = 64;
constexpr std::uint32_t kReportIds = 256;

enum ItemType : std::uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };
enum MainTag : std::uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag : std::uint8_t {
  kUsagePage = 0x0,
  kLogicalMinimum = 0x1,
  kLogicalMaximum = 0x2,
  kPhysicalMinimum = 0x3,
  kPhysicalMaximum = 0x4,
  kUnitExponent = 0x5,
  kUnit = 0x6,
  kReportSize = 0x7,
  kReportId = 0x8,
  kReportCount = 0x9,
  kPush = 0xA,
  kPop = 0xB,
};
constexpr std::uint8_t kLocalUsage = 0x0;
constexpr std::uint8_t kLongItemPrefix = 0xFE;

struct GlobalState {
  std::uint32_t usagePage = 0;
  std::uint32_t reportSize = 0;
  std::uint32_t reportCount = 0;
  std::uint32_t reportId = 0;
};

// kReportKinds is the number of kinds and sizes the arrays in Parser, so it must stay last.
enum ReportKind { kInputReport, kOutputReport, kFeatureReport, kReportKinds };

class Parser {
 public:
  std::optional<HidReportLengths> Run(const std::uint8_t* at, const std::uint8_t* end) {
    while (at < end) {
      const std::uint8_t prefix = *at++;
      // Tested before the short form: 0xFE would otherwise decode as a reserved item with two data
      // bytes, and the long item's data would then be read as items.
      if (prefix == kLongItemPrefix) {
        // Long items carry their own size and mean nothing to the lengths.
        if (end - at < 2) return std::nullopt;
        const std::size_t dataSize = at[0];
        at += 2;
        if (static_cast<std::size_t>(end - at) < dataSize) return std::nullopt;
        at += dataSize;
        continue;
      }
      // Size codes 0 to 2 mean that many bytes, but 3 means 4. For example, 0x75 0x08 splits into
      // size 1, type 1 (global) and tag 7: a report size of 8.
      const std::size_t dataSize = (prefix & 0x3) == 3 ? 4 : (prefix & 0x3);
      if (static_cast<std::size_t>(end - at) < dataSize) return std::nullopt;
      std::uint32_t data = 0;
      for (std::size_t i = 0; i < dataSize; ++i) data |= static_cast<std::uint32_t>(at[i]) << (8 * i);
      at += dataSize;
      const auto type = static_cast<std::uint8_t>((prefix >> 2) & 0x3);
      const auto tag = static_cast<std::uint8_t>(prefix >> 4);
      bool ok = true;
      if (type == kMain) ok = Main(tag);
      else if (type == kGlobal) ok = Global(tag, data);
      else if (type == kLocal) Local(tag, data, dataSize);
      if (!ok) return std::nullopt;
    }
    if (m_depth != 0 || !m_sawTopCollection) return std::nullopt;
    return Lengths();
  }

 private:
  bool Main(std::uint8_t tag) {
    bool ok = true;
    switch (tag) {
      case kInput: ok = AddField(kInputReport); break;
      case kOutput: ok = AddField(kOutputReport); break;
      case kFeature: ok = AddField(kFeatureReport); break;
      case kCollection:
        if (m_depth == 0 && !m_sawTopCollection) {
          m_sawTopCollection = true;
          // A four-byte usage such as 0xFF000001 brings its own page, 0xFF00, and leaves usage
          // 0x0001. A shorter one takes the page from the global state in force at this item.
          m_lengths.usagePage = static_cast<std::uint16_t>(m_usageHasPage ? m_usage >> 16 : m_global.usagePage);
          m_lengths.usage = static_cast<std::uint16_t>(m_usage);
        }
        ok = ++m_depth <= kDeepestCollection;
        break;
      case kEndCollection:
        ok = m_depth > 0;
        if (ok) --m_depth;
        break;
      default: break;  // reserved main items are passed over
    }
    // Local state ends with every main item, so the usage of a field cannot become that of a
    // collection opened later.
    m_usage = 0;
    m_usageHasPage = false;
    return ok;
  }

  bool Global(std::uint8_t tag, std::uint32_t data) {
    switch (tag) {
      case kUsagePage: m_global.usagePage = data; return true;
      case kLogicalMinimum:
      case kLogicalMaximum:
      case kPhysicalMinimum:
      case kPhysicalMaximum:
      case kUnitExponent:
      case kUnit: return true;
      // The value is stored before it is checked; that does no harm, because false makes Run give
      // up the whole parse.
      case kReportSize: m_global.reportSize = data; return data <= kLargestReportSize;
      case kReportCount: m_global.reportCount = data; return data <= kLargestReportCount;
      case kReportId:
        m_global.reportId = data;
        return data != 0 && data < kReportIds;
      case kPush:
        if (m_stack.size() >= kDeepestPush) return false;
        m_stack.push_back(m_global);
        return true;
      case kPop:
        if (m_stack.empty()) return false;
        m_global = m_stack.back();
        m_stack.pop_back();
        return true;
      default: return false;
    }
  }

  void Local(std::uint8_t tag, std::uint32_t data, std::size_t dataSize) {
    if (tag != kLocalUsage) return;
    m_usage = data;
    m_usageHasPage = dataSize == 4;
  }

  bool AddField(ReportKind kind) {
    // Fields with the same kind and ID add up, even when other items lie between them. The sum
    // cannot wrap: an earlier total is at most 131072 bits, or parsing would have stopped, and one
    // field adds at most 256 * 12288 = 3145728.
    std::uint32_t& bits = m_bits[kind][m_global.reportId];
    bits += m_global.reportSize * m_global.reportCount;
    m_present[kind][m_global.reportId] = true;
    return bits <= kLargestReportBits;
  }

  HidReportLengths Lengths() {
    // In the order of ReportKind, which indexes it.
    std::uint16_t* lengths[kReportKinds] = {&m_lengths.input, &m_lengths.output, &m_lengths.feature};
    for (int kind = 0; kind < kReportKinds; ++kind) {
      for (std::uint32_t id = 0; id < kReportIds; ++id) {
        // Presence is kept apart from the bit totals, so a declared report with no bits still gets
        // length 1, while a kind that was never declared stays 0. As an example of the rounding
        // below, 12 bits give 19 / 8 + 1 = 3 bytes. The largest total, 131072 bits, gives 16385,
        // which fits in 16 bits.
        if (!m_present[kind][id]) continue;
        if (id != 0) m_lengths.numberedReports = true;
        // The ID byte is counted whether or not the device uses IDs.
        const auto length = static_cast<std::uint16_t>((m_bits[kind][id] + 7) / 8 + 1);
        if (length > *lengths[kind]) *lengths[kind] = length;
      }
    }
    return m_lengths;
  }

  GlobalState m_global;
  std::vector<GlobalState> m_stack;
  std::size_t m_depth = 0;
  std::uint32_t m_usage = 0;
  bool m_usageHasPage = false;
  bool m_sawTopCollection = false;
  std::array<std::array<std::uint32_t, kReportIds>, kReportKinds> m_bits{};
  std::array<std::array<bool, kReportIds>, kReportKinds> m_present{};
  HidReportLengths m_lengths;
};

}  // namespace

std::optional<HidReportLengths> ParseHidReportDescriptor(const std::uint8_t* descriptor, std::size_t size) {
  if (descriptor == nullptr && size != 0) return std::nullopt;
  Parser parser;
  return parser.Run(descriptor, descriptor + size);
}

}  // namespace platform
