// What the timed waits tell whoever waits, as they go: the monitor reports,
// the caller decides what a person or a script sees.
#pragma once

#include "platform/win32api.h"

// Called on the waiting thread, inside the wait: an implementation returns
// quickly.
class WaitProgress {
 public:
  virtual ~WaitProgress() = default;
  // A search found no device at once and now waits up to `seconds`.
  virtual void SearchWaitBegins(int seconds) = 0;
  // How often a wait wakes to report the time left; INFINITE for never.
  virtual DWORD TimeLeftEveryMs() const = 0;
  // At the start of a wait and at each wake: `leftMs` of `totalMs`.
  virtual void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) = 0;
};
