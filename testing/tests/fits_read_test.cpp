#include "testing/fits_read.h"

#include <gtest/gtest-spi.h>

#include "testing/testkit.h"

namespace {

// A table SPEC with a column and a keyword, after a primary with one keyword.
std::string small_file(const testkit::TempDir& dir) {
  const std::string path = dir.file("small.fits");
  testkit::ImageHdu primary;
  primary.keys = {{"ORIGIN", std::string("here"), "where it was made"}};
  testkit::TableHdu t;
  t.extname = "SPEC";
  t.cols = {{"VALUE", "1E", "", {1.5, 2.5}, {}}};
  t.keys = {{"NAME", std::string("first"), "its name"}};
  testkit::write_fits(path, primary, {t});
  return path;
}

TEST(FitsRead, ReadsCardsKeysColumnsAndHdus) {
  testkit::TempDir dir;
  const std::string path = small_file(dir);
  EXPECT_EQ(testkit::hdu_count(path), 2);
  EXPECT_EQ(testkit::read_float_column(path, "SPEC", "VALUE"), (std::vector<float>{1.5f, 2.5f}));
  EXPECT_EQ(testkit::read_string_key(path, "SPEC", "NAME"), "first");
  EXPECT_EQ(testkit::card_value(path, "SPEC", "NAME"), "'first   '");
  EXPECT_EQ(testkit::card_comment(path, "", "ORIGIN"), "where it was made");
  const std::vector<std::string> keys = testkit::header_keys(path, "SPEC");
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "XTENSION");
  EXPECT_EQ(testkit::header_cards(path, "SPEC").size(), keys.size());
}

// A keyword that is absent is an answer, not a failure.
TEST(FitsRead, AbsentKeywordIsNoFailure) {
  testkit::TempDir dir;
  const std::string path = small_file(dir);
  EXPECT_EQ(testkit::read_string_key(path, "SPEC", "NOSUCH"), std::nullopt);
  EXPECT_EQ(testkit::card_value(path, "SPEC", "NOSUCH"), std::nullopt);
  EXPECT_EQ(testkit::card_comment(path, "SPEC", "NOSUCH"), std::nullopt);
}

// A file, HDU or column that cannot be read fails the calling test, naming
// what could not be read, and gives an empty result.
TEST(FitsRead, UnreadableFileHduOrColumnFailsTheTestNamingIt) {
  testkit::TempDir dir;
  const std::string path = small_file(dir);
  const std::string missing = dir.file("missing.fits");
  int n = 0;
  EXPECT_NONFATAL_FAILURE(n = testkit::hdu_count(missing), "cannot open " + missing + "[primary]");
  EXPECT_EQ(n, -1);
  std::vector<std::string> cards{"x"};
  EXPECT_NONFATAL_FAILURE(cards = testkit::header_cards(path, "NOSUCH"), "cannot open " + path + "[NOSUCH]");
  EXPECT_TRUE(cards.empty());
  std::vector<float> v{1.0f};
  EXPECT_NONFATAL_FAILURE(v = testkit::read_float_column(path, "SPEC", "NOSUCH"),
                          "cannot read column NOSUCH of " + path + "[SPEC]");
  EXPECT_TRUE(v.empty());
  std::optional<std::string> s = "x";
  EXPECT_NONFATAL_FAILURE(s = testkit::read_string_key(missing, "SPEC", "NAME"), "cannot open " + missing);
  EXPECT_EQ(s, std::nullopt);
  EXPECT_NONFATAL_FAILURE(s = testkit::card_value(path, "NOSUCH", "NAME"), "cannot open " + path + "[NOSUCH]");
  EXPECT_EQ(s, std::nullopt);
}

}  // namespace
