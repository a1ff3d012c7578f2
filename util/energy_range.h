#pragma once
// The energies a calibration table, an energy grid or a response may hold:
// what no X-ray instrument of the suite sees (a negative energy, one of 1000
// keV or more, not a number) would be looked up, or copied into products,
// as if it were one.

namespace util {

// Energies (keV) lie from 0 up to, not including, this.
inline constexpr double kEnergyLimitKeV = 1000.0;

// Whether v (keV) is such an energy; not a number and the infinities are not.
// A single-precision value is taken exactly, so the test is the same for it.
constexpr bool is_energy_kev(double v) { return v >= 0.0 && v < kEnergyLimitKeV; }

}  // namespace util
