#include "devicemanager/devicemanager.h"

#include "platform/framework/console.h"
#include "platform/device_classes.h"
#include "platform/base/diagnostics.h"
#include "platform/usb_port.h"

void DeviceManager::DevNotifyDeleter::operator()(void* registration) const {
  ::UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(registration));
}

DeviceManager::DeviceManager() {
  TRACE(L"  +DeviceManager::DeviceManager()\n");
  // The driver deletes the object after Close; it outlives its thread.
  m_bAutoDelete = FALSE;
}

DeviceManager::~DeviceManager() {
  TRACE(L"  +DeviceManager::~DeviceManager()\n");
  VERIFY(m_bClosed);
  TRACE(L"  -DeviceManager::~DeviceManager()\n");
}

DWORD DeviceManager::Open() {
  TRACE(L"+DeviceManager::Open()\n");
  VERIFY(m_bClosed);
  m_windowError = ERROR_SUCCESS;
  m_hStartEvent.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DWORD result = ERROR_SUCCESS;
  // Without its start event, Open could return before the thread is ready
  // and a Close that follows could post its quit to no queue: no thread.
  if (!m_hStartEvent) {
    result = ::GetLastError();
    TRACE(L" *** FAILED TO CREATE START EVENT.\n");
  } else if (CreateThread(0, 0, nullptr)) {
    VERIFY(::WaitForSingleObject(m_hStartEvent.get(), INFINITE) == WAIT_OBJECT_0);
    TRACE(L" Created thread(%#x, %d).\n", m_nThreadID, m_nThreadID);
    if (m_windowError == ERROR_SUCCESS) {
      m_bClosed = false;
    } else {
      // The thread ends by itself once InitInstance has failed.
      result = m_windowError;
      ::WaitForSingleObject(m_hThread, kThreadEndLimitMs);
      ::CloseHandle(m_hThread);
      m_hThread = nullptr;
      m_nThreadID = 0;
    }
  } else {
    result = ::GetLastError();
    TRACE(L" *** FAILED TO CREATE THREAD.\n");
  }
  m_hStartEvent.reset();
  TRACE(L"-DeviceManager::Open()\n");
  return result;
}

void DeviceManager::Close() {
  TRACE(L"+DeviceManager::Close()\n");
  VERIFY(!m_bClosed);
  PostThreadMessage(WM_DEVICE_EVENT, static_cast<WPARAM>(QUIT_EVT), 0);
  // Bounded, so that a monitor that never got the quit cannot keep the
  // program from ending; such a manager stays open, its thread running.
  if (::WaitForSingleObject(m_hThread, kThreadEndLimitMs) == WAIT_TIMEOUT) {
    TRACE(L" *** THREAD DID NOT END.\n");
    platform::ErrorPrintf(L"kestrumloader: the device monitor did not end within %lu seconds; ending without it.\n",
                          static_cast<unsigned long>(kThreadEndLimitMs / 1000));
  } else {
    m_bClosed = true;
  }
  if (m_hThread != nullptr) {
    ::CloseHandle(m_hThread);
    m_hThread = nullptr;
  }
  // A later Close must not post to an identifier the system may reuse.
  m_nThreadID = 0;
  TRACE(L"-DeviceManager::Close()\n");
}

BOOL DeviceManager::InitInstance() {
  TRACE(L"  +DeviceManager::InitInstance()\n");
  const RECT rect{0, 0, 5, 5};
  if (m_wndDevChange.CreateEx(WS_EX_TOPMOST, L"STATIC", L"DeviceChangeWnd", 0, rect, nullptr, 0)) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    m_hDevNotifyDevice.reset(
        ::RegisterDeviceNotificationW(m_wndDevChange.GetSafeHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_HUB;
    m_hDevNotifyHub.reset(
        ::RegisterDeviceNotificationW(m_wndDevChange.GetSafeHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
  } else {
    TRACE(L" *** FAILED TO CREATE WINDOW FOR WM_DEVCHANGE NOTIFICATIONS.\n");
    m_windowError = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_GEN_FAILURE;
  }
  const bool ready = m_windowError == ERROR_SUCCESS;
  // Open reads m_windowError once this is set.
  VERIFY(::SetEvent(m_hStartEvent.get()));
  TRACE(L"  -DeviceManager::InitInstance()\n");
  return ready ? TRUE : FALSE;
}

int DeviceManager::ExitInstance() {
  TRACE(L" +DeviceManager::ExitInstance()\n");
  m_hDevNotifyDevice.reset();
  m_hDevNotifyHub.reset();
  // Only the thread that created the window may destroy it.
  m_wndDevChange.DestroyWindow();
  TRACE(L" -DeviceManager::ExitInstance()\n");
  return CWinThread::ExitInstance();
}

bool DeviceManager::OnThreadMessage(const MSG& message) {
  if (message.message != WM_DEVICE_EVENT) return false;
  OnDeviceEvent(message.wParam, message.lParam);
  return true;
}

void DeviceManager::OnDeviceEvent(WPARAM eventCode, LPARAM text) {
  const auto code = static_cast<std::int32_t>(eventCode);
  if (code == QUIT_EVT) {
    ::SysFreeString(reinterpret_cast<BSTR>(text));
    ::PostQuitMessage(0);
    return;
  }
  if (m_changes != nullptr && code != UNKNOWN_EVT) m_changes->DevicesMayHaveChanged();
  {
    // Held through the recording, so that a port watched from now on never
    // sees an event that was judged by the port before it.
    std::lock_guard lock(m_watchedPortLock);
    if (code == DEVICE_TREE_CHANGED_EVT) CheckWatchedPort();
    else if (IsAtWatchedPort(code, reinterpret_cast<BSTR>(text))) RecordEvent(code);
  }
  ::SysFreeString(reinterpret_cast<BSTR>(text));
}

void DeviceManager::CloseAndDelete(std::unique_ptr<DeviceManager>& manager) {
  if (!manager) return;
  manager->Close();
  if (!manager->IsClosed()) static_cast<void>(manager.release());
  manager.reset();
}

void DeviceManager::RecordEvent(std::int32_t code) {
  // Written before the waiter is woken, so the waiter sees it.
  m_nLastEvent.store(code);
  std::lock_guard lock(m_waitEventLock);
  if (m_hWaitEvent) VERIFY(::SetEvent(m_hWaitEvent.get()));
}

void DeviceManager::WatchPort(const CString& port) {
  std::lock_guard lock(m_watchedPortLock);
  m_watchedPort = port;
  m_nLastEvent.store(UNKNOWN_EVT);
}

bool DeviceManager::IsAtWatchedPort(std::int32_t code, BSTR text) const {
  const CString& port = m_watchedPort;
  if (port.IsEmpty()) return true;
  const bool usbChange = code == DEVICE_ARRIVAL_EVT || code == DEVICE_REMOVAL_EVT || code == HUB_ARRIVAL_EVT ||
                         code == HUB_REMOVAL_EVT;
  const CString changed = usbChange && text != nullptr ? platform::UsbPortOfDeviceRecord(CString(text)) : CString();
  if (platform::ChangeReachesPort(changed, port)) return true;
  TRACE(L"DeviceManager::OnDeviceEvent() - event %d at port \"%s\", not at port %s: not recorded.\n", code,
        changed.GetString(), port.GetString());
  return false;
}

// A removal that the system's events did not bring (Linux: lost when the
// event buffer overran) is recorded once the device is seen to be gone.
void DeviceManager::CheckWatchedPort() {
  const CString& port = m_watchedPort;
  if (port.IsEmpty() || m_nLastEvent.load() == DEVICE_REMOVAL_EVT || platform::UsbDevicePresentAt(port)) return;
  TRACE(L"DeviceManager::OnDeviceEvent() - no device at port %s: recorded as its removal.\n", port.GetString());
  RecordEvent(DEVICE_REMOVAL_EVT);
}

bool DeviceManager::IsWaiting() const {
  std::lock_guard lock(m_waitEventLock);
  return m_hWaitEvent.valid();
}
