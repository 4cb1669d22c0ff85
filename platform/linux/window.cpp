/*
 * Implements a small set of Win32 window calls on Linux, for windows kept only to receive
 * device-change broadcasts. CreateWindowExW opens a uevent source, hands it to a Window and enters
 * that in a per-thread list and in the object table, through which the handle-based calls find it
 * again. RegisterDeviceNotificationW adds a class filter to the window, and Wants checks
 * device-interface records against those filters. The window's lock guards its procedure, user
 * data and filters, since apart from DestroyWindow these calls accept any thread.
 */
#include "platform/linux/window.h"

#include <algorithm>

#include "platform/base/text_compare.h"
#include "platform/device_classes.h"
#include "platform/linux/message_queue.h"
#include "platform/linux/thread_context.h"

namespace platform::linux_face {
namespace {

constexpr DWORD kDeviceNotifyAllInterfaceClasses = 0x4;

// Thread-local, so it needs no lock; an entry keeps its window alive while listed.
thread_local std::vector<std::shared_ptr<Window>> t_windows;

// The "STATIC" class's own procedure: nothing to draw, nothing to answer.
LRESULT CALLBACK StaticWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

void ForgetWindow(const std::shared_ptr<Window>& window) {
  std::erase(t_windows, window);
  Unregister<Window>(window->Handle());
}

// A registration for device-interface notifications.
class Notification : public Object {
 public:
  explicit Notification(std::weak_ptr<Window> window) : m_window(std::move(window)) {}
  static constexpr unsigned kKind = kNotificationKind;
  unsigned Kinds() const override { return kKind; }
  std::shared_ptr<Window> Target() const { return m_window.lock(); }

 private:
  // Weak, so that a registration still open does not keep a destroyed window and its uevent source
  // alive.
  std::weak_ptr<Window> m_window;
};

}  // namespace

// A new window starts with a callable procedure, so code that replaces it gets a valid previous
// one to chain to.
Window::Window(DWORD owner, std::unique_ptr<UeventSource> source)
    : m_owner(owner), m_source(std::move(source)), m_procedure(&StaticWindowProc) {}

bool Window::GetLong(int index, LONG_PTR* value) const {
  std::lock_guard guard(m_lock);
  if (index == GWLP_WNDPROC) *value = reinterpret_cast<LONG_PTR>(m_procedure);
  else if (index == GWLP_USERDATA) *value = m_userData;
  else return false;
  return true;
}

bool Window::SetLong(int index, LONG_PTR value, LONG_PTR* previous) {
  // GetLong locks m_lock itself, so it must finish before the guard below: a std::mutex cannot be
  // locked twice by one thread. It also rejects other indexes, which leaves only GWLP_USERDATA for
  // the else branch.
  if (!GetLong(index, previous)) return false;
  std::lock_guard guard(m_lock);
  if (index == GWLP_WNDPROC) m_procedure = reinterpret_cast<WNDPROC>(value);
  else m_userData = value;
  return true;
}

WNDPROC Window::Procedure() const {
  std::lock_guard guard(m_lock);
  return m_procedure;
}

void Window::AddRegistration(const void* key, const GUID* classGuid) {
  std::lock_guard guard(m_lock);
  // Copies the GUID, as the pointer leads into the caller's filter. For a null pointer the zero
  // GUID stored is never compared, because Wants tests allClasses first.
  m_registrations.push_back({key, classGuid == nullptr, classGuid != nullptr ? *classGuid : GUID{}});
}

void Window::RemoveRegistration(const void* key) {
  std::lock_guard guard(m_lock);
  std::erase_if(m_registrations, [key](const Registration& r) { return r.key == key; });
}

// With no registration, any_of over the empty list refuses every device-interface record. After
// registering class A only, a record of class B is refused; a further registration for all classes
// lets it through.
bool Window::Wants(const DEV_BROADCAST_HDR& record) const {
  if (record.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return true;
  const auto& deviceInterface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W&>(record);
  std::lock_guard guard(m_lock);
  return std::any_of(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
    return r.allClasses || SameGuid(r.classGuid, deviceInterface.dbcc_classguid);
  });
}

const std::vector<std::shared_ptr<Window>>& WindowsOfThisThread() { return t_windows; }

void DestroyWindowsOfThisThread() {
  while (!t_windows.empty()) ForgetWindow(t_windows.back());
}

}  // namespace platform::linux_face

using namespace platform::linux_face;

HWND CreateWindowExW(DWORD, LPCWSTR className, LPCWSTR, DWORD, int, int, int, int, HWND parent, void*, HINSTANCE,
                     LPVOID) {
  // Only what the loader needs: a top-level window of the system class
  // "STATIC", kept for its device-change broadcasts.
  if (className == nullptr || !platform::EqualsIgnoringCase(className, L"STATIC")) {
    return Fail<HWND>(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
  }
  if (parent != nullptr) return Fail<HWND>(ERROR_NOT_SUPPORTED, nullptr);
  DWORD error = ERROR_SUCCESS;
  // Opened before the window is listed or registered, so a failure leaves nothing to undo.
  auto source = OpenUeventSource(&error);
  if (!source) return Fail<HWND>(error, nullptr);
  EnsureMessageQueue();
  auto window = std::make_shared<Window>(GetCurrentThreadId(), std::move(source));
  t_windows.push_back(window);
  const auto handle = static_cast<HWND>(RegisterObject(window));
  // The handle exists only after registration; ForgetWindow later needs it to take the window out
  // of the table.
  window->SetHandle(handle);
  return handle;
}

BOOL DestroyWindow(HWND handle) {
  auto window = Find<Window>(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // ForgetWindow searches the calling thread's list, which cannot hold another thread's window.
  if (window->Owner() != GetCurrentThreadId()) return Fail(ERROR_ACCESS_DENIED, FALSE);
  ForgetWindow(window);
  return TRUE;
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  auto window = Find<Window>(handle);
  if (!window) return Fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
  LONG_PTR previous = 0;
  if (!window->SetLong(index, value, &previous)) return Fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
  // May be 0 on success too, as when user data is first set, so 0 alone does not mean failure.
  return previous;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
  auto window = Find<Window>(handle);
  if (!window) return Fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
  LONG_PTR value = 0;
  if (!window->GetLong(index, &value)) return Fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
  return value;
}

LRESULT CallWindowProcW(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return previous != nullptr ? previous(window, message, wParam, lParam) : 0;
}

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
  // Masks out the one optional flag before comparing: 0x4 leaves 0, the window-handle value, and
  // passes, while 0x1 stays 1 and is refused.
  if ((flags & ~kDeviceNotifyAllInterfaceClasses) != DEVICE_NOTIFY_WINDOW_HANDLE) {
    return Fail<HDEVNOTIFY>(ERROR_NOT_SUPPORTED, nullptr);
  }
  auto window = Find<Window>(recipient);
  if (!window) return Fail<HDEVNOTIFY>(ERROR_INVALID_HANDLE, nullptr);
  if (filter == nullptr) return Fail<HDEVNOTIFY>(ERROR_INVALID_PARAMETER, nullptr);
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
      header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
    return Fail<HDEVNOTIFY>(ERROR_INVALID_DATA, nullptr);
  }
  const auto* deviceInterface = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  const bool allClasses = (flags & kDeviceNotifyAllInterfaceClasses) != 0;
  // The notification's handle doubles as the key of its filter, so UnregisterDeviceNotification
  // can remove exactly this one, even if another names the same class.
  void* key = RegisterObject(std::make_shared<Notification>(window));
  window->AddRegistration(key, allClasses ? nullptr : &deviceInterface->dbcc_classguid);
  return key;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  auto notification = Unregister<Notification>(handle);
  if (!notification) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // If the window is already gone, its filters went with it and the call still succeeds.
  if (auto window = notification->Target()) window->RemoveRegistration(handle);
  return TRUE;
}
