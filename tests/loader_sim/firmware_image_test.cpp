// Loading the image on its own: whole files only, refused at the length the
// download can announce, with the console's message for each refusal.
#include "driver/firmware_image.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/exit_status.h"
#include "sim_fixture.h"

namespace kltest {
namespace {

namespace fs = std::filesystem;

class FirmwareImageTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    m_dir = fs::path(::testing::TempDir()) / ("kestrum-image-" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    SimTest::TearDown();
    fs::remove_all(m_dir);
  }
  // A file of `length` bytes, sparse: a length of gigabytes costs no disk.
  std::wstring SparseFile(std::uint64_t length) {
    const fs::path path = m_dir / "fw.sb";
    std::fclose(std::fopen(path.c_str(), "wb"));
    fs::resize_file(path, length);
    return path.wstring();
  }
  fs::path m_dir;
};

TEST_F(FirmwareImageTest, ReadsTheWholeFileByteForByte) {
  const fs::path path = m_dir / "fw.sb";
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 31 + (i >> 8));
  std::ofstream(path, std::ios::binary) << bytes;
  FirmwareImage image;
  EXPECT_EQ(LoadFirmwareImage(path.wstring(), image), kExitSuccess);
  ASSERT_EQ(image.length, bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.bytes.get()), bytes.size()), bytes);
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
    int status;
    const wchar_t *message;
  };
  for (const Case &c :
       {Case{CStHidDevice::kMaxImageLength, kExitImageTooLarge, L" does not fit in memory: 4294967295 bytes.\n"},
        Case{CStHidDevice::kMaxImageLength + 1, kExitImageTooLarge,
             L" is too large: 4294967296 bytes, at most 4294967295 can be "
             L"loaded.\n"}}) {
    sim::Reset();
    sim::FailAllocationsAfter(0);
    const std::wstring file = SparseFile(c.length);
    FirmwareImage image;
    EXPECT_EQ(LoadFirmwareImage(file, image), c.status);
    EXPECT_EQ(sim::ConsoleText(), L"Firmware file " + file + c.message);
    EXPECT_FALSE(image.bytes);
  }
}

TEST_F(FirmwareImageTest, MissingFileGivesTheSystemsCode) {
  FirmwareImage image;
  EXPECT_EQ(LoadFirmwareImage((m_dir / "missing.sb").wstring(), image), kExitImageOpenFailed);
  EXPECT_EQ(sim::ConsoleText(),
            L"Firmware file " + (m_dir / "missing.sb").wstring() + L" failed to open. errcode is 2\n");
}

}  // namespace
}  // namespace kltest
