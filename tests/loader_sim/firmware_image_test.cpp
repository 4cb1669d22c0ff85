// Loading the image on its own: whole files only, refused at the length the
// download can announce, with the console's message for each refusal.
#include <cstdio>
#include <string>

#include "driver/firmware_image.h"
#include "whole_run_fixture.h"

namespace kltest {
namespace {

class FirmwareImageTest : public WholeRunFixture {
 protected:
  // A file of `length` bytes, sparse: a length of gigabytes costs no disk.
  std::wstring SparseFile(std::uint64_t length) {
    const fs::path path = m_dir / "sparse.sb";
    std::fclose(std::fopen(path.c_str(), "wb"));
    fs::resize_file(path, length);
    return path.wstring();
  }
};

TEST_F(FirmwareImageTest, ReadsTheWholeFileByteForByte) {
  const std::wstring file = WriteImage(5000);
  FirmwareImage image;
  EXPECT_EQ(LoadFirmwareImage(file, image), kExitSuccess);
  ASSERT_EQ(image.length, 5000u);
  for (std::size_t i = 0; i < 5000; ++i) ASSERT_EQ(image.bytes.get()[i], static_cast<BYTE>(i * 7)) << i;
  EXPECT_EQ(sim::ConsoleText(), L"");
}

TEST_F(FirmwareImageTest, EmptyFileLeavesTheImageEmpty) {
  FirmwareImage image;
  EXPECT_EQ(LoadFirmwareImage(SparseFile(0), image), kExitSuccess);
  EXPECT_EQ(image.length, 0u);
  EXPECT_FALSE(image.bytes);
}

// The limit is the download's: a file of exactly that length is taken (here
// it then finds no memory), one byte more is refused before any allocation.
TEST_F(FirmwareImageTest, TheDownloadsLimitDecides) {
  struct Case {
    std::uint64_t length;
    const wchar_t* message;
  };
  for (const Case& c :
       {Case{CStHidDevice::kMaxImageLength, L" does not fit in memory: 4294967295 bytes.\n"},
        Case{CStHidDevice::kMaxImageLength + 1, L" is too large: 4294967296 bytes, at most 4294967295 can be loaded.\n"}}) {
    sim::Reset();
    sim::FailAllocationsAfter(0);
    const std::wstring file = SparseFile(c.length);
    FirmwareImage image;
    EXPECT_EQ(LoadFirmwareImage(file, image), kExitImageTooLarge);
    EXPECT_EQ(sim::ConsoleText(), L"Firmware file " + file + c.message);
    EXPECT_FALSE(image.bytes);
  }
}

TEST_F(FirmwareImageTest, MissingFileGivesTheSystemsCode) {
  const std::wstring missing = (m_dir / "missing.sb").wstring();
  FirmwareImage image;
  EXPECT_EQ(LoadFirmwareImage(missing, image), kExitImageOpenFailed);
  EXPECT_EQ(sim::ConsoleText(), L"Firmware file " + missing + L" failed to open. errcode is 2\n");
}

}  // namespace
}  // namespace kltest
