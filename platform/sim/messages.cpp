// Thread message queues, windows, device-change registrations and the
// broadcasts that reach the windows.
#include <cstddef>
#include <cstring>

#include "platform/base/text_compare.h"
#include "platform/device_classes.h"
#include "platform/sim/machine.h"

using namespace sim::detail;

namespace {

// The procedure each new window starts with. It ignores every message until SetWindowLongPtrW
// installs another.
LRESULT CALLBACK StaticClassProcedure(HWND, UINT, WPARAM, LPARAM) { return 0; }

std::shared_ptr<Window> FindWindow(Lock& lock, HWND window) { return FindHandle<Window>(lock, window, Kind::Window); }

// Ended threads are passed over, so posting to one fails as if its id were unknown.
ThreadState* FindThreadById(Lock&, DWORD threadId) {
  for (const auto& thread : S().threads) {
    if (thread->id == threadId && !thread->ended) return thread.get();
  }
  return nullptr;
}

// The class of a device-interface record, if the bytes hold one.
std::optional<GUID> InterfaceClassOf(const std::vector<BYTE>* record) {
  // The fixed fields up to the name must all be there before any is read. Anything shorter counts
  // as having no class.
  if (record == nullptr || record->size() < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    return std::nullopt;
  }
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, record->data(), sizeof header);
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return std::nullopt;
  GUID classGuid;
  std::memcpy(&classGuid, record->data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid), sizeof classGuid);
  return classGuid;
}

// A registration lives only as a handle table entry, so it ends as soon as its handle is erased.
// Window and class must both match.
bool IsRegistered(Lock&, HWND window, const GUID& classGuid) {
  for (const auto& [handle, entry] : S().handles) {
    if (entry.kind != Kind::Notification) continue;
    const auto& notification = static_cast<const Notification&>(*entry.object);
    if (notification.window == window && SameGuid(notification.classGuid, classGuid)) return true;
  }
  return false;
}

// Posts WM_DEVICECHANGE to top-level windows. A record with an interface class goes only to
// windows registered for that class; any other record, or none, reaches all of them.
void Broadcast(DWORD eventType, std::shared_ptr<const std::vector<BYTE>> record) {
  // An empty record is treated like no record, so lParam is 0 and not a pointer to nothing.
  if (record && record->empty()) record.reset();
  const LPARAM data = record ? reinterpret_cast<LPARAM>(record->data()) : 0;
  Lock lock = LockMachine();
  const std::optional<GUID> classGuid = InterfaceClassOf(record.get());
  for (const auto& [handle, entry] : S().handles) {
    if (entry.kind != Kind::Window) continue;
    const auto& window = static_cast<const Window&>(*entry.object);
    HWND hwnd = static_cast<HWND>(handle);
    if (!window.topLevel || (classGuid && !IsRegistered(lock, hwnd, *classGuid))) continue;
    // lParam points into the shared bytes, and each queued message holds a reference that keeps
    // them alive until it is retrieved.
    PostToThread(lock, *window.owner, QueuedMessage{MSG{hwnd, WM_DEVICECHANGE, eventType, data, 0, {}}, record});
  }
}

}  // namespace

namespace sim::detail {

void PostToThread(Lock& lock, ThreadState& thread, QueuedMessage message) {
  thread.messages.push_back(std::move(message));
  // Ends the thread's wait if it accepts messages. Otherwise the message stays queued until a
  // later wait or GetMessageW call.
  Reevaluate(lock);
}

void DestroyWindowsOf(Lock&, const ThreadState& thread) {
  std::erase_if(S().handles, [&thread](const auto& entry) {
    if (entry.second.kind != Kind::Window) return false;
    if (static_cast<const Window&>(*entry.second.object).owner.get() != &thread) return false;
    // Counts windows their thread never destroyed, before they are removed with it.
    ++S().windowsLeftAtThreadEnd;
    return true;
  });
}

}  // namespace sim::detail

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND parent, void*, HINSTANCE,
                     LPVOID) {
  Lock lock = LockMachine();
  // Only a simulated thread may own a window, as broadcasts are posted to the owner's queue.
  ThreadState& self = RequireSimulatedThread(lock, "CreateWindowExW");
  if (S().faults.windowCreation) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The loader only ever needs the system's "STATIC" class.
  if (className == nullptr || !platform::EqualsIgnoringCase(className, L"STATIC")) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent != nullptr && !FindWindow(lock, parent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  window->owner = SharedThread(lock, self);
  // A window with a parent is not top-level, so broadcasts skip it.
  window->topLevel = parent == nullptr;
  window->procedure = reinterpret_cast<LONG_PTR>(&StaticClassProcedure);
  return static_cast<HWND>(AddHandle(lock, Kind::Window, window));
}

BOOL DestroyWindow(HWND window) {
  Lock lock = LockMachine();
  const auto object = FindWindow(lock, window);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the owning thread may destroy a window. A thread that is not simulated yields null here
  // and is refused as well.
  if (object->owner.get() != CurrentThread(lock)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The local reference keeps the window, and through it the owner's queue, reachable after the
  // entry is gone.
  S().handles.erase(window);
  // Messages still queued for it are dropped with it.
  std::erase_if(object->owner->messages, [window](const QueuedMessage& queued) { return queued.msg.hwnd == window; });
  return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  Lock lock = LockMachine();
  const auto object = FindWindow(lock, window);
  if (!object || (index != GWLP_WNDPROC && index != GWLP_USERDATA)) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  // Zero is also a valid previous value, so the error is cleared to let callers tell success from
  // failure.
  SetLastError(ERROR_SUCCESS);
  return std::exchange(index == GWLP_WNDPROC ? object->procedure : object->userData, value);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  Lock lock = LockMachine();
  const auto object = FindWindow(lock, window);
  if (!object || (index != GWLP_WNDPROC && index != GWLP_USERDATA)) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  return index == GWLP_WNDPROC ? object->procedure : object->userData;
}

LRESULT CallWindowProcW(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return previous != nullptr ? previous(window, message, wParam, lParam) : 0;
}

BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
  Lock lock = LockMachine();
  ThreadState& self = RequireSimulatedThread(lock, "GetMessageW");
  // The record of the message dispatched last is no longer needed.
  self.dispatchedRecord.reset();
  // Filtered retrieval is not used by the loader.
  if (msg == nullptr || window != nullptr || filterMin != 0 || filterMax != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // No deadline is set, so the call blocks until a message or a quit arrives.
  BeginWait(self, "GetMessageW").messages = true;
  // The result can be ignored: messages are the only thing this request waits for, and an empty
  // queue afterwards means the quit flag ended it.
  Wait(lock, self);
  if (self.messages.empty()) {
    // WM_QUIT comes once everything posted before it has been retrieved.
    self.quitPosted = false;
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(self.quitCode), 0, 0, {}};
    return FALSE;
  }
  QueuedMessage next = std::move(self.messages.front());
  self.messages.pop_front();
  *msg = next.msg;
  // Keeps the bytes behind lParam alive while the caller dispatches the message, until it calls
  // GetMessageW again.
  self.dispatchedRecord = std::move(next.record);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  // Messages posted to a thread have no window and go no further. The message loop has to handle
  // them itself.
  if (msg == nullptr || msg->hwnd == nullptr) return 0;
  WNDPROC procedure = nullptr;
  {
    // Only the lookup is locked. The procedure runs after the lock is released, since it may call
    // functions that take the same mutex.
    Lock lock = LockMachine();
    const auto object = FindWindow(lock, msg->hwnd);
    // The window may have been destroyed after the message was retrieved.
    if (!object) return 0;
    procedure = reinterpret_cast<WNDPROC>(object->procedure);
  }
  return procedure != nullptr ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Lock lock = LockMachine();
  ThreadState* thread = FindThreadById(lock, threadId);
  if (thread == nullptr) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // The null window marks it as a thread message, and the null record means lParam is passed on as
  // a plain value.
  PostToThread(lock, *thread, QueuedMessage{MSG{nullptr, message, wParam, lParam, 0, {}}, nullptr});
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  Lock lock = LockMachine();
  ThreadState& self = RequireSimulatedThread(lock, "PostQuitMessage");
  // Quitting is a flag, not a queued message, so messages already queued are delivered first. No
  // wait needs another look, because the flag concerns only the calling thread, which is running.
  self.quitPosted = true;
  self.quitCode = exitCode;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  Lock lock = LockMachine();
  const auto fail = [](DWORD error) -> HDEVNOTIFY {
    SetLastError(error);
    return nullptr;
  };
  if (S().faults.notificationRegistration) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // Only window recipients and single classes are used by the loader.
  if (flags != DEVICE_NOTIFY_WINDOW_HANDLE || filter == nullptr) return fail(ERROR_INVALID_PARAMETER);
  // The recipient must be an existing window at the time of registering.
  if (!FindWindow(lock, static_cast<HWND>(recipient))) return fail(ERROR_INVALID_HANDLE);
  // The header first: it says how much of the record may be read.
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, filter, sizeof header);
  // The record must declare at least the fixed fields, because the copy below reads that many
  // bytes from the caller.
  if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header.dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  DEV_BROADCAST_DEVICEINTERFACE_W record;
  // Stops short of the name, so the rest of the local record stays unset and must not be read.
  // Only the class is used.
  std::memcpy(&record, filter, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  auto notification = std::make_shared<Notification>();
  notification->window = static_cast<HWND>(recipient);
  notification->classGuid = record.dbcc_classguid;
  // Adding the handle is the whole registration: IsRegistered finds it by scanning the table.
  return AddHandle(lock, Kind::Notification, notification);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
  Lock lock = LockMachine();
  if (!FindHandle<Notification>(lock, notification, Kind::Notification)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  S().handles.erase(notification);
  return TRUE;
}

namespace sim {

void BroadcastInterface(DWORD eventType, const GUID& classGuid, std::wstring_view name) {
  // Room for the fixed fields, the name and a terminator: a name of 5 characters takes 6 wchar_t
  // after the fixed part.
  const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
  // The vector starts out zeroed, which supplies the terminator that the copies below do not
  // write.
  auto bytes = std::make_shared<std::vector<BYTE>>(size);
  DEV_BROADCAST_DEVICEINTERFACE_W header{};
  header.dbcc_size = static_cast<DWORD>(size);
  header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header.dbcc_classguid = classGuid;
  std::memcpy(bytes->data(), &header, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
  std::memcpy(bytes->data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), name.data(),
              name.size() * sizeof(wchar_t));
  Broadcast(eventType, std::move(bytes));
}

// A volume record has no interface class, so it reaches every top-level window without any
// registration.
void BroadcastVolume(DWORD eventType, DWORD unitMask) {
  DEV_BROADCAST_VOLUME record{};
  record.dbcv_size = sizeof record;
  record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  record.dbcv_unitmask = unitMask;
  const auto* bytes = reinterpret_cast<const BYTE*>(&record);
  Broadcast(eventType, std::make_shared<const std::vector<BYTE>>(bytes, bytes + sizeof record));
}

void BroadcastWithoutRecord(DWORD eventType) { Broadcast(eventType, nullptr); }

// The bytes are passed on unchecked. A record too short for an interface, or of another type, is
// broadcast to all top-level windows, and an empty one acts like BroadcastWithoutRecord.
void BroadcastRecord(DWORD eventType, std::span<const BYTE> record) {
  Broadcast(eventType, std::make_shared<const std::vector<BYTE>>(record.begin(), record.end()));
}

}  // namespace sim
