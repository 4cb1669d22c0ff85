#include <vector>

#include "hiddevice/hiddevice.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

class TransferTest : public SimTest {
 protected:
  // Opens a recovery ROM whose writes end as `decide` says.
  int Open(RecordingDevice::Decide decide = {}) {
    model = std::make_shared<RecordingDevice>(0, std::move(decide));
    const int id = sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, model, 65, 9));
    EXPECT_EQ(device.FindKnownHidDevices(), 0);
    return id;
  }
  std::int32_t Write() { return device.WriteReport(report.data(), static_cast<DWORD>(report.size())); }
  std::int32_t Read() { return device.ReadReport(input.data(), static_cast<DWORD>(input.size())); }

  std::shared_ptr<RecordingDevice> model;
  CHidDevice device;
  std::vector<BYTE> report = std::vector<BYTE>(65, 0x5A);
  std::vector<BYTE> input = std::vector<BYTE>(9, 0);
};

TEST_F(TransferTest, ReadWithoutADeviceTimesOutAtOnce) {
  EXPECT_EQ(Read(), static_cast<std::int32_t>(WAIT_TIMEOUT));
  EXPECT_EQ(sim::NowMs(), 0);
}

TEST_F(TransferTest, WholeReportsBothWays) {
  const int id = Open();
  EXPECT_EQ(Write(), 0);
  ASSERT_EQ(model->Reports().size(), 1u);
  EXPECT_EQ(model->Reports()[0], report);

  const std::vector<BYTE> status{3, 1, 2, 3, 4, 5, 6, 7, 8};
  sim::SendInputReport(id, status);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(input, status);
}

TEST_F(TransferTest, WritesThatDoNotMoveTheWholeReportAreIncomplete) {
  const sim::WriteResult outcomes[] = {MovesOnly(64), CompletesWith(ERROR_GEN_FAILURE), MovesOnly(0)};
  std::size_t next = 0;
  Open([&](std::size_t, std::span<const BYTE>) { return outcomes[next++]; });
  for (std::size_t i = 0; i < std::size(outcomes); ++i) EXPECT_EQ(Write(), TRANSFER_INCOMPLETE) << i;
}

TEST_F(TransferTest, ZeroByteTransferIsIncomplete) {
  Open();
  EXPECT_EQ(device.WriteReport(report.data(), 0), TRANSFER_INCOMPLETE);
}

TEST_F(TransferTest, WriteThatCannotStartGivesTheSystemsCode) {
  Open([](std::size_t, std::span<const BYTE>) {
    return CannotStart(ERROR_DEVICE_NOT_CONNECTED);
  });
  EXPECT_EQ(Write(), static_cast<std::int32_t>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(TransferTest, WriteToAnUnpluggedDeviceFails) {
  const int id = Open();
  sim::Unplug(id);
  EXPECT_EQ(Write(), static_cast<std::int32_t>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST_F(TransferTest, WriteTheDeviceNeverTakesIsCancelledAfterItsLimit) {
  // The next write is taken a moment after it starts: a cancelled write's
  // routine left queued would end its wait first, with nothing moved.
  sim::WriteResult takenLater;
  takenLater.delayMs = 5;
  Open([&](std::size_t index, std::span<const BYTE>) { return index == 0 ? NeverCompletes() : takenLater; });
  EXPECT_EQ(Write(), static_cast<std::int32_t>(WAIT_TIMEOUT));
  EXPECT_EQ(sim::NowMs(), CHidDevice::kWriteLimitMs);
  EXPECT_EQ(Write(), 0);
}

TEST_F(TransferTest, UnansweredReadIsCancelledAndLeavesNothingBehind) {
  const int id = Open();
  EXPECT_EQ(Read(), static_cast<std::int32_t>(WAIT_TIMEOUT));
  EXPECT_EQ(sim::NowMs(), CHidDevice::kPauseBeforeReadMs + CHidDevice::kReadLimitMs);
  // Answered only once the next read waits: a cancelled read's routine
  // left queued would end that wait first, with nothing read.
  const std::vector<BYTE> status{3, 9, 9, 9, 9, 9, 9, 9, 9};
  sim::SendInputReport(id, status, CHidDevice::kPauseBeforeReadMs + 5);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(input, status);
}

TEST_F(TransferTest, ReportThatArrivesAsTheReadLimitEndsIsKept) {
  // The wait ends by its timer; the report comes before the thread cancels
  // the read, as on a host whose processors are busy.
  const int id = Open();
  const std::vector<BYTE> status{3, 1, 2, 3, 4, 5, 6, 7, 8};
  sim::AfterNextWaitTimesOut([id, status] { sim::SendInputReport(id, status); });
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(input, status);
  EXPECT_EQ(sim::NowMs(), CHidDevice::kPauseBeforeReadMs + CHidDevice::kReadLimitMs);
}

TEST_F(TransferTest, EachTransferStartsWithNoCountRecorded) {
  const int id = Open();
  sim::SendInputReport(id, std::vector<BYTE>(9, 3));
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Read(), static_cast<std::int32_t>(WAIT_TIMEOUT));
  sim::SendInputReport(id, std::vector<BYTE>(9, 3));
  EXPECT_EQ(Read(), 0);
  sim::SendInputReport(id, std::vector<BYTE>(9, 3));
  EXPECT_EQ(device.ReadReport(input.data(), 0), TRANSFER_INCOMPLETE);
}

}  // namespace
}  // namespace kltest
