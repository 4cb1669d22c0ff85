// Waits: on one or several objects, alertable or not, and sleeps.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/linux/kernel_object.h"
#include "platform/linux/thread_context.h"
#include "platform/linux/transfers.h"

namespace platform::linux_face {
namespace {

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The time of a wait starts when it first has to sleep: one that finds its
// object signalled, or a completion routine queued, never reads the clock.
class Deadline {
 public:
  explicit Deadline(DWORD milliseconds) : m_milliseconds(milliseconds) {}
  // Milliseconds left for poll(), rounded up so that a wait never ends
  // early, and capped so that a long one stays finite (the loop waits on);
  // -1 for no limit.
  int PollTimeout() {
    if (m_milliseconds == INFINITE) return -1;
    if (m_end == kNotStarted) m_end = MonotonicNs() + static_cast<std::int64_t>(m_milliseconds) * 1'000'000;
    const std::int64_t left = m_end - MonotonicNs();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, INT_MAX));
  }
  // Asked only after PollTimeout().
  bool Passed() const { return m_milliseconds != INFINITE && MonotonicNs() >= m_end; }

 private:
  static constexpr std::int64_t kNotStarted = -1;
  DWORD m_milliseconds;
  std::int64_t m_end = kNotStarted;
};

// As many handles as one wait takes on the system.
constexpr DWORD kMaximumWaitObjects = 64;

// The objects of one wait, held while it lasts; on the stack, so that a wait
// allocates nothing. Only the entries the wait uses are made and destroyed:
// most waits are for one object.
class WaitSet {
 public:
  WaitSet() = default;
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;
  ~WaitSet() {
    for (DWORD i = 0; i < m_count; ++i) std::destroy_at(&m_slots[i].object);
  }
  // False, with the last error set, when a handle is no waitable object.
  bool Hold(const HANDLE* handles, DWORD count) {
    if (count > kMaximumWaitObjects) return Fail(ERROR_INVALID_PARAMETER, false);
    for (DWORD i = 0; i < count; ++i) {
      std::construct_at(&m_slots[i].object, Find<Waitable>(handles[i]));
      ++m_count;
      if (!m_slots[i].object) return Fail(ERROR_INVALID_HANDLE, false);
    }
    return true;
  }
  DWORD Count() const { return m_count; }
  Waitable& operator[](DWORD i) const { return *m_slots[i].object; }
  // The lowest object that is signalled, by what is known without a poll or
  // from the poll entries given, or `Count()`.
  DWORD FirstSignalled(const pollfd* polled) const {
    for (DWORD i = 0; i < m_count; ++i) {
      if ((*this)[i].TryAcquire(polled != nullptr && (polled[i].revents & POLLIN) != 0)) return i;
    }
    return m_count;
  }
  // Registers the thread as a sleeper on every object; false, with none
  // registered, when one of them is signalled already.
  bool BeginSleep() const {
    for (DWORD i = 0; i < m_count; ++i) {
      if ((*this)[i].BeginSleep()) continue;
      for (DWORD begun = 0; begun < i; ++begun) (*this)[begun].EndSleep();
      return false;
    }
    return true;
  }
  void EndSleep() const {
    for (DWORD i = 0; i < m_count; ++i) (*this)[i].EndSleep();
  }

 private:
  // Storage that is not made until used.
  union Slot {
    Slot() {}
    ~Slot() {}
    std::shared_ptr<Waitable> object;
  };
  std::array<Slot, kMaximumWaitObjects> m_slots;
  DWORD m_count = 0;
};

// The poll entries of a sleeping wait: the objects', then the pending
// transfers'. Kept per thread so that they are allocated once.
std::vector<pollfd>& PollEntries() {
  thread_local std::vector<pollfd> entries;
  entries.clear();
  return entries;
}

// Returns the index of the signalled object (lowest first),
// WAIT_IO_COMPLETION after completion routines ran, WAIT_TIMEOUT or
// WAIT_FAILED. What can be known without the kernel is looked at first; the
// thread polls only when it has to sleep, or to learn a timer's state.
DWORD WaitForHandles(const HANDLE* handles, DWORD count, DWORD milliseconds, bool alertable) {
  WaitSet objects;
  if (!objects.Hold(handles, count)) return WAIT_FAILED;
  Deadline deadline(milliseconds);
  for (;;) {
    if (alertable && RunQueuedCompletions()) return WAIT_IO_COMPLETION;
    if (const DWORD signalled = objects.FirstSignalled(nullptr); signalled < count) return WAIT_OBJECT_0 + signalled;
    if (!objects.BeginSleep()) continue;
    std::vector<pollfd>& polls = PollEntries();
    for (DWORD i = 0; i < count; ++i) polls.push_back({objects[i].WaitFd(), POLLIN, 0});
    if (alertable) AppendTransferPolls(&polls);
    const int ready = ::poll(polls.data(), polls.size(), deadline.PollTimeout());
    const int pollError = errno;
    objects.EndSleep();
    if (ready < 0) {
      if (pollError == EINTR) continue;
      return Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
    }
    if (const DWORD signalled = objects.FirstSignalled(polls.data()); signalled < count) return WAIT_OBJECT_0 + signalled;
    // A transfer that could go on has gone on; its routine runs at the top,
    // even at the deadline.
    const bool transferMoved = alertable && AttemptReadyTransfers(polls.data() + count);
    if (!transferMoved && deadline.Passed()) return WAIT_TIMEOUT;
  }
}

}  // namespace
}  // namespace platform::linux_face

using platform::linux_face::WaitForHandles;

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitForHandles(&object, 1, milliseconds, false);
}

DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable) {
  return WaitForHandles(&object, 1, milliseconds, alertable != FALSE);
}

// Message input never ends a wait here: only a wake mask of 0 and a wait
// for any one object are supported.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  if (waitAll || wakeMask != 0) return platform::linux_face::Fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
  if (count != 0 && handles == nullptr) return platform::linux_face::Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  return WaitForHandles(handles, count, milliseconds, false);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    for (;;) ::pause();
  }
  timespec end{};
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += static_cast<time_t>(milliseconds / 1000);
  end.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000;
  if (end.tv_nsec >= 1'000'000'000) {
    end.tv_sec += 1;
    end.tv_nsec -= 1'000'000'000;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

ULONGLONG GetTickCount64() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec / 1'000'000);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  return WaitForHandles(nullptr, 0, milliseconds, true) == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}
