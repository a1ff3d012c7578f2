#pragma once
// Quantum efficiency of the ACIS CCDs: the tabulated QE of each chip (from an
// AXAF_QE calibration file or a QDP text table, optionally tweaked), the
// charge-transfer-inefficiency drop, and the full product with the
// position-dependent corrections (QE uniformity, low-energy factor,
// contamination, dead area) that the response and stamping programs use.
//
// Energies are keV; chip positions are pixels 1..1024; a CCD is 0..9
// (5 and 7 back-illuminated, the others front-illuminated).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace calib {

inline constexpr int kNumCcds = 10;
// Points of one chip's QE table and of a tweak table.
inline constexpr int kMaxQePoints = 11000;
inline constexpr int kMaxTweakPoints = 110000;
// Chip rows whose CTI row term is kept precomputed (0..kCtiRows).
inline constexpr int kCtiRows = 1025;

// The full QE at energy e[ie-1] (e points to the caller's grid e(1..ne), ie is
// counted from 1) for the chip position. The first call reads the switches;
// the first call that names a CCD tabulates that CCD's QE on e(1..ne), and
// later calls look that table up by index alone, so every call of a run must
// pass the same grid. An ie outside the tabulated grid, or a CCD outside
// 0..9, stops the run with a message.
float ccd_qe_(const float* e, int ie, int ne, float chipx, float chipy, int ccd);

// The tabulated QE of one CCD at e (0 outside the table); the first call for a
// CCD loads its table.
float ccd_qe_main_(float e, int ccd);

// CTI drop factors (chipx is not used): the old relation and the July-2000 one.
float ccd_qe_corr_(float e, int ccd, float chipx, float chipy);
float ccd_qe_corr_jul2000_(float e, int ccd, float chipx, float chipy);

// Reads the QE table of one CCD from an AXAF_QE FITS file or, when the file
// does not open as FITS, from a QDP text table; sorts it by energy and makes
// equal energies strictly ascending. n is the number of points; e and qe are
// resized to n.
void read_ccd_qe_(const std::string& file, int& n, std::vector<float>& e, std::vector<float>& qe,
                  int ccd);

// 1 when the table was read from the file as FITS, 0 when the file does not
// open as FITS (nothing read).
int read_ccd_qe_fits_(const std::string& file, int& n, std::vector<float>& e,
                      std::vector<float>& qe, int ccd);

// ---- process-global state ----

struct CcdQeTable {
  bool dataread = false;
  bool unit_qe = false;  // the file parameter was "1"
  std::vector<float> e0;
  std::vector<float> ea;
};

// The terms of one grid energy that do not depend on the chip, for the
// per-call product: shared by the chips, and used at a call only when the
// call's energy is this very e (so that a chip with another grid, or a NaN
// energy, has them computed afresh).
struct CcdQeEnergyPoint {
  float e = 0;
  float log_e = 0;  // ln(E / 2.7)
  // bad_grade_ratio_(e, ccd) for the FI chips, CCD 5 and CCD 7, each when
  // its flag is set (kBadGradeKnown << class).
  std::array<float, 3> bad_grade{};
  // corrarf_(e) and the interpolation bracket it leaves, for the curve loaded
  // as cont_on_tables().load_id == cont_id (0: none kept).
  float cont = 0;
  unsigned cont_id = 0;
  std::int16_t cont_bracket = 0;
  std::int8_t bad_grade_fi_bracket = 0;  // the FI bracket the search leaves
  std::uint8_t flags = 0;                // kEnergyPointFilled, kBadGradeKnown << class
};
inline constexpr std::uint8_t kEnergyPointFilled = 1;
inline constexpr std::uint8_t kBadGradeKnown = 2;

struct CcdQeState {
  // Tabulated QE of each chip (ccd_qe_main_).
  std::array<CcdQeTable, kNumCcds> tables;
  bool headerdone = false;
  // Shared tweak table, refilled for each chip that has a tweak file.
  std::vector<float> etweak;
  std::vector<float> qetweak;

  // Switches of ccd_qe_, set at its first call.
  bool switches_read = false;
  bool corrcti = false;
  bool newcorrcti = false;
  bool corrqeu = false;
  float dead_area_cor = 0.0f;
  float lowecor = 1.0f;
  float elowecor = 0.0f;
  bool correct_cont = false;
  bool correct_cont_spatial = false;
  bool correct_cont_caldb = false;
  bool tweak_s3_qe = false;

  // Grid tables of ccd_qe_, sized from the grid of the first call per chip.
  std::array<bool, kNumCcds> tabulated{};
  std::array<std::vector<float>, kNumCcds> grid;
  // The grid's energies with their per-energy terms, and the CTI row term of
  // every whole chip row 0..kCtiRows of each chip, for the per-call product.
  std::vector<CcdQeEnergyPoint> energy_points;  // by grid index
  std::vector<float> cti_row_term;
};

CcdQeState& ccd_qe_state();
void reset_ccd_qe_for_tests();

}  // namespace calib
