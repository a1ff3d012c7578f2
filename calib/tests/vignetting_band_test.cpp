// VignettingBand: the vignetting at a fixed list of energies, position after
// position, is bit for bit what successive hrma_vignetting_ calls give, and
// leaves the routine's state as those calls would, whatever calls of the
// routine come between two positions.
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "qe_test_support.h"
#include "testing/fixtures_calib_qe.h"

namespace {

using qetest::capture;
using qetest::start;

// Uneven grid energies (mid-points 0.3 .. 8 keV), angles 0 .. 20', azimuths
// 0 .. 300 (360 added by the reader); values that vary on every axis.
testkit::VignetBlock varying_block() {
  testkit::VignetBlock b;
  const std::vector<double> mid = {0.3, 0.8, 1.5, 2.0, 3.2, 4.5, 6.0, 8.0};
  for (double e : mid) {
    b.energ_lo.push_back(e - 0.1);
    b.energ_hi.push_back(e + 0.1);
  }
  b.theta = {0, 2, 5, 10, 15, 20};
  b.phi = {0, 60, 120, 180, 240, 300};
  for (double phi : b.phi)
    for (double theta : b.theta)
      for (double e : mid)
        b.vignet.push_back(1.0 - theta * (0.01 + 0.004 * e) +
                           0.002 * theta * std::sin(phi * M_PI / 180.0) + 0.0003 * phi / 60.0);
  return b;
}

// Below, inside and above the grid; on grid energies; repeats next to each
// other; a descending stretch; 23 energies, so not a multiple of four.
const std::vector<float> kEnergies = {1.5f, 1.5f, 0.1f, 0.3f, 0.55f, 0.8f, 1.1f, 1.1f,
                                      2.0f, 2.7f, 3.2f, 3.9f, 9.0f, 8.0f, 7.2f, 6.0f,
                                      5.1f, 4.5f, 2.2f, 0.9f, 0.9f, 12.0f, 0.05f};

struct Position {
  float theta, phi;
};
// On and off the grid, beyond its largest angle, at azimuth 0 and 360, and
// the same position twice.
const std::vector<Position> kPositions = {{3.0f, 100.0f}, {3.0f, 100.0f}, {0.0f, 0.0f},
                                          {12.5f, 359.0f}, {20.0f, 360.0f}, {26.0f, 45.0f},
                                          {5.0f, 60.0f},  {0.7f, 250.0f},  {17.3f, 181.0f}};

// What the routine's state shows of its last call.
struct Snapshot {
  int ie1, ie2, it1, it2, ip1, ip2;
  float we1, we2, wp1, wp2, eold, thetaold, phiold;
  bool have_e;
};
Snapshot snapshot() {
  const calib::HrmaVignettingState& s = calib::hrma_vignetting_state();
  return {s.ie1, s.ie2, s.it1, s.it2, s.ip1, s.ip2, s.we1, s.we2, s.wp1, s.wp2,
          s.eold, s.thetaold, s.phiold, s.have_e};
}
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
void expect_same_state(const Snapshot& a, const Snapshot& b, const std::string& where) {
  EXPECT_EQ(a.ie1, b.ie1) << where;
  EXPECT_EQ(a.ie2, b.ie2) << where;
  EXPECT_EQ(a.it1, b.it1) << where;
  EXPECT_EQ(a.it2, b.it2) << where;
  EXPECT_EQ(a.ip1, b.ip1) << where;
  EXPECT_EQ(a.ip2, b.ip2) << where;
  EXPECT_TRUE(same_bits(a.we1, b.we1)) << where;
  EXPECT_TRUE(same_bits(a.we2, b.we2)) << where;
  EXPECT_TRUE(same_bits(a.wp1, b.wp1)) << where;
  EXPECT_TRUE(same_bits(a.wp2, b.wp2)) << where;
  EXPECT_TRUE(same_bits(a.eold, b.eold)) << where;
  EXPECT_TRUE(same_bits(a.thetaold, b.thetaold)) << where;
  EXPECT_TRUE(same_bits(a.phiold, b.phiold)) << where;
  EXPECT_EQ(a.have_e, b.have_e) << where;
}

// One step of a run: a position evaluated at every energy, then, when
// between is set, one call of the routine at another energy and position
// (which moves its energy bracket away from the one the band last saw).
struct Step {
  Position at;
  bool between;
  float e, theta, phi;
};

struct Trace {
  std::vector<std::vector<float>> values;
  std::vector<Snapshot> states;
};

std::vector<Step> steps() {
  std::vector<Step> v;
  const float others[][3] = {{6.5f, 1.0f, 10.0f}, {0.2f, 9.0f, 300.0f}, {3.2f, 3.0f, 100.0f},
                             {1.7f, 0.0f, 0.0f}};
  for (std::size_t i = 0; i < kPositions.size(); ++i) {
    const bool between = i % 2 == 1;
    const float* o = others[i % 4];
    v.push_back({kPositions[i], between, o[0], o[1], o[2]});
  }
  return v;
}

Trace with_band(const std::vector<float>& energies, const std::vector<Step>& run,
                std::size_t max_cached = calib::kMaxVignBandCache) {
  Trace t;
  calib::VignettingBand band(energies, max_cached);
  for (const Step& s : run) {
    std::vector<float> out(energies.size(), -7.0f);
    const auto o = capture([&] { band.evaluate(s.at.theta, s.at.phi, out.data()); });
    EXPECT_EQ(o.status, -1) << o.err;
    t.values.push_back(out);
    t.states.push_back(snapshot());
    if (s.between) capture([&] { calib::hrma_vignetting_(s.e, s.theta, s.phi); });
  }
  return t;
}

Trace with_calls(const std::vector<float>& energies, const std::vector<Step>& run) {
  Trace t;
  for (const Step& s : run) {
    std::vector<float> out(energies.size(), -7.0f);
    const auto o = capture([&] {
      for (std::size_t k = 0; k < energies.size(); ++k)
        out[k] = calib::hrma_vignetting_(energies[k], s.at.theta, s.at.phi);
    });
    EXPECT_EQ(o.status, -1) << o.err;
    t.values.push_back(out);
    t.states.push_back(snapshot());
    if (s.between) capture([&] { calib::hrma_vignetting_(s.e, s.theta, s.phi); });
  }
  return t;
}

class VignettingBandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("vign.fits");
    testkit::write_axaf_vignet(file_, {varying_block()});
  }
  void TearDown() override { start({}); }

  // The two traces, each from a freshly loaded grid.
  void compare(const std::vector<float>& energies,
               std::size_t max_cached = calib::kMaxVignBandCache) {
    const std::vector<Step> run = steps();
    start({"hrma_vignetting=" + file_});
    const Trace want = with_calls(energies, run);
    start({"hrma_vignetting=" + file_});
    const Trace got = with_band(energies, run, max_cached);
    ASSERT_EQ(got.values.size(), want.values.size());
    for (std::size_t p = 0; p < run.size(); ++p) {
      const std::string where = "position " + std::to_string(p) + " (" +
                                std::to_string(run[p].at.theta) + "', " +
                                std::to_string(run[p].at.phi) + " deg)";
      for (std::size_t k = 0; k < energies.size(); ++k)
        EXPECT_TRUE(same_bits(got.values[p][k], want.values[p][k]))
            << where << ", energy " << energies[k] << " keV: " << got.values[p][k] << " vs "
            << want.values[p][k];
      expect_same_state(got.states[p], want.states[p], where);
    }
  }

  testkit::TempDir dir_;
  std::string file_;
};

TEST_F(VignettingBandTest, GivesTheRoutinesValuesBitForBitAndLeavesItsState) {
  compare(kEnergies);
}

// The values do vary over the band and the positions: a band that gave one
// value everywhere could not pass the comparison by chance.
TEST_F(VignettingBandTest, ValuesVaryOverEnergyAndPosition) {
  start({"hrma_vignetting=" + file_});
  const Trace t = with_band(kEnergies, steps());
  EXPECT_NE(t.values[0][3], t.values[0][10]);
  EXPECT_NE(t.values[0][10], t.values[3][10]);
  EXPECT_NE(t.values[3][10], t.values[8][10]);
}

// Lists of one, two, four and five energies: the first alone, and the
// lengths about one group of four.
TEST_F(VignettingBandTest, ShortListsToo) {
  for (std::size_t n : {1u, 2u, 4u, 5u, 9u}) {
    SCOPED_TRACE(n);
    compare(std::vector<float>(kEnergies.begin() + 2, kEnergies.begin() + 2 + static_cast<long>(n)));
  }
}

// A band whose copies would pass its bound makes the calls one by one: the
// same values and state.
TEST_F(VignettingBandTest, PastItsBoundTheBandMakesTheCallsOneByOne) {
  compare(kEnergies, 0);
  compare(kEnergies, 6 * 7 * 2 * kEnergies.size() - 1);
}

// The largest grid the reader takes (40 angles, 24 azimuths) at 40000
// energies would need 300 MB of copies: the band holds none of them.
TEST_F(VignettingBandTest, LargeGridAndManyEnergiesHoldNoCopies) {
  testkit::VignetBlock b;
  b.energ_lo = {0.5, 5.0};
  b.energ_hi = {1.5, 6.0};
  for (int t = 0; t < 40; ++t) b.theta.push_back(0.5 * t);
  for (int p = 0; p < 23; ++p) b.phi.push_back(15.0 * p);
  for (std::size_t i = 0; i < b.phi.size() * b.theta.size(); ++i) {
    b.vignet.push_back(1.0 - 0.001 * static_cast<double>(i % 40));
    b.vignet.push_back(0.9 - 0.001 * static_cast<double>(i % 40));
  }
  const std::string f = dir_.file("large.fits");
  testkit::write_axaf_vignet(f, {b});
  start({"hrma_vignetting=" + f});
  std::vector<float> energies(40000);
  for (std::size_t k = 0; k < energies.size(); ++k) energies[k] = 0.5f + 0.0002f * static_cast<float>(k);
  std::vector<float> out(energies.size()), want(energies.size());
  calib::VignettingBand band(energies);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto o = capture([&] {
    band.evaluate(7.3f, 100.0f, out.data());
    for (std::size_t k = 0; k < energies.size(); ++k)
      want[k] = calib::hrma_vignetting_(energies[k], 7.3f, 100.0f);
  });
  EXPECT_EQ(o.status, -1) << o.err;
  ASSERT_EQ(calib::hrma_vignetting_state().grid.ntheta * calib::hrma_vignetting_state().grid.nphi,
            40 * 24);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100L * 1024) << "kilobytes more at the peak";
  for (std::size_t k = 0; k < energies.size(); k += 997) EXPECT_TRUE(same_bits(out[k], want[k])) << k;
}

// The first evaluation loads the grid, with the routine's own message.
TEST_F(VignettingBandTest, FirstEvaluationLoadsTheGrid) {
  start({"hrma_vignetting=" + file_});
  calib::VignettingBand band(kEnergies);
  std::vector<float> out(kEnergies.size());
  const auto o = capture([&] { band.evaluate(3.0f, 100.0f, out.data()); });
  EXPECT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(o.err, "\nVignetting: " + file_ + "\n");
  EXPECT_TRUE(calib::hrma_vignetting_state().loaded);
}

}  // namespace
