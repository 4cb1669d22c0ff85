/*
 * Sends generated images through CStHidDevice to a recording device model and compares the reports
 * it received with the protocol: a command report that announces the length, data reports, then a
 * status read. Open must run first in each test, because it adds the model to the simulator and
 * lets the device find it. The model answers the status read after a set number of reports, so a
 * successful download needs that number to be the command plus its data reports. Faults are
 * injected by report index, and refused inputs must leave the model without reports.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace kltest {
namespace {

// The shifted index keeps neighbouring 256-byte blocks different, so swapped or repeated blocks
// would show. With seed 7, byte 0 is 7 and byte 256 is 7 ^ 1 = 6; without the shift both would be
// 7.
std::vector<BYTE> Image(std::size_t length, unsigned seed = 7) {
  std::vector<BYTE> image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<BYTE>((i * 131 + seed) ^ (i >> 8));
  return image;
}

class DownloadTest : public SimTest {
 protected:
  // A recovery ROM with `outputLength`-byte reports that answers the status
  // read once it has `answerAfter` reports (never, for 0).
  void Open(USHORT outputLength, std::size_t answerAfter, RecordingDevice::Decide fault = {}) {
    model = std::make_shared<RecordingDevice>(answerAfter, std::move(fault));
    // The model has to be in the simulator before the search on the next line can find it. The
    // test keeps its own share of it, to read the reports afterwards.
    sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, model, outputLength, 9));
    ASSERT_EQ(device.FindKnownHidDevices(), 0);
    device.ReportProgressTo(&progress);
  }

  std::shared_ptr<RecordingDevice> model;
  CStHidDevice device;
};

// The report length includes the report ID byte, so a 1025-byte report carries 1024 image bytes.
struct Shape {
  USHORT reportLength;
  std::uint64_t imageLength;
};

class DownloadShapeTest : public DownloadTest, public ::testing::WithParamInterface<Shape> {};

// Every image byte once, in order, in whole reports padded with 0xDB, after
// a command report that announces the length.
TEST_P(DownloadShapeTest, SendsEveryByteOnceInWholeReports) {
  const auto [reportLength, length] = GetParam();
  const std::size_t payload = reportLength - 1u;
  // Rounds up: 1025 bytes at 1024 per report need (1025 + 1023) / 1024 = 2 data reports, and the
  // model then answers after 3 reports in all.
  const std::size_t dataReports = (length + payload - 1) / payload;
  Open(reportLength, 1 + dataReports);
  const std::vector<BYTE> image = Image(length);

  ASSERT_EQ(device.Download(image.data(), length), 0);

  const std::vector<std::vector<BYTE>> reports = model->Reports();
  ASSERT_EQ(reports.size(), 1 + dataReports);
  const std::vector<BYTE>& command = reports[0];
  const auto n = static_cast<std::uint32_t>(length);
  // The length appears twice, low byte first and later high byte first. For 0x12345 that is 45 23
  // 01 00 and then 00 01 23 45.
  const std::vector<BYTE> expectedBlock{1,    'B', 'L', 'T', 'C', 1, 0, 0, 0, BYTE(n), BYTE(n >> 8), BYTE(n >> 16),
                                        BYTE(n >> 24), 0, 0, 0, 2, BYTE(n >> 24), BYTE(n >> 16), BYTE(n >> 8), BYTE(n)};
  EXPECT_TRUE(std::equal(expectedBlock.begin(), expectedBlock.end(), command.begin()));
  EXPECT_TRUE(std::all_of(command.begin() + 21, command.begin() + 32, [](BYTE b) { return b == 0; }));
  // The ID and the command block fill 32 bytes, and padding starts after them. With 32-byte
  // reports this range is empty and the check passes trivially.
  EXPECT_TRUE(std::all_of(command.begin() + 32, command.end(), [](BYTE b) { return b == 0xDB; }));

  std::vector<BYTE> received;
  for (std::size_t k = 1; k < reports.size(); ++k) {
    ASSERT_EQ(reports[k].size(), reportLength);
    EXPECT_EQ(reports[k][0], 2);
    // The last report carries just what is left. For 1000 bytes in 65-byte reports, 15 reports
    // carry 960 and the sixteenth carries 40, followed by 24 bytes of padding.
    const std::size_t carried = std::min<std::size_t>(payload, length - received.size());
    received.insert(received.end(), reports[k].begin() + 1, reports[k].begin() + 1 + static_cast<long>(carried));
    EXPECT_TRUE(std::all_of(reports[k].begin() + 1 + static_cast<long>(carried), reports[k].end(),
                            [](BYTE b) { return b == 0xDB; }));
  }
  EXPECT_EQ(received, image);

  std::wstring dots;
  // One dot for each thirtieth data report, counted from the first, but none for the last report.
  // 32 data reports give dots at 0 and 30; a single one gives none.
  for (std::size_t k = 0; k + 1 < dataReports; k += 30) dots += L".";
  EXPECT_EQ(sim::ConsoleText(), dots);
}

// The lengths sit around report boundaries: exactly full, one byte over, a single byte. The
// 32-byte report is the shortest that holds the command block.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DownloadShapeTest,
    ::testing::Values(Shape{1025, 1024}, Shape{1025, 1025}, Shape{1025, 2048}, Shape{1025, 32 * 1024},
                      Shape{1025, 0x12345}, Shape{1025, 1}, Shape{65, 64 * 31 + 1}, Shape{65, 1000}, Shape{513, 0x12345},
                      Shape{4097, 4096 * 3}, Shape{4097, 5}, Shape{32, 100}));

TEST_F(DownloadTest, CommandReportMatchesTheRecordedExample) {
  Open(1025, 74);
  const std::vector<BYTE> image = Image(0x12345);
  ASSERT_EQ(device.Download(image.data(), image.size()), 0);
  const std::vector<BYTE> expected{0x01, 0x42, 0x4C, 0x54, 0x43, 0x01, 0x00, 0x00, 0x00, 0x45, 0x23,
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x23, 0x45};
  const std::vector<std::vector<BYTE>> reports = model->Reports();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), reports[0].begin()));
  EXPECT_EQ(reports.size(), 74u);
  // The 72 full data reports carry 0x12000 bytes, which leaves 0x345 for the last one. They start
  // at index 1, after the ID, so the final image byte is at 0x345 and padding begins at 0x346.
  EXPECT_EQ(reports[73][0x345], image.back());
  EXPECT_EQ(reports[73][0x346], 0xDB);
  EXPECT_EQ(sim::ConsoleText(), L"...");
}

// 3000 bytes take three data reports, so each download sends four and the second command is at
// index 4. The model never answers the status read, which does not matter here because the results
// are not looked at.
TEST_F(DownloadTest, SameLengthSameCommandReport) {
  Open(1025, 0);
  const std::vector<BYTE> a = Image(3000, 1);
  const std::vector<BYTE> b = Image(3000, 2);
  device.Download(a.data(), a.size());
  device.Download(b.data(), b.size());
  const std::vector<std::vector<BYTE>> reports = model->Reports();
  ASSERT_EQ(reports.size(), 8u);
  EXPECT_EQ(reports[0], reports[4]);
}

// A fault in the middle of the protocol: the status that comes back, the
// console line that says where it happened, and nothing sent after it.
struct Fault {
  const char* name;
  std::size_t imageLength;
  // Asked with the index of the report, where 0 is the command; left empty, it injects no fault.
  RecordingDevice::Decide decide;
  std::int32_t status;
  const wchar_t* console;
  std::size_t reportsSent;  // as the device model counts them, refused starts included
};

// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class DownloadFaultTest : public DownloadTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(DownloadFaultTest, EndsWithTheStatusAndSaysWhere) {
  const Fault& fault = GetParam();
  Open(1025, 0, fault.decide);
  const std::vector<BYTE> image = Image(fault.imageLength);
  EXPECT_EQ(device.Download(image.data(), image.size()), fault.status);
  EXPECT_EQ(sim::ConsoleText(), fault.console);
  EXPECT_EQ(model->Reports().size(), fault.reportsSent);
}

// The write that fails has index 6, which is data report 5 because the command takes index 0; the
// other 14 of the 20 data reports are never sent. A write that starts but completes with an error
// gives TRANSFER_INCOMPLETE, while one that cannot start returns the system's own code. A dot
// comes before the message once data has begun to flow.
INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFaultTest,
    ::testing::Values(
        Fault{"UnansweredStatusRead", 4000, {}, static_cast<std::int32_t>(WAIT_TIMEOUT),
              L". CStHidDevice::Download()  Error(258) during read.\nQuitting.\n", 5},
        Fault{"FailedDataWrite", 20 * 1024,
              [](std::size_t index, std::span<const BYTE>) { return CompletesWith(index == 6 ? ERROR_GEN_FAILURE : 0); },
              TRANSFER_INCOMPLETE, L".CStHidDevice::Download()  Error(-13) during Write data 5.\nQuitting.\n", 7},
        Fault{"FailedCommandWrite", 10,
              [](std::size_t, std::span<const BYTE>) { return CannotStart(ERROR_DEVICE_NOT_CONNECTED); },
              static_cast<std::int32_t>(ERROR_DEVICE_NOT_CONNECTED),
              L"CStHidDevice::Download()  Error(1167) during Write cbw.\nQuitting.\n", 1}),
    [](const ::testing::TestParamInfo<Fault>& fault) { return std::string(fault.param.name); });

TEST_F(DownloadTest, NoMemoryForTheBufferTouchesNothing) {
  Open(1025, 0);
  // Set after Open, so that finding the device is not affected and the download's own buffer is
  // what fails.
  sim::FailAllocationsAfter(0);
  const std::vector<BYTE> image = Image(10);
  EXPECT_EQ(device.Download(image.data(), image.size()), static_cast<std::int32_t>(ERROR_OUTOFMEMORY));
  EXPECT_TRUE(model->Reports().empty());
  EXPECT_EQ(sim::ConsoleText(), L"");
}

// The command holds the length in 32 bits, and 0x100000000 cut to 32 bits would announce 0. The
// buffer has just 10 bytes, so the refusal must also come before the image is read.
TEST_F(DownloadTest, ImageLengthsThatCannotBeSentAreRefused) {
  const std::vector<BYTE> image = Image(10);
  Open(1025, 0);
  EXPECT_EQ(device.Download(image.data(), 0), IMAGE_SIZE_NOT_SENDABLE);
  EXPECT_EQ(device.Download(image.data(), 0x100000000ULL), IMAGE_SIZE_NOT_SENDABLE);
  EXPECT_TRUE(model->Reports().empty());
}

// 31 bytes is one short of the ID and the command block together. Unlike the refused image
// lengths, the test also expects a console line, which names the report length.
TEST_F(DownloadTest, ReportsTooShortForTheCommandBlockAreRefused) {
  const std::vector<BYTE> image = Image(10);
  Open(31, 0);
  EXPECT_EQ(device.Download(image.data(), image.size()), REPORT_TOO_SHORT);
  EXPECT_TRUE(model->Reports().empty());
  EXPECT_EQ(sim::ConsoleText(),
            L"CStHidDevice::Download()  Error(-22) output report too short for the command block: 31.\nQuitting.\n");
}

}  // namespace
}  // namespace kltest
