// Events, waitable timers, threads, waits and the last error.
#include <algorithm>
#include <span>
#include <utility>

#include "platform/sim/machine.h"

using namespace sim::detail;

namespace {

// Kept per thread, so a failing call on one thread never disturbs the error another thread is
// about to read. No lock guards it, which is why SetLastError can be called while the machine
// mutex is held.
thread_local DWORD t_lastError = ERROR_SUCCESS;

constexpr DWORD kMaximumWaitObjects = 64;

HANDLE Fail(DWORD error) {
  t_lastError = error;
  return nullptr;
}

BOOL FailBool(DWORD error) {
  t_lastError = error;
  return FALSE;
}

// Named objects share one namespace: the same name opens the same object.
template <typename T>
HANDLE CreateNamed(Lock& lock, Kind kind, LPCWSTR name, const std::function<std::shared_ptr<T>()>& make) {
  // A null or empty name makes a private object that no later call can open by name.
  if (name == nullptr || *name == L'\0') return AddHandle(lock, kind, make());
  auto& slot = S().namedObjects[name];
  // The table holds names weakly, so a name whose object is gone counts as free and is given a new
  // object below.
  if (auto existing = slot.second.lock()) {
    if (slot.first != kind) return Fail(ERROR_INVALID_HANDLE);
    HANDLE handle = AddHandle(lock, kind, existing);
    // The handle is still valid here. The error only tells the caller that make was not run and
    // the initial state it asked for was ignored, so callers must clear the last error before
    // calling.
    t_lastError = ERROR_ALREADY_EXISTS;
    return handle;
  }
  std::shared_ptr<T> object = make();
  slot = {kind, object};
  return AddHandle(lock, kind, object);
}

// FindHandle matches one exact kind, so the three waitable kinds are tried in turn. A thread
// handle yields the thread's end object, not its ThreadState.
std::shared_ptr<Waitable> FindWaitable(Lock& lock, HANDLE handle) {
  for (Kind kind : {Kind::Event, Kind::Timer, Kind::Thread}) {
    if (auto object = FindHandle<Waitable>(lock, handle, kind)) return object;
  }
  return nullptr;
}

// An empty result means no time limit. At 500 ms a wait of 250 ends at 750, and a wait of 0 ends
// at 500, which has already come, so it polls without blocking. The sum is 64-bit and does not
// wrap like a DWORD.
std::optional<std::int64_t> DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return S().nowMs + milliseconds;
}

BOOL SetEventState(HANDLE event, bool signalled) {
  Lock lock = LockMachine();
  const auto object = FindHandle<Waitable>(lock, event, Kind::Event);
  if (!object) return FailBool(ERROR_INVALID_HANDLE);
  object->signalled = signalled;
  // Only setting can complete a wait. For an auto-reset event the first matching waiter clears the
  // signal again before this returns.
  if (signalled) Reevaluate(lock);
  return TRUE;
}

// Resolves all handles before waiting, so one bad handle fails the call without consuming a signal
// from the others. The request keeps shared references, so closing a handle during the wait does
// not destroy the object.
DWORD WaitOn(std::span<const HANDLE> handles, DWORD milliseconds, bool messages, bool alertable,
             const char* function) {
  Lock lock = LockMachine();
  ThreadState& self = RequireSimulatedThread(lock, function);
  WaitRequest& request = BeginWait(self, function);
  for (HANDLE handle : handles) {
    auto object = FindWaitable(lock, handle);
    if (!object) {
      request.objects.clear();
      t_lastError = ERROR_INVALID_HANDLE;
      return WAIT_FAILED;
    }
    request.handles.push_back(handle);
    request.objects.push_back(std::move(object));
  }
  request.messages = messages;
  request.alertable = alertable;
  request.deadlineMs = DeadlineAfter(milliseconds);
  return Wait(lock, self);
}

void ThreadMain(const std::shared_ptr<ThreadState>& self, LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  // The id must be set before start runs, so that GetCurrentThreadId inside it agrees with the id
  // CreateThread handed out.
  SetCurrentThreadIdValue(self->id);
  start(parameter);
  // The lock is taken only after the routine returns, since the routine itself calls functions
  // that lock the machine.
  Lock lock = LockMachine();
  SignalEnd(lock, *self);
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  Lock lock = LockMachine();
  if (S().faults.eventCreation) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  t_lastError = ERROR_SUCCESS;
  return CreateNamed<Waitable>(lock, Kind::Event, name, [&] {
    auto event = std::make_shared<Waitable>();
    event->manualReset = manualReset != FALSE;
    event->signalled = initialState != FALSE;
    return event;
  });
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name) {
  std::function<void()> before;
  {
    Lock lock = LockMachine();
    // The hook is taken out under the lock, which makes it run once, and is called after the lock
    // is released, because the mutex is not recursive and the hook may call back into the machine.
    before = std::exchange(S().beforeTimerCreation, nullptr);
  }
  if (before) before();
  Lock lock = LockMachine();
  if (S().faults.timerCreation) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // The name is recorded for each call that gets this far, even if an existing timer is then
  // opened.
  S().timerNames.emplace_back(name != nullptr ? name : L"");
  t_lastError = ERROR_SUCCESS;
  return CreateNamed<Timer>(lock, Kind::Timer, name, [&] {
    auto timer = std::make_shared<Timer>();
    timer->manualReset = manualReset != FALSE;
    // Registering the timer lets the clock find it. This runs only for a new timer, so opening by
    // name adds no second entry.
    S().timers.push_back(timer);
    return timer;
  });
}

BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, void* completionRoutine, LPVOID,
                      BOOL) {
  Lock lock = LockMachine();
  const auto object = FindHandle<Timer>(lock, timer, Kind::Timer);
  if (!object) return FailBool(ERROR_INVALID_HANDLE);
  if (dueTime == nullptr) return FailBool(ERROR_INVALID_PARAMETER);
  // Periodic timers and timer routines are not used by the loader.
  if (period != 0 || completionRoutine != nullptr) return FailBool(ERROR_NOT_SUPPORTED);
  // 100-ns units: negative is relative to now, otherwise an absolute time
  // counted from the machine's start. A part of a millisecond counts whole.
  const LONGLONG units = dueTime->QuadPart;
  // At 100 ms, -15000 units give (15000 + 9999) / 10000 = 2, so the timer is due at 102. An
  // absolute 25000 gives 3, and 0 gives 0, which is due at once.
  const std::int64_t due = units < 0 ? S().nowMs + (-units + 9999) / 10000 : (units + 9999) / 10000;
  // Arming again withdraws an earlier signal that no wait has consumed.
  object->signalled = false;
  object->dueMs = due;
  if (due <= S().nowMs) {
    // The due time is cleared so that the clock does not fire the same setting a second time.
    object->dueMs.reset();
    object->signalled = true;
    Reevaluate(lock);
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  Lock lock = LockMachine();
  const auto it = S().handles.find(object);
  if (it == S().handles.end()) return FailBool(ERROR_INVALID_HANDLE);
  switch (it->second.kind) {
    case Kind::Event:
    case Kind::Timer:
    case Kind::Thread:
    case Kind::File: break;
    // Transfers are cancelled while the handle is still in the table; it is erased only
    // afterwards.
    case Kind::Device: CancelTransfers(lock, object, nullptr, ERROR_OPERATION_ABORTED); break;
    default: return FailBool(ERROR_INVALID_HANDLE);
  }
  // The object itself may outlive the handle (a waiter or another handle).
  std::shared_ptr<Object> keep = std::move(it->second.object);
  S().handles.erase(it);
  // Unlocking first means that, if keep is the last reference, the object's destructor runs
  // outside the machine lock.
  lock.unlock();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return WaitOn({&object, 1}, milliseconds, false, false, "WaitForSingleObject");
}

DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable) {
  return WaitOn({&object, 1}, milliseconds, false, alertable != FALSE, "WaitForSingleObjectEx");
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  // Waiting for all handles at once is not used by the loader.
  if (waitAll || count > kMaximumWaitObjects || (handles == nullptr && count > 0)) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  // A wake by message returns WAIT_OBJECT_0 + count. Any nonzero mask admits every queued message,
  // as the single bits are not told apart.
  return WaitOn({handles, count}, milliseconds, wakeMask != 0, false, "MsgWaitForMultipleObjects");
}

void Sleep(DWORD milliseconds) {
  // Zero returns without starting a wait, so it does not even require a simulated thread.
  if (milliseconds != 0) SleepEx(milliseconds, FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  const DWORD result = WaitOn({}, milliseconds, false, alertable != FALSE, alertable ? "SleepEx" : "Sleep");
  // With no objects and no messages, only the time limit or a completion routine can end this
  // wait, and the time limit is reported as 0.
  return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}

// The machine's clock, so that what is timed by it moves with simulated time.
ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(sim::NowMs()); }

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

DWORD GetCurrentThreadId() { return CurrentThreadIdValue(); }

// One simulated process, always the same, so that names made from it are.
DWORD GetCurrentProcessId() { return 4242; }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  Lock lock = LockMachine();
  if (S().faults.threadCreation) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  // Suspended creation is not used by the loader.
  if (start == nullptr || creationFlags != 0) return Fail(ERROR_INVALID_PARAMETER);
  auto thread = std::make_shared<ThreadState>();
  thread->id = NewThreadId();
  // Simulated from now on: the clock cannot move before the thread runs.
  ++S().running;
  S().threads.push_back(thread);
  // The handle refers to the end object alone, which SignalEnd signals.
  HANDLE handle = AddHandle(lock, Kind::Thread, thread->end);
  S().osThreads.emplace_back(ThreadMain, thread, start, parameter);
  // The new thread may already be running, but looking itself up needs the lock held here, so it
  // cannot miss its native id.
  thread->native = S().osThreads.back().get_id();
  if (threadId != nullptr) *threadId = thread->id;
  return handle;
}

LPWSTR GetCommandLineW() {
  // A writable array, because the return type lets callers modify the text. Every call returns the
  // same buffer.
  static wchar_t commandLine[] = L"kestrumloader";
  return commandLine;
}
