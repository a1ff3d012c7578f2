/*
 * Checks the chip-name functions against tables of inputs and expected results. Calls that should
 * succeed run directly, while those that should stop the run go through run_with, which hands back
 * the exit status and the error text. Error texts are compared in full, so wording, newlines and
 * leading blanks all count.
 */
#include "geometry/chipnames.h"

#include <gtest/gtest.h>

#include "testing/run_capture.h"

using namespace geometry;
using testkit::run_with;

// Besides the names that are translated, the table holds texts that must come back unchanged, such
// as "Acisi" with its mixed case and "I5" with a digit out of range. "ACIS-" gives an empty text
// because nothing follows the prefix.
TEST(ChipNameToIdname, Vocabulary) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"I0", "0"},       {"i3", "3"},       {"S0", "4"},        {"s5", "9"},      {"S3", "7"},
      {"ACIS-S3", "7"},  {"acis-i2", "2"},  {"I", "0:3"},       {"i", "0:3"},     {"ACISI", "0:3"},
      {"acisi", "0:3"},  {"ACIS-I", "0:3"}, {"9", "9"},         {"7", "7"},       {"ACISS", "ACISS"},
      {"Acisi", "Acisi"}, {"iO", "iO"},     {"Acis-S3", "Acis-S3"}, {"I5", "I5"}, {"S6", "S6"},
      {"ACIS-", ""},     {"I0   ", "0"},    {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chip_name_to_idname_(c.name), c.want) << c.name;
  // Only the first 20 characters of a name count.
  EXPECT_EQ(chip_name_to_idname_("S3                    xyz"), "7");
}

TEST(FormChipList, Lists) {
  const struct {
    const char* spec;
    std::vector<int> want;
  } cases[] = {
      {"I0,I1,I2,I3", {0, 1, 2, 3}},
      {"I", {0, 1, 2, 3}},
      {"acis-s3", {7}},
      {"ACIS-I,S2", {0, 1, 2, 3, 6}},
      {"0:3,6", {0, 1, 2, 3, 6}},
      {"S2:S3", {6, 7}},
      {"7:5", {}},
      {"I,I3", {0, 1, 2, 3, 3}},
      {"4:S3", {4, 5, 6, 7}},
      {"  S3, \tI1", {7, 1}},
      {"9", {9}},
      {"0", {0}},
  };
  for (const auto& c : cases) {
    // The wrong count and the stale 42 show that both outputs are replaced, even when the result
    // is empty as for "7:5".
    int n = -1;
    std::vector<int> chips = {42};
    form_chip_list_(c.spec, n, chips);
    EXPECT_EQ(chips, c.want) << c.spec;
    EXPECT_EQ(n, static_cast<int>(c.want.size())) << c.spec;
  }
}

TEST(FormChipList, Failures) {
  const struct {
    const char* spec;
    const char* err;
  } cases[] = {
      {"I:S3", "\nERROR: You cannot use composit chip as a part of the range\n"},
      {"S0:I", "\nERROR: You cannot use composit chip as a part of the range\n"},
      {"1:2:3", "\nERROR: Cannot parse chip names in 1:2:3\n"},
      {"I5", "\nERROR: Cannot parse chip name I5\n"},
      {"5,,7", "\nERROR: Cannot parse chip name\n"},
      {"Acis-S3", "\nERROR: Cannot parse chip name Acis-S3\n"},
      {"S1:X", "\nERROR: Cannot parse chip name X\n"},
      {"Q:S3", "\nERROR: Cannot parse chip name Q\n"},
      {"3.5", "\nERROR: Cannot parse chip name 3.5\n"},
      // Every caller indexes ten-CCD tables with these values.
      {"12", "\nERROR: CCD_ID 12 is not within 0..9 in chip list 12\n"},
      {"S3,-1", "\nERROR: CCD_ID -1 is not within 0..9 in chip list S3,-1\n"},
      {"0:10", "\nERROR: CCD_ID 10 is not within 0..9 in chip list 0:10\n"},
      {"99999999999", "\nERROR: Cannot parse chip name 99999999999\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_with({}, [&] {
      int n = 0;
      std::vector<int> chips;
      form_chip_list_(c.spec, n, chips);
    });
    EXPECT_EQ(r.status, 1) << c.spec;
    EXPECT_EQ(r.err, c.err) << c.spec;
  }
}

TEST(ChipIdToNormname, NamesAndWrongIds) {
  const char* names[] = {"I0", "I1", "I2", "I3", "S0", "S1", "S2", "S3", "S4", "S5"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(chip_id_to_normname_(i), names[i]);
  // 10 and -1 lie just outside the valid range on either side.
  for (int bad : {10, -1, 1000}) {
    const auto r = run_with({}, [&] { chip_id_to_normname_(bad); });
    EXPECT_EQ(r.status, 1);
    // The message text begins with a blank of its own, after the blank that
    // opens every free-format line.
    EXPECT_EQ(r.err, "  ERROR: (chip_id_to_normname): wrong chipid: " + std::to_string(bad) + "\n");
  }
}
