// The worker thread's message loop and the hidden top-level window that
// device-change broadcasts reach, built as the device monitor builds them.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device_classes.h"
#include "platform/util/handle.h"
#include "platform/win32api.h"
#include "platform/framework/win_thread.h"
#include "platform/framework/wnd.h"
#include "tests/face_windows/broadcast_records.h"
#include "tests/face_windows/check.h"

namespace {

constexpr UINT kDeviceEventMessage = WM_USER + 36;
// Sent as the wParam, so it must differ from every event code a test posts: a post with it ends
// the loop and is not recorded.
constexpr WPARAM kQuitCode = 101;

// Holds copies, since a record belongs to the sender and is read only while its message is
// handled. Fields that do not apply to the device type keep their zero.
struct Broadcast {
  UINT type = 0;
  bool hasRecord = false;
  DWORD recordSize = 0;
  DWORD deviceType = 0;
  GUID classGuid{};
  std::wstring name;
  DWORD unitMask = 0;
};

class RecordingWnd : public CWnd {
 public:
  std::vector<Broadcast> seen;

 protected:
  // Runs on the window's thread while the sender waits in SendMessageW, which is what keeps the
  // record alive for these reads.
  BOOL OnDeviceChange(UINT eventType, DWORD_PTR data) override {
    Broadcast b;
    b.type = eventType;
    b.hasRecord = data != 0;
    if (b.hasRecord) {
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
      b.recordSize = header->dbch_size;
      b.deviceType = header->dbch_devicetype;
      // The header's device type decides which longer layout may be read; casting a volume record
      // to the interface layout would run past its end.
      if (b.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        b.classGuid = record->dbcc_classguid;
        b.name = record->dbcc_name;
      } else if (b.deviceType == DBT_DEVTYP_VOLUME) {
        b.unitMask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data)->dbcv_unitmask;
      }
    }
    seen.push_back(b);
    return TRUE;
  }
};

// The monitor's shape: window and registrations in the start hook, thread
// messages with a text that the receiver frees, teardown in the end hook.
class MonitorThread : public CWinThread {
 public:
  // The object lives on the test's stack and its handle is needed after the thread ends, so the
  // framework must not delete it.
  MonitorThread() { m_bAutoDelete = FALSE; }
  ~MonitorThread() override {
    if (m_hThread != nullptr) ::CloseHandle(m_hThread);
  }

  // True only once InitInstance has set the event, so the caller finds the window and both
  // registration results settled and the thread able to take posted messages.
  bool StartAndWait() {
    if (!ready || !CreateThread()) return false;
    return ::WaitForSingleObject(ready.get(), 10000) == WAIT_OBJECT_0;
  }
  // The quit code queues behind messages posted earlier, so these are handled first. After the
  // join the thread's vectors can be read without a lock.
  bool QuitAndJoin() {
    return PostThreadMessage(kDeviceEventMessage, kQuitCode, 0) &&
           ::WaitForSingleObject(m_hThread, 10000) == WAIT_OBJECT_0;
  }

  BOOL InitInstance() override {
    // No parent makes it a top-level window, which broadcasts reach, unlike a message-only one;
    // without WS_VISIBLE it stays hidden.
    windowCreated = m_wnd.CreateEx(WS_EX_TOPMOST, L"STATIC", L"DeviceChangeWnd", 0, RECT{0, 0, 5, 5}, nullptr, 0);
    // The event is set even when creation failed, so that a test sees windowCreated false and not
    // a ten-second timeout.
    if (windowCreated) {
      deviceNotify = Register(GUID_DEVINTERFACE_USB_DEVICE);
      hubNotify = Register(GUID_DEVINTERFACE_USB_HUB);
    }
    ::SetEvent(ready.get());
    return TRUE;
  }
  // The registrations name the window, so they end before it does; DestroyWindow works only on the
  // thread that created the window, which is this one.
  int ExitInstance() override {
    if (deviceNotify != nullptr) ::UnregisterDeviceNotification(deviceNotify);
    if (hubNotify != nullptr) ::UnregisterDeviceNotification(hubNotify);
    m_wnd.DestroyWindow();
    return CWinThread::ExitInstance();
  }

  HWND Window() const { return m_wnd.GetSafeHwnd(); }
  const std::vector<Broadcast>& Seen() const { return m_wnd.seen; }

  BOOL windowCreated = FALSE;
  HDEVNOTIFY deviceNotify = nullptr;
  HDEVNOTIFY hubNotify = nullptr;
  std::vector<std::pair<WPARAM, std::wstring>> events;

 protected:
  bool OnThreadMessage(const MSG& message) override {
    if (message.message != kDeviceEventMessage) return false;
    // The post handed the text over, so both branches below reach SysFreeString, which takes null
    // as well.
    BSTR text = reinterpret_cast<BSTR>(message.lParam);
    if (message.wParam == kQuitCode) {
      ::PostQuitMessage(0);
    } else {
      // The length comes from the BSTR's own prefix. A null text is stored as an empty string:
      // code 105 with lParam 0 becomes {105, L""}.
      events.emplace_back(message.wParam, text != nullptr ? std::wstring(text, ::SysStringLen(text)) : L"");
    }
    ::SysFreeString(text);
    return true;
  }

 private:
  HDEVNOTIFY Register(const GUID& classGuid) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = classGuid;
    return ::RegisterDeviceNotificationW(m_wnd.GetSafeHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }

  platform::UniqueHandle ready{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  RecordingWnd m_wnd;
};

// Returns only after the window's thread has handled the message, so records are seen in call
// order and may be locals of the test.
LRESULT SendDeviceChange(HWND window, WPARAM type, const void* record) {
  return ::SendMessageW(window, WM_DEVICECHANGE, type, reinterpret_cast<LPARAM>(record));
}

}  // namespace

TEST_CASE(ThreadMessagesArriveInOrderWithTheirTexts) {
  MonitorThread thread;
  CHECK(thread.StartAndWait());
  CHECK(thread.m_nThreadID != 0 && thread.m_nThreadID != ::GetCurrentThreadId());
  CHECK(thread.PostThreadMessage(kDeviceEventMessage, 104, reinterpret_cast<LPARAM>(::SysAllocStringLen(L"arrival", 7))));
  CHECK(thread.PostThreadMessage(kDeviceEventMessage, 105, 0));
  CHECK(thread.PostThreadMessage(kDeviceEventMessage, 106, reinterpret_cast<LPARAM>(::SysAllocStringLen(L"vol", 3))));
  CHECK(thread.QuitAndJoin());
  CHECK((thread.events == std::vector<std::pair<WPARAM, std::wstring>>{{104, L"arrival"}, {105, L""}, {106, L"vol"}}));
  DWORD exitCode = 1;
  CHECK(::GetExitCodeThread(thread.m_hThread, &exitCode) && exitCode == 0);
}

TEST_CASE(HiddenTopLevelWindowRegistersForUsbClasses) {
  MonitorThread thread;
  CHECK(thread.StartAndWait());
  CHECK(thread.windowCreated);
  const HWND window = thread.Window();
  CHECK(window != nullptr);
  CHECK(thread.deviceNotify != nullptr);
  CHECK(thread.hubNotify != nullptr);
  CHECK(!::IsWindowVisible(window));
  CHECK(::GetAncestor(window, GA_PARENT) == ::GetDesktopWindow());
  wchar_t text[32] = {};
  // The system may report its own class as Static, so case is ignored.
  CHECK(::GetClassNameW(window, text, 32) > 0 && ::lstrcmpiW(text, L"STATIC") == 0);
  CHECK(::GetWindowTextW(window, text, 32) > 0 && std::wstring(text) == L"DeviceChangeWnd");
  CHECK((::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
  CHECK(thread.QuitAndJoin());
  // Destroyed by its own thread in the end hook.
  CHECK(!::IsWindow(window));
}

TEST_CASE(DeviceChangeRecordsReachTheWindowOnItsThread) {
  MonitorThread thread;
  CHECK(thread.StartAndWait());
  const HWND window = thread.Window();
  const std::wstring device = L"\\\\?\\USB#VID_066F&PID_3780#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  const std::wstring hub = L"\\\\?\\USB#ROOT_HUB20#4&1a2b3c4d&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  const std::vector<std::byte> deviceRecord = wintest::InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, device);
  const std::vector<std::byte> hubRecord = wintest::InterfaceRecord(GUID_DEVINTERFACE_USB_HUB, hub);
  // Bit 0 of the mask is drive A, so bit 4 announces drive E; the check below expects the mask 16
  // unchanged.
  const DEV_BROADCAST_VOLUME volume = wintest::VolumeRecord(1u << 4);

  // The handler's TRUE goes back to the sender.
  CHECK(SendDeviceChange(window, DBT_DEVICEARRIVAL, deviceRecord.data()) == TRUE);
  CHECK(SendDeviceChange(window, DBT_DEVICEREMOVECOMPLETE, hubRecord.data()) == TRUE);
  CHECK(SendDeviceChange(window, DBT_DEVICEARRIVAL, &volume) == TRUE);
  CHECK(SendDeviceChange(window, DBT_DEVNODES_CHANGED, nullptr) == TRUE);
  CHECK(thread.QuitAndJoin());

  const std::vector<Broadcast>& seen = thread.Seen();
  CHECK(seen.size() == 4);
  if (seen.size() != 4) return;
  CHECK(seen[0].type == DBT_DEVICEARRIVAL && seen[0].deviceType == DBT_DEVTYP_DEVICEINTERFACE);
  CHECK(SameGuid(seen[0].classGuid, GUID_DEVINTERFACE_USB_DEVICE) && seen[0].name == device);
  CHECK(seen[0].recordSize == deviceRecord.size());
  CHECK(seen[1].type == DBT_DEVICEREMOVECOMPLETE && SameGuid(seen[1].classGuid, GUID_DEVINTERFACE_USB_HUB));
  CHECK(seen[1].name == hub);
  CHECK(seen[2].deviceType == DBT_DEVTYP_VOLUME && seen[2].unitMask == (1u << 4));
  CHECK(seen[3].type == DBT_DEVNODES_CHANGED && !seen[3].hasRecord);
}
