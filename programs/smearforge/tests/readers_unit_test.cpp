// The FEF readers, the gain tables, the region grid and its names, the
// threshold of the heaviest regions and the PHA to PI conversion.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/assembly.h"
#include "programs/smearforge/calc_rmf.h"
#include "programs/smearforge/fef.h"
#include "programs/smearforge/gain.h"
#include "programs/smearforge/singlefef.h"
#include "programs/smearforge/state.h"
#include "testing/fixtures_smearforge.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/numerics.h"
#include "util/program_exit.h"

namespace {

namespace sf = testkit::smearforge;

// Exercises the readers and the lookups built on them, using small FITS files written into a
// temporary folder. The per-region reader fills a table that the caller owns, while loadfefdata_
// and loadgain_ fill the shared smearforge::state(), which fef_region_of and find_gain_region then
// search. That shared state is why the fixture resets everything before a test, and why loops over
// bad files call args again for each case. A fatal input surfaces as util::ProgramExit with its
// text on standard error, so the output is captured before the call and compared after it. The
// remaining tests need no file: they check the PHA to PI split, the region grid and names, the
// weight threshold and the running of outside programs.
class Readers : public ::testing::Test {
 protected:
  void SetUp() override { args({}); }
  void args(std::vector<std::string> a) {
    a.insert(a.begin(), "smearforge");
    // Resetting comes before the arguments are set; it also empties the region and gain tables
    // that an earlier load left in the shared state.
    testkit::reset_all_state();
    util::set_process_arguments(a);
  }
  testkit::TempDir dir_;
};

// The text must match exactly: a trailing or leading blank or a capital G gives 0, which means the
// model is not known. The multi-region check further down is looser.
TEST_F(Readers, ModelTextsOfThePerRegionFile) {
  struct Case {
    const char* text;
    int n;
  } cases[] = {{"(b1*(((((((((g1+g2)+g3)+g4)+g5)+g6)+g7)+g8)+g9)+g10))", 10},
               {"(b1*((((((g1+g2)+g3)+g4)+g5)+g6)+g7))", 7},
               {"(g1+g2)", 2},
               {"(b1*(g1+g2))", 2},
               {"(b1*(g1+g2)) ", 0},
               {"(G1+G2)", 0},
               {" (g1+g2)", 0}};
  for (const Case& c : cases) EXPECT_EQ(smearforge::fef_model_gaussians(c.text), c.n) << c.text;
}

TEST_F(Readers, PerRegionFileFillsWindowAndSwitchesOffTheRest) {
  for (const char* model : {"(g1+g2)", "(b1*(g1+g2))"}) {
    const std::string path = dir_.file("r.fef");
    sf::write_region_fef(path, model, 2,
                         {{1.0, {{10, 100, 1}, {20, 50, 0.1}}}, {2.0, {{12, 200, 1}, {22, 90, 0.2}}}});
    smearforge::FefTable t;
    testing::internal::CaptureStdout();
    smearforge::loadfef_(path, t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "NGAUSS: 2\n");
    ASSERT_EQ(t.nfef, 2);
    EXPECT_FLOAT_EQ(t.energy[1], 2.0f);
    // Component 1 is not a Gaussian but the channel window 1 to 1024 with amplitude 1. Gaussian n
    // of the file therefore lands in component n + 1, and g2 is read back from component 3.
    EXPECT_FLOAT_EQ(t.fwhm[t.at(1, 1)], 1.0f);
    EXPECT_FLOAT_EQ(t.pos[t.at(1, 1)], 1024.0f);
    EXPECT_FLOAT_EQ(t.ampl[t.at(2, 1)], 1.0f);
    EXPECT_FLOAT_EQ(t.pos[t.at(2, 2)], 200.0f);
    EXPECT_FLOAT_EQ(t.fwhm[t.at(2, 3)], 22.0f);
    EXPECT_FLOAT_EQ(t.ampl[t.at(2, 3)], 0.2f);
    // Components 4 to 11 have no columns in this file. Their amplitude must be 0, since that is
    // what makes the row builder skip them.
    for (int k = 4; k <= 11; ++k) EXPECT_EQ(t.ampl[t.at(1, k)], 0.0f);
  }
}

TEST_F(Readers, PerRegionFileFailures) {
  const std::string path = dir_.file("r.fef");
  sf::write_region_fef(path, "(G1+G2)", 2, {{1.0, {{10, 100, 1}}}});
  smearforge::FefTable t;
  testing::internal::CaptureStderr();
  EXPECT_THROW(smearforge::loadfef_(path, t), util::ProgramExit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: nnknown function: (G1+G2)\n");
  testing::internal::CaptureStderr();
  EXPECT_THROW(smearforge::loadfef_(dir_.file("absent.fef"), t), util::ProgramExit);
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  // More rows than the table holds.
  std::vector<sf::FefRow> rows(11, sf::FefRow{1.0, {{1, 1, 1}, {1, 1, 1}}});
  sf::write_region_fef(path, "(g1+g2)", 2, rows);
  smearforge::FefTable small;
  // Eleven rows against room for ten: the reader must stop instead of writing past the arrays.
  small.resize(10);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(smearforge::loadfef_(path, small), util::ProgramExit);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("too many rows in FEF file"), std::string::npos);
}

TEST_F(Readers, PerRegionFileWithAMissingColumnKeepsNoRows) {
  const std::string path = dir_.file("r.fef");
  // Declared with two Gaussians, written with one.
  sf::write_region_fef(path, "(g1+g2)", 1, {{1.0, {{10, 100, 1}}}, {2.0, {{12, 200, 1}}}});
  smearforge::FefTable t;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A missing column does not stop the reader. It reports the problem and leaves nfef at 0, so the
  // run stops only at the first energy lookup, which refuses an empty table.
  smearforge::loadfef_(path, t);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(t.nfef, 0);
  smearforge::Components c;
  testing::internal::CaptureStderr();
  EXPECT_THROW(smearforge::find_coeff_(1.0f, t, c), util::ProgramExit);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("FEF table without energies"), std::string::npos);
}

// A value that is not a number, or a negative amplitude, would reach the
// rows (which would then not sum to 1, or lose their main Gaussian): the
// reader refuses it, naming the file, the column, the row and the value.
TEST_F(Readers, PerRegionValuesThatAreNotUsableAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<sf::FefRow> rows;
    std::string where;
  } cases[] = {
      {{{1.0, {{10, 100, 1}}}, {nan, {{12, 200, 1}}}}, "column energy, row 2: nan"},
      {{{1.0, {{10, 100, nan}}}, {2.0, {{12, 200, 1}}}}, "column g1_ampl, row 1: nan"},
      {{{1.0, {{10, 100, 1}}}, {2.0, {{12, 200, 1}, {3, 50, -0.25}}}}, "column g2_ampl, row 2: -0.25"},
      {{{1.0, {{nan, 100, 1}}}, {2.0, {{12, 200, 1}}}}, "column g1_fwhm, row 1: nan"},
      {{{1.0, {{10, 100, 1}}}, {2.0, {{12, inf, 1}}}}, "column g1_pos, row 2: inf"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.file("r.fef");
    sf::write_region_fef(path, "(g1+g2)", 2, c.rows);
    smearforge::FefTable t;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(smearforge::loadfef_(path, t), util::ProgramExit) << c.where;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The message starts on a new line and names the row counted from 1. A negative amplitude is
    // refused although it is finite, as the -0.25 case shows.
    EXPECT_NE(err.find("\nERROR: FEF file " + path + ", " + c.where), std::string::npos) << err;
  }
}

TEST_F(Readers, MultiRegionValuesThatAreNotUsableAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<sf::MultiFefRow> rows;
    std::string where;
  } cases[] = {
      {{{0, 7, 1, 512, 1, 1024, 1.0, {{10, 100, 1}}}, {0, 7, 1, 512, 1, 1024, nan, {{10, 100, 1}}}},
       "column ENERGY, row 2: nan"},
      {{{0, 7, 1, 512, 1, 1024, 1.0, {{10, 100, -1}}}}, "column G1_AMPL, row 1: -1"},
      {{{0, 7, 1, 512, 1, 1024, 1.0, {{10, 100, 1}}}, {1, 7, 513, 1024, 1, 1024, 1.0, {{10, 100, 1}, {nan, 5, 0}}}},
       "column G2_FWHM, row 2: nan"},
      {{{0, 7, 1, 512, 1, 1024, 1.0, {{10, -inf, 1}}}}, "column G1_POS, row 1: -inf"},
      {{{0, 7, 1, 512, 1, 1024, 1.0, {{10, 100, 1}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0},
                                        {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, nan}}}},
       "column G10_AMPL, row 1: nan"},
  };
  // The row in the message is the row of the file, not the energy within its region: the bad
  // G2_FWHM is the first row of region 1 but is reported as row 2. That value is refused even
  // though its amplitude is 0, so a switched-off component must still hold finite numbers.
  for (const Case& c : cases) {
    const std::string path = dir_.file("m.fef");
    sf::write_multi_fef(path, c.rows);
    // Each case loads into the shared state, so it is emptied first; otherwise regions of the case
    // before could take part.
    args({});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(smearforge::loadfefdata_(path), util::ProgramExit) << c.where;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nERROR: FEF file " + path + ", " + c.where), std::string::npos) << err;
  }
}

// The profile takes the energies ascending, as the multi-region reader
// stores them: a file written from high to low energy is sorted.
TEST_F(Readers, PerRegionEnergiesInDescendingOrderAreSorted) {
  const std::string path = dir_.file("r.fef");
  sf::write_region_fef(path, "(g1+g2)", 2,
                       {{12.0, {{30, 800, 1}, {3, 400, 0.5}}}, {3.0, {{20, 200, 1}, {2, 100, 0.25}}},
                        {0.2, {{10, 20, 1}, {1, 10, 0.125}}}});
  smearforge::FefTable t;
  testing::internal::CaptureStdout();
  smearforge::loadfef_(path, t);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.nfef, 3);
  const float energy[] = {0.2f, 3.0f, 12.0f}, pos1[] = {20, 200, 800}, fwhm2[] = {1, 2, 3},
              ampl2[] = {0.125f, 0.25f, 0.5f};
  // Each energy must keep its own row: position, width and amplitude move together with it, and
  // the window in component 1 is still 1024 after the sort.
  for (int r = 1; r <= 3; ++r) {
    EXPECT_FLOAT_EQ(t.energy[static_cast<std::size_t>(r - 1)], energy[r - 1]);
    EXPECT_FLOAT_EQ(t.pos[t.at(r, 2)], pos1[r - 1]);
    EXPECT_FLOAT_EQ(t.fwhm[t.at(r, 3)], fwhm2[r - 1]);
    EXPECT_FLOAT_EQ(t.ampl[t.at(r, 3)], ampl2[r - 1]);
    EXPECT_FLOAT_EQ(t.pos[t.at(r, 1)], 1024.0f);
  }
  smearforge::Components c;
  smearforge::find_coeff_(2.0f, t, c);
  // Energy 2 lies 1.8 of the way along the 2.8 between 0.2 and 3, so the position is 20 + 0.643 *
  // 180, about 135.7. With the rows left in falling order the lookup would not find this pair.
  EXPECT_NEAR(c.pos[1], 20.0f + (2.0f - 0.2f) / 2.8f * 180.0f, 1e-3);
}

// A gain point that is not a finite number would leave every PI row empty.
TEST_F(Readers, GainPointsThatAreNotNumbersAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<sf::GainRow> rows;
    std::string where;
  } cases[] = {
      {{{7, 1, 1024, 1, 1024, {0, nan, 4096}, {0, 2000, 4000}}}, "column PHA, row 1: nan"},
      {{{7, 1, 512, 1, 1024, {0, 4096}, {0, 4000}}, {7, 513, 1024, 1, 1024, {0, 4096}, {0, inf}}},
       "column ENERGY, row 2: inf"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.file("gain.fits");
    sf::write_gain(path, c.rows);
    args({});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(smearforge::loadgain_(path), util::ProgramExit) << c.where;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nERROR: gain file " + path + ", " + c.where), std::string::npos) << err;
  }
  // Values past a row's point count are not read, and not looked at.
  const std::string path = dir_.file("gain.fits");
  sf::write_gain(path, {{7, 1, 1024, 1, 1024, {0, 4096, nan}, {0, 4000, nan}, 2}});
  testing::internal::CaptureStdout();
  smearforge::loadgain_(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load GAIN file: " + path + " OK\n");
}

TEST_F(Readers, MultiRegionModelIgnoresBlanksAndCase) {
  EXPECT_TRUE(smearforge::multi_fef_model_ok("FG1 + FG2 + FG3 + FG4 + FG5 + FG6 + FG7 + FG8 + FG9 + FG10"));
  EXPECT_TRUE(smearforge::multi_fef_model_ok("fg1+fg2+fg3+fg4+fg5+fg6+fg7+fg8+fg9+fg10"));
  // The form is loose but the count is not: a sum of two Gaussians is refused, unlike in the
  // per-region files.
  EXPECT_FALSE(smearforge::multi_fef_model_ok("fg1+fg2"));
}

TEST_F(Readers, MultiRegionFileMapsCellsSortsEnergiesAndPrints) {
  const std::string path = dir_.file("m.fef");
  // Region 0 comes with its energies as 3, 1, 2, so the checks below also show the sorting. Region
  // 1 lies on another CCD and covers a single cell.
  sf::write_multi_fef(path, {{0, 7, 1, 32, 33, 64, 3.0, {{30, 300, 1}}},
                             {0, 7, 1, 32, 33, 64, 1.0, {{10, 100, 1}}},
                             {0, 7, 1, 32, 33, 64, 2.0, {{20, 200, 1}}},
                             {1, 6, 9, 16, 1, 8, 1.0, {{5, 50, 1}}}});
  // The number given to print_fef_reg is the region number as the file counts it, from 0.
  args({"print_fef_reg=0"});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  smearforge::loadfefdata_(path);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOAD FEF file: " + path + "\n");
  smearforge::FefData& d = smearforge::state().fef;
  EXPECT_EQ(d.nregions, 2);
  // A cell is 8 by 8 pixels, so pixel x lies in cell (x - 1) / 8 + 1: columns 1 to 32 are cells 1
  // to 4 and rows 33 to 64 are cells 5 to 8. A cell holds the file's region number plus 1, or -1
  // where there is no region. The loops go one cell beyond the rectangle to catch an edge that is
  // off by one.
  for (int cx = 1; cx <= 5; ++cx)
    for (int cy = 4; cy <= 9; ++cy)
      EXPECT_EQ(d.cell(cx, cy, 7), (cx <= 4 && cy >= 5 && cy <= 8) ? 1 : -1) << cx << "," << cy;
  EXPECT_EQ(d.cell(2, 1, 6), 2);
  // The centre is the integer mean of the rectangle's limits, (1 + 32) / 2 = 16 and (33 + 64) / 2
  // = 48; the third entry is the CCD.
  EXPECT_EQ(d.centre[0][0], 16);
  EXPECT_EQ(d.centre[0][1], 48);
  EXPECT_EQ(d.centre[0][2], 7);
  ASSERT_EQ(d.nenergies[0], 3);
  // The first index picks the field: 1 is the energy, followed by width, position and amplitude of
  // each Gaussian in turn. The second is the energy's place after sorting and the third the
  // region, both counted from 1.
  EXPECT_FLOAT_EQ(d.value(1, 1, 1), 1.0f);
  EXPECT_FLOAT_EQ(d.value(1, 3, 1), 3.0f);
  EXPECT_FLOAT_EQ(d.value(3, 3, 1), 300.0f);  // position of G1 at 3 keV
  EXPECT_EQ(smearforge::fef_region_of(7, 8, 33), 1);
  EXPECT_EQ(smearforge::fef_region_of(7, 33, 33), -1);
  // A CCD of -1 must give "no region" and not index the table.
  EXPECT_EQ(smearforge::fef_region_of(-1, 8, 33), -1);
  // The printed region: its rectangle, then three lines of 31 fields.
  const auto first_nl = out.find('\n');
  EXPECT_EQ(out.substr(0, first_nl), " 7 1 32 33 64");
  const std::string line1 = out.substr(first_nl + 1, out.find('\n', first_nl + 1) - first_nl - 1);
  // The 31 fields are the energy and three values for each of ten Gaussians, each printed ten wide
  // with a blank after it.
  EXPECT_EQ(line1.size(), 31u * 11u);
  EXPECT_EQ(line1.substr(0, 11), "   1.00000 ");
  EXPECT_EQ(line1.substr(11, 11), "  10.00000 ");
}

TEST_F(Readers, MultiRegionRowsOnTheirPixelsCell) {
  // Chip column 8, row 9 is in cell (1, 2).
  const std::string path = dir_.file("m.fef");
  sf::write_multi_fef(path, {{4, 3, 1, 8, 9, 16, 1.0, {{5, 50, 1}}}});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  smearforge::loadfefdata_(path);
  testing::internal::GetCapturedStderr();
  // Without print_fef_reg no region is printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(smearforge::fef_region_of(3, 8, 9), 5);
  // The file holds one region, numbered 4, yet the count is 5: it follows the region number and
  // not how many regions are present. Code that walks the regions must therefore expect some
  // without energies.
  EXPECT_EQ(smearforge::state().fef.nregions, 5);
}

TEST_F(Readers, MultiRegionFileFailures) {
  struct Case {
    const char* what;
    std::vector<sf::MultiFefRow> rows;
    std::string function;
    std::string message;
  };
  // Fields left out of a row take the fixture's defaults, so each case sets only what it breaks.
  // The model message shows the text after blanks are removed and letters lowered, and the
  // rectangle case fails because chip columns start at 1.
  std::vector<Case> cases = {
      {"model", {{0, 7}}, "FG1 + FG2", "Unknown FEF function: fg1+fg2\n"},
      {"region number", {{10000, 7}}, "FG1+FG2+FG3+FG4+FG5+FG6+FG7+FG8+FG9+FG10", "too many regions in fef file :"},
      {"negative region", {{-1, 7}}, "FG1+FG2+FG3+FG4+FG5+FG6+FG7+FG8+FG9+FG10", "negative REGNUM -1"},
      {"CCD", {{0, 10}}, "FG1+FG2+FG3+FG4+FG5+FG6+FG7+FG8+FG9+FG10", "CCD_ID 10 of region 0 is not 0..9"},
      {"rectangle", {{0, 7, 0, 8}}, "FG1+FG2+FG3+FG4+FG5+FG6+FG7+FG8+FG9+FG10", "chip rectangle of region 0"},
  };
  std::vector<sf::MultiFefRow> many(101, sf::MultiFefRow{});
  // The energies 1 to 101 all belong to region 0, one more than a region may hold.
  for (std::size_t i = 0; i < many.size(); ++i) many[i].energy = 1.0 + static_cast<double>(i);
  cases.push_back({"energies", many, "FG1+FG2+FG3+FG4+FG5+FG6+FG7+FG8+FG9+FG10", "region 0 has more than 100 energies"});
  for (const Case& c : cases) {
    const std::string path = dir_.file("bad.fef");
    sf::write_multi_fef(path, c.rows, c.function);
    args({});
    testing::internal::CaptureStderr();
    EXPECT_THROW(smearforge::loadfefdata_(path), util::ProgramExit) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: " + c.message), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(Readers, MultiRegionFileOfTooManyRows) {
  const std::string path = dir_.file("big.fef");
  // All these rows belong to one region, which would also break the limit of 100 energies. The
  // message expected here shows that the row count is checked first.
  std::vector<sf::MultiFefRow> rows(100001, sf::MultiFefRow{});
  sf::write_multi_fef(path, rows);
  testing::internal::CaptureStderr();
  EXPECT_THROW(smearforge::loadfefdata_(path), util::ProgramExit);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: NROWSMAX is too small in loadfefdata"),
            std::string::npos);
}

TEST_F(Readers, IndexSortOfShortValues) {
  const std::int16_t v[] = {5, 1, 3, 1, 9};
  int idx[5];
  smearforge::indexxi2_(5, v, idx);
  // The indices count from 1. Only the order of the values is checked because the two 1s may come
  // out either way round: 2, 4, 3, 1, 5 and 4, 2, 3, 1, 5 are both right.
  for (int j = 1; j < 5; ++j) EXPECT_LE(v[idx[j - 1] - 1], v[idx[j] - 1]);
}

TEST_F(Readers, GainTablesSortedPerRegionAndCountedPerCcd) {
  const std::string path = dir_.file("gain.fits");
  sf::write_gain(path, {{7, 1, 512, 1, 1024, {300, 100, 200}, {1200, 400, 800}},
                        {7, 513, 1024, 1, 1024, {100, 200}, {410, 820}},
                        {3, 1, 1024, 1, 1024, {100, 200}, {400, 800}}});
  testing::internal::CaptureStdout();
  smearforge::loadgain_(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load GAIN file: " + path + " OK\n");
  const auto& g = smearforge::state().gain;
  ASSERT_EQ(g.regions[7].size(), 2u);
  ASSERT_EQ(g.regions[3].size(), 1u);
  // The points are sorted by PHA and each energy moves with its PHA, so 300, 100, 200 with 1200,
  // 400, 800 becomes a rising curve in both columns.
  EXPECT_EQ(g.regions[7][0].pha, (std::vector<float>{100, 200, 300}));
  EXPECT_EQ(g.regions[7][0].energy, (std::vector<float>{400, 800, 1200}));
  // The result is the region's place among those of its CCD, counted from 1, with 0 for none.
  // Column 600 lies in the second rectangle of CCD 7, while CCD 4 has no rows at all.
  EXPECT_EQ(smearforge::find_gain_region(7, 600, 5), 2);
  EXPECT_EQ(smearforge::find_gain_region(7, 1, 1), 1);
  EXPECT_EQ(smearforge::find_gain_region(4, 1, 1), 0);
}

TEST_F(Readers, GainFileFailures) {
  struct Case {
    const char* what;
    std::vector<sf::GainRow> rows;
    int width;
    std::string message;
  };
  // The number after the rows is how many elements the PHA and ENERGY columns hold per row. The
  // first case breaks two rules, since 101 points exceed both the limit of 100 and the width of 4,
  // so its message fixes the order of the checks.
  std::vector<Case> cases = {
      {"points beyond 100", {{7, 1, 1, 1, 1, {}, {}, 101}}, 4, "increase array-2 size in loadgain"},
      {"points beyond the column", {{7, 1, 1, 1, 1, {1, 2}, {1, 2}, 5}}, 4, "NPOINTS 5 of row 1 does not fit the PHA and ENERGY"},
      {"negative points", {{7, 1, 1, 1, 1, {1, 2}, {1, 2}, -2}}, 4, "NPOINTS -2 of row 1 does not fit"},
      {"CCD", {{12, 1, 1, 1, 1, {1, 2}, {1, 2}}}, 4, "CCD_ID 12 of row 1 is not 0..9"},
  };
  // The limit is per CCD, so all 1025 rows are put on CCD 7.
  std::vector<sf::GainRow> many(1025, sf::GainRow{7, 1, 1, 1, 1, {1, 2}, {1, 2}});
  cases.push_back({"regions", many, 2, "too many regions in loadgain"});
  for (const Case& c : cases) {
    const std::string path = dir_.file("gain.fits");
    sf::write_gain(path, c.rows, c.width);
    args({});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_THROW(smearforge::loadgain_(path), util::ProgramExit) << c.what;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ERROR: " + c.message), std::string::npos) << c.what << ": " << err;
  }
}

TEST_F(Readers, GainFileOfTooManyRows) {
  const std::string path = dir_.file("gain.fits");
  // These rows also exceed what one CCD may hold, so the message shows that the total is checked
  // before the rows are sorted out by CCD. The line on standard output gives the rows found and
  // the most allowed.
  std::vector<sf::GainRow> rows(3073, sf::GainRow{7, 1, 1, 1, 1, {1, 2}, {1, 2}});
  sf::write_gain(path, rows, 2);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(smearforge::loadgain_(path), util::ProgramExit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Load GAIN file: " + path + " 3073 3072\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: increase array size in loadgain"), std::string::npos);
}

TEST_F(Readers, PhaToPiSplitsHalfChannels) {
  const float pha[] = {0, 1000}, en[] = {0, 4000};
  float p1, p2, p3;
  // The curve is 4 eV per PHA channel, so channel 102 is centred on 408 eV and its edges, half a
  // channel away, are at 406 and 410. Dividing by the 14.6 eV of a PI channel gives the lower
  // edge, the centre and the upper edge as PI positions.
  smearforge::pha_to_pi_float_(pha, en, 2, 102, p1, p2, p3);
  EXPECT_FLOAT_EQ(p1, 406.0f / 14.6f);
  EXPECT_FLOAT_EQ(p2, 408.0f / 14.6f);
  EXPECT_FLOAT_EQ(p3, 410.0f / 14.6f);
  std::vector<float> row(4097, 0.0f), pi(100001, 0.0f);
  row[102] = 1.0f;
  // The three positions are 27.808, 27.945 and 28.082, and a position between 27 and 28 belongs to
  // channel 28. The upper half is 0.137 wide with 0.055 of it below 28, hence the split of 0.4 to
  // 0.6. Each half counts 1, so the sum to divide by is 2.
  smearforge::pha_row_to_pi(row.data(), pha, en, 2, 1024, pi.data());
  // Lower half wholly to 28, upper half 0.4 to 28 and 0.6 to 29; normalised.
  EXPECT_NEAR(pi[28], 1.4 / 2.0, 2e-3);
  EXPECT_NEAR(pi[29], 0.6 / 2.0, 2e-3);
  EXPECT_NEAR(pi[28] + pi[29], 1.0, 1e-6);
}

TEST_F(Readers, PhaToPiDropsPositionsOutsideTheRowAndLeavesAnEmptyRowZero) {
  // A curve that runs far below 0 and far beyond the PI row.
  const float pha[] = {0, 4096}, en[] = {-1e6f, 1e8f};
  std::vector<float> row(4097, 1.0f), pi(100001, 0.0f);
  // One PHA channel spans about 24,700 eV here and the last lies near PI position 6.8 million, far
  // past the end of the array. Such positions must be dropped before they are used as an index.
  smearforge::pha_row_to_pi(row.data(), pha, en, 2, 1024, pi.data());
  for (int ch = 1; ch <= 1024; ++ch) ASSERT_TRUE(std::isfinite(pi[static_cast<std::size_t>(ch)]));
  std::vector<float> none(4097, 0.0f);
  // With nothing in the row the sum is 0, and dividing by it would fill the output with values
  // that are not numbers.
  smearforge::pha_row_to_pi(none.data(), pha, en, 2, 1024, pi.data());
  for (int ch = 0; ch <= 1024; ++ch) ASSERT_EQ(pi[static_cast<std::size_t>(ch)], 0.0f);
}

// Every entry of the region table is found from its place, and a place
// beyond the grids of the CCDs is in no entry.
TEST_F(Readers, RegionIndexFollowsTheTable) {
  // The place in the table is computed from the rows per CCD in y, so region_index and
  // region_table must be changed together. The size of the table is the answer for "not found",
  // which callers must test before using it as an index.
  for (const int t : {-90, -100, -120}) {
    int y[10];
    ASSERT_TRUE(smearforge::yccdbin_for(t, y));
    const std::vector<smearforge::RegionEntry> table = smearforge::region_table(y);
    for (std::size_t n = 0; n < table.size(); ++n)
      ASSERT_EQ(smearforge::region_index(y, table[n].ccdid, table[n].ccdx_code, table[n].ccdy_code), n) << t;
    // The places tried lie just outside a grid: CCDs -1 and 10, column 32 of CCD 7, column 16 of
    // CCD 5, and the first row past the last one of CCD 9.
    for (const auto& [ccd, ix, iy] : {std::array{-1, 0, 0}, std::array{10, 0, 0}, std::array{7, 32, 0},
                                      std::array{7, -1, 0}, std::array{7, 0, 32}, std::array{0, 0, -1},
                                      std::array{5, 16, 0}, std::array{9, 3, y[9]}})
      EXPECT_EQ(smearforge::region_index(y, ccd, ix, iy), table.size()) << t << " " << ccd << " " << ix << " " << iy;
  }
}

TEST_F(Readers, RegionGridAndNames) {
  int y[10];
  ASSERT_TRUE(smearforge::yccdbin_for(-120, y));
  EXPECT_EQ(smearforge::region_table(y).size(), 2304u);
  ASSERT_TRUE(smearforge::yccdbin_for(-100, y));
  EXPECT_EQ(smearforge::region_table(y).size(), 1312u);
  // A temperature between the supported ones is refused, not rounded to the nearest.
  EXPECT_FALSE(smearforge::yccdbin_for(-95, y));
  struct Case {
    int ccd, ix, iy, t;
    const char* name;
  } cases[] = {{7, 27, 12, -120, "acis7d_x03_y12_FP-120"},
               {0, 2, 5, -90, "acis0c_x00_y05_FP-90"},
               {5, 6, 3, -110, "acis5b_x02_y03_FP-110"},
               {2, 0, 0, -100, "acis2a_x00_y00_FP-100"}};
  // The letter and the x number come from splitting the column by the columns per letter. That is
  // 8 on CCD 7, so column 27 is letter d (27 / 8 = 3) and x03; 4 on CCD 5, so column 6 is b and
  // x02; and 1 on CCD 0, so column 2 is c and x00.
  for (const Case& c : cases) EXPECT_EQ(smearforge::fef_name(c.ccd, c.ix, c.iy, c.t), c.name);
  EXPECT_EQ(smearforge::ready_made_name(0, 1), "ccd0_y1-128.rmf");
  // A band is 128 chip rows and bands count from 1, so band 8 starts at 7 * 128 + 1 = 897.
  EXPECT_EQ(smearforge::ready_made_name(7, 8), "ccd7_y897-1024.rmf");
}

TEST_F(Readers, ThresholdKeepsTheHeaviestNinetyPercent) {
  const double a[] = {50, 10, 10, 10, 10, 4, 4, 2};
  // The search starts at a tenth of the heaviest weight, here 5. The weights above it add up to 50
  // + 4 * 10 = 90 of 100, which is just enough. The factor is written as 0.1f widened to 64 bits
  // because the plain 0.1 is a different number and would fail this comparison.
  EXPECT_DOUBLE_EQ(smearforge::region_threshold(a, 8, 100.0), static_cast<double>(0.1f) * 50.0);
  std::vector<double> b(26, 2.0);
  b[0] = 50.0;
  const double t = smearforge::region_threshold(b.data(), 26, 100.0);
  // Here 5 and 2.5 would both keep only the 50, half of the total. A quarter of the start, 1.25,
  // is below the 2s and keeps everything.
  EXPECT_DOUBLE_EQ(t, static_cast<double>(0.1f) * 50.0 / 4.0);
  const double c[] = {0.7, 0.3};
  EXPECT_LT(smearforge::region_threshold(c, 2, 1.0), 0.3);
}

// Weights beyond the range of 32-bit reals, and a total that is not a
// number: the search ends by construction (it stops the run on weights it
// cannot compare).
TEST_F(Readers, ThresholdOfWeightsBeyondThirtyTwoBits) {
  // 1e39 does not fit a 32-bit real and would become infinite there. In 64 bits the threshold is
  // 1e38, which drops the 1e37 and still keeps 2e39 of 2.01e39.
  const double big[] = {1e39, 1e39, 1e37};
  const double t = smearforge::region_threshold(big, 3, 2.01e39);
  EXPECT_DOUBLE_EQ(t, static_cast<double>(0.1f) * 1e39);
  const double inf[] = {std::numeric_limits<double>::infinity(), 1.0};
  testing::internal::CaptureStderr();
  // No threshold can be compared with an infinite weight in a useful way, so the run must stop
  // here; lowering the threshold again and again would not end.
  EXPECT_THROW(smearforge::region_threshold(inf, 2, std::numeric_limits<double>::infinity()), util::ProgramExit);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: "), std::string::npos);
}

TEST_F(Readers, ChildExitStatusIsSeen) {
  EXPECT_EQ(smearforge::run_outside_program({"true"}), 0);
  EXPECT_EQ(smearforge::run_outside_program({"false"}), 1);
  // -1 means that the program could not be started, which keeps it apart from any exit status a
  // program returns itself.
  EXPECT_EQ(smearforge::run_outside_program({"no-such-program-anywhere"}), -1);
  // Arguments are passed as they are: no shell sees them.
  const std::string marker = dir_.file("marker");
  // The whole string is one file name to the test program, which finds no such file and returns 1.
  // A shell would have split it at the semicolon and created the marker.
  EXPECT_EQ(smearforge::run_outside_program({"test", "-e", marker + "; touch " + marker}), 1);
  EXPECT_FALSE(testkit::file_exists(marker));
}

}  // namespace
