// quiltgen2 run as a program: maps whose values can be worked out by hand
// (unit QE, flat mirror area and vignetting), headers, messages, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen2.h"
#include "testing/run_capture.h"
#include "testing/testkit.h"
#include "util/run_files.h"

namespace {

const std::string kProgram = testkit::program_path("programs/quiltgen2/quiltgen2");
// The pointing given to the runs of the program; the detector-map test finds both values again in
// AIMPOINT and FPSYS.
const std::vector<std::string> kPointing = {"aimpoint=as1", "fpsys=fp-1.1"};

using Map = testkit::chip_map::ChipMap;
using testkit::chip_map::read_chip_map;

// gtest builds a new fixture for each test, so dir belongs to one test alone and the tests can
// reuse names such as m.fits.
class Quiltgen2 : public ::testing::Test {
 protected:
  testkit::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return testkit::run(args);
  }
  // Takes a by value and returns the joined copy, so a shared base list can serve several runs. b
  // lands behind a, which keeps the o= argument first in the lists that start with it.
  std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // Writes the file on every call and returns its path. The three first-column values lie inside
  // the emin=1.0 to emax=1.3 of the weighted tests, and Failures compares the text literally after
  // its runs.
  std::string refspec() { return dir.write("spec.txt", "1.05 1\n1.15 2\n1.25 1\n"); }
  testkit::TempDir dir;
};

TEST_F(Quiltgen2, ChipModeOutlineWithoutWeighting) {
  const std::string out = dir.file("m.fits");
  // With noqe and nomirror both set, no weight enters and no spectrum is passed, so the map is the
  // bare outline.
  auto r = run(with({"o=" + out, "chips=S3", "inchip=yes", "noqe=yes", "nomirror=yes",
                     "nosubarray=yes"},
                    kPointing));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            " Chip # 1   is CCD# 7\n Chipmask values: \n   CCD# 7 -> 1\n"
            " -------------------------------------\n");
  EXPECT_NE(r.err.find("  -- making chip mask for ccd # 7\n"), std::string::npos) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const Map m = read_chip_map(out);
  ASSERT_EQ(m.nx, 1024);
  ASSERT_EQ(m.ny, 1024);
  double sum = 0;
  for (float v : m.v) sum += v;
  // The outline is 1021 x 1022 = 1043462 pixels of 1 in a plane of 1048576. A sum of ones this
  // small is exact in double, so no tolerance is needed.
  EXPECT_DOUBLE_EQ(sum, 1021.0 * 1022.0);
  EXPECT_FLOAT_EQ(m.at(500, 500), 1.0f);
  EXPECT_FLOAT_EQ(m.at(1, 1), 0.0f);
  // Chip mode: BINFACT and the chips only, no EXTEND, no pointing.
  EXPECT_EQ(m.names, (std::vector<std::string>{"SIMPLE", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2",
                                                "BINFACT", "CHIP1"}));
  EXPECT_EQ(m.keys.at("BINFACT"), "1");
  EXPECT_EQ(m.keys.at("CHIP1"), "7");
}

TEST_F(Quiltgen2, ChipModeUnitQeAndFlatVignettingGiveOne) {
  const std::string out = dir.file("m.fits");
  // Unit QE and flat vignetting make the spectrum drop out: whatever the weights of its three
  // rows, each chip contributes 1.
  auto r = run(with(with({"o=" + out, "chips=S3,S2", "inchip=yes", "nosubarray=yes",
                          "refspec=" + refspec(), "emin=1.0", "emax=1.3"},
                         kPointing),
                    testkit::chip_map::unit_calibration_args(dir)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 7 -> 1\n   CCD# 6 -> 1\n"), std::string::npos) << r.out;
  // Progress on standard error: carriage returns, no line ends.
  EXPECT_NE(r.err.find("\r 50% "), std::string::npos);
  EXPECT_NE(r.err.find("\r100% \n"), std::string::npos);
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const Map m = read_chip_map(out);
  EXPECT_FLOAT_EQ(m.at(500, 500), 2.0f);  // both chips drawn into the plane
  double sum = 0;
  for (float v : m.v) sum += v;
  EXPECT_NEAR(sum, 2.0 * 1021 * 1022, 1e-5 * sum);  // vignetting interpolated to within rounding
  EXPECT_EQ(m.names.size(), 8u);  // CHIP1 and CHIP2
}

TEST_F(Quiltgen2, DetectorMapOfTheIArray) {
  const std::string out = dir.file("m.fits");
  auto r = run(with(with({"o=" + out, "chips=I0:I3", "bin=16", "nosubarray=yes",
                          "refspec=" + refspec(), "emin=1.0", "emax=1.3"},
                         kPointing),
                    testkit::chip_map::unit_calibration_args(dir)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" Bin factor is 16   pixel size is"), std::string::npos) << r.out;
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(out));
  const Map m = read_chip_map(out);
  ASSERT_EQ(m.nx, 512);
  float mx = 0;
  double sum = 0;
  int ones = 0;
  for (float v : m.v) {
    mx = std::max(mx, v);
    sum += v;
    if (std::fabs(v - 1.0f) < 1e-5f) ++ones;
  }
  // The four chips lie side by side here, so the peak stays 1, whereas chip mode adds S3 and S2 up
  // to 2 in one plane.
  EXPECT_NEAR(mx, 1.0f, 1e-5f);
  // Chip pixels are about DET pixels: four chips of 1021 x 1022.
  EXPECT_NEAR(sum * 256.0, 4.0 * 1021 * 1022, 0.02 * 4 * 1021 * 1022);
  // A map pixel holds 16 x 16 = 256 chip pixels, so the four chips cover about 16304 of them. The
  // bound is only a floor, as pixels at the chip edges hold fractions.
  EXPECT_GT(ones, 3500);
  EXPECT_EQ(m.keys.at("AIMPOINT"), "'as1     '");
  EXPECT_EQ(m.keys.at("FPSYS"), "'fp-1.1  '");
  // 4096 / 16 + 0.5 - 0.5 / 16 = 256.46875, the same rule as for the turned map at bin 8.
  EXPECT_EQ(m.keys.at("CRPIX1"), "256.46875");
  EXPECT_EQ(m.keys.at("CRPIX2"), "256.46875");
  EXPECT_EQ(std::stod(m.keys.at("CDELT1")), -std::stod(m.keys.at("CDELT2")));
  EXPECT_NEAR(std::stod(m.keys.at("CDELT2")), 16 * 0.00013666667, 1e-9);
  EXPECT_EQ(m.keys.count("ROLL_AV"), 0u);
  EXPECT_EQ(m.keys.count("EXTEND"), 0u);
  EXPECT_EQ(m.keys.count("CTYPE1"), 0u);
}

TEST_F(Quiltgen2, MirrorOnlyWeighting) {
  const std::string out = dir.file("m.fits");
  auto r = run(with(with({"o=" + out, "chips=I3", "bin=32", "nosubarray=yes", "noqe=yes",
                          "refspec=" + refspec(), "emin=1.0", "emax=1.3"},
                         kPointing),
                    testkit::chip_map::unit_calibration_args(dir)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" calculate vignetting grid\n"), std::string::npos);
  EXPECT_NE(r.out.find("100% done\r done\n Correct for mirror vignetting\n"), std::string::npos);
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(out));
  const Map m = read_chip_map(out);
  float mx = 0;
  for (float v : m.v) mx = std::max(mx, v);
  // Only the peak is compared, because pixels at the chip's edge hold less than 1 even with flat
  // calibration.
  EXPECT_FLOAT_EQ(mx, 1.0f);
}

TEST_F(Quiltgen2, ChipIdentifierMap) {
  const std::string out = dir.file("m.fits");
  // noqe=no and nomirror=no ask for weighting, yet no spectrum or energy range is given: with
  // maskval=ccd the run must succeed without them and write identifiers.
  auto r = run(with({"o=" + out, "chips=S3", "bin=8", "noqe=no", "nomirror=no", "maskval=ccd",
                     "nosubarray=yes"},
                    kPointing));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 7 -> 7\n"), std::string::npos);
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(out));
  const Map m = read_chip_map(out);
  ASSERT_EQ(m.nx, 1024);
  int sevens = 0;
  float mn = 99, mx = -99;
  for (float v : m.v) {
    mn = std::min(mn, v);
    mx = std::max(mx, v);
    if (v == 7.0f) ++sevens;
  }
  // Off the chip the covered fraction is 0, and 0 x 8 - 1 = -1, which keeps blank pixels apart
  // from the identifier of CCD 0.
  EXPECT_FLOAT_EQ(mn, -1.0f);
  EXPECT_FLOAT_EQ(mx, 7.0f);
  EXPECT_GT(sevens, 15000);  // about 1021 x 1022 / 64 full pixels
  EXPECT_FLOAT_EQ(m.at(1, 1), -1.0f);
}

// A pixel of a chip-identifier map holds the identifier only where it lies
// wholly on the chip: with the fraction c of the pixel on CCD 7 it holds
// c x (7 + 1) - 1, so edge pixels hold mixes such as 3 or -0.875; a turned
// map interpolates these further, and its corners, which come from outside
// the unturned map, hold 0.
TEST_F(Quiltgen2, ChipIdentifierMapMixesAtTheEdgesAndWhenTurned) {
  const std::string evt = dir.file("evt.fits");
  // The runs below pass no nosubarray switch, so this file must supply FIRSTROW and NROWS;
  // ROLL_NOM is the turn for the run with useroll=yes.
  testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0}, {}}},
                            {{"ROLL_NOM", 35.0, ""}, {"FIRSTROW", 1LL, ""}, {"NROWS", 1023LL, ""}});
  const std::vector<std::string> base = with({"chips=S3", "bin=8", "noqe=yes", "nomirror=yes",
                                              "evtfile=" + evt},
                                             kPointing);
  const std::string frac = dir.file("frac.fits"), ids = dir.file("ids.fits"),
                    turned = dir.file("turned.fits");
  // With both weightings off this map holds the covered fraction c of each pixel, the input for
  // the check on the identifier map.
  auto r = run(with({"o=" + frac}, base));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(with({"o=" + ids, "maskval=ccd"}, base));
  ASSERT_EQ(r.status, 0) << r.err;
  r = run(with({"o=" + turned, "maskval=ccd", "useroll=yes"}, base));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& f : {frac, ids, turned}) EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(f));
  const Map c = read_chip_map(frac);
  Map m = read_chip_map(ids);
  ASSERT_EQ(m.v.size(), c.v.size());
  int mixes = 0;
  for (std::size_t k = 0; k < m.v.size(); ++k) {
    // Multiplying by 8 only changes a float's exponent, so exact equality is a fair demand: c =
    // 0.5 gives 3 and c = 1/64 gives -0.875. ASSERT stops at the first bad pixel instead of
    // reporting up to a million.
    ASSERT_EQ(m.v[k], c.v[k] * 8.0f - 1.0f) << k;
    if (m.v[k] > -1.0f && m.v[k] < 7.0f) ++mixes;
  }
  EXPECT_GT(mixes, 100);
  const Map t = read_chip_map(turned);
  int fractional = 0;
  for (float v : t.v)
    if (v != std::round(v)) ++fractional;
  EXPECT_GT(fractional, mixes);
  EXPECT_EQ(t.at(1, 1), 0.0f);
  EXPECT_EQ(t.at(1024, 1024), 0.0f);
  // Turns m in place, so the checks on its mixes must come first. A roll of 35 degrees becomes an
  // angle of -35 about 512.4375, and the program's map must equal the library call in every float.
  quiltgen2::rotate_img_main_(m.v.data(), 1024, 1024, 512.4375f, 512.4375f, -35.0f, 0.0f, 3);
  EXPECT_EQ(m.v, t.v);
}

TEST_F(Quiltgen2, ChipnormParametersByCcd) {
  const std::string out = dir.file("m.fits");
  // The digit in chipnorm names the CCD, not the place in the chip list: I3 is CCD 3 and takes
  // 0.5, while chipnorm0=9 belongs to a chip that is not drawn and must leave no trace.
  auto r = run(with({"o=" + out, "chips=I3", "inchip=yes", "noqe=yes", "nomirror=yes",
                     "nosubarray=yes", "chipnorm3=0.5", "chipnorm0=9", "refspec=" + refspec(),
                     "emin=1", "emax=1.3"},
                    kPointing));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 3 -> 0.5\n"), std::string::npos) << r.out;
  const Map m = read_chip_map(out);
  EXPECT_FLOAT_EQ(m.at(500, 500), 0.5f);
}

// A value that begins with "," or "/" holds no number. A chip norm keeps its
// 1; bin, emin, emax and T, which have no value of their own, stop with the
// bad-value lines and write nothing.
struct NoNumberCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // The bare word refspec stands for the spectrum argument. The test fills in the path, since the
  // temporary folder does not exist yet when the case table is built.
  std::vector<std::string> args;
  std::string err;  // empty: the run succeeds with the norm of CCD 3 at 1
};

// gtest finds this overload by argument lookup and prints the name in failures instead of the raw
// bytes of the struct.
void PrintTo(const NoNumberCase& c, std::ostream* os) { *os << c.name; }

class Quiltgen2NoNumber : public Quiltgen2, public ::testing::WithParamInterface<NoNumberCase> {};

TEST_P(Quiltgen2NoNumber, ChipNormKeepsItsOneOthersStop) {
  const NoNumberCase& c = GetParam();
  const std::string spec = refspec();
  const std::string out = dir.file("m.fits");
  std::vector<std::string> args = with({"o=" + out, "chips=I3", "nosubarray=yes"}, kPointing);
  for (const std::string& a : c.args) args.push_back(a == "refspec" ? "refspec=" + spec : a);
  const testkit::FileSnapshot before({spec});
  const auto names = testkit::folder_names(dir.path());
  auto r = run(args);
  if (c.err.empty()) {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("   CCD# 3 -> 1\n"), std::string::npos) << r.out;
    EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(out));
    EXPECT_FLOAT_EQ(read_chip_map(out).at(500, 500), 1.0f);
  } else {
    EXPECT_EQ(r.status, 1);
    // Compares only the tail of standard error. The size test guards the unsigned subtraction:
    // with 10 characters printed and 60 expected it would wrap to a huge start and substr would
    // throw, while a start of 0 gives a plain mismatch.
    EXPECT_EQ(r.err.substr(r.err.size() < c.err.size() ? 0 : r.err.size() - c.err.size()), c.err)
        << r.err;
    EXPECT_EQ(testkit::folder_names(dir.path()), names);
  }
  EXPECT_TRUE(before.Unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Values, Quiltgen2NoNumber,
    ::testing::Values(
        NoNumberCase{"ChipnormComma", {"inchip=yes", "noqe=yes", "nomirror=yes", "chipnorm3=,5"}, ""},
        NoNumberCase{"ChipnormSlash", {"inchip=yes", "noqe=yes", "nomirror=yes", "chipnorm3=/"}, ""},
        NoNumberCase{"BinComma", {"bin=,8", "noqe=yes", "nomirror=yes"},
                     " Bad value of parameter bin: ,8\n  (attempt to read as an integer) \n"},
        NoNumberCase{"EminComma", {"bin=64", "refspec", "emin=,1", "emax=1.3"},
                     " Bad value of parameter emin: ,1\n  (attempt to read as a real) \n"},
        NoNumberCase{"TComma", {"bin=64", "T=,2", "emin=1", "emax=1.3"},
                     " Bad value of parameter T: ,2\n  (attempt to read as a real) \n"}),
    [](const ::testing::TestParamInfo<NoNumberCase>& i) { return std::string(i.param.name); });

TEST_F(Quiltgen2, BinFactorsAndMapSizes) {
  struct Case {
    std::vector<std::string> args;
    // 8192 / 3 = 2730.67 becomes 2731, while 8192 / 4 is 2048 exactly.
    long nx;
    std::string line;
  } cases[] = {
      {{"bin=3"}, 2731, " Bin factor is 3"},
      {{"bin=4"}, 2048, " Bin factor is 4"},
  };
  for (const Case& c : cases) {
    // Both rounds write the same name, so reading 2048 after 2731 also shows that an earlier map
    // is replaced.
    const std::string out = dir.file("m.fits");
    auto r = run(with(with({"o=" + out, "chips=I3", "noqe=yes", "nomirror=yes", "nosubarray=yes"},
                           kPointing),
                      c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(read_chip_map(out).nx, c.nx);
    EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(out));
  }
  struct Img {
    double c1, c2;
    // The searched text ends in a space so that a factor of 1 is not matched by 10 or 16.
    std::string line;
  } imgs[] = {{-0.000136667, 0.000136667, " Bin factor is 1 "},
              {-0.000341667, 0.000341667, " Bin factor is 3 "}};
  // Here the factor comes from the pixel size of the reference image: 0.000341667 / 0.00013666667
  // is about 2.5 and gives 3.
  for (const Img& c : imgs) {
    const std::string img = dir.file("ref.fits");
    testkit::write_image(img, 2, 2, {0, 0, 0, 0},
                         {{"CDELT1", c.c1, ""}, {"CDELT2", c.c2, ""}});
    const std::string out = dir.file("m2.fits");
    auto r = run(with({"o=" + out, "chips=I3", "refimg=" + img, "noqe=yes", "nomirror=yes",
                       "nosubarray=yes"},
                      kPointing));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

TEST_F(Quiltgen2, ContaminationLine) {
  struct Case {
    std::string value, line;
  } cases[] = {{"Yes", " OBF_CONTAMINATION+CORRECTION = ON\n"},
               {"spatial", " OBF_CONTAMINATION+CORRECTION = SPATIAL\n"},
               {"caldb", " OBF_CONTAMINATION+CORRECTION = CALDB\n"},
               {"SPATIAL", ""}};
  // Case matters for the value: spatial prints its line, while SPATIAL prints none and the run
  // still succeeds.
  for (const Case& c : cases) {
    auto r = run(with({"o=" + dir.file("m.fits"), "chips=I3", "inchip=yes", "noqe=yes",
                       "nomirror=yes", "nosubarray=yes", "correct_acis_contamination=" + c.value},
                      kPointing));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("OBF_CONTAMINATION") == std::string::npos, c.line.empty()) << c.value;
    if (!c.line.empty()) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.value;
    }
  }
}

TEST_F(Quiltgen2, RollTurnsTheMapAndIsRecorded) {
  const std::string evt = dir.file("evt.fits");
  testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0}, {}}},
                            {{"ROLL_NOM", 90.0, ""}, {"FIRSTROW", 1LL, ""}, {"NROWS", 1023LL, ""}});
  const std::vector<std::string> base = {"chips=I3", "bin=8", "noqe=yes", "nomirror=yes",
                                         "evtfile=" + evt};
  const std::string plain = dir.file("plain.fits"), turned = dir.file("turned.fits");
  auto r1 = run(with(with({"o=" + plain}, base), kPointing));
  ASSERT_EQ(r1.status, 0) << r1.err;
  auto r2 = run(with(with({"o=" + turned, "useroll=yes"}, base), kPointing));
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_NE(r2.out.find(" Rotate chip mask by 90 degrees\n"), std::string::npos) << r2.out;
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(turned));
  Map a = read_chip_map(plain);
  const Map b = read_chip_map(turned);
  EXPECT_EQ(b.keys.at("ROLL_AV"), "9.00000E+01");
  // The map turns about its reference pixel CRPIX = 4096 / 8 + 0.5 - 0.5 / 8.
  EXPECT_EQ(b.keys.at("CRPIX1"), "512.43750");
  // ROLL_NOM 90 is applied as -90. The centre is not a whole pixel, so even a quarter turn
  // resamples the map; the comparison is therefore with the rotation itself and not with pixels
  // moved by hand.
  quiltgen2::rotate_img_main_(a.v.data(), 1024, 1024, 512.4375f, 512.4375f, -90.0f, 0.0f, 3);
  EXPECT_EQ(a.v, b.v);
}

TEST_F(Quiltgen2, Failures) {
  const std::string spec = refspec();
  const std::string img = dir.file("nocdelt.fits");
  // CDELT2 is left out on purpose; the message must name the missing key and the file.
  testkit::write_image(img, 2, 2, {0, 0, 0, 0}, {{"CDELT1", 0.001, ""}});
  const std::string bad = dir.write("bad.txt", "7 1 2 1 2\n");
  const std::string tiny = dir.file("tiny.fits");
  // 1e-9 / 0.00013666667 is about 0.000007, far below the smallest factor of 1.
  testkit::write_image(tiny, 2, 2, {0, 0, 0, 0}, {{"CDELT1", 1e-9, ""}, {"CDELT2", 1e-9, ""}});
  const std::string out = dir.file("m.fits");
  // Complete except for the output and the binning, so a case built on it fails for the one thing
  // it adds or leaves out.
  const std::vector<std::string> ok = {"chips=I3", "noqe=yes", "nomirror=yes", "nosubarray=yes",
                                       "aimpoint=as1", "fpsys=fp-1.1"};
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole standard error, or a part of it after "~"
  } cases[] = {
      {{"chips=I3"}, "Usage: quiltgen o=outfile chips=chiplist bin=bin -or- refimg=img\n"},
      {{"o=" + out}, "Usage: quiltgen o=outfile chips=chiplist bin=bin -or- refimg=img\n"},
      {with({"o=" + out}, ok),
       " You have to set binning with either -bin parameter\n our implicitly with -refimg ..\n"},
      {with({"o=" + out, "bin=0"}, ok), "\nERROR: The bin factor must lie in 1..8192: bin=0\n"},
      {with({"o=" + out, "refimg=" + img}, ok), "~CDELT2, " + img},
      {with({"o=" + out, "refimg=" + tiny}, ok),
       "\nERROR: The pixel size of " + tiny + " gives no bin factor in 1..8192\n"},
      {with({"o=" + bad, "bin=8", "badpixfilter=" + bad}, ok),
       "~\nERROR: output file " + bad + " is the same file as the input " + bad + "\n"},
      {with({"o=" + out, "bin=8", "refspec=" + spec}, ok), "~\nERROR: emin=?\n"},
      {with({"o=" + out, "bin=8", "refspec=" + spec, "emin=1"}, ok), "~\nERROR: emax=?\n"},
      {{"o=" + out, "chips=I3", "bin=8", "noqe=yes", "nosubarray=yes", "aimpoint=as1",
        "fpsys=fp-1.1", "T=2", "emin=1"},
       "~\nERROR: refspec=? or T=?\n"},
      {with({"o=" + spec, "bin=8", "refspec=" + spec, "emin=1", "emax=2"}, ok),
       "~\nERROR: output file " + spec + " is the same file as the input " + spec + "\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    if (c.err[0] == '~') {
      EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Both inputs were also named as outputs above. The refusal has to come before the output is
  // opened for writing, which would empty them.
  EXPECT_EQ(testkit::read_file(spec), "1.05 1\n1.15 2\n1.25 1\n");
  EXPECT_EQ(testkit::read_file(bad), "7 1 2 1 2\n");
}

TEST_F(Quiltgen2, SubarraySwitchNeedsTheEventFile) {
  const std::string out = dir.file("m.fits");
  const std::vector<std::string> base = {"o=" + out, "chips=I3", "inchip=yes", "noqe=yes",
                                         "nomirror=yes", "aimpoint=as1", "fpsys=fp-1.1"};
  auto r = run(base);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nERROR: SUBARRAYS required but -evtfile is uneset\n");
  // Either spelling of the switch, even with the value no, lets the run go on without an event
  // file.
  for (const char* sw : {"nosubarray=no", "nosubarrays=no"}) {
    r = run(with(base, {sw}));
    EXPECT_EQ(r.status, 0) << sw << r.err;
  }
  // The event file's FIRSTROW and NROWS clamp the outline: rows 257..512.
  const std::string evt = dir.file("evt.fits");
  testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0}, {}}},
                            {{"FIRSTROW", 257LL, ""}, {"NROWS", 256LL, ""}});
  r = run(with(base, {"evtfile=" + evt}));
  ASSERT_EQ(r.status, 0) << r.err;
  const Map m = read_chip_map(out);
  double sum = 0;
  for (float v : m.v) sum += v;
  // Map pixel (i, j) is chip pixel (i, j): the subarray's 256 rows 257..512.
  EXPECT_DOUBLE_EQ(sum, 1021.0 * 256);
  // Both ends belong to the subarray: the first row is 257 and the last 257 + 256 - 1 = 512. The
  // pixels just outside catch a shift by one row.
  EXPECT_FLOAT_EQ(m.at(500, 256), 0.0f);
  EXPECT_FLOAT_EQ(m.at(500, 257), 1.0f);
  EXPECT_FLOAT_EQ(m.at(500, 512), 1.0f);
  EXPECT_FLOAT_EQ(m.at(500, 513), 0.0f);
}

TEST_F(Quiltgen2, MekalReferenceSpectrum) {
  auto t = testkit::quiltgen2::mekal_grid(0.1, 12.0, 0.1, {1.0, 2.0, 4.0});
  const std::string table = dir.file("mekal.fits");
  testkit::quiltgen2::write_mekal_table(table, t);
  const std::string out = dir.file("m.fits");
  // T=2 takes the place of refspec and is one of the three values given to mekal_grid. With unit
  // calibration the weighted result is 1 whatever the shape of the spectrum, so the test needs no
  // model numbers.
  auto r = run(with(with({"o=" + out, "chips=S3", "inchip=yes", "nosubarray=yes", "T=2",
                          "emin=0.5", "emax=8", "mekal_model_file=" + table},
                         kPointing),
                    testkit::chip_map::unit_calibration_args(dir)));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  EXPECT_FLOAT_EQ(read_chip_map(out).at(500, 500), 1.0f);
}

// The map is refused before any file is made; the earlier map stays.
TEST_F(Quiltgen2, MapWithAValueThatIsNotANumberIsNotWritten) {
  // This need not be a FITS file; the test only asks that its bytes stay as they are.
  const std::string out = dir.write("m.fits", "earlier map");
  const testkit::FileSnapshot before({out});
  quiltgen2::MapSetup m;
  m.nx = 3;
  m.ny = 2;
  m.ccds = {7};
  m.outfile = out;
  m.chipmode = true;
  for (const float bad : {std::nanf(""), -INFINITY}) {
    // write_chip_map ends the process when it refuses a map, so the call runs inside capture,
    // which reports the exit and its status.
    const testkit::Captured c =
        testkit::capture([&] { quiltgen2::write_chip_map(m, {1, 1, 1, 1, bad, 1}); });
    EXPECT_TRUE(c.exited);
    EXPECT_EQ(c.status, 1);
    // The bad value is the fifth: with nx = 3, index 4 is column 4 % 3 + 1 = 2 and row 4 / 3 + 1 =
    // 2.
    EXPECT_EQ(c.err, "\nERROR: the chip map holds a value that is not a finite number at pixel "
                     "(2, 2); " + out + " is not written\n");
    EXPECT_TRUE(before.Unchanged());
    // A single name in the folder also rules out a temporary file left beside the map.
    EXPECT_EQ(testkit::folder_names(dir.path()), std::vector<std::string>{"m.fits"});
  }
}

}  // namespace
