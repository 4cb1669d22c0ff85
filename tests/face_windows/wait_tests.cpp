// Events, the named waitable timer and the waits, as the timed waits for
// devices use them.
#include <string>

#include "platform/util/handle.h"
#include "platform/win32api.h"
#include "tests/face_windows/check.h"

namespace {

using platform::UniqueHandle;

UniqueHandle ManualResetEvent() { return UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

// Named like the loader's timer, but apart from it: a named timer is one
// object for every process of the session, and a loader running beside the
// tests would otherwise set and fire the very timer they wait on.
UniqueHandle FindDeviceTimer() {
  const std::wstring name = L"FindDeviceTimer-" + std::to_wstring(::GetCurrentProcessId());
  return UniqueHandle(::CreateWaitableTimerW(nullptr, TRUE, name.c_str()));
}

// Relative due time in 100-ns units, as a negative count.
bool StartTimer(HANDLE timer, LONGLONG milliseconds) {
  LARGE_INTEGER due{};
  due.QuadPart = -milliseconds * 10000;
  return ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != FALSE;
}

DWORD WINAPI SetEventLater(LPVOID event) {
  ::Sleep(20);
  return ::SetEvent(static_cast<HANDLE>(event)) ? 0 : 1;
}

}  // namespace

TEST_CASE(ManualResetEventStaysSignalledUntilReset) {
  UniqueHandle event = ManualResetEvent();
  CHECK(event.valid());
  CHECK(::WaitForSingleObject(event.get(), 0) == WAIT_TIMEOUT);
  CHECK(::SetEvent(event.get()));
  CHECK(::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0);
  CHECK(::WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0);
  CHECK(::ResetEvent(event.get()));
  CHECK(::WaitForSingleObject(event.get(), 10) == WAIT_TIMEOUT);
}

TEST_CASE(NamedTimerWakesMsgWaitAndStaysSignalled) {
  UniqueHandle event = ManualResetEvent();
  UniqueHandle timer = FindDeviceTimer();
  CHECK(timer.valid());
  CHECK(StartTimer(timer.get(), 50));
  const HANDLE handles[] = {event.get(), timer.get()};
  CHECK(::MsgWaitForMultipleObjects(2, handles, FALSE, 0, 0) == WAIT_TIMEOUT);
  CHECK(::MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, 0) == WAIT_OBJECT_0 + 1);
  // Manual reset: a fired timer stays signalled.
  CHECK(::MsgWaitForMultipleObjects(2, handles, FALSE, 0, 0) == WAIT_OBJECT_0 + 1);
  // With both signalled, the lower index wins.
  CHECK(::SetEvent(event.get()));
  CHECK(::MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, 0) == WAIT_OBJECT_0);
}

TEST_CASE(EventWakesMsgWaitBeforeTimer) {
  UniqueHandle event = ManualResetEvent();
  UniqueHandle timer = FindDeviceTimer();
  CHECK(StartTimer(timer.get(), 60000));
  const HANDLE handles[] = {event.get(), timer.get()};
  UniqueHandle setter(::CreateThread(nullptr, 0, &SetEventLater, event.get(), 0, nullptr));
  CHECK(setter.valid());
  CHECK(::MsgWaitForMultipleObjects(2, handles, FALSE, INFINITE, 0) == WAIT_OBJECT_0);
  CHECK(::WaitForSingleObject(setter.get(), INFINITE) == WAIT_OBJECT_0);
  DWORD code = 1;
  CHECK(::GetExitCodeThread(setter.get(), &code) && code == 0);
}

TEST_CASE(EachWaitMakesItsOwnNamedTimer) {
  // One timed wait after another creates and closes the same name.
  for (int round = 0; round < 3; ++round) {
    UniqueHandle timer = FindDeviceTimer();
    CHECK(timer.valid());
    CHECK(::GetLastError() != ERROR_ALREADY_EXISTS);
    CHECK(StartTimer(timer.get(), 1));
    CHECK(::WaitForSingleObject(timer.get(), 5000) == WAIT_OBJECT_0);
  }
}

TEST_CASE(AlertableWaitsWithoutQueuedWorkTimeOut) {
  UniqueHandle event = ManualResetEvent();
  CHECK(::WaitForSingleObjectEx(event.get(), 10, TRUE) == WAIT_TIMEOUT);
  CHECK(::SetEvent(event.get()));
  CHECK(::WaitForSingleObjectEx(event.get(), 10, TRUE) == WAIT_OBJECT_0);
  CHECK(::SleepEx(10, TRUE) == 0);
}
