// Names of parameterised tests' cases: valid test names (letters, digits and
// "_"), made of the case's texts and numbers.
#include "testing/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using testkit::case_name;

// A sign turns into a word only where a number starts, so "-1" gives minus1 but "1-2" gives 1_2.
// Text made only of symbols is spelled in character codes, so that "%" still gets a name.
TEST(CaseName, TextsKeepTheirLettersAndDigits) {
  const struct {
    const char* text;
    const char* name;
  } cases[] = {{"[EVENTS][ccd_id==3]", "EVENTS_ccd_id_3"},
               {"ACIS-S3", "ACIS_S3"},
               {"near RA 0 (sine branch)", "near_RA_0_sine_branch"},
               {"-1", "minus1"},
               {"+1", "plus1"},
               {"ccd_qe_lowecor=-1e39", "ccd_qe_lowecor_minus1e39"},
               {"1-2", "1_2"},
               {"", "empty"},
               {"%", "x25"},
               {"% ", "x25x20"},
               {nullptr, "none"}};
  // A null pointer must not be streamed as text, so the message for that case uses a literal.
  for (const auto& c : cases) EXPECT_EQ(case_name(c.text), c.name) << (c.text ? c.text : "(null)");
  EXPECT_EQ(case_name(std::string("a b")), "a_b");
}

TEST(CaseName, NumbersCharactersFlagsAndSequences) {
  EXPECT_EQ(case_name("ccd", 7, 0.5), "ccd_7_0p5");
  EXPECT_EQ(case_name(-4, 2147483647L), "minus4_2147483647");
  // The value is 0.009765625; six significant digits leave 0.00976562, and the point becomes p.
  EXPECT_EQ(case_name(10.0f / 1024), "0p00976562");
  EXPECT_EQ(case_name(1e308, -1e39), "1e308_minus1e39");
  EXPECT_EQ(case_name(NAN, INFINITY), "nan_inf");
  EXPECT_EQ(case_name('f', '\0'), "f_none");
  EXPECT_EQ(case_name(true, false), "yes_no");
  EXPECT_EQ(case_name(std::vector<long>{1024, 64, 10}), "1024x64x10");
}

}  // namespace
