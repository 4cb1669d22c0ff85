// Events, waitable timers and waits, as the timed waits for devices and
// the report transfers use them. Times are checked only from below: a wait
// never ends before its time, however slow the machine.
#include <cstdint>

#include "platform/util/handle.h"
#include "tests/contract/contract.h"

namespace {

using platform::UniqueHandle;

UniqueHandle Event(BOOL manualReset, BOOL initiallySet) {
  return UniqueHandle(::CreateEventW(nullptr, manualReset, initiallySet, nullptr));
}

// Relative when negative, in 100-ns units, as the loader sets its timer.
bool SetTimer(HANDLE timer, LONGLONG dueTime) {
  LARGE_INTEGER due{};
  due.QuadPart = dueTime;
  return ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
}

// Named as the loader names its timer, yet apart from it: on Windows a
// named timer is one object for every process of the session.
UniqueHandle TimerDueIn(LONGLONG milliseconds) {
  UniqueHandle timer(::CreateWaitableTimerW(nullptr, TRUE, L"FindDeviceTimer-contract"));
  if (timer && !SetTimer(timer.get(), -milliseconds * 10'000)) timer.reset();
  return timer;
}

struct LateSet {
  HANDLE event;
  BOOL set = FALSE;
};

DWORD WINAPI SetEventLater(LPVOID raw) {
  auto* late = static_cast<LateSet*>(raw);
  ::Sleep(20);
  late->set = ::SetEvent(late->event);
  return 0;
}

}  // namespace

CONTRACT_CASE(AManualResetEventStaysSignalledUntilReset) {
  const UniqueHandle event = Event(TRUE, FALSE);
  REQUIRE(event);
  VERIFY_EQ(::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  VERIFY(::SetEvent(event.get()));
  VERIFY(::SetEvent(event.get()));
  VERIFY_EQ(::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  VERIFY_EQ(::WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  VERIFY(::ResetEvent(event.get()));
  VERIFY(::ResetEvent(event.get()));
  VERIFY_EQ(::WaitForSingleObject(event.get(), 10), WAIT_TIMEOUT);
}

CONTRACT_CASE(AnAutoResetEventReleasesOneWait) {
  const UniqueHandle event = Event(FALSE, TRUE);
  REQUIRE(event);
  VERIFY_EQ(::WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  VERIFY_EQ(::WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

// Alertable or not, with nothing queued.
CONTRACT_CASE(WaitsAndSleepsEndNoEarlierThanTheirTime) {
  const UniqueHandle event = Event(TRUE, FALSE);
  REQUIRE(event);
  std::int64_t start = contract::NowMs();
  VERIFY_EQ(::WaitForSingleObject(event.get(), 30), WAIT_TIMEOUT);
  VERIFY(contract::NowMs() - start >= 30);
  start = contract::NowMs();
  VERIFY_EQ(::WaitForSingleObjectEx(event.get(), 20, TRUE), WAIT_TIMEOUT);
  VERIFY(contract::NowMs() - start >= 20);
  start = contract::NowMs();
  VERIFY_EQ(::SleepEx(20, TRUE), 0u);
  VERIFY(contract::NowMs() - start >= 20);
  const HANDLE one[] = {event.get()};
  start = contract::NowMs();
  VERIFY_EQ(::MsgWaitForMultipleObjects(1, one, FALSE, 20, 0), WAIT_TIMEOUT);
  VERIFY(contract::NowMs() - start >= 20);
  VERIFY(::SetEvent(event.get()));
  VERIFY_EQ(::WaitForSingleObjectEx(event.get(), 10, TRUE), WAIT_OBJECT_0);
  ::Sleep(0);
}

// The pair the timed waits use: the event first, then the timer.
CONTRACT_CASE(AFiredTimerStaysSignalledAndTheLowerSignalledHandleWins) {
  const UniqueHandle event = Event(TRUE, FALSE);
  const std::int64_t start = contract::NowMs();
  const UniqueHandle timer = TimerDueIn(50);
  REQUIRE(event && timer);
  const HANDLE both[] = {event.get(), timer.get()};
  VERIFY_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, 0, 0), WAIT_TIMEOUT);
  VERIFY_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, 0), WAIT_OBJECT_0 + 1);
  VERIFY(contract::NowMs() - start >= 50);
  VERIFY_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, 0, 0), WAIT_OBJECT_0 + 1);
  VERIFY(::SetEvent(event.get()));
  VERIFY_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, 0), WAIT_OBJECT_0);
  // Setting the timer again clears its signal.
  VERIFY(::ResetEvent(event.get()));
  VERIFY(SetTimer(timer.get(), -60'000LL * 10'000));
  VERIFY_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, 0, 0), WAIT_TIMEOUT);
}

CONTRACT_CASE(AnotherThreadsSetEventWakesAMultipleWait) {
  const UniqueHandle event = Event(TRUE, FALSE);
  const UniqueHandle timer = TimerDueIn(60'000);
  REQUIRE(event && timer);
  LateSet late{event.get()};
  const UniqueHandle setter(::CreateThread(nullptr, 0, &SetEventLater, &late, 0, nullptr));
  REQUIRE(setter);
  const HANDLE both[] = {event.get(), timer.get()};
  VERIFY_EQ(::MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, 0), WAIT_OBJECT_0);
  VERIFY_EQ(::WaitForSingleObject(setter.get(), INFINITE), WAIT_OBJECT_0);
  VERIFY(late.set);
}

CONTRACT_CASE(AnAbsoluteDueTimeInThePastFiresAtOnce) {
  const UniqueHandle timer(::CreateWaitableTimerW(nullptr, TRUE, nullptr));
  REQUIRE(timer);
  VERIFY(SetTimer(timer.get(), 1));  // just after the start of the clock's epoch
  VERIFY_EQ(::WaitForSingleObject(timer.get(), 1000), WAIT_OBJECT_0);
}
