// A lock for the few instructions that look a handle up or change an
// event's state, which every transfer does several times: taking a free one
// is one atomic exchange, where a mutex is a library call each way. A
// thread that finds it taken yields the processor, so that a holder that
// lost its processor gets it back.
#pragma once

#include <atomic>
#include <thread>

namespace platform::linux_face {

class SpinLock {
 public:
  void lock() {
    if (m_taken.exchange(true, std::memory_order_acquire)) LockTaken();
  }
  void unlock() { m_taken.store(false, std::memory_order_release); }

 private:
  // Out of line, so that the free lock's path stays short where it is used.
  [[gnu::noinline]] void LockTaken() {
    do {
      while (m_taken.load(std::memory_order_relaxed)) std::this_thread::yield();
    } while (m_taken.exchange(true, std::memory_order_acquire));
  }

  std::atomic<bool> m_taken{false};
};

}  // namespace platform::linux_face
