/*
 * Gives the factor by which a CCD's quantum efficiency departs from uniform at an energy and chip
 * position. The first call fixes one of two paths from the parameters: one combines a bad-grade
 * fraction with a value from a detector map, the other interpolates in a cube loaded when its CCD
 * is first asked for. Both keep their tables, last position and search guess in one process-wide
 * object, so a call can reuse work from the call before. The readers below fill those tables and
 * stop the run on unusable input, which is why the lookup code indexes without testing the data
 * again.
 */
#include "calib/qeu.h"

#include <fitsio.h>

#include <cmath>
#include <string>

#include "calib/calcomments.h"
#include "calib/calib_fits.h"
#include "calib/finite.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace calib {

// Assigning a fresh object also drops the maps, cubes and cached positions, so the next factor
// call reads the parameters and files again.
void QeuTables::reset_for_tests() { *this = QeuTables{}; }

namespace {
// Constant-initialised, so that the per-call path reads it without a guard.
constinit QeuTables g_qeu_tables;
}  // namespace

QeuTables& qeu_tables() { return g_qeu_tables; }

namespace {

// Ascending, as the bracket search needs, and paired by index with the fractions below; a change
// to one table needs the same change in the other.
constexpr std::array<float, kBadGradeFiPoints> kEFi = {0.25f, 0.3f, 0.4f, 0.5f, 0.7f, 0.9f,
                                                       1.2f,  1.5f, 1.8f, 2.0f, 2.6f, 4.0f,
                                                       4.93f, 6.0f, 8.0f, 10.0f, 12.0f};
constexpr std::array<float, kBadGradeFiPoints> kFractFi = {
    0.00368636f, 0.00438072f, 0.00793651f, 0.0115647f, 0.0183567f, 0.0271427f,
    0.0443425f,  0.0641086f,  0.0902475f,  0.0436692f, 0.0596372f, 0.111774f,
    0.155908f,   0.201254f,   0.252394f,   0.276859f,  0.292806f};

// Standard output is flushed first so that text already printed appears ahead of the error line.
[[noreturn]] void error_line(const util::FreeLine& line) {
  std::fflush(stdout);
  util::say_err(line.str());
  util::stop(1);
}

// The stops of the per-call path are kept out of line, so that the path
// itself builds no message.
[[noreturn, gnu::noinline, gnu::cold]] void bad_ccd(int ccd) {
  util::exiterror_("QE uniformity: CCD " + std::to_string(ccd) + " is not a CCD (0..9)");
}
[[noreturn, gnu::noinline, gnu::cold]] void bad_chipx(int chipx) {
  util::exiterror_("QE uniformity: chip x " + std::to_string(chipx) +
                   " is outside the Mn map (1..1024)");
}
[[noreturn, gnu::noinline, gnu::cold]] void bad_chipy(int chipy) {
  util::exiterror_("QE uniformity: chip y " + std::to_string(chipy) +
                   " is outside the Mn map (1..1024)");
}

// Must run before any lookup: the CCD number scales the offset into the Mn map and picks one of
// the ten cubes.
inline void check_ccd(int ccd) {
  if (ccd < 0 || ccd > 9) [[unlikely]] bad_ccd(ccd);
}

int round_half_away(float v) { return static_cast<int>(std::round(v)); }

// Settles the mode for the rest of the run; later parameter changes go unnoticed until the tables
// are reset. The Mn map is read only in the new mode.
[[gnu::noinline]] void first_call(QeuTables& t) {
  t.new_qeu = params::yespar_("new_qeu");
  if (t.new_qeu) {
    std::string file = params::get_file_par("qeuMn");
    // The library's own message ("qeuMn=?") and status for a required parameter.
    if (!params::defined_(file)) file = params::get_parameter_value_s_("qeuMn");
    read_qeu_mn_(file, t.qeumn, kQeuMnNx, kQeuMnNy, kQeuMnNccd);
    append_calcomment("QEUMN", file, "");
  }
  params::get_pv_default_("wmap_xbin", t.xbin, 0, "j");
  util::say_out((util::FreeLine() << "xbin=" << t.xbin).str());
  t.first_call_done = true;
}

// The mean Mn value for a chip position; the window of 2h columns when xbin is set.
inline float mn_value(QeuTables& t, int ccd, int chipx, int row) {
  // The CCD counts from 0 and the map row from 1. For CCD 3, row 2 the base is 3 * 65536 + 1024 =
  // 197632, the value of chip column 1.
  const std::size_t base = static_cast<std::size_t>(ccd) * kQeuMnNx * kQeuMnNy +
                           static_cast<std::size_t>(row - 1) * kQeuMnNx;
  // Without a window the column indexes the map directly, so it must be on the chip; the windowed
  // path clips at the edges instead.
  if (t.xbin == 0) {
    if (chipx < 1 || chipx > kQeuMnNx) [[unlikely]] bad_chipx(chipx);
    return t.qeumn[base + static_cast<std::size_t>(chipx - 1)];
  }
  // Events at one position often differ only in energy, and the mean does not depend on energy.
  // The initial CCD of -1 cannot match a checked CCD, so the first call always computes.
  if (ccd == t.mn_ccd_old && chipx == t.mn_x_old && row == t.mn_row_old) return t.mn_old;
  // Wide arithmetic: a far-off position or window must not overflow.
  const long long h = t.xbin / 2;
  // With xbin = 8, h is 4 and column 100 averages columns 97 to 104. Near the edge the window
  // shrinks: column 2 gives 1 to 6, and the sum is divided by 6, not 8.
  const int lo = static_cast<int>(std::max<long long>(chipx - h + 1, 1));
  const int hi = static_cast<int>(std::min<long long>(chipx + h, kQeuMnNx));
  // Kept when the window lies wholly off the chip; a mean of 1 makes the new-mode factor exactly
  // neutral apart from rounding.
  float m = 1.0f;
  if (lo <= hi) {
    float sum = 0.0f;
    for (int x = lo; x <= hi; ++x) sum += t.qeumn[base + static_cast<std::size_t>(x - 1)];
    m = sum / static_cast<float>(hi - lo + 1);
  }
  t.mn_ccd_old = ccd;
  t.mn_x_old = chipx;
  t.mn_row_old = row;
  t.mn_old = m;
  return m;
}

// known: the bad-grade fraction and the bracket its search leaves, or null to search.
inline float new_mode(QeuTables& t, float e, int ccd, int chipx, int chipy, const float* known,
               int bracket) {
  // Integer division by 16 turns the chip row into a map row: 15 gives row 1, 16 gives row 2, 1023
  // gives row 64. Row 1024 would give 65, hence the cap below.
  if (chipy < 0 || chipy > 1024) [[unlikely]] bad_chipy(chipy);
  float b;
  if (known != nullptr) {
    b = *known;
    // Leaves the shared guess where the skipped search would have left it, so later searches start
    // from the same place on either route. CCDs 5 and 7 do no search and leave it alone.
    if (ccd != 5 && ccd != 7) t.ibin = bracket;
  } else {
    b = bad_grade_ratio_(e, ccd);
  }
  // Chip row 1024 belongs to the last map row, as rows 1008..1023 do.
  const int row = std::min(chipy / 16 + 1, kQeuMnNy);
  const float m = mn_value(t, ccd, chipx, row);
  // Only the bad-grade share b is scaled by the map value: b = 0.2 and m = 0.9 give 0.8 + 0.18 =
  // 0.98.
  if (ccd != 5 && ccd != 7) return 1.0f - b + b * m;
  // The exponential of the logarithm is m raised to the power e / 5.9, so the full m applies at
  // 5.9 keV and its square root at 2.95 keV.
  return 1.0f - b + b * std::exp(std::log(m) * e / 5.9f);
}

// Runs once per CCD, when that CCD is first used. The calibration comment is written only for the
// first cube, since every cube comes from the file named by the same parameter.
void load_cube(QeuTables& t, int ccd) {
  std::string file = params::get_file_par("ccd_qeu");
  if (!params::defined_(file)) util::exiterror_("ccd_qeu is not set");
  if (!t.headerdone) {
    t.headerdone = true;
    append_calcomment("QEU", file, "");
  }
  QeuCube& c = t.cubes[static_cast<std::size_t>(ccd)];
  read_ccd_qeu_(file, c.ne, c.nchipx, c.nchipy, c.crpix, c.crval, c.cdelt, kQeuCubeCapacity, c.e0,
                c.q, ccd);
  c.dataread = true;
}

// Bracket along one cube axis of n cells (n >= 2) and its linear weights.
void axis_bracket(float q, int n, int& i1, int& i2, float& w1, float& w2) {
  // Positions beyond either end keep the end pair, so the weights are taken from a pair that does
  // not enclose q.
  if (q < 1.0f) {
    i1 = 1;
  } else if (q > static_cast<float>(n)) {
    i1 = n - 1;
  } else {
    i1 = static_cast<int>(std::floor(q));
    // At q = n the floor would make the upper cell n + 1, past the cube; stepping back gives the
    // pair n - 1, n with all the weight on n.
    if (i1 >= n) i1 = n - 1;
  }
  i2 = i1 + 1;
  util::get_weights_(q, static_cast<float>(i1), static_cast<float>(i2), w1, w2);
}

float old_mode(QeuTables& t, float e, int ccd, int chipx, int chipy) {
  QeuCube& c = t.cubes[static_cast<std::size_t>(ccd)];
  if (!c.dataread) load_cube(t, ccd);
  // The cell brackets depend on position and on this CCD's axis coordinates, so the CCD is part of
  // the key. Energy is not, and its bracket is found on every call.
  if (chipx != t.chipx_old || chipy != t.chipy_old || ccd != t.ccd_old) {
    // Turns a chip coordinate into a fractional cell number counted from 1. With reference value
    // 16.5 at cell 1 and a step of 32, chip x 64 gives 47.5 / 32 + 1 = 2.48.
    const float xq = (static_cast<float>(chipx) - c.crval[1]) / c.cdelt[1] + c.crpix[1];
    const float yq = (static_cast<float>(chipy) - c.crval[2]) / c.cdelt[2] + c.crpix[2];
    if (c.nchipx <= 4) {
      // A small cube: the nearest cell counts in full.
      const float clamped = std::min(std::max(xq, 1.0f), static_cast<float>(c.nchipx));
      // The position is clamped as a float before rounding, so a far-off one cannot overflow the
      // conversion to int.
      const int i = std::min(std::max(round_half_away(clamped), 1), c.nchipx);
      t.ichipx1 = i;
      t.ichipx2 = i;
      // Both x corners name the same cell, so two halves add up to its full value and the
      // eight-corner sum needs no special case.
      t.wchipx1 = 0.5f;
      t.wchipx2 = 0.5f;
    } else {
      axis_bracket(xq, c.nchipx, t.ichipx1, t.ichipx2, t.wchipx1, t.wchipx2);
    }
    // Chip y is interpolated however small the cube is, which is why the reader refuses fewer than
    // two cells along it.
    axis_bracket(yq, c.nchipy, t.ichipy1, t.ichipy2, t.wchipy1, t.wchipy2);
    t.chipx_old = chipx;
    t.chipy_old = chipy;
    t.ccd_old = ccd;
  }
  int ie1 = 0, ie2 = 0;
  float we1 = 0, we2 = 0;
  find_e_inter_grid_ccd_qe_(e, c.e0.data(), c.ne, ie1, ie2, we1, we2);
  float result = 0;
  interpolate_qeu_(c.q.data(), ie1, ie2, we1, we2, t.ichipx1, t.ichipx2, t.wchipx1, t.wchipx2,
                   t.ichipy1, t.ichipy2, t.wchipy1, t.wchipy2, c.ne, c.nchipx, c.nchipy, result);
  return result;
}

}  // namespace

float ccd_qe_qeu_(float e, int ccd, int chipx, int chipy) {
  QeuTables& t = qeu_tables();
  if (!t.first_call_done) first_call(t);
  check_ccd(ccd);
  if (t.new_qeu) return new_mode(t, e, ccd, chipx, chipy, nullptr, 0);
  return old_mode(t, e, ccd, chipx, chipy);
}

// The supplied ratio and bracket matter only in the new mode; the cubes do not use a bad-grade
// fraction.
float ccd_qe_qeu_known_ratio_(float e, int ccd, int chipx, int chipy, float ratio, int bracket) {
  QeuTables& t = qeu_tables();
  if (!t.first_call_done) [[unlikely]] first_call(t);
  check_ccd(ccd);
  if (t.new_qeu) [[likely]] return new_mode(t, e, ccd, chipx, chipy, &ratio, bracket);
  return old_mode(t, e, ccd, chipx, chipy);
}

namespace {

// The bad-grade fraction; j is the FI bracket guess on entry and the kept one on return.
float bad_grade_ratio_from(float e, int ccd, int& j) {
  float r;
  // CCDs 7 and 5 use closed formulas that change form at 1.837 keV and never touch j; the others
  // interpolate in the table.
  if (ccd == 7) {
    if (e > 1.837f)
      r = (1.0f - 0.0225f * std::pow(e - 1.837f, 1.25f)) * 0.315f;
    else
      r = (1.0f - 0.45f * std::pow(0.5f / e, 0.5f)) * 0.32f;
  } else if (ccd == 5) {
    if (e > 1.837f)
      r = (1.0f - 0.045f * std::pow(e - 1.837f, 1.25f)) * 0.22f;
    else
      r = (1.0f - 0.45f * std::pow(0.5f / e, 0.5f)) * 0.21f;
  } else {
    // The search starts from j and returns a 1-based bracket. For 1.9 keV j becomes 9, between 1.8
    // and 2.0, and equal weights give (0.0902475 + 0.0436692) / 2 = 0.0670. Outside the table the
    // end fraction is held, not extrapolated.
    util::hunt_(kEFi.data(), kBadGradeFiPoints, e, j);
    if (j < 1) {
      r = kFractFi.front();
    } else if (j >= kBadGradeFiPoints) {
      r = kFractFi.back();
    } else {
      const auto k = static_cast<std::size_t>(j - 1);
      float w1, w2;
      util::get_weights_(e, kEFi[k], kEFi[k + 1], w1, w2);
      r = w1 * kFractFi[k] + w2 * kFractFi[k + 1];
    }
    // A NaN energy leaves the search outside the table; start afresh next time.
    if (j < 1 || j > kBadGradeFiPoints) j = 8;
  }
  // The low-energy formulas turn negative below about 0.101 keV, where 0.45 * sqrt(0.5 / e)
  // exceeds 1, and a negative energy makes the power NaN; both become 0.
  if (std::isnan(r) || r < 0.0f) r = 0.0f;
  return r;
}

}  // namespace

// Passes the shared guess by reference, so each table search starts where the last one ended and
// updates it.
float bad_grade_ratio_(float e, int ccd) { return bad_grade_ratio_from(e, ccd, qeu_tables().ibin); }

bool bad_grade_ratio_pure_(float e, int ccd, float& r, int& bracket) {
  if (ccd == 5 || ccd == 7) {
    int unused = 0;
    r = bad_grade_ratio_from(e, ccd, unused);
    bracket = -1;
    return true;
  }
  // Off the table's energies the search ends in the one bracket that holds e
  // strictly inside it, from any start.
  if (std::isnan(e)) return false;
  for (float node : kEFi)
    if (e == node) return false;
  // A local start keeps the shared guess untouched; with table energies already excluded, the
  // choice of 8 cannot affect the result.
  int j = 8;
  r = bad_grade_ratio_from(e, ccd, j);
  bracket = j;
  return true;
}

void read_qeu_mn_(const std::string& file, std::vector<float>& map, int nx, int ny, int nccd) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(file, READONLY, status);
  if (status != 0) {
    util::perror_fitsio_(file, status);
    util::exiterror_("expect 3D image in " + file);
  }
  // A header that cannot be read is reported, then judged by the map's own
  // tests: no axes read is not a 3-D image, no lengths read not its dimensions.
  int naxis = 0;
  fits_get_img_dim(f, &naxis, &status);
  if (status != 0) {
    util::perror_fitsio_(file, status);
    naxis = 0;
  }
  if (naxis != 3) util::exiterror_("expect 3D image in " + file);
  long naxes[3] = {0, 0, 0};
  fits_get_img_size(f, 3, naxes, &status);
  if (status != 0) {
    util::perror_fitsio_(file, status);
    naxes[0] = naxes[1] = naxes[2] = 0;
  }
  // Lookups compute offsets from the fixed map sizes, so a map of another shape would be misread
  // even with the same number of pixels.
  if (naxes[0] != nx || naxes[1] != ny || naxes[2] != nccd) {
    util::exiterror_("wrong dimensions in " + file);
  }
  const long n = static_cast<long>(nx) * ny * nccd;
  std::vector<float> cube(static_cast<std::size_t>(n));
  std::vector<char> undefined(static_cast<std::size_t>(n), 0);
  int anynul = 0;
  long fpixel[3] = {1, 1, 1};
  fits_read_pixnull(f, TFLOAT, fpixel, n, cube.data(), undefined.data(), &anynul, &status);
  // A half-read map is never used.
  if (status != 0) util::exit_fitsio_(file, status);
  // Undefined pixels are flagged in a separate array and set to 0 here, so they pull a window mean
  // down instead of being left out of it.
  if (anynul) {
    for (std::size_t i = 0; i < cube.size(); ++i)
      if (undefined[i]) cube[i] = 0.0f;
  }
  status = f.close();
  if (status != 0) util::exit_fitsio_(file, status);
  // The caller's map is replaced only after the read and the close have both succeeded.
  map = std::move(cube);
}

// Finds the CCD's table, checks its shape against the sizes the lookups rely on, then reads the
// data and lastly the axis coordinates. Outputs are filled along the way, so they are complete
// only on return.
void read_ccd_qeu_(const std::string& file, int& ne, int& nx, int& ny, std::array<float, 3>& crpix,
                   std::array<float, 3>& crval, std::array<float, 3>& cdelt, int capacity,
                   std::vector<float>& e, std::vector<float>& q, int ccd) {
  util::putmessage_("CCD QEU: " + file);
  int status = 0;
  util::FitsFile f = util::FitsFile::open(file, READONLY, status);
  if (status != 0) util::exit_fitsio_(file, status);
  detail::refuse_empty_selection(f, file);
  // Each pass moves to the next matching table, and the first with the wanted CCD_ID wins; running
  // out of tables is the error.
  while (true) {
    if (!detail::next_table_named(f, "AXAF_QEU", file, detail::UnnamedTable::fits_error)) {
      error_line(util::FreeLine() << "ERROR calibration data for ccd " << ccd << " was not found in "
                                  << file);
    }
    int id = -1;
    fits_read_key(f, TINT, "CCD_ID", &id, nullptr, &status);
    if (status != 0) util::exit_fitsio_(file, status);
    if (id == ccd) break;
  }

  int ecol = 0, qcol = 0, typecode = 0;
  long erepeat = 0, qrepeat = 0, width = 0;
  // CFITSIO calls return at once when status already holds an error, so one test after a group
  // covers every call in it.
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("ENERGY"), &ecol, &status);
  fits_get_coltype(f, ecol, &typecode, &erepeat, &width, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  if (erepeat > kQeuMaxEnergies) {
    util::exiterror_("QEU energy list of CCD " + std::to_string(ccd) + " holds " +
                     std::to_string(erepeat) + " energies (at most " +
                     std::to_string(kQeuMaxEnergies) + ") in " + file);
  }
  // The energy lookup always reads a pair of neighbours, so a single energy would send it past the
  // list.
  if (erepeat < 2) {
    util::exiterror_("QEU energy list of CCD " + std::to_string(ccd) +
                     " holds fewer than two energies in " + file);
  }
  ne = static_cast<int>(erepeat);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("QEU"), &qcol, &status);
  fits_get_coltype(f, qcol, &typecode, &qrepeat, &width, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  if (qrepeat > capacity) {
    error_line(util::FreeLine() << "QEU array is too small to load data for CCD " << ccd);
  }
  int naxis = 0;
  long naxes[10] = {0};
  fits_read_tdim(f, qcol, 10, &naxis, naxes, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  if (naxis != 3) util::exiterror_("Not a 3D image in the QEU column");
  // Interpolation strides through the cube by the number of energies, so the first dimension must
  // match the energy list exactly.
  if (naxes[0] != ne) util::exiterror_("first dim of the QEU image != ne");
  // Together with the positive lengths, the product test ensures that a corner index within the
  // three dimensions stays inside q.
  if (naxes[1] < 1 || naxes[2] < 1 || naxes[0] * naxes[1] * naxes[2] != qrepeat) {
    util::exiterror_("QEU column dimensions of CCD " + std::to_string(ccd) +
                     " do not match its repeat count " + std::to_string(qrepeat) + " in " + file);
  }
  nx = static_cast<int>(naxes[1]);
  ny = static_cast<int>(naxes[2]);
  if (ny < 2) {
    util::exiterror_("QEU cube of CCD " + std::to_string(ccd) +
                     " has fewer than two cells along chip y in " + file);
  }
  e.assign(static_cast<std::size_t>(ne), 0.0f);
  q.assign(static_cast<std::size_t>(qrepeat), 0.0f);
  int anynul = 0;
  fits_read_col(f, TFLOAT, ecol, 1, 1, ne, nullptr, e.data(), &anynul, &status);
  fits_read_col(f, TFLOAT, qcol, 1, 1, qrepeat, nullptr, q.data(), &anynul, &status);
  if (status != 0) util::exit_fitsio_(file, status);
  const std::string table = "row 1 of the AXAF_QEU table of CCD " + std::to_string(ccd) + " in " + file;
  // One NaN in the cube would spoil the whole interpolated sum even at weight 0, since 0 times NaN
  // is NaN.
  require_finite(e.data(), e.size(), "ENERGY", table, "element");
  require_finite(q.data(), q.size(), "QEU", table, "element");
  require_energies(e.data(), e.size(), "ENERGY", table, "element");
  for (int i = 1; i < ne; ++i) {
    // Equal neighbours would give a bracket of zero width. Writing the test as a negated
    // comparison also refuses NaN.
    if (!(e[static_cast<std::size_t>(i)] > e[static_cast<std::size_t>(i - 1)])) {
      util::exiterror_("QEU energies of CCD " + std::to_string(ccd) +
                       " are not strictly ascending in " + file);
    }
  }

  // The keywords carry the axis in front and the column number behind: axis 2 of column 3 reads
  // 2CRVL3, 2CRPX3 and 2CDLT3. Axis 1 needs none, as its coordinates are the ENERGY values, and
  // element [0] of each array is left as it was.
  const std::string n = std::to_string(qcol);
  for (int axis = 2; axis <= 3; ++axis) {
    const std::string a = std::to_string(axis);
    const auto k = static_cast<std::size_t>(axis - 1);
    fits_read_key(f, TFLOAT, (a + "CRVL" + n).c_str(), &crval[k], nullptr, &status);
    fits_read_key(f, TFLOAT, (a + "CRPX" + n).c_str(), &crpix[k], nullptr, &status);
    fits_read_key(f, TFLOAT, (a + "CDLT" + n).c_str(), &cdelt[k], nullptr, &status);
    if (status != 0) util::exit_fitsio_(file, status);
    // The step is a divisor when a chip position is turned into a cell number, so 0 is refused
    // along with non-finite values.
    if (!std::isfinite(crval[k]) || !std::isfinite(crpix[k]) || !std::isfinite(cdelt[k]) ||
        cdelt[k] == 0.0f) {
      util::exiterror_("QEU axis " + a + " coordinates of CCD " + std::to_string(ccd) +
                       " are not usable (zero or undefined step) in " + file);
    }
  }
  status = f.close();
  if (status != 0) util::exit_fitsio_(file, status);
}

void find_e_inter_grid_ccd_qe_(float e, const float* energies, int ne, int& i1, int& i2, float& w1,
                               float& w2) {
  // Both ends are settled before the search, so an energy equal to the last one uses the pair ne -
  // 1, ne instead of a bracket running off the list.
  if (e <= energies[0]) {
    i1 = 1;
  } else if (e >= energies[ne - 1]) {
    i1 = ne - 1;
  } else {
    // Starting from the middle every time, not from a kept guess, makes the result independent of
    // earlier calls.
    i1 = ne / 2;
    util::hunt_(energies, ne, e, i1);
    // Only a NaN energy leaves the search outside the list.
    if (i1 < 1 || i1 > ne - 1) i1 = 1;
  }
  i2 = i1 + 1;
  util::get_weights_(e, energies[i1 - 1], energies[i2 - 1], w1, w2);
}

void interpolate_qeu_(const float* cube, int ie1, int ie2, float we1, float we2, int ix1, int ix2,
                      float wx1, float wx2, int iy1, int iy2, float wy1, float wy2, int ne, int nx,
                      int ny, float& result) {
  (void)ny;
  const int ie[2] = {ie1, ie2};
  const int ix[2] = {ix1, ix2};
  const int iy[2] = {iy1, iy2};
  const float we[2] = {we1, we2};
  const float wx[2] = {wx1, wx2};
  const float wy[2] = {wy1, wy2};
  float sum = 0.0f;
  for (int b = 0; b < 2; ++b) {
    for (int a = 0; a < 2; ++a) {
      for (int k = 0; k < 2; ++k) {
        // Energy varies fastest, then x, then y. With ne = 10 and nx = 4, the 1-based corner (3,
        // 2, 5) is at 2 + 10 * (1 + 4 * 4) = 172.
        const std::size_t idx = static_cast<std::size_t>(ie[k] - 1) +
                                static_cast<std::size_t>(ne) *
                                    (static_cast<std::size_t>(ix[a] - 1) +
                                     static_cast<std::size_t>(nx) * static_cast<std::size_t>(iy[b] - 1));
        // The terms are added in single precision, so changing the loop order can change the last
        // bits of the result.
        sum += we[k] * wx[a] * wy[b] * cube[idx];
      }
    }
  }
  result = sum;
}

}  // namespace calib
