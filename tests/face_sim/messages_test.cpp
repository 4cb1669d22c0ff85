// A monitor-like thread with a hidden window: broadcasts reach it as window
// messages through its own message loop, only for the classes it registered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hiddevice/known_devices.h"
#include "platform/device_classes.h"
#include "platform/base/format.h"
#include "platform/util/handle.h"
#include "platform/sim/sim.h"

namespace {

using platform::UniqueHandle;

// Posted to the thread and not to a window, so it arrives with a null hwnd. The loop tests for
// that too, because window classes may use the same WM_USER numbers for messages of their own.
constexpr UINT kStop = WM_USER + 1;

// Shared by the test and MonitorMain() without a lock: the monitor thread alone appends to `seen`,
// and the tests read it after Stop() has waited for that thread to end. The event is only
// borrowed; the fixture owns it.
struct Monitor {
  HANDLE ready = nullptr;
  std::vector<std::wstring> seen;  // one line per WM_DEVICECHANGE
};

std::wstring Describe(WPARAM eventType, LPARAM data) {
  std::wstring line = std::to_wstring(eventType);
  // A broadcast without a record, such as event 7 (DBT_DEVNODES_CHANGED), gives "7 -".
  if (data == 0) return line + L" -";
  DEV_BROADCAST_HDR header;
  std::memcpy(&header, reinterpret_cast<const void*>(data), sizeof header);
  // Records of other event types are test input of any shape: only the header is read.
  if (eventType != DBT_DEVICEARRIVAL && eventType != DBT_DEVICEREMOVECOMPLETE) {
    return line + L" record " + std::to_wstring(header.dbch_size);
  }
  // The mask has one bit for each drive letter and is printed in decimal: 0x0C, bits 2 and 3 for
  // C: and D:, gives "volume 12".
  if (header.dbch_devicetype == DBT_DEVTYP_VOLUME) {
    return line + L" volume " + std::to_wstring(reinterpret_cast<const DEV_BROADCAST_VOLUME*>(data)->dbcv_unitmask);
  }
  // Whatever is not a volume is read as a device-interface record here, so an arrival or removal
  // broadcast in these tests must carry one of these two types.
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  const bool usb = SameGuid(record->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE);
  return line + (usb ? L" usb " : L" other ") + record->dbcc_name + L" " + std::to_wstring(record->dbcc_size);
}

// Answers TRUE to every message and passes none on. It uses the Monitor pointer without a null
// test, so GWLP_USERDATA must be set before this procedure is installed.
LRESULT CALLBACK MonitorProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* monitor = reinterpret_cast<Monitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_DEVICECHANGE) monitor->seen.push_back(Describe(wParam, lParam));
  return TRUE;
}

DWORD WINAPI MonitorMain(LPVOID parameter) {
  auto* monitor = static_cast<Monitor*>(parameter);
  HWND window = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"DeviceChangeWnd", 0, 0, 0, 5, 5, nullptr, nullptr,
                                  nullptr, nullptr);
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(monitor));
  // The procedure is swapped only after the user data is in place. The STATIC class's own
  // procedure is kept for the check at the end.
  const auto staticProcedure = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MonitorProcedure)));
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
  // Registration comes before the ready event is set, so a broadcast made once SetUp() has
  // returned cannot come too early for it.
  HDEVNOTIFY registration = ::RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ::SetEvent(monitor->ready);
  MSG msg{};
  // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop; the check after it
  // tells them apart.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.hwnd == nullptr && msg.message == kStop) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
    } else {
      ::DispatchMessageW(&msg);
    }
  }
  EXPECT_EQ(msg.message, WM_QUIT);
  // Calls the replaced procedure directly, so `seen` gets no extra line. The class itself answers
  // 0 where MonitorProcedure() answers TRUE.
  EXPECT_EQ(::CallWindowProcW(staticProcedure, window, WM_DEVICECHANGE, 0, 0), 0);
  ::UnregisterDeviceNotification(registration);
  ::DestroyWindow(window);
  return 0;
}

// A test must call Stop() before it ends, because the thread works on `monitor`, a member that
// dies with the fixture.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ready.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    monitor.ready = ready.get();
    thread.reset(::CreateThread(nullptr, 0, &MonitorMain, &monitor, 0, &threadId));
    ASSERT_TRUE(thread);
    ASSERT_EQ(::WaitForSingleObject(ready.get(), INFINITE), WAIT_OBJECT_0);
  }
  void Stop() {
    ASSERT_TRUE(::PostThreadMessageW(threadId, kStop, 0, 0));
    // Waiting for the thread to end, and not just for the message to be taken, is what lets a test
    // read `monitor.seen` and count leftover windows.
    ASSERT_EQ(::WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  }

  Monitor monitor;
  UniqueHandle ready;
  UniqueHandle thread;
  DWORD threadId = 0;
};

TEST_F(MessagesTest, WindowGetsRegisteredClassesVolumesAndRecordlessBroadcastsInOrder) {
  sim::HidInterface iface;
  iface.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
  const int id = sim::Plug(iface);
  sim::BroadcastInterface(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_HUB, L"hub");  // not registered
  sim::BroadcastVolume(DBT_DEVICEREMOVECOMPLETE, 0x0C);
  sim::Unplug(id);
  Stop();

  const std::wstring usb = sim::UsbDeviceName(id);
  const std::wstring key =
      platform::Format(L"USB#VID_%04X&PID_%04X#", kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
  EXPECT_EQ(usb.find(key), 4u) << usb;
  // 28 is the offset of dbcc_name: three DWORDs (12 bytes) and a GUID (16). The name follows with
  // its terminator.
  const std::wstring usbSize = std::to_wstring(28 + (usb.size() + 1) * sizeof(wchar_t));
  // 32768 is DBT_DEVICEARRIVAL and 32772 is DBT_DEVICEREMOVECOMPLETE. Plugging gives the
  // recordless 7 before the arrival, unplugging gives it after the removal, and the hub leaves no
  // line.
  EXPECT_EQ(monitor.seen, (std::vector<std::wstring>{
                              L"7 -",
                              L"32768 usb " + usb + L" " + usbSize,
                              L"32772 volume 12",
                              L"32772 usb " + usb + L" " + usbSize,
                              L"7 -",
                          }));
  const sim::OtherCounts others = sim::OpenOthers();
  EXPECT_EQ(others.windows + others.notifications + others.windowsLeftAtThreadEnd, 0);
}

TEST_F(MessagesTest, ArbitraryRecordsAreCopiedExactlyAndReachEveryWindow) {
  // Claims a size far beyond its bytes: the copy has only the bytes given.
  const BYTE truncated[] = {0xFF, 0, 0, 0, DBT_DEVTYP_DEVICEINTERFACE, 0, 0, 0, 0, 0, 0, 0};
  sim::BroadcastRecord(DBT_DEVICEQUERYREMOVE, truncated);
  Stop();
  // 32769 is DBT_DEVICEQUERYREMOVE, so Describe() stops after the header. The 12 bytes given are
  // exactly one header, whose size field reads 255.
  EXPECT_EQ(monitor.seen, std::vector<std::wstring>{L"32769 record 255"});
}

TEST_F(MessagesTest, PostingToAThreadThatEndedFails) {
  Stop();
  EXPECT_FALSE(::PostThreadMessageW(threadId, kStop, 0, 0));
  // Zero is no thread's ID.
  EXPECT_FALSE(::PostThreadMessageW(0, kStop, 0, 0));
}

}  // namespace
