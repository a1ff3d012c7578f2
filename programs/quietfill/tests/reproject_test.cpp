// The generator, the polar form and the projection in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "programs/quietfill/quietfill.h"
#include "testing/case_name.h"

namespace {

using quietfill::det2sky_;
using quietfill::pick_record;
using quietfill::theta_phi_;
using quietfill::urand_;

// urand_ advances the state it is given by reference and returns that new state scaled by 2^-31.
// From 111 the state becomes (660258821 * 111 + 912703751) mod 2^31 = 1186988850, and 1186988850 /
// 2^31 = 0.552735. Both the state and the value are pinned, as later draws depend on the state
// alone.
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
    // The reference runs in 64 bits: the state stays below 2^31 and the multiplier below 2^30, so
    // the product plus the increment cannot overflow. A negative iy would turn into a huge
    // unsigned number in the comparison and fail there.
    ref = (660258821ull * ref + 912703751ull) % 2147483648ull;
    ASSERT_EQ(static_cast<std::uint64_t>(iy), ref) << k;
    ASSERT_GE(u, 0.0f);
    // The upper bound is inclusive because the conversion of the state to float can round up to
    // 2^31.
    ASSERT_LE(u, 1.0f);
  }
}

TEST(Urand, TopStatesRoundToOne) {
  // A state of 2^31 - 64 or more converts to the float 2^31, so u = 1 exactly.
  EXPECT_EQ(static_cast<float>(2147483647 - 63) * (0.5f / 1073741824.0f), 1.0f);
  // Floats just below 2^31 lie 128 apart. 2^31 - 64 is halfway between two of them and goes to the
  // even one, 2^31, while the 2^31 - 129 used here rounds to 2^31 - 128 and stays under 1.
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
                                           PickCase{0.5f, 1, 1}, PickCase{1.0f, 1, 1}),
                         [](const auto& info) {
                           // googletest wants a distinct name for each case of a suite; u alone
                           // would not do, as 0 and 1 both occur with npts 3 and npts 1.
                           return testkit::case_name("u", info.param.u, "npts", info.param.npts);
                         });

// Centre (x0, y0), point (x, y), then the expected radius and the azimuth in degrees, counted from
// +x towards +y.
struct PolarCase {
  float x0, y0, x, y;
  float r, phi;
};
class ThetaPhi : public ::testing::TestWithParam<PolarCase> {};
TEST_P(ThetaPhi, RadiusAndAzimuth) {
  const PolarCase& c = GetParam();
  // Both outputs start at -5, a value that no case expects, so an output left unwritten fails.
  float r = -5, phi = -5;
  theta_phi_(c.x0, c.y0, c.x, c.y, r, phi);
  EXPECT_FLOAT_EQ(r, c.r);
  EXPECT_NEAR(phi, c.phi, 1e-4);
  EXPECT_GE(phi, 0.0f);
  // The azimuth range is half open: straight down must come out as 270, not -90, and a full turn
  // as 0, not 360.
  EXPECT_LT(phi, 360.0f);
}
INSTANTIATE_TEST_SUITE_P(Cases, ThetaPhi,
                         ::testing::Values(PolarCase{4096.5f, 4096.5f, 4096.5f, 4096.5f, 0, 0},
                                           PolarCase{0, 0, 1, 0, 1, 0},
                                           PolarCase{0, 0, 0, 1, 1, 90},
                                           PolarCase{0, 0, 0, -1, 1, 270},
                                           PolarCase{0, 0, -1, 0, 1, 180}),
                         [](const auto& info) {
                           const PolarCase& c = info.param;
                           return testkit::case_name("dx", c.x - c.x0, "dy", c.y - c.y0);
                         });

TEST(ThetaPhi, RightOfCentreWrapsToExactlyZero) {
  float r = 0, phi = -1;
  theta_phi_(0, 0, 1, 0, r, phi);
  EXPECT_EQ(phi, 0.0f);
}

// A NaN coordinate must not leak into the azimuth; the radius is left unchecked here.
TEST(ThetaPhi, NotANumberGivesZeroAzimuth) {
  float r = 0, phi = -1;
  theta_phi_(0, 0, __builtin_nanf(""), 0, r, phi);
  EXPECT_EQ(phi, 0.0f);
}

// Inputs of the projection, the expected sky position and its tolerance. A tol of 0 demands exact
// equality, which the cases at the centre without SIM offsets can meet because no angle enters
// their result.
struct SkyCase {
  const char* name;
  float detx, dety, xoff, yoff, roll, stf_y, stf_z;
  float x, y;
  float tol;
};
class Det2Sky : public ::testing::TestWithParam<SkyCase> {};
// Worked case "roll 30 both", with stf_y = 2 and stf_z = 1: x moves by 41.6892 * (2 * 0.8660254 -
// 0.5) = 51.363 pixels and y by -41.6892 * (2 * 0.5 + 0.8660254) = -77.793 pixels.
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
        // The SIM offsets' part of x: +stf_y cos(roll) - stf_z sin(roll).
        SkyCase{"roll 0 stf_y 1", 4096.5f, 4096.5f, 0, 0, 0, 1, 0, 4096.5f + 41.6892f, 4096.5f,
                1e-3f},
        SkyCase{"roll 90 stf_z 1", 4096.5f, 4096.5f, 0, 0, 90, 0, 1, 4096.5f - 41.6892f, 4096.5f,
                1e-3f},
        SkyCase{"roll 30 both", 4096.5f, 4096.5f, 0, 0, 30, 2, 1,
                4096.5f + 41.6892f * (2 * 0.8660254f - 0.5f), 4096.5f - 41.6892f * (1 + 0.8660254f),
                1e-3f},
        // turned by 360 - 90 degrees: +x on the detector becomes -y on the sky
        SkyCase{"roll 90 turns", 4106.5f, 4096.5f, 0, 0, 90, 0, 0, 4096.5f, 4086.5f, 1e-3f}),
    [](const auto& info) { return testkit::case_name(info.param.name); });

// The results in single precision, bit for bit: they depend on the constants
// 3.1415925 (not the float nearest to pi), 0.017453292 and 41.6892 and on the
// order of the operations. Each case also lies within 3e-3 pixels (the
// rounding of a float angle at a radius of 2000 pixels) of the projection
// in double precision with the true pi.
struct ExactSkyCase {
  float detx, dety, xoff, yoff, roll, stf_y, stf_z;
  float x, y;
};
class Det2SkyExact : public ::testing::TestWithParam<ExactSkyCase> {};
TEST_P(Det2SkyExact, BitForBit) {
  const ExactSkyCase& c = GetParam();
  float x = 0, y = 0;
  det2sky_(c.detx, c.dety, c.xoff, c.yoff, c.roll, c.stf_y, c.stf_z, x, y);
  // EXPECT_EQ has no tolerance, and the hexadecimal literals of the cases name each float without
  // any decimal rounding.
  EXPECT_EQ(x, c.x);
  EXPECT_EQ(y, c.y);
  const double pi = std::acos(-1.0);
  const double dx = c.detx - 4096.5, dy = c.dety - 4096.5;
  const double r = std::hypot(dx, dy), a = c.roll * pi / 180.0;
  // The roll is subtracted from the azimuth, so at roll 90 a point on +x lands at -90 degrees, on
  // -y.
  const double psi = std::atan2(dy, dx) - a;
  const double xd = 41.6892 * (c.stf_y * std::cos(a) - c.stf_z * std::sin(a)) + c.xoff +
                    r * std::cos(psi) + 4096.5;
  const double yd = 4096.5 + r * std::sin(psi) -
                    41.6892 * (c.stf_y * std::sin(a) + c.stf_z * std::cos(a)) + c.yoff;
  // This independent check guards the pinned floats themselves: values copied from a wrong
  // projection would pass the exact comparison but not this one.
  EXPECT_NEAR(x, xd, 3e-3);
  EXPECT_NEAR(y, yd, 3e-3);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, Det2SkyExact,
    ::testing::Values(
        ExactSkyCase{6000.25f, 2500.75f, 3.5f, -2.25f, 123.25f, 0.37f, -1.13f, 0x1.b627ccp+10f,
                     0x1.a14c34p+11f},
        ExactSkyCase{1000.5f, 7000.25f, -1.5f, 0.75f, 287.5f, -0.8f, 0.45f, 0x1.9285c8p+8f,
                     0x1.ef1116p+10f},
        ExactSkyCase{4100.5f, 4099.5f, 0, 0, 30.0f, 1.0f, 1.0f, 0x1.014b92p+12f,
                     0x1.f904cap+11f}),
    [](const auto& info) { return testkit::case_name("det", info.param.detx, info.param.dety); });

// 45 degrees comes out one float above 45 with the constant 3.1415925.
TEST(ThetaPhi, AzimuthWithTheSinglePrecisionPi) {
  float r = 0, phi = 0;
  theta_phi_(0, 0, 1, 1, r, phi);
  EXPECT_EQ(phi, 0x1.680002p+5f);
  // atan2(-7, 2) is about -74.055 degrees, so this case also pins the wrap by 360, to about
  // 285.945.
  theta_phi_(0, 0, 2, -7, r, phi);
  EXPECT_EQ(phi, 0x1.1df204p+8f);
}

TEST(Det2Sky, CentreIsExactWithZeroOffsets) {
  float x = 0, y = 0;
  det2sky_(4096.5f, 4096.5f, 0, 0, 0, 0, 0, x, y);
  EXPECT_EQ(x, 4096.5f);
  EXPECT_EQ(y, 4096.5f);
}

TEST(Names, ColumnKeys) {
  // The number follows the name without padding or a blank, as FITS writes indexed keywords.
  EXPECT_EQ(quietfill::column_key("TCTYP", 5), "TCTYP5");
  EXPECT_EQ(quietfill::column_key("TCTYP", 12), "TCTYP12");
}

TEST(Names, AimpointText) {
  // Four decimals are printed even for zero, with commas and no blanks between the three numbers.
  EXPECT_EQ(quietfill::aimpoint_text(-0.7847f, 0.0f, -190.1422f), "-0.7847,0.0000,-190.1422");
}

}  // namespace
