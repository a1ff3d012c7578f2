#include "calib/sigism.h"

#include <array>

namespace calib {

namespace {

// Morrison & McCammon (1983), Table 2: upper limit of each range (keV) and
// the coefficients of (c0 + c1 x + c2 x^2) / x^3 in units of 1e-24 cm^2.
constexpr int kRanges = 14;
constexpr std::array<float, kRanges> kEmax = {0.1f,   0.284f, 0.4f,   0.532f, 0.707f,
                                              0.867f, 1.303f, 1.84f,  2.471f, 3.21f,
                                              4.038f, 7.111f, 8.331f, 10.0f};
constexpr std::array<float, kRanges> kC0 = {17.3f,  34.6f,  78.1f,  71.4f,  95.5f,
                                            308.9f, 120.6f, 141.3f, 202.7f, 342.7f,
                                            352.2f, 433.9f, 629.0f, 701.2f};
constexpr std::array<float, kRanges> kC1 = {608.1f, 267.9f, 18.8f,  66.8f, 145.8f,
                                            -380.6f, 169.3f, 146.8f, 104.7f, 18.7f,
                                            18.7f,  -2.4f,  30.9f,  25.2f};
constexpr std::array<float, kRanges> kC2 = {-2150.0f, -476.1f, 4.3f,   -51.4f, -61.1f,
                                            294.0f,   -47.7f,  -31.5f, -17.0f, 0.0f,
                                            0.0f,     0.75f,   0.0f,   0.0f};

}  // namespace

float sigism_(float e) {
  const float x = e / 1000.0f;
  int k = kRanges - 1;
  for (int i = 0; i < kRanges; ++i) {
    if (kEmax[i] > x) {
      k = i;
      break;
    }
  }
  // x squared first, as the fit is written: c2 times x^2.
  const float x2 = x * x;
  const float num = kC0[k] + kC1[k] * x + kC2[k] * x2;
  return num / (x2 * x) * 1.0e-24f;
}

}  // namespace calib
