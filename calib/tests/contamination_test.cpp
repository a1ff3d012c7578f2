/*
 * Checks the contamination correction in its two modes, ON and SPATIAL, together with the table
 * readers, time laws, position shapes and observation date that feed them. A typical test writes
 * small FITS or text inputs into a temporary directory, hands their paths over with set_params,
 * runs the calibration call under capture or returned, and compares the value, the output streams
 * and the registry. Parameters must be set before the first calibration call, since that call
 * loads what they name. The last tests also reach into the kept tables and the shared
 * interpolation bracket, because these carry state from one call to the next.
 */
#include "calib/contamination.h"

#include <cmath>
#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "calib/tests/calib_test_support.h"
#include "testing/case_name.h"
#include "testing/fixtures_calib.h"
#include "testing/fixtures_gti.h"
#include "util/format.h"

namespace {

using calibtest::capture;
using calibtest::CalibTest;
using calibtest::Entry;
using calibtest::Outcome;
using calibtest::returned;
using calibtest::set_params;

// Expected transmission at 0.67 keV, d days after 1999 January 1. It is 1 at day 204 and falls
// towards exp(-0.582), about 0.559. For day 1000 the inner exponential is exp(-796/620) = 0.277,
// so the result is exp(-0.582 * 0.723) = 0.6565.
double loss_at_day(double d) { return std::exp(-0.582 * (1.0 - std::exp(-(d - 204.0) / 620.0))); }

// Common fixture for the tests below. The helpers that write files return the path, ready to be
// joined to a parameter name.
class ContTest : public CalibTest {
 protected:
  // A GTI of 1000 s whose middle lies the given days after 1999 January 1.
  std::string gti_at(const std::string& name, double days, const std::string& ext = "GTI") {
    // The interval is laid symmetrically about the wanted day, so code that takes the middle of an
    // interval gets exactly that day.
    const double mid = testkit::mission_time_of_day_after_1999(days);
    const std::string p = dir_.file(name);
    testkit::gti::write_gti_file(p, {mid - 500}, {mid + 500}, testkit::kMjdRef1998, ext);
    return p;
  }
  // A curve with depth 2 E (T = exp(-2 E)) from 0.1 to 10 keV.
  std::string curve(const std::string& name = "qe_cont.txt") {
    // The depth is linear in energy, so linear interpolation between these few points stays exact
    // up to rounding: at 0.67 keV it gives 1.34. That lets the tests state expected values in
    // closed form.
    std::vector<std::pair<double, double>> pts;
    for (double e : {0.1, 0.5, 1.0, 2.0, 10.0}) pts.push_back({e, std::exp(-2.0 * e)});
    return dir_.write(name, testkit::qe_cont_text(pts));
  }
  // Gives the same depth at each energy. Two points are the fewest the reader accepts, and a depth
  // of 0 writes a transmission of 1, which the tests of unscalable curves use.
  std::string flat_curve(double depth, const std::string& name = "flat.txt") {
    return dir_.write(name, testkit::qe_cont_text({{0.1, std::exp(-depth)}, {20.0, std::exp(-depth)}}));
  }
  // Runs mode ON for one energy. The result is stored after the call has returned, so when the
  // call stops the program the caller's variable keeps its initial value; check exited before
  // relying on it.
  Outcome run_on(float e, float* result = nullptr) {
    return capture([&] {
      const float t = calib::corrarf_(e);
      if (result) *result = t;
    });
  }
  // Holds the files of one test. A name used twice within a test refers to the same path, so tests
  // that need two files of a kind pass different names.
  testkit::TempDir dir_;
};

// ---- the qe_cont table ----

TEST_F(ContTest, QeContSkipsCommentsAndEndsAtTheFirstUnreadableLine) {
  // The blank line is the unreadable one: the row "2.0 0.9" after it must not be loaded, which
  // leaves two points. The transmissions 0.5 and 0.25 become depths of 0.693 and 1.386.
  const std::string p = dir_.write("c.txt", "# energy trans\n0.5 0.5\n1.0 0.25\n\n2.0 0.9\n");
  std::vector<float> e, tau;
  int n = 0;
  calib::load_qe_cont_(p, e, tau, n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(e, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_FLOAT_EQ(tau[0], -std::log(0.5f));
  EXPECT_FLOAT_EQ(tau[1], -std::log(0.25f));
}

struct ShortTableCase {
  std::string text;
};
class QeContShort : public ContTest, public ::testing::WithParamInterface<std::string> {};

// Interpolation needs two points, so a shorter table has to stop the run instead of yielding an
// unusable curve.
TEST_P(QeContShort, FewerThanTwoPointsStop) {
  const std::string p = dir_.write("c.txt", GetParam());
  std::vector<float> e, tau;
  int n = 0;
  const auto o = capture([&] { calib::load_qe_cont_(p, e, tau, n); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: fewer than two points in the contamination table " + p + "\n");
}

// The last table has two good rows, but its leading blank line ends the reading at once, so it
// counts as having no points.
INSTANTIATE_TEST_SUITE_P(Tables, QeContShort,
                         ::testing::Values("", "# only a comment\n", "1.0 0.5\n", "\n1.0 0.5\n2.0 0.4\n"),
                         [](const auto& info) { return testkit::case_name("table", info.param); });

// The message is searched for the path alone, which leaves its remaining wording free to change.
TEST_F(ContTest, QeContMissingFileStops) {
  std::vector<float> e, tau;
  int n = 0;
  const auto o = capture([&] { calib::load_qe_cont_(dir_.file("none.txt"), e, tau, n); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(dir_.file("none.txt")), std::string::npos);
}

// ---- mode ON ----

TEST_F(ContTest, OnGivesTheGtiLossAtTheReferenceEnergy) {
  const std::string gti = gti_at("gti.fits", 1000);
  const std::string qc = curve();
  set_params({"gtifile=" + gti, "qe_cont=" + qc});
  float t = 0;
  const auto o = run_on(0.67f, &t);
  ASSERT_FALSE(o.exited) << o.err;
  const double a = loss_at_day(1000);
  // Pins the helper to a number worked out separately, so that a slip in loss_at_day cannot go
  // unnoticed by the tests that build on it.
  EXPECT_NEAR(a, 0.6565, 5e-5);
  EXPECT_NEAR(t, a, 2e-6);
  // The loss is narrowed to float before printing because the message shows a single-precision
  // value; a double could print different digits.
  EXPECT_EQ(o.err, (util::FreeLine() << static_cast<float>(a)).str() +
                       " - loss of effective area at 0.67 keV\n");
  EXPECT_EQ(o.out, "");
  // The whole list is compared, so the order of the entries counts as well as their text.
  EXPECT_EQ(calibtest::registry(),
            (std::vector<Entry>{{"CCDCONT", qc, "ACIS contamination tau(E)"},
                                {"CONTSPAT", "no", "spatially-dependent correction?"},
                                {"CONTNORM", "1", "extra norm for ACIS contamination correction"}}));
  // The curve's shape: depth 2 E scaled so that 0.67 keV has -ln A.
  float t2 = 0;
  // The depth at 0.67 keV is 1.34 before scaling and -ln(0.6565) = 0.421 after it. At 2 keV the
  // same factor turns 4 into 1.256, a transmission of about 0.285.
  run_on(2.0f, &t2);
  EXPECT_NEAR(t2, std::exp(std::log(a) * 2.0 / 0.67), 1e-5);
}

// A norm of 2 multiplies the depth by 2, which squares the transmission: 0.6565 becomes about
// 0.431.
TEST_F(ContTest, OnNormRaisesTheLossToItsPower) {
  set_params({"gtifile=" + gti_at("gti.fits", 1000), "qe_cont=" + curve(), "corrarf_norm=2"});
  float t = 0;
  run_on(0.67f, &t);
  EXPECT_NEAR(t, std::pow(loss_at_day(1000), 2.0), 2e-6);
  // Index 2 is CONTNORM, the third entry that mode ON registers.
  EXPECT_EQ(calibtest::registry()[2].value, "2");
}

// The average is taken over the losses, not over dates or depths. With 200 s at 0.802 and 600 s at
// 0.600 the result is 0.651; the loss at the mean date, day 1250, would be 0.622, so the two
// methods are told apart.
TEST_F(ContTest, OnWeightsTheGtisByLength) {
  const double m1 = testkit::mission_time_of_day_after_1999(500);
  const double m2 = testkit::mission_time_of_day_after_1999(1500);
  const std::string p = dir_.file("two.fits");
  testkit::gti::write_gti_file(p, {m1 - 100, m2 - 300}, {m1 + 100, m2 + 300});
  set_params({"gtifile=" + p, "qe_cont=" + curve()});
  float t = 0;
  run_on(0.67f, &t);
  EXPECT_NEAR(t, (loss_at_day(500) * 200 + loss_at_day(1500) * 600) / 800, 2e-6);
}

// Both intervals lie in 1999, so a warning given per interval would appear twice.
TEST_F(ContTest, OnWarnsOnceForDataBefore2000) {
  const double m1 = testkit::mission_time_of_day_after_1999(300);
  const double m2 = testkit::mission_time_of_day_after_1999(350);
  const std::string p = dir_.file("early.fits");
  testkit::gti::write_gti_file(p, {m1, m2}, {m1 + 100, m2 + 100});
  set_params({"gtifile=" + p, "qe_cont=" + curve()});
  const auto o = run_on(1.0f);
  ASSERT_FALSE(o.exited) << o.err;
  const std::string w = " warning: correction may be poor for data prior 21/01/00\n";
  // The first check requires the warning at the very start of the output; the second searches from
  // position 1 and so would find a repeat.
  EXPECT_EQ(o.err.rfind(w, 0), 0u) << o.err;
  EXPECT_EQ(o.err.find(w, 1), std::string::npos) << o.err;
}

// The two files give clearly different losses, 0.6565 for day 1000 and 0.577 for day 2000, so the
// result shows which one was read. The gti value carries its extension in brackets, while gtifile
// is a plain path.
TEST_F(ContTest, OnGtiParameterWinsOverGtifile) {
  set_params({"gti=" + gti_at("a.fits", 1000) + "[GTI]", "gtifile=" + gti_at("b.fits", 2000),
              "qe_cont=" + curve()});
  float t = 0;
  run_on(0.67f, &t);
  EXPECT_NEAR(t, loss_at_day(1000), 2e-6);
}

// The file has no extension called GTI, so the run succeeds only if STDGTI is tried as well.
TEST_F(ContTest, OnGtifileFallsBackToStdgti) {
  set_params({"gtifile=" + gti_at("s.fits", 1200, "STDGTI"), "qe_cont=" + curve()});
  float t = 0;
  const auto o = run_on(0.67f, &t);
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_NEAR(t, loss_at_day(1200), 2e-6);
}

// The start column is asked for as "tbeg" but stored as "TBEG", so the lookup must ignore case.
TEST_F(ContTest, OnTakesTheNamedColumns) {
  const double m = testkit::mission_time_of_day_after_1999(800);
  const std::string p = dir_.file("named.fits");
  testkit::gti::write_gti_file(p, {m - 10}, {m + 10}, testkit::kMjdRef1998, "GTI", "TBEG", "TEND");
  set_params({"gtifile=" + p, "qe_cont=" + curve(), "startname=tbeg", "stopname=TEND"});
  float t = 0;
  const auto o = run_on(0.67f, &t);
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_NEAR(t, loss_at_day(800), 2e-6);
}

// One faulty setup for mode ON and the error output it must cause.
struct OnFaultCase {
  std::string name;
  // A function rather than a ready list, because the cases are built when the tests are
  // registered, before the temporary directory of the running test exists. It writes its input
  // files and returns the parameters.
  std::function<std::vector<std::string>(ContTest&, testkit::TempDir&)> params;
  std::string err;  // exact standard error; "<dir>" stands for the directory
  // Set for errors where only the file path at the start of the message is fixed and the text
  // after it is left open.
  bool contains = false;
};

// Makes the protected helpers reachable from the case functions, which are not members. Those
// functions receive a ContTest and cast it back; this holds because StopsWithItsMessage passes its
// own object, which is an OnFault.
class OnFault : public ContTest, public ::testing::WithParamInterface<OnFaultCase> {
 public:
  std::string gti(const std::string& n, double d) { return gti_at(n, d); }
  std::string crv() { return curve(); }
  std::string flat(double d) { return flat_curve(d); }
};

TEST_P(OnFault, StopsWithItsMessage) {
  set_params(GetParam().params(*this, dir_));
  const auto o = run_on(1.0f);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  std::string want = GetParam().err;
  // Puts the real directory in place of every marker; 5 is the length of "<dir>". The search
  // restarts from the beginning each time and ends when no marker is left.
  for (std::size_t p; (p = want.find("<dir>")) != std::string::npos;) want.replace(p, 5, dir_.path());
  if (GetParam().contains)
    EXPECT_NE(o.err.find(want), std::string::npos) << o.err;
  else
    EXPECT_EQ(o.err, want);
}

// Output that precedes the faults found after the loss has been worked out. Cases that start with
// this text therefore also fix the order: intervals first, then the curve.
std::string a1000() {
  return (util::FreeLine() << static_cast<float>(loss_at_day(1000))).str() +
         " - loss of effective area at 0.67 keV\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OnFault,
    ::testing::Values(
        OnFaultCase{"NoGtifile",
                    [](ContTest& t, testkit::TempDir&) {
                      // No loss line is expected here, as the run stops before it has any
                      // intervals to average.
                      return std::vector<std::string>{"qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    " gtifile=?\n"},
        OnFaultCase{"NoQeCont",
                    [](ContTest& t, testkit::TempDir&) {
                      // The intervals are good, so the loss is reported before the absent curve is
                      // noticed.
                      return std::vector<std::string>{"gtifile=" +
                                                      static_cast<OnFault&>(t).gti("g.fits", 1000)};
                    },
                    a1000() + " qe_cont=?\n"},
        OnFaultCase{"TooManyGti",
                    [](ContTest& t, testkit::TempDir& d) {
                      // One interval more than the limit of 16384. They are 5 s long and start 10
                      // s apart, so they are ordered and do not overlap, and the count is the sole
                      // fault.
                      std::vector<double> s(16385), e(16385);
                      for (std::size_t i = 0; i < s.size(); ++i) {
                        s[i] = 1e8 + 10.0 * static_cast<double>(i);
                        e[i] = s[i] + 5;
                      }
                      testkit::gti::write_gti_file(d.file("many.fits"), s, e);
                      return std::vector<std::string>{"gtifile=" + d.file("many.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    " Too many gti: 16385 ( 16384 maximum allowed)\n"},
        // Zero total exposure would divide by zero.
        OnFaultCase{"ZeroLengthGtis",
                    [](ContTest& t, testkit::TempDir& d) {
                      testkit::gti::write_gti_file(d.file("z.fits"), {1e8, 2e8}, {1e8, 2e8});
                      return std::vector<std::string>{"gtifile=" + d.file("z.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    "\nERROR: the good-time intervals of <dir>/z.fits hold no exposure (total "
                    "length not above 0)\n"},
        OnFaultCase{"NoGtiRows",
                    [](ContTest& t, testkit::TempDir& d) {
                      // An empty table sums to an exposure of 0 and so ends in the same message as
                      // intervals without length.
                      testkit::gti::write_gti_file(d.file("e.fits"), {}, {});
                      return std::vector<std::string>{"gtifile=" + d.file("e.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    "\nERROR: the good-time intervals of <dir>/e.fits hold no exposure (total "
                    "length not above 0)\n"},
        OnFaultCase{"NegativeExposure",
                    [](ContTest& t, testkit::TempDir& d) {
                      // The stop lies before the start, so the total is -1e8 s. A test for exactly
                      // 0 would let this through; the condition has to be "not above 0".
                      testkit::gti::write_gti_file(d.file("n.fits"), {2e8}, {1e8});
                      return std::vector<std::string>{"gtifile=" + d.file("n.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    "\nERROR: the good-time intervals of <dir>/n.fits hold no exposure (total "
                    "length not above 0)\n"},
        // A curve without depth at 0.67 keV cannot be scaled to the loss.
        OnFaultCase{"ZeroDepthAtReference",
                    [](ContTest& t, testkit::TempDir&) {
                      // Depth 0 at 0.67 keV would put a zero in the divisor of the scale factor.
                      // The loss does not depend on the curve, so its line still comes first.
                      auto& f = static_cast<OnFault&>(t);
                      return std::vector<std::string>{"gtifile=" + f.gti("g.fits", 1000),
                                                      "qe_cont=" + f.flat(0.0)};
                    },
                    a1000() +
                        "\nERROR: the contamination depth at 0.67 keV is 0 in <dir>/flat.txt; it "
                        "cannot be scaled\n"},
        OnFaultCase{"NoMjdref",
                    [](ContTest& t, testkit::TempDir& d) {
                      testkit::gti::write_gti_file(d.file("m.fits"), {1e8}, {1e8 + 10}, 0, "GTI",
                                              "START", "STOP", false);
                      return std::vector<std::string>{"gtifile=" + d.file("m.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    "<dir>/m.fits: ", true},
        OnFaultCase{"NoGtiExtension",
                    [](ContTest& t, testkit::TempDir& d) {
                      // The extension has a valid layout but is named neither GTI nor STDGTI, so
                      // both lookups must fail.
                      testkit::gti::write_gti_file(d.file("x.fits"), {1e8}, {1e8 + 10}, testkit::kMjdRef1998,
                                              "OTHER");
                      return std::vector<std::string>{"gtifile=" + d.file("x.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    "<dir>/x.fits: ", true},
        OnFaultCase{"MissingGtiFile",
                    [](ContTest& t, testkit::TempDir& d) {
                      return std::vector<std::string>{"gtifile=" + d.file("absent.fits"),
                                                      "qe_cont=" + static_cast<OnFault&>(t).crv()};
                    },
                    "<dir>/absent.fits: ", true}),
    [](const auto& info) { return info.param.name; });

// ---- observation date ----

class ObsDate : public ContTest {
 protected:
  // Runs the date routine under capture. As with run_on, look at exited first, because d may not
  // have been set if the routine stopped.
  Outcome date(float& d) {
    return capture([&] { calib::corrarf_get_obs_date_(d); });
  }
};

TEST_F(ObsDate, ExpertModeTakesTheGivenDate) {
  // The GTI file points to about 2001.74, so getting 2005.25 shows that the given date wins. That
  // number is exact in single precision, which allows the strict comparison.
  set_params({"corrarf_obs_date=2005.25", "expert_mode=yes", "gtifile=" + gti_at("g.fits", 1000)});
  float d = 0;
  const auto o = date(d);
  ASSERT_FALSE(o.exited);
  EXPECT_EQ(d, 2005.25f);
  EXPECT_EQ(o.err, " OK, assume you are an expert\n");
}

// The date alone is not enough: without expert_mode the routine goes looking for intervals or an
// event file, finds neither and stops.
TEST_F(ObsDate, WithoutExpertModeTheGivenDateIsIgnored) {
  set_params({"corrarf_obs_date=2005.25"});
  float d = 0;
  const auto o = date(d);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: gtifile or evtfile are needed for corrarf\n");
}

TEST_F(ObsDate, ExpertDateThatIsNotANumberStops) {
  // The expert line is printed before the value is parsed, so it appears ahead of the error.
  set_params({"corrarf_obs_date=soon", "expert_mode=yes"});
  float d = 0;
  const auto o = date(d);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, " OK, assume you are an expert\n\nERROR: corrarf_obs_date is not a number: soon\n");
}

// Says which inputs are supplied and which of them must decide the date.
struct DateSourceCase {
  std::string name;
  bool gti, gtifile, evtfile;
  double want_days;  // days after 1999 January 1 of the chosen source
};
class ObsDateSource : public ObsDate, public ::testing::WithParamInterface<DateSourceCase> {};

// The sources lie at days 700, 1400 and 2100, or about 2000.92, 2002.84 and 2004.75, so the date
// identifies the file that was used.
TEST_P(ObsDateSource, PreferenceGtiThenGtifileThenEvtfile) {
  const auto& c = GetParam();
  std::vector<std::string> words;
  if (c.gti) words.push_back("gti=" + gti_at("a.fits", 700) + "[GTI]");
  if (c.gtifile) words.push_back("gtifile=" + gti_at("b.fits", 1400));
  if (c.evtfile) {
    testkit::write_event_header(dir_.file("evt.fits"), testkit::mission_time_of_day_after_1999(2100));
    words.push_back("evtfile=" + dir_.file("evt.fits"));
  }
  set_params(words);
  float d = 0;
  const auto o = date(d);
  ASSERT_FALSE(o.exited) << o.err;
  // An event file's one interval is TSTART to TSTART + 1 s: its middle is 0.5 s later.
  const double extra = c.want_days == 2100 ? 0.5 / 86400.0 : 0.0;
  // A year counts as 365 days here, leap years included: day 1400 gives 1400 / 365 + 1999 =
  // 2002.836. The sum is done in double and narrowed once at the end, and the same order is needed
  // for the exact match. One float step near 2000 is 1/8192 year, about an hour.
  const float want = static_cast<float>((c.want_days + extra) / 365.0 + 1999.0);
  EXPECT_EQ(d, want);
  EXPECT_EQ(o.err, (util::FreeLine() << "Contamination is computed for t=" << want).str() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Sources, ObsDateSource,
                         ::testing::Values(DateSourceCase{"All", true, true, true, 700},
                                           DateSourceCase{"GtiOnly", true, false, false, 700},
                                           DateSourceCase{"GtifileAndEvt", false, true, true, 1400},
                                           DateSourceCase{"EvtOnly", false, false, true, 2100}),
                         [](const auto& info) { return info.param.name; });

// The warning is counted per interval, measured from the first one. Of the starts at 0, 50, 95 and
// 200 days, the last two lie beyond three months, hence two copies.
TEST_F(ObsDate, SpreadOverThreeMonthsWarnsPerLateInterval) {
  const double t0 = testkit::mission_time_of_day_after_1999(1000);
  const std::vector<double> start = {t0, t0 + 50 * 86400.0, t0 + 95 * 86400.0, t0 + 200 * 86400.0};
  std::vector<double> stop;
  for (double s : start) stop.push_back(s + 1000);
  testkit::gti::write_gti_file(dir_.file("long.fits"), start, stop);
  set_params({"gtifile=" + dir_.file("long.fits")});
  float d = 0;
  const auto o = date(d);
  ASSERT_FALSE(o.exited);
  const std::string w =
      " WARNING: contamination correction innacurate since obs spreads over 3months\n";
  double s1 = 0;
  // Converts the middle of each interval to years since 1999 and weights it by its 1000 s. The
  // offset 1999 is added after dividing by the total of 4000 s, giving a date near 2001.98.
  for (double s : start) s1 += (((s + 500) / 86400.0 + testkit::kMjdRef1998 - testkit::kMjd1999) / 365.0) * 1000;
  const float want = static_cast<float>(s1 / 4000 + 1999.0);
  EXPECT_EQ(d, want);
  EXPECT_EQ(o.err, w + w + (util::FreeLine() << "Contamination is computed for t=" << want).str() + "\n");
}

TEST_F(ObsDate, EventFileWithoutTstartIsAFitsError) {
  testkit::write_event_header(dir_.file("evt.fits"), 0, testkit::kMjdRef1998, false);
  set_params({"evtfile=" + dir_.file("evt.fits")});
  float d = 0;
  const auto o = date(d);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(dir_.file("evt.fits") + ": "), std::string::npos) << o.err;
}

// The date is also an exposure-weighted mean, so a total length of 0 must stop it just as in mode
// ON.
TEST_F(ObsDate, ZeroExposureStops) {
  testkit::gti::write_gti_file(dir_.file("z.fits"), {1e8}, {1e8});
  set_params({"gtifile=" + dir_.file("z.fits")});
  float d = 0;
  const auto o = date(d);
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: the good-time intervals of " + dir_.file("z.fits") +
                       " hold no exposure (total length not above 0)\n");
}

// ---- time laws and spatial shapes ----

struct LawCase {
  int law;
  float amp, tau;
};
class TimeLaw : public ContTest, public ::testing::WithParamInterface<LawCase> {};

TEST_P(TimeLaw, BuiltInLaws) {
  const auto& c = GetParam();
  // The first date is the origin of the laws, where the depth must be 0. For law 0 at 2002.0, dt
  // is 2.441 and the depth is 0.63997 * (1 - exp(-1.188)), about 0.445.
  for (float t : {1999.559f, 2002.0f, 2010.5f}) {
    const float dt = t - 1999.559f;
    EXPECT_FLOAT_EQ(calib::tau_time_dep_(t, c.law), c.amp * (1.0f - std::exp(-dt / c.tau)));
  }
}

INSTANTIATE_TEST_SUITE_P(Laws, TimeLaw,
                         ::testing::Values(LawCase{0, 0.63997f, 2.05405f}, LawCase{1, 0.87532f, 1.40934f},
                                           LawCase{2, 0.81544f, 1.53616f}, LawCase{3, 0.67499f, 1.4042f},
                                           LawCase{4, 0.9665f, 1.2951f}),
                         [](const auto& info) { return testkit::case_name("law", info.param.law); });

// Law numbers do not follow the column order: laws 0 to 4 read taucs3, taufs3, tauts3, tauci and
// taufi. The columns hold different values, so a mix-up shows. At 2001, halfway between the rows,
// law 0 gives (4 + 12) / 2 = 8.
TEST_F(ContTest, TimeLawTableIsInterpolatedByColumn) {
  // Rows: t0, taufi, tauci, taufs3, taucs3, tauts3.
  const std::string p = dir_.write(
      "td.txt", testkit::cont_time_dep_text({{2000, 1, 2, 3, 4, 5}, {2002, 3, 6, 9, 12, 15}}));
  set_params({"cont_time_dep=" + p});
  float v = 0;
  const auto o = capture([&] { v = calib::tau_time_dep_(2001.0f, 0); });
  EXPECT_EQ(o.err, " I WILL USE INTERPOLATION MODE IN CONTAMINATION TIME DEP\n");
  EXPECT_FLOAT_EQ(v, 8.0f);                                // taucs3
  EXPECT_FLOAT_EQ(calib::tau_time_dep_(2001.0f, 1), 6.0f);   // taufs3
  EXPECT_FLOAT_EQ(calib::tau_time_dep_(2001.0f, 2), 10.0f);  // tauts3
  EXPECT_FLOAT_EQ(calib::tau_time_dep_(2001.0f, 3), 4.0f);   // tauci
  EXPECT_FLOAT_EQ(calib::tau_time_dep_(2001.0f, 4), 2.0f);   // taufi
  // Beyond the last row the final segment is continued: taufi rises by 1 a year, so 3 at 2002
  // becomes 4 at 2003.
  EXPECT_FLOAT_EQ(calib::tau_time_dep_(2003.0f, 4), 4.0f);   // extrapolated
}

TEST_F(ContTest, TimeLawTableWithOneRowStops) {
  const std::string p = dir_.write("td.txt", testkit::cont_time_dep_text({{2000, 1, 2, 3, 4, 5}}));
  set_params({"cont_time_dep=" + p});
  const auto o = capture([] { calib::tau_time_dep_(2001.0f, 0); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: fewer than two dates in the time-law table " + p + "\n");
}

// The laws are numbered 0 to 4, so 5 is the first number past the end.
TEST_F(ContTest, UnknownLawStops) {
  const auto o = capture([] { calib::tau_time_dep_(2001.0f, 5); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: unknown mode\n");
}

// Row 512 returns the centre depth exactly. Below it the second depth sets the rise and above it
// the third, with different powers: row 1 gives about 1.54 and row 1024 about 1.00. The other
// shape depends on the squared radius and equals its first depth at 3.24, because 3.24 squared is
// 10.4976. It gives 0.404 at radius 0 and 0.990 at radius 8.
TEST_F(ContTest, SpatialShapes) {
  EXPECT_EQ(calib::tau_spat_dep_s_(512.0f, 0.3f, 0.9f, 0.7f), 0.3f);
  EXPECT_FLOAT_EQ(calib::tau_spat_dep_s_(1.0f, 0.3f, 0.9f, 0.7f),
                  0.3f + std::pow(511.0f, 5.5f) * 0.6f / 381969829462016.0f);
  EXPECT_FLOAT_EQ(calib::tau_spat_dep_s_(1024.0f, 0.3f, 0.9f, 0.7f),
                  0.3f + std::pow(512.0f, 4.5f) * 0.4f / 887407247360.0f);
  EXPECT_FLOAT_EQ(calib::tau_spat_dep_i_(0.0f, 0.5f, 1.0f), 0.5f - 10.4976f * 0.5f / 54.627293f);
  EXPECT_FLOAT_EQ(calib::tau_spat_dep_i_(8.0f, 0.5f, 1.0f), 0.5f + (64.0f - 10.4976f) * 0.5f / 54.627293f);
}

// ---- mode SPATIAL ----

class Spatial : public ContTest {
 protected:
  // Flat depth curve: the reference depth equals the curve's depth (the
  // line weights sum to 1), so the transmission is exp(-depth at the position).
  void setup(std::vector<std::string> extra = {}) {
    // The expert date spares these tests a GTI file and fixes the time laws at 2004.5, the date
    // that law() uses too.
    set_params({"corrarf_obs_date=2004.5", "expert_mode=yes", "qe_cont=" + flat_curve(0.7)},
               extra);
  }
  float call(float e, int ccd, int x, int y, Outcome* out = nullptr) {
    return returned([&] { return calib::corrarf_spatial_(e, ccd, x, y); }, out);
  }
  // Expected depth of one law, taken from the same routine that the code under test uses. The laws
  // have their own tests above, so here only their combination is checked.
  static float law(int l) { return calib::tau_time_dep_(2004.5f, l); }
};

TEST_F(Spatial, FirstCallMessagesAndRegistry) {
  setup();
  Outcome o;
  call(1.0f, 7, 100, 512, &o);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, " OK, assume you are an expert\n");
  // SPATIAL registers no CONTNORM entry, unlike mode ON.
  EXPECT_EQ(calibtest::registry(),
            (std::vector<Entry>{{"CCDCONT", dir_.file("flat.txt"), "ACIS contamination tau(E)"},
                                {"CONTSPAT", "yes", "spatially-dependent correction?"}}));
}

TEST_F(Spatial, ExtraDepthIsReportedAndRegisteredFirst) {
  setup({"contcor=0.25"});
  Outcome o;
  const float t = call(1.0f, 7, 100, 512, &o);
  EXPECT_EQ(o.out, " EXTRA CONTAMINATION - 0.25 opt depths at Mn/Fe-L\n");
  const auto r = calibtest::registry();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (Entry{"EXTRACON", "0.25", "EXTRA CONTAMINATION (tau for Mn/Fe-L)"}));
  EXPECT_EQ(r[1].key, "CCDCONT");
  EXPECT_EQ(r[2].key, "CONTSPAT");
  // The extra depth is added to that of the position. Law 0 at 2004.5 is about 0.582, so the total
  // is 0.832 and the transmission about 0.435.
  EXPECT_NEAR(t, std::exp(-(law(0) + 0.25f)), 1e-6);
}

// A value of 0 counts as no extra depth, so both the message and the EXTRACON entry are left out.
TEST_F(Spatial, ZeroExtraDepthGivesNoEntry) {
  setup({"contcor=0"});
  Outcome o;
  call(1.0f, 7, 100, 512, &o);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(calibtest::registry().size(), 2u);
}

struct SpatialCase {
  std::string name;
  int ccd, x, y;
  // Evaluated inside the test, after setup(), because a time law looks at the parameters and must
  // not run while the cases are being registered.
  std::function<float()> depth;
};
class SpatialPosition : public Spatial, public ::testing::WithParamInterface<SpatialCase> {};

TEST_P(SpatialPosition, DepthAtThePosition) {
  setup();
  const auto& c = GetParam();
  // The energy does not matter here, since the flat curve has the same depth everywhere.
  EXPECT_NEAR(call(0.8f, c.ccd, c.x, c.y), std::exp(-c.depth()), 2e-6) << c.name;
}

// Expected depth on CCDs 0 to 3 at d pixels from the reference corner. The radius is counted in
// units of 128 pixels, and laws 3 and 4 supply the two depths.
float i_depth(float d) {
  const float r = d / 128.0f;
  return calib::tau_spat_dep_i_(r, calib::tau_time_dep_(2004.5f, 3), calib::tau_time_dep_(2004.5f, 4));
}

// CCDs 0 to 3 use the radial shape, the others listed use the row shape. The reference corner is
// (1024, 1024) for CCDs 0 and 3 and (0, 1024) for CCDs 1 and 2. The I2 position is thus 300 and 24
// pixels away, a distance of 300.96 and a radius of 2.35.
INSTANTIATE_TEST_SUITE_P(
    Positions, SpatialPosition,
    ::testing::Values(
        SpatialCase{"S3MiddleRow", 7, 100, 512, [] { return calib::tau_time_dep_(2004.5f, 0); }},
        SpatialCase{"S2Row1", 6, 100, 1,
                    [] {
                      return calib::tau_spat_dep_s_(1.0f, calib::tau_time_dep_(2004.5f, 0),
                                                    calib::tau_time_dep_(2004.5f, 1),
                                                    calib::tau_time_dep_(2004.5f, 2));
                    }},
        SpatialCase{"S0Row1024", 4, 5, 1024,
                    [] {
                      return calib::tau_spat_dep_s_(1024.0f, calib::tau_time_dep_(2004.5f, 0),
                                                    calib::tau_time_dep_(2004.5f, 1),
                                                    calib::tau_time_dep_(2004.5f, 2));
                    }},
        SpatialCase{"I3Corner", 3, 1024, 1024,
                    [] {
                      const float c = calib::tau_time_dep_(2004.5f, 3);
                      const float e = calib::tau_time_dep_(2004.5f, 4);
                      // At the corner the radius is 0, so the squared-radius term drops out and
                      // only the constant offset remains.
                      return c - 10.4976f * (e - c) / 54.627293f;
                    }},
        SpatialCase{"I0Far", 0, 1, 1, [] { return i_depth(std::sqrt(2.0f * 1023.0f * 1023.0f)); }},
        SpatialCase{"I1FromOrigin", 1, 0, 1024, [] { return i_depth(0.0f); }},
        SpatialCase{"I2", 2, 300, 1000,
                    [] { return i_depth(std::sqrt(24.0f * 24.0f + 300.0f * 300.0f)); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(Spatial, EnergyShapeNormalisedToTheLineWeightedDepth) {
  // Depth 2 E: reference depths by the line weights of FI and BI CCDs.
  set_params({"corrarf_obs_date=2004.5", "expert_mode=yes", "qe_cont=" + curve()});
  // The factors are twice the line energies 0.706, 0.683, 0.618 and 0.559 keV, that is, the depth
  // of the curve at each line. The sums are 1.369 for CCD 6 and 1.362 for CCD 7, so at 1.5 keV the
  // two differ by about 0.002 in transmission, far more than the tolerance.
  const float fi = 0.39f * 1.412f + 0.54f * 1.366f + 0.02f * 1.236f + 0.05f * 1.118f;
  const float bi = 0.33f * 1.412f + 0.58f * 1.366f + 0.03f * 1.236f + 0.06f * 1.118f;
  EXPECT_NEAR(call(1.5f, 6, 10, 512), std::exp(-3.0f * law(0) / fi), 2e-6);
  EXPECT_NEAR(call(1.5f, 7, 10, 512), std::exp(-3.0f * law(0) / bi), 2e-6);
  // 30 keV uses the last grid point, 20 keV (the curve extrapolated there).
  EXPECT_EQ(call(30.0f, 7, 10, 512), call(20.0f, 7, 10, 512));
  EXPECT_NEAR(call(20.0f, 7, 10, 512), std::exp(-40.0f * law(0) / bi), 1e-6);
}

// Only taucs3 changes between the rows, and row 512 needs only that column. At 2004.5 it has
// covered 0.45 of the way from 0.4 to 0.6, which gives 0.49.
TEST_F(Spatial, TimeLawTableFeedsThePositionDepth) {
  const std::string p = dir_.write(
      "td.txt", testkit::cont_time_dep_text({{2000, 1, 2, 3, 0.4, 5}, {2010, 1, 2, 3, 0.6, 5}}));
  setup({"cont_time_dep=" + p});
  Outcome o;
  const float t = call(1.0f, 7, 1, 512, &o);
  EXPECT_NEAR(t, std::exp(-0.49f), 1e-6);
  EXPECT_EQ(o.err,
            " OK, assume you are an expert\n I WILL USE INTERPOLATION MODE IN CONTAMINATION TIME DEP\n");
}

TEST_F(Spatial, CachedPositionAndCcd) {
  setup();
  call(1.0f, 7, 100, 512);
  // A reference to the live tables, so the change made below acts on the next call.
  auto& t = calib::cont_spatial_tables();
  EXPECT_EQ(t.iccdold, 7);
  EXPECT_EQ(t.chipxold, 100);
  EXPECT_EQ(t.chipyold, 512);
  t.tau_ecs = 0.0f;  // a repeated triple uses the kept depth
  EXPECT_EQ(call(1.0f, 7, 100, 512), 1.0f);
  // One row further the triple no longer matches, so the depth is worked out anew and the planted
  // 0 disappears.
  EXPECT_NEAR(call(1.0f, 7, 100, 513), std::exp(-calib::tau_spat_dep_s_(513.0f, law(0), law(1), law(2))),
              1e-6);
}

TEST_F(Spatial, ZeroReferenceDepthStops) {
  set_params({"corrarf_obs_date=2004.5", "expert_mode=yes", "qe_cont=" + flat_curve(0.0)});
  const auto o = capture([] { calib::corrarf_spatial_(1.0f, 7, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, " OK, assume you are an expert\n\nERROR: the line-weighted reference depth is 0 in " +
                       dir_.file("flat.txt") + "; it cannot be scaled\n");
}

// No loss line comes before the message, because this mode takes its depth from the time laws and
// not from the GTI loss.
TEST_F(Spatial, MissingQeContStops) {
  set_params({"corrarf_obs_date=2004.5", "expert_mode=yes"});
  const auto o = capture([] { calib::corrarf_spatial_(1.0f, 7, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, " OK, assume you are an expert\n qe_cont=?\n");
}

TEST_F(Spatial, CcdOutsideTheArraysStops) {
  setup();
  // (-1, 0, 0) is also the empty cache's triple.
  for (auto [ccd, x, y] : {std::tuple{10, 1, 1}, std::tuple{-1, 1, 1}, std::tuple{-1, 0, 0}}) {
    const auto o = capture([=] { calib::corrarf_spatial_(1.0f, ccd, x, y); });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("ERROR: contamination (SPATIAL): CCD " + std::to_string(ccd) +
                         " is not a CCD (0..9)"),
              std::string::npos)
        << o.err;
  }
}

}  // namespace

namespace {

// ---- a real event list ----

TEST_F(ObsDate, RealEventListHeaderGivesTheDate) {
  SKIP_WITHOUT_REALDATA("chandra_events_acis7.fits");
  const std::string evt = testkit::realdata_dir() + "/chandra_events_acis7.fits";
  set_params({"evtfile=" + evt});
  float d = 0;
  const auto o = date(d);
  ASSERT_FALSE(o.exited) << o.err;
  // TSTART of the event list, in seconds. Half a second is added for the middle of the one-second
  // interval, and the two day numbers differ by 365, the length of 1998. The date comes out near
  // 2008.76.
  const double tstart = 3.3946824743077E+08;
  EXPECT_EQ(d, static_cast<float>(((tstart + 0.5) / 86400.0 + 50814.0 - 51179.0) / 365.0 + 1999.0));
}

TEST_F(ObsDate, RealGtiExtensionGivesADateWithinTheObservation) {
  SKIP_WITHOUT_REALDATA("chandra_events_acis7.fits");
  const std::string evt = testkit::realdata_dir() + "/chandra_events_acis7.fits";
  // The event list itself serves as gtifile, so the intervals are read from an extension of that
  // file.
  set_params({"gtifile=" + evt});
  float d = 0;
  const auto o = date(d);
  ASSERT_FALSE(o.exited) << o.err;
  const double start = ((3.3946824743077E+08 / 86400.0 + 50814.0 - 51179.0) / 365.0) + 1999.0;
  // The bounds are loose because the exact mean depends on the intervals in the file: 0.001 year
  // is about 9 hours and 0.01 year is 3.65 days.
  EXPECT_GE(d, static_cast<float>(start) - 1e-3f);
  EXPECT_LT(d, static_cast<float>(start) + 0.01f);  // one observation: days, not weeks
}

}  // namespace

namespace {

// One point over the limit must stop the reader rather than drop the surplus. The number is
// spelled out in the message, so changing the constant makes this test fail too.
TEST_F(ContTest, QeContBeyondItsCapacityStops) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < calib::kMaxQeContPoints + 1; ++i) pts.push_back({0.1 + 0.001 * i, 0.5});
  const std::string p = dir_.write("big.txt", testkit::qe_cont_text(pts));
  std::vector<float> e, tau;
  int n = 0;
  const auto o = capture([&] { calib::load_qe_cont_(p, e, tau, n); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: more than 10000 points in " + p + "\n");
}

// The partner of the previous test: a table filled exactly to the limit is still accepted whole.
TEST_F(ContTest, QeContAtItsCapacityLoads) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < calib::kMaxQeContPoints; ++i) pts.push_back({0.1 + 0.001 * i, 0.5});
  const std::string p = dir_.write("full.txt", testkit::qe_cont_text(pts));
  std::vector<float> e, tau;
  int n = 0;
  const auto o = capture([&] { calib::load_qe_cont_(p, e, tau, n); });
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(n, 10000);
}

// With 1001 rows the table is refused when a law is first evaluated, which is when it gets loaded.
TEST_F(ContTest, TimeLawTableBeyondItsCapacityStops) {
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < calib::kMaxContTimeDepRows + 1; ++i) rows.push_back({2000.0 + 0.01 * i, 1, 2, 3, 4, 5});
  const std::string p = dir_.write("td.txt", testkit::cont_time_dep_text(rows));
  set_params({"cont_time_dep=" + p});
  const auto o = capture([] { calib::tau_time_dep_(2001.0f, 0); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: more than 1000 rows in " + p + "\n");
}

TEST_F(ContTest, TimeLawTableThatCannotBeOpenedStops) {
  set_params({"cont_time_dep=" + dir_.file("none.txt")});
  const auto o = capture([] { calib::tau_time_dep_(2001.0f, 0); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: cannot open the text file " + dir_.file("none.txt") + "\n");
}

}  // namespace

namespace {

TEST_F(ContTest, LongFileNamesAreUsedWhole) {
  std::string d = dir_.path();
  // Four levels of 31 characters, slash included, add 124 to the path, so it passes 80 whatever
  // the temporary directory is called.
  for (int i = 0; i < 4; ++i) {
    d += "/" + std::string(30, static_cast<char>('k' + i));
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  }
  const double mid = testkit::mission_time_of_day_after_1999(1000);
  const std::string gti = d + "/gti.fits";
  testkit::gti::write_gti_file(gti, {mid - 500}, {mid + 500});
  const std::string qc = d + "/qe_cont.txt";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is read. The shape of the curve is irrelevant, as the result at 0.67 keV is always
  // scaled to the loss.
  std::ofstream(qc) << testkit::qe_cont_text({{0.1, 0.5}, {10.0, 0.9}});
  ASSERT_GT(qc.size(), 80u);
  set_params({"gtifile=" + gti, "qe_cont=" + qc});
  float t = 0;
  const auto o = run_on(0.67f, &t);
  ASSERT_FALSE(o.exited) << o.err;
  EXPECT_NEAR(t, loss_at_day(1000), 2e-6);
  EXPECT_EQ(calibtest::registry()[0].value, qc);
}

}  // namespace

namespace {

// A curve with points at two of the line energies: there the depth it gives
// depends on the interpolation bracket the search starts from.
std::string tie_curve(testkit::TempDir& dir) {
  // Energies in eV; 559 and 706 are the tabulated points that coincide with line energies. At such
  // a point either neighbouring segment may be used, and the two can round differently.
  const std::vector<std::pair<int, double>> pts = {
      {127, 0.56}, {130, 0.14}, {486, 0.27},  {559, 0.62},  {621, 0.30},  {706, 0.96},
      {819, 0.07}, {865, 0.42}, {1061, 0.65}, {1103, 0.29}, {1227, 0.55}, {1405, 0.21}};
  std::string text = "# energy trans\n";
  for (const auto& [ev, t] : pts) text += std::to_string(ev / 1000.0) + " " + std::to_string(t) + "\n";
  return dir.write("tie.txt", text);
}

// Repeats the sum for the reference depth from a chosen starting bracket. The bracket moves on
// from line to line, so the lines must be taken in this order, and the additions too, for the
// result to match to the last bit. The shared bracket is left changed.
float line_weighted_depth(const calib::ContSpatialTables& t, const float (&w)[4], int start_bracket) {
  static constexpr float kLines[4] = {0.706f, 0.683f, 0.618f, 0.559f};
  util::lin_interpolate_state().kept_bracket = start_bracket;
  float sum = 0.0f;
  for (int j = 0; j < 4; ++j) {
    float y = 0.0f;
    util::lin_interpolate_(t.econt1.data(), t.taucont1.data(), t.ncont, kLines[j], y);
    sum += w[j] * y;
  }
  return sum;
}

// The reference depth is formed when the CCD changes, by the interpolation
// shared with the other calibration tables, from the bracket it then holds.
TEST_F(Spatial, ReferenceDepthIsFormedAtTheCcdChange) {
  set_params({"corrarf_obs_date=2004.5", "expert_mode=yes", "qe_cont=" + tie_curve(dir_)});
  // Loads and resamples the curve through another CCD, so that the call for CCD 7 below has only
  // the CCD change to deal with.
  call(1.0f, 0, 1, 1);
  const auto& t = calib::cont_spatial_tables();
  static constexpr float kWBi[4] = {0.33f, 0.58f, 0.03f, 0.06f};
  // Another table's interpolation has left the shared bracket at 1.
  const float expected = line_weighted_depth(t, kWBi, 1);
  // This is the value that would result if the depth were formed directly after loading, when the
  // bracket stands on the last segment.
  const float from_the_load = line_weighted_depth(t, kWBi, t.ncont - 1);
  ASSERT_NE(expected, from_the_load) << "the curve must make the start bracket matter";
  // Must be set again, since both sums above have moved the shared bracket.
  util::lin_interpolate_state().kept_bracket = 1;
  call(1.0f, 7, 1, 1);
  // t refers to the live tables and therefore shows the value formed by the call just made. The
  // comparison is exact on purpose, because the effect is in the last bits.
  EXPECT_EQ(t.taurefl, expected);
}

}  // namespace

namespace {

// A time-law table is interpolated at each new position, after the reference
// depth, from the bracket that the curve's interpolations left: at a date
// that is also a tabulated one, that bracket decides the last bit.
TEST_F(Spatial, TimeLawTableInterpolatedAfterTheReferenceDepth) {
  const std::vector<std::pair<double, double>> law0 = {
      {2000, 0.462}, {2003, 0.834}, {2006, 0.941}, {2008, 0.964}, {2015, 0.030},
      {2018, 0.462}, {2021, 0.572}, {2024, 0.464}, {2027, 0.671}};
  std::vector<std::vector<double>> rows;
  // The law under test goes into the fifth column, taucs3, which law 0 reads; the other columns
  // are constant fillers.
  for (const auto& [t0, tau] : law0) rows.push_back({t0, 0.1, 0.1, 0.1, tau, 0.1});
  const std::string td = dir_.write("td.txt", testkit::cont_time_dep_text(rows));
  const std::string curve = dir_.write(
      "c5.txt", testkit::qe_cont_text({{0.1, 0.5}, {0.3, 0.5}, {0.5, 0.5}, {0.6, 0.5}, {20.0, 0.5}}));
  // The date 2015 is one of the tabulated ones, so it can be reached from the segment on either
  // side. Row 512 in the call below then makes the position depth equal to law 0 itself, with no
  // shape term added.
  set_params({"corrarf_obs_date=2015", "expert_mode=yes", "qe_cont=" + curve, "cont_time_dep=" + td});
  call(1.0f, 7, 1, 512);

  const auto& s = calib::cont_spatial_tables();
  const auto& tab = calib::cont_time_dep_tables();
  ASSERT_TRUE(tab.interpolation_mode);
  // Interpolates law 0 at 2015 after forcing the shared bracket to a given start.
  auto law0_from = [&](int bracket) {
    util::lin_interpolate_state().kept_bracket = bracket;
    float y = 0.0f;
    util::lin_interpolate_(tab.cols[0].data(), tab.cols[4].data(), tab.n, 2015.0f, y);
    return y;
  };
  // The run's sequence: the resampling ends on the curve's last segment, the
  // four line energies follow, then the law.
  util::lin_interpolate_state().kept_bracket = s.ncont - 1;
  // Replayed for the effect on the bracket alone; the depths are discarded.
  for (float e : {0.706f, 0.683f, 0.618f, 0.559f}) {
    float y = 0.0f;
    util::lin_interpolate_(s.econt1.data(), s.taucont1.data(), s.ncont, e, y);
  }
  // The argument is read before the helper overwrites the bracket, so the law starts from where
  // the four lines left it.
  const float expected = law0_from(util::lin_interpolate_state().kept_bracket);
  // Guards the test itself: if both starting brackets gave the same value, the comparison below
  // could not tell the order of the steps.
  ASSERT_NE(expected, law0_from(s.ncont - 1)) << "the table must make the start bracket matter";
  EXPECT_EQ(s.tau_ecs, expected);
}

}  // namespace
