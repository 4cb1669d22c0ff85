// Kernel objects: what CloseHandle closes. Those that can be waited on are
// each a file descriptor that polls readable while the object is
// signalled, so that any wait, on one object or several plus pending
// transfers, is a single poll().
#pragma once

#include <atomic>

#include "platform/linux/object_table.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_face {

class KernelObject : public Object {
 public:
  // Called when CloseHandle takes the handle away; the object itself may
  // live on while a call that holds it finishes.
  virtual void OnClose() {}
};

class Waitable : public KernelObject {
 public:
  explicit Waitable(UniqueFd fd) : m_fd(std::move(fd)) {}
  int WaitFd() const { return m_fd.get(); }
  // Called when a wait saw the object signalled; false when another waiter
  // consumed an auto-reset signal first.
  virtual bool Acquire() { return true; }

  // What a thread wrote before it signalled is seen by the thread that
  // waited for the signal. The kernel orders the descriptor's use already;
  // these make that order visible to the thread sanitizer too.
  void PublishSignal() { m_signals.fetch_add(1, std::memory_order_release); }
  void ObserveSignal() const { static_cast<void>(m_signals.load(std::memory_order_acquire)); }

 private:
  UniqueFd m_fd;
  std::atomic<unsigned> m_signals{0};
};

// An eventfd: events, and threads (signalled when they end).
class EventObject : public Waitable {
 public:
  EventObject(UniqueFd fd, bool manualReset) : Waitable(std::move(fd)), m_manualReset(manualReset) {}
  bool Set();
  // Clears the signal; true also when it was clear already.
  bool Reset();
  bool Acquire() override { return m_manualReset || TryConsume(); }

 protected:
  // Clears the signal; true only if it was set.
  bool TryConsume();

 private:
  bool m_manualReset;
};

// A waitable timer: a timerfd that stays readable once it fired until it is
// set again (manual reset), or until one wait consumed it (auto reset).
class TimerObject : public Waitable {
 public:
  TimerObject(UniqueFd fd, bool manualReset) : Waitable(std::move(fd)), m_manualReset(manualReset) {}
  bool Acquire() override;

 private:
  bool m_manualReset;
};

}  // namespace platform::linux_face
