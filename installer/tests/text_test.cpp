/*
 * Checks the text conversion and timing helpers: ASCII values taken per user-perceived character,
 * validation of UTF-8 byte spans, single bytes widened to UTF-8, and the elapsed-time functions.
 * Each test calls the free functions with literal inputs and compares exact results. The only
 * exception is the clock test, which allows a minute of slack.
 */
#include "installer/text.h"

#include <thread>

#include <gtest/gtest.h>

namespace {
using Bytes = std::vector<uint8_t>;

TEST(TextTest, AsciiValuesCountUserPerceivedCharacters) {
  // A CRLF pair counts as one character and gives only 10. A lone CR keeps its 13, as the "\r\r\n"
  // case below shows.
  EXPECT_EQ(quillo::asciiValues("a\r\nb"), (Bytes{97, 10, 98}));
  EXPECT_EQ(quillo::asciiValues("a" "e\xCC\x81"), (Bytes{97})) << "e + combining acute is not ASCII";
  // A non-ASCII character is dropped, not replaced, so only the x remains.
  EXPECT_EQ(quillo::asciiValues("\xE4\xBD\xA0" "x"), (Bytes{120}));
  EXPECT_EQ(quillo::asciiValues(""), Bytes{});
  EXPECT_EQ(quillo::asciiValues("\r\r\n"), (Bytes{13, 10}));
  EXPECT_EQ(quillo::asciiValues("\x7F" "\xC2\x80"), (Bytes{127})) << "U+0080 is past ASCII";
}

TEST(TextTest, Utf8BytesAreValidatedAndNullIsAbsent) {
  EXPECT_EQ(quillo::fromUtf8Bytes(nullptr, 3), std::nullopt);
  EXPECT_EQ(quillo::fromUtf8Bytes("h\xC3\xA9", 3), "h\xC3\xA9");
  EXPECT_EQ(quillo::fromUtf8Bytes("\xC3", 1), std::nullopt) << "cut sequence";
  EXPECT_EQ(quillo::fromUtf8Bytes("\xFF", 1), std::nullopt);
  EXPECT_EQ(quillo::fromUtf8Bytes("abc", 2), "ab");
  // The length bounds the read: only one byte is validated, so the invalid byte after it never
  // counts.
  EXPECT_EQ(quillo::fromUtf8Bytes("a\xFF", 1), "a") << "a bad byte past the length is not read";
  EXPECT_EQ(quillo::fromUtf8Bytes("a\0b", 3), std::string("a\0b", 3)) << "NUL is valid UTF-8";
  EXPECT_EQ(quillo::cStrLen(nullptr), 0u);
  EXPECT_EQ(quillo::cStrLen("four"), 4u);
}

TEST(TextTest, SingleByteCharacters) {
  EXPECT_EQ(quillo::fromCUnsignedChar(0x41), "A");
  EXPECT_EQ(quillo::fromCUnsignedChar(0x7F), "\x7F");
  // Bytes above 0x7F are taken as the code points U+0080 to U+00FF and encoded in two UTF-8 bytes,
  // so 0xE9 becomes C3 A9.
  EXPECT_EQ(quillo::fromCUnsignedChar(0x80), "\xC2\x80");
  EXPECT_EQ(quillo::fromCUnsignedChar(0xE9), "\xC3\xA9");
  EXPECT_EQ(quillo::fromCUnsignedChar(0xFF), "\xC3\xBF");
  EXPECT_EQ(quillo::fromCChar(0x7A), "z");
  // A negative char gives an empty string, but zero gives one NUL byte.
  EXPECT_EQ(quillo::fromCChar(-1), "");
  EXPECT_EQ(quillo::fromCChar(0), std::string(1, '\0'));
}

TEST(TextTest, TimeHelpers) {
  // Milliseconds since 2001-01-01, 978,307,200 s after 1970-01-01: the same
  // instant as the system clock's, give or take the moment between the reads.
  const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_NEAR(double(quillo::genCurrentTimeInMs()), double(unixMs - 978'307'200'000LL), 60'000.0);
  const auto start = std::chrono::steady_clock::now();
  // 1500 microseconds is 1.5 ms, printed with two decimals.
  EXPECT_EQ(quillo::costTimeInMSString(start, start + std::chrono::microseconds(1500)), "1.50ms");
  EXPECT_GE(quillo::costTimeInMS(start), 0.0);
}

}  // namespace
