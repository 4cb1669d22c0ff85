/*
 * Searches a simulated machine's HID interfaces through CHidDevice::FindKnownHidDevices and checks
 * the result code, the device kind left behind, the trace text and the handles still open.
 * Interfaces go in with sim::AddSilently before the search, since one call walks them, opens a
 * match and prepares its buffers. A result of 0 means a usable device, NO_KNOWN_HID_DEVICE that
 * none was opened, and another code that a step after the open failed. The simulation's state
 * lives outside the device objects, so tests that repeat a search with other interfaces call
 * sim::Reset between rounds.
 */
#include "hiddevice/hiddevice.h"
#include "platform/base/format.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

// Reaches the buffers that the object keeps to itself.
class InspectedDevice : public CHidDevice {
 public:
  bool HasOutputBuffer() const { return m_pOutputReport != nullptr; }
  bool HasInputBuffer() const { return m_pInputReport != nullptr; }
};

using DiscoveryTest = SimTest;

// With nothing attached the very first index already fails to enumerate, so the trace names index
// 0.
TEST_F(DiscoveryTest, NoInterfaceAtAll) {
  CHidDevice device;
  EXPECT_EQ(device.FindKnownHidDevices(), NO_KNOWN_HID_DEVICE);
  EXPECT_TRUE(HasTrace(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces FAILED to find interface. index=0\n"));
}

TEST_F(DiscoveryTest, ForeignDevicesAreSkippedAndTheRecoveryRomOpened) {
  sim::AddSilently(Interface(0x845E, 0x0001));
  const int rom = sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId));
  InspectedDevice device;
  EXPECT_EQ(device.FindKnownHidDevices(), 0);
  EXPECT_EQ(device.GetDeviceKind(), kRecoveryRomKind);
  // Interfaces are enumerated in the order they were added: the foreign one is index 0 and is
  // turned down by its vendor id, then the search goes on and passes at index 1.
  EXPECT_TRUE(HasTrace(L"CHidDevice::OpenSpecifiedDevice VID does not match\n"));
  EXPECT_TRUE(HasTrace(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces FAILED to OPEN. index=0\n"));
  EXPECT_TRUE(HasTrace(L"CHidDevice::OpenUsbDevice SetupDiEnumDeviceInterfaces PASS. index=1\n"));
  // Interface was given no report lengths here, so 1025 and 9 are its defaults, and both are
  // non-zero, which is why both buffers must exist.
  EXPECT_EQ(device.OutputReportLength(), 1025);
  EXPECT_EQ(device.InputReportLength(), 9);
  EXPECT_TRUE(device.HasOutputBuffer());
  EXPECT_TRUE(device.HasInputBuffer());
  // The test open is closed again: one handle, the device's.
  EXPECT_EQ(sim::OpenDeviceHandles(rom), 1);
  EXPECT_EQ(sim::OpenHandles().events, 2);
}

TEST_F(DiscoveryTest, RowsOnlyRecognisedAreNeverOpened) {
  // These kinds are recorded by GetDeviceKind even though the search reports no known device, so a
  // caller can still tell which board was seen.
  for (const std::int32_t kind : {0, 2, 3}) {
    // Without the reset the interface of the kind before would still be attached and could decide
    // the result of this round.
    sim::Reset();
    const UsbIds ids = KnownDeviceOfKind(kind).ids;
    const int id = sim::AddSilently(Interface(ids.vendorId, ids.productId));
    CHidDevice device;
    EXPECT_EQ(device.FindKnownHidDevices(), NO_KNOWN_HID_DEVICE) << kind;
    EXPECT_EQ(device.GetDeviceKind(), kind);
    EXPECT_EQ(sim::OpenDeviceHandles(id), 0);
  }
}

TEST_F(DiscoveryTest, KeyIsFoundAnywhereInThePathWhateverItsCase) {
  const UsbIds rom = kRecoveryRomIds;
  // Padding to four digits matters: an id of 0x1 has to appear as 0001 to match the form used in a
  // device path.
  const std::wstring upper = platform::Format(L"VID_%04X&PID_%04X", rom.vendorId, rom.productId);
  const std::wstring lower = platform::Format(L"vid_%04x&pid_%04x", rom.vendorId, rom.productId);
  for (const std::wstring& path : {L"\\\\?\\HID#" + upper + L"#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                                   L"\\\\?\\hid#" + lower + L"&mi_01#8&2&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                                   L"\\\\?\\hid#composite#hid#" + lower + L"&col02#9&3"}) {
    sim::Reset();
    sim::HidInterface iface = Interface(rom.vendorId, rom.productId);
    iface.path = path;
    sim::AddSilently(iface);
    CHidDevice device;
    EXPECT_EQ(device.FindKnownHidDevices(), 0) << std::string(path.begin(), path.end());
  }
}

TEST_F(DiscoveryTest, FirstOpenableMatchWins) {
  // The first interface matches by its ids but refuses to open, so the search must go on instead
  // of giving up. The second opens and ends the search, which leaves the third, also a match,
  // without a handle.
  sim::HidInterface locked = Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
  locked.opensForReadWrite = false;
  const int first = sim::AddSilently(locked);
  const int normal = sim::AddSilently(Interface(kNormalModeIds.vendorId, kNormalModeIds.productId));
  const int rom = sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId));
  CHidDevice device;
  EXPECT_EQ(device.FindKnownHidDevices(), 0);
  EXPECT_EQ(device.GetDeviceKind(), kNormalModeKind);
  EXPECT_EQ(sim::OpenDeviceHandles(first), 0);
  EXPECT_EQ(sim::OpenDeviceHandles(normal), 1);
  EXPECT_EQ(sim::OpenDeviceHandles(rom), 0);
}

// The same flag that keeps a recovery ROM from being opened in FirstOpenableMatchWins must not
// stop a device in normal operation.
TEST_F(DiscoveryTest, NormalModeDeviceOpensWithoutAccessRights) {
  sim::HidInterface iface = Interface(kNormalModeIds.vendorId, kNormalModeIds.productId);
  iface.opensForReadWrite = false;
  sim::AddSilently(iface);
  CHidDevice device;
  EXPECT_EQ(device.FindKnownHidDevices(), 0);
  EXPECT_EQ(device.GetDeviceKind(), kNormalModeKind);
}

TEST_F(DiscoveryTest, NoOutputReportMeansNoOutputBuffer) {
  // The last two arguments are the output and input report lengths; with 0 for output the search
  // must still succeed and simply leave that buffer out.
  sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, nullptr, 0, 9));
  InspectedDevice device;
  EXPECT_EQ(device.FindKnownHidDevices(), 0);
  EXPECT_FALSE(device.HasOutputBuffer());
  EXPECT_TRUE(device.HasInputBuffer());
}

TEST_F(DiscoveryTest, FailuresAfterTheOpenGiveTheirCode) {
  struct Case {
    const char* name;
    // Some faults switch the whole simulation and others change the interface itself, so a fault
    // has to be applied before the interface is added.
    std::function<void(sim::HidInterface&)> fault;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"library", [](sim::HidInterface&) { sim::FailHidLibrary(true); }, ERROR_MOD_NOT_FOUND},
      {"GetCaps missing", [](sim::HidInterface&) { sim::HideHidFunction("HidP_GetCaps"); }, ERROR_PROC_NOT_FOUND},
      {"Free missing", [](sim::HidInterface&) { sim::HideHidFunction("HidD_FreePreparsedData"); },
       ERROR_PROC_NOT_FOUND},
      {"caps status", [](sim::HidInterface& i) { i.capsStatus = HIDP_STATUS_INVALID_PREPARSED_DATA; },
       HIDP_STATUS_INVALID_PREPARSED_DATA},
      // The path buffer, then the device's two report buffers: the output one fails.
      {"allocation", [](sim::HidInterface&) { sim::FailAllocationsAfter(2); }, ERROR_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    sim::Reset();
    sim::HidInterface iface = Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
    c.fault(iface);
    const int id = sim::AddSilently(iface);
    {
      // The inner scope ends the device's life before the counts below are taken. Until then a
      // failed search still holds its one handle; the destructor is what releases it.
      CHidDevice device;
      EXPECT_EQ(device.FindKnownHidDevices(), c.expected) << c.name;
      EXPECT_TRUE(HasTrace(L"CHidDevice::FindKnownHidDevices ERROR: AllocateIoBuffers failed.\n")) << c.name;
      EXPECT_EQ(sim::OpenDeviceHandles(id), 1) << c.name;
    }
    EXPECT_EQ(sim::OpenDeviceHandles(id), 0) << c.name;
    EXPECT_EQ(sim::OpenHandles().events, 0) << c.name;
    EXPECT_EQ(sim::LiveHeapBlocks(), 0) << c.name;
    const sim::OtherCounts others = sim::OpenOthers();
    EXPECT_EQ(others.hidModules + others.preparsedData + others.deviceInfoSets, 0) << c.name;
  }
}

// Each new search has to give up what the failed one before it held: three searches leave one
// handle and two events, not three and six.
TEST_F(DiscoveryTest, SearchingAgainAfterAFailureDoesNotPileUpHandles) {
  sim::HidInterface iface = Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
  iface.capsReadable = false;
  const int id = sim::AddSilently(iface);
  CHidDevice device;
  for (int i = 0; i < 3; ++i) EXPECT_NE(device.FindKnownHidDevices(), 0);
  EXPECT_EQ(sim::OpenDeviceHandles(id), 1);
  EXPECT_EQ(sim::OpenHandles().events, 2);
}

// The result is the same as for an empty machine, but no trace is written, which sets a failed
// enumeration apart from NoInterfaceAtAll.
TEST_F(DiscoveryTest, EnumerationThatFailsFindsNothingQuietly) {
  sim::AddSilently(Interface(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId));
  sim::FailDeviceEnumeration(true);
  CHidDevice device;
  EXPECT_EQ(device.FindKnownHidDevices(), NO_KNOWN_HID_DEVICE);
  EXPECT_TRUE(sim::Traces().empty());
}

}  // namespace
}  // namespace kltest
