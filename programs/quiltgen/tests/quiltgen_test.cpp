// quiltgen run as a program: maps whose values can be worked out by hand,
// the header shared with quiltgen2, messages and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "params/params.h"
#include "testing/fixtures_chip_map.h"
#include "testing/fixtures_quiltgen.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

// Runs the built quiltgen program with parameter words and compares its exit status, messages and
// output map with values worked out by hand. The fixture starts the program, supplies the words
// for one chip on its own plane and holds a temporary folder; gtest builds a new fixture object
// for each test, so no files pass from one to the next. Tests that read a map assert the exit
// status first, because a failed run may leave no map to read. One test also runs quiltgen2 for
// comparison, and another calls the calibration code in this process to get its expected values.
const std::string kProgram = testkit::program_path("programs/quiltgen/quiltgen");
const std::string kProgram2 = testkit::program_path("programs/quiltgen2/quiltgen2");
const std::vector<std::string> kPointing = {"aimpoint=as1", "fpsys=fp-1.1"};

using Map = testkit::chip_map::ChipMap;
using testkit::chip_map::read_chip_map;

// Joins two lists of parameter words. The left list is taken by value, so the caller's list keeps
// its length. A bare braced list cannot be an operand, which is why the calls below spell out
// std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Quiltgen : public ::testing::Test {
 protected:
  // The program path goes in front as the first word of the command; args is a copy, so a test can
  // use the same list for two programs.
  testkit::RunResult run(std::vector<std::string> args, const std::string& program = kProgram) {
    args.insert(args.begin(), program);
    return testkit::run(args);
  }
  // Each call writes spec.txt again under the same name. The default lines weight 1.05, 1.15 and
  // 1.25 by 1, 2 and 1, and all three lie inside the 1.0 to 1.3 band that the tests pass as emin
  // and emax.
  std::string refspec(const std::string& text = "1.05 1\n1.15 2\n1.25 1\n") {
    return dir.write("spec.txt", text);
  }
  // Chip S2 (CCD 6) on its own 1024 x 1024 map, the whole outline.
  std::vector<std::string> chip_s2(const std::string& out) {
    return std::vector<std::string>{"o=" + out, "chips=S2", "inchip=yes", "nosubarray=yes"} +
           kPointing;
  }
  testkit::TempDir dir;
};

// Adds in double, so that about a million float pixels do not lose small contributions. The values
// summed here, such as 1, 2 and 2.5, are exact in binary, which lets the tests compare the sum
// without a tolerance.
double sum_of(const Map& m) {
  double s = 0;
  for (float v : m.v) s += v;
  return s;
}

TEST_F(Quiltgen, NoSpectrumChipnormsAndNoVignetting) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) + std::vector<std::string>{"chipnorm6=2.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            " Chip # 1   is CCD# 6\n Chipmask values: \n   CCD# 6 -> 2.5\n"
            " -------------------------------------\n");
  EXPECT_NE(r.err.find("  -- making chip mask for ccd # 6\n"), std::string::npos) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const Map m = read_chip_map(out);
  ASSERT_EQ(m.nx, 1024);
  EXPECT_FLOAT_EQ(m.at(500, 500), 2.5f);
  EXPECT_FLOAT_EQ(m.at(1, 1), 0.0f);
  // The outline spans 1021 in both directions. A column counts when its centre lies between the
  // left and right edges, which gives 1021 of them, while the rows of both the lower and the upper
  // edge count, which gives 1022.
  EXPECT_DOUBLE_EQ(sum_of(m), 2.5 * 1021.0 * 1022.0);
}

// A chip norm that begins with "," or "/" holds no number and keeps its 1; a
// bin factor without a number stops the run and writes nothing.
TEST_F(Quiltgen, ValueWithoutANumber) {
  const std::string out = dir.file("m.fits");
  for (const char* word : {"chipnorm6=,3", "chipnorm6=/"}) {
    auto r = run(chip_s2(out) + std::vector<std::string>{word});
    ASSERT_EQ(r.status, 0) << word << r.err;
    EXPECT_NE(r.out.find("   CCD# 6 -> 1\n"), std::string::npos) << r.out;
    EXPECT_TRUE(testkit::FitsVerifies(out));
    EXPECT_FLOAT_EQ(read_chip_map(out).at(500, 500), 1.0f);
  }
  // The folder is listed after the two runs above, so the list already holds m.fits. Equal lists
  // before and after show that the stopped run left neither none.fits nor a file under some other
  // name.
  const std::string none = dir.file("none.fits");
  const auto names = testkit::folder_names(dir.path());
  auto r = run(std::vector<std::string>{"o=" + none, "chips=S2", "bin=,8", "nosubarray=yes"} + kPointing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " Bad value of parameter bin: ,8\n  (attempt to read as an integer) \n");
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

// The CTI correction needs a spectrum, and none is given here. The line on standard output shows
// that the correction had been switched on before the run stopped, so the failure comes from the
// missing spectrum and not from an unread switch.
TEST_F(Quiltgen, NoSpectrumWithCtiStops) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) + std::vector<std::string>{"correct_qe_cti=yes"} +
               std::vector<std::string>{"hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" I WILL CORRECT FOR THE CTI DROP IN QE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("\nERROR: Zero normalization for onaxis spectrum\n"), std::string::npos)
      << r.err;
}

// With correct_qe_cti=yes and no spectrum the run would stop, as in the test above. Here noqe=yes
// overrides both corrections, so status 0 is itself part of the proof.
TEST_F(Quiltgen, NoqeSwitchesTheCorrectionsOff) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) + std::vector<std::string>{"correct_qe_cti=yes", "correct_qeu=yes",
                                                       "noqe=yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("I WILL"), std::string::npos) << r.out;
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

// Neither spelling of "no" may switch a correction on, in lower or upper case. No spectrum is
// given, so a CTI correction switched on by mistake would also show as a failed run.
TEST_F(Quiltgen, CorrectionWordsThatAreNoWordsSwitchNothing) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) + std::vector<std::string>{"correct_qe_cti=no", "correct_qeu=NO"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("I WILL"), std::string::npos) << r.out;
}

// Yfoo gives the same line as yes, so the word need not match in full. Each value writes a map of
// its own name, so a map left by an earlier case cannot pass for the present one.
TEST_F(Quiltgen, ContaminationLines) {
  struct Case {
    std::string value, line;
  } cases[] = {{"yes", " OBF_CONTAMINATION+CORRECTION = ON\n"},
               {"Yfoo", " OBF_CONTAMINATION+CORRECTION = ON\n"},
               {"spatial", " OBF_CONTAMINATION+CORRECTION = SPATIAL\n"},
               {"caldb", ""},
               {"no", ""}};
  for (const Case& c : cases) {
    const std::string out = dir.file("m_" + c.value + ".fits");
    auto r = run(chip_s2(out) + std::vector<std::string>{"correct_acis_contamination=" + c.value});
    ASSERT_EQ(r.status, 0) << c.value << r.err;
    // The wanted text joins the chip line, the contamination line and the heading without a gap.
    // For caldb and no the middle part is empty, so the comparison also proves that nothing was
    // printed there.
    const std::string want = " Chip # 1   is CCD# 6\n" + c.line + " Chipmask values: \n";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << c.value;
    // Without CTI or QE uniformity the map is the plain outline.
    const Map m = read_chip_map(out);
    EXPECT_DOUBLE_EQ(sum_of(m), 1021.0 * 1022.0) << c.value;
    EXPECT_TRUE(testkit::FitsVerifies(out));
  }
}

// Both QE tables are constant from 0.5 to 2, which covers the band, so the spectrum's weights
// cancel out. With S3 as reference the norms are 0.8 / 0.8 = 1 for CCD 7 and 0.2 / 0.8 = 0.25 for
// CCD 6. In chip coordinates the two chips fall on the same pixels and their values add up to
// 1.25.
TEST_F(Quiltgen, TableQeNormsWithoutTheMirror) {
  const std::string out = dir.file("m.fits");
  auto r = run(std::vector<std::string>{"o=" + out, "chips=S3,S2", "inchip=yes", "nosubarray=yes",
                                        "refspec=" + refspec(), "emin=1.0", "emax=1.3",
                                        "nomirror=yes", "refchip=S3"} +
               kPointing +
               std::vector<std::string>{
                   "ccd_qe_s3=" + testkit::quiltgen::write_qe_table(dir, "s3.qdp", {0.5, 2}, {0.8, 0.8}),
                   "ccd_qe_s2=" + testkit::quiltgen::write_qe_table(dir, "s2.qdp", {0.5, 2}, {0.2, 0.2})});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 7 -> 1\n   CCD# 6 -> 0.25\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("vignetting"), std::string::npos) << r.out;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const Map m = read_chip_map(out);
  EXPECT_FLOAT_EQ(m.at(500, 500), 1.25f);  // both chips drawn into the plane
}

// With noqe=yes the given chip norm stays at 3 although a spectrum is present. Unlike the runs
// with nomirror=yes, this one calculates the vignetting grid, and the calibration inputs must
// leave the centre at 3 within 1e-5; the tolerance allows for the floating-point work of that
// grid.
TEST_F(Quiltgen, SpectrumAndNoqeChipnormsWithVignetting) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) +
               std::vector<std::string>{"refspec=" + refspec(), "emin=1.0", "emax=1.3", "noqe=yes",
                                        "chipnorm6=3"} +
               testkit::chip_map::unit_calibration_args(dir));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 6 -> 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" calculate vignetting grid\n"), std::string::npos) << r.out;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const Map m = read_chip_map(out);
  EXPECT_NEAR(m.at(500, 500), 3.0f, 1e-5f);
}

// Here the reference is named with refccd and the QE comes from one file for all chips: 0.6 for
// CCD 7 and 0.3 for the others. Both chips share the same mirror area, so only the QE ratio is
// left: 0.6 / 0.3 = 2 for S3 and 1 for the reference S2.
TEST_F(Quiltgen, MirrorAndQeNormsFromTheMirrorRoutine) {
  const std::string out = dir.file("m.fits");
  auto r = run(std::vector<std::string>{"o=" + out, "chips=S3,S2", "inchip=yes", "nosubarray=yes",
                                        "refspec=" + refspec(), "emin=1.0", "emax=1.3",
                                        "refccd=S2"} +
               kPointing +
               std::vector<std::string>{
                   "ccd_qe=" + testkit::chip_map::write_constant_qe(dir, [](int c) { return c == 7 ? 0.6 : 0.3; }),
                   "hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir),
                   "hrma_vignetting=" + testkit::chip_map::write_flat_vignet(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 7 -> 2\n   CCD# 6 -> 1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

// The CTI factor of each pixel at the average energy, read back from the
// run's own line, and the contamination transmission on top.
TEST_F(Quiltgen, CtiAndContaminationPerPixel) {
  const std::string out = dir.file("m.fits");
  const std::vector<std::string> cont =
      testkit::chip_map::contamination_on_args(dir, 1000.0, {{0.1, 0.5}, {10.0, 0.7}});
  const std::string spec = refspec("4.05 1\n4.15 2\n4.25 1\n");
  auto r = run(chip_s2(out) +
               std::vector<std::string>{"refspec=" + spec, "emin=4.0", "emax=4.3", "nomirror=yes",
                                        "correct_qe_cti=yes", "correct_acis_contamination=y",
                                        "ccd_qe_s2=" + testkit::quiltgen::write_qe_table(dir, "s2.qdp", {0.5, 9}, {0.5, 0.5}),
                                        "ccd_qe_i3=" + testkit::quiltgen::write_qe_table(dir, "i3.qdp", {0.5, 9}, {0.25, 0.25}),
                                        "hrma_onaxis_area=" + testkit::chip_map::write_flat_area(dir)} +
               cont);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" OBF_CONTAMINATION+CORRECTION = ON\n"), std::string::npos);
  // No reference chip is named, yet a table for I3 is given: the norm of 2 is 0.5 / 0.25, the QE
  // of S2 over that of I3.
  EXPECT_NE(r.out.find("   CCD# 6 -> 2\n"), std::string::npos) << r.out;
  const std::string key = " AVERAGE ENERGY FOR CTI CORRECTION = ";
  const std::size_t at = r.out.find(key);
  ASSERT_NE(at, std::string::npos) << r.out;
  // strtof reads the number right after the key and stops at the first character that does not
  // belong to it. The weighted mean of the three energies is (4.05 + 2 * 4.15 + 4.25) / 4 = 4.15,
  // inside the accepted range of 4.14 to 4.18.
  const float eavg = std::strtof(r.out.c_str() + at + key.size(), nullptr);
  EXPECT_NEAR(eavg, 4.16f, 0.02f);
  EXPECT_TRUE(testkit::FitsVerifies(out));
  // The same contamination inputs in this process give the transmission.
  testkit::reset_all_state();
  // The contamination words must be in place before corrarf_ is called, so that this process works
  // from the same inputs as the program run. Standard error is captured around the call to keep
  // its messages out of the test log, and gtest needs each capture to be ended before another
  // begins.
  util::set_process_arguments(std::vector<std::string>{"quiltgen"} + cont);
  testing::internal::CaptureStderr();
  const float t = calib::corrarf_(eavg);
  testing::internal::GetCapturedStderr();
  const Map m = read_chip_map(out);
  struct Case {
    int i, j;
  } cases[] = {{500, 10}, {500, 500}, {20, 1000}};
  for (const Case& c : cases) {
    // Map pixel (i, j) is chip pixel (i, j).
    const float cy = static_cast<float>(c.j);
    // The factor 2 is the chip norm checked above. The third argument stays 0 while the cases use
    // columns 500 and 20, so the expected value depends on the row alone. The tolerance is
    // relative, one part in 100000.
    const float want = 2.0f * (calib::ccd_qe_corr_(eavg, 6, 0.0f, cy) * t);
    EXPECT_NEAR(m.at(c.i, c.j), want, 1e-5f * want) << c.j;
  }
  // The corrected value must fall towards high rows. Without this line a correction that was the
  // same on every row could agree with an equally flat expectation.
  EXPECT_LT(m.at(500, 1000), m.at(500, 10));
}

TEST_F(Quiltgen, HeaderIsThatOfQuiltgen2) {
  const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
  const std::string evt = dir.file("evt.fits");
  // FIRSTROW 1 with NROWS 1023 gives the rows 1 to 1023, whose last row is the top edge of the
  // whole outline, so the subarray cuts nothing off there. The roll of 30 is there for
  // useroll=yes.
  testkit::write_event_list(evt, {{"TIME", "1D", "s", {1.0}, {}}},
                            {{"ROLL_NOM", 30.0, ""}, {"FIRSTROW", 1LL, ""}, {"NROWS", 1023LL, ""}});
  const std::vector<std::string> common = std::vector<std::string>{"chips=I2,I3", "bin=64",
                                                                   "noqe=yes", "nomirror=yes",
                                                                   "useroll=yes", "evtfile=" + evt} +
                                          kPointing;
  auto r1 = run(std::vector<std::string>{"o=" + a} + common);
  auto r2 = run(std::vector<std::string>{"o=" + b} + common, kProgram2);
  ASSERT_EQ(r1.status, 0) << r1.err;
  ASSERT_EQ(r2.status, 0) << r2.err;
  EXPECT_TRUE(testkit::chip_map::ChipMapVerifies(a));
  const Map ma = read_chip_map(a), mb = read_chip_map(b);
  EXPECT_EQ(ma.cards, mb.cards);
  EXPECT_EQ(ma.v, mb.v);
  bool roll = false;
  // rfind with start 0 finds the key only at the beginning of the card. The check is needed
  // because two headers that both lacked the roll would still compare equal.
  for (const std::string& c : ma.cards) roll = roll || c.rfind("ROLL_AV", 0) == 0;
  EXPECT_TRUE(roll);
}

TEST_F(Quiltgen, UsageAndRefusals) {
  auto r = run({"chips=S2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: quiltgen o=outfile chips=chiplist bin=bin -or- refimg=img\n");
  r = run({"o=" + dir.file("m.fits")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: quiltgen o=outfile chips=chiplist bin=bin -or- refimg=img\n");
  // The path is kept in a variable because another call of refspec() would write the file afresh
  // and hide any damage done by the run.
  const std::string spec = refspec();
  // The output name is that of the spectrum the run has to read. The run must refuse, and the text
  // must be unchanged afterwards.
  r = run(chip_s2(spec) + std::vector<std::string>{"refspec=" + spec, "emin=1", "emax=1.3"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testkit::read_file(spec), "1.05 1\n1.15 2\n1.25 1\n");
  // The table-QE norms (a spectrum, no mirror) read the chip's QE table.
  const std::string qe = testkit::quiltgen::write_qe_table(dir, "s2.qdp", {0.5, 2}, {0.2, 0.2});
  r = run(chip_s2(qe) + std::vector<std::string>{"ccd_qe_S2=" + qe, "ccd_qe_I3=" + qe,
                                                 "refspec=" + spec, "emin=1", "emax=1.3",
                                                 "nomirror=yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(testkit::read_file(qe).find("0.2"), std::string::npos);
}

TEST_F(Quiltgen, WindowAndBadPixels) {
  const std::string out = dir.file("m.fits");
  // The three records cover three cases: a 10 x 10 square on the chip drawn, a valid record for
  // CCD 7, which is not drawn and so changes nothing, and one with column 0, which lies outside
  // 1..1024 and is skipped with a message.
  const std::string bad = dir.write("bad.txt", "6 150 159 150 159\n7 1 5 1 5\n6 0 5 1 5\n");
  auto r = run(chip_s2(out) + std::vector<std::string>{"window=100 199 100 199",
                                                       "badpixfilter=" + bad, "chipnorm6=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(" 100 199 100 199\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Bad pixel record outside the chips skipped: 6 0 5 1 5"), std::string::npos)
      << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const Map m = read_chip_map(out);
  // Columns 100..198 (centres inside), rows 100..199, less the 10 x 10 bad square.
  EXPECT_DOUBLE_EQ(sum_of(m), 2.0 * (99 * 100 - 100));
  EXPECT_FLOAT_EQ(m.at(155, 155), 0.0f);
  EXPECT_FLOAT_EQ(m.at(120, 120), 2.0f);
}

// With maskval=ccd the pixels hold the CCD number instead of a norm. The background is -1 and not
// 0, since 0 is itself a CCD number.
TEST_F(Quiltgen, ChipIdentifierMode) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) + std::vector<std::string>{"maskval=ccd"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   CCD# 6 -> 6\n"), std::string::npos) << r.out;
  const Map m = read_chip_map(out);
  EXPECT_FLOAT_EQ(m.at(500, 500), 6.0f);
  EXPECT_FLOAT_EQ(m.at(1, 1), -1.0f);
}

// The two limits are asked for one after the other: without both, the message names emin; once
// emin is given, it names emax.
TEST_F(Quiltgen, SpectrumWithoutBandStops) {
  const std::string out = dir.file("m.fits");
  auto r = run(chip_s2(out) + std::vector<std::string>{"refspec=" + refspec()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: emin=?\n"), std::string::npos) << r.err;
  r = run(chip_s2(out) + std::vector<std::string>{"refspec=" + refspec(), "emin=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\nERROR: emax=?\n"), std::string::npos) << r.err;
}

}  // namespace
