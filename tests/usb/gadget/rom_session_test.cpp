// The ROM simulator is the judge of the end-to-end tests: these make sure it
// rejects what a faulty host could send, and frames reports the way the
// gadget's function hands them over.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "tests/usb/download_reports.h"
#include "tests/usb/gadget/report_framer.h"
#include "tests/usb/gadget/rom_session.h"

namespace usbrig {
namespace {

constexpr std::size_t kPayload = 1024;
using Reports = std::vector<std::vector<std::uint8_t>>;

// The bytes count up from 7 and wrap after 255, so the pattern repeats every 256 bytes.
std::vector<std::uint8_t> Image(std::size_t length) {
  std::vector<std::uint8_t> image(length);
  std::iota(image.begin(), image.end(), std::uint8_t{7});
  return image;
}

// The results of Accept can be ignored, since a failed session stays failed and the final state
// tells of a fault in any report.
RomSession Play(const Reports& reports, std::size_t imageLength) {
  RomSession rom(Image(imageLength), kPayload);
  for (const auto& report : reports) rom.Accept(report);
  return rom;
}

TEST(RomSession, TakesWholeDownloadsAtTheEdgesOfTheReportSize) {
  // One byte leaves a report nearly all filler, kPayload fills one exactly, and one byte more
  // spills into a second. 0x12345 is 74565 bytes: 72 full reports and 837 bytes in the 73rd.
  for (const std::size_t length : {std::size_t{1}, kPayload, kPayload + 1, 2 * kPayload, std::size_t{0x12345}}) {
    const auto rom = Play(DownloadReports(Image(length), kPayload), length);
    EXPECT_EQ(rom.state(), RomSession::State::complete) << length << ": " << rom.fault();
    EXPECT_EQ(rom.dataReports(), (length + kPayload - 1) / kPayload);
  }
}

TEST(RomSession, RejectsEveryKindOfFaultyDownload) {
  // One byte over a full payload gives three reports to spoil: r[0] is the command, r[1] is full
  // of image bytes, and r[2] holds one image byte and 1023 of filler.
  constexpr std::size_t kLength = kPayload + 1;
  struct Case {
    const char* what;
    std::function<void(Reports&)> spoil;
  };
  // Indices count the ID byte, so r[0][9] and r[0][20] are the low bytes of the two lengths.
  // Flipping both turns 1025 into 1024 twice over, which only the comparison with the expected
  // size catches. The report sent twice passes on its one image byte, 7 again at offset 1024, and
  // fails on the padding.
  const Case cases[] = {
      {"signature", [](Reports& r) { r[0][4] = 'D'; }},
      {"tag", [](Reports& r) { r[0][5] = 2; }},
      {"big-endian length", [](Reports& r) { r[0][20] ^= 1; }},
      {"both lengths wrong alike", [](Reports& r) { r[0][9] ^= 1, r[0][20] ^= 1; }},
      {"command", [](Reports& r) { r[0][16] = 3; }},
      {"block tail", [](Reports& r) { r[0][31] = 1; }},
      {"command filler", [](Reports& r) { r[0].back() = 0; }},
      {"data ID", [](Reports& r) { r[1][0] = 1; }},
      {"image byte", [](Reports& r) { r[1][500] ^= 0x40; }},
      {"last report's image byte", [](Reports& r) { r[2][1] ^= 1; }},
      {"padding", [](Reports& r) { r[2].back() = 0; }},
      {"short report", [](Reports& r) { r[1].pop_back(); }},
      {"report sent twice", [](Reports& r) { r.insert(r.begin() + 2, r[1]); }},
      {"report after the last", [](Reports& r) { r.push_back(r[2]); }},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one fault cannot hide behind another.
    auto reports = DownloadReports(Image(kLength), kPayload);
    c.spoil(reports);
    const auto rom = Play(reports, kLength);
    EXPECT_EQ(rom.state(), RomSession::State::failed) << c.what;
  }
}

TEST(ReportFramer, ReassemblesReportsFromPacketsOfAnySize) {
  const auto reports = DownloadReports(Image(3000), kPayload);
  std::vector<std::uint8_t> stream;
  for (const auto& report : reports) stream.insert(stream.end(), report.begin(), report.end());
  // The command and three data reports make 4100 bytes. Packets of 1024 straddle the report
  // borders, and the whole stream at once makes Next cut four reports from a single Feed.
  for (const std::size_t packet : {std::size_t{1}, std::size_t{64}, kPayload, stream.size()}) {
    ReportFramer framer({{1, kPayload + 1}, {2, kPayload + 1}});
    Reports framed;
    for (std::size_t at = 0; at < stream.size(); at += packet) {
      framer.Feed(std::span(stream).subspan(at, std::min(packet, stream.size() - at)));
      while (auto report = framer.Next()) framed.push_back(std::move(*report));
    }
    EXPECT_EQ(framed, reports) << "packets of " << packet;
    EXPECT_EQ(framer.Pending(), 0u);
  }
}

TEST(ReportFramer, StopsAtAnUnknownReportId) {
  ReportFramer framer(std::map<std::uint8_t, std::size_t>{{1, 4}});
  // The 9 stands where the second report's ID belongs. The last four bytes would make a good
  // report, but the framer does not search ahead for it.
  const std::uint8_t stream[] = {1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0};
  framer.Feed(stream);
  EXPECT_TRUE(framer.Next());
  EXPECT_FALSE(framer.Next());
  EXPECT_EQ(framer.BadId(), 9);
}

}  // namespace
}  // namespace usbrig
