// Virtual time: what moves the clock, in which order things happen at one
// time, and the deadlock detector.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/util/handle.h"
#include "platform/sim/sim.h"

namespace {

using platform::UniqueHandle;

class ClockTest : public ::testing::Test {
 protected:
  // Tests compare absolute times and handle counts, so each must start with the clock at 0 and
  // without faults or handles left by the one before.
  void SetUp() override { sim::Reset(); }
};

UniqueHandle ManualEvent() { return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER due{};
  // A negative due time is relative to now and counts units of 100 ns, 10000 to the millisecond.
  // 30000 ms becomes -300000000.
  due.QuadPart = -ms * 10000;
  return due;
}

TEST_F(ClockTest, SleepsAndTimeLimitsCostOnlyVirtualTime) {
  ::Sleep(0);
  EXPECT_EQ(sim::NowMs(), 0);
  ::Sleep(180000);
  EXPECT_EQ(sim::NowMs(), 180000);
  const UniqueHandle event = ManualEvent();
  EXPECT_EQ(::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(::WaitForSingleObjectEx(event.get(), 10, TRUE), WAIT_TIMEOUT);
  // The poll with a limit of 0 costs nothing and the alertable wait its full 10 ms, so 180000
  // becomes 180010. Waits on a set event below add nothing.
  EXPECT_EQ(sim::NowMs(), 180010);
  ::SetEvent(event.get());
  EXPECT_EQ(::WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);  // manual reset: stays set
  EXPECT_EQ(sim::NowMs(), 180010);
}

TEST_F(ClockTest, TimerFiresAtItsDueTimeAndStaysSignalled) {
  const UniqueHandle event = ManualEvent();
  const UniqueHandle timer(::CreateWaitableTimerW(nullptr, TRUE, L"FindDeviceTimer"));
  const LARGE_INTEGER due = RelativeMs(30000);
  ASSERT_TRUE(::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE));
  const HANDLE both[] = {event.get(), timer.get()};
  EXPECT_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, 1000, 0), WAIT_TIMEOUT);
  EXPECT_EQ(sim::NowMs(), 1000);
  // The due time was fixed when the timer was set at 0, so the 1000 ms already waited count
  // towards it and the clock ends at 30000, not 31000. The result carries the timer's index, 1.
  EXPECT_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(sim::NowMs(), 30000);
  EXPECT_EQ(::WaitForSingleObject(timer.get(), 0), WAIT_OBJECT_0);
  // The lowest signalled index wins.
  ::SetEvent(event.get());
  EXPECT_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(sim::TimerNames(), std::vector<std::wstring>{L"FindDeviceTimer"});
}

TEST_F(ClockTest, AutoResetEventWakesOneWaitThenClears) {
  const UniqueHandle event(::CreateEventW(nullptr, FALSE, TRUE, nullptr));
  // The event is created set, so this wait returns at once and clears it; the next one runs out
  // its 5 ms.
  EXPECT_EQ(::WaitForSingleObject(event.get(), 5), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(event.get(), 5), WAIT_TIMEOUT);
}

TEST_F(ClockTest, ActionsRunInTimeThenSchedulingOrderBeforeTimeouts) {
  std::vector<std::string> order;
  const UniqueHandle event = ManualEvent();
  const UniqueHandle other = ManualEvent();
  // Scheduled before the action for 100 yet run after it, while the two actions for 200 keep the
  // order in which they were scheduled. Setting the other event here makes the waits be examined
  // at 200 while the awaited event is still unset; the wait must not time out then, as 200b is
  // still to come.
  sim::At(200, [&] {
    order.push_back("200a");
    ::SetEvent(other.get());  // the machine looks at every wait again
  });
  sim::At(100, [&] { order.push_back("100"); });
  sim::At(200, [&] {
    order.push_back("200b");
    ::SetEvent(event.get());
  });
  // The event set at 200 beats the time limit that also ends at 200.
  EXPECT_EQ(::WaitForSingleObject(event.get(), 200), WAIT_OBJECT_0);
  EXPECT_EQ(order, (std::vector<std::string>{"100", "200a", "200b"}));
  EXPECT_EQ(sim::NowMs(), 200);
}

TEST_F(ClockTest, ActionInThePastRunsAtTheNextWait) {
  ::Sleep(50);
  // The -1 tells an action that never ran from one that ran at time 0. A late action sees the
  // current time, 50, and not the 10 it was scheduled for.
  std::int64_t ranAt = -1;
  sim::At(10, [&] { ranAt = sim::NowMs(); });
  ::Sleep(1);
  EXPECT_EQ(ranAt, 50);
}

// Filled in by the test, then written by the thread. It must outlive the thread, and wokeAt is
// read only after a wait on the thread's handle has succeeded.
struct Sleeper {
  DWORD sleepMs;
  std::int64_t wokeAt = -1;
};

DWORD WINAPI SleeperMain(LPVOID parameter) {
  auto* sleeper = static_cast<Sleeper*>(parameter);
  ::Sleep(sleeper->sleepMs);
  sleeper->wokeAt = sim::NowMs();
  return 7;
}

TEST_F(ClockTest, ClockWaitsForEveryThreadAndThreadHandleSignalsTheEnd) {
  Sleeper sleeper{30000};
  DWORD threadId = 0;
  const UniqueHandle thread(::CreateThread(nullptr, 0, &SleeperMain, &sleeper, 0, &threadId));
  ASSERT_TRUE(thread);
  EXPECT_NE(threadId, ::GetCurrentThreadId());
  EXPECT_EQ(::WaitForSingleObject(thread.get(), 1000), WAIT_TIMEOUT);
  // With both threads waiting, the clock can jump from 1000 to 30000, where the sleeper wakes and
  // ends.
  EXPECT_EQ(::WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(sleeper.wokeAt, 30000);
  EXPECT_EQ(sim::NowMs(), 30000);
  // The thread has ended, but its handle is still open and still counts.
  EXPECT_EQ(sim::OpenHandles().threads, 1);
}

TEST_F(ClockTest, FaultsFailCreationWithTheirErrors) {
  sim::FailEventCreation(true);
  sim::FailTimerCreation(true);
  sim::FailThreadCreation(true);
  EXPECT_EQ(::CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
  EXPECT_EQ(::CreateWaitableTimerW(nullptr, TRUE, L"t"), nullptr);
  EXPECT_EQ(::CreateThread(nullptr, 0, &SleeperMain, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  sim::Reset();
  EXPECT_TRUE(UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)));
  // The temporary handle above is closed at the end of its own statement, so none is left open.
  EXPECT_EQ(sim::OpenHandles().events, 0);
}

TEST_F(ClockTest, ClosedOrForeignHandlesAreRejected) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(::CloseHandle(event));
  EXPECT_FALSE(::CloseHandle(event));
  EXPECT_EQ(::GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_FAILED);
  EXPECT_FALSE(::SetEvent(event));
  int local = 0;
  // The address of a local variable was never handed out as a handle, so it must be refused like a
  // closed one.
  EXPECT_FALSE(::SetEvent(&local));
}

using ClockDeathTest = ClockTest;

TEST_F(ClockDeathTest, DeadlockAbortsWithADescription) {
  // This style runs the test program anew for the child instead of only forking, which matters
  // where threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Nothing is scheduled and no other thread exists that could set the event, so the endless wait
  // can never finish. The message must give the virtual time, the waiting call and the kind of
  // object.
  EXPECT_DEATH(
      {
        sim::Reset();
        const UniqueHandle event = ManualEvent();
        ::WaitForSingleObject(event.get(), INFINITE);
      },
      "deadlock at 0 ms.*WaitForSingleObject.*event");
}

}  // namespace
