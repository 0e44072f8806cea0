// Numbers, dates and times in the user's locale, for list views and folder texts.
//
// The formatter is replaceable (SetLocaleFormatter). The default follows the process environment's
// LC_NUMERIC and LC_TIME when that locale is installed and is not "C"/"POSIX"; otherwise the fixed
// US-English conventions of FallbackLocaleFormatter. Results are cut at 255 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class LocaleFormatter {
 public:
  virtual ~LocaleFormatter() = default;
  // Digit grouping, no fractional part.
  virtual std::string Integer(int32_t value) = 0;
  // Digit grouping and the locale's number of fractional digits.
  virtual std::string Number(double value) = 0;
  // Local date, one blank, local time; `time` in seconds since 1970.
  virtual std::string DateTime(int64_t time) = 0;
};

// "," every three digits, "." and two fractional digits, "M/d/yyyy h:mm:ss AM".
class FallbackLocaleFormatter : public LocaleFormatter {
 public:
  std::string Integer(int32_t value) override;
  std::string Number(double value) override;
  std::string DateTime(int64_t time) override;
};

// The process-wide formatter; null restores the default. Thread-safe.
std::shared_ptr<LocaleFormatter> CurrentLocaleFormatter();
void SetLocaleFormatter(std::shared_ptr<LocaleFormatter> formatter);

std::string FormatLocaleInteger(int32_t value);
std::string FormatLocaleNumber(float value);
std::string FormatLocaleDateTime(int64_t time);
