// Events across threads, thread handles, bad handles, the last error and
// the command line: what the Linux face does beyond the layer's contract
// (tests/contract).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/util/handle.h"
#include "platform/win32api.h"

namespace {

using platform::UniqueHandle;
// Threads that hand a signal back and forth through two auto-reset events,
// each sleeping on its own: a signal lost between a set and a sleep would
// end a wait with WAIT_TIMEOUT.
TEST(Events, SignalsHandedBetweenThreadsAreNeverLost) {
  struct Context {
    UniqueHandle ping{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle pong{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    int rounds = 2000;
    int answered = 0;
  } context;
  UniqueHandle thread(CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        auto* c = static_cast<Context*>(raw);
        for (int i = 0; i < c->rounds && WaitForSingleObject(c->ping.get(), 5000) == WAIT_OBJECT_0; ++i) {
          ++c->answered;
          SetEvent(c->pong.get());
        }
        return 0;
      },
      &context, 0, nullptr));
  int returned = 0;
  for (int i = 0; i < context.rounds; ++i) {
    ASSERT_TRUE(SetEvent(context.ping.get()));
    if (WaitForSingleObject(context.pong.get(), 5000) != WAIT_OBJECT_0) break;
    ++returned;
  }
  EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(returned, context.rounds);
  EXPECT_EQ(context.answered, context.rounds);
}

TEST(Events, AnAutoResetSignalWakesOneOfTwoSleepingThreads) {
  struct Context {
    UniqueHandle event{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<int> woken{0};
  } context;
  const auto sleeper = [](LPVOID raw) -> DWORD {
    auto* c = static_cast<Context*>(raw);
    if (WaitForSingleObject(c->event.get(), 500) == WAIT_OBJECT_0) ++c->woken;
    return 0;
  };
  UniqueHandle first(CreateThread(nullptr, 0, sleeper, &context, 0, nullptr));
  UniqueHandle second(CreateThread(nullptr, 0, sleeper, &context, 0, nullptr));
  Sleep(50);
  ASSERT_TRUE(SetEvent(context.event.get()));
  WaitForSingleObject(first.get(), INFINITE);
  WaitForSingleObject(second.get(), INFINITE);
  EXPECT_EQ(context.woken.load(), 1);
}


// An event set while a thread slept on it, and reset since, lets the next
// wait sleep instead of spinning through its time.
TEST(Events, AWaitAfterASetAndResetSleeps) {
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  struct Context {
    HANDLE event;
  } context{event.get()};
  UniqueHandle thread(CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD { return WaitForSingleObject(static_cast<Context*>(raw)->event, INFINITE); }, &context,
      0, nullptr));
  Sleep(20);
  ASSERT_TRUE(SetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.get()));
  const std::clock_t cpuBefore = std::clock();
  EXPECT_EQ(WaitForSingleObject(event.get(), 200), WAIT_TIMEOUT);
  EXPECT_LT(std::clock() - cpuBefore, CLOCKS_PER_SEC / 20);
}

TEST(Threads, AThreadHandleIsSignalledWhenTheThreadHasEnded) {
  struct Context {
    DWORD id = 0;
    bool ran = false;
  } context;
  DWORD id = 0;
  UniqueHandle thread(CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        auto* c = static_cast<Context*>(raw);
        Sleep(20);
        c->id = GetCurrentThreadId();
        c->ran = true;
        return 0;
      },
      &context, 0, &id));
  ASSERT_TRUE(thread);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(context.ran);
  EXPECT_EQ(context.id, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_NE(id, 0u);
}

TEST(Threads, TheLastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByNewThread = 0xFFFFFFFF;
  UniqueHandle thread(CreateThread(
      nullptr, 0,
      [](LPVOID seen) -> DWORD {
        *static_cast<DWORD*>(seen) = GetLastError();
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
      },
      &seenByNewThread, 0, nullptr));
  WaitForSingleObject(thread.get(), INFINITE);
  EXPECT_EQ(seenByNewThread, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Handles, ABadOrClosedHandleIsRefused) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // The closed handle's place is given to the next object; its old value
  // must still name nothing.
  const UniqueHandle successor(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(successor);
  const auto misaligned = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(successor.get()) + 1);
  for (HANDLE bad : {event, misaligned, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(bad));
  }
  EXPECT_TRUE(SetEvent(successor.get()));
  EXPECT_EQ(WaitForSingleObject(successor.get(), 0), WAIT_OBJECT_0);
}

TEST(Process, TheCommandLineBeginsWithTheProgram) {
  const std::wstring line = GetCommandLineW();
  const std::size_t program = line.find(L"face_linux_tests");
  ASSERT_NE(program, std::wstring::npos);
  EXPECT_LT(program, line.find(L' '));  // before the first argument, if any
}

}  // namespace
