/*
 * Exercises ext's text-editing functions with gtest: case shaping, latinizing and trimming,
 * percent-encoding, regex escaping, slugs, reversal, truncation, padding, affixes,
 * character-indexed slicing, generated text, regex replacement and common suffixes. Many functions
 * come in pairs: a returning form such as camelCased, trimmed or urlDecoded that takes the text as
 * input, and a mutating form such as camelize, trim or urlDecode that edits a std::string in place
 * and returns it. Lengths and offsets count user-perceived characters, not bytes, so combining
 * marks, joiners and flag pairs stay with their neighbours. Several cases run over millions of
 * characters so that the long-input paths are exercised with exact expected results.
 */
#include "ext/string_editing.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "ext/strings.h"

namespace {

using ext::ClosedCharacterRange;
using ext::CharacterRange;
using ext::CharactersFrom;
using ext::CharactersThrough;
using ext::CharactersUpTo;

// The first word is lowercased, each later word gets a capital first letter, and the separators
// are dropped.
TEST(CaseShaping, CamelCase) {
  EXPECT_EQ(ext::camelCased("Hello World"), "helloWorld");
  EXPECT_EQ(ext::camelCased("HELLO"), "hello");
  EXPECT_EQ(ext::camelCased("one two three"), "oneTwoThree");
  EXPECT_EQ(ext::camelCased("élan vital"), "élanVital");
  // The tab is kept in the output, yet the "b" after it is still capitalised, as the expected
  // value shows.
  EXPECT_EQ(ext::camelCased("a\tb c"), "a\tBC");  // only blanks and line feeds go
  // U+01C4 becomes U+01C5, its title-case form, not its uppercase form.
  EXPECT_EQ(ext::camelCased("hELLO wORLD \u01C4EBT"), "helloWorld\u01C5ebt");  // title case
  std::string text = "Sky Blue";
  // The mutating form changes the argument itself and also returns the new text.
  EXPECT_EQ(ext::camelize(text), "skyBlue");
  EXPECT_EQ(text, "skyBlue");
}

TEST(CaseShaping, CamelCaseOfEmptyIsEmpty) {
  EXPECT_EQ(ext::camelCased(""), "");
  std::string text;
  EXPECT_EQ(ext::camelize(text), "");
}

// Uppercasing uses full case mapping, so a character may turn into more than one.
TEST(CaseShaping, FirstCharacterUppercasedMapsFully) {
  std::string text = "ßtraße";
  ext::firstCharacterUppercased(text);
  // "ß" becomes the two letters "SS", which makes the string longer.
  EXPECT_EQ(text, "SStraße");
  text = "e\u0301cole";
  ext::firstCharacterUppercased(text);
  // Only the base letter "e" changes; the combining acute after it stays where it is.
  EXPECT_EQ(text, "E\u0301cole");
  text.clear();
  ext::firstCharacterUppercased(text);
  EXPECT_EQ(text, "");
}

TEST(Cleaning, LatinizeAndTrim) {
  EXPECT_EQ(ext::latinized("Crème Brûlée, Ångström"), "Creme Brulee, Angstrom");
  // Nonspacing marks such as U+030A and U+0323 are removed, but the spacing mark U+0903 stays.
  // U+1EC7 comes down to "e", and U+1D15E decomposes into two code points that are both kept.
  EXPECT_EQ(ext::latinized("A\u030A\u0323 \u0915\u0903 \u1EC7 \U0001D15E"),
            "A \u0915\u0903 e \U0001D157\U0001D165");  // spacing marks stay
  // Marks all through a long text.
  std::string marked;
  std::string plain;
  // Each repeat is "e", a combining acute and "X", so there are 2,000,000 marks spread evenly
  // across the text.
  for (int i = 0; i < 2'000'000; ++i) marked += "e\u0301X";
  for (int i = 0; i < 2'000'000; ++i) plain += "eX";
  EXPECT_EQ(ext::latinized(marked), plain);
  EXPECT_EQ(ext::latinize(marked), plain);
  // Recomposed: Hangul syllables stay whole, and loose jamo come together.
  EXPECT_EQ(ext::latinized("\uD55C\uAD6D\uC5B4"), "\uD55C\uAD6D\uC5B4");
  // Three loose conjoining jamo combine into the one syllable U+D55C, which shows that the output
  // is recomposed after the marks are removed.
  EXPECT_EQ(ext::latinized("\u1112\u1161\u11AB"), "\uD55C");
  // The whitespace that gets trimmed includes tab, CR, LF and the no-break space U+00A0.
  EXPECT_EQ(ext::trimmed("\n\t  hi there \u00A0\r\n"), "hi there");
  EXPECT_EQ(ext::trimmed(" \n "), "");
  // U+0085 is trimmed from both ends, but backspace and U+0084 are not, so they stay inside the
  // result.
  EXPECT_EQ(ext::trimmed("\u0085\b\u0084x\u0085"), "\b\u0084x");  // NEL only is a newline
  std::string text = "  x ";
  EXPECT_EQ(ext::trim(text), "x");
  // Only blanks and line feeds are removed; the tab and the carriage return survive.
  EXPECT_EQ(ext::withoutSpacesAndNewLines(" a b\n\tc\r"), "ab\tc\r");
}

TEST(Cleaning, PercentEncodingRoundTrips) {
  // Space, "/", "?" and each UTF-8 byte of "ü" are escaped with uppercase hex, giving three bytes
  // for three escapes in "%C3%BC".
  EXPECT_EQ(ext::urlEncoded("a b/ü?"), "a%20b%2F%C3%BC%3F");
  // Letters, digits, "-", "." and ":" pass through without being escaped.
  EXPECT_EQ(ext::urlEncoded("host-1.example:80"), "host-1.example:80");
  EXPECT_EQ(ext::urlEncoded("azAZ09"), "azAZ09");
  // The hex digits are read in either case, and the decoded bytes form UTF-8 "ü".
  EXPECT_EQ(ext::urlDecoded("%2f%c3%bc%3a%3A%3F%30%39"), "/\u00FC::?09");  // each end of 0-9, a-f, A-F
  // The round trips cover empty text, a lone "%", reserved characters mixed with CJK, and a 4-byte
  // emoji.
  for (const char* text : {"", "a b", "100%", "日本語 / ?&=", "\U0001F600"}) {
    EXPECT_EQ(ext::urlDecoded(ext::urlEncoded(text)), text);
  }
}

TEST(Cleaning, MalformedEscapesLeaveTheTextAlone) {
  EXPECT_EQ(ext::urlDecoded("100%"), "100%");
  EXPECT_EQ(ext::urlDecoded("%zz"), "%zz");
  EXPECT_EQ(ext::urlDecoded("%4"), "%4");
  // The view holds only "%4", so the decoder has to stop at the view's end and not read the "1" in
  // the memory after it.
  EXPECT_EQ(ext::urlDecoded(std::string_view("%41").substr(0, 2)), "%4");  // read to its end only
  // "%FF" would decode to a byte that is not valid UTF-8, so the whole input comes back unchanged.
  EXPECT_EQ(ext::urlDecoded("%FF"), "%FF");  // not UTF-8 once decoded
  std::string text = "a%2";
  // The in-place form leaves the string exactly as it was when an escape is cut short.
  EXPECT_EQ(ext::urlDecode(text), "a%2");
}

TEST(Cleaning, RegexEscapedMatchesItself) {
  for (const char* text : {"a.b*c", "(x)[y]{z}", "^$|?+\\/"}) {
    const std::string escaped = ext::regexEscaped(text);
    // Wrapping the escaped pattern in "^...$" checks that it matches the whole original text and
    // nothing more.
    EXPECT_TRUE(ext::patternMatches("^" + escaped + "$", text)) << escaped;
  }
  // Once it is escaped, "." no longer matches an arbitrary character such as "b".
  EXPECT_FALSE(ext::patternMatches(ext::regexEscaped("a.c"), "abc"));
  // Exactly the metacharacters get a backslash.
  EXPECT_EQ(ext::regexEscaped("\\*?+[(){}^$|./ a#-]=,'\"~"),
            "\\\\\\*\\?\\+\\[\\(\\)\\{\\}\\^\\$\\|\\.\\/ a#-]=,'\"~");
}

TEST(Cleaning, Slugs) {
  // The text is trimmed, lowercased and latinized, "!" is dropped while "&" is kept, and each
  // space becomes "-".
  EXPECT_EQ(ext::toSlug("  Crème & Brûlée! "), "creme-&-brulee");
  EXPECT_EQ(ext::toSlug("Hello, World"), "hello-world");
  EXPECT_EQ(ext::toSlug("a   b"), "a--b");  // three dashes become two
  EXPECT_EQ(ext::toSlug("a    b"), "a--b");
  // Leading and trailing dashes are removed, so text made only of dashes or punctuation gives "".
  EXPECT_EQ(ext::toSlug("--!--"), "");
  EXPECT_EQ(ext::toSlug(""), "");
  EXPECT_EQ(ext::toSlug("!?"), "");
  // Only whole "-" characters go: a mark after one makes it a letter's.
  EXPECT_EQ(ext::toSlug("-\u0903ab"), "-\u0903ab");
  // The leading blank becomes a dash that takes the mark, while the trailing lone "-" is removed.
  EXPECT_EQ(ext::toSlug(" \u0903x-"), "-\u0903x");
  EXPECT_EQ(ext::toSlug("-\u20DDab"), "-\u20DDab");
  EXPECT_EQ(ext::toSlug("a--\u0903"), "a--\u0903");
  // What step 3 keeps is read again: a dropped tab lets "-" and the mark meet.
  EXPECT_EQ(ext::toSlug("-\t\u0903ab"), "-\u0903ab");
  EXPECT_EQ(ext::toSlug("a-\t-\u0903"), "a--\u0903");
  std::string marked;
  // Each unit is "E", a combining acute, "X" and a blank: 6 bytes that should become the 3-byte
  // "ex-".
  for (int i = 0; i < 2'000'000; ++i) marked += "E\u0301X ";
  EXPECT_EQ(ext::toSlug(marked).substr(0, 9), "ex-ex-ex-");
  // 2,000,000 units times 3 bytes is 6,000,000, minus the one trailing dash that gets trimmed.
  EXPECT_EQ(ext::toSlug(marked).size(), 6'000'000U - 1);
}

TEST(Cleaning, ReverseKeepsCharactersWhole) {
  std::string text = "ae\u0301\U0001F1E9\U0001F1EA\r\n";
  // Characters are reversed as whole units: "e" keeps its acute, the two regional indicators keep
  // their order as one flag, and CR LF stays together.
  EXPECT_EQ(ext::reverse(text), "\r\n\U0001F1E9\U0001F1EAe\u0301a");
}

TEST(Length, Truncation) {
  // The first n characters are kept and the trailer is appended; n = 0 leaves just the trailer.
  EXPECT_EQ(ext::truncated("Hello", 2, "..."), "He...");
  EXPECT_EQ(ext::truncated("Hello", 0, "..."), "...");
  // A negative length, or a length at least the text's character count, returns the text without a
  // trailer.
  EXPECT_EQ(ext::truncated("Hello", -1, "..."), "Hello");
  EXPECT_EQ(ext::truncated("Hello", 5, "..."), "Hello");
  // The length counts characters, so "e" with its acute is the second of the two characters.
  EXPECT_EQ(ext::truncated("ae\u0301b", 2, std::nullopt), "ae\u0301");
  std::string text = "Hello";
  EXPECT_EQ(ext::truncate(text, 0, "..."), "Hello");
  // The same string is truncated twice in place, first from 5 characters to 3 and then to 1.
  EXPECT_EQ(ext::truncate(text, 3, std::nullopt), "Hel");
  EXPECT_EQ(ext::truncate(text, 1, std::nullopt), "H");
}

TEST(Length, Padding) {
  // "ab" repeats and is cut to the 3 characters needed, "aba", which goes before the text for
  // paddingStart and after it for paddingEnd.
  EXPECT_EQ(ext::paddingStart("x", 4, "ab"), "abax");
  EXPECT_EQ(ext::paddingEnd("x", 4, "ab"), "xaba");
  // A pad longer than needed is cut to the 2 characters missing.
  EXPECT_EQ(ext::paddingStart("x", 3, "abcdef"), "abx");
  // Text already longer than the target comes back unchanged.
  EXPECT_EQ(ext::paddingStart("hello", 3, "ab"), "hello");
  EXPECT_EQ(ext::paddingStart("5", 3, "0"), "005");
  // The pad "e" plus acute is one character, so reaching 3 characters takes two copies.
  EXPECT_EQ(ext::paddingEnd("\U0001F600", 3, "e\u0301"), "\U0001F600e\u0301e\u0301");
  // A lone flag letter pairs with the next: a character every other copy.
  EXPECT_EQ(ext::paddingStart("x", 3, "\U0001F1E9"), "\U0001F1E9\U0001F1E9\U0001F1E9x");
  // There are 999,999 pad characters "abab...a"; the odd count ends on "a", so the last four bytes
  // are "abax".
  EXPECT_EQ(ext::paddingStart("x", 1'000'000, "ab").substr(999'996), "abax");
  std::string text = "7";
  // The pads run in place on the same string in turn, so padEnd starts from "07".
  EXPECT_EQ(ext::padStart(text, 2, "0"), "07");
  EXPECT_EQ(ext::padEnd(text, 3, "-"), "07-");
}

// Empty, or a mark, joiner or joined emoji that merges into one character
// however often it repeats; or more than any string holds.
TEST(Length, PaddingThatNeverReachesTheLengthLeavesTheText) {
  // Each of these pads joins into a single character however often it repeats, so the target can
  // never be reached and the text is returned unchanged.
  for (std::string_view pad : {"", "\u0301", "\u200D", "\U0001F469\u200D"}) {
    EXPECT_EQ(ext::paddingStart("x", 4, pad), "x");
    EXPECT_EQ(ext::paddingEnd("x", 4, pad), "x");
  }
  // No string can hold int64 max characters, so the text comes back unchanged.
  EXPECT_EQ(ext::paddingEnd("x", std::numeric_limits<std::int64_t>::max(), "ab"), "x");
}

// Where text and padding meet, a mark or joiner merges and flag letters pair
// up; the result still has exactly the length asked for, or is the text.
struct JoinCase {
  // When true the case uses paddingStart; when false it uses paddingEnd.
  bool atStart;
  std::string text;
  // The target length, counted in characters of the padded result.
  std::int64_t length;
  std::string pad;
  std::string expected;
};

TEST(Length, PaddingCountsCharactersWhereTextAndPaddingMeet) {
  const std::string kD = "\U0001F1E9";  // regional indicators D and E
  const std::string kE = "\U0001F1EA";
  // In the first case the last "a" takes the text's leading mark, so "aaa" plus the mark is 3
  // characters. In the fourth, D and five copies of E pair up as DE, EE, EE: 3 flags.
  const JoinCase cases[] = {
      {true, "\u0301", 3, "a", "aaa\u0301"},
      {true, "\u0301x", 3, "ab", "ab\u0301x"},
      {false, "e", 3, "\u0301a", "e\u0301a\u0301a"},
      {false, kD, 3, kE, kD + kE + kE + kE + kE + kE},
      {false, "a", 3, "\u200D\U0001F466", "a"},  // the joiner and every boy merge into one
      // The boy joins the one before; then "a" and the next joiner merge.
      {false, "\U0001F466", 3, "\u200D\U0001F466a", "\U0001F466\u200D\U0001F466a\u200D\U0001F466"},
  };
  for (const JoinCase& c : cases) {
    const std::string padded = c.atStart ? ext::paddingStart(c.text, c.length, c.pad)
                                         : ext::paddingEnd(c.text, c.length, c.pad);
    EXPECT_EQ(padded, c.expected) << c.text << " padded with " << c.pad;
  }
  // A grid of every pad and text with lengths 0 to 6 in both directions. Any result other than the
  // unchanged text must split into exactly the requested number of characters.
  for (std::string_view pad : {"a", "\u0301", "\u0301a", "a\u200D", "\U0001F1EA", "a\U0001F1EA"}) {
    for (std::string_view text : {"", "x", "\u0301", "\U0001F1E9", "\U0001F466", "\u200D"}) {
      for (std::int64_t length = 0; length <= 6; ++length) {
        for (const std::string& padded :
             {ext::paddingStart(text, length, pad), ext::paddingEnd(text, length, pad)}) {
          if (padded == text) continue;
          EXPECT_EQ(static_cast<std::int64_t>(ext::charactersArray(padded).size()), length)
              << text << " padded with " << pad << " to " << length;
        }
      }
    }
  }
}

TEST(Affixes, PrefixAndSuffix) {
  EXPECT_EQ(ext::removingPrefix("foobar", "foo"), "bar");
  EXPECT_EQ(ext::removingPrefix("foobar", ""), "foobar");
  EXPECT_EQ(ext::removingPrefix("foobar", "bar"), "foobar");
  EXPECT_EQ(ext::removingSuffix("foobar", "bar"), "foo");
  EXPECT_EQ(ext::removingSuffix("foobar", "foo"), "foobar");
  // Canonically equivalent forms match: precomposed "é" counts as the prefix "e" plus acute, and
  // the whole character is removed.
  EXPECT_EQ(ext::removingPrefix("\u00E9t\u00E9", "e\u0301"), "t\u00E9");  // equivalent forms
  EXPECT_EQ(ext::withPrefix("example.com", "https://"), "https://example.com");
  // The prefix is added only when the text does not already start with it.
  EXPECT_EQ(ext::withPrefix("https://example.com", "https://"), "https://example.com");
}

TEST(Slicing, SafeSubscripts) {
  // The five characters are h, e plus acute, l, l and o; the second one takes 3 bytes.
  const std::string text = "he\u0301llo";  // five characters
  // An integer index gives an optional character; indexes out of range, including negative ones,
  // give nullopt.
  EXPECT_EQ(ext::safe(text, 1)->string(), "e\u0301");
  EXPECT_EQ(ext::safe(text, 5), std::nullopt);
  EXPECT_EQ(ext::safe(text, -1), std::nullopt);
  EXPECT_EQ(ext::safe(text, CharacterRange{1, 3}), "e\u0301l");
  EXPECT_EQ(ext::safe(text, CharacterRange{0, 5}), text);
  EXPECT_EQ(ext::safe(text, CharacterRange{0, 6}), std::nullopt);
  EXPECT_EQ(ext::safe(text, ClosedCharacterRange{1, 3}), "e\u0301ll");
  EXPECT_EQ(ext::safe(text, ClosedCharacterRange{1, 5}), std::nullopt);
  EXPECT_EQ(ext::safe(text, CharactersUpTo{2}), "he\u0301");
  EXPECT_EQ(ext::safe(text, CharactersThrough{4}), text);
  EXPECT_EQ(ext::safe(text, CharactersThrough{5}), std::nullopt);
  EXPECT_EQ(ext::safe(text, CharactersFrom{0}), text);
  EXPECT_EQ(ext::safe(text, CharactersFrom{3}), "lo");
  // An offset equal to the character count gives nullopt rather than an empty string.
  EXPECT_EQ(ext::safe(text, CharactersFrom{5}), std::nullopt);  // not "" at the end
}

TEST(Slicing, ReversedBoundsGiveNothing) {
  EXPECT_EQ(ext::safe("hello", CharacterRange{3, 1}), std::nullopt);
  EXPECT_EQ(ext::safe("hello", ClosedCharacterRange{3, 1}), std::nullopt);
  std::string text = "hello";
  // The in-place slice leaves the text unchanged when the range is reversed.
  EXPECT_EQ(ext::slice(text, CharacterRange{3, 1}), "hello");
}

TEST(Slicing, SlicingByOffsetAndLength) {
  // The arguments are a character offset and a character count.
  EXPECT_EQ(ext::slicing("hello", 0, 2), "he");
  EXPECT_EQ(ext::slicing("hello", 1, 3), "ell");
  // The count is clamped to the characters left, including INT64_MAX, so offset 3 gives "lo".
  EXPECT_EQ(ext::slicing("hello", 3, 10), "lo");
  EXPECT_EQ(ext::slicing("hello", 3, INT64_MAX), "lo");
  EXPECT_EQ(ext::slicing("hello", 2, 0), "");
  // A zero count at offset 2 gives "", but offset 5, the end, gives nullopt; negative offsets or
  // counts do too.
  EXPECT_EQ(ext::slicing("hello", 5, 0), std::nullopt);
  EXPECT_EQ(ext::slicing("hello", -1, 2), std::nullopt);
  EXPECT_EQ(ext::slicing("hello", 1, -1), std::nullopt);
}

TEST(Slicing, MutatingSlicesLeaveBadOffsetsAlone) {
  std::string text = "hello";
  // Each in-place call that fails leaves the text unchanged, and each one that succeeds changes
  // it, so the text is reset before the next group.
  EXPECT_EQ(ext::slice(text, 5, 1), "hello");
  EXPECT_EQ(ext::slice(text, 1, 3), "ell");
  text = "hello";
  EXPECT_EQ(ext::slice(text, CharacterRange{1, 6}), "hello");
  EXPECT_EQ(ext::slice(text, CharacterRange{1, 4}), "ell");
  text = "hello";
  // The int64_t overload takes everything from the offset onward, and offset 5, the end, is
  // refused.
  EXPECT_EQ(ext::slice(text, std::int64_t{5}), "hello");
  EXPECT_EQ(ext::slice(text, std::int64_t{2}), "llo");
}

TEST(Generated, RandomTextFromTheAlphabet) {
  // Counts of zero or less give an empty string.
  EXPECT_EQ(ext::random(0), "");
  EXPECT_EQ(ext::random(-3), "");
  EXPECT_EQ(ext::random(1).size(), 1u);
  const std::string text = ext::random(200);
  ASSERT_EQ(text.size(), 200u);
  EXPECT_TRUE(ext::patternMatches("^[a-zA-Z0-9]+$", text));
  // 200 draws from 62 symbols cover well more than a handful.
  EXPECT_GT(std::set<char>(text.begin(), text.end()).size(), 20u);
}

TEST(Generated, LoremIpsum) {
  // The fixed passage is cut to the given number of characters: 11 gives "Lorem ipsum".
  EXPECT_EQ(ext::loremIpsum(11), "Lorem ipsum");
  EXPECT_EQ(ext::loremIpsum(0), "");
  // Asking for more than the passage holds returns all 445 characters of it.
  EXPECT_EQ(ext::loremIpsum(1000).size(), 445u);
  EXPECT_EQ(ext::loremIpsum(1000),
            "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
            "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
            "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. Duis aute irure "
            "dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla pariatur. "
            "Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt "
            "mollit anim id est laborum.");
}

TEST(Replacement, RegularExpressionWithTemplate) {
  const auto words = ext::Regex::make("(\\w+)@(\\w+)");
  // make returns something that tests as false on a bad pattern, so the test stops here before
  // dereferencing it.
  ASSERT_TRUE(words);
  // $1 and $2 in the template refer to the two capture groups of each match.
  EXPECT_EQ(ext::replacingOccurrences("a@b, c@d", *words, "$2 at $1"), "b at a, d at c");
  EXPECT_EQ(ext::replacingOccurrences("a1b22", "[0-9]+", "#"), "a#b#");
  EXPECT_EQ(ext::replacingOccurrences("AbA", "a", "x", {.caseInsensitive = true}), "xbx");
  // The pattern "(" does not compile, and the text comes back unchanged.
  EXPECT_EQ(ext::replacingOccurrences("abc", "(", "x"), "abc");
  // Anchored: every match that follows on from the start, and none after a gap.
  EXPECT_EQ(ext::replacingOccurrences("aaba", "a", "#", {.anchored = true}), "##ba");
  EXPECT_EQ(ext::replacingOccurrences("baa", "a", "#", {.anchored = true}), "baa");
  // With the range starting at byte 1, anchoring counts from there: both "a"s are replaced and "x"
  // is left alone.
  EXPECT_EQ(ext::replacingOccurrences("xaab", *ext::Regex::make("a"), "#", {.anchored = true},
                                      ext::StringRange{1, 4}),
            "x##b");
}

TEST(Replacement, OnlyWithinTheRange) {
  const std::string text = "\U0001F600 1 2 3";
  // Bytes 4..8 cover " 1 2" after the 4-byte emoji.
  EXPECT_EQ(ext::replacingOccurrences(text, "[0-9]", "#", {}, ext::StringRange{4, 8}),
            "\U0001F600 # # 3");
}

// Each maximal ill-formed subsequence reads as one U+FFFD. Slicing keeps the
// bytes as they were; nothing puts stray bytes of different characters
// together, where they would make a character of their own ("\xE2\x82\xAC"
// is "€").
TEST(IllFormedUtf8, SlicesKeepTheBytesAndNothingJoinsThem) {
  // reverse takes a mutable string, so the lambda takes its own copy and can accept literals.
  const auto reversed = [](std::string text) { return ext::reverse(text); };
  // When there is no result, "?" is used instead.
  const auto mostCommon = [](std::string_view text) {
    return ext::mostCommonCharacter(text).value_or(ext::Character(U'?')).string();
  };
  // The literal is split so that "b" is not read as another hex digit of "\xFE".
  const std::string text = "a\xFF\xFE" "b";
  // Functions that only cut keep the raw bytes, while those that rebuild text write U+FFFD.
  // Reversing E2 82 AC would make "€", so three U+FFFD come out instead. A lone continuation byte
  // and a cut 4-byte sequence give two U+FFFD. A prefix or pad whose dangling bytes would complete
  // the text's bytes is replaced first.
  const std::pair<std::string, std::string> rows[] = {
      {*ext::slicing(text, 1, 2), "\xFF\xFE"},
      {ext::truncated(text, 2, std::nullopt), "a\xFF"},
      {ext::trimmed(" \xC3 "), "\xC3"},
      {ext::urlEncoded("\xFF"), "%EF%BF%BD"},
      {ext::latinized("\xFF"), "\uFFFD"},
      {reversed(text), "b\uFFFD\uFFFDa"},
      {reversed("\xAC\x82\xE2"), "\uFFFD\uFFFD\uFFFD"},
      {reversed("a\xBF\xF0\x9F\x98" "b"), "b\uFFFD\uFFFDa"},  // a cut 4-byte sequence is one
      {ext::withoutSpacesAndNewLines("\xC3 \xA9"), "\uFFFD\uFFFD"},
      {ext::withoutSpacesAndNewLines("\xE2\x82\n\xAC"), "\uFFFD\uFFFD"},
      {mostCommon("\xE2\x82 \xAC x"), "\uFFFD"},
      {ext::paddingStart("x", 3, "\xAC\xE2\x82"), "\uFFFD\uFFFDx"},
      {ext::paddingEnd("\xE2\x82", 2, "\xAC"), "\xE2\x82\uFFFD"},
      {ext::truncated("a\xE2\x82" "b", 2, "\xAC"), "a\xE2\x82\uFFFD"},
      {ext::withPrefix("\xAC", "a\xE2\x82"), "a\uFFFD\xAC"},
      {ext::operator*("\xAC\xE2\x82", 2), "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  // The rows have no labels, so a failure reports its index.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].first, rows[i].second) << "row " << i;
  }
}

TEST(CommonSuffix, PairsFromTheEnd) {
  // Characters are compared in pairs from the end, and the matching tail is returned.
  EXPECT_EQ(ext::commonSuffix("walking", "talking"), "alking");
  EXPECT_EQ(ext::commonSuffix("abc", "xyz"), "");
  // The comparison stops when either text runs out, whichever argument it is.
  EXPECT_EQ(ext::commonSuffix("king", "walking"), "king");  // one text runs out first
  EXPECT_EQ(ext::commonSuffix("walking", "king"), "king");
  EXPECT_EQ(ext::commonSuffix("HelLO", "yellow"), "");
  // Ignoring case, "elLO" matches "ello", and the result is taken from the first argument's text.
  EXPECT_EQ(ext::commonSuffix("HelLO", "jello", {.caseInsensitive = true}), "elLO");
  // By default canonically equivalent forms match, so "é" equals "e" plus acute.
  EXPECT_EQ(ext::commonSuffix("caf\u00E9", "cafe\u0301"), "caf\u00E9");
  EXPECT_EQ(ext::commonSuffix("caf\u00E9", "cafe", {.diacriticInsensitive = true}), "caf\u00E9");
  // A literal comparison drops that equivalence, so the last characters already differ and the
  // result is empty.
  EXPECT_EQ(ext::commonSuffix("caf\u00E9", "cafe\u0301", {.literal = true}), "");
  // Ill-formed bytes read as U+FFFD once accents are ignored, even literally.
  EXPECT_EQ(ext::commonSuffix("a\x80", "b\uFFFD", {.diacriticInsensitive = true, .literal = true}),
            "\x80");
}

}  // namespace
