// Overlapped transfers on a virtual HID interface: completion routines run
// only in the starting thread's alertable waits; cancellation, unplugging
// and short buffers end them with the system's errors.
#include <gtest/gtest.h>

#include <vector>

#include "hiddevice/known_devices.h"
#include "platform/util/handle.h"
#include "platform/sim/sim.h"

namespace {

using platform::UniqueFileHandle;

struct Completion {
  OVERLAPPED overlapped{};
  int calls = 0;
  DWORD error = 0;
  DWORD bytes = 0;
};

void CALLBACK Record(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  // The block is the first member, as the loader keeps it in its device.
  auto* completion = reinterpret_cast<Completion*>(overlapped);
  ++completion->calls;
  completion->error = error;
  completion->bytes = bytes;
}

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
  BOOL StartRead(std::vector<BYTE>& buffer) {
    return ::ReadFileEx(device.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &completion.overlapped,
                        &Record);
  }

  int id = 0;
  UniqueFileHandle device;
  Completion completion;
  std::vector<BYTE> report = std::vector<BYTE>(65, 0x5A);
};

TEST_F(TransferTest, RoutineRunsOnlyInAnAlertableWait) {
  ASSERT_TRUE(::WriteFileEx(device.get(), report.data(), 65, &completion.overlapped, &Record));
  ::Sleep(5);
  EXPECT_EQ(completion.calls, 0);
  EXPECT_EQ(::SleepEx(5, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.bytes, 65u);
  EXPECT_EQ(sim::NowMs(), 5);  // the alertable wait ended at once
}

TEST_F(TransferTest, ReadTakesAQueuedReportWhole) {
  const std::vector<BYTE> status{3, 1, 2, 3, 4, 5, 6, 7, 8};
  sim::SendInputReport(id, status, 20);
  std::vector<BYTE> input(9, 0);
  ASSERT_TRUE(StartRead(input));
  const platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_EQ(::WaitForSingleObjectEx(event.get(), INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(sim::NowMs(), 20);
  EXPECT_EQ(completion.error, 0u);
  EXPECT_EQ(completion.bytes, 9u);
  EXPECT_EQ(input, status);
}

TEST_F(TransferTest, CancelledReadCompletesAbortedAtTheNextAlertableWait) {
  std::vector<BYTE> input(9, 0);
  ASSERT_TRUE(StartRead(input));
  EXPECT_EQ(::SleepEx(10, TRUE), 0u);
  ASSERT_TRUE(::CancelIo(device.get()));
  EXPECT_EQ(completion.calls, 0);
  EXPECT_EQ(::SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(completion.calls, 1);
  EXPECT_EQ(completion.error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(completion.bytes, 0u);
  // A report that comes later waits for the next read.
  sim::SendInputReport(id, std::vector<BYTE>(9, 3));
  EXPECT_EQ(input, std::vector<BYTE>(9, 0));
}

TEST_F(TransferTest, UnplugEndsPendingTransfersAndRefusesNewOnes) {
  std::vector<BYTE> input(9, 0);
  ASSERT_TRUE(StartRead(input));
  sim::At(100, [this] { sim::Unplug(id); });
  EXPECT_EQ(::SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(sim::NowMs(), 100);
  EXPECT_EQ(completion.error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(::WriteFileEx(device.get(), report.data(), 65, &completion.overlapped, &Record));
  EXPECT_EQ(::GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(sim::OpenDeviceHandles(id), 1);
  device.reset();
  EXPECT_EQ(sim::OpenDeviceHandles(id), 0);
}

TEST_F(TransferTest, ReportLongerThanTheBufferFailsWithoutWritingPastIt) {
  std::vector<BYTE> guarded(12, 0xEE);
  ASSERT_TRUE(::ReadFileEx(device.get(), guarded.data(), 4, &completion.overlapped, &Record));
  sim::SendInputReport(id, std::vector<BYTE>(9, 3));
  EXPECT_EQ(::SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_NE(completion.error, 0u);
  EXPECT_EQ(completion.bytes, 0u);
  EXPECT_EQ(guarded, std::vector<BYTE>(12, 0xEE));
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
  const UniqueFileHandle query = open(0);
  ASSERT_TRUE(query);
  // A handle without rights moves no reports.
  EXPECT_FALSE(::WriteFileEx(query.get(), report.data(), 65, &completion.overlapped, &Record));
  EXPECT_EQ(::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(sim::OpenHandles().devices, 2);
}

}  // namespace
