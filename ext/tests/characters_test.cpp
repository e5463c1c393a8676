/*
 * Tests characters as single grapheme clusters: how they are made, canonical equality and hashing,
 * emoji ranges, digit values and case mapping. It also covers string and character repetition, the
 * bool helpers, rounding to decimal places under each rule, and big-endian byte conversion of
 * integers. Death tests pin the messages that oversized repetitions and too many bytes stop with.
 */
#include "ext/characters.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "ext/bool_number.h"
#include "ext/string_editing.h"
#include "ext/strings.h"

namespace {

using ext::Character;
using ext::FloatingPointRoundingRule;
using ext::operator*;

TEST(Characters, MadeFromExactlyOneCluster) {
  // Three scalars joined by U+200D count as one cluster, and so does the CR LF pair.
  EXPECT_TRUE(Character::make("\U0001F468\u200D\U0001F469\u200D\U0001F467"));
  EXPECT_TRUE(Character::make("\r\n"));
  EXPECT_FALSE(Character::make(""));
  EXPECT_FALSE(Character::make("ab"));
  EXPECT_EQ(Character(U'\xD800').string(), "\uFFFD");  // a lone surrogate is no scalar
}

TEST(Characters, EqualAndHashedByCanonicalForm) {
  // U+00E9 and e followed by combining U+0301 share one canonical form, so equality, hashing and
  // set membership must all agree on them.
  const Character composed = *Character::make("\u00E9");
  const Character decomposed = *Character::make("e\u0301");
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(composed.hash(), decomposed.hash());
  EXPECT_EQ(std::unordered_set<Character>({composed, decomposed}).size(), 1u);
  EXPECT_NE(composed, Character(U'e'));
  EXPECT_EQ(decomposed.string(), "e\u0301");  // kept as given
}

TEST(Characters, EmojiLooksAtTheFirstScalarOnly) {
  EXPECT_TRUE(Character::make("\U0001F600")->isEmoji());
  EXPECT_TRUE(Character::make("\U0001F1E9\U0001F1EA")->isEmoji());
  // With 'a' first, the character is not an emoji, yet the string-wide containEmoji still finds
  // U+FE0F after it.
  EXPECT_FALSE(Character::make("a\uFE0F")->isEmoji());
  EXPECT_TRUE(ext::containEmoji("a\uFE0F"));
  EXPECT_FALSE(Character(U'a').isEmoji());
  // Both ends of every range, and the scalars beside them.
  struct Row {
    char32_t scalar;
    bool emoji;
  };
  const Row rows[] = {
      {0x1F5FF, true},  {0x1F600, true},  {0x1F64F, true},  {0x1F650, false}, {0x1F2FF, false},
      {0x1F300, true},  {0x1F67F, false}, {0x1F680, true},  {0x1F6FF, true},  {0x1F700, false},
      {0x1F1E6, true},  {0x1F1FF, true},  {0x25FF, false},  {0x2600, true},   {0x26FF, true},
      {0x2700, true},   {0x27BF, true},   {0x27C0, false},  {0xE001F, false}, {0xE0020, true},
      {0xE007F, true},  {0xE0080, false}, {0xFDFF, false},  {0xFE00, true},   {0xFE0F, true},
      {0xFE10, false},  {0x1F8FF, false}, {0x1F900, true},  {0x1F9FF, true},  {0x1FA00, false},
      {0x1F017, false}, {0x1F018, true},  {0x1F270, true},  {0x1F271, false}, {0x238B, false},
      {0x238C, true},   {0x2454, true},   {0x2455, false},  {0x20CF, false},  {0x20D0, true},
      {0x20FF, true},   {0x2100, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Character(row.scalar).isEmoji(), row.emoji) << std::hex << static_cast<std::uint32_t>(row.scalar);
    // Prefixing 'a' makes containEmoji look past the first scalar, and it must agree with isEmoji
    // on the second.
    EXPECT_EQ(ext::containEmoji("a" + Character(row.scalar).string()), row.emoji)
        << std::hex << static_cast<std::uint32_t>(row.scalar);
  }
}

TEST(Characters, DigitValues) {
  EXPECT_EQ(Character(U'7').intValue(), 7);
  EXPECT_EQ(Character(U'a').intValue(), std::nullopt);
  EXPECT_EQ(Character(U'-').intValue(), std::nullopt);
  // U+0663, a digit in another script, has no value here.
  EXPECT_EQ(Character(U'\u0663').intValue(), std::nullopt);
}

TEST(Characters, CaseMappingStaysOneCharacter) {
  EXPECT_EQ(Character(U'a').uppercased(), Character(U'A'));
  EXPECT_EQ(Character(U'Ä').lowercased(), Character(U'ä'));
  EXPECT_EQ(Character(U'ß').uppercased(), Character(U'S'));  // first of "SS"
  // Only the base letter changes case, and the combining accent stays after it.
  EXPECT_EQ(Character::make("e\u0301")->uppercased().string(), "E\u0301");
  EXPECT_EQ(Character(U'1').uppercased(), Character(U'1'));
}

TEST(Characters, RandomAlphanumericsCoverTheAlphabet) {
  // The set removes repeated draws, so its final size counts distinct characters out of 26 + 26 +
  // 10 = 62.
  std::unordered_set<Character> seen;
  for (int i = 0; i < 2000; ++i) {
    const Character c = Character::randomAlphanumeric();
    ASSERT_TRUE(ext::patternMatches("^[a-zA-Z0-9]$", c.string())) << c.string();
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 62u);  // missing one after 2000 draws: p < 1e-12
}

TEST(Repetition, StringsAndCharacters) {
  EXPECT_EQ(std::string("ab") * 3, "ababab");
  EXPECT_EQ(std::string("ab") * 1, "ab");
  EXPECT_EQ(std::string("ab") * 0, "");
  EXPECT_EQ(std::string("ab") * -2, "");
  EXPECT_EQ(3 * Character(U'x'), "xxx");
  EXPECT_EQ(1 * Character(U'x'), "x");
  EXPECT_EQ(0 * Character(U'x'), "");
  EXPECT_EQ(2 * *Character::make("e\u0301"), "e\u0301e\u0301");
}

TEST(RepetitionDeathTest, ResultsPastTheLargestStringAreABug) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 2^62 copies of four bytes is 2^64 bytes, past any string size, so the process is expected to
  // die with this message.
  EXPECT_DEATH((void)(std::string("abcd") * (std::int64_t{1} << 62)),
               "repetition longer than the largest string");
  EXPECT_DEATH((void)(std::string("ab") * kMax), "largest string");
  EXPECT_DEATH((void)(kMax * Character(U'x')), "largest string");
  // ext::random with the largest count is expected to stop with the same message.
  EXPECT_DEATH((void)ext::random(kMax), "largest string");
}

TEST(Bools, IntAndString) {
  EXPECT_EQ(ext::boolInt(true), 1);
  EXPECT_EQ(ext::boolInt(false), 0);
  EXPECT_EQ(ext::boolString(true), "true");
  EXPECT_EQ(ext::boolString(false), "false");
}

struct RoundingCase {
  double value;
  std::int64_t places;
  FloatingPointRoundingRule rule;
  double expected;
};

class Rounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(Rounding, ToDecimalPlaces) {
  const RoundingCase& c = GetParam();
  // EXPECT_DOUBLE_EQ accepts results within four ULPs, so a decimal such as 2.35 that binary
  // cannot hold exactly still compares equal.
  EXPECT_DOUBLE_EQ(ext::rounded(c.value, c.places, c.rule), c.expected);
}

// Each row reads value, places, rule, expected. 2.345 at 2 places goes up to 2.35 and toward zero
// to 2.34. Ties at 0 places follow the rule: 2.5 goes to 2 under toNearestOrEven and to 3 away
// from zero. The exact tie 1.25 goes to the even 1.2. -3 places on 2.7 gives 2.0, the same as 0
// places.
INSTANTIATE_TEST_SUITE_P(
    Rules, Rounding,
    ::testing::Values(RoundingCase{2.345, 2, FloatingPointRoundingRule::up, 2.35},
                      RoundingCase{2.345, 2, FloatingPointRoundingRule::towardZero, 2.34},
                      RoundingCase{2.345, 2, FloatingPointRoundingRule::down, 2.34},
                      RoundingCase{-2.345, 2, FloatingPointRoundingRule::down, -2.35},
                      RoundingCase{-2.341, 2, FloatingPointRoundingRule::awayFromZero, -2.35},
                      RoundingCase{2.5, 0, FloatingPointRoundingRule::toNearestOrEven, 2.0},
                      RoundingCase{3.5, 0, FloatingPointRoundingRule::toNearestOrEven, 4.0},
                      RoundingCase{2.5, 0, FloatingPointRoundingRule::toNearestOrAwayFromZero, 3.0},
                      RoundingCase{2.7, -3, FloatingPointRoundingRule::towardZero, 2.0},
                      RoundingCase{1.25, 1, FloatingPointRoundingRule::toNearestOrEven, 1.2}));

TEST(RoundingLimits, TooManyPlacesKeepTheValue) {
  // 400 places is past what a double can resolve, so 1.5 comes back untouched, and so does 1e300
  // at 10 places.
  EXPECT_EQ(ext::rounded(1.5, 400, FloatingPointRoundingRule::up), 1.5);
  EXPECT_EQ(ext::rounded(1e300, 10, FloatingPointRoundingRule::down), 1e300);
  EXPECT_EQ(ext::rounded(1.5f, 39, FloatingPointRoundingRule::up), 1.5f);
  // A float has its own limit: 39 places keeps 1.5f, while one place still rounds 1.25f up to
  // 1.3f.
  EXPECT_EQ(ext::rounded(1.25f, 1, FloatingPointRoundingRule::up), 1.3f);
}

TEST(IntegerBytes, BigEndianTwosComplement) {
  EXPECT_EQ(ext::bytes(std::int32_t{1}), (std::vector<std::uint8_t>{0, 0, 0, 1}));
  // -2 in 16 bits is 0xFFFE, so the bytes are 255 then 254, most significant first.
  EXPECT_EQ(ext::bytes(std::int16_t{-2}), (std::vector<std::uint8_t>{255, 254}));
  EXPECT_EQ(ext::bytes(std::uint8_t{200}), (std::vector<std::uint8_t>{200}));
  EXPECT_EQ(ext::fromBytes<std::int16_t>(std::vector<std::uint8_t>{1, 0}), 256);
  // No bytes read as zero. Fewer bytes than the type holds fill its low end, so {1, 2} becomes
  // 0x0102.
  EXPECT_EQ(ext::fromBytes<std::int64_t>(std::vector<std::uint8_t>{}), 0);
  EXPECT_EQ(ext::fromBytes<std::uint32_t>(std::vector<std::uint8_t>{1, 2}), 0x0102u);
}

template <typename T>
void expectRoundTrips() {
  // Each type's extremes, -1 (the maximum for unsigned types after the cast), 0, 1 and 100 must
  // all come back unchanged.
  for (T value : {std::numeric_limits<T>::min(), static_cast<T>(-1), T{0}, T{1}, T{100},
                  std::numeric_limits<T>::max()}) {
    EXPECT_EQ(ext::fromBytes<T>(ext::bytes(value)), value);
  }
}

TEST(IntegerBytes, EveryValueRoundTrips) {
  expectRoundTrips<std::int8_t>();
  expectRoundTrips<std::uint8_t>();
  expectRoundTrips<std::int16_t>();
  expectRoundTrips<std::uint16_t>();
  expectRoundTrips<std::int32_t>();
  expectRoundTrips<std::uint64_t>();
  expectRoundTrips<std::int64_t>();
}

TEST(IntegerBytes, SignedBytesCombineAsBitPatterns) {
  EXPECT_EQ(ext::fromBytes<std::int8_t>(std::vector<std::uint8_t>{255}), -1);
  // A single byte of 128 is the int8 bit pattern 0x80, which is -128.
  EXPECT_EQ(ext::fromBytes<std::int8_t>(std::vector<std::uint8_t>{128}), -128);
}

TEST(IntegerBytesDeathTest, MoreBytesThanTheTypeHoldsIsABug) {
  EXPECT_DEATH((void)ext::fromBytes<std::int16_t>(std::vector<std::uint8_t>{1, 2, 3}),
               "3 bytes do not fit a 2-byte integer");
}

}  // namespace
