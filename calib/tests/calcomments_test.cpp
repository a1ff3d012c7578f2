/*
 * Checks the calibration registry, a process-wide list of key, value and comment entries: their
 * order, cutting and trimming, the text of numbers, the numeric marks, the restart and the limit
 * on size. The tests append entries, then read them back through calibtest::registry() or the raw
 * vectors of calcomments(). As the list is shared state, expectations such as a count of 3 or
 * entry number 1 hold only if it is empty when a test begins.
 */
#include "calib/calcomments.h"

#include "calib/tests/calib_test_support.h"
#include "testing/case_name.h"

namespace {

using calibtest::CalibTest;
using calibtest::Entry;

class CalCommentsTest : public CalibTest {};

TEST_F(CalCommentsTest, EntriesStayInAppendOrder) {
  calib::append_calcomment("CCDQE", "/caldb/qe.fits", "");
  calib::append_calcomment_number("FIDEADAR", 0.1f, "%fmax dead area correction in FI CCDs");
  calib::append_calcomment("CONTSPAT", "yes", "spatially-dependent correction?");
  const std::vector<Entry> want = {
      {"CCDQE", "/caldb/qe.fits", ""},
      {"FIDEADAR", "0.1", "%fmax dead area correction in FI CCDs"},
      {"CONTSPAT", "yes", "spatially-dependent correction?"}};
  EXPECT_EQ(calibtest::registry(), want);
  EXPECT_EQ(calib::calcomments().ncomments, 3);
}

struct MarkCase {
  const char* comment;
  char kind;
};

// CalibTest already derives from googletest's Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class CalCommentsMark : public CalibTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(CalCommentsMark, NumericMarkIsRecognised) {
  const MarkCase& c = GetParam();
  calib::append_calcomment("KEY", "1", c.comment);
  // Entries are numbered from 1 here, while the vectors of calcomments() start at 0.
  EXPECT_EQ(calib::calcomment_number_kind(1), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Marks, CalCommentsMark,
                         ::testing::Values(MarkCase{"%fccd QE low E correction in FI chips", 'f'},
                                           MarkCase{"%esmall number", 'e'},
                                           MarkCase{"%g not a mark", 0}, MarkCase{"f%", 0},
                                           MarkCase{"%", 0}, MarkCase{"", 0}),
                         [](const auto& info) {
                           return testkit::case_name(info.param.comment, info.param.kind);
                         });

TEST_F(CalCommentsTest, NumberTextReadsBackAsTheSameReal) {
  for (float v : {1.0f, 0.1f, -3.25e-7f, 12345.678f, 0.0f}) {
    const std::string s = calib::calcomment_number_text(v);
    // The comparison is exact: the text needs enough digits to give back the same float, even for
    // 0.1, which has no exact binary form.
    EXPECT_EQ(std::stof(s), v) << s;
  }
}

TEST_F(CalCommentsTest, KeysAreCutToEightAndCommentsTo256ButValuesStayWhole) {
  // 318 characters in all, well past the 256 at which a comment is cut.
  const std::string long_path = "/data/" + std::string(300, 'a') + "/contam.fits";
  calib::append_calcomment("LONGKEYWORD", long_path, std::string(300, 'c'));
  const auto& r = calib::calcomments();
  EXPECT_EQ(r.key[0], "LONGKEYW");
  EXPECT_EQ(r.value[0], long_path);
  EXPECT_EQ(r.comment[0].size(), 256u);
}

TEST_F(CalCommentsTest, TrailingBlanksAreNotSignificant) {
  calib::append_calcomment("QEU     ", "file.fits   ", "   ");
  EXPECT_EQ(calibtest::registry(), (std::vector<Entry>{{"QEU", "file.fits", ""}}));
}

TEST_F(CalCommentsTest, RestartKeepsOnlyTheProgramsOwnEntry) {
  calib::append_calcomment("A", "1", "");
  calib::append_calcomment("B", "2", "");
  calib::restart_calcomments("AREAFRG", "v1", "program");
  EXPECT_EQ(calibtest::registry(), (std::vector<Entry>{{"AREAFRG", "v1", "program"}}));
}

TEST_F(CalCommentsTest, FullRegistryStopsWithAMessage) {
  for (int i = 0; i < calib::kMaxCalComments; ++i) calib::append_calcomment("K", "v", "");
  EXPECT_EQ(calib::calcomments().ncomments, 1000);
  // The registry is at its maximum, so this add must stop the run and leave the count at 1000.
  const auto o = calibtest::capture([] { calib::append_calcomment("EXTRA", "v", ""); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: calibration registry is full (1000 entries); cannot add EXTRA\n");
  EXPECT_EQ(calib::calcomments().ncomments, 1000);
}

TEST_F(CalCommentsTest, OutOfRangeQueriesAreHarmless) {
  // With no entries, 0 lies before the first number and 5 past the last.
  EXPECT_EQ(calib::calcomment_number_kind(0), 0);
  EXPECT_EQ(calib::calcomment_number_kind(5), 0);
}

}  // namespace
