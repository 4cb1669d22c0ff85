// A confirmed update (--confirm SECONDS) on the simulated machine: the
// board back in normal operation at its port, after the update or already
// during the pause, confirms it; a board that does not come back, or comes
// back elsewhere, leaves the update unconfirmed; without the option the
// run is what it always was.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "record_check.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

using Json = nlohmann::ordered_json;

const std::wstring kConfirmed102 = L"Kestrum back in normal operation, firmware version 1.02.\n";
const std::wstring kNotBack20 = L"The Kestrum did not come back in normal operation within 20 seconds.\n";

// The board running its firmware, version 1.02 unless told otherwise.
void PlugNormalBoardAt(std::int64_t atMs, std::wstring port = L"1-1", USHORT bcdDevice = 0x0102,
                       std::optional<std::wstring> serial = {}) {
  sim::At(atMs, [port, bcdDevice, serial] {
    sim::HidInterface board = Interface(kNormalModeIds.vendorId, kNormalModeIds.productId,
                                        std::make_shared<RecordingDevice>());
    board.port = port;
    board.bcdDevice = bcdDevice;
    board.serial = serial;
    sim::Plug(board);
  });
}

// The ROM comes back at 3 s, so the pause ends at about 183 s; it leaves
// during the pause (at 60 s) unless it stays.
void UpdateThatSucceeds(WholeRunFixture& f) { f.Script(1000, 3000, 60000); }

struct ConfirmCase {
  const char* name;
  std::function<void(WholeRunFixture&)> setUp;
  bool confirm;  // --confirm 20
  int status;
  std::optional<bool> confirmed;  // nothing: the record has no "confirmed"
  std::string bcdDevice;          // of "normal_mode"; empty: none
  std::wstring lastText;          // what the console ends with
  std::optional<std::string> serial = {};  // of "normal_mode"; nothing: none
};

void PrintTo(const ConfirmCase& c, std::ostream* out) { *out << c.name; }

class ConfirmTest : public WholeRunFixture, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmTest, RecordAndStatusTellWhetherTheBoardCameBack) {
  const ConfirmCase& c = GetParam();
  const fs::path log = m_dir / "runs.log";
  std::vector<std::wstring> args{L"/f", WriteImage(kImageLength), L"--log", log.wstring()};
  if (c.confirm) args.insert(args.end(), {L"--confirm", L"20"});
  c.setUp(*this);
  EXPECT_EQ(Run(args), c.status);

  EXPECT_TRUE(sim::ConsoleText().ends_with(c.lastText)) << sim::ConsoleText();
  EXPECT_TRUE(Validates(log, "records"));
  const std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  const Json record = Json::parse(lines[0], nullptr, false);
  ASSERT_TRUE(record.is_object()) << lines[0];
  EXPECT_EQ(record.contains("confirmed") ? std::optional<bool>(record["confirmed"].get<bool>()) : std::nullopt,
            c.confirmed);
  EXPECT_EQ(record.value(Json::json_pointer("/normal_mode/bcd_device"), ""), c.bcdDevice) << lines[0];
  if (!c.bcdDevice.empty()) {
    EXPECT_EQ(record.value(Json::json_pointer("/normal_mode/vid"), ""), "6A7D");
    EXPECT_EQ(record.value(Json::json_pointer("/normal_mode/pid"), ""), "0B39");
  }
  const Json::json_pointer serial("/normal_mode/serial");
  EXPECT_EQ(record.contains(serial) ? std::optional(record[serial].get<std::string>()) : std::nullopt, c.serial);
  EXPECT_EQ(sim::OpenHandles().devices, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmTest,
    ::testing::Values(
        ConfirmCase{"BackInTime",
                    [](WholeRunFixture& f) {
                      UpdateThatSucceeds(f);
                      PlugNormalBoardAt(195000);
                    },
                    true, kExitSuccess, true, "0102", kSuccess + L"\nWaiting for Kestrum for 20 seconds...\n\n" +
                                                          kConfirmed102},
        ConfirmCase{"NeverBack", UpdateThatSucceeds, true, kExitNotConfirmed, false, "", kSuccess +
                    L"\nWaiting for Kestrum for 20 seconds...\n\n" + kNotBack20},
        ConfirmCase{"TooLate",
                    [](WholeRunFixture& f) {
                      UpdateThatSucceeds(f);
                      PlugNormalBoardAt(210000);
                    },
                    true, kExitNotConfirmed, false, "", kNotBack20},
        ConfirmCase{"BackAtAnotherPort",
                    [](WholeRunFixture& f) {
                      UpdateThatSucceeds(f);
                      PlugNormalBoardAt(190000, L"1-2");
                    },
                    true, kExitNotConfirmed, false, "", kNotBack20},
        // The ROM leaves and the board arrives during the pause: the last
        // event is an arrival, which alone reads as a failed extraction.
        ConfirmCase{"BackDuringThePause",
                    [](WholeRunFixture& f) {
                      f.Script(1000, 3000, 60000);
                      PlugNormalBoardAt(61000, L"1-1", 0x1234);
                    },
                    true, kExitSuccess, true, "1234",
                    kSuccess + L"Kestrum back in normal operation, firmware version 12.34.\n"},
        // The board's own serial, escaped as the ROM's is: it is the
        // board's text, not trusted as such.
        ConfirmCase{"BackWithItsSerial",
                    [](WholeRunFixture& f) {
                      UpdateThatSucceeds(f);
                      PlugNormalBoardAt(195000, L"1-1", 0x0102, L"KB-7\\\x1b[2J");
                    },
                    true, kExitSuccess, true, "0102", kConfirmed102, "KB-7\\\\\\u001B[2J"},
        ConfirmCase{"BackDuringThePauseWithoutConfirm",
                    [](WholeRunFixture& f) {
                      f.Script(1000, 3000, 60000);
                      PlugNormalBoardAt(61000);
                    },
                    false, kExitExtractionFailed, std::nullopt, "", kExtractionFailed},
        ConfirmCase{"SuccessWithoutConfirm",
                    [](WholeRunFixture& f) {
                      UpdateThatSucceeds(f);
                      PlugNormalBoardAt(190000);
                    },
                    false, kExitSuccess, std::nullopt, "", kSuccess},
        // A failed update is not waited on: its own status stands.
        ConfirmCase{"ExtractionFailed", [](WholeRunFixture& f) { f.Script(1000, 3000, -1); }, true,
                    kExitExtractionFailed, false, "", kExtractionFailed}),
    [](const ::testing::TestParamInfo<ConfirmCase>& c) { return std::string(c.param.name); });

// The board back during the pause ends the run at the pause's end, without
// the minute of the final check.
TEST_F(WholeRunFixture, BoardBackDuringThePauseIsConfirmedAtOnce) {
  Script(1000, 3000, 60000);
  PlugNormalBoardAt(61000);
  EXPECT_EQ(Run({L"/f", WriteImage(kImageLength), L"--confirm", L"20"}), kExitSuccess);
  EXPECT_LT(sim::NowMs(), 3000 + 180000 + 1000);
}

}  // namespace
}  // namespace kltest
