// Arguments and file names are bytes; whatever the locale, the bytes that
// came in are the bytes that go out.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/posix/locale_text.h"

namespace {

using platform::posix::FromLocaleBytes;
using platform::posix::ToLocaleBytes;
using platform::posix::ToLocaleText;

class LocaleText : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << GetParam() << " is not on this machine";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(LocaleText, AnyBytesComeBackWhole) {
  const std::string cases[] = {
      "firmware.sb",
      "fw-\xC3\xBC.sb",      // UTF-8
      "fw-\xFC.sb",          // Latin-1
      "\xC3",                // a sequence cut short at the end
      "\xC3(x\xE2\x82",      // a bad continuation, then a cut one
      "\xED\xB2\x80",        // an encoded surrogate
      std::string("a\0b", 3),
  };
  for (const std::string& bytes : cases) {
    EXPECT_EQ(ToLocaleBytes(FromLocaleBytes(bytes)), bytes) << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleText, ::testing::Values("C", "C.UTF-8"));

TEST(LocaleTextUtf8, ReadsTextAsTextAndShowsWhatItCannotEncode) {
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale here";
  EXPECT_EQ(FromLocaleBytes("fw-\xC3\xBC.sb"), L"fw-\u00FC.sb");
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(ToLocaleBytes(L"fw-\u00FC.sb"), std::nullopt);
  EXPECT_EQ(ToLocaleText(L"fw-\u00FC.sb"), "fw-?.sb");
}

}  // namespace
