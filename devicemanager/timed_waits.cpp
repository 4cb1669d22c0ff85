#include <algorithm>

#include "devicemanager/devicemanager.h"
#include "hiddevice/hiddevice.h"
#include "platform/base/diagnostics.h"
#include "platform/base/format.h"

namespace {

// The timer's due time is seconds × -10,000,000 in 100-ns units, formed in
// 32 bits: only 0 to 214 seconds are representable. Values outside are
// clamped to that range (a negative limit means no waiting at all).
constexpr int kMaxWaitSeconds = 214;
int ClampSeconds(int seconds) { return std::clamp(seconds, 0, kMaxWaitSeconds); }

constexpr DWORD kDeviceEventWoke = WAIT_OBJECT_0;
constexpr DWORD kTimeIsUp = WAIT_OBJECT_0 + 1;
constexpr DWORD kPauseAfterEventMs = 50;

}  // namespace

// One timed wait: the waiting event, published in m_hWaitEvent for the
// monitor thread, and the timer that bounds the wait. Both are released,
// and the event unpublished, on every way out.
class DeviceManager::PublishedWait {
 public:
  PublishedWait(DeviceManager& manager, int seconds)
      : m_manager(manager), m_startMs(::GetTickCount64()), m_limitMs(static_cast<ULONGLONG>(seconds) * 1000) {
    platform::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A named object is shared by the whole session: the name is this
    // process's own, so that another loader's timer is another object.
    const CString timerName = platform::Format(L"FindDeviceTimer-%lu", static_cast<unsigned long>(::GetCurrentProcessId()));
    if (event) m_hTimer.reset(::CreateWaitableTimerW(nullptr, TRUE, timerName));
    LARGE_INTEGER dueTime{};
    dueTime.QuadPart = static_cast<LONGLONG>(seconds) * -10'000'000LL;
    const bool ready = m_hTimer && ::SetWaitableTimer(m_hTimer.get(), &dueTime, 0, nullptr, nullptr, FALSE);
    if (!ready) m_manager.m_waitSetupError = ::GetLastError() != ERROR_SUCCESS ? ::GetLastError() : ERROR_GEN_FAILURE;
    m_hEvent = event.get();
    std::lock_guard lock(m_manager.m_waitEventLock);
    m_manager.m_hWaitEvent = std::move(event);
  }
  PublishedWait(const PublishedWait&) = delete;
  PublishedWait& operator=(const PublishedWait&) = delete;
  ~PublishedWait() {
    std::lock_guard lock(m_manager.m_waitEventLock);
    m_manager.m_hWaitEvent.reset();
  }

  // False when the event or the timer is missing or unset: such a wait
  // could never end by its time limit, so it ends at once instead, and
  // the manager keeps the reason (WaitSetupError).
  bool ready() const { return m_manager.m_waitSetupError == ERROR_SUCCESS; }

  // kDeviceEventWoke, kTimeIsUp, or an unexpected result that has already
  // failed its diagnostic check. WAIT_FAILED would fail again at once, so
  // it ends the wait like the timer.
  DWORD Wait() {
    const HANDLE handles[] = {m_hEvent, m_hTimer.get()};
    WaitProgress* const progress = m_manager.m_progress;
    // Woken only to report the time left, for whoever shows it.
    const DWORD wakeMs = progress != nullptr ? progress->TimeLeftEveryMs() : INFINITE;
    DWORD result = WAIT_TIMEOUT;
    while (result == WAIT_TIMEOUT) {
      if (progress != nullptr) {
        const ULONGLONG elapsedMs = ::GetTickCount64() - m_startMs;
        progress->TimeLeft(m_limitMs - std::min(elapsedMs, m_limitMs), m_limitMs);
      }
      result = ::MsgWaitForMultipleObjects(2, handles, FALSE, wakeMs, 0);
    }
    if (result == kDeviceEventWoke) {
      VERIFY(::ResetEvent(m_hEvent));
      return result;
    }
    VERIFY(result == kTimeIsUp);
    return result == WAIT_FAILED ? kTimeIsUp : result;
  }

 private:
  DeviceManager& m_manager;
  HANDLE m_hEvent = nullptr;  // owned by m_manager.m_hWaitEvent
  platform::UniqueHandle m_hTimer;
  ULONGLONG m_startMs;  // for the countdown only: the timer ends the wait
  ULONGLONG m_limitMs;
};

bool DeviceManager::FindHidDevice(CHidDevice* device, int seconds) {
  TRACE(L"+DeviceManager::FindHidDevice()\n");
  m_waitSetupError = ERROR_SUCCESS;
  if (device->FindKnownHidDevices() == 0) return true;
  seconds = ClampSeconds(seconds);
  if (seconds == 0) {
    TRACE(L"-DeviceManager::FindHidDevice() : No device, not waiting.\n");
    return false;
  }
  bool found = false;
  {
    PublishedWait wait(*this, seconds);
    // A wait that cannot be set up is not announced.
    if (wait.ready() && m_progress != nullptr) m_progress->SearchWaitBegins(seconds);
    while (wait.ready()) {
      if (device->FindKnownHidDevices() == 0) {
        found = true;
        break;
      }
      const DWORD result = wait.Wait();
      if (result == kTimeIsUp) break;
      // Give the device a moment to finish arriving before the next search.
      if (result == kDeviceEventWoke) ::Sleep(kPauseAfterEventMs);
    }
  }
  TRACE(L"-DeviceManager::FindHidDevice() : %s.\n", found ? L"Found Kestrum" : L"No device");
  return found;
}

bool DeviceManager::WaitForDeviceEvent(std::int32_t eventCode, int seconds) {
  m_waitSetupError = ERROR_SUCCESS;
  if (m_nLastEvent.load() == eventCode) return true;
  seconds = ClampSeconds(seconds);
  if (seconds == 0) return false;
  PublishedWait wait(*this, seconds);
  if (!wait.ready()) return false;
  // An event recorded between the first test and the publication of the
  // waiting event woke nobody: look again now that it is published.
  if (m_nLastEvent.load() == eventCode) return true;
  for (;;) {
    const DWORD result = wait.Wait();
    if (result == kTimeIsUp) return false;
    if (result == kDeviceEventWoke && m_nLastEvent.load() == eventCode) return true;
  }
}
