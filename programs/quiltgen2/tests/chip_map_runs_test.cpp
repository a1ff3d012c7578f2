// Both chip-map makers run as programs: a map is written whole or not at
// all, never over an input or a directory; values that would make a map that
// is not a number are refused; and maps weighted by calibration inputs with
// real variation (vignetting over angle, azimuth and energy, area and QE over
// energy) hold, pixel by pixel, what the calibration routines give at that
// pixel's own place.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "platform/pixlib/pixlib.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_chip_map.h"
#include "testing/testkit.h"
#include "util/program_exit.h"
#include "util/run_files.h"

namespace {

// Runs the two map programs on small inputs written into a temporary folder, then checks exit
// status, messages, the files left behind and pixel values. Expected pixel values are computed in
// this process by the calibration and geometry routines, fed the same calibration arguments as the
// run, so an InProcess object has to be alive while they are called. Several weighting tests
// divide a map made with an effect by one made without it: the coverage cancels and the factor of
// that effect is left. The last part compares a turned map with the sky positions of real events.
const std::string kQuiltgen2 = testkit::program_path("programs/quiltgen2/quiltgen2");
const std::string kQuiltgen = testkit::program_path("programs/quiltgen/quiltgen");
// Shared by the runs on made-up inputs. Two maps compared pixel by pixel must have the same
// pointing, or their chips would lie at different places.
const std::vector<std::string> kPointing = {"aimpoint=as1", "fpsys=fp-1.1"};

// The left list is taken by value, so a base list can be extended for several runs without being
// changed. A bare braced list cannot be an operand of +, which is why the calls spell out
// std::vector<std::string>{...} for the first list of a chain.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using Map = testkit::chip_map::ChipMap;
using testkit::chip_map::read_chip_map;

testkit::RunResult run(const std::string& program, std::vector<std::string> args,
                       const testkit::RunOptions& options = {}) {
  // The program's path has to come first, ahead of its arguments. The list is this function's own
  // copy, so the caller's stays as it was and can serve the next run.
  args.insert(args.begin(), program);
  return testkit::run(args, options);
}

// The norm a run printed for a CCD ("  CCD# n -> norm").
double printed_norm(const std::string& out, int ccd) {
  const std::string key = "   CCD# " + std::to_string(ccd) + " -> ";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return -1.0;
  return std::strtod(out.c_str() + at + key.size(), nullptr);
}

// ---- A map is written whole, and never over an input or a directory ----

class ChipMapFiles : public ::testing::TestWithParam<std::string> {
 protected:
  const std::string& program() const { return GetParam(); }
  // One chip without QE or mirror: the run names no spectrum and no calibration file, so the tests
  // that use it depend on the output handling alone.
  std::vector<std::string> plain_bin8(const std::string& out) const {
    return std::vector<std::string>{"o=" + out, "chips=I3", "bin=8", "noqe=yes", "nomirror=yes",
                                    "nosubarray=yes"} +
           kPointing;
  }
  // gtest builds a new fixture object for each test, so the tests do not see one another's files.
  // The exact comparisons of folder listings rely on that.
  testkit::TempDir dir;
};

TEST_P(ChipMapFiles, AWriteFailureKeepsTheEarlierMap) {
  const std::string out = dir.write("m.fits", "an earlier map\n");
  const std::vector<std::string> before = testkit::folder_names(dir.path());
  const testkit::FileSnapshot snap({out});
  testkit::RunOptions o;
  // The pixels alone take 1024 x 1024 x 4 = 4 194 304 bytes, so the limit is met about a quarter
  // of the way through the file, after writing has begun and well before it could end.
  o.file_size_limit = 1024000;  // a bin-8 map is 4 199 040 bytes
  const auto r = run(program(), plain_bin8(out), o);
  // Any failure is accepted here, not just status 1: going over a file size limit can end a
  // process by a signal (SIGXFSZ) as well as by a failed write.
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_TRUE(snap.Unchanged());
  // An equal listing also rules out a half-written temporary file left beside the earlier map.
  EXPECT_EQ(testkit::folder_names(dir.path()), before);
  // Without the limit the same run writes the whole map over it.
  const auto ok = run(program(), plain_bin8(out));
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(out));
  // The full field is 8192 DET pixels wide, and 8192 / 8 = 1024.
  EXPECT_EQ(read_chip_map(out).nx, 1024);
}

TEST_P(ChipMapFiles, AFailureHalfWayKeepsTheEarlierMapAndTheInputs) {
  const std::string out = dir.write("m.fits", "an earlier map\n");
  // Centres 0.1 apart with half widths of 0.05 cover 1.0 to 1.3, exactly the band that emin and
  // emax ask for below.
  const std::string spec = dir.write("spec.txt", "1.05 1\n1.15 2\n1.25 1\n");
  const std::string area = testkit::chip_map::write_flat_area(dir);
  const std::string qe = testkit::chip_map::write_constant_qe(dir, [](int) { return 0.5; });
  // One file is absent, the other exists but is no FITS table, so both the opening and the reading
  // of the vignetting are made to fail.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // The mirror's vignetting is first read after the chips are drawn.
      {{"hrma_vignetting=" + dir.file("missing.fits")}, "missing.fits"},
      {{"hrma_vignetting=" + dir.write("bad.txt", "not a vignetting table\n")}, "bad.txt"},
  };
  for (const Case& c : cases) {
    // Listed inside the loop, after the cases have been set up: bad.txt is written while the array
    // is initialised and has to be part of the listing.
    const std::vector<std::string> before = testkit::folder_names(dir.path());
    const testkit::FileSnapshot snap({out, spec, area, qe});
    const auto r = run(program(), std::vector<std::string>{"o=" + out, "chips=I3", "bin=8",
                                                           "nosubarray=yes", "refspec=" + spec,
                                                           "emin=1", "emax=1.3", "ccd_qe=" + qe,
                                                           "hrma_onaxis_area=" + area} +
                                      kPointing + c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Shows that the run had already drawn chips when it stopped. Without this check an early
    // refusal of the arguments would pass too, and the test would say nothing about a failure
    // half-way.
    EXPECT_NE(r.err.find("making chip mask"), std::string::npos) << "fails half-way: " << r.err;
    EXPECT_TRUE(snap.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir.path()), before);
  }
}

TEST_P(ChipMapFiles, AnOutputOverAnInputIsRefused) {
  const std::string spec = dir.write("spec.txt", "1.05 1\n1.15 2\n1.25 1\n");
  const std::string qe = testkit::chip_map::write_constant_qe(dir, [](int) { return 0.5; });
  const std::string area = testkit::chip_map::write_flat_area(dir);
  const std::string vign = testkit::chip_map::write_flat_vignet(dir);
  const std::string tweak = dir.write("tweak3.txt", testkit::tweak_text({0.1, 10.0}, {1.0, 1.0}));
  const std::string evt = dir.file("events.fits");
  // One event and the row keywords are enough, since the run is meant to stop at the comparison of
  // file names and not to use the events.
  testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0}, {}}},
                            {{"FIRSTROW", 1LL, ""}, {"NROWS", 1024LL, ""}});
  const std::string par = dir.write("p.par", "chips=I3\nbin=8\nnoqe=yes\nnomirror=yes\n"
                                             "nosubarray=yes\naimpoint=as1\nfpsys=fp-1.1\n");
  // Used as HOME for the runs below, so that ~/qe.fits and ~/area.fits lead to the files in this
  // folder while the output names them by their full path.
  const std::string home = dir.path();
  const std::vector<std::string> weighted = std::vector<std::string>{
      "chips=I3", "bin=8", "nosubarray=yes", "refspec=" + spec, "emin=1", "emax=1.3",
      "hrma_onaxis_area=" + area, "hrma_vignetting=" + vign} + kPointing;
  // The output is given as a plain path in each case, while the input may carry an extension (+1),
  // a leading ~/ or an @. A comparison of the two strings as typed would miss those, so the cases
  // show that the files themselves are compared.
  struct Case {
    std::string name;
    std::string target;  // the input the output names
    std::vector<std::string> args;
  } cases[] = {
      {"QE tweak table", tweak,
       std::vector<std::string>{"o=" + tweak, "ccd_qe=" + qe, "ccd_qe_tweak_3=" + tweak} + weighted},
      {"@ parameter file", par, {"o=" + par, "@" + par}},
      {"event list as +1", evt,
       std::vector<std::string>{"o=" + evt, "evtfile=" + evt + "+1", "chips=I3", "bin=8",
                                "noqe=yes", "nomirror=yes"} +
           kPointing},
      {"QE file as ~/", qe, std::vector<std::string>{"o=" + qe, "ccd_qe=~/qe.fits"} + weighted},
      {"vignetting file", vign,
       std::vector<std::string>{"o=" + vign, "ccd_qe=" + qe, "chips=I3", "bin=8",
                                "nosubarray=yes", "refspec=" + spec, "emin=1", "emax=1.3",
                                "hrma_onaxis_area=" + area, "hrma_vignetting=" + vign} +
           kPointing},
      {"on-axis area as ~/", area,
       std::vector<std::string>{"o=" + area, "ccd_qe=" + qe, "chips=I3", "bin=8",
                                "nosubarray=yes", "refspec=" + spec, "emin=1", "emax=1.3",
                                "hrma_onaxis_area=~/area.fits", "hrma_vignetting=" + vign} +
           kPointing},
  };
  for (const Case& c : cases) {
    // The snapshot takes in all seven files and not just the target, so damage to another input is
    // noticed as well.
    const testkit::FileSnapshot snap({spec, qe, area, vign, tweak, evt, par});
    const std::vector<std::string> before = testkit::folder_names(dir.path());
    testkit::RunOptions o;
    o.env["HOME"] = home;
    const auto r = run(program(), c.args, o);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    // The message has to give the output as the user typed it, even where the input was spelled
    // differently.
    EXPECT_NE(r.err.find("ERROR: output file " + c.target + " is the same file as the input"),
              std::string::npos)
        << c.name << ": " << r.err;
    EXPECT_TRUE(snap.Unchanged()) << c.name;
    EXPECT_EQ(testkit::folder_names(dir.path()), before) << c.name;
  }
}

TEST_P(ChipMapFiles, ADirectoryNamedAsOutputIsRefused) {
  const std::string out = dir.file("maps");
  std::filesystem::create_directory(out);
  const auto r = run(program(), plain_bin8(out));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: output file " + out + " is a directory"), std::string::npos)
      << r.err;
  EXPECT_TRUE(std::filesystem::is_directory(out));
  // The folder has to stay empty too: a map placed inside it under some other name would also be
  // wrong.
  EXPECT_TRUE(testkit::folder_names(out).empty());
}

TEST_P(ChipMapFiles, InputsThatGiveNoMapStop) {
  const std::string out = dir.file("m.fits");
  const std::string evt = dir.file("events.fits");
  // Both events are on CCD 7, so the filter CCD_ID>99 in the last case selects no rows from a file
  // that is otherwise good.
  testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0, 2.0}, {}}, {"CCD_ID", "1I", "", {7, 7}, {}}},
                            {{"FIRSTROW", 1LL, ""}, {"NROWS", 1024LL, ""}});
  // A folder in place of a bad pixel file is worth its own case because on Linux a directory can
  // be opened for reading, and the failure comes only with the first read.
  const std::string folder = dir.file("badpix");
  std::filesystem::create_directory(folder);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"o=" + out, "chips=9:0", "bin=8", "noqe=yes", "nomirror=yes", "nosubarray=yes"},
       "\nERROR: chips=9:0 names no chip\n"},
      {{"o=" + out, "chips=I3", "bin=8", "noqe=yes", "nomirror=yes", "nosubarray=yes",
        "badpixfilter=" + folder},
       "\nERROR: Cannot open bad pixel file " + folder + "\n"},
      {{"o=" + out, "chips=I3", "bin=8", "noqe=yes", "nomirror=yes",
        "evtfile=" + evt + "[EVENTS][CCD_ID>99]"},
       "holds no events"},
  };
  // The cases share one output name, so its absence is checked after each run: a map left by one
  // case would otherwise be blamed on the next.
  for (const Case& c : cases) {
    const auto r = run(program(), c.args + kPointing);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_FALSE(testkit::file_exists(out)) << c.args[1];
  }
  // The same event list unfiltered serves.
  const auto ok = run(program(), std::vector<std::string>{"o=" + out, "chips=I3", "bin=8",
                                                          "noqe=yes", "nomirror=yes",
                                                          "evtfile=" + evt} +
                                     kPointing);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

INSTANTIATE_TEST_SUITE_P(BothMakers, ChipMapFiles, ::testing::Values(kQuiltgen2, kQuiltgen),
                         [](const auto& info) {
                           return info.param == kQuiltgen2 ? std::string("quiltgen2")
                                                           : std::string("quiltgen");
                         });

// ---- Values that would make a map that is not a number ----

class ChipMapValues : public ::testing::Test {
 protected:
  testkit::TempDir dir;
};

TEST_F(ChipMapValues, RefusedBeforeAMapIsWritten) {
  const std::string out = dir.file("m.fits");
  const std::string qe = testkit::chip_map::write_constant_qe(dir, [](int) { return 0.5; });
  // S3 is CCD 7, the number the messages below are expected to give. The mirror is left out of
  // these runs, so the refusals cannot come from the vignetting.
  const std::vector<std::string> base =
      std::vector<std::string>{"o=" + out, "chips=S3", "inchip=yes", "nosubarray=yes",
                               "nomirror=yes", "hrma_onaxis_area=" +
                                                   testkit::chip_map::write_flat_area(dir)} +
      kPointing;
  // The array is initialised in order and completely before the first run, so the last case can
  // name s4.txt, which the case before it writes. The values 1e308 and 1e39 are finite as doubles
  // but lie above the largest float, about 3.4e38, and would become infinite in single precision.
  // In the first two cases the sum of counts is zero, and dividing by it would give no number.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"band outside the QE table",
       {"maskval=ccd", "ccd_qe=" + qe, "refspec=" + dir.write("s1.txt", "20.05 1\n20.15 1\n"),
        "emin=20", "emax=20.2"},
       "gives no counts on CCD 7"},
      {"band bins without counts",
       {"maskval=ccd", "ccd_qe=" + qe, "refspec=" + dir.write("s2.txt", "1.05 0\n1.15 0\n"),
        "emin=1", "emax=1.2"},
       "gives no counts on CCD 7"},
      {"inf in the spectrum",
       {"maskval=ccd", "ccd_qe=" + qe, "refspec=" + dir.write("s3.txt", "1.05 1\n1.15 inf\n"),
        "emin=1", "emax=1.2"},
       "not a finite number in line 2 of the energy grid file: " + dir.file("s3.txt")},
      {"low-energy factor beyond single precision",
       {"ccd_qe=" + qe, "refspec=" + dir.write("s4.txt", "1.05 1\n1.15 1\n"), "emin=1",
        "emax=1.2", "ccd_qe_lowecor=1e308"},
       "Bad value of parameter ccd_qe_lowecor: 1e308"},
      {"dead-area coefficient not a number",
       {"ccd_qe=" + qe, "refspec=" + dir.file("s4.txt"), "emin=1", "emax=1.2",
        "dead_area_cor=1e39"},
       "Bad value of parameter dead_area_cor"},
  };
  for (const Case& c : cases) {
    const auto r = run(kQuiltgen2, base + c.args);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
    // The status alone would not do: a run could report the error and still have left a file.
    EXPECT_FALSE(testkit::file_exists(out)) << c.name;
  }
}

TEST_F(ChipMapValues, SpectrumTableReaderTakesFreeFormatNumbersOnly) {
  util::set_process_arguments({"quiltgen2"});
  // For the hexadecimal case the reader keeps the first line and ends at the second, giving 1 bin
  // and not 2 or 3, so the good third line is dropped as well. The C function strtod would have
  // read 0x1p0 as 1 and would have stopped at the D of 2D0, so these two lines tell the rules
  // apart.
  struct Case {
    std::string text;
    int bins;       // -1: the reader stops
    std::string err;
  } cases[] = {
      {"1.05 1\n0x1p0 2\n1.25 1\n", 1, ""},  // hexadecimal is no free-format number
      {"1.05 1\n1.15 2D0\n", 2, ""},         // Fortran's D exponent is
      {"1.05 nan\n", -1, "line 1 of"},
      {"1.05 1\ninf 2\n", -1, "line 2 of"},
      {"1.05 1\n1.15 1e39\n", -1, "line 2 of"},  // beyond single precision
  };
  for (const Case& c : cases) {
    const std::string file = dir.write("t.txt", c.text);
    quiltgen2::Spectrum s;
    ::testing::internal::CaptureStderr();
    // The reader reports an error by exiting, which in this process arrives as a ProgramExit
    // exception. Catching it turns the exit into a status that can be checked; uncaught, it would
    // cut the test short before the captured text is fetched.
    int status = 0;
    try {
      quiltgen2::read_spec_table_(file, s);
    } catch (const util::ProgramExit& e) {
      status = e.status;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.bins < 0) {
      EXPECT_EQ(status, 1) << c.text;
      EXPECT_NE(err.find(c.err + " the energy grid file: " + file), std::string::npos) << err;
    } else {
      EXPECT_EQ(status, 0) << c.text << err;
      EXPECT_EQ(s.n(), c.bins) << c.text;
    }
  }
}

TEST_F(ChipMapValues, CorrectionSwitchesTakeTheSuitesYesNoWords) {
  // "N" is no no-word of the parameter library: the CTI factor is on, in
  // both makers alike; "no" switches it off.
  const std::string spec = dir.write("spec.txt", "1.05 1\n1.15 2\n1.25 1\n");
  for (const std::string& program : {kQuiltgen2, kQuiltgen}) {
    // The flag is what the run is expected to do with the word: true where the correction must
    // still be announced.
    for (const auto& [word, on] : {std::pair<std::string, bool>{"N", true}, {"no", false}}) {
      const auto r = run(program, std::vector<std::string>{"o=" + dir.file("m.fits"), "chips=S2",
                                                           "inchip=yes", "nosubarray=yes",
                                                           "refspec=" + spec, "emin=1",
                                                           "emax=1.3", "correct_qe_cti=" + word} +
                                      kPointing + testkit::chip_map::unit_calibration_args(dir));
      ASSERT_EQ(r.status, 0) << r.err;
      // The decision is read from the line the program prints, not from the map. The comparison of
      // two booleans covers both directions: the line present for "N" and absent for "no".
      EXPECT_EQ(r.out.find("I WILL CORRECT FOR THE CTI DROP IN QE") != std::string::npos, on)
          << program << " " << word << r.out;
    }
  }
}

// ---- Weighting at each pixel's own place ----

// The calibration routines in this process, fed the files a run was given.
class InProcess {
 public:
  // Sets up process-wide state the way a run with these arguments would, and the destructor ends
  // it again. The member functions are static and would compile without an object, but the files
  // they are to use are named only here. Keep the object in scope for as long as expected values
  // are computed, and do not let two of them overlap.
  explicit InProcess(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    testkit::chip_map::start_chip_map_run(std::vector<std::string>{"quiltgen2"} + args);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
  }
  ~InProcess() { testkit::chip_map::end_chip_map_run(); }
  // Gives the off-axis angle and azimuth of a DET position. The results come first here but last
  // in detpix2pol_acis_, and all four are floats, so swapped variables would still compile. The
  // capture keeps the routine's messages out of the test log; gtest allows one capture of a stream
  // at a time, so callers must not be capturing stderr themselves.
  static void quiet(float& theta, float& phi, float x, float y) {
    ::testing::internal::CaptureStderr();
    calib::detpix2pol_acis_(x, y, theta, phi);
    ::testing::internal::GetCapturedStderr();
  }
  static float vign(float e, float theta, float phi) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const float v = calib::hrma_vignetting_(e, theta, phi);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return v;
  }
  static float area(float e) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const float a = calib::hrma_onaxis_ea_(e);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return a;
  }
  // Chips are given by CCD number: 3 for I3, 6 for S2 and 7 for S3 in the tests below.
  static float qe(float e, int ccd) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const float q = calib::ccd_qe_main_(e, ccd);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return q;
  }
};

class ChipMapWeighting : public ::testing::Test {
 protected:
  // The returned list names the calibration files written into dir. The same list goes to the
  // programs and to InProcess, so that expected and measured values come from the same tables.
  void SetUp() override { cal = testkit::chip_map::varying_calibration_args(dir); }
  // Three bins far apart in energy, all in the band.
  std::string spectrum() { return dir.write("spec.txt", "1.05 1\n3.05 2\n6.05 1.5\n"); }
  // These two repeat the columns of spectrum() in the same order. Change them together, or the
  // expected values will belong to another spectrum than the one the programs read.
  const std::vector<float> e_{1.05f, 3.05f, 6.05f};
  const std::vector<float> c_{1.0f, 2.0f, 1.5f};
  testkit::TempDir dir;
  std::vector<std::string> cal;
};

using testkit::chip_map::det_centre;

TEST_F(ChipMapWeighting, DetMapTakesTheMirrorAtEachPixelsDetCentre) {
  const std::vector<std::string> base =
      std::vector<std::string>{"chips=I3,I2,S2", "bin=8", "nosubarray=yes", "refspec=" + spectrum(),
                               "emin=1", "emax=6.2"} +
      kPointing + cal;
  // The two runs differ only in nomirror. Their quotient therefore drops the QE and the coverage
  // of each pixel and leaves the averaged vignetting.
  const std::string with = dir.file("with.fits"), without = dir.file("without.fits");
  auto r1 = run(kQuiltgen2, std::vector<std::string>{"o=" + with} + base);
  ASSERT_EQ(r1.status, 0) << r1.err;
  auto r2 = run(kQuiltgen2, std::vector<std::string>{"o=" + without, "nomirror=yes"} + base);
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(with));
  const Map a = read_chip_map(with), b = read_chip_map(without);
  InProcess calib(cal);
  int checked = 0;
  // The range starts inside out, above and below what a vignetting factor can be, so the first
  // pixel checked sets both ends.
  double lo = 2.0, hi = 0.0;
  // The steps give 9 rows of 10 positions, 90 in all. Many fall in gaps, near edges or on chips
  // that are not drawn, so the count at the end makes sure that enough were really compared.
  for (int j = 300; j <= 724; j += 53) {
    for (int i = 300; i <= 724; i += 47) {
      const float x = det_centre(i, 8), y = det_centre(j, 8);
      float cx, cy;
      int ccd;
      geometry::det2chip_(x, y, cx, cy, ccd);
      // Pixels well inside a chip, fully covered.
      if (ccd < 0 || cx < 20 || cx > 1004 || cy < 20 || cy > 1004) continue;
      // A chip that was not asked for is zero in the map without the mirror. Skipping it also
      // keeps the division below from dividing by zero.
      if (!(b.at(i, j) > 0.0f)) continue;
      float theta, phi;
      InProcess::quiet(theta, phi, x, y);
      // The expected value is the mean of the vignetting over the three energies, weighted by
      // spectrum x QE x on-axis area. A constant scale in the weights cancels between num and den,
      // so just their ratios matter.
      double num = 0, den = 0;
      for (std::size_t k = 0; k < e_.size(); ++k) {
        const double w = c_[k] * InProcess::qe(e_[k], ccd) * InProcess::area(e_[k]);
        num += InProcess::vign(e_[k], theta, phi) * w;
        den += w;
      }
      const double want = num / den;
      EXPECT_NEAR(a.at(i, j) / b.at(i, j), want, 2e-5 * want) << i << " " << j << " ccd " << ccd;
      lo = std::min(lo, want);
      hi = std::max(hi, want);
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);
  EXPECT_GT(hi - lo, 0.02);  // the vignetting does vary across the pixels checked
}

TEST_F(ChipMapWeighting, MirrorOnlyMapHoldsTheNodeVignetting) {
  // At bin 16 a map pixel's DET centre is a node of the vignetting grid.
  const std::string out = dir.file("m.fits");
  const std::vector<std::string> args =
      std::vector<std::string>{"o=" + out, "chips=I3,S2", "bin=16", "nosubarray=yes",
                               "noqe=yes", "refspec=" + spectrum(), "emin=1", "emax=6.2"} +
      kPointing + cal;
  for (const std::string& program : {kQuiltgen2, kQuiltgen}) {
    auto r = run(program, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Map m = read_chip_map(out);
    InProcess calib(cal);
    // Without QE the weighting runs over a fine grid of energies 0.02 apart, not over the three
    // bin centres, so the expected value has to be summed over the same grid.
    const std::vector<float> grid = quiltgen2::energy_grid_002(1.0f, 6.2f);
    int checked = 0;
    for (int j = 150; j <= 362; j += 23) {
      for (int i = 150; i <= 362; i += 19) {
        const float x = det_centre(i, 16), y = det_centre(j, 16);
        float cx, cy;
        int ccd;
        geometry::det2chip_(x, y, cx, cy, ccd);
        // The margin is twice that of the bin-8 test because a map pixel is now 16 chip pixels
        // wide. A pixel that is only partly on the chip would have its coverage mixed into the
        // value, and there is no map without the mirror here to divide it out.
        if ((ccd != 3 && ccd != 6) || cx < 40 || cx > 984 || cy < 40 || cy > 984) continue;
        float theta, phi;
        // Centre of the 16 DET pixels under map pixel i: for i = 150 they are 2385 to 2400, and 16
        // x 150 - 7.5 = 2392.5.
        InProcess::quiet(theta, phi, 16.0f * i - 7.5f, 16.0f * j - 7.5f);
        double num = 0, den = 0;
        for (float e : grid) {
          // Finds the first spectrum bin within 0.05 of the grid energy. Energies between the
          // bins, such as 2.0, keep -1 and are skipped, so they add to neither sum.
          int bin = -1;
          for (int k = 0; k < 3 && bin < 0; ++k)
            if (e_[static_cast<std::size_t>(k)] - 0.05f <= e && e <= e_[static_cast<std::size_t>(k)] + 0.05f) bin = k;
          if (bin < 0) continue;
          // Counts in one grid step: area x step width x spectrum. QE is absent because the run
          // has noqe=yes; adding it here would shift the mean towards the energies where QE is
          // high.
          const double s = InProcess::area(e) * 0.02 * c_[static_cast<std::size_t>(bin)];
          num += InProcess::vign(e, theta, phi) * s;
          den += s;
        }
        const double want = num / den;
        EXPECT_NEAR(m.at(i, j), want, 2e-5) << program << " " << i << " " << j;
        ++checked;
      }
    }
    EXPECT_GE(checked, 12) << program;
  }
}

TEST_F(ChipMapWeighting, NormsWeightTheSpectrumByTheOnAxisArea) {
  // Only the printed norms are looked at, so coarse map pixels will do and keep the two runs
  // short.
  const std::vector<std::string> args =
      std::vector<std::string>{"o=" + dir.file("m.fits"), "chips=S2,I3", "bin=64",
                               "nosubarray=yes", "refspec=" + spectrum(), "emin=1", "emax=6.2"} +
      kPointing + cal;
  const auto r2 = run(kQuiltgen2, args);
  ASSERT_EQ(r2.status, 0) << r2.err;
  const auto r1 = run(kQuiltgen, args);
  ASSERT_EQ(r1.status, 0) << r1.err;
  InProcess calib(cal);
  const std::vector<float> grid = quiltgen2::energy_grid_002(1.0f, 6.2f);
  // Sums area x QE x spectrum over the grid energies that lie in a bin. The break counts an energy
  // once even if it touched two bins, and the step of 0.02 cancels in the ratio taken below.
  auto counts = [&](int ccd) {
    double sum = 0;
    for (float e : grid) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (e_[k] - 0.05f <= e && e <= e_[k] + 0.05f) {
          sum += InProcess::area(e) * InProcess::qe(e, ccd) * 0.02 * c_[k];
          break;
        }
      }
    }
    return sum;
  };
  // The norms are relative to I3, although S2 is named first in the list: I3 itself must print as
  // exactly 1, and S2 as its counts over those of I3.
  const double want = counts(6) / counts(3);
  EXPECT_NEAR(printed_norm(r2.out, 6), want, 1e-4 * want) << r2.out;
  // quiltgen with the mirror takes the same norms.
  EXPECT_NEAR(printed_norm(r1.out, 6), want, 1e-4 * want) << r1.out;
  EXPECT_DOUBLE_EQ(printed_norm(r2.out, 3), 1.0);
}

TEST_F(ChipMapWeighting, CtiFactorAtEachPixelsChipPosition) {
  // Chip mode, one bin above the CTI edge: the map with the CTI factor over
  // the map without is the factor of the old relation at the pixel's own
  // chip position.
  const std::string spec = dir.write("one.txt", "6.05 1\n");
  const std::vector<std::string> base =
      std::vector<std::string>{"chips=I3", "inchip=yes", "nosubarray=yes", "nomirror=yes",
                               "refspec=" + spec, "emin=6", "emax=6.1"} +
      kPointing + cal;
  // A single energy bin and no mirror leave the CTI factor as the one difference between the two
  // maps, with nothing to average over energy.
  const std::string with = dir.file("cti.fits"), without = dir.file("plain.fits");
  auto r1 = run(kQuiltgen2, std::vector<std::string>{"o=" + with, "correct_qe_cti=yes"} + base);
  ASSERT_EQ(r1.status, 0) << r1.err;
  // The run must not announce the July 2000 relation, which the loop below shows to give different
  // factors at these positions.
  EXPECT_EQ(r1.out.find("JULY 2000"), std::string::npos);
  auto r2 = run(kQuiltgen2, std::vector<std::string>{"o=" + without} + base);
  ASSERT_EQ(r2.status, 0) << r2.err;
  const Map a = read_chip_map(with), b = read_chip_map(without);
  InProcess calib(cal);
  // The unequal pairs catch exchanged row and column, and the positions 3, 1021 and 1022 lie close
  // to the chip's edges, where an offset in the chip coordinates would matter most to the bounds.
  // The pair on the diagonal is left out of the exchange check because swapping it changes
  // nothing.
  struct Case {
    int i, j;
  } cases[] = {{100, 900}, {900, 100}, {500, 500}, {3, 1021}, {1022, 3}};
  int next_differs = 0;
  for (const Case& c : cases) {
    const float fi = static_cast<float>(c.i), fj = static_cast<float>(c.j);
    const float e = 6.05f;
    const float want = calib::ccd_qe_corr_(e, 3, fi, fj);
    // The cases tell the relations and the coordinates apart.
    if (c.i != c.j) {
      EXPECT_GT(std::fabs(want - calib::ccd_qe_corr_(e, 3, fj, fi)), 1e-3f);
    }
    EXPECT_GT(std::fabs(want - calib::ccd_qe_corr_jul2000_(e, 3, fi, fj)), 1e-4f);
    // The threshold is twice the 2e-6 allowed for the map, so where it is passed, a map that used
    // the next pixel's factor would stand out from the right one.
    if (std::fabs(want - calib::ccd_qe_corr_(e, 3, fi + 1, fj + 1)) > 4e-6f) ++next_differs;
    EXPECT_NEAR(a.at(c.i, c.j) / b.at(c.i, c.j), want, 2e-6f * want) << c.i << " " << c.j;
  }
  EXPECT_GE(next_differs, 2);  // the neighbouring chip pixel's factor is told apart
}

TEST_F(ChipMapWeighting, LoopDenominatorIsTheTabulatedQe) {
  // A low-energy factor of 0.5 on a front-illuminated chip halves the map
  // where the norms (tabulated QE) see nothing of it.
  const std::string spec = dir.write("low.txt", "1.05 1\n1.25 2\n");
  const std::string out = dir.file("m.fits");
  auto r = run(kQuiltgen2, std::vector<std::string>{"o=" + out, "chips=I3", "inchip=yes",
                                                    "nosubarray=yes", "nomirror=yes",
                                                    "refspec=" + spec, "emin=1", "emax=1.3",
                                                    "ccd_qe_lowecor=0.5"} +
                               kPointing + cal);
  ASSERT_EQ(r.status, 0) << r.err;
  // The factor of 0.5 enters the sum for the pixel but not the sum it is divided by. It is the
  // same at both energies, so it comes out of the weighted mean whatever the spectrum: 0.5 x S / S
  // = 0.5. If the divisor carried the factor too, the result would be 1.
  EXPECT_FLOAT_EQ(read_chip_map(out).at(500, 500), 0.5f);
}

TEST_F(ChipMapWeighting, SpatialContaminationVariesAlongTheChip) {
  // The spatial mode's depth on S3 grows away from the chip's middle row;
  // mode ON would be one factor for the whole chip.
  const std::string spec = dir.write("one.txt", "1.05 1\n");
  const std::vector<std::string> cont =
      testkit::chip_map::contamination_on_args(dir, 1500.0, {{0.1, 1.0}, {10.0, 0.2}});
  for (const std::string& program : {kQuiltgen2, kQuiltgen}) {
    // Both runs share this list, so the quotient of their maps holds just what the spatial setting
    // changes; the CTI factor, which also varies over the chip, drops out.
    const std::vector<std::string> base =
        std::vector<std::string>{"chips=S3", "inchip=yes", "nosubarray=yes", "nomirror=yes",
                                 "refspec=" + spec, "emin=1", "emax=1.1", "correct_qe_cti=yes",
                                 "refchip=S3"} +
        kPointing + cal + cont;
    auto r1 = run(program, std::vector<std::string>{"o=" + dir.file("s.fits"),
                                                    "correct_acis_contamination=spatial"} +
                               base);
    ASSERT_EQ(r1.status, 0) << r1.err;
    EXPECT_NE(r1.out.find(" OBF_CONTAMINATION+CORRECTION = SPATIAL\n"), std::string::npos);
    auto r2 = run(program, std::vector<std::string>{"o=" + dir.file("p.fits")} + base);
    ASSERT_EQ(r2.status, 0) << r2.err;
    const Map a = read_chip_map(dir.file("s.fits")), b = read_chip_map(dir.file("p.fits"));
    // Both positions are in column 500, at the middle row and near one end, so any difference is
    // along the rows.
    const float mid = a.at(500, 512) / b.at(500, 512);
    const float edge = a.at(500, 30) / b.at(500, 30);
    EXPECT_LT(mid, 1.0f) << program;
    // The sign of the difference is left open. One factor for the whole chip would make the two
    // quotients equal apart from rounding, far below 1e-3.
    EXPECT_GT(std::fabs(mid - edge), 1e-3f) << program << " " << mid << " " << edge;
  }
}

TEST_F(ChipMapWeighting, ChipModeTakesTheMirrorWhereThePixelIs) {
  // S3 chip pixel (500, 500) lies a few arcmin off axis; its vignetting is
  // that of its DET position, and rows below 16 are on the chip too.
  const std::string spec = dir.write("one.txt", "1.05 1\n");
  const std::vector<std::string> base =
      std::vector<std::string>{"chips=S3", "inchip=yes", "nosubarray=yes", "refspec=" + spec,
                               "emin=1", "emax=1.1"} +
      kPointing + cal;
  InProcess calib(cal);
  // Goes from the chip pixel to its DET position, from there to the angles, and then to the
  // vignetting at 1.05, the only energy in the spectrum. With a single bin the weights cancel and
  // the mean is the vignetting itself. The angle is checked so that a wrong position far off axis
  // does not pass for an expected value.
  auto want_at = [](int i, int j) {
    float x, y, theta, phi;
    geometry::chip2det_(static_cast<float>(i), static_cast<float>(j), 7, x, y);
    InProcess::quiet(theta, phi, x, y);
    EXPECT_LT(theta, 10.0f);
    return InProcess::vign(1.05f, theta, phi);
  };
  struct Run {
    std::string program;
    std::vector<std::string> extra;
    double tol;  // the mirror-only weighting interpolates a 16-pixel grid
  } runs[] = {{kQuiltgen2, {}, 2e-6}, {kQuiltgen2, {"noqe=yes"}, 2e-4},
              {kQuiltgen, {"noqe=yes"}, 2e-4}};
  // Each program writes over the same two files in turn, so the maps are read before the next pass
  // starts.
  for (const Run& rr : runs) {
    const std::string with = dir.file("with.fits"), without = dir.file("without.fits");
    auto r1 = run(rr.program, std::vector<std::string>{"o=" + with} + base + rr.extra);
    ASSERT_EQ(r1.status, 0) << r1.err;
    auto r2 = run(rr.program, std::vector<std::string>{"o=" + without, "nomirror=yes"} + base + rr.extra);
    ASSERT_EQ(r2.status, 0) << r2.err;
    const Map a = read_chip_map(with), b = read_chip_map(without);
    // Besides a pixel near the middle, the positions take in row 10, which lies below 16, column
    // 10 and a far corner, where the place on the mirror differs clearly from that of the first.
    for (const auto& [i, j] : {std::pair{500, 500}, {500, 10}, {10, 700}, {1000, 1000}}) {
      // The quotient needs covered pixels, and a zero here would mean that the chip was not drawn
      // down to this row or column.
      ASSERT_GT(b.at(i, j), 0.0f);
      const double want = want_at(i, j);
      EXPECT_NEAR(a.at(i, j) / b.at(i, j), want, rr.tol) << rr.program << " " << i << " " << j;
    }
  }
}

TEST_F(ChipMapWeighting, ABadColumnAtBin8RemovesItsOwnShare) {
  // 800 bad chip pixels, each 1/64 of a map pixel at bin 8.
  const std::string bad = dir.write("bad.txt", "3 500 500 100 899\n");
  const std::vector<std::string> base = std::vector<std::string>{"chips=I3", "bin=8",
                                                                 "nosubarray=yes", "noqe=yes",
                                                                 "nomirror=yes"} +
                                        kPointing;
  for (const std::string& program : {kQuiltgen2, kQuiltgen}) {
    auto r1 = run(program, std::vector<std::string>{"o=" + dir.file("a.fits")} + base);
    ASSERT_EQ(r1.status, 0) << r1.err;
    auto r2 = run(program,
                  std::vector<std::string>{"o=" + dir.file("b.fits"), "badpixfilter=" + bad} + base);
    ASSERT_EQ(r2.status, 0) << r2.err;
    const Map a = read_chip_map(dir.file("a.fits")), b = read_chip_map(dir.file("b.fits"));
    double deficit = 0;
    int touched = 0;
    for (std::size_t p = 0; p < a.v.size(); ++p) {
      // Summed over the whole map, so it does not matter how the bad pixels are shared out among
      // map pixels: together they must remove 800 / 64 = 12.5.
      deficit += a.v[p] - b.v[p];
      if (a.v[p] != b.v[p]) {
        ++touched;
        // A single column crossing a covered map pixel takes about 8 of its 64 chip pixels,
        // leaving 1 - 8 / 64 = 0.875. A value under 0.8 would mean that a pixel lost more than its
        // share.
        EXPECT_GT(b.v[p], 0.8f) << program;
      }
    }
    EXPECT_NEAR(deficit, 800.0 / 64.0, 1e-3) << program;
    // A line of 800 chip pixels passes through at least 800 / 8 = 100 map pixels. Fewer would mean
    // that the loss was heaped onto some of them.
    EXPECT_GE(touched, 100) << program;
  }
}

TEST_F(ChipMapWeighting, ManualShiftMovesTheChipsAndKeepsTheirChipPositions) {
  const std::string spec = dir.write("one.txt", "1.05 1\n");
  const std::vector<std::string> base =
      std::vector<std::string>{"chips=I3", "bin=8", "nosubarray=yes", "nomirror=yes",
                               "refspec=" + spec, "emin=1", "emax=1.1", "correct_qe_cti=yes"} +
      kPointing + cal;
  auto r1 = run(kQuiltgen2, std::vector<std::string>{"o=" + dir.file("a.fits")} + base);
  ASSERT_EQ(r1.status, 0) << r1.err;
  // The shifts are multiples of the bin factor: 64 / 8 = 8 map pixels in x and -32 / 8 = -4 in y.
  // The chips then meet the map grid in the same way as before, and the two maps can be compared
  // without any tolerance.
  auto r2 = run(kQuiltgen2, std::vector<std::string>{"o=" + dir.file("b.fits"), "manualshiftx=64",
                                                     "manualshifty=-32"} +
                                base);
  ASSERT_EQ(r2.status, 0) << r2.err;
  const Map a = read_chip_map(dir.file("a.fits")), b = read_chip_map(dir.file("b.fits"));
  double sum = 0;
  int differ = 0;
  // The bounds keep i + 8 and j - 4 inside the 1024 x 1024 map: the first row is 5 - 4 = 1 and the
  // last column is 1010 + 8 = 1018.
  for (int j = 5; j <= 1020; ++j) {
    for (int i = 1; i <= 1010; ++i) {
      sum += a.at(i, j);
      // The CTI factor depends on the position on the chip. If it were looked up at the shifted
      // place, the values would change along with the move and this count would not stay at zero.
      if (a.at(i, j) != b.at(i + 8, j - 4)) ++differ;
    }
  }
  // Two empty maps would agree everywhere, so the region compared must hold a good part of the
  // chip.
  EXPECT_GT(sum, 1000.0);
  EXPECT_EQ(differ, 0);
}

TEST(ChipMapNudges, RetriesReachInUnitsOfTheBinFactor) {
  // A DET position 1.5 DET pixels off chip I3's edge: the retries of bin 8
  // (2 DET pixels and more) reach the chip, those of bin 1 (at most 1) do not.
  InProcess calib({});
  float x, y;
  // The first chip pixel is centred on 1 and begins at 0.5, so -1 is 1.5 pixels outside it.
  geometry::chip2det_(-1.0f, 512.0f, 3, x, y);
  float cx = 0, cy = 0;
  int ccd = -9;
  geometry::det2chip_(x, y, cx, cy, ccd);
  // Makes sure that the plain lookup fails here. If it succeeded, the next call could find the
  // chip without a single retry and the test would prove nothing.
  ASSERT_LT(ccd, 0);
  quiltgen2::det2chip_bin_(x, y, cx, cy, ccd, 8);
  EXPECT_EQ(ccd, 3);
  // The position returned is the one the retry landed on, so it has to be close to the edge that
  // was missed, within one bin of it.
  EXPECT_LT(cx, 8.0f);
  ::testing::internal::CaptureStderr();
  int status = 0;
  try {
    // A lookup that finds no chip exits the program, so success of the test lies in the catch:
    // without an exception status stays 0 and the check below fails.
    quiltgen2::det2chip_bin_(x, y, cx, cy, ccd, 1);
  } catch (const util::ProgramExit& e) {
    status = e.status;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("could not get chip coordinates"), std::string::npos) << err;
}

// ---- Geometry of the map: the turn and the pixel size ----

TEST_F(ChipMapWeighting, MapTurnsAboutItsReferencePixel) {
  // The map is turned by minus the roll, and the three cases take different ways through the
  // rotation: -35 is done by shears alone, -180 by a half turn with nothing left over, and 100 by
  // a quarter turn followed by shears for the remaining 10 degrees.
  struct Case {
    int bin;
    double roll;
  } cases[] = {{8, 35.0}, {64, 180.0}, {16, -100.0}};
  for (const Case& c : cases) {
    const std::string evt = dir.file("evt.fits");
    testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0}, {}}},
                              {{"ROLL_NOM", c.roll, ""}, {"FIRSTROW", 1LL, ""}, {"NROWS", 1024LL, ""}});
    const std::vector<std::string> base =
        std::vector<std::string>{"chips=I3,S3", "bin=" + std::to_string(c.bin), "noqe=yes",
                                 "nomirror=yes", "evtfile=" + evt} +
        kPointing;
    for (const std::string& program : {kQuiltgen2, kQuiltgen}) {
      auto r1 = run(program, std::vector<std::string>{"o=" + dir.file("p.fits")} + base);
      ASSERT_EQ(r1.status, 0) << r1.err;
      auto r2 = run(program, std::vector<std::string>{"o=" + dir.file("t.fits"), "useroll=yes"} + base);
      ASSERT_EQ(r2.status, 0) << r2.err;
      Map a = read_chip_map(dir.file("p.fits"));
      const Map b = read_chip_map(dir.file("t.fits"));
      const float crpix = std::stof(b.keys.at("CRPIX1"));
      // The reference pixel is DET 4096 on the binned grid. For bin 8 this is 512 + 0.5 - 0.0625 =
      // 512.4375, and back again 8 x 512.4375 - 3.5 = 4096.
      EXPECT_FLOAT_EQ(crpix, 4096.0f / c.bin + 0.5f - 0.5f / c.bin);
      // Turns the plain map in place, with the centre as read from the turned map's header and 3
      // sub-steps. These have to match what the programs use, since another centre or number of
      // sub-steps gives other pixel values.
      quiltgen2::rotate_img_main_(a.v.data(), static_cast<int>(a.nx), static_cast<int>(a.ny),
                                  crpix, crpix, static_cast<float>(-c.roll), 0.0f, 3);
      // Exact equality is meant: the same routine on the same floats must give the same bits, and
      // storing a map as a file loses none of them. A tolerance would hide a slightly wrong
      // centre.
      EXPECT_EQ(a.v, b.v) << program << " bin " << c.bin;
    }
  }
}

TEST_F(ChipMapWeighting, ReferenceImageMapsCarryThePixelSizeDrawn) {
  const std::string img = dir.file("ref.fits");
  // The reference pixels are 0.0005 degrees wide, and 0.0005 / 0.00013666667 is about 3.66 DET
  // pixels, for which the run is expected to take a bin factor of 4.
  testkit::write_image(img, 2, 2, {0, 0, 0, 0}, {{"CDELT1", -0.0005, ""}, {"CDELT2", 0.0005, ""}});
  const std::string out = dir.file("m.fits");
  auto r = run(kQuiltgen2, std::vector<std::string>{"o=" + out, "chips=I3", "refimg=" + img,
                                                    "noqe=yes", "nomirror=yes",
                                                    "nosubarray=yes"} +
                               kPointing);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" Bin factor is 4 "), std::string::npos) << r.out;
  const Map m = read_chip_map(out);
  EXPECT_EQ(m.nx, 2048);
  // The header must give the size really drawn, 4 x 0.00013666667 = 0.00054666668, and not the
  // 0.0005 of the reference image. Copying the latter would put positions far from the centre off
  // by about 9 percent.
  EXPECT_NEAR(std::stod(m.keys.at("CDELT2")), 4 * 0.00013666667, 1e-11);
  EXPECT_NEAR(std::stod(m.keys.at("CDELT1")), -4 * 0.00013666667, 1e-11);
}

}  // namespace

namespace {

// The real event list of an S3 subarray observation (rows 449..576, roll
// 42 degrees): the map turned by its roll must put the chip where the
// events fall on the sky.
TEST(ChipMapRealEvents, TurnedSubarrayStripHoldsTheEvents) {
  SKIP_WITHOUT_REALDATA("chandra_events_acis7.fits");
  const std::string evt = testkit::realdata_dir() + "/chandra_events_acis7.fits";
  testkit::TempDir dir;
  const std::string out = dir.file("m.fits");
  // No aimpoint or fpsys is given here, unlike in the runs above: the run has the event list to go
  // by, and no nosubarray, so the strip is limited to the rows read out.
  const auto r = run(kQuiltgen2, {"o=" + out, "chips=S3", "bin=16", "useroll=yes", "noqe=yes",
                                  "nomirror=yes", "evtfile=" + evt});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" Rotate chip mask by 41.96"), std::string::npos) << r.out;
  const Map m = read_chip_map(out);
  // Sky pixels of the events (the sky's reference pixel is the DET centre).
  int status = 0;
  fitsfile* f = nullptr;
  // The CFITSIO calls that follow return at once when status is already set, so an error anywhere
  // in the chain is kept and the single check after the file is closed covers them all.
  fits_open_file(&f, (evt + "[EVENTS]").c_str(), READONLY, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
  std::vector<int> ccd(x.size());
  int cx = 0, cy = 0, cc = 0, anynul = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("x"), &cx, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("y"), &cy, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("ccd_id"), &cc, &status);
  fits_read_col(f, TDOUBLE, cx, 1, 1, n, nullptr, x.data(), &anynul, &status);
  fits_read_col(f, TDOUBLE, cy, 1, 1, n, nullptr, y.data(), &anynul, &status);
  fits_read_col(f, TINT, cc, 1, 1, n, nullptr, ccd.data(), &anynul, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  int on = 0, total = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (ccd[k] != 7) continue;
    ++total;
    // Map pixel i covers sky positions from 16 (i - 1) + 0.5 up to 16 i + 0.5. For x = 4096, (4096
    // - 0.5) / 16 + 1 = 256.97 and the pixel is 256. Floor is used rather than a plain cast so
    // that positions below the first pixel do not round up into it.
    const int i = static_cast<int>(std::floor((x[k] - 0.5) / 16.0 + 1.0));
    const int j = static_cast<int>(std::floor((y[k] - 0.5) / 16.0 + 1.0));
    // The range is tested before the map is read, as an event may lie off the map. The low
    // threshold accepts pixels along the strip's edge that are only partly covered.
    if (i >= 1 && i <= m.nx && j >= 1 && j <= m.ny && m.at(i, j) > 0.05f) ++on;
  }
  ASSERT_GT(total, 1000);
  // The strip is 128 rows, or 8 map pixels, wide but 64 long, so a turn in the wrong direction
  // would carry its ends well away from the events. A few percent may fall outside without failing
  // the test.
  EXPECT_GT(on, 0.97 * total) << on << " of " << total;
}

}  // namespace
