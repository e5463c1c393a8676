/*
 * Tests how ext reads text as integers, booleans, floating-point values and dates, and how the
 * process-wide current locale and time zone those readings use are set. The Pinned fixture saves
 * both settings, pins en_US and UTC for each test and restores the saved values afterwards, so
 * tests that switch to de_DE, th_TH or Asia/Tokyo midway leave no trace. The floating-point cases
 * feed texts of millions of characters and expect the values ICU's parser gives. The date cases
 * cover the Julian-to-Gregorian switch, the year range 1 to 9999, zone offsets and a local time
 * that never existed. A final table runs formatting and parsing under several C and C++ process
 * locales and expects the same output each time.
 */
#include "ext/string_numbers.h"

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <locale>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

#include <gtest/gtest.h>

#include "ext/characters.h"
#include "ext/dictionaries.h"
#include "ext/localization.h"
#include "ext/optionals.h"
#include "ext/string_editing.h"
#include "ext/strings.h"
#include "ext/url.h"

namespace {

using namespace std::chrono;

// Readings that depend on the locale and time zone run pinned to en_US and UTC.
class Pinned : public ::testing::Test {
 protected:
  // The settings are saved before they are changed; an ASSERT failure here stops the test body
  // from running under the wrong settings.
  void SetUp() override {
    locale_ = ext::currentLocale();
    zone_ = ext::currentTimeZone();
    ASSERT_TRUE(ext::setCurrentLocale("en_US"));
    ASSERT_TRUE(ext::setCurrentTimeZone("UTC"));
  }
  // The results are ignored on purpose: this puts back whatever was current before SetUp, even if
  // the test switched settings itself.
  void TearDown() override {
    (void)ext::setCurrentLocale(locale_);
    (void)ext::setCurrentTimeZone(zone_);
  }

  // A proleptic Gregorian civil date and time in UTC, built with chrono's sys_days, which the
  // expected dates are compared against.
  static ext::Date utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss);
  }

 private:
  std::string locale_;
  std::string zone_;
};

// Only an optional sign followed by ASCII digits is accepted: no blanks, no grouping and no other
// scripts' digits.
TEST(IntValue, AcceptsOnlySignAndAsciiDigits) {
  EXPECT_EQ(ext::intValue("42"), 42);
  EXPECT_EQ(ext::intValue("+5"), 5);
  EXPECT_EQ(ext::intValue("-0"), 0);
  EXPECT_EQ(ext::intValue("-17"), -17);
  EXPECT_EQ(ext::intValue(" 5"), std::nullopt);
  EXPECT_EQ(ext::intValue("5 "), std::nullopt);
  EXPECT_EQ(ext::intValue("+"), std::nullopt);
  EXPECT_EQ(ext::intValue("-"), std::nullopt);
  EXPECT_EQ(ext::intValue(""), std::nullopt);
  EXPECT_EQ(ext::intValue("1,000"), std::nullopt);
  // U+0663 is a decimal digit three in another script, and it is refused.
  EXPECT_EQ(ext::intValue("\u0663"), std::nullopt);  // a digit, but not ASCII
}

TEST(IntValue, Int64Limits) {
  EXPECT_EQ(ext::intValue("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ext::intValue("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // 2^63 is one past the maximum, and it gives nullopt rather than wrapping around.
  EXPECT_EQ(ext::intValue("9223372036854775808"), std::nullopt);  // 2^63
  EXPECT_EQ(ext::intValue("-9223372036854775809"), std::nullopt);
  // Leading zeros beyond the 19 digits of int64 are still accepted.
  EXPECT_EQ(ext::intValue("00000000000000000000000001"), 1);
}

// Surrounding whitespace and letter case do not matter here.
TEST(BoolValue, FirstWordFoundDecides) {
  EXPECT_EQ(ext::boolValue(" YES \n"), true);
  EXPECT_EQ(ext::boolValue("True"), true);
  EXPECT_EQ(ext::boolValue("1"), true);
  EXPECT_EQ(ext::boolValue("0"), false);
  EXPECT_EQ(ext::boolValue("No"), false);
  EXPECT_EQ(ext::boolValue("false"), false);
  EXPECT_EQ(ext::boolValue("2"), std::nullopt);
  EXPECT_EQ(ext::boolValue(""), std::nullopt);
  // Searched, not compared: quirks that callers may rely on.
  EXPECT_EQ(ext::boolValue("nothing"), false);
  EXPECT_EQ(ext::boolValue("false1"), true);
  EXPECT_EQ(ext::boolValue("untrue"), true);
}

// The optional second argument names a locale; without it the current locale, en_US here, decides
// the decimal separator.
TEST_F(Pinned, FloatingPointInTheGivenLocale) {
  EXPECT_EQ(ext::doubleValue("3.25"), 3.25);
  EXPECT_EQ(ext::doubleValue("-0.5"), -0.5);
  EXPECT_EQ(ext::doubleValue("3,25", "de_DE"), 3.25);
  EXPECT_EQ(ext::floatValue("1.5"), 1.5f);
  EXPECT_EQ(ext::cgFloatValue("2"), 2.0);
  EXPECT_EQ(ext::doubleValue("1,000.5"), std::nullopt);  // no grouping
  EXPECT_EQ(ext::doubleValue("3.25abc"), std::nullopt);
  EXPECT_EQ(ext::doubleValue(""), std::nullopt);
  EXPECT_EQ(ext::doubleValue("abc"), std::nullopt);
  // Long texts in linear time, to the value ICU's parser gives.
  const std::string zeros(1'000'000, '0');
  // Five million digits with a trailing "x" are still refused as a whole.
  EXPECT_EQ(ext::doubleValue(std::string(5'000'000, '1') + "x"), std::nullopt);
  EXPECT_EQ(ext::doubleValue("-" + zeros + "12,5" + zeros, "de_DE"), -12.5);
  EXPECT_EQ(ext::floatValue(zeros + ".5"), 0.5f);
  // 400 ones followed by a million zeros is far beyond the largest double, so the result is
  // HUGE_VAL.
  EXPECT_EQ(ext::cgFloatValue(std::string(400, '1') + zeros), HUGE_VAL);
  EXPECT_EQ(ext::doubleValue("-." + zeros + "1"), -0.0);
  EXPECT_TRUE(std::signbit(*ext::doubleValue("-." + zeros + "1")));
  // 9007199254740993 is 2^53 + 1, exactly halfway between two doubles; the final 1 a million
  // digits later tips it up to 2^53 + 2.
  EXPECT_EQ(ext::doubleValue("9007199254740993." + zeros + "1"), 9007199254740994.0);
  EXPECT_EQ(ext::doubleValue("12." + zeros), 12.0);
  // Leading zeros followed by U+0663 read as 3, unlike intValue.
  EXPECT_EQ(ext::doubleValue(zeros + "\u0663"), 3.0);  // ICU reads other digits too
  EXPECT_EQ(ext::doubleValue(zeros + "1.5.5"), std::nullopt);
  EXPECT_EQ(ext::doubleValue(zeros + "1E2"), 100.0);
  EXPECT_EQ(ext::doubleValue(zeros + "1E+2"), 100.0);
  // Five million nines after the point round up to 1.0.
  EXPECT_EQ(ext::doubleValue("0." + std::string(5'000'000, '9')), 1.0);
  // Every other shape too: ICU's parser costs the product of the nonzero
  // digits it reads and their span, so it reads these with the digits that
  // cannot change the double made zeros, to the value it gives the text.
  const std::string ones(2'000'000, '1');
  // This is exactly 1 + 2^-53, halfway between 1.0 and the next double.
  const std::string halfPastOne = "1.00000000000000011102230246251565404236316680908203125";
  // Builds count copies of unit one after another.
  const auto repeated = [](std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  struct Long {
    std::string text;
    const char* locale;
    std::optional<double> value;
  };
  // Worked values: 0.111... × 10^5 is 10^5/9, and 0.1010... is 10/99, which times 10 is 100/99. A
  // comma is refused in en_US but is the decimal point in de_DE, so two million ones overflow
  // there. Fullwidth digits, Arabic-Indic digits with U+066B, and the minus sign U+2212 are all
  // read. After halfPastOne, a final 1 rounds up; all zeros is a tie that goes to 1.0.
  const Long longTexts[] = {
      {"0." + ones + "E5", "", 1e5 / 9},
      {ones + "E-2000005", "", 1.111111111111111e-06},  // a run's sticky last digit
      {"1E" + ones, "", HUGE_VAL},
      {"1E-" + ones, "", 0.0},
      {ones + ",", "", std::nullopt},
      {ones + ",", "de_DE", HUGE_VAL},
      {"\uFF10\uFF0E" + repeated("\uFF13", 2'000'000), "", 1.0 / 3},  // fullwidth
      {"\u0660\u066B" + repeated("\u0666", 2'000'000), "ar_EG", 2.0 / 3},
      {"\u2212" "0." + ones, "", -1.0 / 9},
      {ones + "." + ones + ".", "", std::nullopt},
      {"0." + repeated("10", 4'000'000) + "E1", "", 100.0 / 99},  // zeros between
      // Halfway between 1 and the next double: digits far past the 767th decide.
      {halfPastOne + std::string(1000, '0') + "1E0", "", std::nextafter(1.0, 2.0)},
      {halfPastOne + std::string(1000, '0') + "E0", "", 1.0},
      {"\u2212" + halfPastOne + std::string(1000, '0') + "1", "", -std::nextafter(1.0, 2.0)},
  };
  for (const Long& row : longTexts) {
    // The failure message shows only the first and last 8 bytes of the multi-million-character
    // text.
    EXPECT_EQ(ext::doubleValue(row.text, row.locale), row.value)
        << row.text.substr(0, 8) << "..." << row.text.substr(row.text.size() - 8);
  }
  EXPECT_EQ(ext::floatValue("0." + ones + "E5"), 1e5f / 9);
  EXPECT_EQ(ext::cgFloatValue("\u2212" "0." + ones), -1.0 / 9);
  // formatted reads the text argument as a double for %g: 10^5/9 printed to six significant digits
  // is 11111.1.
  EXPECT_EQ(ext::formatted("%g", {"0." + ones + "E5"}), "11111.1");
}

TEST_F(Pinned, NumericUsesTheCurrentDecimalSeparator) {
  EXPECT_TRUE(ext::isNumeric("123"));
  // Blanks around the text are allowed, and an exponent is accepted.
  EXPECT_TRUE(ext::isNumeric(" -1.5e3 "));
  EXPECT_TRUE(ext::isNumeric(".5"));
  EXPECT_FALSE(ext::isNumeric(""));
  EXPECT_FALSE(ext::isNumeric("1.2.3"));
  EXPECT_FALSE(ext::isNumeric("12a"));
  EXPECT_TRUE(ext::isNumeric("2E-3"));
  for (const char* incomplete : {"1e", "1e+", "1E-", "-", "."}) {  // an exponent needs digits
    EXPECT_FALSE(ext::isNumeric(incomplete)) << incomplete;
  }
  EXPECT_FALSE(ext::isNumeric("1,5"));
  // Switching to de_DE flips which separator is accepted; the fixture puts en_US back afterwards.
  ASSERT_TRUE(ext::setCurrentLocale("de_DE"));
  EXPECT_TRUE(ext::isNumeric("1,5"));
  EXPECT_FALSE(ext::isNumeric("1.5"));
}

TEST_F(Pinned, DatesInTheCurrentTimeZone) {
  // Blanks around the date are trimmed; 2024 has a 29 February but 2023 does not.
  EXPECT_EQ(ext::date(" 2024-02-29\n"), utc(2024, 2, 29));
  EXPECT_EQ(ext::dateTime("2024-02-29 13:45:10"), utc(2024, 2, 29, 13, 45, 10));
  EXPECT_EQ(ext::date("2023-02-29"), std::nullopt);  // no such day
  // date() refuses text that also carries a time.
  EXPECT_EQ(ext::date("2024-02-29 10:00"), std::nullopt);
  EXPECT_EQ(ext::date("yesterday"), std::nullopt);
  // A machine format: other scripts' digits are not read.
  EXPECT_EQ(ext::date("\u0662\u0660\u0662\u0664-02-29"), std::nullopt);
  EXPECT_EQ(ext::dateTime("2024-02-29 \uFF11\uFF13:45:10"), std::nullopt);
  // Past the nanosecond clock's 1677...2262; before 1582-10-15 the calendar is Julian.
  EXPECT_EQ(ext::date("9999-12-31"), utc(9999, 12, 31));
  EXPECT_EQ(ext::dateTime("1600-03-01 12:00:00"), utc(1600, 3, 1, 12));
  // Julian 0001-01-01 is proleptic Gregorian 0000-12-30, two days earlier.
  EXPECT_EQ(ext::date("0001-01-01"), utc(0, 12, 30));
  EXPECT_EQ(ext::date("01.01.3000", "dd.MM.yyyy"), utc(3000, 1, 1));
  // Asia/Tokyo is UTC+9, so local midnight on 1 March is 15:00 UTC on 29 February.
  ASSERT_TRUE(ext::setCurrentTimeZone("Asia/Tokyo"));
  EXPECT_EQ(ext::date("2024-03-01"), utc(2024, 2, 29, 15));
}

// Dates that never existed, and years outside 1...9999, give nothing, by
// all three readings; the year counts in the current time zone.
TEST_F(Pinned, DaysThatNeverExistedAndYearsPastTheRangeGiveNothing) {
  struct Case {
    const char* zone;
    const char* text;
    const char* format;  // nullptr: date(), or dateTime() when the text has a time
    std::optional<ext::Date> expected;
  };
  // Julian 1582-10-04 is Gregorian 1582-10-14, and the days from 10-05 to 10-14 never existed.
  // Year 0 and 1 BC fall below the range. Etc/GMT-9 is UTC+9, so local midnight on 0001-01-01 is
  // 15:00 UTC the day before. 02:30 on 2024-03-31 in Berlin was skipped when the clocks went
  // forward.
  const Case cases[] = {
      {"UTC", "1582-10-04", nullptr, utc(1582, 10, 14)},  // the last Julian day
      {"UTC", "1582-10-05", nullptr, std::nullopt},
      {"UTC", "1582-10-10", nullptr, std::nullopt},
      {"UTC", "1582-10-14", nullptr, std::nullopt},
      {"UTC", "1582-10-15", nullptr, utc(1582, 10, 15)},
      {"UTC", "1582-10-10 12:00:00", nullptr, std::nullopt},
      {"UTC", "10.10.1582", "dd.MM.yyyy", std::nullopt},
      {"UTC", "0000-12-31", nullptr, std::nullopt},
      {"UTC", "31.12.0001 BC", "dd.MM.yyyy G", std::nullopt},
      {"UTC", "9999-12-31 23:59:59", nullptr, utc(9999, 12, 31, 23, 59, 59)},
      {"UTC", "10000-01-01", nullptr, std::nullopt},
      {"UTC", "10000-01-01 00:00:00", nullptr, std::nullopt},
      {"UTC", "01.01.10000", "dd.MM.yyyy", std::nullopt},
      {"Etc/GMT-9", "0001-01-01", nullptr, utc(0, 12, 29, 15)},         // UTC+9
      {"Etc/GMT+10", "9999-12-31", nullptr, utc(9999, 12, 31, 10)},     // UTC-10
      {"Europe/Berlin", "2024-03-31 02:30:00", nullptr, std::nullopt},  // clocks went forward
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ext::setCurrentTimeZone(c.zone));
    const std::string text = c.text;
    // A ":" in the text selects dateTime() when no format is given.
    const bool hasTime = text.find(':') != std::string::npos;
    const std::optional<ext::Date> read = c.format  ? ext::date(text, c.format)
                                          : hasTime ? ext::dateTime(text)
                                                    : ext::date(text);
    EXPECT_EQ(read, c.expected) << c.text << " in " << c.zone;
  }
}

TEST_F(Pinned, DateWithFormatTakesTheTextAsItStands) {
  EXPECT_EQ(ext::date("01/02/2020", "dd/MM/yyyy"), utc(2020, 2, 1));
  // A format must match the whole text, so even a trailing blank is refused.
  EXPECT_EQ(ext::date("01/02/2020 ", "dd/MM/yyyy"), std::nullopt);
  EXPECT_EQ(ext::date("2020-02-01", "dd/MM/yyyy"), std::nullopt);
  EXPECT_EQ(ext::date("Mar 5, 2021", "MMM d, yyyy"), utc(2021, 3, 5));
  // A format of the caller's is localised: the current locale's calendar.
  ASSERT_TRUE(ext::setCurrentLocale("th_TH"));
  // Under th_TH the caller's format uses the Buddhist calendar, where 2567 is 2024, 543 years
  // apart.
  EXPECT_EQ(ext::date("2567-01-02", "yyyy-MM-dd"), utc(2024, 1, 2));
  // The built-in format uses the Gregorian calendar whatever the locale.
  EXPECT_EQ(ext::date("2024-01-02"), utc(2024, 1, 2));
}

struct Amount {
  double value;
};
// Prints an integer with enough digits for grouping to show, plus a fraction, so that a localised
// stream would change the output.
std::ostream& operator<<(std::ostream& out, const Amount& amount) {
  return out << 1234567 << ' ' << amount.value;
}

// The Date's tick count since the epoch, or "nothing", so both outcomes compare as strings.
std::string millis(const std::optional<ext::Date>& date) {
  return date ? std::to_string(date->time_since_epoch().count()) : "nothing";
}

// Nothing here is localised, so the process's locale (C library, C++ and
// ICU default) changes no result. Locales the machine lacks run with ICU's
// alone.
TEST_F(Pinned, ResultsDoNotDependOnTheProcessLocale) {
  struct Row {
    const char* what;
    std::function<std::string()> result;
    std::string expected;
  };
  const Row rows[] = {
      {"date", [] { return millis(ext::date("2024-01-02")); }, "1704153600000"},
      {"date of a day that never was", [] { return millis(ext::date("2024-02-30")); }, "nothing"},
      {"dateTime", [] { return millis(ext::dateTime("2024-01-02 03:04:05")); }, "1704164645000"},
      {"formatted numbers",
       [] { return ext::formatted("%f|%.2e|%g|%a|%s|%@", {1.5, 1234.5, 0.25, 1.0, 1.5, 2.5}); },
       "1.500000|1.23e+03|0.25|0x1p+0|1.5|2.5"},
      {"formatted text as a double", [] { return ext::formatted("%.1f", {"2.25"}); }, "2.2"},
      {"file URL scheme", [] { return std::to_string(ext::Url::make("FILE:///x")->isFileUrl()); },
       "1"},
      {"interpolated", [] { return ext::interpolated(Amount{0.5}); }, "1234567 0.5"},
      {"slug", [] { return ext::toSlug("\u0130stanbul IS"); }, "istanbul-is"},
      {"case-insensitive count", [] { return std::to_string(ext::count("ISI", "i", false)); }, "2"},
      {"camel case", [] { return ext::camelCased("TITLE ISLAND"); }, "titleIsland"},
      {"character case", [] { return ext::Character(U'I').lowercased().string(); }, "i"},
      {"JSON", [] { return *ext::jsonString(std::unordered_map<std::string, double>{{"a", 0.5}}, false); },
       "{\"a\":0.5}"},
      {"double in a named locale",
       [] { return ext::interpolated(ext::doubleValue("0,5", "de_DE").value_or(0)); }, "0.5"},
  };
  const std::string icuLocale = ext::currentLocale();
  for (const char* name : {"C", "de_DE.UTF-8", "tr_TR.UTF-8", "tr_TR", "th_TH.UTF-8", "fa_IR",
                           "ar_SA.UTF-8"}) {
    // The codeset after "." is stripped to give the ICU locale name, and "C" maps to en_US_POSIX.
    const std::string id = std::string(name).substr(0, std::string(name).find('.'));
    ASSERT_TRUE(ext::setCurrentLocale(id == "C" ? "en_US_POSIX" : id));
    // setlocale returns null for a locale the machine lacks; only then is the C++ global locale
    // left alone, and the row runs under ICU's setting only.
    const bool installed = std::setlocale(LC_ALL, name) != nullptr;
    if (installed) std::locale::global(std::locale(name));
    for (const Row& row : rows) {
      EXPECT_EQ(row.result(), row.expected) << row.what << " in " << name
                                            << (installed ? "" : " (ICU only)");
    }
    // The process locale is reset before the next name so that each pass starts from the classic
    // locale.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
  }
  // Puts back the ICU locale that was current before the loop.
  ASSERT_TRUE(ext::setCurrentLocale(icuLocale));
}

// This is a plain test without the fixture, so it puts the time zone back itself.
TEST(CurrentSettings, UnknownNamesAreRefused) {
  const std::string zone = ext::currentTimeZone();
  // An unknown zone is refused, and the current zone stays as it was.
  EXPECT_FALSE(ext::setCurrentTimeZone("Nowhere/Special"));
  EXPECT_EQ(ext::currentTimeZone(), zone);
  ASSERT_TRUE(ext::setCurrentTimeZone("Asia/Tokyo"));
  EXPECT_EQ(ext::currentTimeZone(), "Asia/Tokyo");
  (void)ext::setCurrentTimeZone(zone);
  const std::string locale = ext::currentLocale();
  // A locale with an empty keyword value is refused, and the current locale is unchanged.
  EXPECT_FALSE(ext::setCurrentLocale("en_US@calendar="));  // a keyword without a value
  EXPECT_EQ(ext::currentLocale(), locale);
}

}  // namespace
