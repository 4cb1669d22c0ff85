// Distinct causes of a failed open keep distinct codes, and each code
// shown to the user comes with the system's own description.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/posix/locale_text.h"
#include "platform/posix/regular_file.h"
#include "platform/posix/win32_error.h"

namespace {

TEST(ErrorText, OpenFailuresOfDifferentCausesKeepTheirOwnCodeAndDescription) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrum-errors-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink("loop", folder / "loop");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(folder / "missing").string(), ENOENT},
      {(folder / "loop").string(), ELOOP},
      {(folder / std::string(300, 'n')).string(), ENAMETOOLONG},
  };
  std::vector<DWORD> codes;
  for (const auto& c : cases) {
    platform::posix::RegularFile file;
    const DWORD code = file.OpenForReading(platform::posix::FromLocaleBytes(c.path).c_str());
    EXPECT_EQ(code, platform::posix::Win32ErrorFromErrno(c.error)) << c.path;
    EXPECT_NE(platform::SystemErrorText(code).find(platform::posix::FromLocaleBytes(std::strerror(c.error))),
              std::wstring::npos)
        << c.path;
    for (DWORD earlier : codes) EXPECT_NE(code, earlier) << c.path;
    codes.push_back(code);
  }
  std::filesystem::remove_all(folder);
}

// An errno value without a Win32 code of its own, such as a socket family
// that a sandbox refuses, still tells its own number and text, and is no
// code the program tests.
TEST(ErrorText, AnErrnoWithoutACodeOfItsOwnKeepsItsNumberAndText) {
  std::vector<DWORD> codes;
  for (const int error : {EAFNOSUPPORT, EPROTO, ECONNREFUSED}) {
    const DWORD code = platform::posix::Win32ErrorFromErrno(error);
    EXPECT_EQ(platform::posix::ErrnoOfCode(code), error);
    const std::wstring expected =
        platform::posix::FromLocaleBytes(std::strerror(error)) + L" (errno " + std::to_wstring(error) + L")";
    EXPECT_EQ(platform::SystemErrorText(code), expected);
    for (const DWORD tested : {ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED, ERROR_DEVICE_NOT_CONNECTED, WAIT_TIMEOUT}) {
      EXPECT_NE(code, tested) << error;
      EXPECT_EQ(platform::posix::ErrnoOfCode(tested), 0) << tested;
    }
    for (DWORD earlier : codes) EXPECT_NE(code, earlier) << error;
    codes.push_back(code);
  }
}

TEST(ErrorText, RunningOutOfDescriptorsIsNotAGeneralFailure) {
  EXPECT_NE(platform::posix::Win32ErrorFromErrno(EMFILE), ERROR_GEN_FAILURE);
  EXPECT_NE(platform::posix::Win32ErrorFromErrno(EMFILE), platform::posix::Win32ErrorFromErrno(ENFILE));
  EXPECT_EQ(platform::SystemErrorText(ERROR_GEN_FAILURE), L"An unexpected system error");
  EXPECT_EQ(platform::SystemErrorText(WAIT_TIMEOUT), L"The wait operation timed out");
}

}  // namespace
