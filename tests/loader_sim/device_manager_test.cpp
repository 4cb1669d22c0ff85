/*
 * Checks how device-change messages turn into event codes, by feeding hand-built records straight
 * into the window's handler and by sending simulated broadcasts to the open window. The posted
 * code is read back through WaitForDeviceEvent or LastEvent, so tests that expect UNKNOWN_EVT or
 * no change post a known event first, to tell the result from a leftover. Other tests close and
 * reopen the manager, or make Open fail, and then count what the simulator still holds.
 */
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/device_classes.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

// Gives the tests the window's handler, to hand it records as the system would.
class ExposedWnd : public DeviceManager::DevChangeWnd {
 public:
  using DevChangeWnd::DevChangeWnd;
  using DevChangeWnd::OnDeviceChange;
};

// The name is a trailing array, so the size runs from its offset and not from sizeof the struct,
// which already counts one character and may add padding. For L"usb" this makes room for four
// characters, terminator included. The vector starts zeroed, which leaves the reserved field 0.
std::vector<BYTE> InterfaceRecord(const GUID& classGuid, const std::wstring& name) {
  std::vector<BYTE> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t));
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
  header->dbcc_size = static_cast<DWORD>(record.size());
  header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header->dbcc_classguid = classGuid;
  std::memcpy(header->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  return record;
}

// Bit n of the mask stands for the letter n places after A: 0x0C has bits 2 and 3 set, which are C
// and D.
std::vector<BYTE> VolumeRecord(DWORD unitMask) {
  std::vector<BYTE> record(sizeof(DEV_BROADCAST_VOLUME));
  auto* volume = reinterpret_cast<DEV_BROADCAST_VOLUME*>(record.data());
  volume->dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
  volume->dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume->dbcv_unitmask = unitMask;
  return record;
}

// The event type and the record go to the handler together, since the same record means an arrival
// or a removal depending on the type.
struct RecordCase {
  const char* name;
  UINT eventType;
  std::vector<BYTE> record;
  std::int32_t expectedCode;
};

class RecordTest : public SimTest, public ::testing::WithParamInterface<RecordCase> {};

// The window object is built on the open manager but called directly, so the handler runs on the
// test's thread and its codes reach the manager that is then waited on.
TEST_P(RecordTest, PostsTheCodeOfTheRecord) {
  DeviceManager& manager = OpenManager();
  ExposedWnd wnd(manager);
  // A known event first, so that an UNKNOWN_EVT result shows the record
  // was handled rather than the initial value.
  std::vector<BYTE> arrival = InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"first");
  EXPECT_TRUE(wnd.OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DWORD_PTR>(arrival.data())));
  ASSERT_TRUE(manager.WaitForDeviceEvent(DEVICE_ARRIVAL_EVT, 5));

  // The copy gets a buffer of its own, sized by the record's length, so in the truncated and
  // unterminated cases the memory ends where the stated size does.
  std::vector<BYTE> record = GetParam().record;
  EXPECT_TRUE(wnd.OnDeviceChange(GetParam().eventType, reinterpret_cast<DWORD_PTR>(record.data())));
  EXPECT_TRUE(manager.WaitForDeviceEvent(GetParam().expectedCode, 5));
  manager.Close();
  EXPECT_EQ(sim::LiveBstrs(), 0);
}

std::vector<BYTE> TruncatedRecord() {
  // States a size that ends inside the class: nothing past it is read.
  std::vector<BYTE> record = InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"x");
  // The common header takes 12 bytes and the 16-byte class GUID follows it, so a size of 16 leaves
  // four bytes of the GUID. The buffer is cut to match, so that the stated and the real size
  // agree.
  reinterpret_cast<DEV_BROADCAST_HDR*>(record.data())->dbch_size = 16;
  record.resize(16);
  return record;
}

std::vector<BYTE> UnterminatedName() {
  // The name fills the stated size with no terminator: under AddressSanitizer
  // a read past it fails the test.
  std::vector<BYTE> record = InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"abc");
  // Drops one character, the terminator, and leaves a, b and c. The cut comes before the size is
  // written, because the header must state the shortened length.
  record.resize(record.size() - sizeof(wchar_t));
  reinterpret_cast<DEV_BROADCAST_HDR*>(record.data())->dbch_size = static_cast<DWORD>(record.size());
  return record;
}

// None of the cases expects DEVICE_ARRIVAL_EVT, the code the test posts first, so a record that
// was ignored fails its case. Sent as an arrival, the unterminated name would prove nothing. The
// mask 0xFC000000 holds just bits 26 to 31 and names no drive, yet its event still counts as a
// volume removal.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordTest,
    ::testing::Values(
        RecordCase{"DeviceRemoval", DBT_DEVICEREMOVECOMPLETE, InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"d"),
                   DEVICE_REMOVAL_EVT},
        RecordCase{"HubArrival", DBT_DEVICEARRIVAL, InterfaceRecord(GUID_DEVINTERFACE_USB_HUB, L"h"), HUB_ARRIVAL_EVT},
        RecordCase{"HubRemoval", DBT_DEVICEREMOVECOMPLETE, InterfaceRecord(GUID_DEVINTERFACE_USB_HUB, L"h"),
                   HUB_REMOVAL_EVT},
        RecordCase{"OtherClass", DBT_DEVICEARRIVAL, InterfaceRecord(GUID_DEVINTERFACE_HID, L"o"), UNKNOWN_EVT},
        RecordCase{"VolumeArrival", DBT_DEVICEARRIVAL, VolumeRecord(0x0C), VOLUME_ARRIVAL_EVT},
        RecordCase{"VolumeRemovalHighBitsOnly", DBT_DEVICEREMOVECOMPLETE, VolumeRecord(0xFC000000),
                   VOLUME_REMOVAL_EVT},
        RecordCase{"UnexpectedEventType", DBT_DEVICEQUERYREMOVE, InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"q"),
                   UNKNOWN_EVT},
        RecordCase{"TruncatedRecord", DBT_DEVICEARRIVAL, TruncatedRecord(), UNKNOWN_EVT},
        RecordCase{"UnterminatedName", DBT_DEVICEREMOVECOMPLETE, UnterminatedName(), DEVICE_REMOVAL_EVT}),
    [](const ::testing::TestParamInfo<RecordCase>& param) { return param.param.name; });

// Bits above 25 have no letter and add nothing: all 32 bits set give 26 letters, and 0xFC000000
// gives the same empty text as 0.
TEST(DriveLettersFromMask, LettersOfBitsZeroToTwentyFiveInOrder) {
  EXPECT_EQ(DeviceManager::DevChangeWnd::DriveLettersFromMask(0).str(), L"");
  EXPECT_EQ(DeviceManager::DevChangeWnd::DriveLettersFromMask(0x0C).str(), L"CD");
  EXPECT_EQ(DeviceManager::DevChangeWnd::DriveLettersFromMask(0xFFFFFFFF).str(), L"ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(DeviceManager::DevChangeWnd::DriveLettersFromMask(0xFC000000).str(), L"");
}

using DeviceManagerTest = SimTest;

// Nothing here calls the handler directly, so the manager's own window has to receive the message.
// The second mask has no letter bits: the parentheses in its trace stay empty and the event is
// posted all the same.
TEST_F(DeviceManagerTest, VolumeBroadcastsReachTheWindowWithTheirLettersTraced) {
  DeviceManager& manager = OpenManager();
  sim::BroadcastVolume(DBT_DEVICEARRIVAL, 0x0C);
  EXPECT_TRUE(manager.WaitForDeviceEvent(VOLUME_ARRIVAL_EVT, 5));
  EXPECT_TRUE(HasTrace(L"DeviceManager::DevChangeWnd::OnDeviceChange() - VOLUME_ARRIVAL_EVT(CD)\n"));
  sim::BroadcastVolume(DBT_DEVICEREMOVECOMPLETE, 0xFC000000);
  EXPECT_TRUE(manager.WaitForDeviceEvent(VOLUME_REMOVAL_EVT, 5));
  EXPECT_TRUE(HasTrace(L"DeviceManager::DevChangeWnd::OnDeviceChange() - VOLUME_REMOVAL_EVT()\n"));
}

// The handler returns true even for an event type it does not expect, so the trace is what tells
// the mistake.
TEST_F(DeviceManagerTest, UnexpectedEventTypeFailsTheDiagnosticCheck) {
  ExposedWnd wnd(OpenManager());
  std::vector<BYTE> record = InterfaceRecord(GUID_DEVINTERFACE_USB_DEVICE, L"q");
  EXPECT_TRUE(wnd.OnDeviceChange(DBT_DEVICEQUERYREMOVE, reinterpret_cast<DWORD_PTR>(record.data())));
  // File and text must match within one trace; a failed check reported from another file does not
  // count.
  bool checkFailed = false;
  for (const sim::Trace& trace : sim::Traces())
    checkFailed |= trace.file == "broadcast_record.cpp" && trace.text.find(L"check failed") != std::wstring::npos;
  EXPECT_TRUE(checkFailed);
}

// A message without a record is not treated like one whose record is unrecognized: the latter
// posts UNKNOWN_EVT, while this one leaves the last event as it was.
TEST_F(DeviceManagerTest, BroadcastWithoutRecordPostsNothing) {
  DeviceManager& manager = OpenManager();
  sim::BroadcastInterface(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_DEVICE, L"usb");
  ASSERT_TRUE(manager.WaitForDeviceEvent(DEVICE_ARRIVAL_EVT, 5));
  sim::BroadcastWithoutRecord(DBT_DEVNODES_CHANGED);
  EXPECT_FALSE(manager.WaitForDeviceEvent(UNKNOWN_EVT, 5));
  EXPECT_EQ(manager.LastEvent(), DEVICE_ARRIVAL_EVT);
}

// The last event belongs to the manager object, not to its window or thread: Close ends those, and
// neither Close nor Open resets the code.
TEST_F(DeviceManagerTest, LastEventSurvivesQuitCloseAndReopen) {
  DeviceManager& manager = OpenManager();
  sim::BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE, L"usb");
  ASSERT_TRUE(manager.WaitForDeviceEvent(DEVICE_REMOVAL_EVT, 5));
  manager.Close();
  EXPECT_TRUE(manager.IsClosed());
  EXPECT_EQ(manager.LastEvent(), DEVICE_REMOVAL_EVT);

  ASSERT_EQ(manager.Open(), ERROR_SUCCESS);
  EXPECT_EQ(manager.LastEvent(), DEVICE_REMOVAL_EVT);
  // Registered again: the reopened window hears hubs and devices.
  sim::BroadcastInterface(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_HUB, L"hub");
  EXPECT_TRUE(manager.WaitForDeviceEvent(HUB_ARRIVAL_EVT, 5));
  manager.Close();

  // Taken after the second Close, so the counts cover both openings: a thread, event, window or
  // notification left by either would show here.
  const sim::HandleCounts handles = sim::OpenHandles();
  EXPECT_EQ(handles.threads, 0);
  EXPECT_EQ(handles.events, 0);
  const sim::OtherCounts others = sim::OpenOthers();
  EXPECT_EQ(others.windows, 0);
  EXPECT_EQ(others.notifications, 0);
  EXPECT_EQ(sim::LiveBstrs(), 0);
}

// Without its window no event would ever arrive, and every wait would look
// like an absent device: Open fails, and its thread is gone.
TEST_F(DeviceManagerTest, WithoutItsWindowOpenFailsAndLeavesNoThread) {
  // Switched on before Open, which creates the window. The test requires some error from Open but
  // does not fix which one.
  sim::FailWindowCreation(true);
  g_pDeviceManager = std::make_unique<DeviceManager>();
  EXPECT_NE(g_pDeviceManager->Open(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(HasTrace(L" *** FAILED TO CREATE WINDOW FOR WM_DEVCHANGE NOTIFICATIONS.\n"));
  EXPECT_TRUE(g_pDeviceManager->IsClosed());
  EXPECT_EQ(sim::OpenHandles().threads, 0);
}

// Both failures end alike, with ERROR_NOT_ENOUGH_MEMORY, a closed manager and no thread. Close is
// then called on a manager that never opened, and the simulated clock still at 0 shows that it did
// not wait.
TEST_F(DeviceManagerTest, FailedOpenLeavesItClosedAndCloseReturnsAtOnce) {
  struct Case {
    void (*fail)(bool);
    const wchar_t* trace;
  };
  for (const Case& c : {Case{sim::FailThreadCreation, L" *** FAILED TO CREATE THREAD.\n"},
                        Case{sim::FailEventCreation, L" *** FAILED TO CREATE START EVENT.\n"}}) {
    // Clears the failure and the traces of the round before, so that each case meets its own
    // failure alone.
    sim::Reset();
    c.fail(true);
    g_pDeviceManager = std::make_unique<DeviceManager>();
    EXPECT_EQ(g_pDeviceManager->Open(), ERROR_NOT_ENOUGH_MEMORY) << c.trace;
    EXPECT_TRUE(HasTrace(c.trace));
    EXPECT_TRUE(g_pDeviceManager->IsClosed());
    g_pDeviceManager->Close();
    EXPECT_TRUE(g_pDeviceManager->IsClosed());
    EXPECT_EQ(sim::OpenHandles().threads, 0);
    EXPECT_EQ(sim::NowMs(), 0);
    // Destroyed within the round, so that no manager lives on into the next reset.
    g_pDeviceManager.reset();
  }
}

}  // namespace
}  // namespace kltest
