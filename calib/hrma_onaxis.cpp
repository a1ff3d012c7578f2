/*
 * Looks up the mirror's on-axis area at one energy from a table held in a single process-wide
 * state. The first lookup loads that table: the FITS reader is tried first, and when it returns 0
 * the same path is read as RDB text. Both readers fill two parallel vectors of energies and areas,
 * checking the values on the way, and a final count check covers both. Later lookups only
 * interpolate, so a changed hrma_onaxis_area parameter has no effect until the state is reset.
 */
#include "calib/hrma_onaxis.h"

#include <fstream>

#include "calib/calcomments.h"
#include "calib/calib_fits.h"
#include "calib/calib_text.h"
#include "calib/finite.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace calib {

// A reset assigns over this one object, so references handed out earlier stay valid and see the
// cleared state.
HrmaOnaxisState& hrma_onaxis_state() {
  static HrmaOnaxisState state;
  return state;
}

// Clearing loaded makes the next lookup read the parameter and file again, and the negative-area
// warning can be given once more.
void reset_hrma_onaxis_for_tests() { hrma_onaxis_state() = HrmaOnaxisState{}; }

namespace {

// Repeat count of a vector column of the current table (exit_fitsio_ on error).
long column_repeat(fitsfile* f, int col, const std::string& file) {
  int status = 0, typecode = 0;
  long repeat = 0, width = 0;
  fits_get_coltype(f, col, &typecode, &repeat, &width, &status);
  util::fits_check(status, file);
  return repeat;
}

// Exactly kMaxOnaxisPoints points pass. The readers call this with one more than that on purpose,
// to stop with the usual message before storing too much.
void check_points(int n, const std::string& file) {
  if (n > kMaxOnaxisPoints)
    util::exiterror_("more than " + std::to_string(kMaxOnaxisPoints) +
                     " on-axis area points in " + file);
  // The interpolation needs a segment.
  if (n < 2) util::exiterror_("fewer than 2 on-axis area points in " + file);
}

void read_onaxis_rdb(const std::string& file, int& n, std::vector<float>& energies,
                     std::vector<float>& areas) {
  std::ifstream in;
  detail::open_text_or_stop(file, in);
  const std::vector<std::string> words = util::splitwords_(detail::first_line(in, 200), 30);
  int epos = 0, apos = 0;
  // Positions count from 1, so 0 is left to mean "not found". A heading that occurs twice counts
  // at its last place.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "energy") epos = static_cast<int>(i) + 1;
    if (words[i] == "ea_hrma") apos = static_cast<int>(i) + 1;
  }
  if (epos == 0) util::exiterror_("Column 'energy' is not found in RDB file " + file);
  if (apos == 0) util::exiterror_("Column 'ea_hrma' is not found in RDB file " + file);
  std::string skipped;
  std::getline(in, skipped);
  // Each record has to supply values only up to the farther wanted column: energy in column 1 and
  // ea_hrma in column 4 give m = 4.
  const int m = std::max(epos, apos);
  energies.clear();
  areas.clear();
  const std::string table = "the RDB table " + file;
  std::vector<double> values;
  while (util::read_free_record(in, m, values)) {
    if (static_cast<int>(energies.size()) == kMaxOnaxisPoints)
      check_points(kMaxOnaxisPoints + 1, file);
    // Narrowing comes before the checks, so a number too large for a 32-bit real is seen as an
    // infinity and refused.
    const float e = static_cast<float>(values[static_cast<std::size_t>(epos - 1)]);
    const float a = static_cast<float>(values[static_cast<std::size_t>(apos - 1)]);
    const long row = static_cast<long>(energies.size()) + 1;
    require_energy(e, "'energy'", row, table);
    require_finite(a, "'ea_hrma'", row, table);
    energies.push_back(e);
    areas.push_back(a);
  }
  n = static_cast<int>(energies.size());
}

}  // namespace

int read_hrma_onaxis_ea_fits_(const std::string& file, int& n, std::vector<float>& energies,
                              std::vector<float>& areas) {
  // The 0 is returned before the output arguments are touched, which lets the caller go on to the
  // text reader with the same ones.
  util::FitsFile f = detail::open_if_fits(file);
  if (!f) return 0;
  int status = 0;
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("AXAF_AXEFFA"), 0, &status);
  util::fits_check(status, file);
  const int clo = detail::column_number(f, "ENERG_LO", file);
  const int chi = detail::column_number(f, "ENERG_HI", file);
  const int cea = detail::column_number(f, "EFFAREA", file);
  // The table is one row of vector columns, so the point count is the length of ENERG_LO. Longer
  // partner columns are accepted and their extra values ignored.
  const long repeat = column_repeat(f, clo, file);
  // The other two columns must hold as many values as the energies say.
  if (column_repeat(f, chi, file) < repeat || column_repeat(f, cea, file) < repeat)
    util::exiterror_("ENERG_HI or EFFAREA shorter than ENERG_LO in " + file);
  if (repeat > kMaxOnaxisPoints) check_points(kMaxOnaxisPoints + 1, file);
  std::vector<float> lo(static_cast<std::size_t>(repeat)), hi(lo.size()), ea(lo.size());
  int anynul = 0;
  float nulval = 0.0f;
  // CFITSIO does nothing once status is set, so one check after the three reads is enough. A null
  // value of 0 turns off its search for undefined elements; a NaN therefore arrives unchanged and
  // is caught by require_finite.
  fits_read_col(f, TFLOAT, clo, 1, 1, repeat, &nulval, lo.data(), &anynul, &status);
  fits_read_col(f, TFLOAT, chi, 1, 1, repeat, &nulval, hi.data(), &anynul, &status);
  fits_read_col(f, TFLOAT, cea, 1, 1, repeat, &nulval, ea.data(), &anynul, &status);
  util::fits_check(status, file);
  const std::string table = "row 1 of the AXAF_AXEFFA table in " + file;
  require_finite(lo.data(), lo.size(), "ENERG_LO", table, "element");
  require_finite(hi.data(), hi.size(), "ENERG_HI", table, "element");
  require_finite(ea.data(), ea.size(), "EFFAREA", table, "element");
  require_energies(lo.data(), lo.size(), "ENERG_LO", table, "element");
  require_energies(hi.data(), hi.size(), "ENERG_HI", table, "element");
  status = f.close();
  util::fits_check(status, file);
  n = static_cast<int>(repeat);
  energies.resize(lo.size());
  // An area belongs to the middle of its energy bin: a bin from 1.0 to 1.2 keV gives a point at
  // 1.1 keV.
  for (std::size_t i = 0; i < lo.size(); ++i) energies[i] = (lo[i] + hi[i]) / 2.0f;
  areas = ea;
  return 1;
}

void read_hrma_onaxis_ea_(int& n, std::vector<float>& energies, std::vector<float>& areas) {
  std::string file;
  {
    params::ExpansionOn expansion;
    file = params::get_cl_par_("hrma_onaxis_area");
  }
  append_calcomment("HRMA_A", file, "HRMA onaxis area");
  if (!params::defined_(file)) util::exiterror_("(read_hrma_onaxis_ea:) hrma_onaxis_area=?");
  util::putmessage_("Onaxis HRMA EA: " + file);
  if (read_hrma_onaxis_ea_fits_(file, n, energies, areas) == 0)
    read_onaxis_rdb(file, n, energies, areas);
  // This is where a FITS table of 0 or 1 points is refused, since its reader tests only the upper
  // limit.
  check_points(n, file);
}

float hrma_onaxis_ea_(float e) {
  HrmaOnaxisState& s = hrma_onaxis_state();
  if (!s.loaded) {
    read_hrma_onaxis_ea_(s.n, s.energies, s.areas);
    s.loaded = true;
  }
  float area = 0.0f;
  util::lin_interpolate_(s.energies.data(), s.areas.data(), s.n, e, area);
  // A straight line through the last two points can fall below 0 beyond the
  // table; a mirror has no negative area.
  if (area < 0.0f) [[unlikely]] {
    // The flag limits the message, not the correction. With areas 10 at 9 keV and 4 at 10 keV
    // ending the table, 11 keV extrapolates to -2 and gives 0, as does each later negative result.
    if (!s.warned_negative) {
      s.warned_negative = true;
      const std::string file = params::get_file_par("hrma_onaxis_area");
      util::say_err((util::FreeLine() << "WARNING: the on-axis area of " + file + " extrapolated to"
                                      << e << "keV is negative; it is taken as 0 wherever it is")
                        .str());
    }
    area = 0.0f;
  }
  return area;
}

}  // namespace calib
