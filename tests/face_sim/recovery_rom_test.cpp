// The recovery ROM model: it accepts exactly the loader's download protocol,
// names what is wrong with anything else, and misbehaves on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "hiddevice/known_devices.h"
#include "platform/util/handle.h"
#include "platform/sim/recovery_rom.h"
#include "platform/sim/sha256.h"
#include "platform/sim/sim.h"

namespace {

using Report = std::vector<BYTE>;

constexpr USHORT kOutputLength = 65;  // 64 image bytes per data report
constexpr USHORT kInputLength = 9;

// Byte 0 is the report ID, bytes 1 to 31 hold the block and bytes 32 to 64 stay 0xDB. In the
// report the signature is at 1 to 4, the little-endian length at 9 to 12 and the big-endian length
// at 17 to 20. A length of 130 puts 0x82 at bytes 9 and 20. The malformed cases below rely on
// these positions.
Report CommandReport(std::uint32_t length) {
  Report report(kOutputLength, 0xDB);
  // Elements without an initializer are zero, so the block ends in eleven zeros and not in 0xDB.
  const BYTE block[31] = {'B', 'L', 'T', 'C', 1, 0, 0, 0, static_cast<BYTE>(length), static_cast<BYTE>(length >> 8),
                          static_cast<BYTE>(length >> 16), static_cast<BYTE>(length >> 24), 0, 0, 0, 2,
                          static_cast<BYTE>(length >> 24), static_cast<BYTE>(length >> 16),
                          static_cast<BYTE>(length >> 8), static_cast<BYTE>(length)};
  report[0] = 1;
  std::copy(std::begin(block), std::end(block), report.begin() + 1);
  return report;
}

// The data reports for `image`, in order.
std::vector<Report> DataReports(const Report& image) {
  std::vector<Report> reports;
  // Steps by the 64 image bytes a report carries: 130 bytes give reports with 64, 64 and 2 of
  // them. An empty image gives no report.
  for (std::size_t at = 0; at < image.size(); at += kOutputLength - 1) {
    // A new report on each pass keeps the unused tail of the last one at 0xDB instead of bytes
    // from the report before.
    Report report(kOutputLength, 0xDB);
    report[0] = 2;
    const std::size_t n = std::min<std::size_t>(kOutputLength - 1, image.size() - at);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(at), n, report.begin() + 1);
    reports.push_back(report);
  }
  return reports;
}

// The pattern repeats only after 256 bytes, so neighbouring 64-byte pieces differ and a swapped or
// repeated report shows in the comparison. Image(3) is 1, 8, 15.
Report Image(std::size_t length) {
  Report image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = static_cast<BYTE>(i * 7 + 1);
  return image;
}

// The OVERLAPPED must stay the first member, because Record() casts its address back to the
// Completion. An error of 0xFFFFFFFF means that no routine has run.
struct Completion {
  OVERLAPPED overlapped{};
  DWORD error = 0xFFFFFFFF;
  DWORD bytes = 0;
};

void CALLBACK Record(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  auto* completion = reinterpret_cast<Completion*>(overlapped);
  completion->error = error;
  completion->bytes = bytes;
}

// The fixture and the simulated interface share one ROM object, so a test can set faults on `rom`
// and later ask it what arrived. Faults have to be set before the write they concern.
class RomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    sim::HidInterface iface;
    iface.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
    iface.outputReportLength = kOutputLength;
    iface.inputReportLength = kInputLength;
    iface.model = rom;
    id = sim::AddSilently(iface);
    device.reset(::CreateFileW(iface.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(device);
  }
  // Writes one report and lets its routine run; the error of a write that
  // could not start is GetLastError's.
  Completion Write(const Report& report) {
    // Lives on the stack, which is enough because Write() does not return before the routine has
    // run or the write has failed to start.
    Completion completion;
    // A write that does not start queues no routine, so going on to the endless sleep below would
    // have nothing to wake it.
    if (!::WriteFileEx(device.get(), report.data(), static_cast<DWORD>(report.size()), &completion.overlapped,
                       &Record)) {
      completion.error = ::GetLastError();
      return completion;
    }
    ::SleepEx(INFINITE, TRUE);
    return completion;
  }
  // A fresh machine and ROM.
  void Restart() {
    // The handle belongs to the machine that SetUp() resets, so it is closed first. The new ROM
    // must also exist before SetUp() hands it to the interface.
    device.reset();
    rom = std::make_shared<sim::RecoveryRom>();
    SetUp();
  }
  void Send(const std::vector<Report>& reports) {
    // Results are dropped here; a test that cares about a write's error calls Write() itself.
    for (const Report& report : reports) Write(report);
  }
  // The status report, or nothing within `limitMs`.
  std::optional<Report> ReadStatus(DWORD limitMs) {
    Report input(kInputLength, 0);
    Completion completion;
    EXPECT_TRUE(::ReadFileEx(device.get(), input.data(), kInputLength, &completion.overlapped, &Record));
    // On a timeout the read is still pending and points at the two locals above. It is cancelled,
    // and a second alertable sleep lets its routine run while they still exist.
    if (::SleepEx(limitMs, TRUE) != WAIT_IO_COMPLETION) {
      ::CancelIo(device.get());
      ::SleepEx(0, TRUE);
      return std::nullopt;
    }
    return input;
  }

  std::shared_ptr<sim::RecoveryRom> rom = std::make_shared<sim::RecoveryRom>();
  int id = 0;
  platform::UniqueFileHandle device;
};

TEST_F(RomTest, WellFormedDownloadIsReassembledAndAnswered) {
  const Report image = Image(130);
  Send({CommandReport(130)});
  Send(DataReports(image));
  const std::optional<Report> status = ReadStatus(INFINITE);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0], 3);
  // Virtual time: the status comes 1 ms after the last data report unless SetStatusDelayMs() says
  // otherwise.
  EXPECT_EQ(sim::NowMs(), 1);
  EXPECT_TRUE(rom->Complete());
  EXPECT_TRUE(rom->Violations().empty());
  // The third report holds 2 image bytes and 62 of padding; the equality shows that the padding
  // was cut off by the announced length.
  EXPECT_EQ(rom->Image(), image);
  EXPECT_EQ(rom->DataReportCount(), 3);
  EXPECT_EQ(rom->CommandReports(), std::vector<Report>{CommandReport(130)});
  EXPECT_EQ(rom->ImageSha256Hex(), sim::Sha256Hex(image));
}

TEST_F(RomTest, MalformedSequencesAreNamed) {
  struct Case {
    const char* violation;
    std::function<std::vector<Report>()> reports;
  };
  // Three bytes fit in one data report: bytes 1 to 3 are image and byte 4 onwards is padding,
  // which makes byte 10 below a padding byte.
  const Report image = Image(3);
  const Case cases[] = {
      {"data report before the command report", [&] { return DataReports(image); }},
      {"signature is not BLTC",
       [&] {
         Report command = CommandReport(3);
         // Byte 4 is the C of the signature.
         command[4] = 'X';
         return std::vector<Report>{command};
       }},
      {"big-endian length differs",
       [&] {
         Report command = CommandReport(3);
         // Byte 20 is the lowest byte of the big-endian length, which now says 4 while the
         // little-endian one still says 3.
         command[20] = 4;
         return std::vector<Report>{command};
       }},
      {"command report byte 40 is not 0xDB",
       [&] {
         Report command = CommandReport(3);
         command[40] = 0;
         return std::vector<Report>{command};
       }},
      {"padding byte 10 is not 0xDB",
       [&] {
         Report data = DataReports(image)[0];
         data[10] = 0;
         return std::vector<Report>{CommandReport(3), data};
       }},
      {"report of 64 bytes",
       [&] {
         Report data = DataReports(image)[0];
         data.pop_back();
         return std::vector<Report>{CommandReport(3), data};
       }},
      {"data report after the last one", [&] { return std::vector<Report>{CommandReport(3), DataReports(image)[0],
                                                                          DataReports(image)[0]}; }},
      {"a second command report", [&] { return std::vector<Report>{CommandReport(3), CommandReport(3)}; }},
      {"unknown report ID 9", [&] { return std::vector<Report>{Report(kOutputLength, 9)}; }},
  };
  for (const Case& c : cases) {
    // The ROM keeps its violations and its place in the protocol, so each case needs a new one.
    Restart();
    Send(c.reports());
    const std::vector<std::string> violations = rom->Violations();
    // Holds even where the whole image arrived before the extra data report: a violation rules out
    // completion.
    EXPECT_FALSE(rom->Complete()) << c.violation;
    // Looks for the text within each message, so a message may say more and other violations may
    // stand beside it.
    EXPECT_TRUE(std::any_of(violations.begin(), violations.end(),
                            [&c](const std::string& v) { return v.find(c.violation) != std::string::npos; }))
        << c.violation << "\n got: " << (violations.empty() ? "nothing" : violations.front());
  }
}

TEST_F(RomTest, WriteFaultsEndTheWritesAsAsked) {
  // The first argument is the write's index from 0. The three faults differ in where they show:
  // the call itself fails, the routine gets an error, or the routine reports success with 10 of
  // the 65 bytes.
  rom->RefuseWrite(0, ERROR_GEN_FAILURE);
  rom->FailWrite(1, ERROR_INVALID_PARAMETER);
  rom->ShortWrite(2, 10);
  const Completion refused = Write(CommandReport(3));
  const Completion failed = Write(CommandReport(3));
  const Completion shortened = Write(CommandReport(3));
  EXPECT_EQ(refused.error, ERROR_GEN_FAILURE);
  // The routine never ran, so this is still the initial value.
  EXPECT_EQ(refused.bytes, 0u);
  EXPECT_EQ(failed.error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(shortened.error, 0u);
  EXPECT_EQ(shortened.bytes, 10u);
  // None of them reached the protocol.
  EXPECT_TRUE(rom->CommandReports().empty());
  // The refused write counts as well, which keeps the indexes above in step with the calls.
  EXPECT_EQ(rom->WriteCount(), 3);
}

TEST_F(RomTest, VanishingAfterAWriteUnplugsTheInterface) {
  // Write 0 is the command, so write 1 is the first data report. It still succeeds, and the one
  // after it finds the device gone.
  rom->VanishAfterWrite(1);
  // 200 bytes need four data reports, so the ROM is still waiting for more when it vanishes.
  const Report image = Image(200);
  Send({CommandReport(200)});
  EXPECT_EQ(Write(DataReports(image)[0]).error, 0u);
  EXPECT_EQ(Write(DataReports(image)[1]).error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(rom->DataReportCount(), 1);
  EXPECT_FALSE(rom->Complete());
}

TEST_F(RomTest, StatusCanComeLateOrNever) {
  const Report image = Image(64);
  rom->SetStatusDelayMs(50);
  Send({CommandReport(64)});
  Send(DataReports(image));
  EXPECT_FALSE(ReadStatus(10));
  EXPECT_TRUE(ReadStatus(INFINITE));
  // 50 and not 60: the delay runs from the last data report, not from the second read. The
  // cancelled read did not use up the status either.
  EXPECT_EQ(sim::NowMs(), 50);

  // The new ROM also drops the 50 ms delay set above.
  Restart();
  rom->SendNoStatus();
  Send({CommandReport(64)});
  Send(DataReports(image));
  // Completion depends on the image alone, not on a status having been delivered.
  EXPECT_TRUE(rom->Complete());
  EXPECT_FALSE(ReadStatus(1000));
}

TEST(Sha256Test, KnownVectors) {
  const auto digestOf = [](const std::string& text) {
    return sim::Sha256Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  };
  // The padding's edges: 55 bytes fit one block, 56 need two, 64 fill one.
  const std::pair<std::string, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Prints the length instead of the text, which can be a million characters.
  for (const auto& [text, digest] : cases) EXPECT_EQ(digestOf(text), digest) << text.size() << " bytes";
}

}  // namespace
