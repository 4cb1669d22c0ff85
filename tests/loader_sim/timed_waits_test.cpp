/*
 * Checks how long DeviceManager's two timed calls, FindHidDevice and WaitForDeviceEvent, wait and
 * what ends them, against a simulated clock. A test schedules or broadcasts device events, makes
 * the call, then compares the clock in milliseconds with the moment the wait should have ended.
 * The clock runs on from one call to the next within a test, so later expectations are sums.
 * Console text, traces and timer names show which path a call took where its result alone cannot.
 */
#include <thread>

#include "hiddevice/hiddevice.h"
#include "platform/device_classes.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

const std::wstring kWaiting30 = L"\nWaiting for Kestrum for 30 seconds...\n\n";

class TimedWaitTest : public SimTest {
 protected:
  // A wait must withdraw its waiting event and close its timer however it ends: found, timed out
  // or failed during set-up.
  void ExpectNothingLeftOpen() {
    EXPECT_FALSE(g_pDeviceManager->IsWaiting());
    EXPECT_EQ(sim::OpenHandles().timers, 0);
  }
  CHidDevice device;
};

TEST_F(TimedWaitTest, DevicePresentIsFoundAtOnceWithoutWaiting) {
  sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId));
  DeviceManager& manager = OpenManager();
  EXPECT_TRUE(manager.FindHidDevice(&device, 30));
  EXPECT_EQ(sim::ConsoleText(), L"");
  EXPECT_TRUE(sim::TimerNames().empty());
  EXPECT_TRUE(HasTrace(L"+DeviceManager::FindHidDevice()\n"));
  // This trace belongs to the path that waits, so it stays absent although the device was found.
  EXPECT_FALSE(HasTrace(L"-DeviceManager::FindHidDevice() : Found Kestrum.\n"));
}

TEST_F(TimedWaitTest, NoSecondsMeansNoWaiting) {
  DeviceManager& manager = OpenManager();
  EXPECT_FALSE(manager.FindHidDevice(&device, 0));
  EXPECT_TRUE(HasTrace(L"-DeviceManager::FindHidDevice() : No device, not waiting.\n"));
  EXPECT_EQ(sim::ConsoleText(), L"");
  EXPECT_EQ(sim::NowMs(), 0);
}

TEST_F(TimedWaitTest, DeviceArrivingDuringTheWaitIsFoundAfterThePause) {
  DeviceManager& manager = OpenManager();
  sim::At(5000, [] { sim::Plug(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId)); });
  EXPECT_TRUE(manager.FindHidDevice(&device, 30));
  // The plug's broadcasts wake the wait; the search after the 50 ms pause
  // finds the device.
  EXPECT_EQ(sim::NowMs(), 5050);
  EXPECT_EQ(sim::ConsoleText(), kWaiting30);
  EXPECT_EQ(device.GetDeviceKind(), kRecoveryRomKind);
  EXPECT_TRUE(HasTrace(L"-DeviceManager::FindHidDevice() : Found Kestrum.\n"));
  // The process's own name: two loaders never share a timer.
  EXPECT_EQ(sim::TimerNames(), std::vector<std::wstring>{L"FindDeviceTimer-" + std::to_wstring(GetCurrentProcessId())});
  ExpectNothingLeftOpen();
}

TEST_F(TimedWaitTest, UnrelatedEventsDoNotExtendTheLimit) {
  DeviceManager& manager = OpenManager();
  sim::At(10000, [] { sim::BroadcastVolume(DBT_DEVICEARRIVAL, 0x10); });
  // Falls 10 ms before the limit, so the 50 ms pause runs past it: 29990 + 50 = 30040. If events
  // restarted the 30 seconds, even the first would move the end to about 40000.
  sim::At(29990, [] { sim::BroadcastInterface(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_HUB, L"hub"); });
  EXPECT_FALSE(manager.FindHidDevice(&device, 30));
  EXPECT_EQ(sim::NowMs(), 30040);  // the pause after the last event, then the search, then the end
  EXPECT_EQ(sim::ConsoleText(), kWaiting30);
  EXPECT_TRUE(HasTrace(L"-DeviceManager::FindHidDevice() : No device.\n"));
  ExpectNothingLeftOpen();
}

TEST_F(TimedWaitTest, SecondsOutsideTheRangeAreClamped) {
  DeviceManager& manager = OpenManager();
  EXPECT_FALSE(manager.FindHidDevice(&device, -5));
  EXPECT_EQ(sim::NowMs(), 0);
  // The upper bound is 214 seconds for both calls, so the second full wait ends at 214000 + 214000
  // = 428000.
  EXPECT_FALSE(manager.FindHidDevice(&device, 1000));
  EXPECT_EQ(sim::NowMs(), 214000);
  EXPECT_FALSE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 500));
  EXPECT_EQ(sim::NowMs(), 428000);
}

TEST_F(TimedWaitTest, WaitsWithoutTheirEventOrTimerEndAtOnce) {
  DeviceManager& manager = OpenManager();
  sim::FailTimerCreation(true);
  EXPECT_FALSE(manager.FindHidDevice(&device, 30));
  EXPECT_FALSE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 30));
  // Timers must work again here, or the next call could fail for want of a timer and prove nothing
  // about the event.
  sim::FailTimerCreation(false);
  sim::FailEventCreation(true);
  EXPECT_FALSE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 30));
  EXPECT_EQ(sim::NowMs(), 0);
  sim::FailEventCreation(false);
  ExpectNothingLeftOpen();
}

TEST_F(TimedWaitTest, EventAlreadyRecordedIsTrueAtOnce) {
  DeviceManager& manager = OpenManager();
  sim::BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE, L"usb");
  // Makes sure the removal is recorded before the second call, whose unchanged timer count then
  // shows that it returned before creating one.
  ASSERT_TRUE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 5));
  const std::size_t timers = sim::TimerNames().size();
  EXPECT_TRUE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 60));
  EXPECT_EQ(sim::TimerNames().size(), timers);
  EXPECT_FALSE(manager.WaitForDeviceEvent(DEVICE_ARRIVAL_EVT, 0));
}

TEST_F(TimedWaitTest, EventRecordedWhileTheWaitIsSetUpIsNotMissed) {
  DeviceManager& manager = OpenManager();
  // After the wait's first look at the last event, before it publishes its
  // waiting event: nobody is there to be woken.
  sim::BeforeNextTimerCreation([&manager] {
    // The loop below holds up the timer's creation until the removal is recorded; without it the
    // wait could publish its event first and be woken in the ordinary way.
    sim::BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE, L"usb");
    while (manager.LastEvent() != DEVICE_REMOVAL_EVT) std::this_thread::yield();
  });
  EXPECT_TRUE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 20));
  // Still zero because the wait looks at the last event again before sleeping; otherwise it would
  // run the full 20 seconds.
  EXPECT_EQ(sim::NowMs(), 0);
  ExpectNothingLeftOpen();
}

TEST_F(TimedWaitTest, OtherEventsWakeTheWaitWhichGoesOnForItsCode) {
  DeviceManager& manager = OpenManager();
  sim::At(5000, [] { sim::BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_HUB, L"hub"); });
  sim::At(8000, [] { sim::BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE, L"usb"); });
  EXPECT_TRUE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 20));
  EXPECT_EQ(sim::NowMs(), 8000);

  sim::At(12000, [] { sim::BroadcastInterface(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_HUB, L"hub"); });
  EXPECT_FALSE(manager.WaitForDeviceEvent(DEVICE_ARRIVAL_EVT, 20));
  // This wait began at 8000 and the hub's arrival does not satisfy it, so it ends at 8000 + 20000.
  EXPECT_EQ(sim::NowMs(), 28000);
  ExpectNothingLeftOpen();
}

TEST_F(TimedWaitTest, WaitsRunWhileTheManagerIsClosed) {
  // Constructed without being opened: the wait must still run its full time, not fail at once.
  g_pDeviceManager = std::make_unique<DeviceManager>();
  EXPECT_FALSE(g_pDeviceManager->WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 3));
  EXPECT_EQ(sim::NowMs(), 3000);
}

}  // namespace
}  // namespace kltest
