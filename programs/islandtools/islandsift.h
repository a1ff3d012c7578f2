#pragma once
// islandsift: flags the events whose 5x5 pulse-height island carries charge
// in its outer ring.
#include <array>

namespace islandsift {

inline constexpr int kIslandPixels = 25;
inline constexpr int kNumCcds = 10;
inline constexpr float kDefaultCoeff = 0.027f;
inline constexpr int kDefaultThreshold = 14;
inline constexpr int kDefaultBit = 20;

// The charge-trail coefficient and split threshold set by the option parser.
struct CAn55 {
  float coeff = kDefaultCoeff;
  int sp_thresh = kDefaultThreshold;
};

// The island test's own copy of CAn55, taken at its first call.
struct AnPhas5Table {
  bool filled = false;
  std::array<float, kNumCcds> coeff{};
  int thresh = 0;
};

struct State {
  CAn55 c_an55;
  AnPhas5Table table;
  void reset_for_tests() { *this = State{}; }
};
State& state();

// The island test: marked = 1 when the outer ring exceeds the threshold
// (the last row's inner three by the charge-trail allowance), else 0.
// A CCD_ID outside 0..9 is tested with the common coefficient.
void an_phas5_(const int* phas, int& marked, int ccd_id);

[[noreturn]] void usage_();

void driver(int argc, char** argv);

}  // namespace islandsift
