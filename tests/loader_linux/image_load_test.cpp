// Image files that cannot be loaded whole are refused before any device is
// looked for, on the real Linux face where such files exist.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "app/run_wmain.h"
#include "platform/posix/locale_text.h"
#include "report/exit_status.h"

namespace {

// The path's bytes are read as the program's own start reads its arguments.
int RunWithImage(const std::string& path) {
  std::fflush(stdout);
  return RunWmain({L"kestrumloader", L"/f", platform::posix::FromLocaleBytes(path)});
}

TEST(ImageLoad, FileReadShortIsRefused) {
  // Attribute files state a size larger than what a read gives.
  const std::string attribute = "/sys/kernel/uevent_seqnum";
  struct stat info {};
  if (::stat(attribute.c_str(), &info) != 0 || info.st_size <= 64) GTEST_SKIP() << "no short-reading file here";
  EXPECT_EQ(RunWithImage(attribute), kExitImageReadFailed);
}

TEST(ImageLoad, FileOfFourGibibytesIsRefusedBeforeAnyAllocation) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrum-huge-" + std::to_string(::getpid()) + ".sb");
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Sparse: no disk is used.
    ASSERT_EQ(::ftruncate(::fileno(file), 0x100000000LL), 0);
    std::fclose(file);
  }
  EXPECT_EQ(RunWithImage(path.string()), kExitImageTooLarge);
  std::filesystem::remove(path);
}

TEST(ImageLoad, FilesThatAreNotRegularAreRefusedAtOnce) {
  // A FIFO without a writer would block a plain open for ever; a directory
  // and a character device have no length to load.
  const std::filesystem::path fifo =
      std::filesystem::temp_directory_path() / ("kestrum-fifo-" + std::to_string(::getpid()) + ".sb");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/tmp"), std::string("/dev/zero")}) {
    EXPECT_EQ(RunWithImage(path), kExitImageOpenFailed) << path;
  }
  std::filesystem::remove(fifo);
}

TEST(ImageLoad, NameInAnotherEncodingThanTheLocaleOpens) {
  // Under the C locale every byte from 0x80 up is unreadable text; the file
  // is still found. Empty, so that it is refused right after its open.
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kestrum-\xFC" + std::to_string(::getpid()) + ".sb")).string();
  std::fclose(std::fopen(path.c_str(), "wb"));
  EXPECT_EQ(RunWithImage(path), kExitNoImage);
  std::filesystem::remove(path);
}

TEST(ImageLoad, NamesShapedLikeDevicePathsAreFiles) {
  // Only paths the device listing handed out are devices; these are files
  // in the current folder. Empty, so that each is refused right after its open.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrum-names-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  for (const std::string name : {"\\\\?\\fw.sb", "\\\\?\\hid#vid_15a2&pid_004f#0003:15A2:004F.0001#hidraw0"}) {
    std::fclose(std::fopen(name.c_str(), "wb"));
    EXPECT_EQ(RunWithImage(name), kExitNoImage) << name;
  }
  std::filesystem::current_path(before);
  std::filesystem::remove_all(folder);
}

}  // namespace
