// Overlapped transfers with completion routines, as the report transfers
// use them, on a message-mode named pipe that keeps each write whole.
#include <cstring>
#include <string>

#include "platform/util/handle.h"
#include "platform/win32api.h"
#include "tests/face_windows/check.h"

namespace {

using platform::UniqueFileHandle;

// Must outlive its transfer, as the system writes to it until the routine runs. The starting
// values of error and bytes make a 0 in them proof that Record ran.
struct Completion {
  OVERLAPPED overlapped{};  // first: the routine finds its record through it
  int calls = 0;
  DWORD error = 0xFFFFFFFF;
  DWORD bytes = 0xFFFFFFFF;
  DWORD thread = 0;
};

void CALLBACK Record(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  auto* completion = reinterpret_cast<Completion*>(overlapped);
  ++completion->calls;
  completion->error = error;
  completion->bytes = bytes;
  completion->thread = ::GetCurrentThreadId();
}

struct PipePair {
  UniqueFileHandle server;
  UniqueFileHandle client;
};

// The process ID keeps runs side by side apart. With one instance allowed, a pair must be closed
// before the next is made; a failed end is returned invalid for the caller to check.
PipePair MakePipe() {
  const std::wstring name = L"\\\\.\\pipe\\kestrumloader-test-" + std::to_wstring(::GetCurrentProcessId());
  PipePair pipe;
  pipe.server.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                       nullptr));
  pipe.client.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  // A client starts in byte mode whatever the pipe's type. Left so, a read could return abc and
  // defgh together as 8 bytes.
  if (pipe.client.valid()) {
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe.client.get(), &mode, nullptr, nullptr);
  }
  return pipe;
}

}  // namespace

TEST_CASE(RoutinesRunOnlyInsideTheStartersAlertableWait) {
  PipePair pipe = MakePipe();
  CHECK(pipe.server.valid() && pipe.client.valid());
  // Never set, so only a completion routine can end the wait before its timeout.
  platform::UniqueHandle idle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));

  // The literal is split because \x01B would read as one escape. With the terminating zero the
  // message is 1 + 18 + 1 = 20 bytes.
  const char report[] = "\x01" "BLTC command block";
  Completion write;
  CHECK(::WriteFileEx(pipe.client.get(), report, sizeof(report), &write.overlapped, &Record));
  ::Sleep(20);
  CHECK(write.calls == 0);  // not without an alertable wait
  CHECK(::WaitForSingleObjectEx(idle.get(), 1000, TRUE) == WAIT_IO_COMPLETION);
  CHECK(write.calls == 1 && write.error == ERROR_SUCCESS && write.bytes == sizeof(report));
  CHECK(write.thread == ::GetCurrentThreadId());

  char buffer[64] = {};
  Completion read;
  CHECK(::ReadFileEx(pipe.server.get(), buffer, sizeof(buffer), &read.overlapped, &Record));
  CHECK(::SleepEx(1000, TRUE) == WAIT_IO_COMPLETION);
  CHECK(read.calls == 1 && read.error == ERROR_SUCCESS && read.bytes == sizeof(report));
  CHECK(std::memcmp(buffer, report, sizeof(report)) == 0);
}

TEST_CASE(EachReadTakesOneWholeMessage) {
  PipePair pipe = MakePipe();
  DWORD written = 0;
  OVERLAPPED first{};
  OVERLAPPED second{};
  first.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  second.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::WriteFile(pipe.server.get(), "abc", 3, &written, &first);
  ::WriteFile(pipe.server.get(), "defgh", 5, &written, &second);
  char buffer[16] = {};
  // The buffer has room for both messages, so counts of 3 and then 5 come from the message
  // boundary alone.
  for (const DWORD expected : {3u, 5u}) {
    Completion read;
    CHECK(::ReadFileEx(pipe.client.get(), buffer, sizeof(buffer), &read.overlapped, &Record));
    CHECK(::SleepEx(1000, TRUE) == WAIT_IO_COMPLETION);
    CHECK(read.calls == 1 && read.error == ERROR_SUCCESS && read.bytes == expected);
  }
  CHECK(std::memcmp(buffer, "defgh", 5) == 0);
  ::CloseHandle(first.hEvent);
  ::CloseHandle(second.hEvent);
}

TEST_CASE(CancelledReadStillRunsItsRoutineWithAborted) {
  PipePair pipe = MakePipe();
  char buffer[16] = {};
  Completion read;
  CHECK(::ReadFileEx(pipe.client.get(), buffer, sizeof(buffer), &read.overlapped, &Record));
  CHECK(::SleepEx(20, TRUE) == 0);  // nothing to read yet
  CHECK(read.calls == 0);
  // Cancelling only asks: the routine still has to run before read and buffer may leave the stack,
  // which the next alertable wait lets it do.
  CHECK(::CancelIo(pipe.client.get()));
  CHECK(::SleepEx(1000, TRUE) == WAIT_IO_COMPLETION);
  CHECK(read.calls == 1 && read.error == ERROR_OPERATION_ABORTED && read.bytes == 0);
}

TEST_CASE(TransferOnAClosedHandleDoesNotStart) {
  PipePair pipe = MakePipe();
  // The raw value is kept past the close, and no handle is opened in between that could be given
  // the same value.
  const HANDLE stale = pipe.client.get();
  pipe.client.reset();
  char buffer[4] = {};
  Completion read;
  ::SetLastError(0);
  CHECK(!::ReadFileEx(stale, buffer, sizeof(buffer), &read.overlapped, &Record));
  CHECK(::GetLastError() == ERROR_INVALID_HANDLE);
  CHECK(!::WriteFileEx(stale, buffer, sizeof(buffer), &read.overlapped, &Record));
  // A zero timeout still runs routines already queued, so 0 shows that neither call queued one.
  CHECK(::SleepEx(0, TRUE) == 0);
  CHECK(read.calls == 0);
}
