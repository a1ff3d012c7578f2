// weightstamp names what it refuses: a FITS failure on the event list or the
// exposure map is reported under the file's name, a column that cannot take
// the efficiencies under its own; a vignetting grid that cannot be
// interpolated stops the run where it is read. An undefined value of an
// event counts only where the run uses it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "programs/weightstamp/tests/stamp_run.h"
#include "testing/fixtures_weightstamp.h"
#include "testing/testkit.h"

namespace {

using testkit::StampEvent;

using stamptest::kNaN;
using stamptest::stamp;

// A vignetting grid of the angles as given, 0.9 everywhere.
void write_vignetting(const std::string& path, const std::vector<double>& theta) {
  testkit::write_stamp_vignetting(path, theta, [](double) { return 0.9; });
}

class WeightstampInputs : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::string events = dir.file("events.fits");
  std::string evt_arg() const { return "evtfile=" + events; }

  // The run stopped with status 1 and the text, the list as it was and
  // nothing left beside it.
  void expect_refused(const std::vector<std::string>& args, const std::string& text) {
    const testkit::FileSnapshot before({events});
    const auto names = testkit::folder_names(dir.path());
    const auto r = stamp(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir.path()), names);
  }
};

// A THETA of two equal angles would give NaN in EFF of every row.
TEST_F(WeightstampInputs, VignettingAnglesThatDoNotAscendStopWhereTheyAreRead) {
  const std::string vign = dir.file("vign.fits");
  write_vignetting(vign, {0, 0});
  testkit::write_stamp_event_list(events, std::vector<StampEvent>(3));
  expect_refused({evt_arg(), "ccd_qe=1", "hrma_vignetting=" + vign},
                 "\nERROR: column THETA, element 2 of row 1 of the AXAF_VIGNET table (SHELL 1111) in " +
                     vign + " is 0, not above element 1 (0): the axis must ascend\n");
}

// cfitsio's report alone does not say which file it concerns.
struct FitsFault {
  const char* name;
  std::function<void(const std::string& events)> write;
  const char* report;  // a line of the library's report
};
void PrintTo(const FitsFault& f, std::ostream* os) { *os << f.name; }

class FitsFaultTest : public WeightstampInputs, public ::testing::WithParamInterface<FitsFault> {};

TEST_P(FitsFaultTest, IsReportedUnderTheListsName) {
  GetParam().write(events);
  expect_refused({evt_arg(), "noqe=y", "nomirror=y"},
                 "Error: FITS failure on the event list " + events + ":\n");
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y"});
  EXPECT_NE(r.err.find(GetParam().report), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FitsFaultTest,
    ::testing::Values(
        FitsFault{"NoEventsTable",
                  [](const std::string& f) {
                    testkit::StampListOptions o;
                    o.extname = "STDEVT";
                    testkit::write_stamp_event_list(f, {StampEvent{}}, o);
                  },
                  "FITSIO status = 301: illegal HDU number"},
        FitsFault{"MissingEffColumn",
                  [](const std::string& f) {
                    testkit::StampListOptions o;
                    o.with_eff = false;
                    testkit::write_stamp_event_list(f, {StampEvent{}}, o);
                  },
                  "FITSIO status = "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WeightstampInputs, ExposureMapFailureIsReportedUnderTheMapsName) {
  testkit::write_stamp_event_list(events, {StampEvent{}});
  const std::string map = dir.write("exp.fits", "not a FITS file at all\n");
  expect_refused({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map},
                 "Error: FITS failure on the exposure map " + map + ":\n");
}

// EFF and EFFINV take real values; a column of another type is named.
class IntegerEfficiencyColumnTest : public WeightstampInputs,
                                    public ::testing::WithParamInterface<const char*> {};

TEST_P(IntegerEfficiencyColumnTest, IsRefusedByName) {
  testkit::StampListOptions o;
  (std::string(GetParam()) == "EFF" ? o.eff_form : o.effinv_form) = "1J";
  testkit::write_stamp_event_list(events, std::vector<StampEvent>(2), o);
  expect_refused({evt_arg(), "ccd_qe=1", "nomirror=y"},
                 std::string("Error: column ") + GetParam() + " of the EVENTS table of " + events +
                     " has the format 1J; EFF and EFFINV must be real columns (E or D)\n");
}

INSTANTIATE_TEST_SUITE_P(Columns, IntegerEfficiencyColumnTest, ::testing::Values("EFF", "EFFINV"),
                         [](const auto& info) { return std::string(info.param); });

// An undefined value, or a CCD_ID outside 0..9, sets an event off-map only
// where the run uses it: the CCD and the energy for the QE, the energy and
// the DET position for the vignetting.
struct UnusedCase {
  const char* name;
  std::vector<std::string> switches;
  std::function<void(StampEvent&)> change;
  bool off_map;
};
void PrintTo(const UnusedCase& c, std::ostream* os) { *os << c.name; }

class UnusedValueTest : public WeightstampInputs, public ::testing::WithParamInterface<UnusedCase> {};

TEST_P(UnusedValueTest, CountsOnlyWhereItIsUsed) {
  const UnusedCase& c = GetParam();
  const std::string vign = dir.file("vign.fits");
  write_vignetting(vign, {0, 20});
  std::vector<StampEvent> evs(3);
  c.change(evs[1]);
  testkit::write_stamp_event_list(events, evs);
  std::vector<std::string> args = {evt_arg(), "ccd_qe=1", "hrma_vignetting=" + vign};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  const auto r = stamp(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  ASSERT_EQ(eff.size(), 3u);
  if (c.off_map) {
    EXPECT_EQ(eff[1], -1.0f);
    EXPECT_EQ(effinv[1], 0.0f);
    EXPECT_NE(r.err.find("Warning: 1 events"), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(eff[1], eff[0]);
    EXPECT_EQ(effinv[1], effinv[0]);
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  }
  EXPECT_GT(eff[0], 0.0f);
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

const std::vector<std::string> kNothing = {"noqe=y", "nomirror=y"};
const std::vector<std::string> kMirrorOnly = {"noqe=y"};
const std::vector<std::string> kQeOnly = {"nomirror=y"};

INSTANTIATE_TEST_SUITE_P(
    Events, UnusedValueTest,
    ::testing::Values(
        UnusedCase{"NothingAppliedDetxUndefined", kNothing, [](StampEvent& e) { e.detx = kNaN; }, false},
        UnusedCase{"NothingAppliedDetyUndefined", kNothing, [](StampEvent& e) { e.dety = kNaN; }, false},
        UnusedCase{"NothingAppliedCcdOutside", kNothing, [](StampEvent& e) { e.ccd = 12; }, false},
        UnusedCase{"NothingAppliedCcdNegative", kNothing, [](StampEvent& e) { e.ccd = -1; }, false},
        UnusedCase{"NothingAppliedEnergyUndefined", kNothing, [](StampEvent& e) { e.energy = kNaN; },
                   false},
        UnusedCase{"MirrorOnlyCcdOutside", kMirrorOnly, [](StampEvent& e) { e.ccd = 12; }, false},
        UnusedCase{"MirrorOnlyDetxUndefined", kMirrorOnly, [](StampEvent& e) { e.detx = kNaN; }, true},
        UnusedCase{"MirrorOnlyEnergyUndefined", kMirrorOnly, [](StampEvent& e) { e.energy = kNaN; },
                   true},
        UnusedCase{"QeOnlyDetyUndefined", kQeOnly, [](StampEvent& e) { e.dety = kNaN; }, false},
        UnusedCase{"QeOnlyCcdOutside", kQeOnly, [](StampEvent& e) { e.ccd = 10; }, true},
        UnusedCase{"QeOnlyEnergyUndefined", kQeOnly, [](StampEvent& e) { e.energy = kNaN; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The case of the description: without QE, mirror and map every event gets
// EFF 1 and EFFINV 1, whatever its position, chip or energy.
TEST_F(WeightstampInputs, WithNothingAppliedEveryEventGetsOne) {
  std::vector<StampEvent> evs(4);
  evs[0].detx = kNaN;
  evs[1].ccd = 12;
  evs[2].energy = kNaN;
  evs[3].dety = kNaN;
  evs[3].ccd = -1;
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* column : {"EFF", "EFFINV"})
    for (float v : testkit::read_stamp_column(events, column)) EXPECT_EQ(v, 1.0f) << column;
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
}

}  // namespace
