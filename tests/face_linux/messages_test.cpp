// Thread message queues and windows, through the framework's worker thread
// and window classes as the loader uses them.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/device_classes.h"
#include "platform/util/handle.h"
#include "platform/linux/object_table.h"
#include "platform/linux/uevent.h"
#include "platform/linux/window.h"
#include "platform/framework/win_thread.h"
#include "platform/framework/wnd.h"

namespace {

using platform::UniqueHandle;

// Every code travels in wParam under this one message number, the quit code too.
constexpr UINT kEventMessage = WM_USER + 36;

class ChangeWindow : public CWnd {};

// A monitor thread like the loader's: a hidden window registered for USB
// device notifications, thread messages recorded until a quit code.
class MonitorThread : public CWinThread {
 public:
  static constexpr WPARAM kQuit = 101;

  // The test keeps this object on its stack and reads its members after the thread has ended, so
  // the framework must not delete it.
  MonitorThread() { m_bAutoDelete = FALSE; }

  BOOL InitInstance() override {
    const RECT rect{0, 0, 5, 5};
    // Runs on the new thread, which makes that thread the window's owner and the one allowed to
    // destroy it in ExitInstance.
    windowCreated = m_window.CreateEx(WS_EX_TOPMOST, L"STATIC", L"DeviceChangeWnd", 0, rect, nullptr, 0) != FALSE;
    if (windowCreated) {
      DEV_BROADCAST_DEVICEINTERFACE_W filter{};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
      m_notification = RegisterDeviceNotificationW(m_window.GetSafeHwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    // Set on failure as well, so the waiting test always wakes and finds the reason in
    // windowCreated. It has to come after that field is written.
    SetEvent(started);
    return TRUE;
  }

  int ExitInstance() override {
    // The registration refers to the window, so it goes first, and both steps run on the thread
    // that made them.
    unregistered = UnregisterDeviceNotification(m_notification) != FALSE;
    m_window.DestroyWindow();
    return 0;
  }

  // False leaves a foreign message to the framework; true marks it as handled. The quit code is
  // not recorded, so `received` holds just the codes before it.
  bool OnThreadMessage(const MSG& message) override {
    if (message.message != kEventMessage) return false;
    if (message.wParam == kQuit) PostQuitMessage(0);
    else received.push_back(message.wParam);
    return true;
  }

  HWND Window() const { return m_window.GetSafeHwnd(); }

  // Borrowed from the test, which sets it before CreateThread and closes it after the thread has
  // ended.
  HANDLE started = nullptr;
  bool windowCreated = false;
  bool unregistered = false;
  // Written by the monitor thread without a lock; the test reads it only after waiting for the
  // thread's end.
  std::vector<WPARAM> received;

 private:
  ChangeWindow m_window;
  HDEVNOTIFY m_notification = nullptr;
};

TEST(ThreadMessages, ArriveInOrderAndTheQuitEndsTheLoop) {
  UniqueHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  MonitorThread thread;
  thread.started = started.get();
  ASSERT_TRUE(thread.CreateThread());
  ASSERT_EQ(WaitForSingleObject(started.get(), INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(thread.windowCreated);
  // The codes are deliberately not in numeric order, so the comparison below proves the order of
  // arrival. The quit is posted last and must not overtake them.
  for (WPARAM code : {104, 105, 100}) EXPECT_TRUE(thread.PostThreadMessage(kEventMessage, code, 0));
  EXPECT_TRUE(thread.PostThreadMessage(kEventMessage, MonitorThread::kQuit, 0));
  // Waiting for the thread to end also makes its writes to `received` and `unregistered` visible
  // here.
  ASSERT_EQ(WaitForSingleObject(thread.m_hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(thread.received, (std::vector<WPARAM>{104, 105, 100}));
  EXPECT_TRUE(thread.unregistered);
  // The ended thread's queue is gone, and so is its window.
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(thread.m_nThreadID, kEventMessage, 0, 0));
  // The thread had a queue while it ran, so this shows that its end removed the queue and that the
  // refusal sets an error.
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(GetWindowLongPtrW(thread.Window(), GWLP_USERDATA), 0);
  CloseHandle(thread.m_hThread);
}

// Neither 0 nor 0x7FFFFFFF is the ID of a thread with a message queue, so the post must fail
// rather than be dropped silently.
TEST(ThreadMessages, APostToAThreadWithoutAQueueIsRefused) {
  EXPECT_FALSE(PostThreadMessageW(0, kEventMessage, 0, 0));
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFFF, kEventMessage, 0, 0));
}

// GetMessageW hands out the posted message first, with a null window because it was addressed to
// the thread. Only then does it return FALSE for WM_QUIT, whose wParam is the exit code 3.
TEST(ThreadMessages, PostedToOwnThreadAreTakenBeforeTheQuit) {
  EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kEventMessage, 1, 2));
  PostQuitMessage(3);
  MSG message{};
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.message, kEventMessage);
  EXPECT_EQ(message.hwnd, nullptr);
  EXPECT_EQ(message.wParam, 1u);
  EXPECT_EQ(message.lParam, 2);
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), FALSE);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
}

// Windows made on the calling thread, destroyed at the end.
struct OwnWindow {
  OwnWindow() : hwnd(CreateWindowExW(WS_EX_TOPMOST, L"static", L"w", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr)) {}
  // Has to run on the thread that constructed the object, since another thread's DestroyWindow is
  // refused.
  ~OwnWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
};

TEST(Windows, OnlyTheCreatingThreadDestroysAWindow) {
  OwnWindow window;
  ASSERT_NE(window.hwnd, nullptr);
  struct Context {
    HWND hwnd;
    BOOL destroyed;
    // `destroyed` starts as TRUE and the error as 0, the opposite of what is expected, so the
    // checks pass only if the other thread really stored its results.
    DWORD error;
  } context{window.hwnd, TRUE, 0};
  UniqueHandle other(CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        auto* c = static_cast<Context*>(raw);
        c->destroyed = DestroyWindow(c->hwnd);
        // The last error belongs to the calling thread, so it is fetched here and carried back in
        // the context.
        c->error = GetLastError();
        return 0;
      },
      &context, 0, nullptr));
  // The context lives on this stack, so it may be read, and the test may end, only after the
  // thread has finished.
  WaitForSingleObject(other.get(), INFINITE);
  EXPECT_FALSE(context.destroyed);
  EXPECT_EQ(context.error, ERROR_ACCESS_DENIED);
}

TEST(Windows, OnlyTheStaticClassIsKnown) {
  EXPECT_EQ(CreateWindowExW(0, L"BUTTON", L"", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Windows, TheClassProcedureIsReplacedAndReachableThroughCallWindowProc) {
  OwnWindow window;
  // Static, because a lambda that converts to a plain WNDPROC cannot capture a local variable.
  static std::atomic<int> calls{0};
  const WNDPROC own = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++calls; };
  const auto previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own)));
  ASSERT_NE(previous, nullptr);
  // Calls the replaced procedure directly, so the counter stays at 0.
  EXPECT_EQ(CallWindowProcW(previous, window.hwnd, WM_DEVICECHANGE, 0, 0), 0);
  const MSG message{window.hwnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, 0, {0, 0}};
  // The result 1 is the counter after its first increment: the dispatch reached the new procedure,
  // and nothing had called it before.
  EXPECT_EQ(DispatchMessageW(&message), 1);
  // Setting returns the previous value, which is 0 on a fresh window; the read below then sees 42.
  EXPECT_EQ(SetWindowLongPtrW(window.hwnd, GWLP_USERDATA, 42), 0);
  EXPECT_EQ(GetWindowLongPtrW(window.hwnd, GWLP_USERDATA), 42);
}

// Interface records go only to the classes registered on a window, volume
// records to every window.
TEST(Windows, DeviceInterfaceRecordsReachOnlyRegisteredClasses) {
  using namespace platform::linux_face;
  OwnWindow window;
  auto target = Find<Window>(window.hwnd);
  ASSERT_TRUE(target);
  // The two USB events differ in their IDs and in the last field, where the hub has device class
  // 9. That puts the hub outside the class the filter names.
  const auto device = BroadcastForUevent({"bind", "/devices/usb1/1-1", "usb", "usb_device", "15a2/4f/100", "0/0/0"});
  const auto hub = BroadcastForUevent({"bind", "/devices/usb1/1-2", "usb", "usb_device", "5e3/610/6060", "9/0/1"});
  const auto volume = BroadcastForUevent({"add", "/devices/virtual/block/loop7", "block", "disk", "", ""});
  ASSERT_TRUE(device && hub && volume);
  const DEV_BROADCAST_HDR& deviceHeader = *device->Header();
  const DEV_BROADCAST_HDR& hubHeader = *hub->Header();
  const DEV_BROADCAST_HDR& volumeHeader = *volume->Header();
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;

  // Before any registration the window takes the volume record but not the interface record.
  EXPECT_FALSE(target->Wants(deviceHeader));
  EXPECT_TRUE(target->Wants(volumeHeader));
  HDEVNOTIFY registration = RegisterDeviceNotificationW(window.hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(target->Wants(deviceHeader));
  EXPECT_FALSE(target->Wants(hubHeader));
  EXPECT_TRUE(UnregisterDeviceNotification(registration));
  // Ending the registration withdraws the interest at once, and the same handle cannot be ended a
  // second time.
  EXPECT_FALSE(target->Wants(deviceHeader));
  EXPECT_FALSE(UnregisterDeviceNotification(registration));
}

// Each call breaks one requirement and meets the other two: first the filter's type is wrong, then
// the window is null, then the filter is null.
TEST(Windows, ARegistrationNeedsAWindowAndAnInterfaceFilter) {
  OwnWindow window;
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
  EXPECT_EQ(RegisterDeviceNotificationW(window.hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  EXPECT_EQ(RegisterDeviceNotificationW(nullptr, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  EXPECT_EQ(RegisterDeviceNotificationW(window.hwnd, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
}

}  // namespace
