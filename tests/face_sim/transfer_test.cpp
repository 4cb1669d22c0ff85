// What the simulated machine's transfers do beyond the layer's contract
// (tests/contract): input that comes later in virtual time, unplugging, and
// an interface that refuses to open for reading and writing.
#include <gtest/gtest.h>

#include <vector>

#include "hiddevice/known_devices.h"
#include "platform/util/handle.h"
#include "platform/sim/sim.h"
#include "tests/contract/completion_record.h"

namespace {

using platform::UniqueFileHandle;

using contract::CompletionRecord;
using contract::RecordCompletion;

// Each test works on one interface with 9-byte input and 65-byte output reports, opened for
// overlapped transfers. There is a single completion record, so only one transfer may be pending
// at a time.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::HidInterface iface;
    iface.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
    iface.inputReportLength = 9;
    iface.outputReportLength = 65;
    id = sim::AddSilently(iface);
    device.reset(::CreateFileW(iface.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(device);
  }
  // Only starts the read. The buffer must neither be resized nor destroyed until an alertable wait
  // has run the completion routine.
  BOOL StartRead(std::vector<BYTE>& buffer) {
    return ::ReadFileEx(device.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &completion.overlapped,
                        RecordCompletion);
  }

  int id = 0;
  UniqueFileHandle device;
  CompletionRecord completion;
  std::vector<BYTE> report = std::vector<BYTE>(65, 0x5A);
};

TEST_F(TransferTest, ReadTakesAQueuedReportWhole) {
  const std::vector<BYTE> status{3, 1, 2, 3, 4, 5, 6, 7, 8};
  sim::SendInputReport(id, status, 20);
  std::vector<BYTE> input(9, 0);
  ASSERT_TRUE(StartRead(input));
  // Never signalled, so only the completion routine can end the wait.
  const platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(::WaitForSingleObjectEx(event.get(), INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(sim::NowMs(), 20);
  EXPECT_EQ(completion.error, 0u);
  EXPECT_EQ(completion.bytes, 9u);
  EXPECT_EQ(input, status);
}

TEST_F(TransferTest, UnplugEndsPendingTransfersAndRefusesNewOnes) {
  std::vector<BYTE> input(9, 0);
  ASSERT_TRUE(StartRead(input));
  // Runs on the virtual clock: the endless sleep below moves time on to 100 ms, where the
  // unplugging ends the read.
  sim::At(100, [this] { sim::Unplug(id); });
  EXPECT_EQ(::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(sim::NowMs(), 100);
  EXPECT_EQ(completion.error, ERROR_DEVICE_NOT_CONNECTED);
  // Refused at the start, so no routine will run and the record may be passed again without a
  // wait.
  EXPECT_FALSE(::WriteFileEx(device.get(), report.data(), 65, &completion.overlapped, RecordCompletion));
  EXPECT_EQ(::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // Unplugging does not close the program's handle; it stays counted until reset() closes it.
  EXPECT_EQ(sim::OpenDeviceHandles(id), 1);
  device.reset();
  EXPECT_EQ(sim::OpenDeviceHandles(id), 0);
}

TEST_F(TransferTest, OpensFollowTheInterfacesRights) {
  sim::HidInterface locked;
  locked.path = sim::HidPath(kNormalModeIds.vendorId, kNormalModeIds.productId);
  locked.opensForReadWrite = false;
  sim::AddSilently(locked);
  const auto open = [&](DWORD access) {
    return UniqueFileHandle(::CreateFileW(locked.path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  };
  EXPECT_FALSE(open(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
  // An access of 0 asks for neither reading nor writing, which the interface still grants.
  const UniqueFileHandle query = open(0);
  ASSERT_TRUE(query);
  // The fixture's own device and `query`; the refused open left no handle behind.
  EXPECT_EQ(sim::OpenHandles().devices, 2);
}

}  // namespace
