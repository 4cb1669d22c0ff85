// The loader's device-change monitor over the real Win32 API: its hidden
// window takes WM_DEVICECHANGE messages sent to it with USB device, hub and
// volume records, and the timed wait on the main thread sees each event.
#include <cstddef>
#include <string>
#include <vector>

#include "devicemanager/devicemanager.h"
#include "platform/device_classes.h"
#include "platform/win32api.h"
#include "tests/face_windows/broadcast_records.h"
#include "tests/face_windows/check.h"

namespace {

BOOL CALLBACK TakeFirstWindow(HWND window, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

HWND WindowOfThread(DWORD threadId) {
  HWND window = nullptr;
  ::EnumThreadWindows(threadId, &TakeFirstWindow, reinterpret_cast<LPARAM>(&window));
  return window;
}

// A manager opened for the case and closed at its end.
struct OpenManager {
  OpenManager() : opened(it.Open() == ERROR_SUCCESS) {}
  ~OpenManager() {
    if (opened) it.Close();
  }
  DeviceManager it;
  bool opened;
};

}  // namespace

TEST_CASE(MonitorWindowTurnsSentBroadcastsIntoDeviceEvents) {
  OpenManager manager;
  CHECK(manager.opened);
  const HWND window = WindowOfThread(manager.it.m_nThreadID);
  CHECK(window != nullptr);
  if (window == nullptr) return;
  wchar_t title[32] = {};
  CHECK(::GetWindowTextW(window, title, 32) > 0 && std::wstring(title) == L"DeviceChangeWnd");

  const std::vector<std::byte> device =
      wintest::InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"\\\\?\\USB#VID_066F&PID_3780#0001#{a5dcbf10}");
  const std::vector<std::byte> hub = wintest::InterfaceRecord(GUID_DEVINTERFACE_USB_HUB, L"\\\\?\\USB#ROOT_HUB30#1");
  const DEV_BROADCAST_VOLUME volume = wintest::VolumeRecord(1u << 5);
  const struct {
    WPARAM type;
    const void* record;
    std::int32_t event;
  } cases[] = {
      {DBT_DEVICEARRIVAL, device.data(), DEVICE_ARRIVAL_EVT},
      {DBT_DEVICEREMOVECOMPLETE, hub.data(), HUB_REMOVAL_EVT},
      {DBT_DEVICEARRIVAL, &volume, VOLUME_ARRIVAL_EVT},
      {DBT_DEVICEREMOVECOMPLETE, device.data(), DEVICE_REMOVAL_EVT},
  };
  for (const auto& c : cases) {
    CHECK(::SendMessageW(window, WM_DEVICECHANGE, c.type, reinterpret_cast<LPARAM>(c.record)) == TRUE);
    CHECK(manager.it.WaitForDeviceEvent(c.event, 10));
    CHECK(manager.it.LastEvent() == c.event);
  }
  // A broadcast without a record records nothing.
  CHECK(::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0) == TRUE);
  CHECK(!manager.it.WaitForDeviceEvent(DEVICE_ARRIVAL_EVT, 1));
  CHECK(manager.it.LastEvent() == DEVICE_REMOVAL_EVT);
}

TEST_CASE(CloseEndsTheThreadAndItsWindow) {
  HWND window = nullptr;
  HANDLE thread = nullptr;
  {
    OpenManager manager;
    CHECK(manager.opened && !manager.it.IsClosed());
    window = WindowOfThread(manager.it.m_nThreadID);
    CHECK(window != nullptr);
    CHECK(::DuplicateHandle(::GetCurrentProcess(), manager.it.m_hThread, ::GetCurrentProcess(), &thread, 0,
                            FALSE, DUPLICATE_SAME_ACCESS));
  }
  CHECK(::WaitForSingleObject(thread, 0) == WAIT_OBJECT_0);
  CHECK(!::IsWindow(window));
  ::CloseHandle(thread);
}
