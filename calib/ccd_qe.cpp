/*
 * Turns an energy grid entry and a chip position into a detection efficiency: a tabulated QE per
 * chip, multiplied by correction factors that run parameters switch on. The first call to ccd_qe_
 * reads the switches, and the first call for a chip loads its QE file, interpolates it onto the
 * caller's grid and keeps the result, so that later calls look it up by index. What is kept sits
 * in one global CcdQeState, filled by the loading functions and read by the per-call product. The
 * switches must be read before a chip is tabulated, because the S3 tweak is built into the kept
 * grid.
 */
#include "calib/ccd_qe.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "calib/calcomments.h"
#include "calib/calib_fits.h"
#include "calib/calib_text.h"
#include "calib/contamination.h"
#include "calib/finite.h"
#include "calib/qeu.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace calib {

namespace {

// Centre and width (chip rows) of the July-2000 CTI relation, by CCD.
constexpr float kCtiY0[kNumCcds] = {540, 540, 540, 540, 335, 335, 335, 335, 335, 335};
constexpr float kCtiYw[kNumCcds] = {350, 350, 350, 350, 200, 200, 200, 200, 200, 200};
// Appended to "ccd_qe_" to form the per-chip parameter name, so CCD 7 is looked up as ccd_qe_S3.
// The order must follow the CCD numbers.
constexpr const char* kChipNames[kNumCcds] = {"I0", "I1", "I2", "I3", "S0",
                                              "S1", "S2", "S3", "S4", "S5"};

// Selects the chips that receive the CTI, low-energy and dead-area factors in ccd_qe_.
bool front_illuminated(int ccd) { return ccd != 5 && ccd != 7; }

// Kept out of line and marked cold so that building the message adds no code to check_ccd, which
// runs at each ccd_qe_ call.
[[noreturn, gnu::noinline, gnu::cold]] void bad_ccd(int ccd, const char* routine) {
  util::exiterror_(std::string(routine) + ": CCD " + std::to_string(ccd) +
                   " is not an ACIS CCD (0..9)");
}

// Has to run before ccd is used as an index, since the per-chip arrays hold exactly kNumCcds
// entries.
inline void check_ccd(int ccd, const char* routine) {
  if (ccd < 0 || ccd >= kNumCcds) [[unlikely]] bad_ccd(ccd, routine);
}

[[noreturn, gnu::noinline, gnu::cold]] void bad_index(int ie, std::size_t tabulated, int ccd) {
  util::exiterror_("ccd_qe: energy index " + std::to_string(ie) + " is outside the grid of " +
                   std::to_string(tabulated) + " energies tabulated for CCD " +
                   std::to_string(ccd));
}

// Standard output is flushed first so that progress lines still in its buffer come out ahead of
// the error.
[[noreturn]] void fatal_line(const std::string& line) {
  std::fflush(stdout);
  util::say_err(line);
  util::stop(1);
}

void check_table_size(int n, int capacity, const char* what, const std::string& file) {
  if (n > capacity)
    util::exiterror_(std::string("more than ") + std::to_string(capacity) + " points in " + what +
                     " " + file);
}

void read_qe_qdp(const std::string& file, int& n, std::vector<float>& e, std::vector<float>& qe) {
  std::ifstream in;
  detail::open_text_or_stop(file, in);
  const std::vector<std::string> words = util::splitwords_(detail::first_line(in, 200), 30);
  // Positions count from 1, which leaves 0 free to mean "not found". If a heading occurs twice,
  // the later one is taken.
  int epos = 0, qpos = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "Energy(keV)") epos = static_cast<int>(i) + 1;
    if (words[i] == "QE*Filt_trans") qpos = static_cast<int>(i) + 1;
  }
  if (epos == 0) util::exiterror_("Column 'Energy(keV)' is not found in QDP file " + file);
  if (qpos == 0) util::exiterror_("Column 'QE*Filt_trans' is not found in QDP file " + file);
  // Each record must reach the further of the two columns. With the energy in column 1 and the QE
  // in column 4, four values are asked for and elements 0 and 3 are used.
  const int m = std::max(epos, qpos);
  e.clear();
  qe.clear();
  const std::string table = "the QDP table " + file;
  std::vector<double> values;
  while (util::read_free_record(in, m, values)) {
    // Tested before the point is stored, so a table of exactly kMaxQePoints rows is accepted and
    // the next record stops the run.
    if (static_cast<int>(e.size()) == kMaxQePoints)
      check_table_size(kMaxQePoints + 1, kMaxQePoints, "QE table", file);
    const float energy = static_cast<float>(values[static_cast<std::size_t>(epos - 1)]);
    const float q = static_cast<float>(values[static_cast<std::size_t>(qpos - 1)]);
    const long row = static_cast<long>(e.size()) + 1;
    require_energy(energy, "'Energy(keV)'", row, table);
    require_finite(q, "'QE*Filt_trans'", row, table);
    require_range(&q, 1, kLeastEfficiency, HUGE_VAL, at_least_efficiency("a QE"), "'QE*Filt_trans'",
                  table, "row", row);
    // Disorder only earns a warning here, because read_ccd_qe_ sorts the points after this
    // function returns.
    if (!e.empty() && energy < e.back()) {
      util::say_err((util::FreeLine() << "warning: Energies are not sorted in" + file).str());
      util::say_err((util::FreeLine() << energy << e.back()).str());
    }
    e.push_back(energy);
    qe.push_back(q);
  }
  n = static_cast<int>(e.size());
}

// Reads the tweak table (energy, factor) that must exist.
void read_tweak(const std::string& file, std::vector<float>& e, std::vector<float>& f) {
  std::ifstream in;
  detail::open_text_or_stop(file, in);
  e.clear();
  f.clear();
  const std::string table = "the QE tweak table " + file;
  std::vector<double> values;
  while (util::read_free_record(in, 2, values)) {
    if (static_cast<int>(e.size()) == kMaxTweakPoints)
      check_table_size(kMaxTweakPoints + 1, kMaxTweakPoints, "QE tweak table", file);
    const float energy = static_cast<float>(values[0]), factor = static_cast<float>(values[1]);
    const long row = static_cast<long>(e.size()) + 1;
    require_energy(energy, "1 (energy)", row, table);
    require_finite(factor, "2 (factor)", row, table);
    e.push_back(energy);
    f.push_back(factor);
  }
  // The interpolation needs a segment.
  if (e.size() < 2) util::exiterror_("fewer than 2 points in QE tweak table " + file);
}

// Fills the table of one chip: finds the file parameter, reads the curve, applies an optional
// tweak, and sets dataread last. ccd_qe_main_ calls it while dataread is still false.
void load_ccd(int ccd) {
  CcdQeState& s = ccd_qe_state();
  CcdQeTable& t = s.tables[static_cast<std::size_t>(ccd)];
  std::string value;
  {
    // This object lasts for the enclosing block only; the tweak parameter further down is looked
    // up after it is gone.
    params::ExpansionOn expansion;
    // A plain ccd_qe serves any chip and takes precedence; the per-chip parameter is consulted
    // only when it is undefined.
    value = params::get_cl_par_("ccd_qe");
    if (!params::defined_(value)) {
      const std::string chip = kChipNames[ccd];
      value = params::get_cl_par_("ccd_qe_" + chip);
      if (!params::defined_(value)) util::exiterror_("ccd_qe is not set for " + chip);
      append_calcomment("CCDQE" + std::to_string(ccd), value, "");
    } else if (!s.headerdone) {
      // The shared file name is recorded once per run, however many chips load from it. Per-chip
      // names are recorded under their own CCDQE keyword instead.
      s.headerdone = true;
      append_calcomment("CCDQE", value, "");
    }
  }
  // The value "1" means an efficiency of 1 at any energy. e0 and ea stay empty and the tweak below
  // is not looked up, so ccd_qe_main_ has to test unit_qe before it touches the table.
  if (util::significant(value) == "1") {
    t.unit_qe = true;
    t.dataread = true;
    return;
  }
  int n = 0;
  read_ccd_qe_(value, n, t.e0, t.ea, ccd);
  // The interpolation needs a segment.
  if (n < 2) util::exiterror_("fewer than 2 points in the QE table of CCD " +
                              std::to_string(ccd) + " in " + value);

  const std::string tweak = params::get_cl_par_("ccd_qe_tweak_" + std::to_string(ccd));
  if (params::defined_(tweak)) {
    util::say_err((util::FreeLine() << "APPLY QE TWEAK FOR CCD#" << ccd << ": "
                                    << std::string(util::significant(tweak)))
                      .str());
    append_calcomment("QETWEAK" + std::to_string(ccd), tweak, "");
    // The tweak vectors are shared between chips and overwritten here, so they are valid only
    // until the next chip with a tweak is loaded.
    read_tweak(tweak, s.etweak, s.qetweak);
    const int nt = static_cast<int>(s.etweak.size());
    for (int i = 0; i < n; ++i) {
      float factor = 0.0f;
      // The factor is interpolated at the QE table's own energies, so the two files need not share
      // a grid. A QE of 0.80 where the factor comes out as 0.95 becomes 0.76.
      util::lin_interpolate_(s.etweak.data(), s.qetweak.data(), nt, t.e0[static_cast<std::size_t>(i)],
                             factor);
      t.ea[static_cast<std::size_t>(i)] = t.ea[static_cast<std::size_t>(i)] * factor;
    }
    // The tweak may take the QE where no efficiency can be.
    const std::string tweaked = "the QE table of CCD " + std::to_string(ccd) + " in " + value +
                                " tweaked by " + std::string(util::significant(tweak));
    require_finite(t.ea.data(), t.ea.size(), "QE", tweaked);
    require_range(t.ea.data(), t.ea.size(), kLeastEfficiency, HUGE_VAL, at_least_efficiency("a QE"),
                  "QE", tweaked);
  }
  t.dataread = true;
}

// std::lround without the library call: halves away from zero. v - trunc(v)
// is exact for a float, so the comparisons with 0.5 decide as lround does.
inline int nearest(float v) {
  // Below 2^23 a float can still carry a fraction and its whole part fits an int. For example
  // 511.5 truncates to 511, leaves 0.5 and gives 512, while -2.5 gives -3. Larger values and NaN
  // go to lround.
  if (std::fabs(v) < 8388608.0f) {
    int i = static_cast<int>(v);
    const float frac = v - static_cast<float>(i);
    if (frac >= 0.5f)
      ++i;
    else if (frac <= -0.5f)
      --i;
    return i;
  }
  return static_cast<int>(std::lround(v));
}

// The two parts of the CTI drop: the row term and the energy term, combined
// as 1 - ln(E / 2.7) x term / ln(6 / 2.7).
float cti_term_old(float chipy) { return 0.1f * (1.0f + std::erf((chipy - 300.0f) / 170.0f)); }
// The term is 0.155 at the chip's centre row and approaches 0.31 far above it. For CCD 0 the
// centre is row 540, so there the QE at 6 keV is multiplied by 0.845. ccd must already be checked,
// as it indexes both arrays.
float cti_term_jul2000(int ccd, float chipy) {
  return 0.155f * (1.0f + std::erf((chipy - kCtiY0[ccd]) / kCtiYw[ccd]));
}
// log_e is ln(E / 2.7) and the divisor is ln(6 / 2.7), so the factor is 1 at 2.7 keV and 1 - term
// at 6 keV. The old relation at row 300 has a term of 0.1, giving 0.9 at 6 keV.
float cti_factor(float log_e, float term) { return 1.0f - log_e * term / 0.79850763f; }

// The row terms of every whole chip row, and ln(E / 2.7) of each grid energy,
// so that a call only looks them up: the same operations on the same values,
// so the factor is the one computed afresh.
void precompute_cti_rows() {
  CcdQeState& s = ccd_qe_state();
  // One flat array with kCtiRows + 1 = 1026 entries per chip, as row 0 is included. CCD 7, row 512
  // is at 7 x 1026 + 512 = 7694; cti_row uses the same layout.
  s.cti_row_term.assign(static_cast<std::size_t>(kNumCcds) * (kCtiRows + 1), 0.0f);
  for (int ccd = 0; ccd < kNumCcds; ++ccd)
    for (int y = 0; y <= kCtiRows; ++y)
      s.cti_row_term[static_cast<std::size_t>(ccd * (kCtiRows + 1) + y)] =
          s.newcorrcti ? cti_term_jul2000(ccd, static_cast<float>(y))
                       : cti_term_old(static_cast<float>(y));
}

// Whole rows within 0..kCtiRows come from the kept array; a fractional row such as 512.5, or one
// outside that range, is evaluated directly. The range test comes first so that the conversion to
// int is defined.
inline float cti_row(const CcdQeState& s, int ccd, float chipy) {
  if (chipy >= 0.0f && chipy <= static_cast<float>(kCtiRows) &&
      static_cast<float>(static_cast<int>(chipy)) == chipy)
    return s.cti_row_term[static_cast<std::size_t>(ccd * (kCtiRows + 1) + static_cast<int>(chipy))];
  return s.newcorrcti ? cti_term_jul2000(ccd, chipy) : cti_term_old(chipy);
}

// Runs at the first ccd_qe_ call and fixes the corrections until the state is reset. Changing a
// parameter afterwards has no effect on ccd_qe_.
[[gnu::noinline]] void read_switches() {
  CcdQeState& s = ccd_qe_state();
  // Grids are built under the switches read here, so a grid from before them must not be reused.
  s.tabulated.fill(false);

  const std::string cti = util::cut_to_width(params::get_cl_par_("correct_qe_cti"), 80);
  // An undefined parameter or a "no" turns the correction off. Any other value turns it on, and
  // exactly "new" picks the July-2000 relation; "yes" therefore gives the old one.
  if (!params::defined_(cti) || util::no_(util::significant(cti))) {
    s.corrcti = false;
  } else {
    util::say_out((util::FreeLine() << "I WILL CORRECT FOR THE CTI DROP IN QE").str());
    s.corrcti = true;
    s.newcorrcti = util::significant(cti) == "new";
    if (s.newcorrcti)
      util::say_out((util::FreeLine() << "USING NEW RELATIONS BASED ON JULY 2000 DATA").str());
    if (s.newcorrcti)
      append_calcomment("AVQECTI", "new", "ccd qe cti based on july 2000 data");
    else
      append_calcomment("AVQECTI", "old", "old qe cti correction");
  }

  const std::string qeu = params::get_cl_par_("correct_qeu");
  s.corrqeu = params::defined_(qeu) && !util::no_(util::significant(qeu));
  if (s.corrqeu) util::say_out((util::FreeLine() << "I WILL USE THE QEU MAP").str());

  params::get_pv_default_("dead_area_cor", s.dead_area_cor, 0.0f, "e");
  require_finite_parameter("dead_area_cor", s.dead_area_cor);
  if (s.dead_area_cor != 0.0f)
    util::say_err(
        (util::FreeLine() << "DEAD AREA CORRECTION AT CHIPY=1024 IN FI:" << s.dead_area_cor).str());
  append_calcomment_number("FIDEADAR", s.dead_area_cor, "%fmax dead area correction in FI CCDs");

  params::get_pv_default_("ccd_qe_lowecor", s.lowecor, 1.0f, "e");
  require_finite_parameter("ccd_qe_lowecor", s.lowecor);
  // A threshold of 0 disables the low-energy factor, because the test elowecor > E in ccd_qe_ then
  // fails for any positive energy. The threshold parameter is read only when the factor differs
  // from 1.
  s.elowecor = 0.0f;
  if (s.lowecor != 1.0f) {
    util::say_out(
        (util::FreeLine() << "I WILL MULTIPLY QE in FI chips below 1.832 keV by " << s.lowecor)
            .str());
    params::get_pv_default_("e_qe_lowecor", s.elowecor, 1.832f, "e");
    require_finite_parameter("e_qe_lowecor", s.elowecor);
  }
  append_calcomment_number("AVQELOW", s.lowecor, "%fccd QE low E correction in FI chips");

  // At most one of the three modes is left on. Each match below clears the other two, and a value
  // that matches none of them leaves contamination uncorrected.
  s.correct_cont = s.correct_cont_spatial = s.correct_cont_caldb = false;
  const std::string cont =
      util::cut_to_width(params::get_cl_par_("correct_acis_contamination"), 80);
  const std::string_view contv = util::significant(cont);
  if (util::yes_(contv)) {
    s.correct_cont = true;
    s.correct_cont_spatial = s.correct_cont_caldb = false;
  }
  if (contv == "spatial") {
    s.correct_cont_spatial = true;
    s.correct_cont = s.correct_cont_caldb = false;
  }
  if (contv == "caldb") {
    s.correct_cont_caldb = true;
    s.correct_cont = s.correct_cont_spatial = false;
  }
  if (s.correct_cont)
    util::say_out((util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = ON").str());
  if (s.correct_cont_spatial)
    util::say_out((util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = SPATIAL").str());
  if (s.correct_cont_caldb)
    util::say_out((util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = CALDB").str());

  s.tweak_s3_qe = params::yespar_("tweak_s3_qe");
  if (s.tweak_s3_qe) {
    util::say_out((util::FreeLine() << "S3_QE_TWEAK=ON").str());
    append_calcomment("S3TWEAK", "yes", "Applied tweak to s3 qe");
  } else {
    util::say_out((util::FreeLine() << "S3_QE_TWEAK=OFF").str());
  }
  // Must come after newcorrcti is settled, since that decides which relation fills the row terms.
  if (s.corrcti) precompute_cti_rows();
  s.switches_read = true;
}

// The S3 factor below 3.5 keV. log10 has no value at 0 keV (the first entry of
// a grid that starts at 0) or below; there the table is left as it is.
float s3_low_energy_factor(float e) {
  // Written as a negated test so that NaN also takes this exit and never reaches log10.
  if (!(e > 0.0f)) return 1.0f;
  // The factor is 1.21 at 0.1 keV and 1.05 at 1 keV. It would fall to 1 near 2.05 keV, and the
  // maximum holds it there up to 3.5 keV.
  return std::max(1.0f, 1.05f - 0.16f * std::log10(e));
}

// The very energy kept (NaN never is: its terms are always computed afresh).
inline bool same_bits(float kept, float e) {
  // Comparing bits tells 0 from -0, which == treats as equal. The e == e test is false only for
  // NaN, so a NaN is refused even when its bits match.
  return std::bit_cast<std::uint32_t>(kept) == std::bit_cast<std::uint32_t>(e) && e == e;
}

// Builds the chip's QE on the caller's whole grid, then fills the chip-independent terms of each
// grid energy. Both loops read e[0..ne-1], so the caller's array must hold ne values.
[[gnu::noinline]] void tabulate(const float* e, int ie, int ne, int ccd) {
  CcdQeState& s = ccd_qe_state();
  if (ne < 1 || e == nullptr)
    util::exiterror_("ccd_qe: an energy grid of " + std::to_string(ne) + " entries for CCD " +
                     std::to_string(ccd));
  if (ie < 1 || ie > ne)
    util::exiterror_("ccd_qe: energy index " + std::to_string(ie) + " is outside the grid of " +
                     std::to_string(ne) + " energies");
  std::vector<float>& table = s.grid[static_cast<std::size_t>(ccd)];
  table.resize(static_cast<std::size_t>(ne));
  const bool s3 = ccd == 7 && s.tweak_s3_qe;
  for (int i = 0; i < ne; ++i) {
    const float E = e[i];
    float q;
    if (s3) {
      // Above 3.5 keV the S3 curve is stretched in energy by 5 per cent: the value for 4.2 keV is
      // read from the table at 4.0 keV.
      if (E > 3.5f)
        q = ccd_qe_main_(E / 1.05f, 7);
      else
        q = ccd_qe_main_(E, 7) * s3_low_energy_factor(E);
    } else {
      q = ccd_qe_main_(E, ccd);
    }
    table[static_cast<std::size_t>(i)] = q;
  }
  // The vector only grows. A chip tabulated on a shorter grid leaves the entries beyond its length
  // in place for the others.
  if (s.energy_points.size() < static_cast<std::size_t>(ne))
    s.energy_points.resize(static_cast<std::size_t>(ne));
  for (int i = 0; i < ne; ++i) {
    CcdQeEnergyPoint& p = s.energy_points[static_cast<std::size_t>(i)];
    // An entry already filled for this very energy is kept, so a second chip on the same grid does
    // not repeat the work.
    if ((p.flags & kEnergyPointFilled) && same_bits(p.e, e[i])) continue;
    // Cleared as a whole, so that flags and a contamination value belonging to the former energy
    // cannot survive under the new one.
    p = CcdQeEnergyPoint{};
    p.e = e[i];
    p.log_e = std::log(e[i] / 2.7f);
    p.flags = kEnergyPointFilled;
    // One chip stands for each bad-grade class, CCD 0 for the front-illuminated ones. The order
    // must match cls in ccd_qe_, which picks the flag and the ratio by the same index.
    constexpr int kClassCcd[3] = {0, 5, 7};
    for (int k = 0; k < 3; ++k) {
      int bracket = 0;
      if (bad_grade_ratio_pure_(e[i], kClassCcd[k], p.bad_grade[static_cast<std::size_t>(k)],
                                bracket)) {
        // The flags are 2, 4 and 8 for classes 0, 1 and 2; with the filled bit an entry that knows
        // them all holds 15. A class whose flag is missing is computed at each call.
        p.flags = static_cast<std::uint8_t>(p.flags | (kBadGradeKnown << k));
        if (k == 0) p.bad_grade_fi_bracket = static_cast<std::int8_t>(bracket);
      }
    }
  }
  // Set last, once the grid and the energy terms are both complete.
  s.tabulated[static_cast<std::size_t>(ccd)] = true;
}


}  // namespace

// Stand-alone form of the old relation. Up to 2.7 keV the logarithm is not positive and would push
// the factor to 1 or above, so 1 is returned outright.
float ccd_qe_corr_(float e, int ccd, float /*chipx*/, float chipy) {
  if (ccd == 5 || ccd == 7 || e <= 2.7f) return 1.0f;
  return cti_factor(std::log(e / 2.7f), cti_term_old(chipy));
}

float ccd_qe_corr_jul2000_(float e, int ccd, float /*chipx*/, float chipy) {
  if (ccd == 5 || ccd == 7 || e <= 2.7f) return 1.0f;
  // Guards the per-chip centre and width arrays; the returns above do not index them.
  check_ccd(ccd, "ccd_qe_corr_jul2000");
  return cti_factor(std::log(e / 2.7f), cti_term_jul2000(ccd, chipy));
}

int read_ccd_qe_fits_(const std::string& file, int& n, std::vector<float>& e,
                      std::vector<float>& qe, int ccd) {
  util::FitsFile f = detail::open_if_fits(file);
  if (!f) return 0;
  int status = 0;
  // Several AXAF_QE tables may sit in one file, one per chip. They are stepped through until
  // CCD_ID matches, and running out of them ends the run.
  while (true) {
    if (!detail::next_table_named(f, "AXAF_QE", file, detail::UnnamedTable::step_over))
      fatal_line((util::FreeLine() << "ERROR calibration data for ccd " << ccd
                                   << " was not found in " << file)
                     .str());
    int ccd_id = -1;
    fits_read_key(f, TINT, "CCD_ID", &ccd_id, nullptr, &status);
    util::fits_check(status, file);
    if (ccd_id == ccd) break;
  }
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  util::fits_check(status, file);
  const int ce = detail::column_number(f, "ENERGY", file);
  const int cq = detail::column_number(f, "QE", file);
  // The row count is a long and the check takes an int, so an oversized count is passed as
  // kMaxQePoints + 1 rather than narrowed. 11000 rows pass and 11001 do not.
  check_table_size(nrows > kMaxQePoints ? kMaxQePoints + 1 : 0, kMaxQePoints, "QE table", file);
  e.assign(static_cast<std::size_t>(nrows), 0.0f);
  qe.assign(static_cast<std::size_t>(nrows), 0.0f);
  if (nrows > 0) {
    int anynul = 0;
    // In CFITSIO a null value of 0 means no substitution, so a NaN cell arrives as NaN and is met
    // by the finite checks below.
    float nulval = 0.0f;
    fits_read_col(f, TFLOAT, ce, 1, 1, nrows, &nulval, e.data(), &anynul, &status);
    fits_read_col(f, TFLOAT, cq, 1, 1, nrows, &nulval, qe.data(), &anynul, &status);
    util::fits_check(status, file);
    const std::string table = "the AXAF_QE table of CCD " + std::to_string(ccd) + " in " + file;
    require_finite(e.data(), e.size(), "ENERGY", table);
    require_finite(qe.data(), qe.size(), "QE", table);
    require_energies(e.data(), e.size(), "ENERGY", table);
    require_range(qe.data(), qe.size(), kLeastEfficiency, HUGE_VAL, at_least_efficiency("a QE"),
                  "QE", table);
  }
  status = f.close();
  util::fits_check(status, file);
  n = static_cast<int>(nrows);
  return 1;
}

void read_ccd_qe_(const std::string& file, int& n, std::vector<float>& e, std::vector<float>& qe,
                  int ccd) {
  util::putmessage_("CCD+filter QE: " + file);
  if (read_ccd_qe_fits_(file, n, e, qe, ccd) == 0) read_qe_qdp(file, n, e, qe);
  // Sorting carries each QE along with its energy. The pass below relies on this order, since it
  // compares a point only with the one before it.
  util::sort2_(n, e.data(), qe.data());
  // Equal energies would leave the interpolation a zero-width segment. Each
  // repeat is moved just above the point before it, so a run of any length
  // comes out strictly ascending.
  for (int i = 1; i < n; ++i) {
    float& ei = e[static_cast<std::size_t>(i)];
    const float prev = e[static_cast<std::size_t>(i - 1)];
    // The test is <= because prev may itself have been raised. Energies 1.0, 1.0, 1.0002 become
    // 1.0, 1.0005 and 1.001: the third was distinct but had fallen below the raised second.
    if (ei <= prev) {
      util::say_err((util::FreeLine() << " warning: duplicate energy " << ei).str());
      float raised = prev + 0.0005f;
      // At large energies 0.0005 is less than half the spacing of floats, as from 16384 up, and
      // the sum rounds back to prev. The next representable value is used instead.
      if (!(raised > prev)) raised = std::nextafter(prev, HUGE_VALF);
      ei = raised;
    }
  }
}

float ccd_qe_main_(float e, int ccd) {
  check_ccd(ccd, "ccd_qe_main");
  CcdQeState& s = ccd_qe_state();
  CcdQeTable& t = s.tables[static_cast<std::size_t>(ccd)];
  if (!t.dataread) load_ccd(ccd);
  // Has to precede the range test, because a unit-QE chip has empty vectors and front() would have
  // nothing to return.
  if (t.unit_qe) return 1.0f;
  const int n = static_cast<int>(t.e0.size());
  // Both end points belong to the table; beyond them the efficiency is 0 rather than extrapolated.
  if (e < t.e0.front() || e > t.e0[static_cast<std::size_t>(n - 1)]) return 0.0f;
  float q = 0.0f;
  util::lin_interpolate_(t.e0.data(), t.ea.data(), n, e, q);
  return q;
}

namespace {

// Mode ON of the contamination at a grid energy, computed, and kept when the
// value and the bracket it leaves cannot depend on the bracket it started from.
[[gnu::noinline]] float cont_on_computed(CcdQeEnergyPoint& p, float e) {
  // corrarf_ goes first: it loads the curve if needed and leaves the bracket that
  // corrarf_result_is_pure_ then inspects. Swapping the two calls would judge the bracket of an
  // earlier interpolation.
  const float v = corrarf_(e);
  if (corrarf_result_is_pure_(e)) {
    p.cont = v;
    p.cont_bracket = static_cast<std::int16_t>(util::lin_interpolate_state().kept_bracket);
    p.cont_id = cont_on_tables().load_id;
  }
  return v;
}

// Mode ON at a grid energy: the kept value, with the interpolation bracket set
// as the call it stands for would leave it.
inline float cont_on_at(CcdQeEnergyPoint& p, bool on_grid, float e) {
  // The id ties the kept value to the curve it came from. Once another curve is loaded the ids
  // differ and the value is computed again.
  if (on_grid && p.cont_id != 0 && p.cont_id == cont_on_tables().load_id) [[likely]] {
    util::lin_interpolate_state().kept_bracket = p.cont_bracket;
    return p.cont;
  }
  if (!on_grid) return corrarf_(e);
  return cont_on_computed(p, e);
}

}  // namespace

namespace {
// Constant-initialised, so that the per-call path reads it without a guard.
constinit CcdQeState g_ccd_qe_state;
}  // namespace

CcdQeState& ccd_qe_state() { return g_ccd_qe_state; }

// Also drops the loaded QE tables and the switches, so the next call reads the parameters and
// files again.
void reset_ccd_qe_for_tests() { ccd_qe_state() = CcdQeState{}; }

float ccd_qe_(const float* e, int ie, int ne, float chipx, float chipy, int ccd) {
  check_ccd(ccd, "ccd_qe");
  CcdQeState& s = ccd_qe_state();
  if (!s.switches_read) [[unlikely]] read_switches();
  const std::size_t c = static_cast<std::size_t>(ccd);
  if (!s.tabulated[c]) [[unlikely]] tabulate(e, ie, ne, ccd);
  const std::vector<float>& table = s.grid[c];
  // The table holds the grid of this CCD's first call; nothing beyond it, nor
  // beyond the grid passed in this call.
  if (ie < 1 || static_cast<std::size_t>(ie) > table.size() || ie > ne) [[unlikely]]
    bad_index(ie, table.size(), ccd);
  // The energy comes from this call's array while q comes from the kept grid, so the two agree
  // only if the caller passes the grid the chip was tabulated on.
  const float E = e[ie - 1];
  float q = table[static_cast<std::size_t>(ie - 1)];
  // The kept terms are those of a tabulated grid's energy; a call with
  // another grid (or a NaN energy) computes them afresh.
  CcdQeEnergyPoint& p = s.energy_points[static_cast<std::size_t>(ie - 1)];
  const bool on_grid = same_bits(p.e, E);
  const bool fi = front_illuminated(ccd);
  const int cls = ccd == 5 ? 1 : ccd == 7 ? 2 : 0;  // bad-grade class
  // The drop is 1 for the back-illuminated chips and up to 2.7 keV.
  if (s.corrcti && fi && E > 2.7f)
    q = q * cti_factor(on_grid ? p.log_e : std::log(E / 2.7f), cti_row(s, ccd, chipy));
  // The QEU map and the spatial and CALDB modes work on whole pixels, so positions are rounded
  // only here. Plain contamination appears in both branches because it can be combined with the
  // QEU map.
  if (s.corrqeu || s.correct_cont_spatial || s.correct_cont_caldb) {
    const int ix = nearest(chipx);
    const int iy = nearest(chipy);
    if (s.corrqeu)
      q = q * (on_grid && (p.flags & (kBadGradeKnown << cls))
                   ? ccd_qe_qeu_known_ratio_(E, ccd, ix, iy, p.bad_grade[cls],
                                             p.bad_grade_fi_bracket)
                   : ccd_qe_qeu_(E, ccd, ix, iy));
    if (fi && s.elowecor > E) q = q * s.lowecor;
    if (s.correct_cont_spatial)
      q = q * corrarf_spatial_(E, ccd, ix, iy);
    else if (s.correct_cont_caldb)
      q = q * corrarf_caldb_(E, ccd, ix, iy);
    else if (s.correct_cont)
      q = q * cont_on_at(p, on_grid, E);
  } else {
    if (fi && s.elowecor > E) q = q * s.lowecor;
    if (s.correct_cont) q = q * cont_on_at(p, on_grid, E);
  }
  // The loss grows linearly with the row. With dead_area_cor at 0.04 the divisor is 1.04 at row
  // 1024 and 1.02 at row 0.
  if (fi) q = q / (1.0f + s.dead_area_cor * (1024.0f + chipy) / 2048.0f);
  return q;
}

}  // namespace calib
