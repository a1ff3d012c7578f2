// Single-precision sampling and re-projection. The output files depend on
// every float rounding here, so each expression keeps its order and stays in
// float.
#include <cmath>
#include <cstdint>

#include "programs/quietfill/quietfill.h"

namespace quietfill {

namespace {
// 2 x M2 with M2 = 2^30: the modulus 2^31, which only wraps in 32 bits.
constexpr std::uint32_t kTwoM2 = 0x80000000u;
constexpr std::uint32_t kIa = 660258821u;
constexpr std::int32_t kIc = 912703751;
constexpr std::int32_t kMic = 1234779897;  // 2 x M2 - IC
constexpr float kScale = 0.5f / 1073741824.0f;  // 0.5 / HALFM = 2^-31

std::int32_t wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

constexpr float kPi = 3.1415925f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kMmToPixels = 41.6892f;
constexpr float kCentre = 4096.5f;
}  // namespace

float urand_(std::int32_t& iy) {
  // From the seed 111 the product 73288729131 wraps to 274285099, adding kIc gives 1186988850, and
  // the result is about 0.5527.
  std::int32_t v = wrap(static_cast<std::uint32_t>(iy) * kIa);
  // Above kMic the sum with kIc would pass 2^31, so 2^31 is taken off first; the value modulo 2^31
  // stays the same.
  if (v > kMic) v = wrap(static_cast<std::uint32_t>(v) - kTwoM2);
  v = wrap(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(kIc));
  // Adding 2^31 to a negative value clears its sign bit, which keeps iy in 0 to 2^31 - 1.
  if (v < 0) v = wrap(static_cast<std::uint32_t>(v) + kTwoM2);
  iy = v;
  return static_cast<float>(v) * kScale;
}

int pick_record(float u, int npts) {
  const float t = u * static_cast<float>(npts) + 1.0f;
  const int j = static_cast<int>(t);
  // Rounding to float can make u exactly 1, and j would then be npts + 1.
  return j < npts ? j : npts;
}

void theta_phi_(float x0, float y0, float x, float y, float& r, float& phi) {
  const float dx = x - x0;
  const float dy = y - y0;
  r = std::sqrt(dx * dx + dy * dy);
  if (r > 0.0f) {
    const float q = dx / r;
    const float a = std::acos(q) / kPi * 180.0f;
    // acos covers only 0 to 180 degrees, so the other half is mirrored. For y equal to y0 and x to
    // the right, 360 - 0 is folded back to 0 below.
    phi = y > y0 ? a : 360.0f - a;
    if (phi >= 360.0f) phi = phi - 360.0f;
  } else {
    phi = 0.0f;
  }
}

void det2sky_(float detx, float dety, float xoff, float yoff, float roll, float stf_y, float stf_z,
              float& x, float& y) {
  float r = 0.0f, phi = 0.0f;
  theta_phi_(kCentre, kCentre, detx, dety, r, phi);
  const float a = roll * kDegToRad;
  const float sa = std::sin(-a);
  const float ca = std::cos(a);
  // Turns the position by minus roll: roll 30 and phi 90 give 420 degrees, the same direction as
  // 60.
  const float psi = ((360.0f - roll) + phi) * kDegToRad;
  const float cpsi = std::cos(psi);
  const float spsi = std::sin(psi);
  const float x1 = kMmToPixels * (stf_z * sa + stf_y * ca) + xoff;
  const float x2 = r * cpsi + kCentre;
  x = x1 + x2;
  const float y1 = kCentre + r * spsi;
  const float y2 = kMmToPixels * (stf_y * sa - ca * stf_z) + yoff;
  y = y1 + y2;
}

}  // namespace quietfill
