#pragma once
// Our own layer for the ACIS focal-plane geometry, with the calls the suite
// makes into the observatory's instrument-geometry library. The geometry is
// one table (chip corners, instrument origin, aim points, focal length, DET
// pixel); the observatory's numbers are the default, and tests may install a
// table of their own.
//
// Model: a chip position maps bilinearly between its chip's four corners to
// LSI millimetres; the instrument origin and the SIM position of the pointing
// shift it to the focus; seen from the mirror at the focal length it makes
// two angles, which in DET pixels about the plane's centre are DETX and DETY.
//
// Every call returns 0 on success and non-zero on failure.
#include <array>
#include <string>
#include <vector>

namespace pixlib {

// The telescope must be "chandra"; the geometry name is not examined (there
// is one table). Starting again forgets the detector, system and pointing.
short pix_init_pixlib(const char* telescope, const char* geometry);
// The detector must be "ACIS"; the system and the aim-point names are taken
// without regard to case.
short pix_set_detector(const char* detector);
short pix_set_fpsys(const char* fpsys);
short pix_set_aimpoint(const char* name);
short pix_set_aimpoint_by_value(double sim_x, double sim_y, double sim_z);
// Fails for a point on no chip (in a gap or off the array).
short pix_fpc_to_chip(const double fpc[2], short* chip, double chip_xy[2]);
// Works for any chip position (it extrapolates off the chip); fails for a
// chip id outside 0..9.
short pix_chip_to_fpc(short chip, const double chip_xy[2], double fpc[2]);

// ---- The geometry table ----

using Vec3 = std::array<double, 3>;  // LSI X (optical axis), Y, Z in mm

// The corners of one chip: LL at chip (0.5, 0.5), LR at (1024.5, 0.5),
// UR at (1024.5, 1024.5), UL at (0.5, 1024.5).
struct ChipCorners {
  Vec3 ll, lr, ur, ul;
};

struct AimPoint {
  std::string name;  // lower case
  Vec3 sim;          // SIM_X, SIM_Y, SIM_Z in mm
};

struct Geometry {
  std::array<ChipCorners, 10> chips;
  Vec3 origin;                // the ACIS instrument origin, mm
  double focal_length_mm;     // mirror to focus
  double det_pixel_arcsec;    // DET pixel on the sky
  double det_centre;          // DETX = DETY of the optical axis
  std::vector<AimPoint> aimpoints;
};

// The observatory's published ACIS geometry.
const Geometry& acis_geometry();

// Installs a geometry table (tests build simple layouts) and forgets the
// state of the calls above; the default table comes back with reset_for_tests.
void set_geometry(const Geometry& g);
void reset_for_tests();

}  // namespace pixlib
