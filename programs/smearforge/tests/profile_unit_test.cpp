// The redistribution profile: interpolation in energy and the rows built
// from Gaussian components.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/profile.h"
#include "programs/smearforge/state.h"
#include "util/program_exit.h"

namespace {

using smearforge::Components;
using smearforge::FefTable;

// Checks the profile step in two halves: find_coeff_ turns a FEF table and an energy into one set
// of components, and fill_in_matr_ turns components into a row over channels 0 to 1024. Hand-made
// tables and components stand in for files, so each expected number can be worked out from the
// inputs. In the components slot 0 is the channel window and the Gaussians start at slot 1.
// Parameters such as rmfshift are process-wide, so a test that needs one must set it through args
// before it builds the row.
class Profile : public ::testing::Test {
 protected:
  void SetUp() override { util::set_process_arguments({"smearforge"}); }
  void args(std::vector<std::string> a) {
    a.insert(a.begin(), "smearforge");
    // The parameter state is reset before the new arguments go in, so nothing from an earlier
    // test's command line carries over.
    params::reset_for_tests();
    util::set_process_arguments(a);
  }
};

// Fills only component 2, the first Gaussian, which find_coeff_ returns in slot 1. The widths 10,
// 20, 40 rise unevenly, so using the wrong pair of rows gives a wrong number: 2.5 must give 20 +
// 0.5 * 20 = 30.
FefTable three_energies() {
  FefTable t;
  t.resize(10);
  t.nfef = 3;
  const float e[] = {1, 2, 3}, w[] = {10, 20, 40};
  for (int r = 1; r <= 3; ++r) {
    t.energy[static_cast<std::size_t>(r - 1)] = e[r - 1];
    t.fwhm[t.at(r, 2)] = w[r - 1];
    t.pos[t.at(r, 2)] = 100.0f * static_cast<float>(r);
    t.ampl[t.at(r, 2)] = 1.0f;
  }
  return t;
}

TEST_F(Profile, InterpolatesLinearlyAndTakesTheEndRowsOutside) {
  const FefTable t = three_energies();
  struct Case {
    float e, fwhm;
  } cases[] = {{2.5f, 30.0f}, {0.5f, 10.0f}, {1.0f, 10.0f}, {3.0f, 40.0f}, {7.0f, 40.0f}, {1.5f, 15.0f}};
  for (const Case& c : cases) {
    Components out;
    smearforge::find_coeff_(c.e, t, out);
    EXPECT_FLOAT_EQ(out.fwhm[1], c.fwhm) << c.e;
  }
}

TEST_F(Profile, OneEnergyTableStandsForEveryEnergy) {
  FefTable t = three_energies();
  // Rows 2 and 3 stay in the storage; only nfef says they are not in use, so a width other than 10
  // would mean a read past nfef.
  t.nfef = 1;
  for (float e : {0.5f, 1.0f, 9.0f}) {
    Components out;
    smearforge::find_coeff_(e, t, out);
    EXPECT_FLOAT_EQ(out.fwhm[1], 10.0f);
  }
}

TEST_F(Profile, TwoEnergyTableInterpolatesBetweenThem) {
  FefTable t = three_energies();
  t.nfef = 2;
  // Energy 4 must give 20, the last row in use, and not the 40 still stored in row 3.
  for (auto [e, w] : {std::pair{1.5f, 15.0f}, std::pair{1.25f, 12.5f}, std::pair{0.5f, 10.0f}, std::pair{4.0f, 20.0f}}) {
    Components out;
    smearforge::find_coeff_(e, t, out);
    EXPECT_FLOAT_EQ(out.fwhm[1], w) << e;
  }
}

TEST_F(Profile, EmptyTableStops) {
  FefTable t;
  t.nfef = 0;
  Components out;
  EXPECT_THROW(smearforge::find_coeff_(1.0f, t, out), util::ProgramExit);
}

// Slot 0 carries the window: its fwhm is the lowest channel and its pos the highest. The default
// FWHM of 2.35482 makes sigma exactly one channel, so distances in channels are distances in
// sigma.
Components one_gaussian(float pos, float fwhm = 2.35482f, float lo = 1, float hi = 1024) {
  Components c;
  c.fwhm[0] = lo;
  c.pos[0] = hi;
  c.ampl[0] = 1.0f;
  c.fwhm[1] = fwhm;
  c.pos[1] = pos;
  c.ampl[1] = 1.0f;
  return c;
}

TEST_F(Profile, SingleGaussianRowIsNormalisedAndCutAtSevenSigma) {
  std::vector<float> row(1025);
  smearforge::fill_in_matr_(row.data(), 1024, one_gaussian(100), -10000.0f);
  int peak = 0;
  for (int j = 0; j <= 1024; ++j)
    if (row[static_cast<std::size_t>(j)] > row[static_cast<std::size_t>(peak)]) peak = j;
  EXPECT_EQ(peak, 100);
  EXPECT_NEAR(row[101], row[100] * std::exp(-0.5f), 1e-7);
  EXPECT_FLOAT_EQ(row[99], row[101]);
  // A channel is kept while 0.5 * z * z is below 25: seven channels off gives 24.5 and stays,
  // eight gives 32 and is cut.
  EXPECT_GT(row[93], 0.0f);
  EXPECT_GT(row[107], 0.0f);
  EXPECT_EQ(row[92], 0.0f);
  EXPECT_EQ(row[108], 0.0f);
  double sum = 0;
  for (float v : row) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-6);
}

TEST_F(Profile, RmfshiftMovesThePeak) {
  args({"rmfshift=2"});
  std::vector<float> row(1025);
  smearforge::fill_in_matr_(row.data(), 1024, one_gaussian(100), -10000.0f);
  EXPECT_GT(row[102], row[101]);
  EXPECT_FLOAT_EQ(row[101], row[103]);
}

TEST_F(Profile, RowsThatStayZero) {
  struct Case {
    const char* what;
    Components c;
    float emin;
  };
  Components off = one_gaussian(100);
  off.ampl[1] = 0.0f;
  Components zero_width = one_gaussian(100, 0.0f);
  // A centre equal to eminrmf is dropped too, so only a centre strictly above it contributes.
  std::vector<Case> cases = {{"centre below eminrmf", one_gaussian(40), 50.0f},
                             {"centre at eminrmf", one_gaussian(50), 50.0f},
                             {"amplitude 0", off, -10000.0f},
                             {"FWHM 0", zero_width, -10000.0f},
                             {"outside the window", one_gaussian(2000), -10000.0f}};
  for (const Case& c : cases) {
    // Starting from 5 shows that the row is cleared even when no component contributes.
    std::vector<float> row(1025, 5.0f);
    smearforge::fill_in_matr_(row.data(), 1024, c.c, c.emin);
    for (float v : row) ASSERT_EQ(v, 0.0f) << c.what;
  }
}

TEST_F(Profile, WindowDecidesWhetherChannelZeroReceives) {
  std::vector<float> row(1025);
  smearforge::fill_in_matr_(row.data(), 1024, one_gaussian(0, 2.35482f, 1, 1024), -10000.0f);
  EXPECT_EQ(row[0], 0.0f);
  EXPECT_GT(row[1], 0.0f);
  smearforge::fill_in_matr_(row.data(), 1024, one_gaussian(0, 2.35482f, 0, 1024), -10000.0f);
  EXPECT_GT(row[0], row[1]);
}

// The FEF readers refuse amplitudes that are not numbers, so a row is
// built from switched-off (0) or usable components only.
TEST_F(Profile, SwitchedOffComponentsAreSkipped) {
  Components c = one_gaussian(100);
  for (int k = 8; k <= 11; ++k) {
    c.pos[k - 1] = 500;
    c.fwhm[k - 1] = 5;
    c.ampl[k - 1] = 0;
  }
  std::vector<float> row(1025);
  smearforge::fill_in_matr_(row.data(), 1024, c, -10000.0f);
  EXPECT_EQ(row[500], 0.0f);
  double sum = 0;
  for (float v : row) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  // Slot 9 is component 10, one of those switched off above; an amplitude alone brings it back.
  c.ampl[9] = 0.5f;
  smearforge::fill_in_matr_(row.data(), 1024, c, -10000.0f);
  EXPECT_GT(row[500], 0.0f);
}

TEST_F(Profile, ChannelLoopLimitedToTheGaussianGivesTheFullSum) {
  // Two Gaussians summed channel by channel over the whole window.
  Components c = one_gaussian(300, 30.0f);
  c.fwhm[2] = 7.5f;
  c.pos[2] = 320.25f;
  c.ampl[2] = 0.3f;
  std::vector<float> row(1025);
  smearforge::fill_in_matr_(row.data(), 1024, c, -10000.0f);
  std::vector<float> ref(1025, 0.0f);
  // The cut leaves channels 210 to 390 for the first Gaussian and 298 to 342 for the second, so
  // the two overlap and both ends of each lie inside the window.
  const float s1 = 30.0f / 2.35482f, s2 = 7.5f / 2.35482f;
  for (int j = 1; j <= 1024; ++j) {
    float z = (static_cast<float>(j) - 300.0f) / s1, q = 0.5f * z * z;
    if (q < 25.0f) ref[static_cast<std::size_t>(j)] = ref[static_cast<std::size_t>(j)] + 1.0f * 1.0f * std::exp(-q);
    z = (static_cast<float>(j) - 320.25f) / s2;
    q = 0.5f * z * z;
    if (q < 25.0f) ref[static_cast<std::size_t>(j)] = ref[static_cast<std::size_t>(j)] + 1.0f * 0.3f * std::exp(-q);
  }
  // The comparison below is exact, so the reference must add in 32-bit reals and in rising channel
  // order; a 64-bit sum could differ in the last bit.
  float sum = 0.0f;
  for (float v : ref) sum += v;
  for (int j = 0; j <= 1024; ++j) ASSERT_EQ(row[static_cast<std::size_t>(j)], ref[static_cast<std::size_t>(j)] / sum) << j;
}

}  // namespace
