// The simulated machine's state and scheduler, shared by the files that
// implement the Win32 names. Everything here is guarded by the one machine
// mutex; functions taking a `Lock&` expect it held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/sim.h"
#include "platform/win32api.h"

namespace sim::detail {

using Lock = std::unique_lock<std::mutex>;

// Errors the loader never names but the face reports.

enum class Kind { Event, Timer, Thread, File, Device, DeviceInfoSet, Notification, Window, PreparsedData };

struct Object {
  virtual ~Object() = default;
};

// Events, timers and thread ends.
struct Waitable : Object {
  bool signalled = false;
  bool manualReset = true;
};

struct Timer : Waitable {
  std::optional<std::int64_t> dueMs;
};

struct ThreadState;

struct Apc {
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  DWORD error;
  DWORD bytes;
  LPOVERLAPPED overlapped;
};

struct QueuedMessage {
  MSG msg;
  std::shared_ptr<const std::vector<BYTE>> record;  // what lParam points into, if anything
};

struct WaitRequest {
  const char* function = "";
  std::vector<HANDLE> handles;                      // for the deadlock report
  std::vector<std::shared_ptr<Waitable>> objects;   // any one of them ends the wait
  bool alertable = false;
  bool messages = false;                            // queued messages end the wait
  std::optional<std::int64_t> deadlineMs;
};

struct ThreadState {
  DWORD id = 0;
  std::thread::id native;
  std::shared_ptr<Waitable> end = std::make_shared<Waitable>();
  bool ended = false;
  bool isMain = false;        // registered by Reset rather than started
  bool inAction = false;

  std::deque<QueuedMessage> messages;
  bool quitPosted = false;
  int quitCode = 0;
  std::shared_ptr<const std::vector<BYTE>> dispatchedRecord;  // valid until the next GetMessageW
  std::vector<Apc> apcs;      // a vector: its storage is kept from transfer to transfer

  bool blocked = false;
  WaitRequest wait;
  DWORD result = 0;
};

struct Interface {
  int id = 0;
  HidInterface config;
  bool present = true;
  bool heldElsewhere = false;
  std::deque<std::vector<BYTE>> input;
};

struct DeviceHandle : Object {
  std::shared_ptr<Interface> iface;
  DWORD access = 0;
  bool overlapped = false;
};

struct Transfer {
  std::uint64_t serial = 0;
  int interfaceId = 0;
  HANDLE handle = nullptr;
  std::shared_ptr<ThreadState> thread;
  bool isRead = false;
  BYTE* buffer = nullptr;
  DWORD length = 0;
  LPOVERLAPPED overlapped = nullptr;
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
};

struct Window : Object {
  std::shared_ptr<ThreadState> owner;
  bool topLevel = true;
  LONG_PTR procedure = 0;
  LONG_PTR userData = 0;
};

struct Notification : Object {
  HWND window = nullptr;
  GUID classGuid{};
};

struct HandleEntry {
  Kind kind;
  std::shared_ptr<Object> object;
};

struct Faults {
  bool frameworkInit = false;
  bool threadCreation = false;
  bool windowCreation = false;
  int allocationsLeft = -1;
  bool eventCreation = false;
  bool timerCreation = false;
  bool notificationRegistration = false;
  bool deviceEnumeration = false;
  bool hidLibrary = false;
  std::vector<std::string> hiddenHidFunctions;
};

struct Scheduled {
  std::int64_t atMs;
  std::uint64_t order;
  std::function<void()> action;
};

// One run of the machine, from Reset to the next.
struct State {
  std::int64_t nowMs = 0;
  int running = 0;            // simulated threads not blocked in a wait
  bool advancing = false;     // a thread is moving the clock
  double pace = 0;

  std::vector<std::shared_ptr<ThreadState>> threads;
  std::vector<std::thread> osThreads;
  std::map<HANDLE, HandleEntry> handles;          // in creation order
  std::map<std::wstring, std::pair<Kind, std::weak_ptr<Object>>> namedObjects;
  std::vector<std::weak_ptr<Timer>> timers;
  std::vector<std::shared_ptr<Interface>> interfaces;
  std::vector<Transfer> pending;
  std::vector<Scheduled> scheduled;
  std::function<void()> beforeTimerCreation;
  std::function<void()> afterWaitTimesOut;
  std::uint64_t nextOrder = 0;
  std::uint64_t nextSerial = 0;
  int hidModules = 0;
  int windowsLeftAtThreadEnd = 0;
  std::ptrdiff_t liveHeapBlocks = 0;

  Faults faults;
  std::wstring console;
  std::vector<sim::SystemLogEntry> systemLog;
  std::wstring errors;
  bool echoConsole = false;
  bool echoTraces = false;
  std::vector<Trace> traces;
  std::vector<std::wstring> timerNames;
};

struct Machine {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<State> state = std::make_unique<State>();
};

Machine& TheMachine();
inline Lock LockMachine() { return Lock(TheMachine().mutex); }
inline State& S() { return *TheMachine().state; }

[[noreturn]] void Die(const std::string& message);

// Threads.
DWORD CurrentThreadIdValue();
void SetCurrentThreadIdValue(DWORD id);
DWORD NewThreadId();
ThreadState* CurrentThread(Lock&);
ThreadState& RequireSimulatedThread(Lock&, const char* function);
std::shared_ptr<ThreadState> SharedThread(Lock&, const ThreadState& thread);

// Handles.
HANDLE AddHandle(Lock&, Kind kind, std::shared_ptr<Object> object);
template <typename T>
std::shared_ptr<T> FindHandle(Lock&, const void* handle, Kind kind) {
  const auto it = S().handles.find(const_cast<void*>(handle));
  if (it == S().handles.end() || it->second.kind != kind) return nullptr;
  return std::static_pointer_cast<T>(it->second.object);
}
int CountHandles(Lock&, Kind kind);

// Waiting and the clock. A wait is described in the thread's own WaitRequest,
// whose storage is reused from wait to wait: BeginWait clears it, the caller
// fills it, and Wait blocks the calling simulated thread until it is met.
// Wait returns WAIT_OBJECT_0 + i, WAIT_OBJECT_0 + objects.size() for a
// message, WAIT_IO_COMPLETION (after running the thread's queued completion
// routines) or WAIT_TIMEOUT.
WaitRequest& BeginWait(ThreadState& self, const char* function);
DWORD Wait(Lock& lock, ThreadState& self);
// Re-examines every blocked wait after a change of state.
void Reevaluate(Lock&);
void Schedule(Lock&, std::int64_t atMs, std::function<void()> action);
void QueueApc(Lock&, ThreadState& thread, const Apc& apc);
void SignalEnd(Lock&, ThreadState& self);

// Messages and broadcasts (messages.cpp).
void PostToThread(Lock&, ThreadState& thread, QueuedMessage message);
void DestroyWindowsOf(Lock&, const ThreadState& thread);

// Transfers (hid_io.cpp).
void DropTransfersOf(Lock&, const ThreadState& thread);
void CancelTransfers(Lock&, HANDLE handle, const ThreadState* onlyThread, DWORD error);

}  // namespace sim::detail
