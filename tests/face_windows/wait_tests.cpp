// The named waitable timer as the timed waits for devices make it, once per
// wait; events and waits are in the layer's contract (tests/contract).
#include <string>

#include "platform/util/handle.h"
#include "platform/win32api.h"
#include "tests/face_windows/check.h"

namespace {

using platform::UniqueHandle;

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

}  // namespace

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

