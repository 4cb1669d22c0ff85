// Waits: on one or several objects, alertable or not, and sleeps.
#include <poll.h>
#include <time.h>

#include <algorithm>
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

class Deadline {
 public:
  explicit Deadline(DWORD milliseconds)
      : m_infinite(milliseconds == INFINITE), m_end(MonotonicNs() + static_cast<std::int64_t>(milliseconds) * 1'000'000) {}
  // Milliseconds left for poll(), rounded up so that a wait never ends
  // early, and capped so that a long one stays finite (the loop waits on);
  // -1 for no limit.
  int PollTimeout() const {
    if (m_infinite) return -1;
    const std::int64_t left = m_end - MonotonicNs();
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>((left + 999'999) / 1'000'000, INT_MAX));
  }
  bool Passed() const { return !m_infinite && MonotonicNs() >= m_end; }

 private:
  bool m_infinite;
  std::int64_t m_end;
};

// Returns the index of the signalled object (lowest first),
// WAIT_IO_COMPLETION after completion routines ran, WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD WaitForHandles(const HANDLE* handles, DWORD count, DWORD milliseconds, bool alertable) {
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    objects.push_back(Find<Waitable>(handles[i]));
    if (!objects.back()) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
  const Deadline deadline(milliseconds);
  std::vector<pollfd> polls;
  for (;;) {
    if (alertable) {
      AttemptTransfers();
      if (RunQueuedCompletions()) return WAIT_IO_COMPLETION;
    }
    polls.clear();
    for (const auto& object : objects) polls.push_back({object->WaitFd(), POLLIN, 0});
    if (alertable) AppendTransferPolls(&polls);
    if (::poll(polls.data(), polls.size(), deadline.PollTimeout()) < 0) {
      if (errno == EINTR) continue;
      return Fail(ERROR_GEN_FAILURE, WAIT_FAILED);
    }
    for (DWORD i = 0; i < count; ++i) {
      if ((polls[i].revents & POLLIN) != 0 && objects[i]->Acquire()) {
        objects[i]->ObserveSignal();
        return WAIT_OBJECT_0 + i;
      }
    }
    // A transfer that became ready goes on at the top, even at the deadline.
    const bool transferReady =
        std::any_of(polls.begin() + count, polls.end(), [](const pollfd& entry) { return entry.revents != 0; });
    if (!transferReady && deadline.Passed()) return WAIT_TIMEOUT;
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
