/*
 * Tests the string helpers: grapheme-cluster characters, canonical equivalence, form predicates,
 * e-mail and URL checks, searching, regex options and limits, base64, and splitting into words and
 * lines. The test data uses clusters made of several scalars (a flag, a ZWJ family, a decomposed
 * é), so each helper must compare whole characters in canonically equivalent form. Very long runs
 * of marks show that normalisation works in bounded chunks. A parameterised table requires that a
 * search stopped by a regex limit reports no match, and that a replacement stopped the same way
 * gives nullopt rather than the unchanged text.
 */
#include "ext/strings.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ext/string_editing.h"
#include "ext/string_path.h"

namespace {

using ext::Character;

// Characters that are one grapheme cluster but several scalars or units.
constexpr std::string_view kFlag = "\U0001F1E9\U0001F1EA";  // regional indicators D, E
// Man, woman and girl joined by zero-width joiners, forming one cluster.
constexpr std::string_view kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // ZWJ sequence
constexpr std::string_view kDecomposedE = "e\u0301";
constexpr std::string_view kComposedE = "\u00E9";
constexpr std::string_view kGrinning = "\U0001F600";

// Turns Characters into their strings so that split results compare against readable expected
// text.
std::vector<std::string> strings(const std::vector<Character>& characters) {
  std::vector<std::string> out;
  for (const Character& c : characters) out.push_back(c.string());
  return out;
}

// The flag pair, the whole family, the decomposed e and CR LF each come out as a single Character.
TEST(Unicode, CharactersAreGraphemeClusters) {
  const std::string text =
      std::string(kFlag) + std::string(kFamily) + std::string(kDecomposedE) + "\r\nx";
  EXPECT_EQ(strings(ext::charactersArray(text)),
            (std::vector<std::string>{std::string(kFlag), std::string(kFamily),
                                      std::string(kDecomposedE), "\r\n", "x"}));
  // unicodeArray gives scalars, not clusters, and keeps an embedded NUL because the string_view
  // carries its length.
  EXPECT_EQ(ext::unicodeArray(kDecomposedE), (std::vector<std::uint32_t>{0x65, 0x301}));
  EXPECT_EQ(ext::unicodeArray(std::string_view("a\0b", 3)),
            (std::vector<std::uint32_t>{0x61, 0, 0x62}));
  EXPECT_EQ(ext::firstCharacterAsString(text), std::string(kFlag));
  EXPECT_EQ(ext::lastCharacterAsString(text), "x");
  EXPECT_EQ(ext::firstCharacterAsString(""), std::nullopt);
}

// In order the rows check that: a combining mark joins its base; CR LF is one cluster only in that
// order; a ZWJ after "a" stays with it without pulling in the emoji; regional indicators pair off
// and leave a third alone; a skin tone modifier joins its emoji; each ill-formed byte is its own
// character.
TEST(Unicode, ClusterBoundariesAroundAsciiText) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"ab\u0308c", {"a", "b\u0308", "c"}},
      {"\r\n\n\r", {"\r\n", "\n", "\r"}},
      {"a\u200D\U0001F600", {"a\u200D", "\U0001F600"}},
      {"x\U0001F1E9\U0001F1EA\U0001F1E9y", {"x", "\U0001F1E9\U0001F1EA", "\U0001F1E9", "y"}},
      {"\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},  // skin tone modifier
      {"\xFF" "a\xC3", {"\xFF", "a", "\xC3"}},
      {"\u0600" "1", {"\u0600" "1"}},  // a prepended sign, ending in byte 0x80, takes the digit
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(strings(ext::charactersArray(text)), expected) << text;
  }
}

// nsString converts to UTF-16, turning an ill-formed byte into U+FFFD.
TEST(Unicode, EmojiOutsideTheBasicPlaneIsTwoUtf16Units) {
  EXPECT_EQ(ext::fullNSRange(kGrinning), (ext::NSRange{0, 2}));
  EXPECT_EQ(ext::nsString(kGrinning), u"\U0001F600");
  EXPECT_EQ(ext::nsString("a\xFF"), u"a\uFFFD");
  // NUL is a character like any other, not an ill-formed byte.
  EXPECT_EQ(ext::nsString(std::string_view("a\0b", 3)), std::u16string(u"a\0b", 3));
}

// Equality and searches compare canonically, so composed and decomposed é are the same character,
// and hasUniqueCharacters finds a repeat.
TEST(Unicode, CanonicallyEquivalentTextsCompareEqual) {
  EXPECT_EQ(*Character::make(kDecomposedE), *Character::make(kComposedE));
  EXPECT_TRUE(ext::contains(std::string("caf") + std::string(kDecomposedE), kComposedE));
  EXPECT_TRUE(ext::starts(kComposedE, kDecomposedE));
  EXPECT_FALSE(ext::hasUniqueCharacters(std::string(kComposedE) + std::string(kDecomposedE)));
}

// Marks are put in canonical order 30 at a time: a longer run is cut there,
// as the stream-safe text format does, so no text costs the square of its
// length. "a" + U+0301 (class 230) + U+0316 (class 220), pair after pair.
std::string outOfOrderMarks(std::size_t pairs) {
  std::string text = "a";
  // Each pair puts class 230 before class 220, the reverse of canonical order, so every pair has
  // to be reordered.
  for (std::size_t i = 0; i < pairs; ++i) text += "\u0301\u0316";
  return text;
}

TEST(Unicode, MarksAreOrderedThirtyAtATime) {
  // Builds the canonically ordered form directly, with the class-220 marks first.
  const auto ordered = [](std::size_t below, std::size_t above) {
    std::string text = "a";
    for (std::size_t i = 0; i < below; ++i) text += "\u0316";
    for (std::size_t i = 0; i < above; ++i) text += "\u0301";
    return *Character::make(text);
  };
  EXPECT_EQ(*Character::make(outOfOrderMarks(1)), ordered(1, 1));
  EXPECT_EQ(*Character::make(outOfOrderMarks(15)), ordered(15, 15));
  // Fifteen pairs make 30 marks. The extra U+0316 starts the next chunk and is not moved ahead of
  // the class-230 marks, so the two texts differ.
  EXPECT_NE(*Character::make(outOfOrderMarks(15) + "\u0316"), ordered(16, 15));
  // latinized still strips every mark, including those past the cut, leaving "ae".
  EXPECT_EQ(ext::latinized(outOfOrderMarks(15) + "\u0316\u00E9"), "ae");
}

// Results and sizes at a scale where reordering whole runs took minutes.
TEST(Unicode, LongRunsOfMarksOutOfOrder) {
  // 600,000 marks on a single base, forming one cluster.
  const std::string marked = outOfOrderMarks(300'000);
  const std::string text = marked + "x";
  EXPECT_EQ(ext::latinized(text), "ax");
  EXPECT_EQ(ext::toSlug(marked + " X"), "a-x");
  EXPECT_TRUE(ext::contains(text, "x"));
  EXPECT_EQ(ext::count(text + marked, "X", false), 1);
  EXPECT_TRUE(ext::starts(text, marked));
  EXPECT_TRUE(ext::ends(text, "X", false));
  // "y" + text ends with all of text, so the common suffix is the whole text.
  EXPECT_EQ(ext::commonSuffix(text, "y" + text, {.diacriticInsensitive = true}).size(),
            text.size());
  EXPECT_TRUE(ext::hasUniqueCharacters(text));
  // The marked cluster occurs twice, so the most common character is the whole run of marks.
  EXPECT_EQ(ext::mostCommonCharacter(text + marked)->string().size(), marked.size());
  EXPECT_TRUE(ext::isPalindrome(marked + "b" + marked));
  // The whole run of marks is one cluster, so text has just two characters.
  EXPECT_EQ(ext::charactersArray(text).size(), 2U);
  EXPECT_EQ(ext::removingPrefix(text, marked), "x");
  EXPECT_EQ(ext::safe(text, 0)->string().size(), marked.size());
}

// A match must cover whole characters. "e" is not found in a decomposed é, "\n" is not found in CR
// LF, and one member of the family is not counted.
TEST(Unicode, MatchesCoverWholeCharacters) {
  EXPECT_FALSE(ext::contains(kDecomposedE, "e"));
  EXPECT_FALSE(ext::contains("\r\n", "\n"));
  EXPECT_FALSE(ext::starts(kDecomposedE, "e"));
  EXPECT_EQ(ext::count(kFamily, "\U0001F469"), 0);
}

// isDigits and isWhitespace hold for the empty string, while the other predicates need at least
// one character.
TEST(FormTests, EmptyStringEdgeCases) {
  EXPECT_TRUE(ext::isDigits(""));
  EXPECT_TRUE(ext::isWhitespace(""));
  EXPECT_FALSE(ext::hasUniqueCharacters(""));
  EXPECT_FALSE(ext::isPalindrome(""));
  EXPECT_FALSE(ext::isAlphabetic(""));
  EXPECT_FALSE(ext::isAlphaNumeric(""));
}

// The digit and whitespace checks accept non-ASCII digits and spaces, such as U+0663 and the
// ideographic space.
TEST(FormTests, LettersAndDigits) {
  EXPECT_TRUE(ext::isDigits("0123\u0663"));  // Arabic-Indic three is a decimal digit
  EXPECT_FALSE(ext::isDigits("12a"));
  EXPECT_TRUE(ext::isWhitespace(" \t\n\u3000"));
  EXPECT_FALSE(ext::isWhitespace(" a "));
  EXPECT_TRUE(ext::isAlphabetic("Grüße"));
  EXPECT_FALSE(ext::isAlphabetic("abc1"));
  EXPECT_TRUE(ext::isAlphaNumeric("abc123"));
  // isAlphaNumeric needs both letters and digits and nothing else, so "abc" and "abc 123" fail.
  EXPECT_FALSE(ext::isAlphaNumeric("abc"));
  EXPECT_FALSE(ext::isAlphaNumeric("abc 123"));
  EXPECT_TRUE(ext::hasLetters("1a"));
  EXPECT_FALSE(ext::hasNumbers("abc"));
}

// Only letters are compared, without regard to case. "Abc1 2BA" ignores its digits and the blank.
TEST(FormTests, PalindromeLooksAtLettersOnly) {
  EXPECT_TRUE(ext::isPalindrome("A man, a plan, a canal: Panama!"));
  EXPECT_TRUE(ext::isPalindrome("Abc1 2BA"));
  EXPECT_TRUE(ext::isPalindrome("x"));
  EXPECT_FALSE(ext::isPalindrome("ab"));
  // Digits alone leave no letters, so this is not a palindrome.
  EXPECT_FALSE(ext::isPalindrome("12321"));
}

TEST(FormTests, EmojiRanges) {
  EXPECT_TRUE(ext::containEmoji(std::string("hi ") + std::string(kGrinning)));
  EXPECT_TRUE(ext::containEmoji(kFlag));
  // A variation selector counts as emoji even after a plain letter.
  EXPECT_TRUE(ext::containEmoji("a\uFE0F"));  // a variation selector counts
  EXPECT_TRUE(ext::containEmoji("\u2603"));   // snowman, 2600-26FF
  EXPECT_FALSE(ext::containEmoji("plain text"));
}

TEST(FormTests, UniqueCharacters) {
  EXPECT_TRUE(ext::hasUniqueCharacters("abc"));
  EXPECT_FALSE(ext::hasUniqueCharacters("abca"));
}

// The pattern is used as written; its quirks are part of the behaviour.
TEST(FormTests, EmailPatternAsWritten) {
  EXPECT_TRUE(ext::isValidEmail("john.doe@example.com"));
  EXPECT_TRUE(ext::isValidEmail("jürgen@example.de"));
  EXPECT_TRUE(ext::isValidEmail("\"quoted.name\"@example.com"));
  EXPECT_FALSE(ext::isValidEmail("\"quoted name\"@example.com"));  // a blank must be escaped
  // A bracketed IP literal is accepted as the domain.
  EXPECT_TRUE(ext::isValidEmail("me@[192.168.0.1]"));
  EXPECT_FALSE(ext::isValidEmail("john.doe@"));
  EXPECT_FALSE(ext::isValidEmail("two@@example.com"));
  EXPECT_FALSE(ext::isValidEmail("john doe@example.com"));
  EXPECT_FALSE(ext::isValidEmail(""));
  // Inner domain labels take lower-case ASCII only: a valid address is rejected.
  EXPECT_FALSE(ext::isValidEmail("me@MAIL.EXAMPLE.COM"));
  EXPECT_TRUE(ext::isValidEmail("me@M.X.COM"));
}

// Relative references pass isValidUrl, while a blank, a bad percent escape or a second '#' make it
// fail.
TEST(FormTests, Urls) {
  EXPECT_TRUE(ext::isValidUrl("https://example.com/a?b=c#d"));
  EXPECT_TRUE(ext::isValidUrl("relative/path"));
  EXPECT_FALSE(ext::isValidUrl(""));
  EXPECT_FALSE(ext::isValidUrl("http://exa mple.com"));
  EXPECT_FALSE(ext::isValidUrl("http://example.com/%zz"));
  EXPECT_FALSE(ext::isValidUrl("a#b#c"));
  EXPECT_TRUE(ext::isValidSchemedUrl("mailto:me@example.com"));
  EXPECT_FALSE(ext::isValidSchemedUrl("example.com/path"));
  EXPECT_TRUE(ext::isValidHttpsUrl("https://example.com"));
  // The https and http checks compare the scheme exactly, while the file check ignores case.
  EXPECT_FALSE(ext::isValidHttpsUrl("HTTPS://example.com"));  // exact scheme
  EXPECT_TRUE(ext::isValidHttpUrl("http://example.com"));
  EXPECT_FALSE(ext::isValidHttpUrl("https://example.com"));
  EXPECT_TRUE(ext::isValidFileUrl("file:///tmp/x"));
  EXPECT_TRUE(ext::isValidFileUrl("FILE:///tmp/x"));
  EXPECT_FALSE(ext::isValidFileUrl("/tmp/x"));
  EXPECT_EQ(ext::url("ftp://h/p")->scheme(), "ftp");
}

// An empty needle is never contained or counted, yet every text starts and ends with it.
TEST(Searching, PlatformQuirksOfTheEmptyText) {
  EXPECT_FALSE(ext::contains("abc", ""));
  EXPECT_FALSE(ext::contains("", ""));
  EXPECT_EQ(ext::count("abc", ""), 0);
  EXPECT_TRUE(ext::starts("abc", ""));
  EXPECT_TRUE(ext::ends("abc", ""));
}

TEST(Searching, CaseSensitivity) {
  EXPECT_TRUE(ext::contains("Hello World", "world", false));
  EXPECT_FALSE(ext::contains("Hello World", "world"));
  // Case-insensitive matching uses full case folding, so "ß" matches "SS".
  EXPECT_TRUE(ext::contains("STRASSE", "ß", false));
  EXPECT_TRUE(ext::starts("Hello", "HE", false));
  EXPECT_FALSE(ext::starts("Hello", "HE"));
  EXPECT_TRUE(ext::ends("Hello", "LLO", false));
  EXPECT_FALSE(ext::ends("lo", "Hello"));
}

TEST(Searching, CountsNonOverlappingOccurrences) {
  // Counting resumes after each match, so "aaa" holds only one "aa".
  EXPECT_EQ(ext::count("aaa", "aa"), 1);
  EXPECT_EQ(ext::count("Hello hello HELLO", "hello"), 1);
  EXPECT_EQ(ext::count("Hello hello HELLO", "hello", false), 3);
  EXPECT_EQ(ext::count("abcabc", "x"), 0);
}

TEST(Searching, RegularExpressions) {
  const auto digits = ext::Regex::make("[0-9]+");
  ASSERT_TRUE(digits);
  EXPECT_TRUE(ext::matches("abc123", *digits));
  // The anchored option requires the match to begin where the search begins, so digits after "abc"
  // are not found.
  EXPECT_FALSE(ext::matches("abc123", *digits, {.anchored = true}));
  EXPECT_TRUE(ext::patternMatches("^a.c$", "abc"));
  EXPECT_FALSE(ext::patternMatches("(", "("));  // does not compile
  EXPECT_FALSE(ext::patternMatches("", "abc"));  // found nowhere, as contains() finds ""
  EXPECT_TRUE(ext::patternMatches(*digits, "x9"));
  EXPECT_FALSE(ext::Regex::make("[a-"));
}

// Each option of an expression and of a search, against a text where it
// decides: {pattern, options, text, found with the option, found without}.
TEST(Searching, EachRegexOptionDecides) {
  struct Row {
    const char* pattern;
    ext::RegexOptions options;
    const char* text;
    bool with;
    bool without;
  };
  // Rows whose option does not apply, such as dotMatchesLineSeparators with "^b", check that the
  // option has no side effect. With Unix line separators only "\n" ends a line, so "." matches
  // "\r" and "^" finds no line start after it. Unicode word boundaries keep "can't" as one word.
  const Row rows[] = {
      {"ABC", {.caseInsensitive = true}, "xabc", true, false},
      {"a b # note", {.allowCommentsAndWhitespace = true}, "ab", true, false},
      {"a.c", {.ignoreMetacharacters = true}, "abc", false, true},
      {"a.c", {.ignoreMetacharacters = true}, "a.c", true, true},
      {"a.b", {.dotMatchesLineSeparators = true}, "a\nb", true, false},
      {"^b", {.dotMatchesLineSeparators = true}, "a\nb", false, false},
      {"^b", {.anchorsMatchLines = true}, "a\nb", true, false},
      {"a.b", {.anchorsMatchLines = true}, "a\nb", false, false},
      {"a$", {.anchorsMatchLines = true}, "a\nb", true, false},
      {"a.b", {.useUnixLineSeparators = true}, "a\rb", true, false},
      {"(?m)^b", {.useUnixLineSeparators = true}, "a\rb", false, true},
      {"\\bt\\b", {.useUnicodeWordBoundaries = true}, "can't", false, true},
  };
  for (const Row& row : rows) {
    const auto with = ext::Regex::make(row.pattern, row.options);
    const auto without = ext::Regex::make(row.pattern);
    ASSERT_TRUE(with && without) << row.pattern;
    EXPECT_EQ(ext::matches(row.text, *with), row.with) << row.pattern << " in " << row.text;
    EXPECT_EQ(ext::matches(row.text, *without), row.without) << row.pattern << " in " << row.text;
  }
  // A search's options, over "xab" from 1 on.
  const auto b = ext::Regex::make("b");
  const auto startOfInput = ext::Regex::make("^a");
  const auto wordStart = ext::Regex::make("\\ba");
  // Units 1 and 2 of "xab", so the searched text is "ab".
  const ext::NSRange fromA{1, 2};
  // Anchored requires the match at unit 1, and "b" sits at unit 2.
  EXPECT_FALSE(b->firstMatch("xab", fromA, {.anchored = true}));
  EXPECT_TRUE(b->firstMatch("xab", fromA));
  EXPECT_TRUE(startOfInput->firstMatch("xab", fromA, {.anchored = true}));
  // By default "^" matches at the start of the range; without anchoring bounds it matches only at
  // the start of the text.
  EXPECT_FALSE(startOfInput->firstMatch("xab", fromA, {.withoutAnchoringBounds = true}));
  EXPECT_TRUE(startOfInput->firstMatch("xab", fromA));
  // Transparent bounds let "\b" see the "x" before the range, so "a" does not start a word.
  EXPECT_FALSE(wordStart->firstMatch("xab", fromA, {.withTransparentBounds = true}));
  EXPECT_TRUE(wordStart->firstMatch("xab", fromA));
  EXPECT_EQ(startOfInput->replacingMatches("xab", fromA, "#", {.withoutAnchoringBounds = true}),
            "xab");
  EXPECT_EQ(wordStart->replacingMatches("xab", fromA, "#", {.withTransparentBounds = true}), "xab");
  // Only matches inside the range are replaced, and the "x" outside it is kept.
  EXPECT_EQ(wordStart->replacingMatches("xab", fromA, "#"), "x#b");
}

// A range that runs past the text, or whose end does not fit 64 bits,
// matches nothing and replaces nothing.
TEST(Searching, RegexRangesPastTheTextFindNothing) {
  const auto letters = ext::Regex::make("[a-c]");
  ASSERT_TRUE(letters);
  // A range that ends exactly at the text's end is allowed, which sets the limit for the rows
  // below.
  ASSERT_TRUE(letters->firstMatch("abc", ext::NSRange{2, 1}));
  const ext::NSRange pastTheText[] = {
      {0, 4},          {3, 1},         {0, ext::kNSNotFound}, {ext::kNSNotFound, 1},
      {1, UINT64_MAX}, {UINT64_MAX, 2}};
  for (const ext::NSRange range : pastTheText) {
    EXPECT_FALSE(letters->firstMatch("abc", range)) << range.location << "+" << range.length;
    EXPECT_EQ(letters->replacingMatches("abc", range, "#"), "abc")
        << range.location << "+" << range.length;
  }
}

// Searches and replacements under the regex limits (ext/regex.h): within
// them an expression matches; past them it finds nothing, whatever a longer
// search would have found, and a replacement gives nothing, so that giving
// up is not taken for finding nothing.
struct RegexLimitCase {
  const char* name;
  std::string pattern;
  std::string text;
  // Whether a plain search finds a match within the limits.
  bool found;
  // nullopt when the replacement stops at a limit.
  std::optional<std::string> replaced;  // with "#" for each match
};

class RegexLimits : public ::testing::TestWithParam<RegexLimitCase> {};

// In the replacement row, "a!" is found cheaply, but the replacement goes on into the 25 letters
// and hits the time limit, so the whole result is nullopt. In the "later match" row, the "!"
// alternative would match, but the search stops before it gets there.
TEST_P(RegexLimits, ReachingALimitFindsNothingAndChangesNothing) {
  const RegexLimitCase& c = GetParam();
  const auto regex = ext::Regex::make(c.pattern);
  ASSERT_TRUE(regex);
  EXPECT_EQ(ext::patternMatches(c.pattern, c.text), c.found);
  EXPECT_EQ(ext::matches(c.text, *regex), c.found);
  EXPECT_EQ(ext::replacingOccurrences(c.text, c.pattern, "#"), c.replaced);
  // replacingMatches gives the text unchanged where replacingOccurrences gives nullopt.
  EXPECT_EQ(regex->replacingMatches(c.text, ext::fullNSRange(c.text), "#"),
            c.replaced.value_or(c.text));
}

const std::string kAs20 = std::string(20, 'a') + "!";
const std::string kAs25 = std::string(25, 'a') + "!";
const std::string kAs5000 = std::string(5000, 'a');
const std::string kAsThenD = std::string(50'000, 'a') + "d";
const std::string kManyAsThenD = std::string(700'000, 'a') + "d";

// "^(?:(a+)+$|a+!)" tries 2^n ways for n letters before its second branch:
// for 20 letters about a quarter of the time limit, for 25 about 4 times it.
// "(a|c)+d" keeps a backtracking entry per letter: 50,000 take about a
// quarter of the stack limit, 700,000 about 4 times it.
INSTANTIATE_TEST_SUITE_P(
    Searching, RegexLimits,
    ::testing::Values(
        RegexLimitCase{"BacktrackingWithinTheTimeLimit", "^(?:(a+)+$|a+!)", kAs20, true, "#"},
        RegexLimitCase{"BacktrackingPastTheTimeLimit", "^(?:(a+)+$|a+!)", kAs25, false,
                       std::nullopt},
        RegexLimitCase{"LaterMatchBehindTheTimeLimit", "(a+)+$|!", kAs25, false, std::nullopt},
        RegexLimitCase{"BackreferencePastTheTimeLimit", "^(a*)*\\1b$", kAs5000, false,
                       std::nullopt},
        RegexLimitCase{"ReplacementThatReachesTheTimeLimit", "(?:(a+)+$|a+!)", "a! " + kAs25, true,
                       std::nullopt},
        RegexLimitCase{"NoMatchWithinTheLimits", "b", kAs5000, false, kAs5000},
        RegexLimitCase{"StackWithinTheLimit", "(a|c)+d", kAsThenD, true, "#"},
        RegexLimitCase{"StackPastTheLimit", "(a|c)+d", kManyAsThenD, false, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

// Only blanks and line feeds are skipped, so a text made of them gives nullopt, and the family
// counts as one character.
TEST(Searching, MostCommonCharacter) {
  EXPECT_EQ(ext::mostCommonCharacter("This is a test"), Character(U's'));
  EXPECT_EQ(ext::mostCommonCharacter(" \n \n"), std::nullopt);
  EXPECT_EQ(ext::mostCommonCharacter("\t"), Character(U'\t'));  // only blanks and line feeds go
  EXPECT_EQ(ext::mostCommonCharacter(std::string(kFamily) + "a" + std::string(kFamily)),
            *Character::make(kFamily));
}

// Encodes the UTF-8 bytes with "=" padding: two pads after one trailing byte, one pad after two.
TEST(Base64, EncodesUtf8BytesWithPadding) {
  EXPECT_EQ(ext::base64Encoded(""), "");
  EXPECT_EQ(ext::base64Encoded("f"), "Zg==");
  EXPECT_EQ(ext::base64Encoded("fo"), "Zm8=");
  EXPECT_EQ(ext::base64Encoded("foo"), "Zm9v");
  EXPECT_EQ(ext::base64Encoded("Hello, 世界"), "SGVsbG8sIOS4lueVjA==");
}

// Lengths 0 to 19 cover all three remainders modulo 3, through both the strict and the lenient
// decoder.
TEST(Base64, RoundTripsEveryLength) {
  std::string text;
  for (int length = 0; length < 20; ++length) {
    EXPECT_EQ(ext::stringFromBase64(ext::base64Encoded(text)), text);
    EXPECT_EQ(ext::base64Decoded(ext::base64Encoded(text)), text);
    text.push_back(static_cast<char>('a' + length));
  }
}

// base64Decoded adds missing padding and skips characters it does not know, while stringFromBase64
// rejects both.
TEST(Base64, LenientDecodingRepairsPadding) {
  EXPECT_EQ(ext::base64Decoded("Zm8"), "fo");
  EXPECT_EQ(ext::base64Decoded("Zg"), "f");
  EXPECT_EQ(ext::base64Decoded("aGVsbA"), "hell");
  EXPECT_EQ(ext::base64Decoded("aGVsbG8"), "hello");
  EXPECT_EQ(ext::base64Decoded("Zm9v\nYmFy"), "foobar");  // unknown characters skipped
  EXPECT_EQ(ext::stringFromBase64("Zm8"), std::nullopt);
  EXPECT_EQ(ext::stringFromBase64("Zm9v\nYmFy"), std::nullopt);
  // A single base64 digit cannot make up a byte.
  EXPECT_EQ(ext::base64Decoded("Z"), std::nullopt);
  // Padding in the middle of the input makes decoding fail.
  EXPECT_EQ(ext::base64Decoded("Zg==Zg=="), std::nullopt);
}

TEST(Base64, PaddingCountsEveryCharacter) {
  // Four characters, one of them skipped: no padding is added, so the three
  // base64 digits stay one short.
  EXPECT_EQ(ext::base64Decoded("Zm 8"), std::nullopt);
  // Three digits get one "=" and make a complete group.
  EXPECT_EQ(ext::base64Decoded("Zm8"), "fo");
}

// Bytes that are not valid UTF-8 make both decoders give nullopt.
TEST(Base64, DecodedBytesMustBeUtf8) {
  EXPECT_EQ(ext::base64Decoded("/w=="), std::nullopt);  // 0xFF
  EXPECT_EQ(ext::stringFromBase64("/w=="), std::nullopt);
}

// Words split on punctuation, including an em dash, and on runs of whitespace.
TEST(Splitting, Words) {
  EXPECT_EQ(ext::words("a, b  c."), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ext::words("Swift is—fast!"), (std::vector<std::string>{"Swift", "is", "fast"}));
  EXPECT_EQ(ext::wordCount(""), 0);
  EXPECT_EQ(ext::wordCount("one two\tthree\nfour"), 4);
}

// All seven terminators split lines, and CR LF counts as one.
TEST(Splitting, LinesWithEveryTerminator) {
  EXPECT_EQ(ext::lines("a\nb\r\nc\rd\u2028e\u0085f\u2029g"),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  // An empty line in the middle is kept, but a trailing terminator adds no empty last line.
  EXPECT_EQ(ext::lines("one\n\ntwo\n"), (std::vector<std::string>{"one", "", "two"}));
  EXPECT_TRUE(ext::lines("").empty());
  // The view ends on a lone CR, and lines must read no further than the view.
  const std::vector<char> cut{'a', '\r'};  // read to its end only (asan sees a byte more)
  EXPECT_EQ(ext::lines(std::string_view(cut.data(), cut.size())), std::vector<std::string>{"a"});
}

}  // namespace
