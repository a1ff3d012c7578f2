#pragma once
// Transmission of the contaminant layer on the ACIS optical blocking filter:
// mode ON (one curve scaled to the observation's good times), mode SPATIAL
// (time laws and chip-position shapes), mode CALDB (AXAF_CONTAM components),
// and the observation date that SPATIAL and CALDB share.
#include <array>
#include <string>
#include <vector>

namespace calib {

inline constexpr int kMaxQeContPoints = 10000;
inline constexpr int kMaxGti = 16384;
inline constexpr int kMaxContTimeDepRows = 1000;
inline constexpr int kContGridPoints = 20000;  // 1 eV grid, k / 1000 keV
inline constexpr int kCaldbMaxEnergies = 1000;
inline constexpr int kCaldbMaxTimes = 300;
inline constexpr int kCaldbMaxComponents = 4;
inline constexpr int kCaldbMapSide = 1024;
inline constexpr long kCaldbMapSize = 1048576L;

// Mode ON: transmission at e (keV); the first call reads the GTIs and the curve.
float corrarf_(float e);
// Right after corrarf_(e): true when that value and the interpolation bracket
// it left behind (util::lin_interpolate_state()) come out the same whatever
// bracket the interpolation started from, so that a caller may keep both for
// this e and curve (cont_on_tables().load_id) and set the bracket itself on
// later calls. Not so for a curve whose energies do not strictly ascend, a NaN
// energy, or one equal to a curve energy.
bool corrarf_result_is_pure_(float e);
// Mode SPATIAL: transmission at e (keV) for chip (chipx, chipy) of ccd (0..9).
float corrarf_spatial_(float e, int ccd, int chipx, int chipy);
// Mode CALDB: transmission at e (keV) for chip (chipx, chipy), 1..1024, of ccd.
float corrarf_caldb_(float e, int ccd, int chipx, int chipy);

// The observation date in years (1999 + days since 1999 January 1 / 365).
void corrarf_get_obs_date_(float& date);

// Reads a qe_cont text table: energies (keV) and depths -ln T; n points.
void load_qe_cont_(const std::string& file, std::vector<float>& energies, std::vector<float>& depths,
                   int& n);

// Depth of time law 0..4 at the date (years).
float tau_time_dep_(float date, int law);
// Depth along the S array's chip rows: c at row 512, f toward row 1, t toward 1024.
float tau_spat_dep_s_(float chipy, float c, float f, float t);
// Depth across the I array at scaled radius r: c at the centre, e at the edge.
float tau_spat_dep_i_(float r, float c, float e);

// ---- state ----

struct ContOnTables {
  bool first_call_done = false;
  std::vector<float> econt;
  std::vector<float> taucont;
  int ncont = 0;
  float taunorm = 0;
  // Set when the curve is loaded: a number no other load has had (never 0),
  // and whether its energies strictly ascend.
  unsigned load_id = 0;
  bool ascending = false;
  void reset_for_tests();
};
// Constant-initialised and inline: the QE product reads it at every call.
namespace detail {
inline constinit ContOnTables cont_on_storage;  // reached only through cont_on_tables()
}  // namespace detail
inline ContOnTables& cont_on_tables() { return detail::cont_on_storage; }

struct ContSpatialTables {
  bool first_call_done = false;
  float contcor = 0;
  float obs_date = 0;
  std::string file;  // qe_cont
  std::vector<float> econt1;
  std::vector<float> taucont1;
  int ncont = 0;
  std::vector<float> taucont;  // kContGridPoints, index k - 1
  float taurefl = 0;
  float tau_ecs = 0;
  int iccdold = -1;
  int chipxold = 0;
  int chipyold = 0;
  // The five built-in time laws at the observation date (a pure function of
  // the run's one date), kept once the first position has been computed.
  // With a time-law table the laws are interpolated at every new position.
  bool laws_kept = false;
  std::array<float, 5> law_at_date{};
  void reset_for_tests();
};
ContSpatialTables& cont_spatial_tables();

struct ContTimeDepTables {
  bool first_call_done = false;
  bool interpolation_mode = false;
  int n = 0;
  // Columns t0, taufi, tauci, taufs3, taucs3, tauts3.
  std::array<std::vector<float>, 6> cols;
  void reset_for_tests();
};
ContTimeDepTables& cont_time_dep_tables();

// One component of one CCD's AXAF_CONTAM extension.
struct CaldbComponent {
  int n_energy = 0;
  std::vector<float> energy;
  std::vector<float> mu;
  int n_time = 0;
  std::vector<double> time;  // years after loading
  std::vector<float> tau0;
  std::vector<float> tau1;
  std::vector<float> fxy;  // 1024 x 1024, chip x fastest
  int it1 = 0, it2 = 0;    // date bracket, 1-based
  float wt1 = 0, wt2 = 0;
  std::vector<float> mu2;  // kContGridPoints, index k - 1
};

struct CaldbCcd {
  int ncomp = 0;  // rows of the extension
  std::array<CaldbComponent, kCaldbMaxComponents> comp;
};

struct ContCaldbTables {
  bool first_call_done = false;
  bool no_caldb_spatial = false;
  float contcor = 1;
  float obs_date = 0;
  int ncomp = 0;  // components in use (after ncontcompmax and no_fluffium)
  std::array<CaldbCcd, 10> ccd;
  // Components summed per CCD: min(ncomp, that CCD's rows).
  std::array<int, 10> nuse{};
  void reset_for_tests();
};
ContCaldbTables& cont_caldb_tables();

// Reads the ten AXAF_CONTAM extensions (CCD 0..9 in order) into tables and
// converts the dates to years; N receives the row count of the last one read.
void load_qe_cont_caldb_(const std::string& file, ContCaldbTables& tables, int& n);

// Resets every contamination table set.
void reset_contamination_for_tests();

}  // namespace calib
