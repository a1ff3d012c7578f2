#pragma once
// The mirror's on-axis effective area, from an AXAF_AXEFFA file or an RDB
// text table named by the parameter hrma_onaxis_area.
#include <string>
#include <vector>

namespace calib {

inline constexpr int kMaxOnaxisPoints = 11000;

// On-axis area at e (keV), linearly interpolated and extrapolated beyond the
// table's ends; an extrapolation below 0 is taken as 0 (with one warning per
// run). The first call loads the table.
float hrma_onaxis_ea_(float e);

// Loads the table (FITS or RDB) named by hrma_onaxis_area.
void read_hrma_onaxis_ea_(int& n, std::vector<float>& energies, std::vector<float>& areas);

// 1 when read as FITS, 0 when the file does not open as FITS.
int read_hrma_onaxis_ea_fits_(const std::string& file, int& n, std::vector<float>& energies,
                              std::vector<float>& areas);

struct HrmaOnaxisState {
  bool loaded = false;
  int n = 0;
  std::vector<float> energies;  // file order
  std::vector<float> areas;
  bool warned_negative = false;  // the negative-area warning was given
};

HrmaOnaxisState& hrma_onaxis_state();
void reset_hrma_onaxis_for_tests();

}  // namespace calib
