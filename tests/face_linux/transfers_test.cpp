// What the Linux face's transfers do beyond the layer's contract
// (tests/contract): a far end that is gone, a handle closed under a pending
// read, and the ID byte of reports from devices without report IDs. The
// device is a SOCK_SEQPACKET socket, which keeps report boundaries as a
// hidraw node does.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/handle.h"
#include "platform/linux/linux_face.h"
#include "tests/contract/completion_record.h"
#include "tests/face_linux/hid_descriptor_samples.h"

namespace {

using platform::UniqueHandle;

using contract::CompletionRecord;
using contract::RecordCompletion;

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
  // An alertable wait as the loader's transfers make it.
  DWORD AlertableWait(DWORD milliseconds) { return WaitForSingleObjectEx(event.get(), milliseconds, TRUE); }

  HANDLE device = INVALID_HANDLE_VALUE;
  int peer = -1;
  UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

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
    return WriteFileEx(device, reports[index].data(), kReportSize, &transfers[index].overlapped, RecordCompletion) != FALSE;
  }
  // The number carried by the next report the peer has, if any.
  std::optional<std::size_t> PeerTakes() {
    std::string report(kReportSize, '\0');
    if (recv(peer, report.data(), report.size(), MSG_DONTWAIT) != static_cast<ssize_t>(kReportSize)) return {};
    std::size_t index = 0;
    report.copy(reinterpret_cast<char*>(&index), sizeof index);
    return index;
  }

  std::vector<CompletionRecord> transfers = std::vector<CompletionRecord>(kMostWrites + 1);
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

TEST_F(Transfers, APeerThatIsGoneEndsTransfersWithDeviceNotConnected) {
  ClosePeer();
  unsigned char buffer[9] = {};
  for (bool isRead : {true, false}) {
    CompletionRecord transfer;
    SetLastError(0);
    const BOOL started = isRead ? ReadFileEx(device, buffer, 9, &transfer.overlapped, RecordCompletion)
                                : WriteFileEx(device, buffer, 9, &transfer.overlapped, RecordCompletion);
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
  CompletionRecord transfer;
  ASSERT_TRUE(ReadFileEx(device, buffer, 9, &transfer.overlapped, RecordCompletion));
  ASSERT_TRUE(CloseHandle(device));
  device = INVALID_HANDLE_VALUE;
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(transfer.error, ERROR_OPERATION_ABORTED);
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
    CompletionRecord transfer;
    ASSERT_TRUE(ReadFileEx(device.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &transfer.overlapped,
                           RecordCompletion));
    EXPECT_EQ(SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(transfer.error, ERROR_SUCCESS);
    EXPECT_EQ(transfer.bytes, c.read.size());
    EXPECT_EQ(buffer, c.read);
    close(fds[1]);
  }
  std::filesystem::remove(path);
}

}  // namespace
