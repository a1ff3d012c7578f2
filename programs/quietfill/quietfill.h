#pragma once
// The background event-list maker: re-projects a blank-sky background list
// onto one observation's aspect, in place.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quietfill {

// The program's limits: aspect records and background events held.
constexpr long kMaxAsp = 1500000;
constexpr long kMaxEvents = 6000000;
// The generator's starting state.
constexpr std::int32_t kSeed = 111;

// ---- single-precision re-projection and aspect sampling ----

// The URAND scheme: IY = (IA x IY + IC) mod 2^31 in 32-bit wrap-around
// arithmetic; returns IY x 2^-31 as a float in [0, 1].
float urand_(std::int32_t& iy);
// The aspect record (1..npts) for one uniform number u.
int pick_record(float u, int npts);
// Radius and azimuth (degrees, 0 <= phi < 360) of (x, y) about (x0, y0).
void theta_phi_(float x0, float y0, float x, float y, float& r, float& phi);
// Sky pixel position of a detector position for one aspect record.
void det2sky_(float detx, float dety, float xoff, float yoff, float roll, float stf_y, float stf_z,
              float& x, float& y);

// ---- this program's start-up of the geometry layer ----

// Returns 0 when the layer is ready, 1 (after an ERROR line on standard
// error) when a step fails.
int ini_pixlib_(std::string_view aimpoint, std::string_view fpsys);
// 0 on success; 1 with detx = dety = -1.0 when the conversion fails (also for
// a CCD id outside 0..9).
int chip2det_(float chipx, float chipy, short ccd, float& detx, float& dety);

// The aimpoint text of a SIM position: F9.4 "," F9.4 "," F9.4, blanks removed.
std::string aimpoint_text(float sim_x, float sim_y, float sim_z);
// A column keyword's name: root and column number ("TCTYP5", "TCTYP12").
std::string column_key(std::string_view root, int column);

// The process-global tables of one run. The aspect tables hold every
// record; the event tables hold one block of rows of the background list at
// a time, so that a run's memory does not grow with the list.
struct QuietfillState {
  std::vector<double> tt;
  std::vector<float> xoff, yoff, roll, stf_y, stf_z;
  std::vector<short> ichip, icx, icy;
  std::vector<float> detx, dety, x, y;
  std::int32_t iy = kSeed;
};
QuietfillState& quietfill_state();
void reset_for_tests();

// The program's run.
void driver(int argc, char** argv);

}  // namespace quietfill
