/*
 * Runs simulated threads on real ones, under a clock that moves only when none of them is running.
 * A caller fills the request from BeginWait and calls Wait; the last thread to block moves the
 * clock in Advance to the earliest time limit, timer or scheduled action. Changes of state go
 * through Reevaluate, which completes the waits they satisfy. The running count, each thread's
 * blocked flag and the advancing flag must change together under the mutex, or the clock moves too
 * early or never. Reset has to register the main thread before it can wait.
 */
#include "platform/sim/machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace sim::detail {
namespace {

// Atomic because ids are handed out without the lock. Reset does not restart the counter, so ids
// stay distinct across runs.
std::atomic<DWORD> g_nextThreadId{0x1000};
// Handle values are never reused, so a stale handle is always detected.
std::atomic<std::uintptr_t> g_nextHandle{0x100};
thread_local DWORD t_threadId = 0;

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Event: return "event";
    case Kind::Timer: return "timer";
    case Kind::Thread: return "thread";
    case Kind::File: return "file";
    case Kind::Device: return "device";
    case Kind::DeviceInfoSet: return "device info set";
    case Kind::Notification: return "notification";
    case Kind::Window: return "window";
    case Kind::PreparsedData: return "preparsed data";
  }
  return "?";
}

// Handles are looked up again at this point, so one that was closed during the wait is shown as
// such.
std::string DescribeWait(Lock&, const ThreadState& thread) {
  std::string text = "  thread " + std::to_string(thread.id) + " in " + thread.wait.function + "(";
  for (HANDLE handle : thread.wait.handles) {
    const auto it = S().handles.find(handle);
    char value[32];
    std::snprintf(value, sizeof value, "%p", handle);
    text += std::string(value) + " " + (it != S().handles.end() ? KindName(it->second.kind) : "closed handle") + ", ";
  }
  if (thread.wait.messages) text += "messages, ";
  if (thread.wait.alertable) text += "alertable, ";
  // This is fixed text: the report is made only when no blocked thread has a deadline.
  text += "no time limit)\n";
  return text;
}

[[noreturn]] void DieDeadlocked(Lock& lock) {
  std::string text = "sim: deadlock at " + std::to_string(S().nowMs) +
                     " ms: every simulated thread waits and no timer, time limit or scheduled action remains:\n";
  for (const auto& thread : S().threads) {
    if (thread->blocked) text += DescribeWait(lock, *thread);
  }
  Die(text);
}

// The order of the checks is the priority: the lowest signalled object, then messages, completion
// routines and the time limit. It consumes auto-reset signals, so it must be called only when the
// result will be used.
std::optional<DWORD> Evaluate(ThreadState& thread) {
  const WaitRequest& request = thread.wait;
  for (std::size_t i = 0; i < request.objects.size(); ++i) {
    Waitable& object = *request.objects[i];
    if (!object.signalled) continue;
    // The first waiter to get here takes the signal; later ones find the object unsignalled.
    if (!object.manualReset) object.signalled = false;
    return WAIT_OBJECT_0 + static_cast<DWORD>(i);
  }
  if (request.messages && (!thread.messages.empty() || thread.quitPosted)) {
    // With two objects a message is reported as WAIT_OBJECT_0 + 2. A posted quit counts as a
    // message even when the queue is empty.
    return WAIT_OBJECT_0 + static_cast<DWORD>(request.objects.size());
  }
  if (request.alertable && !thread.apcs.empty()) return WAIT_IO_COMPLETION;
  // While the clock moves, actions due at the new time run before any wait
  // times out at it.
  if (request.deadlineMs && *request.deadlineMs <= S().nowMs && !S().advancing) return WAIT_TIMEOUT;
  return std::nullopt;
}

// Serves both the thread about to wait, which is not blocked yet, and Reevaluate, which completes
// other threads' waits.
bool TryComplete(ThreadState& thread) {
  const std::optional<DWORD> result = Evaluate(thread);
  if (!result) return false;
  thread.result = *result;
  if (thread.blocked) {
    thread.blocked = false;
    // The waker counts the thread as running before it really wakes. If the thread did so itself,
    // the clock could move on between the notification and its wake-up.
    ++S().running;
  }
  return true;
}

// With a time limit at 700, a timer at 650 and an action at 900 this gives 650. Deadlines of
// threads that are not blocked are leftovers of finished waits and are skipped.
std::optional<std::int64_t> EarliestWake() {
  std::optional<std::int64_t> earliest;
  const auto consider = [&earliest](std::int64_t at) {
    if (!earliest || at < *earliest) earliest = at;
  };
  for (const auto& thread : S().threads) {
    if (thread->blocked && thread->wait.deadlineMs) consider(*thread->wait.deadlineMs);
  }
  for (const auto& weak : S().timers) {
    const auto timer = weak.lock();
    if (timer && timer->dueMs) consider(*timer->dueMs);
  }
  for (const Scheduled& item : S().scheduled) consider(item.atMs);
  return earliest;
}

// Only marks timers as signalled; Advance wakes their waiters later through Reevaluate. A
// manual-reset timer stays signalled until it is set again.
void FireTimers() {
  std::erase_if(S().timers, [](const std::weak_ptr<Timer>& weak) { return weak.expired(); });
  for (const auto& weak : S().timers) {
    const auto timer = weak.lock();
    if (!timer->dueMs || *timer->dueMs > S().nowMs) continue;
    timer->dueMs.reset();
    timer->signalled = true;
  }
}

// An action runs outside the lock and must not wait.
void RunAction(Lock& lock, ThreadState& self, std::function<void()> action) {
  // While this is set, BeginWait aborts the program. A waiting action would block the very thread
  // that is moving the clock.
  self.inAction = true;
  lock.unlock();
  action();
  action = nullptr;  // what it captured goes outside the lock too
  lock.lock();
  self.inAction = false;
}

void RunDueActions(Lock& lock, ThreadState& self) {
  for (;;) {
    auto& scheduled = S().scheduled;
    const auto due = std::min_element(scheduled.begin(), scheduled.end(), [](const Scheduled& a, const Scheduled& b) {
      // Actions due at the same time run in the order they were scheduled.
      return a.atMs != b.atMs ? a.atMs < b.atMs : a.order < b.order;
    });
    if (due == scheduled.end() || due->atMs > S().nowMs) return;
    // The action is moved out and erased before it runs, because it may schedule more, which can
    // reallocate the vector. Additions already due are picked up by the next pass of the loop.
    std::function<void()> action = std::move(due->action);
    scheduled.erase(due);
    RunAction(lock, self, std::move(action));
  }
}

// Called by the last thread to block: moves the clock to the next thing
// that can happen and makes it happen. Threads woken meanwhile stay held
// until the move is over, so that every action due at the new time has run.
void Advance(Lock& lock, ThreadState& self) {
  State& s = S();
  // Set before the lock is first released below, so that a thread waking meanwhile does not start
  // a second move.
  s.advancing = true;
  const std::optional<std::int64_t> next = EarliestWake();
  if (!next) DieDeadlocked(lock);
  // The clock never goes back, even if the earliest time already lies behind it.
  const std::int64_t target = std::max(*next, s.nowMs);
  if (s.pace > 0 && target > s.nowMs) {
    // With a pace of 0.5, a step of 40 simulated ms takes 20 real ms.
    const double realMs = static_cast<double>(target - s.nowMs) * s.pace;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(realMs));
    lock.lock();
  }
  s.nowMs = target;
  FireTimers();
  RunDueActions(lock, self);
  s.advancing = false;
  // The flag must be cleared first, because Evaluate reports no time-out while it is set.
  Reevaluate(lock);
  // Needed even if the call above woke nobody: threads completed during the actions are still held
  // by the advancing flag and must look again.
  TheMachine().changed.notify_all();
}

// Routines queued while these run are run too, before the wait returns.
void RunApcs(Lock& lock, ThreadState& self) {
  while (!self.apcs.empty()) {
    const Apc apc = self.apcs.front();
    // Copied out and erased before the call, since the routine runs unlocked and may cause more to
    // be queued.
    self.apcs.erase(self.apcs.begin());
    lock.unlock();
    apc.routine(apc.error, apc.bytes, apc.overlapped);
    lock.lock();
  }
}

}  // namespace

namespace {

// Threads that ended but were never joined (no Reset came after them) are
// joined when the process exits, so that none is left behind unjoined.
void JoinEndedThreadsAtExit() {
  std::vector<std::thread> ended;
  {
    Lock lock(TheMachine().mutex);
    std::vector<std::thread>& osThreads = S().osThreads;
    for (auto it = osThreads.begin(); it != osThreads.end();) {
      bool done = false;
      // Only threads marked as ended are taken. Joining one that still waits would hang the exit.
      for (const auto& thread : S().threads) done |= thread->native == it->get_id() && thread->ended;
      if (done) {
        ended.push_back(std::move(*it));
        it = osThreads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& thread : ended) thread.join();
}

}  // namespace

Machine& TheMachine() {
  // Never destroyed: threads a failed test left behind may still hold it
  // when the process exits.
  static Machine* const machine = [] {
    std::atexit(JoinEndedThreadsAtExit);
    return new Machine;
  }();
  return *machine;
}

void Die(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  if (message.empty() || message.back() != '\n') std::fputc('\n', stderr);
  // Flushed explicitly, because abort need not write out buffered text.
  std::fflush(stderr);
  std::abort();
}

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

// Zero means no id yet; a thread that CreateThread did not start gets one on first use.
DWORD CurrentThreadIdValue() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

void SetCurrentThreadIdValue(DWORD id) { t_threadId = id; }

// Returns null for a thread that neither Reset nor CreateThread registered, and for one that has
// ended.
ThreadState* CurrentThread(Lock&) {
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& thread : S().threads) {
    if (thread->native == self && !thread->ended) return thread.get();
  }
  return nullptr;
}

ThreadState& RequireSimulatedThread(Lock& lock, const char* function) {
  ThreadState* self = CurrentThread(lock);
  if (self == nullptr) {
    Die(std::string("sim: ") + function +
        " called on a thread that is not simulated (call sim::Reset on the main thread, start others with "
        "CreateThread)");
  }
  return *self;
}

// Finds the owning pointer for a reference, so that windows and the like can share ownership of
// the thread.
std::shared_ptr<ThreadState> SharedThread(Lock&, const ThreadState& thread) {
  for (const auto& candidate : S().threads) {
    if (candidate.get() == &thread) return candidate;
  }
  return nullptr;
}

// The table entry shares ownership of the object. Names and the timer list hold only weak
// references, so they do not keep it alive.
HANDLE AddHandle(Lock&, Kind kind, std::shared_ptr<Object> object) {
  HANDLE handle = reinterpret_cast<HANDLE>(g_nextHandle.fetch_add(4));
  S().handles.emplace(handle, HandleEntry{kind, std::move(object)});
  return handle;
}

int CountHandles(Lock&, Kind kind) {
  return static_cast<int>(std::count_if(S().handles.begin(), S().handles.end(),
                                        [kind](const auto& entry) { return entry.second.kind == kind; }));
}

WaitRequest& BeginWait(ThreadState& self, const char* function) {
  if (self.inAction) Die(std::string("sim: a scheduled action called ") + function + "; actions must not wait");
  WaitRequest& request = self.wait;
  request.function = function;
  request.handles.clear();
  request.objects.clear();
  request.alertable = false;
  request.messages = false;
  request.deadlineMs.reset();
  return request;
}

DWORD Wait(Lock& lock, ThreadState& self) {
  State& s = S();
  // A wait that is already met returns here without touching the running count.
  if (!TryComplete(self)) {
    self.blocked = true;
    --s.running;
    for (;;) {
      // Being completed is not enough: the thread also stays until the clock move is over.
      if (!self.blocked && !s.advancing) break;
      if (s.running == 0 && !s.advancing) {
        Advance(lock, self);
        continue;
      }
      TheMachine().changed.wait(lock);
    }
  }
  // Worked out before the objects are cleared. Sleeps have no objects, so they do not trigger the
  // hook.
  const bool objectWaitTimedOut = self.result == WAIT_TIMEOUT && !self.wait.objects.empty();
  self.wait.objects.clear();  // the objects need not outlive the wait
  // Copied because a completion routine run below may itself wait, which overwrites the thread's
  // request and result.
  const DWORD result = self.result;
  // The hook runs once, before the waiter learns of the time-out. Signalling the object from it no
  // longer changes the result.
  if (objectWaitTimedOut && s.afterWaitTimesOut) RunAction(lock, self, std::exchange(s.afterWaitTimesOut, nullptr));
  if (result == WAIT_IO_COMPLETION) RunApcs(lock, self);
  return result;
}

// Threads are tried in registration order, the main thread first, which decides who gets an
// auto-reset signal. All share one condition variable, so all are notified and each checks its own
// flag.
void Reevaluate(Lock&) {
  bool woke = false;
  for (const auto& thread : S().threads) {
    if (thread->blocked && TryComplete(*thread)) woke = true;
  }
  if (woke) TheMachine().changed.notify_all();
}

void Schedule(Lock&, std::int64_t atMs, std::function<void()> action) {
  // A time in the past becomes the present: at 300, a request for 250 is stored as 300. It still
  // runs only when the clock is next advanced, not here.
  S().scheduled.push_back(Scheduled{std::max(atMs, S().nowMs), S().nextOrder++, std::move(action)});
}

// Ends the thread's wait only if that wait is alertable; otherwise the routine stays queued until
// one is.
void QueueApc(Lock& lock, ThreadState& thread, const Apc& apc) {
  thread.apcs.push_back(apc);
  Reevaluate(lock);
}

// The thread's last act: it counts as ended and its waiters wake.
void SignalEnd(Lock& lock, ThreadState& self) {
  DestroyWindowsOf(lock, self);
  DropTransfersOf(lock, self);
  self.messages.clear();
  self.apcs.clear();
  self.dispatchedRecord.reset();
  self.ended = true;
  // The end object is manual-reset, so it releases every waiter and any later wait on it too.
  self.end->signalled = true;
  --S().running;
  Reevaluate(lock);
  // Someone must move the clock if this was the last running thread.
  TheMachine().changed.notify_all();
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void Reset() {
  Machine& machine = TheMachine();
  std::unique_ptr<State> old;
  {
    Lock lock(machine.mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& thread : S().threads) {
      // A main thread of an earlier run may be another one, but not waiting.
      const bool gone = thread->ended || (thread->isMain && !thread->blocked);
      if (!gone && thread->native != self) {
        Die("sim: Reset while simulated thread " + std::to_string(thread->id) +
            " still runs; end every thread a test starts before the next Reset");
      }
    }
    old = std::exchange(machine.state, std::make_unique<State>());
    auto main = std::make_shared<ThreadState>();
    main->id = CurrentThreadIdValue();
    main->native = self;
    main->isMain = true;
    S().threads.push_back(main);
    // The calling thread is the one running thread of the new run.
    S().running = 1;
  }
  // Outside the lock: joining ended threads, and device models' destructors.
  for (std::thread& thread : old->osThreads) thread.join();
  old.reset();
}

std::int64_t NowMs() {
  Lock lock = LockMachine();
  return S().nowMs;
}

void At(std::int64_t atMs, std::function<void()> action) {
  Lock lock = LockMachine();
  Schedule(lock, atMs, std::move(action));
}

void BeforeNextTimerCreation(std::function<void()> action) {
  Lock lock = LockMachine();
  S().beforeTimerCreation = std::move(action);
}

// Applies only to a wait on at least one object.
void AfterNextWaitTimesOut(std::function<void()> action) {
  Lock lock = LockMachine();
  S().afterWaitTimesOut = std::move(action);
}

void SetPace(double realMsPerSimulatedMs) {
  Lock lock = LockMachine();
  // Zero, which negative values become, means the clock jumps without any real delay.
  S().pace = std::max(0.0, realMsPerSimulatedMs);
}

}  // namespace sim
