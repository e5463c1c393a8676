/*
 * Checks compareVersion with a table of pairs, each also compared swapped, so the result must
 * change sign.
 */
#include "installer/version.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  // A string_view lets a case pass a view shorter than its literal, as the last case does.
  std::string_view a;
  const char* b;
  int expected;
};

class CompareVersionTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompareVersionTest, OrdersDottedNumbers) {
  const auto& c = GetParam();
  EXPECT_EQ(quillo::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(quillo::compareVersion(c.b, c.a), -c.expected) << "antisymmetric";
}

// 1.2 equals 1.2.0, so missing parts count as zero. 2 is less than 10, so parts compare as
// numbers. 1.x.3 and 1.2x.3 both equal 1.3, so a part that is not a whole number is left out, not
// read as zero; 1.+2 equals 1.2, so a leading plus still parses.
INSTANTIATE_TEST_SUITE_P(Table, CompareVersionTest,
                         ::testing::Values(Case{"1.2", "1.2.0", 0}, Case{"1.10", "1.9", 1},
                                           Case{"", "0.1", -1}, Case{"", "", 0},
                                           Case{"1.x.3", "1.3", 0}, Case{"1..2", "1.2", 0},
                                           Case{"2", "10", -1}, Case{"1.0.0.1", "1", 1},
                                           Case{"3.0", "2.99.99", 1}, Case{"a.b", "0", 0},
                                           Case{"1.+2", "1.2", 0}, Case{"1.2x.3", "1.3", 0},
                                           Case{std::string_view("1.29", 3), "1.2", 0}));

}  // namespace
