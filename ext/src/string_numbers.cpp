/*
 * Parses text into booleans, integers, floating values and dates, and passes the default locale
 * and time zone through to ICU support. Integers are parsed by hand with overflow checks. Floating
 * values go through icu_support::parseNumber with a caller-given locale, while isNumeric scans by
 * hand using the decimal separator from icu_support::decimalSeparator. Dates come from
 * icu_support::parseDate as milliseconds, which are floored and range-checked into a Date.
 */
#include "ext/string_numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ext/string_editing.h"
#include "icu_support.h"

namespace ext {

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Date> dateFromMilliseconds(std::optional<double> milliseconds) {
  if (!milliseconds) return std::nullopt;
  // Flooring rounds towards earlier times: -1.5 ms becomes -2, where a plain cast would give -1.
  const double whole = std::floor(*milliseconds);
  if (!(whole >= -0x1p63 && whole < 0x1p63)) return std::nullopt;  // NaN too
  // Both bounds are exact doubles, so any whole value that passes fits in int64 and the cast is
  // defined.
  return Date(std::chrono::milliseconds(static_cast<std::int64_t>(whole)));
}

// Moves `at` past whitespace and newlines.
void skipWhitespace(std::string_view text, std::size_t& at) {
  while (at < text.size()) {
    std::size_t next = at;
    if (!icu_support::isWhitespaceOrNewline(icu_support::nextScalar(text, next))) return;
    at = next;
  }
}

// Moves `at` past ASCII digits; returns how many.
std::size_t skipDigits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && isAsciiDigit(text[at])) ++at;
  return at - start;
}

}  // namespace

std::string currentLocale() { return icu_support::defaultLocale(); }
bool setCurrentLocale(std::string_view id) { return icu_support::setDefaultLocale(id); }
std::string currentTimeZone() { return icu_support::defaultTimeZone(); }
bool setCurrentTimeZone(std::string_view id) { return icu_support::setDefaultTimeZone(id); }

std::optional<bool> boolValue(std::string_view text) {
  struct Word {
    std::string_view text;
    bool value;
  };
  // Order matters: the first word found decides.
  constexpr std::array<Word, 6> kWords = {
      {{"true", true}, {"yes", true}, {"1", true}, {"false", false}, {"no", false}, {"0", false}}};
  const std::string cleaned = icu_support::lowercased(trimmed(text));
  // This is a substring search, not a whole-word match. "not true" gives true because "true" is
  // tried before "no", and "1000" gives true through "1".
  for (const Word& word : kWords) {
    if (cleaned.find(word.text) != std::string::npos) return word.value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> intValue(std::string_view text) {
  bool negative = false;
  // Only one leading sign is taken and no whitespace is skipped. A sign alone leaves the text
  // empty and gives nullopt, just as empty input does.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one more value.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (!isAsciiDigit(c)) return std::nullopt;
    const int digit = c - '0';
    // The bound is checked before value * 10 - digit is computed. Division truncates towards zero,
    // so the bound is rounded up and equality still fits: "-9223372036854775808" ends with value
    // equal to kMin.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // A magnitude of 2^63 has no positive int64, so "9223372036854775808" reaches kMin here and is
  // rejected.
  if (value == kMin) return std::nullopt;
  return -value;
}

std::optional<float> floatValue(std::string_view text, std::string_view locale) {
  const auto number = icu_support::parseNumber(text, locale);
  if (!number) return std::nullopt;
  // The text is parsed as a double first and then narrowed, so precision beyond what float holds
  // is lost.
  return static_cast<float>(*number);
}

std::optional<double> doubleValue(std::string_view text, std::string_view locale) {
  return icu_support::parseNumber(text, locale);
}

std::optional<double> cgFloatValue(std::string_view text, std::string_view locale) {
  return doubleValue(text, locale);
}

// Accepts surrounding whitespace, one sign, digits with at most one separator, and an optional
// exponent. At least one digit is needed on either side of the separator, so with "." as separator
// ".5" and "5." pass but "." alone fails.
bool isNumeric(std::string_view text) {
  const std::string separator = icu_support::decimalSeparator("");
  std::size_t at = 0;
  skipWhitespace(text, at);
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t digits = skipDigits(text, at);
  if (!separator.empty() && text.substr(at).starts_with(separator)) {
    at += separator.size();
    digits += skipDigits(text, at);
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    // An 'e' with no digits after it is not consumed, so "1e" fails the final end check instead of
    // reading as 1.
    if (skipDigits(text, exponent) > 0) at = exponent;
  }
  skipWhitespace(text, at);
  return at == text.size();
}

namespace {

// `text` trimmed and lower-cased, read with a machine format. Such a format
// is ASCII throughout; ICU would read any script's digits in it.
std::optional<Date> machineDate(std::string_view text, std::string_view format) {
  const std::string cleaned = icu_support::lowercased(trimmed(text));
  if (!std::all_of(cleaned.begin(), cleaned.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  // These fixed formats are read with kPosixLocale, whereas the format-taking overload below
  // passes an empty locale id.
  return dateFromMilliseconds(icu_support::parseDate(cleaned, format, icu_support::kPosixLocale));
}

}  // namespace

std::optional<Date> date(std::string_view text) { return machineDate(text, "yyyy-MM-dd"); }

std::optional<Date> dateTime(std::string_view text) {
  return machineDate(text, "yyyy-MM-dd HH:mm:ss");
}

std::optional<Date> date(std::string_view text, std::string_view format) {
  // Unlike machineDate, this overload neither trims, lowercases nor requires ASCII before parsing.
  return dateFromMilliseconds(icu_support::parseDate(text, format, ""));
}

}  // namespace ext
