// Whole runs with several USB devices on one host: only the device's own
// port counts, a port can be chosen or listed, and a device another loader
// holds is passed over.
#include <string>

#include "platform/base/format.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

// The IDs as the listing shows them.
const std::wstring kRomListed = platform::Format(L"%04X:%04X", kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
const std::wstring kNormalListed = platform::Format(L"%04X:%04X", kNormalModeIds.vendorId, kNormalModeIds.productId);

constexpr USHORT kKeyboardVid = 0x046D;
constexpr USHORT kKeyboardPid = 0xC31C;

class SeveralDevicesTest : public WholeRunFixture {
 protected:
  // Another USB device, unknown to the loader, at `port`.
  static int AddKeyboard(const std::wstring& port) {
    sim::HidInterface keyboard = Interface(kKeyboardVid, kKeyboardPid);
    keyboard.port = port;
    return sim::AddSilently(keyboard);
  }

  // The ROM at `port` takes the image, leaves at 1000 ms, is back at 3000 ms
  // on the same port and leaves again at `finalLeaveMs` (never if negative).
  std::shared_ptr<RecordingDevice> UpdatingRom(const std::wstring& port, int instance, std::int64_t finalLeaveMs) {
    auto rom = std::make_shared<RecordingDevice>(kImageReports);
    const int first = sim::AddSilently(Rom(rom, port, instance));
    sim::At(1000, [first] { sim::Unplug(first); });
    sim::At(3000, [this, port, instance, finalLeaveMs] {
      m_back = sim::Plug(Rom(std::make_shared<RecordingDevice>(), port, instance));
      if (finalLeaveMs >= 0) sim::At(finalLeaveMs, [this] { sim::Unplug(m_back); });
    });
    return rom;
  }

  int m_back = 0;
};

TEST_F(SeveralDevicesTest, AnotherDeviceLeavingDuringThePauseIsNotTheKestrumLeaving) {
  const std::wstring file = WriteImage(kImageLength);
  const int keyboard = AddKeyboard(L"1-1");
  UpdatingRom(L"1-2", 0, -1);
  sim::At(100000, [keyboard] { sim::Unplug(keyboard); });
  EXPECT_EQ(Run({L"/f", file}), kExitExtractionFailed);
  EXPECT_EQ(sim::ConsoleText(), Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kExtracting +
                                    kExtractionFailed);
  EXPECT_EQ(sim::NowMs(), 3050 + 180000 + 60000);
  EXPECT_EQ(sim::ErrorText(), L"");
}

TEST_F(SeveralDevicesTest, AnotherDeviceLeavingDoesNotEndTheTwentySecondWait) {
  const std::wstring file = WriteImage(kImageLength);
  const int keyboard = AddKeyboard(L"1-1");
  sim::AddSilently(Rom(std::make_shared<RecordingDevice>(kImageReports), L"1-2"));
  sim::At(5000, [keyboard] { sim::Unplug(keyboard); });
  std::wstring before;
  sim::At(kDownloadMs + 19999, [&] { before = sim::ConsoleText(); });
  // The ROM never leaves: the wait runs its 20 s, the second search finds it
  // at once, and the final check fails.
  EXPECT_EQ(Run({L"/f", file}), kExitExtractionFailed);
  EXPECT_EQ(before.find(kDownloaded), std::wstring::npos);
  EXPECT_EQ(sim::NowMs(), kDownloadMs + 20000 + 180000 + 60000);
}

TEST_F(SeveralDevicesTest, ThePortChosenTakesTheImageAndTheOthersReceiveNothing) {
  const std::wstring file = WriteImage(kImageLength);
  auto low = std::make_shared<RecordingDevice>(kImageReports);
  auto high = std::make_shared<RecordingDevice>(kImageReports);
  sim::AddSilently(Rom(low, L"1-1", 1));
  auto middle = UpdatingRom(L"1-2", 2, 60000);
  sim::AddSilently(Rom(high, L"1-3", 3));
  EXPECT_EQ(Run({L"/p", L"1-2", L"/f", file}), kExitSuccess);
  // The second search waits for the device's own port, though two other
  // ROMs are present all along.
  EXPECT_EQ(sim::ConsoleText(), Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kExtracting + kSuccess);
  EXPECT_EQ(middle->Reports().size(), kImageReports);
  EXPECT_TRUE(low->Reports().empty());
  EXPECT_TRUE(high->Reports().empty());
  EXPECT_EQ(sim::ErrorText(), L"");
}

TEST_F(SeveralDevicesTest, WithoutAPortTheLowestIsTakenEveryTime) {
  const std::wstring file = WriteImage(kImageLength);
  for (int run = 0; run < 2; ++run) {
    sim::Reset();
    // Enumerated in another order than their ports'; "1-10" is above "1-2".
    auto tenth = std::make_shared<RecordingDevice>(kImageReports);
    auto third = std::make_shared<RecordingDevice>(kImageReports);
    sim::AddSilently(Rom(tenth, L"1-10", 1));
    sim::AddSilently(Rom(third, L"1-3", 2));
    auto second = UpdatingRom(L"1-2", 3, 60000);
    EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
    EXPECT_EQ(second->Reports().size(), kImageReports);
    EXPECT_TRUE(third->Reports().empty());
    EXPECT_TRUE(tenth->Reports().empty());
    EXPECT_EQ(sim::ErrorText(),
              L"Kestrum devices are present at 3 ports: taking the one at port 1-2 (choose with /p <port>).\n");
  }
}

TEST_F(SeveralDevicesTest, ADeviceAnotherLoaderHoldsIsPassedOver) {
  const std::wstring file = WriteImage(kImageLength);
  auto held = std::make_shared<RecordingDevice>(kImageReports);
  sim::HoldElsewhere(sim::AddSilently(Rom(held, L"1-1", 1)), true);
  auto free = UpdatingRom(L"1-2", 2, 60000);
  EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
  EXPECT_EQ(free->Reports().size(), kImageReports);
  EXPECT_TRUE(held->Reports().empty());
  EXPECT_EQ(sim::ErrorText(), L"The Kestrum at port 1-1 is in use by another program: passed over.\n"
                              L"Kestrum devices are present at 2 ports: taking the one at port 1-2 (choose with /p "
                              L"<port>).\n");

  // Asked for by its port, it is not there for this loader.
  sim::Reset();
  sim::HoldElsewhere(sim::AddSilently(Rom(held, L"1-1", 1)), true);
  EXPECT_EQ(Run({L"/p", L"1-1", L"/f", file}), kExitDeviceNotFound);
  EXPECT_EQ(sim::ConsoleText(), kWaiting30 + kNotFound);
  EXPECT_EQ(sim::ErrorText(), L"The Kestrum at port 1-1 is in use by another program: passed over.\n");
  EXPECT_TRUE(held->Reports().empty());
}

TEST_F(SeveralDevicesTest, ListsTheKnownDevicesPresentAndLoadsNothing) {
  auto first = std::make_shared<RecordingDevice>();
  auto second = std::make_shared<RecordingDevice>();
  sim::HidInterface locked = Rom(first, L"1-1", 1);
  locked.opensForReadWrite = false;
  sim::AddSilently(locked);
  sim::AddSilently(Interface(kNormalModeIds.vendorId, kNormalModeIds.productId));
  AddKeyboard(L"1-4");
  sim::AddSilently(Rom(second, L"1-2", 2));
  EXPECT_EQ(Run({L"/l", L"/f", L"missing.sb"}), kExitSuccess);
  EXPECT_EQ(sim::ConsoleText(), L"1-1\t" + kRomListed + L"\trecovery mode\tno access\n" +  //
                                L"1-1\t" + kNormalListed + L"\tnormal operation\n" +            //
                                L"1-2\t" + kRomListed + L"\trecovery mode\n");
  EXPECT_EQ(sim::ErrorText(), L"");
  EXPECT_TRUE(first->Reports().empty() && second->Reports().empty());
  EXPECT_TRUE(sim::TimerNames().empty());
  EXPECT_FALSE(HasTrace(L"+DeviceManager::Open()\n"));
  EXPECT_EQ(sim::OpenHandles().devices, 0);
}

TEST_F(SeveralDevicesTest, ListsOnlyThePortAskedFor) {
  sim::AddSilently(Rom(nullptr, L"1-1", 1));
  sim::AddSilently(Rom(nullptr, L"1-2", 2));
  EXPECT_EQ(Run({L"-L", L"-p", L"1-2"}), kExitSuccess);
  EXPECT_EQ(sim::ConsoleText(), L"1-2\t" + kRomListed + L"\trecovery mode\n");

  sim::Reset();
  AddKeyboard(L"1-1");
  EXPECT_EQ(Run({L"/l"}), kExitSuccess);
  EXPECT_EQ(sim::ConsoleText(), L"");
  EXPECT_EQ(sim::ErrorText(), L"No Kestrum is present.\n");
}

TEST_F(SeveralDevicesTest, ADeviceFoundGoneAfterLostEventsHasLeft) {
  const std::wstring file = WriteImage(kImageLength);
  UpdatingRom(L"1-1", 0, -1);
  // Its removal is lost; the system then says that events were lost.
  sim::At(100000, [this] { sim::VanishSilently(m_back); });
  sim::At(100010, [] { sim::BroadcastWithoutRecord(DBT_DEVNODES_CHANGED); });
  EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
  EXPECT_EQ(sim::NowMs(), 3050 + 180000);

  // Without that word the loss stays unseen.
  sim::Reset();
  UpdatingRom(L"1-1", 0, -1);
  sim::At(100000, [this] { sim::VanishSilently(m_back); });
  EXPECT_EQ(Run({L"/f", file}), kExitExtractionFailed);
}

}  // namespace
}  // namespace kltest
