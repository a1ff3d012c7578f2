#pragma once
// The position-dependent QE-uniformity factor of the ACIS CCDs: the Mn-line
// map with the bad-grade fraction (new mode, new_qeu=yes) or the per-CCD
// AXAF_QEU cubes interpolated trilinearly (old mode).
#include <array>
#include <string>
#include <vector>

namespace calib {

inline constexpr int kQeuMnNx = 1024;     // chip columns of the Mn map
inline constexpr int kQeuMnNy = 64;       // map rows, 16 chip rows each
inline constexpr int kQeuMnNccd = 10;
inline constexpr int kQeuMaxEnergies = 300;
inline constexpr int kQeuCubeCapacity = 307200;
inline constexpr int kBadGradeFiPoints = 17;

// The QE-uniformity factor at energy e (keV) for chip position (chipx, chipy)
// of CCD ccd (0..9). The first call reads the switches (new_qeu, wmap_xbin)
// and, in the new mode, the Mn map; the old mode loads each CCD's cube at its
// first use. A CCD or position outside the tables stops the run (status 1).
float ccd_qe_qeu_(float e, int ccd, int chipx, int chipy);

// Fraction of events lost to bad grades at energy e (keV), at least 0.
float bad_grade_ratio_(float e, int ccd);

// For a caller that keeps the bad-grade fraction of each energy it uses: true
// when bad_grade_ratio_(e, ccd) and the FI bracket it leaves behind (the kept
// guess) come out the same whatever guess the search starts from -- not so for
// a NaN energy or one equal to a table energy, where the result can depend on
// the side the search arrives from. r and bracket receive them (bracket -1 for
// CCDs 5 and 7, which keep none). Touches no state.
bool bad_grade_ratio_pure_(float e, int ccd, float& r, int& bracket);

// ccd_qe_qeu_ with the bad-grade fraction known from bad_grade_ratio_pure_:
// the same value, messages and state changes as ccd_qe_qeu_(e, ccd, chipx,
// chipy), with the search replaced by the values it would give.
float ccd_qe_qeu_known_ratio_(float e, int ccd, int chipx, int chipy, float ratio, int bracket);

// Reads the Mn map (a 3-D image nx x ny x nccd, x fastest) into map. Any
// problem stops the run: a half-read map is never used.
void read_qeu_mn_(const std::string& file, std::vector<float>& map, int nx, int ny, int nccd);

// Reads the QEU cube of one CCD from the AXAF_QEU extension with its CCD_ID.
// crpix, crval, cdelt: elements [1] (chip x) and [2] (chip y) are filled.
// e receives ne energies, q the ne * nx * ny cube (energy fastest, then x, y).
void read_ccd_qeu_(const std::string& file, int& ne, int& nx, int& ny, std::array<float, 3>& crpix,
                   std::array<float, 3>& crval, std::array<float, 3>& cdelt, int capacity,
                   std::vector<float>& e, std::vector<float>& q, int ccd);

// Energy bracket (1-based i1, i2) and linear weights of e in energies(1..ne),
// extrapolating from the end pairs outside the list. ne >= 2.
void find_e_inter_grid_ccd_qe_(float e, const float* energies, int ne, int& i1, int& i2, float& w1,
                               float& w2);

// The trilinear sum over the 8 corners of cube (ne x nx x ny, 1-based brackets).
void interpolate_qeu_(const float* cube, int ie1, int ie2, float we1, float we2, int ix1, int ix2,
                      float wx1, float wx2, int iy1, int iy2, float wy1, float wy2, int ne, int nx,
                      int ny, float& result);

// One CCD's cube (old mode).
struct QeuCube {
  bool dataread = false;
  int ne = 0;
  int nchipx = 0;
  int nchipy = 0;
  std::array<float, 3> crpix{};
  std::array<float, 3> crval{};
  std::array<float, 3> cdelt{};
  std::vector<float> e0;
  std::vector<float> q;
};

// Everything the QE-uniformity factor keeps for the life of the process.
struct QeuTables {
  bool first_call_done = false;
  bool new_qeu = false;
  int xbin = 0;
  // Mn map, chip column fastest, then map row, then CCD.
  std::vector<float> qeumn;
  int ibin = 8;  // kept guess of the FI bad-grade bracket
  // Last Mn window mean (new mode, xbin > 0).
  int mn_ccd_old = -1;
  int mn_x_old = -1;
  int mn_row_old = -1;
  float mn_old = 1.0f;
  // Old mode.
  std::array<QeuCube, 10> cubes;
  bool headerdone = false;
  int chipx_old = -1;
  int chipy_old = -1;
  int ccd_old = -1;
  int ichipx1 = 0, ichipx2 = 0, ichipy1 = 0, ichipy2 = 0;
  float wchipx1 = 0, wchipx2 = 0, wchipy1 = 0, wchipy2 = 0;
  int ie_guess = 0;

  void reset_for_tests();
};

QeuTables& qeu_tables();

}  // namespace calib
