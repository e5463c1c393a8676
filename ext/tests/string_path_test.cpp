/*
 * Tests the path helpers and the mapping between byte ranges in UTF-8 strings and NSRange ranges
 * counted in UTF-16 units. A parameterised table runs each path through four path operations at
 * once. Separate tests cover splitting into components, joining, and appending an extension, which
 * gives nullopt when there is no file name to attach it to. The range tests use one string that
 * mixes a combining mark and a surrogate pair, and they require that a range maps in both
 * directions only when both ends sit on grapheme-cluster boundaries. Checked variants return
 * nullopt for other ranges, and unchecked ones abort with a message that describes the range.
 */
#include "ext/string_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ext::NSRange;
using ext::StringRange;

// Each row: a path and what each operation gives for it.
struct PathCase {
  std::string path;
  // The last component after any trailing slashes are dropped, or "/" when the path is only the
  // root.
  std::string last;
  std::string extension;
  // Stays "/" when only the root is left, and becomes empty for a single relative component such
  // as "scratch.tiff".
  std::string withoutLast;
  // Trailing slashes are dropped here as well, so "/tmp/" gives "/tmp" even though it has no
  // extension.
  std::string withoutExtension;
};

class PathTable : public ::testing::TestWithParam<PathCase> {};

// A lone leading dot is not an extension, so ".tiff" gives "". A trailing dot gives an empty
// extension, yet deletingPathExtension still removes that dot: "/tmp/scratch." gives
// "/tmp/scratch". A dot in a parent directory, as in "/a.b/c", is ignored.
TEST_P(PathTable, OperationsFollowPlatformRules) {
  const PathCase& c = GetParam();
  EXPECT_EQ(ext::lastPathComponent(c.path), c.last);
  EXPECT_EQ(ext::pathExtension(c.path), c.extension);
  EXPECT_EQ(ext::deletingLastPathComponent(c.path), c.withoutLast);
  EXPECT_EQ(ext::deletingPathExtension(c.path), c.withoutExtension);
}

// Runs of slashes collapse, and only the last dot counts. For example "//tmp//x.tar.gz//" gives
// the component "x.tar.gz", the extension "gz" and the parent "/tmp". A multibyte extension comes
// back whole.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTable,
    ::testing::Values(
        PathCase{"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp", "/tmp/scratch"},
        PathCase{"/tmp/scratch", "scratch", "", "/tmp", "/tmp/scratch"},
        PathCase{"/tmp/", "tmp", "", "/", "/tmp"},
        PathCase{"/tmp", "tmp", "", "/", "/tmp"},
        PathCase{"/tmp/lock/", "lock", "", "/tmp", "/tmp/lock"},
        PathCase{"scratch///", "scratch", "", "", "scratch"},
        PathCase{"scratch.tiff", "scratch.tiff", "tiff", "", "scratch"},
        PathCase{"scratch.bundle/", "scratch.bundle", "bundle", "", "scratch"},
        PathCase{"/", "/", "", "/", "/"},
        PathCase{"///", "/", "", "/", "/"},
        PathCase{"", "", "", "", ""},
        PathCase{"scratch..tiff", "scratch..tiff", "tiff", "", "scratch."},
        PathCase{".tiff", ".tiff", "", "", ".tiff"},
        PathCase{".scratch.tiff", ".scratch.tiff", "tiff", "", ".scratch"},
        PathCase{"/tmp/scratch.", "scratch.", "", "/tmp", "/tmp/scratch"},
        PathCase{"/a/..", "..", "", "/a", "/a/.."},
        PathCase{"/a.b/c", "c", "", "/a.b", "/a.b/c"},
        PathCase{"//tmp//x.tar.gz//", "x.tar.gz", "gz", "/tmp", "/tmp/x.tar"},
        PathCase{"/Applications/QuilloInstaller_k.app", "QuilloInstaller_k.app", "app",
                 "/Applications", "/Applications/QuilloInstaller_k"},
        PathCase{"/用户/文档.稿", "文档.稿", "稿", "/用户", "/用户/文档"}));

// A leading slash is its own "/" component and a trailing slash adds a final "/", while inner runs
// of slashes collapse.
TEST(PathComponents, SplitsOnSeparatorsKeepingRootAndTrailingSlash) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ext::pathComponents("tmp/scratch.tiff"), (V{"tmp", "scratch.tiff"}));
  EXPECT_EQ(ext::pathComponents("/tmp/scratch.tiff"), (V{"/", "tmp", "scratch.tiff"}));
  EXPECT_EQ(ext::pathComponents("/tmp/scratch/"), (V{"/", "tmp", "scratch", "/"}));
  EXPECT_EQ(ext::pathComponents("//tmp///x"), (V{"/", "tmp", "x"}));
  EXPECT_EQ(ext::pathComponents("a/"), (V{"a", "/"}));
  EXPECT_EQ(ext::pathComponents("/"), (V{"/"}));
  // The empty path has no components at all, not one empty component.
  EXPECT_EQ(ext::pathComponents(""), V{});
}

// Slashes on both sides of the join are trimmed so that exactly one separator remains, and
// trailing slashes of the component are dropped.
TEST(AppendingPathComponent, JoinsWithExactlyOneSeparator) {
  EXPECT_EQ(ext::appendingPathComponent("/tmp", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(ext::appendingPathComponent("/tmp/", "scratch.tiff"), "/tmp/scratch.tiff");
  EXPECT_EQ(ext::appendingPathComponent("/", "scratch.tiff"), "/scratch.tiff");
  EXPECT_EQ(ext::appendingPathComponent("", "scratch.tiff"), "scratch.tiff");
  EXPECT_EQ(ext::appendingPathComponent("/tmp//", "/a/"), "/tmp/a");
  // Appending an empty component only removes the base's trailing slash.
  EXPECT_EQ(ext::appendingPathComponent("/tmp/", ""), "/tmp");
  EXPECT_EQ(ext::appendingPathComponent("/home/u/.local/share", "Quillo"),
            "/home/u/.local/share/Quillo");
  EXPECT_EQ(ext::appendingPathComponent("/b.app/Contents/Resources", "install.sh"),
            "/b.app/Contents/Resources/install.sh");
}

// An existing extension or a trailing dot is kept, so the new extension is stacked after it.
TEST(AppendingPathExtension, AppendsAfterTrailingSlashesAreRemoved) {
  EXPECT_EQ(ext::appendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
  EXPECT_EQ(ext::appendingPathExtension("/tmp/scratch.", "tiff"), "/tmp/scratch..tiff");
  // Trailing slashes are removed first, so the extension attaches to "tmp" itself.
  EXPECT_EQ(ext::appendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
  EXPECT_EQ(ext::appendingPathExtension("scratch", "tiff"), "scratch.tiff");
  EXPECT_EQ(ext::appendingPathExtension("~/notes", "txt"), "~/notes.txt");
}

// Gives nullopt for an empty path, a path of only slashes, a tilde form with no name after it, and
// an extension that contains a slash.
TEST(AppendingPathExtension, GivesNothingWhenThereIsNoFileName) {
  EXPECT_EQ(ext::appendingPathExtension("", "tiff"), std::nullopt);
  EXPECT_EQ(ext::appendingPathExtension("/", "tiff"), std::nullopt);
  EXPECT_EQ(ext::appendingPathExtension("//", "tiff"), std::nullopt);
  // By contrast "~/notes" in the test above succeeds, because a name follows the tilde.
  EXPECT_EQ(ext::appendingPathExtension("~", "tiff"), std::nullopt);
  EXPECT_EQ(ext::appendingPathExtension("~user/", "tiff"), std::nullopt);
  EXPECT_EQ(ext::appendingPathExtension("scratch", "/tiff"), std::nullopt);
}

// "a", then "é" as e + combining acute (one cluster, two units), then U+1F600
// (a surrogate pair), then "b". Bytes: a=0, e=1, U+0301=2..3, U+1F600=4..7, b=8.
const std::string kMixed = "ae\xCC\x81\xF0\x9F\x98\x80" "b";

// Lengths count UTF-16 units, not bytes or clusters. The 9-byte kMixed gives 6 units: a, e, the
// accent, two for the surrogate pair, and b. Each CJK character is one unit.
TEST(NSRangeBridging, FullRangeCountsUtf16Units) {
  EXPECT_EQ(ext::fullNSRange(""), (NSRange{0, 0}));
  EXPECT_EQ(ext::fullNSRange("\xF0\x9F\x98\x80"), (NSRange{0, 2}));
  EXPECT_EQ(ext::fullNSRange("中文"), (NSRange{0, 2}));
  EXPECT_EQ(ext::fullNSRange(kMixed), (NSRange{0, 6}));
}

// A whole-string range maps exactly in both directions for empty, ASCII, CJK and mixed text, and
// its substring is the string itself.
TEST(NSRangeBridging, WholeRangeRoundTrips) {
  for (const std::string& s : {std::string(), kMixed, std::string("plain"), std::string("中文")}) {
    EXPECT_EQ(ext::nsRange(s, StringRange{0, s.size()}), ext::fullNSRange(s)) << s;
    EXPECT_EQ(ext::range(s, ext::fullNSRange(s)), (StringRange{0, s.size()})) << s;
    EXPECT_EQ(ext::substring(s, ext::fullNSRange(s)), s);
  }
}

// An empty range at unit 0 maps to byte 0 even when the string is empty.
TEST(NSRangeBridging, EmptyRangeAtStartMapsToStart) {
  EXPECT_EQ(ext::range("abc", NSRange{0, 0}), (StringRange{0, 0}));
  EXPECT_EQ(ext::range("", NSRange{0, 0}), (StringRange{0, 0}));
  EXPECT_EQ(ext::substring("abc", NSRange{0, 0}), "");
}

// The accent's cluster {1, 2} spans bytes 1 to 4 because U+0301 takes two bytes. The emoji's two
// units {3, 2} span bytes 4 to 8. The empty range at unit 6 lands on byte 9, the end of the
// string.
TEST(NSRangeBridging, ClusterAlignedRangesMapBothWays) {
  const struct {
    NSRange units;
    StringRange bytes;
    std::string text;
  } cases[] = {
      {{0, 1}, {0, 1}, "a"},
      {{1, 2}, {1, 4}, "e\xCC\x81"},
      {{3, 2}, {4, 8}, "\xF0\x9F\x98\x80"},
      {{5, 1}, {8, 9}, "b"},
      {{6, 0}, {9, 9}, ""},
  };
  // Each row is checked from units to bytes, as a substring, and from bytes back to units.
  for (const auto& c : cases) {
    EXPECT_EQ(ext::range(kMixed, c.units), c.bytes) << ext::describe(c.units);
    EXPECT_EQ(ext::substring(kMixed, c.units), c.text) << ext::describe(c.units);
    EXPECT_EQ(ext::nsRange(kMixed, c.bytes), c.units) << ext::describe(c.units);
  }
}

// The checked variants give nullopt when an end falls inside a cluster, when the range goes past
// the 6 units, when it starts at kNSNotFound, or when location plus length overflows.
TEST(NSRangeBridging, RangesThatDoNotMapGiveNothing) {
  for (const NSRange r : {NSRange{4, 1},               // inside the surrogate pair
                          NSRange{3, 1},               // ends inside it
                          NSRange{1, 1},               // splits e + accent
                          NSRange{2, 1},               // starts on the accent
                          NSRange{7, 0},               // past the end
                          NSRange{5, 2},               // runs past the end
                          NSRange{ext::kNSNotFound, 0},
                          NSRange{1, UINT64_MAX}}) {   // overflowing end
    EXPECT_EQ(ext::checkedRange(kMixed, r), std::nullopt) << ext::describe(r);
    EXPECT_EQ(ext::checkedSubstring(kMixed, r), std::nullopt) << ext::describe(r);
  }
  // CR LF is one cluster.
  EXPECT_EQ(ext::checkedRange("a\r\nb", NSRange{0, 2}), std::nullopt);
  // Range {1, 2} covers exactly the CR LF cluster, bytes 1 to 3, while {0, 2} above ends between
  // CR and LF.
  EXPECT_EQ(ext::checkedRange("a\r\nb", NSRange{1, 2}), (StringRange{1, 3}));
}

TEST(NSRangeBridging, NSRangeOfByteBoundsInsideSequencesCountsFromTheirStart) {
  // Byte 5 lies inside the 4-byte emoji starting at 4.
  EXPECT_EQ(ext::nsRange(kMixed, StringRange{5, 9}), (NSRange{3, 3}));
  // A byte end past the string is clamped to its length, so {0, 100} gives the full unit range.
  EXPECT_EQ(ext::nsRange(kMixed, StringRange{0, 100}), ext::fullNSRange(kMixed));
}

// Each stray or truncated byte counts as one unit, so this string is four units, and units {1, 2}
// map back to bytes 1 to 3.
TEST(NSRangeBridging, IllFormedBytesCountAsOneUnitEach) {
  const std::string s = "a\xFF" "b\xC3";  // stray byte, then a truncated sequence
  EXPECT_EQ(ext::fullNSRange(s), (NSRange{0, 4}));
  EXPECT_EQ(ext::substring(s, NSRange{1, 2}), "\xFF" "b");
}

// The unchecked variants abort instead of returning. The message puts the unit range in braces,
// followed by the text, which the pattern only needs to match up to its first letter.
TEST(NSRangeBridgingDeathTest, UnmappableRangeAbortsWithDescription) {
  EXPECT_DEATH((void)ext::range("abc", NSRange{2, 5}), "Failed to find range \\{2, 5\\} in abc");
  EXPECT_DEATH((void)ext::substring(kMixed, NSRange{4, 1}), "Failed to find range \\{4, 1\\} in a");
  // A byte range whose end comes before its start aborts as well, and it is printed as a half-open
  // interval.
  EXPECT_DEATH((void)ext::nsRange("abc", StringRange{2, 1}),
               "nsRange of the reversed byte range \\[2, 1\\)\n");
}

}  // namespace
