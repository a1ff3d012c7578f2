// weightstamp fills its event list whole or not at all: a run that stops
// half-way (a calibration table it cannot load for a chip late in the list, a
// write that fails) leaves every file as it was, with no file left beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/case_name.h"
#include "testing/fits_read.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_weightstamp.h"
#include "testing/testkit.h"

namespace {

using testkit::StampEvent;

const std::string kProgram = testkit::program_path("programs/weightstamp/weightstamp");

testkit::RunResult stamp(const std::vector<std::string>& args, const testkit::RunOptions& o = {}) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run(argv, o);
}

// A QE curve of one chip on 0..12 keV.
testkit::QeCurve curve(int ccd, int points = 25) {
  testkit::QeCurve c;
  c.ccd_id = ccd;
  for (int i = 0; i < points; ++i) {
    const double e = 12.0 * i / (points - 1);
    c.energy.push_back(e);
    c.qe.push_back(0.2 + 0.01 * ccd + e / 40.0);
  }
  return c;
}

// 40000 events: the first 30000 on S3, the last 10000 on I3, so the row
// routine meets I3 only after many rows were handed over.
std::vector<StampEvent> list_with_i3_late() {
  std::vector<StampEvent> evs(40000);
  for (std::size_t i = 0; i < evs.size(); ++i) {
    evs[i].ccd = i < 30000 ? 7 : 3;
    evs[i].energy = 500.0 + static_cast<double>((i * 7919) % 9000);
  }
  return evs;
}

class WeightstampWhole : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::string events = dir.file("events.fits");
  std::string evt_arg() const { return "evtfile=" + events; }

  // The run failed and left every file of the folder as it was.
  void expect_untouched(const testkit::RunResult& r, const testkit::FileSnapshot& before,
                        const std::vector<std::string>& names) {
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir.path()), names) << "no file is left beside the inputs";
  }
};

TEST_F(WeightstampWhole, QeTableMissingForAChipLateInTheListLeavesTheListAsItWas) {
  testkit::write_stamp_event_list(events, list_with_i3_late());
  const std::string qe = dir.file("qe_s3.fits");
  testkit::write_axaf_qe(qe, {curve(7)});
  const testkit::FileSnapshot before({events, qe});
  const auto names = testkit::folder_names(dir.path());
  const auto r = stamp({evt_arg(), "ccd_qe_S3=" + qe, "nomirror=y", "refccd=S3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ccd_qe is not set for I3"), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

// The QE file is cut short inside the table of I3, which is read only when
// the first I3 event comes.
TEST_F(WeightstampWhole, QeFileCutShortLateInTheListLeavesTheListAsItWas) {
  testkit::write_stamp_event_list(events, list_with_i3_late());
  const std::string qe = dir.file("qe.fits");
  testkit::write_axaf_qe(qe, {curve(7), curve(3, 3000)});
  testkit::cut_fits_file_in_data_of(qe, 3, 100);
  const testkit::FileSnapshot before({events, qe});
  const auto names = testkit::folder_names(dir.path());
  const auto r = stamp({evt_arg(), "ccd_qe=" + qe, "nomirror=y", "refccd=S3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(qe), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

// The disk takes only half of the list's size: a write fails part-way.
TEST_F(WeightstampWhole, WriteThatFailsPartWayLeavesTheListAsItWas) {
  testkit::write_stamp_event_list(events, list_with_i3_late());
  struct stat st;
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  const testkit::FileSnapshot before({events});
  const auto names = testkit::folder_names(dir.path());
  testkit::RunOptions o;
  o.file_size_limit = st.st_size / 2;
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y"}, o);
  expect_untouched(r, before, names);
}

// A name that makes the library work on a copy in memory (a row filter, a
// column selection) would lose every value stamped: it is refused.
class FilteredNameTest : public WeightstampWhole, public ::testing::WithParamInterface<const char*> {};

TEST_P(FilteredNameTest, IsRefusedForTheListThatIsUpdated) {
  std::vector<StampEvent> evs(4);
  evs[1].ccd = evs[3].ccd = 3;
  testkit::write_stamp_event_list(events, evs);
  const testkit::FileSnapshot before({events});
  const auto names = testkit::folder_names(dir.path());
  const auto r = stamp({"evtfile=" + events + GetParam(), "noqe=y", "nomirror=y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is updated in place"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(events), std::string::npos) << r.err;
  expect_untouched(r, before, names);
}

INSTANTIATE_TEST_SUITE_P(Names, FilteredNameTest,
                         ::testing::Values("[EVENTS][ccd_id==3]", "[EVENTS][col CCD_ID;EFF]",
                                           "[EVENTS][ENERGY>0]"),
                         [](const auto& info) { return testkit::case_name(info.param); });

// A run that succeeds replaces the list whole: every event stamped, the file
// valid, nothing else left in the folder; the extension may be named.
class NamedListTest : public WeightstampWhole, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedListTest, IsStampedWholeAndNothingIsLeftBeside) {
  testkit::write_stamp_event_list(events, list_with_i3_late());
  const auto names = testkit::folder_names(dir.path());
  const auto r = stamp({"evtfile=" + events + GetParam(), "noqe=y", "nomirror=y"});
  ASSERT_EQ(r.status, 0) << r.err;
  int ones = 0;
  for (float v : testkit::read_stamp_column(events, "EFF")) ones += v == 1.0f;
  EXPECT_EQ(ones, 40000);
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

INSTANTIATE_TEST_SUITE_P(Names, NamedListTest, ::testing::Values("", "[EVENTS]", "+1"),
                         [](const auto& info) { return testkit::case_name(info.param); });

}  // namespace
