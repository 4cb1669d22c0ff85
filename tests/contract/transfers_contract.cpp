// Overlapped transfers with completion routines, as the report transfers
// use them: whole reports, routines run only inside the starting thread's
// alertable waits, cancellation, and what refuses to start.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/util/handle.h"
#include "tests/contract/completion_record.h"
#include "tests/contract/contract.h"

namespace {

// Long enough for any face to complete what is ready; a wait that works
// ends far sooner.
constexpr DWORD kPatienceMs = 5000;

using contract::CompletionRecord;
using contract::RecordCompletion;

platform::UniqueHandle IdleEvent() { return platform::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// A read of 9 bytes from a device that has sent nothing, whose alertable
// wait of 10 ms has ended by its limit: as ReadReport has it then.
struct ReadPastItsLimit {
  contract::Device device;
  platform::UniqueHandle idle = IdleEvent();
  std::vector<BYTE> buffer = std::vector<BYTE>(9, 0);
  CompletionRecord read;

  bool Start() {
    return device.Opened() && ::ReadFileEx(device.Handle(), buffer.data(), 9, &read.overlapped, RecordCompletion) &&
           ::WaitForSingleObjectEx(idle.get(), 10, TRUE) == WAIT_TIMEOUT;
  }
};

}  // namespace

CONTRACT_CASE(AWriteCompletesWholeOnlyInsideTheStartersAlertableWait) {
  contract::Device device;
  REQUIRE(device.Opened());
  const platform::UniqueHandle idle = IdleEvent();
  const std::vector<BYTE> report{0x01, 'B', 'L', 'T', 'C', 0x00, 0x7F, 0xFF};
  CompletionRecord write;
  REQUIRE(::WriteFileEx(device.Handle(), report.data(), static_cast<DWORD>(report.size()), &write.overlapped,
                        RecordCompletion));
  ::Sleep(20);
  VERIFY_EQ(::WaitForSingleObject(idle.get(), 10), WAIT_TIMEOUT);
  VERIFY_EQ(write.calls, 0);
  const std::int64_t start = contract::NowMs();
  VERIFY_EQ(::WaitForSingleObjectEx(idle.get(), kPatienceMs, TRUE), WAIT_IO_COMPLETION);
  VERIFY(contract::NowMs() - start < kPatienceMs);
  VERIFY_EQ(write.calls, 1);
  VERIFY_EQ(write.error, ERROR_SUCCESS);
  VERIFY_EQ(write.bytes, report.size());
  VERIFY_EQ(write.thread, ::GetCurrentThreadId());
  VERIFY(device.Received() == report);
}

// Each read takes one report; one longer than the buffer gives the bytes
// that fit with ERROR_MORE_DATA and nothing past the buffer. Wine refuses
// the start of that read (FALSE, ERROR_MORE_DATA) and still runs its
// routine; the system starts it: its start result is left unchecked.
CONTRACT_CASE(AReadCompletesWithOneReportOnlyInsideTheStartersAlertableWait) {
  struct Case {
    std::size_t sent;
    DWORD asked;
    DWORD error;
    DWORD bytes;
  };
  const Case cases[] = {{9, 9, ERROR_SUCCESS, 9}, {5, 9, ERROR_SUCCESS, 5}, {12, 9, ERROR_MORE_DATA, 9}};
  contract::Device device;
  REQUIRE(device.Opened());
  const platform::UniqueHandle idle = IdleEvent();
  BYTE fill = 0xA0;
  for (const Case& c : cases) {
    ++fill;
    REQUIRE(device.Sends(std::vector<BYTE>(c.sent, fill)));
    std::vector<BYTE> buffer(16, 0xEE);
    CompletionRecord read;
    const BOOL started = ::ReadFileEx(device.Handle(), buffer.data(), c.asked, &read.overlapped, RecordCompletion);
    if (c.error == ERROR_SUCCESS) {
      REQUIRE(started);
    }
    VERIFY_EQ(::WaitForSingleObject(idle.get(), 10), WAIT_TIMEOUT);
    ::Sleep(1);
    VERIFY_EQ(read.calls, 0);
    VERIFY_EQ(::SleepEx(kPatienceMs, TRUE), WAIT_IO_COMPLETION);
    VERIFY_EQ(read.calls, 1);
    VERIFY_EQ(read.error, c.error);
    VERIFY_EQ(read.bytes, c.bytes);
    VERIFY_EQ(read.thread, ::GetCurrentThreadId());
    VERIFY_EQ(std::count(buffer.begin(), buffer.end(), fill), static_cast<std::ptrdiff_t>(c.bytes));
    VERIFY_EQ(std::count(buffer.begin() + c.bytes, buffer.end(), 0xEE), static_cast<std::ptrdiff_t>(16 - c.bytes));
  }
}

// As a read that timed out is left by ReadReport: cancelled, its routine
// still runs once, at the next alertable wait, and a report that comes
// later is the next read's.
CONTRACT_CASE(ACancelledReadEndsAbortedAtTheNextAlertableWait) {
  ReadPastItsLimit past;
  REQUIRE(past.Start());
  auto& [device, idle, buffer, read] = past;
  VERIFY(::CancelIo(device.Handle()));
  VERIFY_EQ(read.calls, 0);
  REQUIRE(device.Sends(std::vector<BYTE>(9, 0x33)));
  VERIFY_EQ(::SleepEx(kPatienceMs, TRUE), WAIT_IO_COMPLETION);
  VERIFY_EQ(read.calls, 1);
  VERIFY_EQ(read.error, ERROR_OPERATION_ABORTED);
  VERIFY_EQ(read.bytes, 0u);
  VERIFY(buffer == std::vector<BYTE>(9, 0));

  CompletionRecord next;
  REQUIRE(::ReadFileEx(device.Handle(), buffer.data(), 9, &next.overlapped, RecordCompletion));
  VERIFY_EQ(::SleepEx(kPatienceMs, TRUE), WAIT_IO_COMPLETION);
  VERIFY_EQ(next.error, ERROR_SUCCESS);
  VERIFY_EQ(next.bytes, 9u);
  VERIFY(buffer == std::vector<BYTE>(9, 0x33));
  VERIFY_EQ(read.calls, 1);
}

// As ReadReport looks once more before it cancels a read whose wait ended
// by its limit: a report that came after that wait completes the read in
// an alertable wait of no time.
CONTRACT_CASE(AReportThatCameAfterTheLimitCompletesInAnAlertableWaitOfNoTime) {
  ReadPastItsLimit past;
  REQUIRE(past.Start());
  auto& [device, idle, buffer, read] = past;
  REQUIRE(device.Sends(std::vector<BYTE>(9, 0x44)));
  ::Sleep(20);
  VERIFY_EQ(read.calls, 0);
  VERIFY_EQ(::WaitForSingleObjectEx(idle.get(), 0, TRUE), WAIT_IO_COMPLETION);
  VERIFY_EQ(read.calls, 1);
  VERIFY_EQ(read.error, ERROR_SUCCESS);
  VERIFY_EQ(read.bytes, 9u);
  VERIFY(buffer == std::vector<BYTE>(9, 0x44));
}

CONTRACT_CASE(TransfersRefusedAtTheStartRunNoRoutine) {
  const platform::UniqueHandle event = IdleEvent();
  contract::Device readOnly(GENERIC_READ);
  contract::Device noAccess(0);
  contract::Device closed;
  REQUIRE(readOnly.Opened() && noAccess.Opened() && closed.Opened());
  // Closed last: no handle made afterwards can take its value.
  const HANDLE stale = closed.Handle();
  REQUIRE(closed.CloseHandleNow());
  struct Case {
    HANDLE handle;
    bool isRead;
    DWORD error;
  };
  const Case cases[] = {
      {stale, true, ERROR_INVALID_HANDLE},
      {stale, false, ERROR_INVALID_HANDLE},
      {INVALID_HANDLE_VALUE, false, ERROR_INVALID_HANDLE},
      {event.get(), true, ERROR_INVALID_HANDLE},
      {readOnly.Handle(), false, ERROR_ACCESS_DENIED},
      {noAccess.Handle(), true, ERROR_ACCESS_DENIED},
      {noAccess.Handle(), false, ERROR_ACCESS_DENIED},
  };
  BYTE buffer[9] = {};
  CompletionRecord transfer;
  for (const Case& c : cases) {
    ::SetLastError(ERROR_SUCCESS);
    const BOOL started = c.isRead ? ::ReadFileEx(c.handle, buffer, 9, &transfer.overlapped, RecordCompletion)
                                  : ::WriteFileEx(c.handle, buffer, 9, &transfer.overlapped, RecordCompletion);
    VERIFY(!started);
    VERIFY_EQ(::GetLastError(), c.error);
  }
  VERIFY_EQ(::SleepEx(0, TRUE), 0u);
  VERIFY_EQ(transfer.calls, 0);
}
