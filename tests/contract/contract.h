// The contract of platform/win32api.h, checked the same way on every face.
// A case is written once with CONTRACT_CASE, VERIFY, VERIFY_EQ and REQUIRE
// (which ends the case); on Linux
// it becomes a GoogleTest test, on Windows a case of the small runner in
// tests/face_windows/check.h. Each face links one fixture file that gives
// its name, its clock and a device (device_<face>.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/util/handle.h"
#include "platform/win32api.h"

namespace contract {

// "simulated", "linux" or "windows": every failure names it.
const char* FaceName();
// Runs before each case: the simulated machine starts afresh.
void BeginCase();
// Whether a Device can give a serial number string: not on Windows, where
// the system's own HID library asks the USB device, which Wine lacks.
bool SerialsPlayed();
// The path of child_helper.cpp's program, built beside the cases.
std::wstring HelperPath();
// Milliseconds on the face's clock (virtual on the simulated machine).
std::int64_t NowMs();

// A device handle as the loader holds one, opened for overlapped I/O, and
// the device at its far end, played by the test: what the device sends
// arrives whole as one input report, what the handle writes it receives
// whole.
class Device {
 public:
  // `serial`: the USB serial number string the device gives, where the
  // face can play one (SerialsPlayed).
  explicit Device(DWORD access = GENERIC_READ | GENERIC_WRITE, const wchar_t* serial = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Opened() const { return m_handle.valid(); }
  HANDLE Handle() const { return m_handle.get(); }
  // Closes the handle before the end of the case.
  BOOL CloseHandleNow() { return ::CloseHandle(m_handle.release()); }
  bool Sends(std::span<const BYTE> report);
  // The oldest report the device has received and not yet taken; empty
  // when there is none.
  std::vector<BYTE> Received();

 private:
  // The far end, the face's own; it outlives the handle.
  struct FarEnd;
  std::unique_ptr<FarEnd> m_far;
  platform::UniqueFileHandle m_handle;
};

// The faces that run on the system's own clock.
inline std::int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace contract

#ifdef _WIN32

#include <concepts>
#include <cstdio>
#include <string_view>
#include <utility>

#include "tests/face_windows/check.h"

namespace contract {
inline void Fail(const char* file, int line, const char* condition) {
  std::printf("  %s(%d): %s failed on the %s face\n", file, line, condition, FaceName());
  ++::wintest::FailuresInCase();
}
// Integers and text, which is all the cases compare.
template <std::integral A, std::integral B>
void VerifyEqual(const char* file, int line, const char* text, const A& actual, const B& expected) {
  if (std::cmp_equal(actual, expected)) return;
  Fail(file, line, text);
  std::printf("    got %lld, expected %lld\n", static_cast<long long>(actual), static_cast<long long>(expected));
}
inline void VerifyEqual(const char* file, int line, const char* text, std::string_view actual,
                        std::string_view expected) {
  if (actual == expected) return;
  Fail(file, line, text);
  std::printf("    got \"%.*s\", expected \"%.*s\"\n", static_cast<int>(actual.size()), actual.data(),
              static_cast<int>(expected.size()), expected.data());
}
}  // namespace contract

#define VERIFY(condition) ((condition) ? static_cast<void>(0) : ::contract::Fail(__FILE__, __LINE__, #condition))
#define VERIFY_EQ(actual, expected) \
  ::contract::VerifyEqual(__FILE__, __LINE__, #actual " == " #expected, (actual), (expected))
#define REQUIRE(condition)                                       \
  do {                                                           \
    if (!(condition)) {                                          \
      ::contract::Fail(__FILE__, __LINE__, "REQUIRE(" #condition ")"); \
      return;                                                    \
    }                                                            \
  } while (false)
#define CONTRACT_CASE(name)  \
  static void name##Body();  \
  TEST_CASE(name) {          \
    ::contract::BeginCase(); \
    name##Body();            \
  }                          \
  static void name##Body()

#else

#include <gtest/gtest.h>

#define VERIFY(condition) EXPECT_TRUE(condition) << "on the " << ::contract::FaceName() << " face"
#define VERIFY_EQ(actual, expected) EXPECT_EQ(actual, expected) << "on the " << ::contract::FaceName() << " face"
#define REQUIRE(condition) ASSERT_TRUE(condition) << "on the " << ::contract::FaceName() << " face"
#define CONTRACT_CASE(name)  \
  static void name##Body();  \
  TEST(Contract, name) {     \
    ::contract::BeginCase(); \
    name##Body();            \
  }                          \
  static void name##Body()

#endif
