// Overlapped transfers on a device handle over a SOCK_SEQPACKET socket,
// which keeps report boundaries as a hidraw node does.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/handle.h"
#include "platform/linux/linux_face.h"
#include "tests/face_linux/hid_descriptor_samples.h"

namespace {

using platform::UniqueHandle;


// What the completion routine saw; found from the OVERLAPPED it was given.
struct Transfer {
  OVERLAPPED overlapped{};
  int calls = 0;
  DWORD error = 0;
  DWORD bytes = 0;
};

void CALLBACK Completed(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
  auto* transfer = reinterpret_cast<Transfer*>(overlapped);
  ++transfer->calls;
  transfer->error = error;
  transfer->bytes = bytes;
}

class Transfers : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    device = platform::linux_face::AdoptDeviceFd(fds[0], GENERIC_READ | GENERIC_WRITE, "");
    peer = fds[1];
  }
  void TearDown() override {
    if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
    ClosePeer();
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  void PeerSends(std::size_t size, unsigned char fill) {
    const std::vector<unsigned char> report(size, fill);
    ASSERT_EQ(send(peer, report.data(), report.size(), 0), static_cast<ssize_t>(size));
  }
  // An alertable wait as the loader's transfers make it.
  DWORD AlertableWait(DWORD milliseconds) { return WaitForSingleObjectEx(event.get(), milliseconds, TRUE); }

  HANDLE device = INVALID_HANDLE_VALUE;
  int peer = -1;
  UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

TEST_F(Transfers, AWriteSendsTheWholeReportAndCompletesOnlyInAnAlertableWait) {
  const std::string report = "\x01" "command";
  Transfer transfer;
  ASSERT_TRUE(WriteFileEx(device, report.data(), static_cast<DWORD>(report.size()), &transfer.overlapped, Completed));
  EXPECT_EQ(WaitForSingleObject(event.get(), 10), WAIT_TIMEOUT);
  EXPECT_EQ(transfer.calls, 0);
  EXPECT_EQ(AlertableWait(INFINITE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.calls, 1);
  EXPECT_EQ(transfer.error, ERROR_SUCCESS);
  EXPECT_EQ(transfer.bytes, report.size());
  char received[64];
  EXPECT_EQ(recv(peer, received, sizeof received, 0), static_cast<ssize_t>(report.size()));
  EXPECT_EQ(std::string(received, report.size()), report);
}

TEST_F(Transfers, EachReadTakesOneWholeReport) {
  PeerSends(9, 0xA1);
  PeerSends(9, 0xB2);
  for (int expected : {0xA1, 0xB2}) {
    std::array<unsigned char, 9> buffer{};
    Transfer transfer;
    ASSERT_TRUE(ReadFileEx(device, buffer.data(), 9, &transfer.overlapped, Completed));
    EXPECT_EQ(AlertableWait(INFINITE), WAIT_IO_COMPLETION);
    EXPECT_EQ(transfer.error, ERROR_SUCCESS);
    EXPECT_EQ(transfer.bytes, 9u);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), expected), 9);
  }
}

TEST_F(Transfers, AShortReportCompletesWithItsOwnLength) {
  PeerSends(5, 0x11);
  unsigned char buffer[9];
  Transfer transfer;
  ASSERT_TRUE(ReadFileEx(device, buffer, 9, &transfer.overlapped, Completed));
  EXPECT_EQ(AlertableWait(INFINITE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.error, ERROR_SUCCESS);
  EXPECT_EQ(transfer.bytes, 5u);
}

TEST_F(Transfers, AReportLongerThanTheBufferIsCutWithAnErrorAndNothingWrittenPastIt) {
  PeerSends(12, 0x22);
  std::array<unsigned char, 12> buffer{};
  Transfer transfer;
  ASSERT_TRUE(ReadFileEx(device, buffer.data(), 9, &transfer.overlapped, Completed));
  EXPECT_EQ(AlertableWait(INFINITE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.error, ERROR_MORE_DATA);
  EXPECT_EQ(transfer.bytes, 9u);
  EXPECT_EQ(buffer[8], 0x22);
  EXPECT_EQ(buffer[9], 0);
}

TEST_F(Transfers, AReadThatTimesOutIsCancelledAndItsRoutineRunsAtTheNextAlertableWait) {
  unsigned char buffer[9];
  Transfer transfer;
  ASSERT_TRUE(ReadFileEx(device, buffer, 9, &transfer.overlapped, Completed));
  EXPECT_EQ(AlertableWait(10), WAIT_TIMEOUT);
  ASSERT_TRUE(CancelIo(device));
  EXPECT_EQ(transfer.calls, 0);
  // A report that comes after the cancel is left for the next read.
  PeerSends(9, 0x33);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.calls, 1);
  EXPECT_EQ(transfer.error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(transfer.bytes, 0u);
  Transfer next;
  ASSERT_TRUE(ReadFileEx(device, buffer, 9, &next.overlapped, Completed));
  EXPECT_EQ(AlertableWait(INFINITE), WAIT_IO_COMPLETION);
  EXPECT_EQ(next.bytes, 9u);
  EXPECT_EQ(buffer[0], 0x33);
}

// Numbered reports written until one cannot go out at once because the peer
// takes none: the writes before it have completed, the last one pends.
class BlockedWrites : public Transfers {
 protected:
  static constexpr std::size_t kMostWrites = 10000;
  static constexpr std::size_t kReportSize = 1025;

  std::size_t StartUntilOnePends() {
    for (std::size_t i = 0; i < kMostWrites; ++i) {
      if (!Start(i)) return 0;
      // Runs the routine of a write that went out.
      const DWORD woke = SleepEx(0, TRUE);
      if (transfers[i].calls == 0) return i + 1;
      EXPECT_EQ(woke, WAIT_IO_COMPLETION) << i;
    }
    return 0;
  }
  bool Start(std::size_t index) {
    reports[index].assign(kReportSize, static_cast<char>(index));
    reports[index].replace(0, sizeof index, reinterpret_cast<const char*>(&index), sizeof index);
    return WriteFileEx(device, reports[index].data(), kReportSize, &transfers[index].overlapped, Completed) != FALSE;
  }
  // The number carried by the next report the peer has, if any.
  std::optional<std::size_t> PeerTakes() {
    std::string report(kReportSize, '\0');
    if (recv(peer, report.data(), report.size(), MSG_DONTWAIT) != static_cast<ssize_t>(kReportSize)) return {};
    std::size_t index = 0;
    report.copy(reinterpret_cast<char*>(&index), sizeof index);
    return index;
  }

  std::vector<Transfer> transfers = std::vector<Transfer>(kMostWrites + 1);
  std::vector<std::string> reports = std::vector<std::string>(kMostWrites + 1);
};

TEST_F(BlockedWrites, AWriteThatMustWaitKeepsItsPlaceAndGoesOutInAnAlertableWait) {
  const std::size_t started = StartUntilOnePends();
  ASSERT_GT(started, 0u);
  for (std::size_t i = 0; i + 1 < started; ++i) ASSERT_EQ(PeerTakes(), i);
  ASSERT_TRUE(Start(started));  // there is room now, but it comes behind the pending one
  while (transfers[started].calls == 0) ASSERT_EQ(AlertableWait(1000), WAIT_IO_COMPLETION);
  for (std::size_t i = started - 1; i <= started; ++i) {
    EXPECT_EQ(transfers[i].error, ERROR_SUCCESS) << i;
    EXPECT_EQ(PeerTakes(), i);
  }
}

TEST_F(BlockedWrites, AreBoundedByTheWaitAndCancelIoTakesThemBack) {
  const std::size_t started = StartUntilOnePends();
  ASSERT_GT(started, 0u);
  ASSERT_TRUE(Start(started));
  EXPECT_EQ(AlertableWait(10), WAIT_TIMEOUT);
  ASSERT_TRUE(CancelIo(device));
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  for (std::size_t i = started - 1; i <= started; ++i) {
    EXPECT_EQ(transfers[i].calls, 1) << i;
    EXPECT_EQ(transfers[i].error, ERROR_OPERATION_ABORTED) << i;
  }
  for (std::size_t i = 0; i + 1 < started; ++i) ASSERT_EQ(PeerTakes(), i);
  EXPECT_EQ(PeerTakes(), std::nullopt);
}

TEST_F(Transfers, ANonAlertableWaitRunsNoRoutine) {
  PeerSends(9, 0x44);
  unsigned char buffer[9];
  Transfer transfer;
  ASSERT_TRUE(ReadFileEx(device, buffer, 9, &transfer.overlapped, Completed));
  EXPECT_EQ(WaitForSingleObject(event.get(), 10), WAIT_TIMEOUT);
  Sleep(1);
  EXPECT_EQ(transfer.calls, 0);
  EXPECT_EQ(AlertableWait(INFINITE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.calls, 1);
}

TEST_F(Transfers, APeerThatIsGoneEndsTransfersWithDeviceNotConnected) {
  ClosePeer();
  unsigned char buffer[9] = {};
  for (bool isRead : {true, false}) {
    Transfer transfer;
    SetLastError(0);
    const BOOL started = isRead ? ReadFileEx(device, buffer, 9, &transfer.overlapped, Completed)
                                : WriteFileEx(device, buffer, 9, &transfer.overlapped, Completed);
    // Refused at once, or started and then completed with the error.
    if (!started) {
      EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << isRead;
      continue;
    }
    EXPECT_EQ(AlertableWait(1000), WAIT_IO_COMPLETION) << isRead;
    EXPECT_EQ(transfer.error, ERROR_DEVICE_NOT_CONNECTED) << isRead;
  }
}

TEST_F(Transfers, ClosingTheHandleCancelsItsPendingRead) {
  unsigned char buffer[9];
  Transfer transfer;
  ASSERT_TRUE(ReadFileEx(device, buffer, 9, &transfer.overlapped, Completed));
  ASSERT_TRUE(CloseHandle(device));
  device = INVALID_HANDLE_VALUE;
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.error, ERROR_OPERATION_ABORTED);
}

TEST_F(Transfers, AreRefusedOnABadHandleOrOneOpenedWithoutAccess) {
  unsigned char buffer[9] = {};
  Transfer transfer;
  SetLastError(0);
  EXPECT_FALSE(WriteFileEx(INVALID_HANDLE_VALUE, buffer, 9, &transfer.overlapped, Completed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(ReadFileEx(event.get(), buffer, 9, &transfer.overlapped, Completed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
  platform::UniqueFileHandle noAccess(platform::linux_face::AdoptDeviceFd(fds[0], 0, ""));
  EXPECT_FALSE(WriteFileEx(noAccess.get(), buffer, 9, &transfer.overlapped, Completed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  close(fds[1]);
  EXPECT_EQ(transfer.calls, 0);
}

// A device without report IDs sends its reports without that byte; a reader
// gets them with a 0 in front, as the system gives them, and the lengths
// from the descriptor then fit. Reports with IDs come as they are.
TEST(TransfersWithDescriptor, InputReportsComeWithTheirIdByte) {
  struct Case {
    const std::vector<std::uint8_t>* descriptor;
    std::vector<unsigned char> sent;
    std::vector<unsigned char> read;
  };
  const std::vector<unsigned char> payload(64, 0x5A);
  std::vector<unsigned char> withZero(65, 0x5A);
  withZero[0] = 0;
  const std::vector<unsigned char> status{3, 1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {{&samples::kVendorNoIds, payload, withZero}, {&samples::kRecoveryRom, status, status}};
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "kestrum-transfer-descriptor";
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.descriptor->data(), 1, c.descriptor->size(), file);
    std::fclose(file);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    platform::UniqueFileHandle device(platform::linux_face::AdoptDeviceFd(fds[0], GENERIC_READ, path.string()));
    ASSERT_EQ(send(fds[1], c.sent.data(), c.sent.size(), 0), static_cast<ssize_t>(c.sent.size()));
    std::vector<unsigned char> buffer(c.read.size(), 0xEE);
    Transfer transfer;
    ASSERT_TRUE(ReadFileEx(device.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &transfer.overlapped,
                           Completed));
    EXPECT_EQ(SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(transfer.error, ERROR_SUCCESS);
    EXPECT_EQ(transfer.bytes, c.read.size());
    EXPECT_EQ(buffer, c.read);
    close(fds[1]);
  }
  std::filesystem::remove(path);
}

}  // namespace
