// Kernel objects: what CloseHandle closes. Those that can be waited on each
// have a file descriptor that polls readable while the object is signalled,
// so that a wait that has to sleep, on one object or several plus pending
// transfers, sleeps in a single poll(). An event keeps its state in memory
// and touches its descriptor only for a thread that sleeps on it: a thread
// that sets an event and later waits on it itself never enters the kernel.
#pragma once

#include "platform/linux/object_table.h"
#include "platform/linux/spin_lock.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_face {

class KernelObject : public Object {
 public:
  static constexpr unsigned kKind = kKernelObjectKind;
  // Called when CloseHandle takes the handle away; the object itself may
  // live on while a call that holds it finishes.
  virtual void OnClose() {}
};

class Waitable : public KernelObject {
 public:
  static constexpr unsigned kKind = kWaitableKind;
  // Takes the signal if the object is signalled (an auto-reset signal goes
  // to one wait only). `fdReadable` says whether a poll just found the
  // descriptor readable; an object whose state lives in memory ignores it.
  virtual bool TryAcquire(bool fdReadable) = 0;
  // Around a poll that includes WaitFd(). BeginSleep returns false, and
  // the thread must not sleep, when the object is signalled already.
  virtual bool BeginSleep() { return true; }
  virtual void EndSleep() {}
  virtual int WaitFd() const = 0;
};

// Events, and threads (signalled when they end). The eventfd is a doorbell:
// it is rung when the event is set while a thread sleeps on it, and
// silenced when the event is reset or its signal taken.
class EventObject : public Waitable {
 public:
  EventObject(UniqueFd doorbell, bool manualReset, bool initialState)
      : m_doorbell(std::move(doorbell)), m_manualReset(manualReset), m_signalled(initialState) {}
  static constexpr unsigned kKind = kEventKind;
  unsigned Kinds() const override { return KernelObject::kKind | Waitable::kKind | kKind; }
  bool Set();
  bool Reset();
  bool TryAcquire(bool fdReadable) override;
  bool BeginSleep() override;
  void EndSleep() override;
  int WaitFd() const override { return m_doorbell.get(); }

 private:
  // With m_lock held.
  bool Ring();
  bool Silence();

  SpinLock m_lock;
  UniqueFd m_doorbell;
  bool m_manualReset;
  bool m_signalled;
  bool m_rung = false;
  unsigned m_sleepers = 0;
};

// A waitable timer: a timerfd that stays readable once it fired until it is
// set again (manual reset), or until one wait consumed it (auto reset). Its
// state is the kernel's, so it is learnt from a poll.
class TimerObject : public Waitable {
 public:
  TimerObject(UniqueFd fd, bool manualReset) : m_fd(std::move(fd)), m_manualReset(manualReset) {}
  static constexpr unsigned kKind = kTimerKind;
  unsigned Kinds() const override { return KernelObject::kKind | Waitable::kKind | kKind; }
  bool TryAcquire(bool fdReadable) override;
  int WaitFd() const override { return m_fd.get(); }

 private:
  UniqueFd m_fd;
  bool m_manualReset;
};

}  // namespace platform::linux_face
