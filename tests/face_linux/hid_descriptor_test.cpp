/*
 * Feeds HID report descriptors as plain bytes to ParseHidReportDescriptor and checks the answer:
 * the top usage, the report lengths and whether reports are numbered, or a refusal. Two
 * value-parameterized suites carry the work, one table of descriptors with expected results and
 * one of malformed descriptors that must yield no value. Both go through the same Parse helper, as
 * do the separate tests that pin the nesting limit and cut a real descriptor at each shorter size.
 * No state is shared but constant byte vectors.
 */
#include "platform/linux/hid_descriptor.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

#include "tests/face_linux/hid_descriptor_samples.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands over pointer and size separately, so the parser knows the end only from the size. For an
// empty vector the size is 0 and the pointer may be null.
std::optional<platform::HidReportLengths> Parse(const Bytes& descriptor) {
  return platform::ParseHidReportDescriptor(descriptor.data(), descriptor.size());
}

struct Lengths {
  const char* name;
  Bytes descriptor;
  // The three lengths count one byte for the report ID; 0 means that the descriptor has no report
  // of that kind.
  std::uint16_t usagePage, usage, input, output, feature;
  bool numbered;
};
// GoogleTest finds this through the argument's namespace and prints the case's name instead of
// dumping the descriptor's bytes.
void PrintTo(const Lengths& value, std::ostream* out) { *out << value.name; }

class RealDescriptors : public testing::TestWithParam<Lengths> {};

// The extra byte is counted even without report IDs: the boot keyboard's 8 input bytes give 9 with
// numbered false, just as the recovery ROM's 8 bytes under ID 3 give 9 with numbered true.
TEST_P(RealDescriptors, GiveTheLongestReportOfEachKindPlusTheIdByte) {
  const Lengths& expected = GetParam();
  const auto lengths = Parse(expected.descriptor);
  // Stops here on a refusal, because the lines below dereference the optional.
  ASSERT_TRUE(lengths);
  EXPECT_EQ(lengths->usagePage, expected.usagePage);
  EXPECT_EQ(lengths->usage, expected.usage);
  EXPECT_EQ(lengths->input, expected.input);
  EXPECT_EQ(lengths->output, expected.output);
  EXPECT_EQ(lengths->feature, expected.feature);
  EXPECT_EQ(lengths->numberedReports, expected.numbered);
}

// push, size 8 count 2, input; pop back to size 1 count 8; input again:
// 3 bytes (length 4) when the pop restores the state, 4 when it does not.
const Bytes kPushPop = {0x05, 0x01, 0x09, 0x00, 0xA1, 0x01, 0x75, 0x01, 0x95, 0x08, 0xA4, 0x75, 0x08,
                        0x95, 0x02, 0x81, 0x02, 0xB4, 0x81, 0x02, 0xC0};
// A long item (tag 0xFE, 3 data bytes) inside the collection is passed over.
const Bytes kLongItem = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xFE, 0x03, 0x10, 0x75, 0x08, 0x95,
                         0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0};
// Two output reports of different lengths: the longer one decides.
const Bytes kTwoOutputIds = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x05, 0x95,
                             0x03, 0x91, 0x02, 0x85, 0x06, 0x95, 0x3F, 0x91, 0x02, 0xC0};

// In TwoOutputIds, ID 5 has 3 bytes and ID 6 has 0x3F, that is 63, so the output length is 63 + 1
// = 64. In LongItem the skipped data looks like short items; the real size 8 and count 4 after it
// give 4 + 1 = 5.
INSTANTIATE_TEST_SUITE_P(
    Samples, RealDescriptors,
    testing::Values(Lengths{"RecoveryRom", samples::kRecoveryRom, 0xFF00, 0x01, 9, 1025, 0, true},
                    Lengths{"BootKeyboard", samples::kBootKeyboard, 0x01, 0x06, 9, 2, 0, false},
                    Lengths{"VendorNoIds", samples::kVendorNoIds, 0xFFA0, 0x01, 65, 65, 3, false},
                    Lengths{"MouseAndConsumer", samples::kMouseAndConsumer, 0x01, 0x02, 5, 0, 0, true},
                    Lengths{"PushPop", kPushPop, 0x01, 0x00, 4, 0, 0, false},
                    Lengths{"LongItem", kLongItem, 0xFF00, 0x01, 5, 0, 0, false},
                    Lengths{"TwoOutputIds", kTwoOutputIds, 0xFF00, 0x01, 0, 64, 0, true}),
    [](const testing::TestParamInfo<Lengths>& param) { return std::string(param.param.name); });

struct Malformed {
  const char* name;
  Bytes descriptor;
};
void PrintTo(const Malformed& value, std::ostream* out) { *out << value.name; }

class MalformedDescriptors : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedDescriptors, AreRefused) { EXPECT_FALSE(Parse(GetParam().descriptor)); }

// Opens `depth` collections of two bytes each, then closes them all. The result is balanced, so a
// refusal can come only from the depth.
Bytes Nested(std::size_t depth) {
  Bytes descriptor;
  for (std::size_t i = 0; i < depth; ++i) descriptor.insert(descriptor.end(), {0xA1, 0x01});
  for (std::size_t i = 0; i < depth; ++i) descriptor.push_back(0xC0);
  return descriptor;
}

// Report size 8 and count 12288 (12288 bytes) twice under one ID.
const Bytes kReportTooLong = {0xA1, 0x01, 0x75, 0x08, 0x96, 0x00, 0x30, 0x81, 0x02, 0x81, 0x02, 0xC0};

// Several cases close their collection before the broken item, so the cut item is the only defect.
// The limits are passed narrowly: report ID 0x0100 is 256, report size 0x0101 is 257, and report
// count 0x3001 is 12289, one more than the count used in kReportTooLong.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDescriptors,
    testing::Values(Malformed{"Empty", {}},
                    Malformed{"NoCollection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
                    Malformed{"ItemDataPastTheEnd", {0xA1, 0x01, 0x96, 0x00}},
                    Malformed{"FourByteItemPastTheEnd", {0xA1, 0x01, 0xC0, 0x27, 0xFF, 0xFF}},
                    Malformed{"LongItemPastTheEnd", {0xA1, 0x01, 0xC0, 0xFE, 0x10, 0x00, 0x01}},
                    Malformed{"LongItemWithoutHeader", {0xA1, 0x01, 0xC0, 0xFE, 0x01}},
                    Malformed{"EndWithoutCollection", {0xA1, 0x01, 0xC0, 0xC0}},
                    Malformed{"CollectionNotClosed", {0xA1, 0x01, 0xA1, 0x00, 0xC0}},
                    Malformed{"ReportIdZero", {0xA1, 0x01, 0x85, 0x00, 0xC0}},
                    Malformed{"ReportIdAbove255", {0xA1, 0x01, 0x86, 0x00, 0x01, 0xC0}},
                    Malformed{"PopWithoutPush", {0xA1, 0x01, 0xB4, 0xC0}},
                    Malformed{"PushTooDeep", {0xA4, 0xA4, 0xA4, 0xA4, 0xA4, 0xA1, 0x01, 0xC0}},
                    Malformed{"UnknownGlobalItem", {0xA1, 0x01, 0xC4, 0xC0}},
                    Malformed{"ReportSizeTooLarge", {0xA1, 0x01, 0x76, 0x01, 0x01, 0xC0}},
                    Malformed{"ReportCountTooLarge", {0xA1, 0x01, 0x96, 0x01, 0x30, 0xC0}},
                    Malformed{"ReportTooLong", kReportTooLong},
                    Malformed{"NestedTooDeep", Nested(65)}),
    [](const testing::TestParamInfo<Malformed>& param) { return std::string(param.param.name); });

// Together with the refused depth of 65, this fixes the limit at exactly 64.
TEST(HidDescriptor, NestingUpToTheLimitIsAccepted) { EXPECT_TRUE(Parse(Nested(64))); }

TEST(HidDescriptor, EveryTruncationOfARealDescriptorIsRefused) {
  // Cut inside an item or before the end of the collection: never a read
  // past the given size (the sanitizers watch), never a success.
  const Bytes& full = samples::kRecoveryRom;
  for (std::size_t size = 0; size < full.size(); ++size) {
    // The copy has its own storage, so a read beyond `size` leaves it instead of landing unnoticed
    // in the rest of the full descriptor.
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(Parse(cut)) << "size " << size;
  }
}

}  // namespace
