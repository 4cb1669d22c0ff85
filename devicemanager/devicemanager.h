// The device-change monitor: a worker thread whose hidden window turns the
// system's USB arrival and removal broadcasts into device events, and the
// timed waits through which the update driver waits for the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "devicemanager/device_changes.h"
#include "devicemanager/wait_progress.h"
#include "platform/framework/cstring.h"
#include "platform/util/handle.h"
#include "platform/win32api.h"
#include "platform/framework/win_thread.h"
#include "platform/framework/wnd.h"

// Device event codes, carried by WM_DEVICE_EVENT and kept in m_nLastEvent.
constexpr std::int32_t UNKNOWN_EVT = 100;
constexpr std::int32_t QUIT_EVT = 101;
constexpr std::int32_t HUB_ARRIVAL_EVT = 102;
constexpr std::int32_t HUB_REMOVAL_EVT = 103;
constexpr std::int32_t DEVICE_ARRIVAL_EVT = 104;
constexpr std::int32_t DEVICE_REMOVAL_EVT = 105;
constexpr std::int32_t VOLUME_ARRIVAL_EVT = 106;
constexpr std::int32_t VOLUME_REMOVAL_EVT = 107;
// The device tree changed without a record saying how (or, on Linux, events
// were lost): the watched port is looked at. Never recorded itself.
constexpr std::int32_t DEVICE_TREE_CHANGED_EVT = 108;

// Thread message: WPARAM the event code, LPARAM a BSTR text or null, which
// the receiver frees.
constexpr UINT WM_DEVICE_EVENT = WM_USER + 36;

class CHidDevice;

class DeviceManager : public CWinThread {
 public:
  // Hands each broadcast to its owner's thread as a device event.
  class DevChangeWnd : public CWnd {
   public:
    explicit DevChangeWnd(DeviceManager& owner) : m_owner(owner) {}
    ~DevChangeWnd() override;
    // The drive letters of the bits 0 to 25 of a volume unit mask, in order.
    static CString DriveLettersFromMask(DWORD unitMask);

   protected:
    BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override;

   private:
    DeviceManager& m_owner;
  };

  DeviceManager();
  ~DeviceManager() override;

  // Starts the monitor thread and returns once its window exists and its
  // notifications are registered: ERROR_SUCCESS, or why the thread or its
  // window could not be made (the manager then stays closed: without its
  // window no event would ever arrive).
  DWORD Open();
  // Ends the monitor thread and returns when it has ended, or after
  // kThreadEndLimitMs with the manager still open if it has not.
  void Close();
  static constexpr DWORD kThreadEndLimitMs = 5000;
  // Closes `manager` and deletes it; one whose monitor thread did not end
  // may still be used by that thread, so it is left to the end of the
  // process instead. `manager` is null after it.
  static void CloseAndDelete(std::unique_ptr<DeviceManager>& manager);

  // True when the device object's search succeeds within `seconds`,
  // searching again after every device event.
  bool FindHidDevice(CHidDevice* device, int seconds);
  // True when the last device event is `eventCode`, now or within `seconds`.
  bool WaitForDeviceEvent(std::int32_t eventCode, int seconds);
  // Why the last wait that had to wait could not be set up (its event or
  // timer); ERROR_SUCCESS when it could. Such a wait returns false at once.
  DWORD WaitSetupError() const { return m_waitSetupError; }
  // Where the waits report; not owned, null for nowhere. Main thread only.
  void ReportProgressTo(WaitProgress* progress) { m_progress = progress; }
  // Where every arrival and removal is told as well; not owned, null for
  // nowhere. Set before Open.
  void ReportChangesTo(DeviceChanges* changes) { m_changes = changes; }

  // From now on only USB arrivals and removals at `port` (or of a hub on
  // the way to it) are recorded and wake the waits; others are traced. The
  // events recorded so far say nothing about that port and are forgotten.
  void WatchPort(const CString& port);

  BOOL InitInstance() override;
  int ExitInstance() override;
  virtual void OnDeviceEvent(WPARAM eventCode, LPARAM text);

  std::int32_t LastEvent() const { return m_nLastEvent.load(); }
  bool IsClosed() const { return m_bClosed; }
  bool IsWaiting() const;

 protected:
  bool OnThreadMessage(const MSG& message) override;

 private:
  // Both with m_watchedPortLock held.
  bool IsAtWatchedPort(std::int32_t code, BSTR text) const;
  void CheckWatchedPort();
  void RecordEvent(std::int32_t code);

  class PublishedWait;
  struct DevNotifyDeleter {
    void operator()(void* registration) const;
  };
  using DevNotifyRegistration = std::unique_ptr<void, DevNotifyDeleter>;

  DevChangeWnd m_wndDevChange{*this};
  // The event of the wait in progress, null while none runs. Published and
  // cleared by the waiting thread, signalled by the monitor thread: both
  // under m_waitEventLock, so an event is never signalled once closed.
  platform::UniqueHandle m_hWaitEvent;
  mutable std::mutex m_waitEventLock;
  bool m_bClosed = true;
  platform::UniqueHandle m_hStartEvent;
  std::atomic<std::int32_t> m_nLastEvent{UNKNOWN_EVT};
  DevNotifyRegistration m_hDevNotifyDevice;
  DevNotifyRegistration m_hDevNotifyHub;
  DWORD m_waitSetupError = ERROR_SUCCESS;  // main thread only
  WaitProgress* m_progress = nullptr;      // main thread only
  DeviceChanges* m_changes = nullptr;      // set before the monitor thread starts
  // Why InitInstance could not make the window; read by Open after the
  // start event.
  DWORD m_windowError = ERROR_SUCCESS;
  // Set by the main thread, read by the monitor thread.
  CString m_watchedPort;
  mutable std::mutex m_watchedPortLock;
};
