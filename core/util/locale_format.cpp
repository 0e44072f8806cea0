/*
 * Formats integers, two-decimal numbers and local times by the user's locale. The Format functions
 * ask CurrentLocaleFormatter for the shared formatter, which is created on first use: one bound to
 * the environment's locale, or the fixed fallback when that locale is missing or plain C. Both
 * kinds share the grouping helpers and differ in the separators and the date pattern they supply.
 * A mutex guards the shared pointer, not the formatting itself.
 */
#include "core/util/locale_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kOutputCapacity = 255;

std::string Cut(std::string text) {
  // The limit counts bytes, not characters.
  if (text.size() > kOutputCapacity) text.resize(kOutputCapacity);
  return text;
}

// Groups the digits of an unsigned decimal text; `grouping` as in lconv (CHAR_MAX or 0 ends it).
std::string Group(const std::string& digits, const std::string& separator, const char* grouping) {
  // An empty separator or a grouping that starts with an end mark leaves the digits as they are.
  if (separator.empty() || grouping == nullptr || *grouping <= 0 || *grouping == CHAR_MAX) return digits;
  std::string out;
  std::size_t end = digits.size();
  const char* g = grouping;
  int size = *g;
  std::vector<std::string> parts;
  while (end > 0) {
    // Groups are taken from the right. With grouping "\3\2", "12345678" gives 678, 45, 23 and 1,
    // joined below as "1,23,45,678". CHAR_MAX puts all remaining digits into one group.
    const std::size_t take = (size <= 0 || size == CHAR_MAX) ? end : std::min<std::size_t>(size, end);
    parts.push_back(digits.substr(end - take, take));
    end -= take;
    // Moves on only while another size follows, so the last size repeats for the rest of the
    // number.
    if (g[1] != 0) size = *++g;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += separator;
    out += *it;
  }
  return out;
}

std::string FormatGrouped(double value, int decimals, const std::string& thousands, const std::string& point,
                          const char* grouping) {
  char buffer[512];
  // The largest double has 309 digits before the point, so with two decimals it fits the buffer.
  // The sign is left out here because Group expects bare digits.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(value));
  std::string text = buffer;
  // A value that rounds to zero loses its sign: -0.004 prints as "0.00", not "-0.00".
  const bool negative = std::signbit(value) && text.find_first_not_of("0.") != std::string::npos;
  const auto dot = text.find('.');
  std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
  std::string out = (negative ? "-" : "") + Group(whole, thousands, grouping);
  if (dot != std::string::npos) out += point + text.substr(dot + 1);
  return Cut(out);
}

std::string IntegerText(int32_t value, const std::string& thousands, const char* grouping) {
  // Widened before negating, because the magnitude of the smallest int32_t, 2147483648, does not
  // fit in 32 bits.
  const int64_t wide = value;
  const std::string digits = std::to_string(wide < 0 ? -wide : wide);
  return Cut((wide < 0 ? "-" : "") + Group(digits, thousands, grouping));
}

bool LocalTime(int64_t time, std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(time);
  // localtime_r fails when the year does not fit its field; DateTime then returns an empty text.
  return ::localtime_r(&t, &out) != nullptr;
}

// The locale of the environment's LC_NUMERIC and LC_TIME, when it is installed and not the C locale.
class ProcessLocaleFormatter : public LocaleFormatter {
 public:
  // Takes over the locale and frees it in the destructor, so an instance must not be copied: the
  // copy would free it again.
  explicit ProcessLocaleFormatter(locale_t locale) : locale_(locale) {}
  ~ProcessLocaleFormatter() override { ::freelocale(locale_); }

  std::string Integer(int32_t value) override {
    return IntegerText(value, Info(THOUSEP), Grouping());
  }
  std::string Number(double value) override {
    return FormatGrouped(value, 2, Info(THOUSEP), Info(RADIXCHAR), Grouping());
  }
  std::string DateTime(int64_t time) override {
    std::tm tm{};
    if (!LocalTime(time, tm)) return {};
    char buffer[kOutputCapacity + 1];
    // strftime_l returns 0 when the text does not fit, leaving the buffer contents unspecified;
    // building the string from the count makes that an empty text.
    const std::size_t n = ::strftime_l(buffer, sizeof buffer, "%x %X", &tm, locale_);
    return std::string(buffer, n);
  }

 private:
  std::string Info(nl_item item) const {
    const char* text = ::nl_langinfo_l(item, locale_);
    return text != nullptr ? text : "";
  }
  const char* Grouping() const {
    const char* g = ::nl_langinfo_l(GROUPING, locale_);
    return g != nullptr ? g : "";
  }
  locale_t locale_;
};

std::shared_ptr<LocaleFormatter> DefaultFormatter() {
  // The empty name means the environment's settings. newlocale returns 0 when a locale named there
  // is not installed, which leads to the fallback.
  locale_t locale = ::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const char* numeric = ::nl_langinfo_l(_NL_LOCALE_NAME(LC_NUMERIC), locale);
    const char* time = ::nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale);
    // The prefix test makes names such as "C.UTF-8" count as the C locale too.
    auto isC = [](const char* name) {
      return name == nullptr || *name == 0 || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
             std::strncmp(name, "C.", 2) == 0;
    };
    // One category outside C is enough. If only the time locale is set, numbers follow C, whose
    // empty thousands separator leaves them ungrouped.
    if (!isC(numeric) || !isC(time)) return std::make_shared<ProcessLocaleFormatter>(locale);
    ::freelocale(locale);
  }
  return std::make_shared<FallbackLocaleFormatter>();
}

std::mutex theFormatterMutex;
std::shared_ptr<LocaleFormatter> theFormatter;

}  // namespace

std::string FallbackLocaleFormatter::Integer(int32_t value) { return IntegerText(value, ",", "\3"); }

std::string FallbackLocaleFormatter::Number(double value) { return FormatGrouped(value, 2, ",", ".", "\3"); }

std::string FallbackLocaleFormatter::DateTime(int64_t time) {
  std::tm tm{};
  if (!LocalTime(time, tm)) return {};
  // Hours 0 and 12 both show as 12, and 13 shows as 1; AM or PM comes from the 24-hour value.
  const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buffer[96];
  // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
  std::snprintf(buffer, sizeof buffer, "%d/%d/%d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, hour,
                tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
  return buffer;
}

std::shared_ptr<LocaleFormatter> CurrentLocaleFormatter() {
  std::lock_guard<std::mutex> guard(theFormatterMutex);
  if (!theFormatter) theFormatter = DefaultFormatter();
  // The caller gets its own reference, so a formatter in use stays alive when another thread
  // replaces it.
  return theFormatter;
}

void SetLocaleFormatter(std::shared_ptr<LocaleFormatter> formatter) {
  std::lock_guard<std::mutex> guard(theFormatterMutex);
  // Setting null is allowed: the next CurrentLocaleFormatter call builds the default again and
  // rereads the environment.
  theFormatter = std::move(formatter);
}

std::string FormatLocaleInteger(int32_t value) { return CurrentLocaleFormatter()->Integer(value); }
std::string FormatLocaleNumber(float value) { return CurrentLocaleFormatter()->Number(value); }
std::string FormatLocaleDateTime(int64_t time) { return CurrentLocaleFormatter()->DateTime(time); }
