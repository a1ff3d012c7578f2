/*
 * Checks how energy bins are made from a range spec or from a file of edges, and which grids are
 * refused. A spec goes through make() to make_energy_grid_, which fills a Grid, while
 * load_energy_grid_ and check_energy_grid are also called directly, with limits and arrays of the
 * test's own. Cases that must end the program run inside stops(), which hands back stderr so that
 * the whole message can be compared.
 */
#include "programs/areaforge/make_energy_grid.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/fixtures_areaforge.h"
#include "testing/run_capture.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

namespace af = testkit::areaforge;
using areaforge::kMaxEnergyBins;

// ne starts at -1, which no grid can have, so a count left unset shows up in the comparison.
struct Grid {
  int ne = -1;
  std::vector<float> elo, ehi;
};

// max lowers the bin limit, so a test can reach it with a handful of bins.
Grid make(const std::string& spec, int max = kMaxEnergyBins) {
  Grid g;
  areaforge::make_energy_grid_(spec, g.ne, g.elo, g.ehi, max);
  return g;
}

// Runs f, expecting a stop with status 1; returns what it wrote on stderr.
std::string stops(const std::function<void()>& f) {
  const testkit::Captured c = testkit::capture(f);
  // This check does not abort, so the message is still returned and compared when the status is
  // wrong.
  EXPECT_EQ(c.status, 1) << c.err;
  return c.err;
}

// elo and ehi are the expected lower and upper edges, bin by bin; the expected ne is the size of
// elo.
struct RangeCase {
  std::string spec;
  std::vector<float> elo, ehi;
};

class RangeGrid : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeGrid, BuildsTheBins) {
  const RangeCase& c = GetParam();
  const Grid g = make(c.spec);
  EXPECT_EQ(g.ne, static_cast<int>(c.elo.size()));
  // The loop below indexes the grid by the expected size, so a shorter grid has to end the test
  // here.
  ASSERT_EQ(g.elo.size(), c.elo.size());
  for (std::size_t i = 0; i < c.elo.size(); ++i) {
    // The edges are sums narrowed to 32 bits and may differ from the literals in the last digits.
    EXPECT_FLOAT_EQ(g.elo[i], c.elo[i]) << i;
    EXPECT_FLOAT_EQ(g.ehi[i], c.ehi[i]) << i;
  }
}

// A bin is made for each lower edge up to emax, so the last bin may reach past it: 1:2:0.5 ends
// with 2 to 2.5. With emax 2.2 the bins are the same, as the next lower edge would be 2.5. Colons
// and commas separate alike.
INSTANTIATE_TEST_SUITE_P(
    Specs, RangeGrid,
    ::testing::Values(RangeCase{"0.3:0.5:0.1", {0.3f, 0.4f, 0.5f}, {0.4f, 0.5f, 0.6f}},
                      RangeCase{"1:2:0.5", {1.0f, 1.5f, 2.0f}, {1.5f, 2.0f, 2.5f}},
                      RangeCase{"1,2,0.5", {1.0f, 1.5f, 2.0f}, {1.5f, 2.0f, 2.5f}},
                      RangeCase{"1:2.2:0.5", {1.0f, 1.5f, 2.0f}, {1.5f, 2.0f, 2.5f}},
                      // emax below the first upper edge: one bin.
                      RangeCase{"2:1:0.5", {2.0f}, {2.5f}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return "case" + std::to_string(info.index); });

// From 0.1 to 11 there are 1090 steps of 0.01, hence 1091 lower edges, the last one near 11.
TEST(MakeEnergyGrid, RangeEdgesAreAccumulatedIn64Bits) {
  const Grid g = make("0.1:11:0.01");
  ASSERT_EQ(g.ne, 1091);
  // The two closed forms cancel and leave the running sum of the lambda: 1000 additions in 64
  // bits, narrowed once. The comparison is exact, so rounding to 32 bits at each addition could
  // miss it.
  EXPECT_EQ(g.elo[1000], static_cast<float>(0.1 + 1000 * 0.01 - (0.1 + 1000 * 0.01 - [] {
                                             double e = 0.1;
                                             for (int i = 0; i < 1000; ++i) e += 0.01;
                                             return e;
                                           }())));
}

// A step of zero stays at emin and a negative one moves away from emax, so stepping would not get
// there.
TEST(MakeEnergyGrid, StepOfZeroOrLessStops) {
  for (const char* spec : {"1:2:0", "1:2:-0.1"}) {
    Grid g;
    const std::string err = stops([&] { make(spec); });
    EXPECT_EQ(err, std::string("\nERROR: the energy grid step must be a positive number in ") + spec +
                       "\n");
  }
}

TEST(MakeEnergyGrid, TooManyBinsStops) {
  // 0:10:1 asks for 11 bins against a limit of 5. The next spec asks for exactly its limit of 4,
  // from 0, 1, 2 and 3, and passes.
  EXPECT_EQ(stops([] { make("0:10:1", 5); }), "\nERROR: increase nechanmax\n");
  EXPECT_EQ(make("0:3.5:1", 4).ne, 4);
}

// Both limits are inclusive: 0.5 and 7 stay, and the four edges kept give three bins. Without
// limits 9 is kept and 12 dropped; with emax=2 the edges 0.2, 0.5 and 1 give two bins.
TEST(MakeEnergyGrid, FileFormKeepsEdgesInsideTheRange) {
  testkit::TempDir dir;
  const std::string f = af::write_edges(dir, "edges.txt", {0.2, 0.5, 1.0, 3.0, 7.0, 9.0, 12.0});
  Grid g = make(f + ",emin=0.5,emax=7");
  EXPECT_EQ(g.ne, 3);
  EXPECT_EQ(g.elo, (std::vector<float>{0.5f, 1.0f, 3.0f}));
  EXPECT_EQ(g.ehi, (std::vector<float>{1.0f, 3.0f, 7.0f}));
  g = make(f);
  EXPECT_EQ(g.ne, 5);
  EXPECT_EQ(g.elo, (std::vector<float>{0.2f, 0.5f, 1.0f, 3.0f, 7.0f}));
  EXPECT_EQ(g.ehi, (std::vector<float>{0.5f, 1.0f, 3.0f, 7.0f, 9.0f}));
  g = make(f + ",emax=2");
  EXPECT_EQ(g.ne, 2);
}

// The number after "emin=" or "emax=" is read in free format: blanks before
// it are skipped.
TEST(MakeEnergyGrid, FileFormLimitsMayFollowTheirKeyAfterBlanks) {
  testkit::TempDir dir;
  const std::string f = af::write_edges(dir, "edges.txt", {0.2, 0.5, 1.0, 3.0, 7.0, 9.0, 12.0});
  const Grid g = make(f + ",emin= 0.5,emax=  7");
  EXPECT_EQ(g.ne, 3);
  EXPECT_EQ(g.elo, (std::vector<float>{0.5f, 1.0f, 3.0f}));
  EXPECT_EQ(g.ehi, (std::vector<float>{1.0f, 3.0f, 7.0f}));
}

// Only 5 lies within the default range, and one edge bounds no bin.
TEST(MakeEnergyGrid, SingleEdgeInsideTheRangeStops) {
  testkit::TempDir dir;
  const std::string f = af::write_edges(dir, "one.txt", {5.0, 20.0, 30.0});
  EXPECT_EQ(stops([&] { make(f); }), "\nERROR: no energy grid in " + f + "\n");
}

TEST(MakeEnergyGrid, MissingFileStops) {
  testkit::TempDir dir;
  const std::string f = dir.file("absent.txt");
  EXPECT_EQ(stops([&] { make(f); }), "\nERROR: cannot open the energy grid file " + f + "\n");
  // A range that does not read as three numbers is taken as a file name.
  EXPECT_EQ(stops([] { make("1:2"); }), "\nERROR: cannot open the energy grid file 1:2\n");
}

// The edges read are 0.5, 1 and 2, since text after the number is ignored. The line without a
// number ends the reading, so 3.0 is not reached.
TEST(LoadEnergyGrid, StopsAtTheFirstUnreadableLineAndSkipsBlankLines) {
  testkit::TempDir dir;
  const std::string f = dir.write("e.txt", "0.5 first\n\n1.0\n2.0,extra\nnot a number\n3.0\n");
  Grid g;
  areaforge::load_energy_grid_(f, 0.0, 11.0, g.elo, g.ehi, g.ne, kMaxEnergyBins);
  EXPECT_EQ(g.ne, 2);
  EXPECT_EQ(g.elo, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(g.ehi, (std::vector<float>{1.0f, 2.0f}));
}

// Edges must rise strictly: a repeated edge, as 2 here, would make a bin of no width.
TEST(LoadEnergyGrid, GridThatIsNotAscendingStops) {
  testkit::TempDir dir;
  const std::string f = af::write_edges(dir, "down.txt", {1.0, 2.0, 1.5, 3.0});
  Grid g;
  EXPECT_EQ(stops([&] { areaforge::load_energy_grid_(f, 0.0, 11.0, g.elo, g.ehi, g.ne, 100); }),
            "\nERROR: the energy grid is not ascending in " + f + "\n");
  const std::string eq = af::write_edges(dir, "equal.txt", {1.0, 2.0, 2.0});
  EXPECT_EQ(stops([&] { areaforge::load_energy_grid_(eq, 0.0, 11.0, g.elo, g.ehi, g.ne, 100); }),
            "\nERROR: the energy grid is not ascending in " + eq + "\n");
}

// The maximum counts edges here, not bins: five edges are refused at 4 and taken at 5, where they
// give four bins.
TEST(LoadEnergyGrid, MoreEdgesThanTheMaximumStop) {
  testkit::TempDir dir;
  const std::string f = af::write_edges(dir, "e.txt", {1, 2, 3, 4, 5});
  Grid g;
  EXPECT_EQ(stops([&] { areaforge::load_energy_grid_(f, 0.0, 11.0, g.elo, g.ehi, g.ne, 4); }),
            "\nERROR: increase nechanmax\n");
  areaforge::load_energy_grid_(f, 0.0, 11.0, g.elo, g.ehi, g.ne, 5);
  EXPECT_EQ(g.ne, 4);
}

TEST(CheckEnergyGrid, AcceptsAscendingAndRefusesOthers) {
  areaforge::check_energy_grid({1, 2, 3}, {2, 3, 4}, 3, "x");
  EXPECT_EQ(stops([] { areaforge::check_energy_grid({1, 3, 2}, {3, 4, 5}, 3, "r.rmf"); }),
            "\nERROR: the energy grid is not ascending in r.rmf\n");
  // The lower edges rise, but the second bin runs from 2 to 2.
  EXPECT_EQ(stops([] { areaforge::check_energy_grid({1, 2}, {2, 2}, 2, "r.rmf"); }),
            "\nERROR: the energy grid is not ascending in r.rmf\n");
}

// Zero is allowed and 1000 is not, while 999.9 still passes. The message counts bins from 1 and
// names the offending edge, be it the lower or the upper one.
TEST(CheckEnergyGrid, EdgesAreEnergiesOf0To1000Kev) {
  areaforge::check_energy_grid({0, 500}, {500, 999.9f}, 2, "x");
  EXPECT_EQ(stops([] { areaforge::check_energy_grid({-0.5f, 1}, {1, 2}, 2, "e.txt"); }),
            "\nERROR: bin 1 of the energy grid of e.txt has an edge of -0.5 keV, not an energy of 0 "
            "to 1000 keV\n");
  EXPECT_EQ(stops([] { areaforge::check_energy_grid({1, 2}, {2, 1000}, 2, "e.txt"); }),
            "\nERROR: bin 2 of the energy grid of e.txt has an edge of 1000 keV, not an energy of 0 "
            "to 1000 keV\n");
}

}  // namespace
