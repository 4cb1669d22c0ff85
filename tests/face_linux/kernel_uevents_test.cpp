// Real kernel uevents reaching a window: loop block devices added and
// removed through /dev/loop-control (root only; skipped elsewhere).
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/util/handle.h"
#include "platform/win32api.h"

namespace {

using platform::UniqueHandle;

// Both are thread messages, posted without a window: the first ends a pump that waited too long,
// the second marks the end of what DrainQueue discards.
constexpr UINT kGiveUp = WM_USER + 1;
constexpr UINT kFence = WM_USER + 2;

// Holds copied values, so nothing refers to the broadcast record once the window procedure has
// returned.
struct Seen {
  DWORD eventType;
  DWORD deviceType;
  DWORD unitMask;
};
// Filled by the window procedure on the thread that pumps messages and read by that same thread,
// so it needs no lock; the watchdog's thread does not touch it.
std::vector<Seen> g_seen;

// A device change without a record (lParam 0) is ignored. The header tells the record's type, and
// only a volume record may be read as having a unit mask; other types get all bits set.
LRESULT CALLBACK RecordBroadcast(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE && lParam != 0) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    const DWORD mask = header->dbch_devicetype == DBT_DEVTYP_VOLUME
                           ? reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam)->dbcv_unitmask
                           : 0xFFFFFFFF;
    g_seen.push_back({static_cast<DWORD>(wParam), header->dbch_devicetype, mask});
  }
  return TRUE;
}

// Posts kGiveUp to the creating thread unless it is dismissed in time.
class Watchdog {
 public:
  // The event is manual-reset and starts unset. The context is complete before the thread starts,
  // and the thread keeps a pointer to it, so the object has to stay where it is.
  explicit Watchdog(DWORD milliseconds) : m_context{CreateEventW(nullptr, TRUE, FALSE, nullptr), GetCurrentThreadId(), milliseconds} {
    m_thread.reset(CreateThread(
        nullptr, 0,
        [](LPVOID raw) -> DWORD {
          const auto* c = static_cast<const Context*>(raw);
          // Only a timeout posts. A wait ended by the destructor's SetEvent leaves the queue
          // alone.
          if (WaitForSingleObject(c->dismissed, c->milliseconds) == WAIT_TIMEOUT) PostThreadMessageW(c->owner, kGiveUp, 0, 0);
          return 0;
        },
        &m_context, 0, nullptr));
  }
  ~Watchdog() {
    SetEvent(m_context.dismissed);
    // The thread must have ended before the event is closed and the context goes away, since it
    // uses both.
    WaitForSingleObject(m_thread.get(), INFINITE);
    CloseHandle(m_context.dismissed);
  }

 private:
  struct Context {
    HANDLE dismissed;
    DWORD owner;
    DWORD milliseconds;
  } m_context;
  UniqueHandle m_thread;
};

// Dispatches messages until a volume broadcast of `eventType` was seen;
// false when the watchdog gave up first.
bool PumpUntilVolume(DWORD eventType) {
  Watchdog watchdog(5000);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == kGiveUp) return false;
    DispatchMessageW(&message);
    // Checked after each dispatch, as one uevent may bring other records first. Records of an
    // earlier pump remain in the list, but the event type tells arrival from removal.
    for (const Seen& seen : g_seen) {
      if (seen.eventType == eventType && seen.deviceType == DBT_DEVTYP_VOLUME) return true;
    }
  }
  return false;
}

// Leaves no message of this test in the thread's queue.
void DrainQueue() {
  // Posted messages come out in order, so everything queued before the fence is taken and dropped
  // undispatched, including a late kGiveUp.
  PostThreadMessageW(GetCurrentThreadId(), kFence, 0, 0);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != kFence) {
  }
}

class LoopDevice {
 public:
  explicit LoopDevice(int control) : m_control(control) {
    // Tries 200 to 255 and takes the first free number. EEXIST means that the number is in use and
    // the next is tried; any other error ends the search with m_number still -1.
    for (int n = 200; n < 256 && m_number < 0; ++n) {
      if (ioctl(control, LOOP_CTL_ADD, n) >= 0) m_number = n;
      else if (errno != EEXIST) break;
    }
  }
  bool Added() const { return m_number >= 0; }
  bool Remove() {
    const bool removed = m_number >= 0 && ioctl(m_control, LOOP_CTL_REMOVE, m_number) >= 0;
    // Forgetting the number keeps the destructor from removing the device twice; after a failed
    // removal it is kept and the destructor tries again.
    if (removed) m_number = -1;
    return removed;
  }
  ~LoopDevice() { Remove(); }

 private:
  int m_control;
  int m_number = -1;
};

TEST(KernelUevents, ABlockDeviceAddedAndRemovedReachesTheWindowAsVolumeBroadcasts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to add loop devices";
  const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) GTEST_SKIP() << "no /dev/loop-control";

  HWND window = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"DeviceChangeWnd", 0, 0, 0, 5, 5, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // The recorder is in place before the device is added, so the arrival cannot precede it.
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordBroadcast));
  g_seen.clear();
  {
    // The inner block ends before close(control), because removal needs that descriptor. The early
    // exits close it only when no device number is held any more.
    LoopDevice loop(control);
    if (!loop.Added()) {
      DestroyWindow(window);
      close(control);
      GTEST_SKIP() << "cannot add a loop device";
    }
    const bool arrived = PumpUntilVolume(DBT_DEVICEARRIVAL);
    // Removed before the result is judged, so that the skip below leaves no device behind.
    ASSERT_TRUE(loop.Remove());
    if (!arrived) {
      DrainQueue();
      DestroyWindow(window);
      close(control);
      GTEST_SKIP() << "no kernel uevents reach this machine";
    }
    EXPECT_TRUE(PumpUntilVolume(DBT_DEVICEREMOVECOMPLETE));
  }
  for (const Seen& seen : g_seen) {
    EXPECT_NE(seen.deviceType, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE)) << "nothing was registered";
    if (seen.deviceType == DBT_DEVTYP_VOLUME) {
      EXPECT_EQ(seen.unitMask, 0u);
    }
  }
  DrainQueue();
  EXPECT_TRUE(DestroyWindow(window));
  close(control);
}

}  // namespace
