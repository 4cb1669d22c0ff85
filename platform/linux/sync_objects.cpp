// Events, waitable timers and CloseHandle.
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/linux/kernel_object.h"
#include "platform/linux/thread_context.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {

bool EventObject::Set() {
  std::lock_guard guard(m_lock);
  m_signalled = true;
  return m_sleepers == 0 || Ring();
}

bool EventObject::Reset() {
  std::lock_guard guard(m_lock);
  m_signalled = false;
  return Silence();
}

bool EventObject::TryAcquire(bool) {
  std::lock_guard guard(m_lock);
  if (!m_signalled) return false;
  if (!m_manualReset) {
    m_signalled = false;
    Silence();
  }
  return true;
}

bool EventObject::BeginSleep() {
  std::lock_guard guard(m_lock);
  if (m_signalled) return false;
  ++m_sleepers;
  return true;
}

void EventObject::EndSleep() {
  std::lock_guard guard(m_lock);
  --m_sleepers;
}

bool EventObject::Ring() {
  if (m_rung) return true;
  const std::uint64_t one = 1;
  m_rung = ::write(m_doorbell.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one);
  return m_rung;
}

bool EventObject::Silence() {
  if (!m_rung) return true;
  std::uint64_t count = 0;
  m_rung = ::read(m_doorbell.get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count);
  return !m_rung;
}

bool TimerObject::TryAcquire(bool fdReadable) {
  if (!fdReadable) return false;
  if (m_manualReset) return true;
  std::uint64_t expirations = 0;
  return ::read(m_fd.get(), &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations);
}

namespace {

constexpr std::int64_t kHundredNsPerSecond = 10'000'000;
// Seconds from 1601-01-01 (the epoch of absolute due times) to 1970-01-01.
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;

// The wait until a due time: negative is relative, in 100-ns units;
// positive is an absolute UTC time since 1601, converted to a relative wait
// because the timer runs on the monotonic clock.
timespec DelayUntil(LONGLONG dueTime) {
  std::uint64_t delay100ns = 0;
  if (dueTime < 0) {
    delay100ns = 0 - static_cast<std::uint64_t>(dueTime);
  } else {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t now100ns = (now.tv_sec + kSecondsFrom1601To1970) * kHundredNsPerSecond + now.tv_nsec / 100;
    if (dueTime > now100ns) delay100ns = static_cast<std::uint64_t>(dueTime - now100ns);
  }
  timespec delay{};
  delay.tv_sec = static_cast<time_t>(delay100ns / kHundredNsPerSecond);
  delay.tv_nsec = static_cast<long>(delay100ns % kHundredNsPerSecond * 100);
  // A zero value would disarm the timer instead of firing it at once.
  if (delay.tv_sec == 0 && delay.tv_nsec == 0) delay.tv_nsec = 1;
  return delay;
}

}  // namespace
}  // namespace platform::linux_face

using namespace platform::linux_face;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  // Named events would be shared between processes; nothing here needs it.
  if (name != nullptr) return Fail<HANDLE>(ERROR_NOT_SUPPORTED, nullptr);
  UniqueFd doorbell(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!doorbell.valid()) return Fail<HANDLE>(platform::posix::Win32ErrorFromErrno(errno), nullptr);
  return RegisterObject(
      std::make_shared<EventObject>(std::move(doorbell), manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto object = Find<EventObject>(event);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return object->Set() ? TRUE : Fail(ERROR_GEN_FAILURE, FALSE);
}

BOOL ResetEvent(HANDLE event) {
  auto object = Find<EventObject>(event);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return object->Reset() ? TRUE : Fail(ERROR_GEN_FAILURE, FALSE);
}

// The name has no meaning on Linux: the timer is private to the process,
// so concurrent waits in two processes do not share one timer.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR) {
  UniqueFd fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!fd.valid()) return Fail<HANDLE>(platform::posix::Win32ErrorFromErrno(errno), nullptr);
  return RegisterObject(std::make_shared<TimerObject>(std::move(fd), manualReset != FALSE));
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, void* completionRoutine, LPVOID,
                      BOOL) {
  auto object = Find<TimerObject>(timer);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (dueTime == nullptr || period < 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (completionRoutine != nullptr) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  itimerspec setting{};
  setting.it_value = DelayUntil(dueTime->QuadPart);
  setting.it_interval.tv_sec = period / 1000;
  setting.it_interval.tv_nsec = static_cast<long>(period % 1000) * 1'000'000;
  // Setting the timer again also clears an expiry that was not waited for.
  if (::timerfd_settime(object->WaitFd(), 0, &setting, nullptr) != 0) {
    return Fail(platform::posix::Win32ErrorFromErrno(errno), FALSE);
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  auto closed = Unregister<KernelObject>(object);
  if (!closed) return Fail(ERROR_INVALID_HANDLE, FALSE);
  closed->OnClose();
  return TRUE;
}
