/*
 * Checks the text made for integers, numbers and times. The Format functions go through one
 * installed formatter, shared by the whole program: the fixture installs the fallback and a UTC
 * time zone so results do not depend on the machine, and puts both back afterwards.
 */
#include "core/util/locale_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

class LocaleFormatTest : public ::testing::Test {
 protected:
  LocaleFormatTest() {
    SetLocaleFormatter(std::make_shared<FallbackLocaleFormatter>());
    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer; hadTz_ tells an unset variable
    // from an empty one.
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  ~LocaleFormatTest() override {
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    // Null brings back the default formatter.
    SetLocaleFormatter(nullptr);
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(LocaleFormatTest, IntegersAreGroupedWithoutDecimals) {
  struct Case {
    int32_t value;
    const char* expected;
  } cases[] = {
      {0, "0"},           {999, "999"},         {1000, "1,000"},
      {1234567, "1,234,567"}, {-1234567, "-1,234,567"}, {INT32_MIN, "-2,147,483,648"},
  };
  // INT32_MIN has no positive counterpart in 32 bits, so it catches a plain negation.
  for (const Case& c : cases) EXPECT_EQ(FormatLocaleInteger(c.value), c.expected) << c.value;
}

TEST_F(LocaleFormatTest, NumbersGetTwoDecimals) {
  EXPECT_EQ(FormatLocaleNumber(0.0f), "0.00");
  EXPECT_EQ(FormatLocaleNumber(1234.5f), "1,234.50");
  // Rounds to zero and must lose its minus sign.
  EXPECT_EQ(FormatLocaleNumber(-0.001f), "0.00");
  EXPECT_EQ(FormatLocaleNumber(-2.5f), "-2.50");
  // 21 digits, 6 separators and 2 decimals with their point make about 30 characters, far below
  // the bound.
  EXPECT_EQ(FormatLocaleNumber(3.0e20f).size() <= 255u, true);
}

TEST_F(LocaleFormatTest, DateAndTimeInUsConventions) {
  // Hour 0 is written as 12 AM and hour 12 as 12 PM; month, day and hour are not padded.
  EXPECT_EQ(FormatLocaleDateTime(0), "1/1/1970 12:00:00 AM");
  EXPECT_EQ(FormatLocaleDateTime(1700000000), "11/14/2023 10:13:20 PM");
  EXPECT_EQ(FormatLocaleDateTime(1700000000 - 13 * 3600), "11/14/2023 9:13:20 AM");
  EXPECT_EQ(FormatLocaleDateTime(951782400 + 12 * 3600), "2/29/2000 12:00:00 PM");
}

TEST_F(LocaleFormatTest, AnInstalledFormatterIsUsed) {
  struct Fixed : LocaleFormatter {
    std::string Integer(int32_t v) override { return "i" + std::to_string(v); }
    std::string Number(double) override { return "n"; }
    std::string DateTime(int64_t) override { return "d"; }
  };
  SetLocaleFormatter(std::make_shared<Fixed>());
  EXPECT_EQ(FormatLocaleInteger(5), "i5");
  EXPECT_EQ(FormatLocaleNumber(1), "n");
  EXPECT_EQ(FormatLocaleDateTime(1), "d");
}

TEST_F(LocaleFormatTest, TheDefaultFallsBackForTheCLocaleAndMissingLocales) {
  const char* saved = std::getenv("LC_ALL");
  const std::string savedText = saved != nullptr ? saved : "";
  for (const char* name : {"C", "C.UTF-8", "POSIX", "xx_NOWHERE.UTF-8"}) {
    SCOPED_TRACE(name);
    ::setenv("LC_ALL", name, 1);
    // Drops the fixture's formatter, so the default has to cope with this LC_ALL.
    SetLocaleFormatter(nullptr);
    EXPECT_EQ(FormatLocaleInteger(1234567), "1,234,567");
    EXPECT_EQ(FormatLocaleDateTime(0), "1/1/1970 12:00:00 AM");
  }
  if (saved != nullptr) {
    ::setenv("LC_ALL", savedText.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
}

}  // namespace
