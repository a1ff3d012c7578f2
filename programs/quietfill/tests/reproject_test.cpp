// The generator, the polar form and the projection in single precision.
#include <gtest/gtest.h>

#include <cstdint>

#include "programs/quietfill/quietfill.h"

namespace {

using quietfill::det2sky_;
using quietfill::pick_record;
using quietfill::theta_phi_;
using quietfill::urand_;

TEST(Urand, FirstStatesFromTheSeed) {
  std::int32_t iy = 111;
  const std::int32_t states[] = {1186988850, 1478512897, 1294145036};
  const float values[] = {0.55273473f, 0.68848622f, 0.60263324f};
  for (int k = 0; k < 3; ++k) {
    const float u = urand_(iy);
    EXPECT_EQ(iy, states[k]) << k;
    EXPECT_FLOAT_EQ(u, values[k]) << k;
  }
}

TEST(Urand, EqualsTheLinearCongruenceModTwoToThe31) {
  std::int32_t iy = 111;
  std::uint64_t ref = 111;
  for (int k = 0; k < 100000; ++k) {
    const float u = urand_(iy);
    ref = (660258821ull * ref + 912703751ull) % 2147483648ull;
    ASSERT_EQ(static_cast<std::uint64_t>(iy), ref) << k;
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
}

TEST(Urand, TopStatesRoundToOne) {
  // A state of 2^31 - 64 or more converts to the float 2^31, so u = 1 exactly.
  EXPECT_EQ(static_cast<float>(2147483647 - 63) * (0.5f / 1073741824.0f), 1.0f);
  EXPECT_LT(static_cast<float>(2147483647 - 64 - 64) * (0.5f / 1073741824.0f), 1.0f);
}

struct PickCase {
  float u;
  int npts;
  int j;
};
class PickRecord : public ::testing::TestWithParam<PickCase> {};
TEST_P(PickRecord, RunsFromOneToNpts) {
  EXPECT_EQ(pick_record(GetParam().u, GetParam().npts), GetParam().j);
}
INSTANTIATE_TEST_SUITE_P(Cases, PickRecord,
                         ::testing::Values(PickCase{0.0f, 3, 1}, PickCase{0.33f, 3, 1},
                                           PickCase{0.34f, 3, 2}, PickCase{0.99f, 3, 3},
                                           PickCase{1.0f, 3, 3}, PickCase{0.0f, 1, 1},
                                           PickCase{0.5f, 1, 1}, PickCase{1.0f, 1, 1}));

struct PolarCase {
  float x0, y0, x, y;
  float r, phi;
};
class ThetaPhi : public ::testing::TestWithParam<PolarCase> {};
TEST_P(ThetaPhi, RadiusAndAzimuth) {
  const PolarCase& c = GetParam();
  float r = -5, phi = -5;
  theta_phi_(c.x0, c.y0, c.x, c.y, r, phi);
  EXPECT_FLOAT_EQ(r, c.r);
  EXPECT_NEAR(phi, c.phi, 1e-4);
  EXPECT_GE(phi, 0.0f);
  EXPECT_LT(phi, 360.0f);
}
INSTANTIATE_TEST_SUITE_P(Cases, ThetaPhi,
                         ::testing::Values(PolarCase{4096.5f, 4096.5f, 4096.5f, 4096.5f, 0, 0},
                                           PolarCase{0, 0, 1, 0, 1, 0},
                                           PolarCase{0, 0, 0, 1, 1, 90},
                                           PolarCase{0, 0, 0, -1, 1, 270},
                                           PolarCase{0, 0, -1, 0, 1, 180}));

TEST(ThetaPhi, RightOfCentreWrapsToExactlyZero) {
  float r = 0, phi = -1;
  theta_phi_(0, 0, 1, 0, r, phi);
  EXPECT_EQ(phi, 0.0f);
}

TEST(ThetaPhi, NotANumberGivesZeroAzimuth) {
  float r = 0, phi = -1;
  theta_phi_(0, 0, __builtin_nanf(""), 0, r, phi);
  EXPECT_EQ(phi, 0.0f);
}

struct SkyCase {
  const char* name;
  float detx, dety, xoff, yoff, roll, stf_y, stf_z;
  float x, y;
  float tol;
};
class Det2Sky : public ::testing::TestWithParam<SkyCase> {};
TEST_P(Det2Sky, Projects) {
  const SkyCase& c = GetParam();
  float x = 0, y = 0;
  det2sky_(c.detx, c.dety, c.xoff, c.yoff, c.roll, c.stf_y, c.stf_z, x, y);
  EXPECT_NEAR(x, c.x, c.tol) << c.name;
  EXPECT_NEAR(y, c.y, c.tol) << c.name;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Det2Sky,
    ::testing::Values(
        SkyCase{"centre", 4096.5f, 4096.5f, 0, 0, 0, 0, 0, 4096.5f, 4096.5f, 0.0f},
        SkyCase{"x offset", 4096.5f, 4096.5f, 10, 0, 0, 0, 0, 4106.5f, 4096.5f, 0.0f},
        SkyCase{"y offset", 4096.5f, 4096.5f, 0, -7, 0, 0, 0, 4096.5f, 4089.5f, 0.0f},
        SkyCase{"r 10 phi 0", 4106.5f, 4096.5f, 0, 0, 0, 0, 0, 4106.5f, 4096.5f, 1e-3f},
        SkyCase{"roll 90 stf_y 1", 4096.5f, 4096.5f, 0, 0, 90, 1, 0, 4096.5f, 4096.5f - 41.6892f,
                1e-3f},
        SkyCase{"roll 0 stf_z 1", 4096.5f, 4096.5f, 0, 0, 0, 0, 1, 4096.5f, 4096.5f - 41.6892f,
                1e-3f},
        // turned by 360 - 90 degrees: +x on the detector becomes -y on the sky
        SkyCase{"roll 90 turns", 4106.5f, 4096.5f, 0, 0, 90, 0, 0, 4096.5f, 4086.5f, 1e-3f}));

TEST(Det2Sky, CentreIsExactWithZeroOffsets) {
  float x = 0, y = 0;
  det2sky_(4096.5f, 4096.5f, 0, 0, 0, 0, 0, x, y);
  EXPECT_EQ(x, 4096.5f);
  EXPECT_EQ(y, 4096.5f);
}

TEST(Names, ColumnKeys) {
  EXPECT_EQ(quietfill::column_key("TCTYP", 5), "TCTYP5");
  EXPECT_EQ(quietfill::column_key("TCTYP", 12), "TCTYP12");
}

TEST(Names, AimpointText) {
  EXPECT_EQ(quietfill::aimpoint_text(-0.7847f, 0.0f, -190.1422f), "-0.7847,0.0000,-190.1422");
}

}  // namespace
