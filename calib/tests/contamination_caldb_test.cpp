/*
 * Checks calib::corrarf_caldb_, which turns an energy, a CCD and a chip position into a
 * transmission exp(-tau), against FITS files that the tests write themselves. A test sets the
 * parameters first and then calls; the first call prints the start-up messages, reads the file
 * named by qe_cont and fills the tables that cont_caldb_tables() exposes. Expected depths are
 * worked out by hand from three simple components, each adding mu(E) * (tau0(t) + tau1(t) * map(x,
 * y)). Later fixtures write faulty files and compare the exit status and the exact stderr text,
 * and the last one recomputes the resampled shapes for comparison.
 */
#include <cmath>
#include <memory>

#include "calib/contamination.h"
#include "calib/tests/calib_test_support.h"
#include "testing/case_name.h"
#include "testing/fixtures_calib.h"

namespace {

using calibtest::capture;
using calibtest::CalibTest;
using calibtest::Entry;
using calibtest::Outcome;
using calibtest::returned;
using calibtest::set_params;
using testkit::ContamComponent;
using testkit::ContamExtension;

constexpr double kYear = 31557600.0;

// Component 1: mu 1 on 0.1..20 keV, tau0 0 at 1998.0 and 1 at 1999.0, tau1 0.5, map x / 1024.
ContamComponent comp1() {
  ContamComponent c;
  c.energy = {0.1, 20.0};
  c.mu = {1.0, 1.0};
  c.time = {0.0, kYear};
  c.tau0 = {0.0, 1.0};
  c.tau1 = {0.5, 0.5};
  // x is the chip position counted from 1, so x = 512 gives 0.5 and x = 1024 gives 1. With tau1
  // 0.5 the map term is then 0.25 or 0.5.
  c.fxy = [](int x, int) { return static_cast<float>(x) / 1024.0f; };
  return c;
}
// Component 2: mu 2 on 0.2..10 keV, tau0 0.1.
ContamComponent comp2() {
  ContamComponent c;
  c.energy = {0.2, 10.0};
  c.mu = {2.0, 2.0};
  c.time = {0.0, kYear};
  c.tau0 = {0.1, 0.1};
  // With tau1 at zero the map has no effect on the depth, so fxy is left unset here.
  c.tau1 = {0.0, 0.0};
  return c;
}
// Component 3: mu 4 E - 1 on 0.5..1 keV, tau0 0.5 at 1998.5, 0.01 at 1999.0
// and 0.03 at 2000.0.
ContamComponent comp3() {
  ContamComponent c;
  c.energy = {0.5, 1.0};
  c.mu = {1.0, 3.0};
  // Three dates, where the other components have two. The drop to 0.01 and rise to 0.03 give each
  // pair of dates its own slope, so a wrong pair would show up in the depth.
  c.time = {0.5 * kYear, kYear, 2 * kYear};
  c.tau0 = {0.5, 0.01, 0.03};
  c.tau1 = {0.0, 0.0, 0.0};
  return c;
}

// One shared ten-CCD file: CCD 0 has three components, CCDs 1..8 one, CCD 9
// two (so the file's component count, that of the last extension, is 2).
class Caldb : public CalibTest {
 protected:
  // Runs once for each suite built on this fixture, so Caldb, CaldbValue and CaldbIndex write the
  // file anew but the tests within a suite share it. It holds 13 component rows, each with a map
  // of 1024 x 1024 values, which would be slow to write for each test. Tests must not change the
  // file.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testkit::TempDir>();
    // The path comes from dir_, so the directory has to be made first.
    file_ = dir_->file("contam.fits");
    std::vector<ContamExtension> exts;
    exts.push_back({0, {comp1(), comp2(), comp3()}, "AXAF_CONTAM"});
    for (int c = 1; c <= 8; ++c) exts.push_back({c, {comp1()}, "AXAF_CONTAM"});
    exts.push_back({9, {comp1(), comp2()}, "AXAF_CONTAM"});
    testkit::write_axaf_contam(file_, exts);
  }
  // Releases the directory at the end of the suite instead of at program exit. file_ keeps the old
  // path until the next suite's set-up replaces it.
  static void TearDownTestSuite() { dir_.reset(); }

  // Must come before the first call() of a test, since that call reads the parameters. The extra
  // entries carry what a case varies, such as "contcor=0.5".
  void setup(const std::string& date, std::vector<std::string> extra = {}) {
    set_params({"corrarf_obs_date=" + date, "expert_mode=yes", "qe_cont=" + file_}, extra);
  }
  float call(float e, int ccd, int x, int y, Outcome* out = nullptr) {
    return returned([&] { return calib::corrarf_caldb_(e, ccd, x, y); }, out);
  }
  static std::unique_ptr<testkit::TempDir> dir_;
  static std::string file_;
};
std::unique_ptr<testkit::TempDir> Caldb::dir_;
std::string Caldb::file_;

TEST_F(Caldb, FirstCallMessagesAndRegistry) {
  setup("2000");
  Outcome o;
  call(1.0f, 0, 512, 100, &o);
  EXPECT_EQ(o.out, " EXTRA CONTAMINATION - 1 opt depth factor\n");
  EXPECT_EQ(o.err, " OK, assume you are an expert\n");
  EXPECT_EQ(calibtest::registry(),
            (std::vector<Entry>{{"EXTRACON", "1", "EXTRA CONTAMINATION (tau for Mn/Fe-L)"},
                                {"CCDCONT", file_, "ACIS contamination tau(E)"},
                                {"CONTCALD", "yes", "CALDB-style contamination correction?"}}));
  const auto& t = calib::cont_caldb_tables();
  // The default number of components in use comes from the last extension read, CCD 9 with two,
  // and not from the largest count, three on CCD 0.
  EXPECT_EQ(t.ncomp, 2);
  // nuse is the smaller of the number in use and what the CCD has: min(2, 3) = 2 for CCD 0, min(2,
  // 1) = 1 for CCD 5 and min(2, 2) = 2 for CCD 9.
  EXPECT_EQ(t.nuse[0], 2);
  EXPECT_EQ(t.nuse[5], 1);
  EXPECT_EQ(t.nuse[9], 2);
}

struct CaldbCase {
  std::string name;
  std::string date;
  std::vector<std::string> extra;
  float e;
  int ccd, x, y;
  // The case gives a depth and the test takes exp(-tau). A case with contcor=0.5 therefore lists
  // 0.5 * 2.45 = 1.225, the scaled sum. A negative depth is allowed: the 1997.5 case has -0.5 +
  // 0.25 = -0.25, a transmission of about 1.284.
  double tau;  // expected total depth (times contcor)
};
class CaldbValue : public Caldb, public ::testing::WithParamInterface<CaldbCase> {};

TEST_P(CaldbValue, Transmission) {
  const auto& c = GetParam();
  setup(c.date, c.extra);
  // The result is a float and the expected value a double, hence a tolerance in place of equality.
  EXPECT_NEAR(call(c.e, c.ccd, c.x, c.y), std::exp(-c.tau), 2e-6) << c.name;
}

// At 2000.0: component 1 gives 2 + 0.5 x / 1024 (mu 1), component 2 gives 0.2
// (mu 2 x 0.1), component 3 gives 3 x 0.03 at 1 keV.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaldbValue,
    ::testing::Values(
        CaldbCase{"TwoComponentsByDefault", "2000", {}, 1.0f, 0, 512, 100, 2.25 + 0.2},
        CaldbCase{"MapTermFollowsChipx", "2000", {}, 1.0f, 9, 1024, 7, 2.5 + 0.2},
        // A CCD with fewer components than in use sums those it has.
        CaldbCase{"CcdWithOneComponent", "2000", {}, 1.0f, 5, 512, 100, 2.25},
        CaldbCase{"NcontcompmaxThree", "2000", {"ncontcompmax=3"}, 1.0f, 0, 512, 100, 2.25 + 0.2 + 0.09},
        CaldbCase{"NcontcompmaxBeyondTheFile", "2000", {"ncontcompmax=7"}, 1.0f, 0, 512, 100,
                  2.25 + 0.2 + 0.09},
        CaldbCase{"NcontcompmaxBeyondOnOneComponentCcd", "2000", {"ncontcompmax=4"}, 1.0f, 3, 512, 1,
                  2.25},
        CaldbCase{"NcontcompmaxOne", "2000", {"ncontcompmax=1"}, 1.0f, 0, 512, 100, 2.25},
        CaldbCase{"NcontcompmaxZero", "2000", {"ncontcompmax=0"}, 1.0f, 0, 512, 100, 0.0},
        CaldbCase{"NoFluffium", "2000", {"ncontcompmax=3", "no_fluffium=yes"}, 1.0f, 0, 512, 100, 2.25},
        CaldbCase{"NoSpatialTerm", "2000", {"caldb_spatial=no"}, 1.0f, 0, 1000, 3, 2.0 + 0.2},
        CaldbCase{"ContcorScales", "2000", {"contcor=0.5"}, 1.0f, 0, 512, 100, 0.5 * 2.45},
        CaldbCase{"ContcorZero", "2000", {"contcor=0"}, 1.0f, 0, 512, 100, 0.0},
        // Energies outside a component's shape: it adds nothing; 25 keV is the 20 keV point.
        CaldbCase{"AboveSecondShape", "2000", {}, 15.0f, 0, 512, 100, 2.25},
        CaldbCase{"At25keV", "2000", {}, 25.0f, 0, 512, 100, 2.25},
        CaldbCase{"BelowEveryShape", "2000", {}, 0.05f, 0, 512, 100, 0.0},
        CaldbCase{"ThirdShapeInterpolated", "2000", {"ncontcompmax=3"}, 0.75f, 0, 512, 100,
                  2.25 + 0.2 + 2.0 * 0.03},
        // Dates: before the first (extrapolated), at the last (the last pair), beyond.
        CaldbCase{"DateBeforeFirst", "1997.5", {}, 1.0f, 5, 512, 100, -0.5 + 0.25},
        CaldbCase{"DateAtLast", "1999", {}, 1.0f, 5, 512, 100, 1.0 + 0.25},
        CaldbCase{"DateInside", "1998.5", {}, 1.0f, 5, 512, 100, 0.5 + 0.25},
        // Component 3 of CCD 0 is at its own last date in 2000 (its dates are
        // converted though the last extension has fewer rows).
        CaldbCase{"ThirdComponentAtItsLastDate", "2000", {"ncontcompmax=3"}, 0.5f, 0, 1, 1,
                  (2.0 + 0.5 / 1024) + 0.2 + 0.03}),
    [](const auto& info) { return info.param.name; });

TEST_F(Caldb, ContcorZeroGivesNoEntryAndUnitTransmission) {
  setup("2000", {"contcor=0"});
  Outcome o;
  // Equality is exact here: a zero factor has to give 1.0f itself, not a value close to it.
  for (float e : {0.3f, 1.0f, 5.0f}) EXPECT_EQ(call(e, 0, 512, 100, &o), 1.0f);
  const auto r = calibtest::registry();
  // EXTRACON is absent when contcor is 0, while the file and the CALDB-style flag are still
  // registered, in that order.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].key, "CCDCONT");
  EXPECT_EQ(r[1].key, "CONTCALD");
}

TEST_F(Caldb, NoSpatialTermIsIndependentOfThePosition) {
  setup("2000", {"caldb_spatial=no"});
  const float a = call(1.0f, 0, 1, 1);
  EXPECT_EQ(call(1.0f, 0, 1024, 1024), a);
  // With the spatial term on, this position would stop the program, as the CaldbIndex cases show;
  // with it off, the range of x and y is not checked.
  EXPECT_EQ(call(1.0f, 0, 0, 5000), a);  // no map is read
}

TEST_F(Caldb, DatesBecomeYears) {
  setup("2000", {"ncontcompmax=3"});
  // Loads the tables; the reference taken below is read after they are filled.
  call(1.0f, 0, 1, 1);
  const auto& t = calib::cont_caldb_tables();
  // Component 3 is checked because it has more dates than the last extension's components.
  // Converting by the last extension's date count would leave its third date in seconds.
  EXPECT_EQ(t.ccd[0].comp[2].time, (std::vector<double>{1998.5, 1999.0, 2000.0}));
  EXPECT_EQ(t.ccd[9].comp[1].time, (std::vector<double>{1998.0, 1999.0}));
  // At the last date: the last pair.
  EXPECT_EQ(t.ccd[0].comp[2].it1, 2);
  // it1 and it2 count from 1, so the pair (2, 3) means time[1] and time[2], 1999.0 and 2000.0.
  EXPECT_EQ(t.ccd[0].comp[2].it2, 3);
}

TEST_F(Caldb, DateAtTheLastDateUsesTheLastPair) {
  setup("1999");
  call(1.0f, 5, 1, 1);
  const auto& k = calib::cont_caldb_tables().ccd[5].comp[0];
  EXPECT_EQ(k.it1, 1);
  EXPECT_EQ(k.it2, 2);
  // All the weight falls on the second date, so tau0 is 0 * 0.0 + 1 * 1.0 = 1, with no step beyond
  // the pair.
  EXPECT_EQ(k.wt1, 0.0f);
  EXPECT_EQ(k.wt2, 1.0f);
}

TEST_F(Caldb, MissingQeContStops) {
  // Leaves out qe_cont, which setup() would add. The expected output shows that the depth factor
  // and the expert message are dealt with before the file name is looked up.
  set_params({"corrarf_obs_date=2000", "expert_mode=yes"});
  const auto o = capture([] { calib::corrarf_caldb_(1.0f, 0, 1, 1); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, " EXTRA CONTAMINATION - 1 opt depth factor\n");
  EXPECT_EQ(o.err, " OK, assume you are an expert\n qe_cont=?\n");
}

struct CaldbIndexCase {
  int ccd, x, y;
  std::string message;
};
class CaldbIndex : public Caldb, public ::testing::WithParamInterface<CaldbIndexCase> {};

TEST_P(CaldbIndex, OutsideTheTablesStops) {
  setup("2000");
  // A valid call first, so that the start-up messages are already printed and the captured stderr
  // below holds nothing but the range error.
  call(1.0f, 0, 1, 1);
  const auto& c = GetParam();
  const auto o = capture([&] { calib::corrarf_caldb_(1.0f, c.ccd, c.x, c.y); });
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "\nERROR: contamination (CALDB): " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Indices, CaldbIndex,
    ::testing::Values(CaldbIndexCase{10, 1, 1, "CCD 10 is not a CCD (0..9)"},
                      CaldbIndexCase{-2, 1, 1, "CCD -2 is not a CCD (0..9)"},
                      CaldbIndexCase{0, 0, 5, "chip position (0, 5) is outside the maps (1..1024)"},
                      CaldbIndexCase{0, 5, 1025, "chip position (5, 1025) is outside the maps (1..1024)"}),
    [](const auto& info) {
      // Builds the name from the three indices, which differ as a set from case to case.
      // GoogleTest needs unique names made of letters, digits and underscores, so the minus sign
      // of CCD -2 cannot appear as it is.
      return testkit::case_name("ccd", info.param.ccd, "x", info.param.x, "y", info.param.y);
    });

// ---- faults of the file ----

class CaldbFile : public CalibTest {
 protected:
  // Reads whatever the test has written to file_, so the file must be written first. The call is
  // captured because these tests expect the program to exit.
  Outcome load() {
    set_params({"corrarf_obs_date=2000", "expert_mode=yes", "qe_cont=" + file_});
    return capture([] { calib::corrarf_caldb_(1.0f, 0, 1, 1); });
  }
  // The expert message reaches stderr before the file is opened, so it precedes the file errors
  // that are compared in full.
  std::string expected_prefix() const {
    return " OK, assume you are an expert\n";
  }
  // Must stay declared before file_, whose initializer calls dir_.file(); members are initialized
  // in order of declaration.
  testkit::TempDir dir_;
  std::string file_ = dir_.file("contam.fits");
};

TEST_F(CaldbFile, ExtensionsOutOfOrderStopAtTheFirstMissed) {
  // The search for each CCD goes on from where the last one ended. CCD 0 is found in the second
  // extension, nothing follows it, and so CCD 1 is reported although the file has it.
  testkit::write_axaf_contam(file_, {{1, {comp1()}, "AXAF_CONTAM"}, {0, {comp1()}, "AXAF_CONTAM"}});
  const auto o = load();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, expected_prefix() + " ERROR calibration data for ccd 1 was not found in " + file_ + "\n");
}

TEST_F(CaldbFile, OtherExtensionNamesArePassedOver) {
  // The name must match as a whole: AXAF_CONTAM2 begins with the wanted name and is for CCD 0, yet
  // CCD 0 counts as not found. The map can be 4 values long because the extension is never loaded.
  testkit::write_axaf_contam(file_, {{0, {comp1()}, "AXAF_CONTAM2"}}, -1, -1, 4);
  const auto o = load();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.err, expected_prefix() + " ERROR calibration data for ccd 0 was not found in " + file_ + "\n");
}

TEST_F(CaldbFile, NotFitsIsAFitsError) {
  dir_.write("contam.fits", "plain text\n");
  const auto o = load();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  // Looks for the file name alone and leaves the wording of the FITS error open.
  EXPECT_NE(o.err.find(file_ + ": "), std::string::npos) << o.err;
}

struct CaldbFaultCase {
  std::string name;
  // Alters a valid one-component file in place. erep, trep and frep set the vector lengths of the
  // energy, time and map columns apart from the counts stored in the row, so a count can be made
  // to disagree with its vector.
  std::function<void(std::vector<ContamComponent>&, long& erep, long& trep, long& frep)> change;
  std::string message;  // after "ERROR: "; "<file>" stands for the file
};
class CaldbFault : public CaldbFile, public ::testing::WithParamInterface<CaldbFaultCase> {};

TEST_P(CaldbFault, StopsWithItsMessage) {
  std::vector<ContamComponent> comps = {comp1()};
  long erep = -1, trep = -1, frep = 4;  // a short map: these faults come first
  GetParam().change(comps, erep, trep, frep);
  testkit::write_axaf_contam(file_, {{0, comps, "AXAF_CONTAM"}}, erep, trep, frep);
  const auto o = load();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 1);
  std::string want = GetParam().message;
  if (auto p = want.find("<file>"); p != std::string::npos) want.replace(p, 6, file_);
  EXPECT_EQ(o.err, expected_prefix() + "\nERROR: " + want + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CaldbFault,
    ::testing::Values(
        CaldbFaultCase{"FiveComponents",
                       [](auto& c, long&, long&, long&) { c.assign(5, comp1()); },
                       "insufficient ncompmax in load_qe_cont_caldb_ccd"},
        CaldbFaultCase{"TooManyEnergies",
                       [](auto& c, long& e, long&, long&) {
                         // The vector grows along with the count, so 1001 does not exceed the
                         // vector and it is the table size that is exceeded. The 301 dates below
                         // work the same way.
                         e = 1001;
                         c[0].n_energy = 1001;
                       },
                       "increase nemax in corrarf_caldb"},
        CaldbFaultCase{"NEnergyBeyondTheVector",
                       [](auto& c, long&, long&, long&) { c[0].n_energy = 3; },
                       "N_ENERGY 3 exceeds the ENERGY or MU vector length (CCD 0, component 1) in "
                       "<file>"},
        CaldbFaultCase{"OneEnergy", [](auto& c, long&, long&, long&) { c[0].n_energy = 1; },
                       "fewer than two energies (CCD 0, component 1) in <file>"},
        CaldbFaultCase{"TooManyDates",
                       [](auto& c, long&, long& t, long&) {
                         t = 301;
                         c[0].n_time = 301;
                       },
                       "increase ntmax in corrarf_caldb"},
        CaldbFaultCase{"NTimeBeyondTheVector",
                       [](auto& c, long&, long&, long&) { c[0].n_time = 4; },
                       "N_TIME 4 exceeds the TIME, TAU0 or TAU1 vector length (CCD 0, component 1) "
                       "in <file>"},
        CaldbFaultCase{"OneDate", [](auto& c, long&, long&, long&) { c[0].n_time = 1; },
                       "fewer than two dates (CCD 0, component 1) in <file>"},
        CaldbFaultCase{"NegativeCount", [](auto& c, long&, long&, long&) { c[0].n_energy = -4; },
                       "fewer than two energies (CCD 0, component 1) in <file>"},
        CaldbFaultCase{"ShortMap", [](auto&, long&, long&, long& f) { f = 1000; },
                       "the FXY vector holds 1000 values, not 1048576 (CCD 0, component 1) in "
                       "<file>"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

class CaldbResample : public CalibTest {
 protected:
  testkit::TempDir dir_;
};

// Energies on the 1 eV grid give ties, where the interpolated shape depends
// on the bracket the shared search starts from: the shapes are resampled
// energy by energy, each energy through every component and CCD in turn.
TEST_F(CaldbResample, ShapesResampledEnergyByEnergyAcrossComponentsAndCcds) {
  // Two shapes with different energies, given to even and odd CCDs in turn, so that consecutive
  // searches at one energy run on different tables and the starting bracket matters.
  ContamComponent a;
  a.energy = {0.296, 0.8, 0.974, 1.641, 2.052, 2.082, 2.206, 2.852, 3.402, 3.867, 4.433,
              4.754, 5.378, 5.773, 5.882, 6.482, 6.641, 7.015, 7.443, 7.592, 8.216};
  a.mu = {1.310184,  1.72020054, 0.507122159, 0.674494386, 2.42215919, 2.90795875, 1.00893009,
          2.10773563, 2.64152861, 2.6943593,  0.346628219, 0.213258892, 0.592508256, 2.64661312,
          0.385205835, 1.32121217, 2.87787962, 1.64617932,  2.10644364,  1.01499534,  2.09085274};
  ContamComponent b;
  b.energy = {0.148, 0.708, 1.079, 1.212, 1.858, 2.549, 2.821, 2.951,
              3.37,  3.378, 3.421, 3.999, 4.387, 5.061, 5.308};
  b.mu = {0.153036013, 2.27541852,  2.96769714,  2.2696805,   0.91328764,
          2.38891006,  0.399355441, 1.39889133,  2.73492694,  0.951481104,
          0.934548557, 0.477082878, 0.156164184, 2.06862307,  0.713721573};
  std::vector<ContamExtension> exts;
  for (int c = 0; c < 10; ++c) exts.push_back({c, {c % 2 == 0 ? a : b}, "AXAF_CONTAM"});
  const std::string file = dir_.file("tie.fits");
  testkit::write_axaf_contam(file, exts);
  set_params({"corrarf_obs_date=2000", "expert_mode=yes", "qe_cont=" + file});
  const auto o = capture([] { calib::corrarf_caldb_(1.0f, 0, 1, 1); });
  // Ends the test if the load stopped, since the tables compared below would not be filled.
  ASSERT_FALSE(o.exited) << o.err;

  const auto& t = calib::cont_caldb_tables();
  // Starts at zero because energies outside a shape's range are not interpolated and must stay 0
  // in mu2 as well.
  std::vector<std::vector<float>> expected(10, std::vector<float>(calib::kContGridPoints, 0.0f));
  // The load has already moved the state of the shared search. Without this reset the
  // recomputation would start from a different bracket and could differ at ties.
  util::reset_numerics_for_tests();
  // Energy has to be the outer loop and CCD the inner one. Swapping them gives the same sums away
  // from ties but changes the order of searches, and with it the values at ties such as 0.8 keV (k
  // = 800).
  for (int k = 1; k <= calib::kContGridPoints; ++k) {
    const float ek = static_cast<float>(k) / 1000.0f;
    for (int ccd = 0; ccd < 10; ++ccd) {
      // Each CCD has one component in this file, so comp[0] covers the component loop.
      const auto& p = t.ccd[static_cast<std::size_t>(ccd)].comp[0];
      if (p.energy.front() <= ek && ek <= p.energy.back()) {
        util::lin_interpolate_(p.energy.data(), p.mu.data(), p.n_energy, ek,
                               expected[static_cast<std::size_t>(ccd)][static_cast<std::size_t>(k - 1)]);
      }
    }
  }
  int differing = 0;
  for (int ccd = 0; ccd < 10; ++ccd) {
    const auto& mu2 = t.ccd[static_cast<std::size_t>(ccd)].comp[0].mu2;
    for (int k = 0; k < calib::kContGridPoints; ++k) {
      const auto i = static_cast<std::size_t>(k);
      // Compares exactly, since both sides should come from the same float operations in the same
      // order; a tolerance could hide a wrong bracket.
      if (mu2[i] != expected[static_cast<std::size_t>(ccd)][i]) {
        // Prints the first five differences and counts the rest, so a wrong order does not flood
        // the log with thousands of lines.
        if (++differing <= 5) {
          ADD_FAILURE() << "CCD " << ccd << " k " << k + 1 << ": " << mu2[i] << " vs "
                        << expected[static_cast<std::size_t>(ccd)][i];
        }
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
