/*
 * Checks blank removal, splitting, bounded joining, lower-casing and yes/no answers on short
 * literal strings.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

using namespace util;

TEST(Strings, Blanks) {
  std::string s = " a b\tc ";
  rmblanks_(s);
  EXPECT_EQ(s, "abc");
  s = "  \tab c";
  remleadblanks_(s);
  EXPECT_EQ(s, "ab c");
}

TEST(Strings, SplitWords) {
  auto w = splitwords_("  alpha\t beta  ");
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0], "alpha");
  EXPECT_EQ(w[1], "beta");
  EXPECT_TRUE(splitwords_("   ").empty());
  // The second argument limits the length of a word, not the number of words.
  EXPECT_EQ(splitwords_("abcdef", 3)[0], "abc");
}

// Empty fields are kept, also after a final separator, and a blank line gives one empty field
// instead of none.
TEST(Strings, SplitFields) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {{"5,7,,9", {"5", "7", "", "9"}}, {"I0", {"I0"}}, {"", {""}}, {"   ", {""}},
               {"a,", {"a", ""}}, {"a,,b", {"a", "", "b"}}};
  for (const Case& c : cases) EXPECT_EQ(splitwords_char_(c.line, ','), c.want) << c.line;
}

TEST(Strings, ConcatLowerYesNo) {
  std::string a = "abc";
  strcat_(a, "defg", 5);
  EXPECT_EQ(a, "abcde");
  // Trailing blanks in the target don't count as content, so the new text starts at the front.
  a = "   ";
  strcat_(a, "xyz", 5);
  EXPECT_EQ(a, "xyz");
  std::string s = "ACIS-S";
  strlow_(s);
  EXPECT_EQ(s, "acis-s");
  // Bytes outside ASCII must pass through unchanged.
  s = "FIZZ\xC3\x89";
  strlow_(s);
  EXPECT_EQ(s, "fizz\xC3\x89");
  // A "no" must match a whole accepted spelling, apart from trailing blanks, but a "yes" needs
  // only its first letter.
  for (const char* t : {"No", "n", "NO", "no", "N", "no  "}) EXPECT_TRUE(no_(t)) << t;
  for (const char* t : {"nO", "none", " n"}) EXPECT_FALSE(no_(t)) << t;
  for (const char* t : {"y", "Yes", "yep", "Yellow"}) EXPECT_TRUE(yes_(t)) << t;
  for (const char* t : {" yes", "n", ""}) EXPECT_FALSE(yes_(t)) << t;
}
