/*
 * Runs the whole program on the simulated machine and checks the exit status, the console text
 * and, where timing matters, the simulated clock at the end. A test writes an image, schedules
 * plugs and unplugs with sim::At or Script, then calls Run, during which those events fall due.
 * The normal course is the download, a wait of up to 20 s for the device to leave, a 30 s search
 * for its return, a 180 s pause and, if needed, up to 60 s more for its last removal.
 */
#include <fcntl.h>

#include <string>

#include "platform/sealed_image.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

using WholeRunTest = WholeRunFixture;

TEST_F(WholeRunTest, UsageTextAndStatusZero) {
  EXPECT_EQ(Run({}), kExitSuccess);
  EXPECT_EQ(sim::ConsoleText().substr(0, 8), L"\nUsage: ");
  // Help wins even after a usable /f: the run ends with success, no wait is set up and the device
  // manager is not opened, as the checks below show.
  EXPECT_EQ(Run({L"/f", WriteImage(10), L"/h"}), kExitSuccess);
  EXPECT_TRUE(sim::TimerNames().empty());
  EXPECT_FALSE(HasTrace(L"+DeviceManager::Open()\n"));
}

TEST_F(WholeRunTest, MissingFileIsReportedWithTheSystemsCode) {
  EXPECT_EQ(Run({L"/f", L"missing.sb"}), kExitImageOpenFailed);
  EXPECT_EQ(sim::ConsoleText(), L"Firmware file missing.sb failed to open. errcode is 2\n");
  EXPECT_TRUE(HasTrace(L"wmain firmware file failed to open.\n"));
  // The trace keeps what the code alone no longer tells: the call, the path and the errno.
  const std::vector<sim::Trace> traces = sim::Traces();
  // The words inside the parentheses are left open. Both numbers are 2 because ENOENT and
  // ERROR_FILE_NOT_FOUND share that value.
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const sim::Trace& trace) {
    return trace.text.starts_with(L"open(missing.sb) failed: errno 2 (") && trace.text.ends_with(L"), error 2\n");
  }));
  EXPECT_FALSE(HasTrace(L"+DeviceManager::Open()\n"));
}

TEST_F(WholeRunTest, NoImageIsRefusedBeforeTheSearch) {
  EXPECT_EQ(Run({L"fw.sb"}), kExitNoImage);
  EXPECT_EQ(sim::ConsoleText(), L"No firmware image named: give the file to load with /f <filename>.\n");
  const std::wstring empty = WriteImage(0);
  // Drops the first run's console text, so the comparison below sees the second run alone. The
  // empty image stays on disk.
  sim::Reset();
  EXPECT_EQ(Run({L"/f", empty}), kExitNoImage);
  EXPECT_EQ(sim::ConsoleText(), L"Firmware file " + empty + L" is empty: there is nothing to load.\n");
  EXPECT_EQ(sim::NowMs(), 0);
}

TEST_F(WholeRunTest, FrameworkThatFailsToStart) {
  sim::FailFrameworkInit(true);
  EXPECT_EQ(Run({L"/f", WriteImage(10)}), kExitFrameworkFailed);
  EXPECT_EQ(sim::ConsoleText(), L"Fatal Error: MFC initialization failed\n");
}

TEST_F(WholeRunTest, ImageThatDoesNotFitInMemory) {
  const std::wstring file = WriteImage(100);
  sim::FailAllocationsAfter(0);
  EXPECT_EQ(Run({L"/f", file}), kExitImageTooLarge);
  EXPECT_EQ(sim::ConsoleText(), L"Firmware file " + file + L" does not fit in memory: 100 bytes.\n");
}

TEST_F(WholeRunTest, NoDeviceWithinThirtySeconds) {
  EXPECT_EQ(Run({L"/f", WriteImage(kImageLength)}), kExitDeviceNotFound);
  EXPECT_EQ(sim::ConsoleText(), kWaiting30 + kNotFound);
  EXPECT_EQ(sim::NowMs(), 30000);
  EXPECT_TRUE(HasTrace(L"SearchDevice HID device not found.\n"));
  EXPECT_EQ(sim::OpenHandles().threads, 0);
}

TEST_F(WholeRunTest, DeviceInNormalOperationIsToldHowToEnterRecovery) {
  auto normal = std::make_shared<RecordingDevice>();
  sim::AddSilently(Interface(kNormalModeIds.vendorId, kNormalModeIds.productId, normal));
  EXPECT_EQ(Run({L"/f", WriteImage(kImageLength)}), kExitNotInRecoveryMode);
  EXPECT_EQ(sim::ConsoleText(),
            L"The Kestrum is not in recovery mode. Unplug the Kestrum. Restart this program. Hold down the firmware "
            L"update button and apply power.\n");
  EXPECT_TRUE(normal->Reports().empty());
}

TEST_F(WholeRunTest, SuccessfulUpdateArrivingLate) {
  const std::wstring file = WriteImage(kImageLength);
  auto rom = std::make_shared<RecordingDevice>(kImageReports);
  // The id exists only once the event at 2000 has plugged the device, so the event at 4000
  // captures the variable by reference; a copy would still hold 0.
  int first = 0;
  sim::At(2000, [&] { first = sim::Plug(Rom(rom)); });
  sim::At(4000, [&] { sim::Unplug(first); });
  sim::At(6000, [this] { m_back = sim::Plug(Rom(std::make_shared<RecordingDevice>())); });
  // Falls inside the 180 s pause, which starts 50 ms after the return and lasts from 6050 to
  // 186050, so the run ends with the pause and needs no further wait.
  sim::At(90000, [this] { sim::Unplug(m_back); });

  EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
  // The 30 s wait is announced twice, for the arrival at 2000 and for the return at 6000, since
  // the device is absent when each search starts.
  EXPECT_EQ(sim::ConsoleText(), kWaiting30 + Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kExtracting +
                                    kSuccess);
  EXPECT_EQ(sim::NowMs(), 6050 + 180000);
  ASSERT_EQ(rom->Reports().size(), kImageReports);
  EXPECT_EQ(sim::OpenHandles().devices, 0);
  EXPECT_EQ(sim::OpenHandles().threads, 0);
  EXPECT_EQ(sim::LiveBstrs(), 0);
}

// A unit sends its station's sealed copy: the file changed since reaches no
// device. The digest is the station's word, not one the unit computes:
// made up here, it still passes.
TEST_F(WholeRunTest, UnitSendsTheStationsSealedCopyWhateverTheFileBecame) {
  const std::wstring file = WriteImage(kImageLength);
  std::vector<BYTE> bytes(kImageLength);
  for (std::size_t i = 0; i < kImageLength; ++i) bytes[i] = static_cast<BYTE>(i * 7);
  platform::SealedImage sealed;
  ASSERT_EQ(sealed.Seal(bytes), ERROR_SUCCESS);
  std::ofstream(fs::path(file), std::ios::binary | std::ios::trunc) << "changed";
  // The unit closes the descriptor it maps; the station keeps its own.
  const int handle = ::dup(static_cast<int>(sealed.Inheritable()));
  const auto rom = Script(1000, 3000, 60000);
  EXPECT_EQ(Run({L"/f", file, L"--image-handle", std::to_wstring(handle), L"--image-length",
                 std::to_wstring(kImageLength), L"--image-sha256", std::wstring(64, L'e')}),
            kExitSuccess);
  const std::vector<std::vector<BYTE>> reports = rom->Reports();
  ASSERT_EQ(reports.size(), kImageReports);
  // Report 0 is the command. Report i carries the image from (i - 1) * 1024 on, after one byte of
  // report ID: report 2 holds bytes 1024 to 2047 at positions 1 to 1024.
  for (std::size_t i = 1; i < reports.size(); ++i) {
    const auto part = bytes.begin() + static_cast<std::ptrdiff_t>((i - 1) * 1024);
    EXPECT_TRUE(std::equal(part, part + 1024, reports[i].begin() + 1)) << "data report " << i;
  }
  // fcntl fails on a closed descriptor, so the run has closed the one it was given.
  EXPECT_EQ(::fcntl(handle, F_GETFD), -1);
}

TEST_F(WholeRunTest, SuccessIsTheSameEveryTime) {
  const std::wstring file = WriteImage(kImageLength);
  std::wstring transcripts[2];
  std::int64_t ends[2];
  for (int run = 0; run < 2; ++run) {
    sim::Reset();
    Script(1000, 3000, 60000);
    EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
    transcripts[run] = sim::ConsoleText();
    ends[run] = sim::NowMs();
  }
  EXPECT_EQ(transcripts[0], Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kExtracting + kSuccess);
  EXPECT_EQ(transcripts[1], transcripts[0]);
  EXPECT_EQ(ends[0], 3050 + 180000);
  EXPECT_EQ(ends[1], ends[0]);
}

TEST_F(WholeRunTest, DownloadErrorsBecomeTheirExitStatus) {
  const std::wstring file = WriteImage(kImageLength);
  // Data report 5 fails.
  auto failing = std::make_shared<RecordingDevice>(0, [](std::size_t index, std::span<const BYTE>) {
    // Index 0 is the command report and the program numbers data reports from 0, so index 6 is
    // data report 5.
    return CompletesWith(index == 6 ? ERROR_GEN_FAILURE : 0);
  });
  sim::AddSilently(Rom(failing));
  EXPECT_EQ(Run({L"/f", file}), kExitTransferIncomplete);
  // Of the two dots after "device", the first belongs to the text and the second follows data
  // report 0. The one after report 30 is not reached.
  EXPECT_EQ(sim::ConsoleText(), L"Downloading " + file +
                                    L" to device..CStHidDevice::Download()  Error(-13) during Write data 5.\n"
                                    L"Quitting.\n\n  Error(-13) during download.\nQuitting.\n");
  EXPECT_TRUE(HasTrace(L"StDownload ERROR: During download.\n"));

  sim::Reset();
  sim::AddSilently(Rom(std::make_shared<RecordingDevice>()));
  EXPECT_EQ(Run({L"/f", file}), kExitDeviceTimeout);
  EXPECT_EQ(sim::ConsoleText(), L"Downloading " + file +
                                    L" to device... CStHidDevice::Download()  Error(258) during read.\nQuitting.\n\n"
                                    L"  Error(258) during download.\nQuitting.\n");
}

TEST_F(WholeRunTest, DeviceUnpluggedDuringTheDownload) {
  const std::wstring file = WriteImage(kImageLength);
  auto rom = std::make_shared<RecordingDevice>(0, [](std::size_t index, std::span<const BYTE>) {
    // Id 1 is the only interface added. Index 10 is data report 9, yet the error names data report
    // 10: the removal shows on the next write. 1167 is ERROR_DEVICE_NOT_CONNECTED.
    if (index == 10) sim::Unplug(1);
    return sim::WriteResult{};
  });
  sim::AddSilently(Rom(rom));
  EXPECT_EQ(Run({L"/f", file}), kExitTransferError);
  EXPECT_NE(sim::ConsoleText().find(L"Error(1167) during Write data 10."), std::wstring::npos);
}

TEST_F(WholeRunTest, DeviceNotLeavingStillGoesOnAfterTwentySeconds) {
  const std::wstring file = WriteImage(kImageLength);
  Script(-1, -1, -1);
  std::wstring before, after;
  // The two probes stand 1 ms on either side of the 20 s limit, counted from the status read at 45
  // ms. With no removal scheduled, only that limit can let the run go on.
  sim::At(kDownloadMs + 19999, [&] { before = sim::ConsoleText(); });
  sim::At(kDownloadMs + 20001, [&] { after = sim::ConsoleText(); });
  // Still present: the second search finds it at once; it never leaves.
  EXPECT_EQ(Run({L"/f", file}), kExitExtractionFailed);
  EXPECT_EQ(before.find(kDownloaded), std::wstring::npos);
  EXPECT_NE(after.find(kDownloaded), std::wstring::npos);
  EXPECT_EQ(sim::ConsoleText(), Downloading(file) + kLeaving + kDownloaded + kExtracting + kExtractionFailed);
  // The download, the wait for leaving, the pause and the last wait for a removal that does not
  // come: 45 + 20000 + 180000 + 60000 = 260045.
  EXPECT_EQ(sim::NowMs(), kDownloadMs + 20000 + 180000 + 60000);
}

TEST_F(WholeRunTest, DeviceNotBackAfterTheDownload) {
  const std::wstring file = WriteImage(kImageLength);
  Script(1000, -1, -1);
  EXPECT_EQ(Run({L"/f", file}), kExitDeviceNotBack);
  EXPECT_EQ(sim::ConsoleText(), Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kNotFound);
  // The search starts as soon as the device leaves at 1000, not at the end of the 20 s limit, and
  // runs its full 30 s.
  EXPECT_EQ(sim::NowMs(), 1000 + 30000);
}

TEST_F(WholeRunTest, LeavingDuringThePauseWithNothingAfterSucceedsWhenItEnds) {
  const std::wstring file = WriteImage(kImageLength);
  // The removal at 100000 lies within the pause from 3050 to 183050. The run still ends at 183050:
  // an earlier end would miss a return like the one in the next test.
  Script(1000, 3000, 100000);
  EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
  EXPECT_EQ(sim::NowMs(), 3050 + 180000);
}

TEST_F(WholeRunTest, ComingBackDuringThePauseNeedsANewRemoval) {
  const std::wstring file = WriteImage(kImageLength);
  Script(1000, 3000, 100000);
  // Undoes the removal at 100000: a ROM is present when the pause ends at 183050, so the final 60
  // s wait starts and runs out at 243050.
  sim::At(150000, [] { sim::Plug(Rom(std::make_shared<RecordingDevice>())); });
  EXPECT_EQ(Run({L"/f", file}), kExitExtractionFailed);
  EXPECT_EQ(sim::ConsoleText(), Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kExtracting +
                                    kExtractionFailed);
  EXPECT_EQ(sim::NowMs(), 3050 + 180000 + 60000);

  sim::Reset();
  Script(1000, 3000, 100000);
  sim::At(150000, [] { sim::Plug(Rom(std::make_shared<RecordingDevice>())); });
  // Id 3 is the ROM plugged at 150000, after the first one and its return; ids start again from 1
  // after the reset. Its removal ends the final wait at once, at 200000 instead of 243050.
  sim::At(200000, [] { sim::Unplug(3); });
  EXPECT_EQ(Run({L"/f", file}), kExitSuccess);
  EXPECT_EQ(sim::NowMs(), 200000);
}

// A monitor or a wait that cannot be set up is a start-up failure: said on
// standard error with its cause, never announced as a wait or taken for an
// absent device.
TEST_F(WholeRunTest, MonitorOrWaitThatCannotBeSetUpEndsWithStatusOne) {
  const struct {
    void (*fault)(bool);
    const wchar_t* said;
  } cases[] = {
      {sim::FailThreadCreation, L"kestrumloader: the device monitor could not be started: error 8: "},
      {sim::FailTimerCreation, L"kestrumloader: a timed wait could not be set up: error 8: "},
  };
  const std::wstring file = WriteImage(kImageLength);
  for (const auto& c : cases) {
    // Also lifts the fault of the case before: with thread creation still failing, the second case
    // would report the monitor instead of the timer.
    sim::Reset();
    c.fault(true);
    EXPECT_EQ(Run({L"/f", file}), kExitFrameworkFailed);
    EXPECT_EQ(sim::ConsoleText(), L"");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the wording after the error number is left open.
    EXPECT_EQ(sim::ErrorText().rfind(c.said, 0), 0U) << sim::ErrorText();
    EXPECT_EQ(sim::NowMs(), 0);
  }
}

// A known device that may not be opened: the specified text on standard
// output, the refused device and the way to allow it on standard error.
TEST_F(WholeRunTest, RefusedDeviceEndsWithStatusElevenAfterTheWholeSearch) {
  auto rom = std::make_shared<RecordingDevice>();
  sim::HidInterface refused = Rom(rom);
  refused.opensForReadWrite = false;
  sim::AddSilently(refused);
  EXPECT_EQ(Run({L"/f", WriteImage(kImageLength)}), kExitAccessDenied);
  EXPECT_EQ(sim::ConsoleText(), kWaiting30 + kNotFound);
  // The refused device is there from the start, yet the search runs its full 30 s, in which a
  // usable one could still arrive.
  EXPECT_EQ(sim::NowMs(), 30000);
  const std::wstring said = sim::ErrorText();
  EXPECT_EQ(said.rfind(L"kestrumloader: a Kestrum is present at " + refused.path +
                           L", but it could not be opened: error 5: ",
                       0),
            0U)
      << said;
  EXPECT_EQ(CountOf(said, L"\nThe simulated machine refuses it: allow the interface to open.\n"), 1);
  EXPECT_TRUE(rom->Reports().empty());
}

TEST_F(WholeRunTest, RefusedDeviceBesideOneThatOpensIsMentioned) {
  sim::HidInterface refused = Rom(std::make_shared<RecordingDevice>());
  refused.opensForReadWrite = false;
  // Added first, yet the normal-mode device that opens is the one used: it decides the exit
  // status, and the refusal is only mentioned on standard error.
  sim::AddSilently(refused);
  sim::AddSilently(Interface(kNormalModeIds.vendorId, kNormalModeIds.productId, std::make_shared<RecordingDevice>()));
  EXPECT_EQ(Run({L"/f", WriteImage(kImageLength)}), kExitNotInRecoveryMode);
  EXPECT_EQ(CountOf(sim::ErrorText(), L"the Kestrum at " + refused.path + L" could not be opened, another one is used"),
            1);
}

TEST_F(WholeRunTest, RefusedWhenBackAfterTheDownload) {
  const std::wstring file = WriteImage(kImageLength);
  // Schedules only the removal at 1000. The return is left to the event below, which plugs a
  // refused interface where Script would plug one that opens.
  Script(1000, -1, -1);
  sim::HidInterface refused = Rom(std::make_shared<RecordingDevice>());
  refused.opensForReadWrite = false;
  sim::At(3000, [refused] { sim::Plug(refused); });
  EXPECT_EQ(Run({L"/f", file}), kExitAccessDenied);
  EXPECT_EQ(sim::ConsoleText(), Downloading(file) + kLeaving + kDownloaded + kWaiting30 + kNotFound);
  EXPECT_EQ(CountOf(sim::ErrorText(), L"a Kestrum is present at " + refused.path), 1);
}

}  // namespace
}  // namespace kltest
