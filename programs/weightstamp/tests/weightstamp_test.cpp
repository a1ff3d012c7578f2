// weightstamp, run as a program on fixture event lists, calibration files and
// exposure maps.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/case_name.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_weightstamp.h"
#include "testing/testkit.h"

namespace {

using testkit::StampEvent;

// The program runs as a separate process, so a test can see only its exit status, its two output
// streams and the FITS files it leaves. A test therefore writes its inputs first, runs the program
// once, checks the status, and then reads EFF and EFFINV back from the same list, which is stamped
// in place.
const std::string kProgram = testkit::program_path("programs/weightstamp/weightstamp");
// Dividing by 60 turns arcseconds per pixel into arcminutes, so an off-axis angle of 10' is about
// 1221.5 DET pixels.
constexpr double kArcminPerDetPixel = 0.4912 / 60.0;

// A test that leaves out evtfile passes the typed answer to the prompt through stdin_text.
testkit::RunResult stamp(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::RunOptions o;
  o.stdin_text = stdin_text;
  return testkit::run(argv, o);
}

// A DET position at off-axis angle theta (arcmin) and azimuth phi (degrees).
void place(StampEvent& e, double theta, double phi) {
  // This undoes the conversion the program makes from DET position to angles, about the axis at
  // 4096.5 in both coordinates. For theta 5 and phi 90, r is about 610.75, which gives detx 4096.5
  // and dety 4707.25. Only the DET position is set; the sky position x, y stays as it was, so a
  // map test must set that separately.
  const double r = theta / kArcminPerDetPixel, a = phi * M_PI / 180.0;
  e.detx = 4096.5 + r * std::cos(a);
  e.dety = 4096.5 + r * std::sin(a);
}

// A linear QE curve on 0..12 keV, the same for every CCD (or constant c_k).
double linear_qe(double e) { return 0.1 + e / 20.0; }
// Because the curve is a straight line, interpolating between the 0.5 keV samples gives linear_qe
// itself. Tests can thus compute the expected QE at any energy from 0 to 12 keV, on a sample or
// not: 4.999 keV gives 0.34995.
void write_linear_qe(const std::string& path) {
  std::vector<testkit::QeCurve> curves;
  for (int ccd = 0; ccd < 10; ++ccd) {
    testkit::QeCurve c;
    c.ccd_id = ccd;
    for (int i = 0; i <= 24; ++i) {
      c.energy.push_back(0.5 * i);
      c.qe.push_back(linear_qe(0.5 * i));
    }
    curves.push_back(c);
  }
  testkit::write_axaf_qe(path, curves);
}
// The value differs from chip to chip, so a QE ratio shows which chip was used. The + 1 keeps chip
// 0 above zero, which matters because its QE is the divisor in the expected EFFINV.
double constant_qe(int ccd) { return 0.05 * (ccd + 1); }
// Two equal end points make the curve flat, so the event's energy and the 1 eV shift between QE
// and reference QE cannot affect the ratio.
void write_constant_qe(const std::string& path) {
  std::vector<testkit::QeCurve> curves;
  for (int ccd = 0; ccd < 10; ++ccd) {
    testkit::QeCurve c;
    c.ccd_id = ccd;
    c.energy = {0.0, 12.0};
    c.qe = {constant_qe(ccd), constant_qe(ccd)};
    curves.push_back(c);
  }
  testkit::write_axaf_qe(path, curves);
}

// A vignetting grid: energies 1..4 keV, theta 0..15', phi 0..270 (the reader
// adds 360); 1 on axis at every azimuth.
const std::vector<double> kVgE = {1, 2, 3, 4}, kVgTheta = {0, 2, 5, 10, 15},
                          kVgPhi = {0, 90, 180, 270};
double vign_value(double e, double theta, double phi) {
  return 1.0 - theta * (0.01 + 0.002 * e) - 0.00002 * phi * theta;
}
void write_vignetting(const std::string& path) {
  testkit::VignetBlock b;
  // The table stores bin edges. Edges half a keV to either side put the bin centres on the
  // energies 1 to 4 keV that the tests use.
  for (double e : kVgE) {
    b.energ_lo.push_back(e - 0.5);
    b.energ_hi.push_back(e + 0.5);
  }
  b.theta = kVgTheta;
  b.phi = kVgPhi;
  // The flat array runs with energy fastest, then theta, then phi, 4 x 5 x 4 = 80 values in all.
  // Another loop order would still have the right length but would put values at the wrong angles
  // and energies.
  for (double p : kVgPhi)
    for (double t : kVgTheta)
      for (double e : kVgE) b.vignet.push_back(vign_value(e, t, p));
  testkit::write_axaf_vignet(path, {b});
}

// fits_verify_chksum sets its two results to 1 for a match, 0 for a missing keyword and -1 for a
// mismatch. Asking for 1 thus also demands that the checksum keywords exist.
bool checksums_ok(const std::string& path) {
  fitsfile* f = nullptr;
  int status = 0, dataok = 0, hduok = 0;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
  fits_verify_chksum(f, &dataok, &hduok, &status);
  // The close has its own status, so that closing the file cannot alter the verdict held in
  // status.
  int s = 0;
  if (f) fits_close_file(f, &s);
  return status == 0 && dataok == 1 && hduok == 1;
}

// A test gets its own temporary folder. dir must be declared before events, since members are
// initialized in that order and events takes its path from dir. Only the path is set here; the
// test writes the list itself, or leaves it absent on purpose.
class WeightstampTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::string events = dir.file("events.fits");
  std::string evt_arg() const { return "evtfile=" + events; }
};

TEST_F(WeightstampTest, WithoutQeAndMirrorEveryEventGetsOne) {
  std::vector<StampEvent> evs(6);
  // The energies include one below 1 eV, a negative one and one beyond 12 keV, all of which would
  // be moved to an end of the energy grid if QE or vignetting were applied. Here none of them may
  // alter the result.
  const double energies[] = {0.5, -3, 1500, 6400, 15000, 11999.7};
  for (std::size_t i = 0; i < evs.size(); ++i) {
    evs[i].ccd = static_cast<double>(i);
    evs[i].energy = energies[i];
    place(evs[i], 3.0 * static_cast<double>(i), 50.0 * static_cast<double>(i));
  }
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "noqe=yes", "nomirror=yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The optical axis line is expected although nomirror switches the vignetting off.
  EXPECT_NE(r.err.find("detpix2pol_acis: using optical axis center at"), std::string::npos);
  for (float v : testkit::read_stamp_column(events, "EFF")) EXPECT_EQ(v, 1.0f);
  for (float v : testkit::read_stamp_column(events, "EFFINV")) EXPECT_EQ(v, 1.0f);
  // The other columns are untouched.
  const auto en = testkit::read_stamp_column(events, "ENERGY");
  // The comparison is in single precision, because a value such as 11999.7 differs between float
  // and double.
  for (std::size_t i = 0; i < evs.size(); ++i) EXPECT_EQ(en[i], static_cast<float>(energies[i]));
  EXPECT_TRUE(testkit::FitsVerifies(events));
  EXPECT_TRUE(checksums_ok(events));
}

// noqe and nomirror are presence switches: any value turns the factor off,
// "no" included; a bare word is no parameter at all.
TEST_F(WeightstampTest, SwitchesAreTestedForPresenceNotForYes) {
  testkit::write_stamp_event_list(events, {StampEvent{}, StampEvent{}});
  const auto r = stamp({evt_arg(), "noqe=no", "nomirror=n"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (float v : testkit::read_stamp_column(events, "EFF")) EXPECT_EQ(v, 1.0f);
  for (float v : testkit::read_stamp_column(events, "EFFINV")) EXPECT_EQ(v, 1.0f);

  // No QE file is named, so a QE that is applied stops the run.
  const auto bare = stamp({evt_arg(), "noqe", "nomirror=no"});
  // The word noqe without "=" is ignored, so the QE stays on and its missing file is reported,
  // while nomirror=no still switches the mirror off.
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("ccd_qe is not set for"), std::string::npos) << bare.err;
}

TEST_F(WeightstampTest, WithUnitQeEffIsTheVignettingTableValue) {
  write_vignetting(dir.file("vign.fits"));
  struct Case {
    double energy_ev, theta, phi;
  };
  // The cases all lie on nodes of the grid that write_vignetting writes, so the expected value is
  // a table entry and no interpolation error enters. The third one, 3 keV at 10' and 90 degrees,
  // must give EFF 0.822 and EFFINV about 1.2165.
  const std::vector<Case> cases = {{1000, 0, 90},  {2000, 5, 0},   {3000, 10, 90},
                                   {4000, 2, 180}, {2000, 15, 270}, {1000, 10, 0}};
  std::vector<StampEvent> evs;
  for (const auto& c : cases) {
    StampEvent e;
    e.ccd = 3;
    e.energy = c.energy_ev;
    place(e, c.theta, c.phi);
    evs.push_back(e);
  }
  testkit::write_stamp_event_list(events, evs);
  // ccd_qe=1 makes both the event's QE and the reference QE 1, which leaves EFF as the vignetting
  // alone and EFFINV as its inverse.
  const auto r = stamp({evt_arg(), "ccd_qe=1", "hrma_vignetting=" + dir.file("vign.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double v = vign_value(cases[i].energy_ev / 1000.0, cases[i].theta, cases[i].phi);
    EXPECT_NEAR(eff[i], v, 2e-5) << "case " << i;
    EXPECT_NEAR(effinv[i], 1.0 / v, 3e-5) << "case " << i;
  }
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

// The QE is taken one grid entry below the event's energy, (ie - 1)/1000 keV,
// while the reference QE and the vignetting use ie/1000 keV; kept as the
// system computes it (a 1 eV shift, far below the energy resolution).
TEST_F(WeightstampTest, QeIsTakenOneElectronVoltBelowTheReference) {
  write_linear_qe(dir.file("qe.fits"));
  struct Case {
    double energy_ev, qe_kev, ref_kev;
  };
  // The energy is cut to whole eV and held within 1 to 11999 to give ie. So 5000.9 becomes 5000,
  // with QE at 4.999 keV and reference at 5.0; 0.5 and -3 become 1, with QE at 0 and reference at
  // 0.001; 15000 becomes 11999.
  const std::vector<Case> cases = {{5000, 4.999, 5.0},      {5000.9, 4.999, 5.0},
                                   {0.5, 0.0, 0.001},       {-3, 0.0, 0.001},
                                   {15000, 11.998, 11.999}, {1, 0.0, 0.001}};
  std::vector<StampEvent> evs;
  for (const auto& c : cases) {
    StampEvent e;
    e.energy = c.energy_ev;
    evs.push_back(e);
  }
  testkit::write_stamp_event_list(events, evs);
  // The curves are the same for all chips, so refccd=S3 has no influence on the numbers here.
  const auto r = stamp({evt_arg(), "ccd_qe=" + dir.file("qe.fits"), "nomirror=yes", "refccd=S3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A step of 1 eV changes the linear QE by 0.001 / 20 = 0.00005, fifty times this tolerance, so
    // taking the QE at ie instead of ie - 1 would fail.
    EXPECT_NEAR(eff[i], linear_qe(cases[i].qe_kev), 1e-6) << "case " << i;
    // At 5000 eV the ratio is 0.35 / 0.34995, about 1.00014. The tolerance has to stay well below
    // that excess of 0.00014, or a ratio of exactly 1 would pass too.
    EXPECT_NEAR(effinv[i], linear_qe(cases[i].ref_kev) / linear_qe(cases[i].qe_kev), 1e-5)
        << "case " << i;
  }
}

// The vignetting is taken at ie/1000 keV: an event below 1 eV (or of a
// negative energy) at 0.001 keV, one of 2.3 eV at 0.002 keV. A table that
// climbs steeply over the first few eV tells the entries apart.
TEST_F(WeightstampTest, VignettingIsTakenAtTheEventsGridEnergy) {
  testkit::VignetBlock b;
  b.energ_lo = {0.0, 0.001, 0.002};
  b.energ_hi = {0.001, 0.002, 0.003};
  b.theta = {0, 10};
  b.phi = {0, 180};
  const double by_energy[] = {0.2, 0.5, 0.8};  // at 0.0005, 0.0015, 0.0025 keV
  // The same three values are repeated at all four pairs of angles, so the result depends on
  // energy only.
  for (int p = 0; p < 2; ++p)
    for (int t = 0; t < 2; ++t)
      for (double v : by_energy) b.vignet.push_back(v);
  testkit::write_axaf_vignet(dir.file("vign.fits"), {b});
  struct Case {
    double energy_ev, vignetting;
  };
  // Grid energy 0.001 keV lies midway between the bin centres 0.0005 and 0.0015, giving (0.2 +
  // 0.5) / 2 = 0.35. For 2.3 eV, ie is 2, and 0.002 keV gives (0.5 + 0.8) / 2 = 0.65. Looking one
  // entry lower, as the QE does, would give 0.35 there instead.
  const std::vector<Case> cases = {{0.5, 0.35}, {-3, 0.35}, {1.0, 0.35}, {2.3, 0.65}};
  std::vector<StampEvent> evs;
  for (const auto& c : cases) {
    StampEvent e;
    e.energy = c.energy_ev;  // on axis: theta 0
    evs.push_back(e);
  }
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "ccd_qe=1", "hrma_vignetting=" + dir.file("vign.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NEAR(eff[i], cases[i].vignetting, 1e-5) << "case " << i;
    // With a reference QE of 1, EFFINV is a single float division, so it can be compared exactly
    // with the stored EFF.
    EXPECT_EQ(effinv[i], 1.0f / eff[i]) << "case " << i;
  }
}

struct RefCase {
  const char* value;  // nullptr: refccd absent
  int ccd;
};
class RefCcdTest : public WeightstampTest, public ::testing::WithParamInterface<RefCase> {};

// The event sits on chip 0 with QE 0.05, so EFFINV identifies the reference chip: S3 is CCD_ID 7
// with QE 0.4 and must give 8. Without refccd the reference is chip 3, which gives 4.
TEST_P(RefCcdTest, EffinvIsTheReferenceChipsQeOverEff) {
  write_constant_qe(dir.file("qe.fits"));
  StampEvent e;
  e.ccd = 0;
  e.energy = 2000;
  testkit::write_stamp_event_list(events, {e});
  std::vector<std::string> args = {evt_arg(), "ccd_qe=" + dir.file("qe.fits"), "nomirror=y"};
  if (GetParam().value) args.push_back(std::string("refccd=") + GetParam().value);
  const auto r = stamp(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  EXPECT_NEAR(eff[0], constant_qe(0), 1e-7);
  EXPECT_NEAR(effinv[0], constant_qe(GetParam().ccd) / constant_qe(0), 1e-5);
}

// I0 to I3 are CCD_IDs 0 to 3 and S0 to S5 are 4 to 9. The chip letter may be lower case, and the
// prefix ACIS- or a bare digit is accepted as well.
INSTANTIATE_TEST_SUITE_P(Names, RefCcdTest,
                         ::testing::Values(RefCase{nullptr, 3}, RefCase{"S3", 7}, RefCase{"i2", 2},
                                           RefCase{"3", 3}, RefCase{"ACIS-S3", 7},
                                           RefCase{"s5", 9}, RefCase{"I0", 0}, RefCase{"9", 9}),
                         [](const auto& info) { return testkit::case_name("refccd", info.param.value); });

class BadRefCcdTest : public WeightstampTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadRefCcdTest, StopsWithAClearMessage) {
  testkit::write_stamp_event_list(events, {StampEvent{}});
  // The name is checked even though noqe leaves no reference QE to compute.
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", std::string("refccd=") + GetParam()});
  EXPECT_EQ(r.status, 1);
  // The whole error output is compared, so the run must stop before it prints anything else, such
  // as the optical axis line.
  EXPECT_EQ(r.err, std::string("\nERROR: refccd=") + GetParam() +
                       " is not one chip: give a chip name I0..I3, S0..S5 or a CCD_ID 0..9\n");
  // A run that went through would have left 1 here, since neither QE nor mirror is applied.
  EXPECT_EQ(testkit::read_stamp_column(events, "EFF")[0], 0.0f) << "the event list is not touched";
}

// These cover a letter without a chip number, numbers outside the range, an unknown word and a
// trailing character. The prefix is case-sensitive, unlike the chip letter: ACIS-S3 is accepted
// but Acis-S3 is not.
INSTANTIATE_TEST_SUITE_P(Names, BadRefCcdTest,
                         ::testing::Values("I", "I5", "foo", "12", "Acis-S3", "-1", "S3x", ""),
                         [](const auto& info) { return testkit::case_name("refccd", info.param); });

TEST_F(WeightstampTest, WithoutQeEffinvIsTheInverseOfEff) {
  write_vignetting(dir.file("vign.fits"));
  std::vector<StampEvent> evs(4);
  for (std::size_t i = 0; i < evs.size(); ++i) {
    evs[i].energy = 1200 + 700 * static_cast<double>(i);
    // The angles run from 2.5' to 11.5', off axis but inside the grid, so the vignetting lowers
    // EFF below 1 for all four events.
    place(evs[i], 2.5 + 3 * static_cast<double>(i), 40 * static_cast<double>(i));
  }
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "noqe=1", "hrma_vignetting=" + dir.file("vign.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  for (std::size_t i = 0; i < evs.size(); ++i) {
    EXPECT_LT(eff[i], 1.0f);
    EXPECT_EQ(effinv[i], 1.0f / eff[i]);
  }
}

TEST_F(WeightstampTest, ExposureMapMultipliesEffAndMarksEventsOffTheMap) {
  constexpr long n = 8;
  constexpr double bin = 16;
  std::vector<double> map;
  // The pixel value spells out its own indices, so a swapped axis or an offset of one shows at
  // once: pixel (2, 5) holds 0.25, while (5, 2) holds 0.52. The first axis runs fastest, as FITS
  // stores images.
  for (long j = 1; j <= n; ++j)
    for (long i = 1; i <= n; ++i) map.push_back(0.1 * static_cast<double>(i) + 0.01 * static_cast<double>(j));
  map[(4 - 1) * n + (3 - 1)] = 0.0;  // pixel (3, 4)
  testkit::write_stamp_exposure_map(dir.file("exp.fits"), n, n, map, bin);
  // The sky position is computed from a map pixel, fractions included, so that a test can place an
  // event anywhere in a pixel or outside the map.
  auto at = [&](double i, double j) {
    StampEvent e;
    e.x = testkit::stamp_map_sky(i, bin);
    e.y = testkit::stamp_map_sky(j, bin);
    return e;
  };
  // An event belongs to the pixel whose centre is nearest. (1.3, 7.7) falls in (1, 8) and gets
  // 0.18, while 0.4 rounds to 0 and 9.6 to 10, both outside 1 to 8. The event at (3, 4) is on the
  // map but on its zero pixel, so it gets 0 rather than -1.
  const std::vector<StampEvent> evs = {at(2, 5), at(3, 4), at(8, 8), at(1, 1), at(1.3, 7.7),
                                       at(0.4, 3), at(9, 3), at(4, 9.6), at(-200, 5)};
  const std::vector<double> want = {0.25, 0.0, 0.88, 0.11, 0.18, -1, -1, -1, -1};
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("exp.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Searching backwards from position 0 can match only at the start, so the map message must be
  // the first output.
  EXPECT_EQ(r.err.rfind("exp map loaded OK\n", 0), 0u) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  for (std::size_t k = 0; k < evs.size(); ++k) {
    EXPECT_NEAR(eff[k], want[k], 1e-6) << "event " << k;
    // EFFINV is a quotient only for EFF above 0. Both the zero pixel and the off-map events must
    // give 0, not an infinite or negative weight.
    if (want[k] > 0)
      EXPECT_EQ(effinv[k], 1.0f / eff[k]) << "event " << k;
    else
      EXPECT_EQ(effinv[k], 0.0f) << "event " << k;
  }
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

// Undefined map pixels (NaN in a real image, BLANK in an integer one) are
// read as 0, so their events get EFF = 0, not a not-a-number.
struct UndefinedPixelCase {
  int bitpix;
  double undefined;  // the stored value of the undefined pixel
};
class UndefinedMapPixelTest : public WeightstampTest,
                              public ::testing::WithParamInterface<UndefinedPixelCase> {};

TEST_P(UndefinedMapPixelTest, CountsAsZero) {
  constexpr double bin = 16;
  std::vector<testkit::Key> extra;
  // BLANK is defined only for integer images. The test on bitpix also keeps the NaN of the real
  // images from being converted to an integer, which C++ leaves undefined.
  if (GetParam().bitpix > 0) extra.push_back({"BLANK", static_cast<long long>(GetParam().undefined), ""});
  testkit::write_stamp_exposure_map(dir.file("exp.fits"), 2, 1, {3, GetParam().undefined}, bin, "TAN",
                                    GetParam().bitpix, extra);
  StampEvent defined, undefined;
  defined.x = testkit::stamp_map_sky(1, bin);
  undefined.x = testkit::stamp_map_sky(2, bin);
  defined.y = undefined.y = testkit::stamp_map_sky(1, bin);
  testkit::write_stamp_event_list(events, {defined, undefined});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("exp.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  // The defined neighbour keeps its value, so the undefined pixel has not spoiled the rest of the
  // map.
  EXPECT_EQ(eff[0], 3.0f);
  EXPECT_EQ(effinv[0], 1.0f / 3.0f);
  EXPECT_EQ(eff[1], 0.0f);
  EXPECT_EQ(effinv[1], 0.0f);
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

INSTANTIATE_TEST_SUITE_P(Images, UndefinedMapPixelTest,
                         ::testing::Values(UndefinedPixelCase{-32, std::nan("")},
                                           UndefinedPixelCase{-64, std::nan("")},
                                           UndefinedPixelCase{16, -99},
                                           UndefinedPixelCase{32, -1}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores. The minus
                           // sign that FITS uses for real images is therefore replaced by a word:
                           // -32 becomes Real32 and 32 becomes Integer32.
                           const int b = info.param.bitpix;
                           return (b < 0 ? "Real" : "Integer") + std::to_string(b < 0 ? -b : b);
                         });

// On the map, EFF is multiplied by the pixel value whatever its sign; only an
// event off the map gets -1.
TEST_F(WeightstampTest, NegativeMapValueMultipliesEff) {
  constexpr double bin = 16;
  testkit::write_stamp_exposure_map(dir.file("exp.fits"), 2, 1, {-0.5, -2}, bin);
  write_vignetting(dir.file("vign.fits"));
  StampEvent a, b;
  a.x = testkit::stamp_map_sky(1, bin);
  b.x = testkit::stamp_map_sky(2, bin);
  a.y = b.y = testkit::stamp_map_sky(1, bin);
  a.energy = b.energy = 2000;
  // Both events have the same angles and energy and so the same vignetting, 0.93. Only the map
  // pixel differs, giving about -0.465 and -1.86, and neither can be mistaken for the off-map mark
  // -1.
  place(a, 5, 0);
  place(b, 5, 0);
  testkit::write_stamp_event_list(events, {a, b});
  const auto r = stamp({evt_arg(), "noqe=y", "hrma_vignetting=" + dir.file("vign.fits"),
                        "exposure_correction=" + dir.file("exp.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  const double v = vign_value(2.0, 5, 0);
  EXPECT_NEAR(eff[0], -0.5 * v, 2e-5);
  EXPECT_NEAR(eff[1], -2.0 * v, 4e-5);
  // A negative EFF is kept as it is, but its inverse is not: EFFINV is 0 unless EFF is above 0.
  EXPECT_EQ(effinv[0], 0.0f);
  EXPECT_EQ(effinv[1], 0.0f);
}

// A row whose world-coordinate conversion fails is off the map, and the rows
// after it are converted afresh.
TEST_F(WeightstampTest, FailedConversionIsOffMapAndLaterRowsAreUnaffected) {
  constexpr long n = 4;
  constexpr double bin = 8;
  const std::vector<double> map = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8,
                                   0.9, 1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6};
  testkit::write_stamp_exposure_map(dir.file("exp.fits"), n, n, map, bin, "SIN");
  auto at = [&](double i, double j) {
    StampEvent e;
    e.x = testkit::stamp_map_sky(i, bin);
    e.y = testkit::stamp_map_sky(j, bin);
    return e;
  };
  StampEvent beyond;  // more than a radian from the tangent point: no SIN position
  beyond.x = 4096.5 + 600000.0;
  // Failing rows stand between good ones, once singly and once as a pair. FITS library calls
  // return at once when given a failed status, so a status carried over from one row would set the
  // good rows after it off-map too. Pixel (3, 2) is the seventh map value, 0.7, and (4, 4) the
  // last, 1.6.
  const std::vector<StampEvent> evs = {at(2, 1), beyond, at(3, 2), beyond, beyond, at(4, 4)};
  testkit::StampListOptions o;
  // The list uses the same SIN projection as the map. The far event needs it, since this
  // projection has no position that distant from the tangent point.
  o.projection = "SIN";
  testkit::write_stamp_event_list(events, evs, o);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("exp.fits")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  const std::vector<double> want = {0.2, -1, 0.7, -1, -1, 1.6};
  for (std::size_t k = 0; k < evs.size(); ++k) {
    EXPECT_NEAR(eff[k], want[k], 1e-6) << "event " << k;
    if (want[k] < 0) {
      EXPECT_EQ(effinv[k], 0.0f);
    }
  }
}

TEST_F(WeightstampTest, UnusableCcdOrEnergyIsOffMapWithOneWarning) {
  std::vector<StampEvent> evs(6);
  evs[1].ccd = 12;
  evs[2].ccd = -1;
  evs[3].energy = std::numeric_limits<double>::quiet_NaN();
  evs[5].ccd = 10;
  testkit::write_stamp_event_list(events, evs);
  // Even a constant QE of 1 counts as applied, so CCD_ID and ENERGY must be usable. With noqe the
  // same events would not be set off-map.
  const auto r = stamp({evt_arg(), "ccd_qe=1", "nomirror=y"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  const std::vector<float> want = {1, -1, -1, -1, 1, -1};
  for (std::size_t k = 0; k < evs.size(); ++k) {
    EXPECT_EQ(eff[k], want[k]) << "event " << k;
    EXPECT_EQ(effinv[k], want[k] > 0 ? 1.0f : 0.0f) << "event " << k;
  }
  // Events 1, 2, 3 and 5 make the count 4; the two kinds of fault are added up in one line.
  const std::string line =
      "Warning: 4 events with CCD_ID outside 0..9 or ENERGY not a number were set off-map "
      "(EFF = -1, EFFINV = 0)\n";
  ASSERT_NE(r.err.find(line), std::string::npos) << r.err;
  // The first and the last occurrence coincide only if the text appears once.
  EXPECT_EQ(r.err.find("Warning:"), r.err.rfind("Warning:")) << "one line only";
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

// A list without rows is no error: the run ends with status 0 and the file stays valid FITS.
TEST_F(WeightstampTest, EmptyEventListIsFine) {
  testkit::write_stamp_event_list(events, {});
  const auto r = stamp({evt_arg(), "ccd_qe=1", "nomirror=y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::read_stamp_column(events, "EFF").empty());
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

TEST_F(WeightstampTest, WithoutUnusableEventsThereIsNoWarning) {
  testkit::write_stamp_event_list(events, {StampEvent{}, StampEvent{}});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Warning"), std::string::npos);
}

// A FITS failure on the event list ends the run with a non-zero status.
TEST_F(WeightstampTest, MissingEventFileFailsWithTheFitsReport) {
  const auto r = stamp({"evtfile=" + dir.file("absent.fits"), "noqe=y", "nomirror=y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FITSIO status = "), std::string::npos) << r.err;
}

TEST_F(WeightstampTest, EventListWithoutEventsExtensionFails) {
  testkit::StampListOptions o;
  // The program looks for its table by the name EVENTS, so a complete table under another name is
  // not accepted.
  o.extname = "STDEVT";
  testkit::write_stamp_event_list(events, {StampEvent{}}, o);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FITSIO status = "), std::string::npos) << r.err;
}

TEST_F(WeightstampTest, MissingEffColumnFailsAndLeavesTheListAlone) {
  testkit::StampListOptions o;
  o.with_eff = false;
  StampEvent e;
  // EFFINV exists although EFF does not. The value 7 shows whether the run wrote one column before
  // it found the other missing; a finished run would have put 1 there.
  e.effinv = 7;
  testkit::write_stamp_event_list(events, {e}, o);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FITSIO status = "), std::string::npos) << r.err;
  EXPECT_EQ(testkit::read_stamp_column(events, "EFFINV")[0], 7.0f);
}

struct MissingSky {
  bool x, y;
  const char* prefix;
};
class MissingSkyTest : public WeightstampTest, public ::testing::WithParamInterface<MissingSky> {};

TEST_P(MissingSkyTest, ExposureMapNeedsSkyColumnsWithWcs) {
  testkit::write_stamp_exposure_map(dir.file("exp.fits"), 2, 2, {1, 1, 1, 1}, 4096);
  testkit::StampListOptions o;
  o.with_x = GetParam().x;
  o.with_y = GetParam().y;
  testkit::write_stamp_event_list(events, {StampEvent{}}, o);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("exp.fits")});
  EXPECT_EQ(r.status, 1);
  // The map is loaded before the sky columns are looked up, so its message comes first and is cut
  // off here. If the output were shorter than that message, substr would throw and the test would
  // fail.
  const std::string after_map = r.err.substr(std::string("exp map loaded OK\n").size());
  // Status 219 is the FITS library's code for a column that is not found. The prefix "X: " or "Y:
  // " says which of the two it was.
  const std::string prefix = GetParam().prefix + std::string("Error: FITS failure on the event list ") +
                             events + ":\n\nFITSIO status = 219";
  EXPECT_EQ(after_map.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(testkit::read_stamp_column(events, "EFF")[0], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Columns, MissingSkyTest,
                         ::testing::Values(MissingSky{false, true, "X: "},
                                           MissingSky{true, false, "Y: "}),
                         [](const auto& info) {
                           return testkit::case_name("without", info.param.x ? "Y" : "X");
                         });

// Sky columns without WCS keywords: no event could be placed on the map, so
// the run stops and the list stays as it was.
TEST_F(WeightstampTest, SkyColumnsWithoutWcsStop) {
  testkit::write_stamp_exposure_map(dir.file("exp.fits"), 2, 2, {1, 1, 1, 1}, 4096);
  testkit::StampListOptions o;
  o.with_wcs = false;
  testkit::write_stamp_event_list(events, {StampEvent{}, StampEvent{}}, o);
  // The whole file is compared byte for byte, so even a changed header keyword or checksum would
  // show.
  const std::string before = testkit::read_file(events);
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("exp.fits")});
  EXPECT_EQ(r.status, 1) << r.err;
  // The number in TCTYPn is that of the table column, so the 7 follows from X being the seventh
  // column of the fixture's list. Reordering the fixture's columns would change this text.
  EXPECT_NE(r.err.find("Error: the sky column X of " + events + " has no usable TCTYP7 keyword"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testkit::read_file(events), before);
}

TEST_F(WeightstampTest, AsksForTheEventFileOnTheTerminal) {
  testkit::write_stamp_event_list(events, {StampEvent{}});
  // Only the first word of the answer is the file name; the blanks before it and the words after
  // it are dropped.
  const auto r = stamp({"noqe=y", "nomirror=y"}, "  " + events + "  trailing words\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "evtfile (Input events file): ");
  EXPECT_EQ(testkit::read_stamp_column(events, "EFF")[0], 1.0f);
}

// A typed file name longer than the system's 207-character answer buffer is
// kept whole: a cut name would be another file.
TEST_F(WeightstampTest, LongAnswerToThePromptIsKeptWhole) {
  const std::string sub = dir.file(std::string(120, 'd'));
  // The folder has to exist before the list can be written into it. Its 120-character name and the
  // 105-character file name together exceed 207, however short the temporary path is.
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  const std::string path = sub + "/" + std::string(100, 'e') + ".fits";
  ASSERT_GT(path.size(), 207u);
  testkit::write_stamp_event_list(path, {StampEvent{}});
  const auto r = stamp({"noqe=y", "nomirror=y"}, path + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_stamp_column(path, "EFF")[0], 1.0f);
}

TEST_F(WeightstampTest, NoAnswerToThePromptStops) {
  const auto r = stamp({"noqe=y", "nomirror=y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "evtfile (Input events file): ");
  // The prompt goes to standard output, but the complaint about the missing answer goes to
  // standard error.
  EXPECT_EQ(r.err, "evtfile=?\n");
}

TEST_F(WeightstampTest, ExposureMapMustBeTwoDimensional) {
  testkit::ImageHdu cube;
  cube.axes = {2, 2, 2};
  cube.data.assign(8, 1.0);
  testkit::write_fits(dir.file("cube.fits"), cube, {});
  testkit::write_stamp_event_list(events, {StampEvent{}});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("cube.fits")});
  EXPECT_EQ(r.status, 1);
  // This is the entire error output, so the number of axes is checked before the map is reported
  // as loaded.
  EXPECT_EQ(r.err, "Error: not a 2D image in " + dir.file("cube.fits") + "\n");
  EXPECT_EQ(testkit::read_stamp_column(events, "EFF")[0], 0.0f);
}

// A map whose header promises more pixels than can be held: the allocation
// message, without a line end, before any pixel is read.
TEST_F(WeightstampTest, ExposureMapTooLargeToHoldStops) {
  std::string header;
  // The axes promise 9e18 pixels, a count that still fits a signed 64-bit integer, but at 4 bytes
  // a pixel they need 3.6e19 bytes, more than 64 bits can address. The allocation thus fails on
  // any machine.
  for (const char* card : {"SIMPLE  =                    T", "BITPIX  =                  -32",
                           "NAXIS   =                    2", "NAXIS1  =           3000000000",
                           "NAXIS2  =           3000000000", "END"}) {
    std::string c = card;
    // A FITS header consists of 80-character cards without line ends, filled up with blanks to a
    // block of 2880 bytes. Without this padding the file would be refused as malformed before its
    // size mattered.
    c.resize(80, ' ');
    header += c;
  }
  header.resize(2880, ' ');
  const std::string map = dir.write("huge.fits", header);
  testkit::write_stamp_event_list(events, {StampEvent{}});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + map});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: cannot allocate memory in Load_Exp_Map");
}

TEST_F(WeightstampTest, UnreadableExposureMapStops) {
  testkit::write_stamp_event_list(events, {StampEvent{}});
  const auto r = stamp({evt_arg(), "noqe=y", "nomirror=y", "exposure_correction=" + dir.file("none.fits")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("FITSIO status = "), std::string::npos) << r.err;
  // The success message must not appear for a map that was never read.
  EXPECT_EQ(r.err.find("exp map loaded OK"), std::string::npos);
}

TEST_F(WeightstampTest, MissingQeFileStopsTheRunNonZero) {
  testkit::write_stamp_event_list(events, {StampEvent{}});
  const auto r = stamp({evt_arg(), "nomirror=y"});
  EXPECT_EQ(r.status, 1);
  // I3 is CCD_ID 3, the reference chip used when refccd is absent.
  EXPECT_NE(r.err.find("ccd_qe is not set for I3"), std::string::npos) << r.err;
}

// Many rows reach the row routine in several chunks; each row's result
// depends on its own energy only.
TEST_F(WeightstampTest, ResultsDoNotDependOnChunks) {
  write_linear_qe(dir.file("qe.fits"));
  constexpr int n = 30000;
  std::vector<StampEvent> evs(n);
  for (int i = 0; i < n; ++i) {
    evs[i].ccd = i % 10;
    // 7919 and 11000 share no factor, so the energies take 11000 different values before any
    // repeats, and neighbouring rows lie far apart. A row that received another row's result would
    // show. They stay within 300 to 11299 eV, so none is moved to an end of the grid, and the
    // product stays below the int limit.
    evs[i].energy = 300.0 + static_cast<double>((i * 7919) % 11000);
  }
  testkit::write_stamp_event_list(events, evs);
  const auto r = stamp({evt_arg(), "ccd_qe=" + dir.file("qe.fits"), "nomirror=y", "refccd=I3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto eff = testkit::read_stamp_column(events, "EFF");
  const auto effinv = testkit::read_stamp_column(events, "EFFINV");
  // The loop below indexes up to n, so a shorter column has to stop the test here.
  ASSERT_EQ(eff.size(), static_cast<std::size_t>(n));
  int bad = 0;
  for (int i = 0; i < n; ++i) {
    const int ie = static_cast<int>(evs[i].energy);
    // Row i = 1 has energy 8219, so its QE is taken at 8.218 keV, 0.5109, and the reference at
    // 8.219 keV, 0.51095.
    const double q = linear_qe((ie - 1) / 1000.0), ref = linear_qe(ie / 1000.0);
    // Bad rows are counted rather than reported singly, so a general failure gives one message
    // instead of thousands.
    if (std::fabs(eff[i] - q) > 1e-6 || std::fabs(effinv[i] - ref / q) > 1e-5) ++bad;
  }
  EXPECT_EQ(bad, 0);
  EXPECT_TRUE(testkit::FitsVerifies(events));
  EXPECT_TRUE(checksums_ok(events));
}

}  // namespace
