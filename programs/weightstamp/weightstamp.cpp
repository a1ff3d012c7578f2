#include "programs/weightstamp/weightstamp.h"

#include <fitsio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_vignet.h"
#include "geometry/chipnames.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/fits_keys.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/row_blocks.h"
#include "util/strings.h"

namespace weightstamp {

State& state() {
  static State s;
  return s;
}

void reset_for_tests() { state() = State{}; }

namespace {

// The FITS library's degree-to-radian factor and half and full circle, with
// the library's own values (its factor has 11 digits only: the exact one
// would move positions in their last bits).
constexpr double kD2R = 0x1.1df46a252dd11p-6;     // 0.01745329252
constexpr double kPi = 0x1.921fb54442d1cp+1;      // 3.141592653589795
constexpr double kTwoPi = 0x1.921fb54442d1cp+2;   // 6.28318530717959

// The library reads the projection from its first four characters.
bool is_tan(const std::string& type) { return type.size() >= 4 && type.compare(0, 4, "-TAN") == 0; }

}  // namespace

SkyToMap::SkyToMap(const Wcs& table, const Wcs& image) : tbl_(table), img_(image) {
  // A zero image increment is the library's own failure: left to it.
  direct_ = is_tan(tbl_.type) && is_tan(img_.type) && img_.xinc != 0.0 && img_.yinc != 0.0;
  if (!direct_) return;
  ::sincos(kD2R * tbl_.rot, &t_sinr_, &t_cosr_);
  t_ra0_ = tbl_.xrefval * kD2R;
  ::sincos(kD2R * tbl_.yrefval, &t_sin0_, &t_cos0_);
  ::sincos(t_ra0_, &t_sra_, &t_cra_);

  ::sincos(kD2R * img_.rot, &i_sinr_, &i_cosr_);
  i_ra0_ = img_.xrefval * kD2R;
  ::sincos(kD2R * img_.yrefval, &i_sin0_, &i_cos0_);
  ::sincos(i_ra0_, &i_sra_, &i_cra_);
  // Near the pole the library expands to first order, and near RA 0 or 180 it
  // solves with the sine of RA rather than the cosine: both choices depend on
  // the map's reference point only.
  i_pole_ = 0.001 > i_cos0_;
  i_use_sin_ = 0.3 > std::fabs(i_sra_);
}

bool SkyToMap::library(double x, double y, double& px, double& py) const {
  int status = 0;  // each row starts clean: one bad row must not spoil the next
  double xw = 0, yw = 0;
  // The library only reads the projection texts.
  char* tbl = const_cast<char*>(tbl_.type.c_str());
  char* img = const_cast<char*>(img_.type.c_str());
  fits_pix_to_world(x, y, tbl_.xrefval, tbl_.yrefval, tbl_.xrefpix, tbl_.yrefpix, tbl_.xinc,
                    tbl_.yinc, tbl_.rot, tbl, &xw, &yw, &status);
  fits_world_to_pix(xw, yw, img_.xrefval, img_.yrefval, img_.xrefpix, img_.yrefpix, img_.xinc,
                    img_.yinc, img_.rot, img, &px, &py, &status);
  return status == 0;
}

// Every operation below is the library's own, in its order and grouping (a
// regrouped product changes last bits and, at a pixel edge, the pixel).
bool SkyToMap::convert(double x, double y, double& px, double& py) const {
  if (!direct_) return library(x, y, px, py);

  // Sky pixel to world (degrees), gnomonic.
  double dx = (x - tbl_.xrefpix) * tbl_.xinc;
  double dy = (y - tbl_.yrefpix) * tbl_.yinc;
  if (tbl_.rot != 0.0) {
    const double t = dx * t_cosr_ - dy * t_sinr_;
    dy = dy * t_cosr_ + dx * t_sinr_;
    dx = t;
  }
  const double l = dx * kD2R, m = dy * kD2R;
  const double cx = (t_cra_ * t_cos0_ - t_sra_ * l) - (t_cra_ * m) * t_sin0_;
  const double cy = (t_sra_ * t_cos0_ + t_cra_ * l) - (t_sra_ * m) * t_sin0_;
  const double cz = m * t_cos0_ + t_sin0_;
  double ra = std::atan2(cy, cx);
  const double dec = std::atan(cz / std::sqrt(cx * cx + cy * cy));
  double d = ra - t_ra0_;
  if (d > kPi) {
    ra = ra - kTwoPi;
    d = ra - t_ra0_;
  }
  if (d < -kPi) ra = ra + kTwoPi;
  if (ra < 0.0) ra = ra + kTwoPi;
  const double xw = ra / kD2R, yw = dec / kD2R;

  // World to map pixel, gnomonic.
  double xpos = xw;
  const double dt = xw - img_.xrefval;
  if (dt > 180.0) xpos = xpos - 360.0;
  if (dt < -180.0) xpos = xpos + 360.0;
  const double ra1 = xpos * kD2R, dec1 = yw * kD2R;
  double sins = 0, coss = 0, sdra = 0, cdra = 0;
  ::sincos(dec1, &sins, &coss);
  ::sincos(ra1 - i_ra0_, &sdra, &cdra);
  const double sint = sins * i_sin0_ + (coss * i_cos0_) * cdra;
  if (sint <= 0.0) return false;  // the far hemisphere: no tangent-plane position
  double mm;
  if (i_pole_) {
    mm = (cdra * coss) / (sins * i_sin0_);
    mm = ((mm * mm + 1.0) * i_cos0_ - mm) / i_sin0_;
  } else {
    mm = (sins / sint - i_sin0_) / i_cos0_;
  }
  double ll;
  if (i_use_sin_) {
    ll = ((coss * std::sin(ra1)) / sint - i_cos0_ * i_sra_) + (i_sra_ * mm) * i_sin0_;
    ll = ll / i_cra_;
  } else {
    ll = ((std::cos(ra1) * coss) / sint - i_cos0_ * i_cra_) + (i_cra_ * mm) * i_sin0_;
    ll = -ll / i_sra_;
  }
  const double ddx = ll / kD2R, ddy = mm / kD2R;
  const double dz = i_cosr_ * ddx + ddy * i_sinr_;
  const double dy2 = i_cosr_ * ddy - i_sinr_ * ddx;
  px = dz / img_.xinc + img_.xrefpix;
  py = dy2 / img_.yinc + img_.yrefpix;
  return true;
}

namespace {

// The iterator's columns, in this order; X and Y only with an exposure map.
enum Column { kCcdId, kChipx, kChipy, kDetx, kDety, kEnergy, kEff, kEffinv, kX, kY };
constexpr int kColumnsWithoutMap = 8;
constexpr int kColumnsWithMap = 10;
constexpr const char* kColumnNames[kColumnsWithMap] = {"CCD_ID", "CHIPX", "CHIPY", "DETX", "DETY",
                                                       "ENERGY", "EFF",   "EFFINV", "X", "Y"};
constexpr int kColumnTypes[kColumnsWithMap] = {TINT,    TINT,   TINT,   TDOUBLE, TDOUBLE,
                                               TFLOAT,  TFLOAT, TFLOAT, TDOUBLE, TDOUBLE};

// The library's own report of a FITS failure (status text and error stack),
// after a line that names the file it concerns: the library's text alone
// does not say which one.
void report_fits(int status, const std::string& subject) {
  std::fflush(stdout);
  std::fputs(("Error: FITS failure on " + subject + ":\n").c_str(), stderr);
  util::report_fits_error(stderr, status);
}

// EFF and EFFINV receive real values: a column of another type would take
// them only by a conversion that fails part-way, in the library's words
// alone.
void require_real_column(fitsfile* f, const char* name, const std::string& file) {
  int status = 0, col = 0, typecode = 0;
  long repeat = 0, width = 0;
  if (fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status) != 0) {
    fits_clear_errmsg();
    return;  // a missing column is reported by the iteration, under the file's name
  }
  fits_get_coltype(f, col, &typecode, &repeat, &width, &status);
  if (status == 0 && (typecode == TFLOAT || typecode == TDOUBLE)) return;
  char key[FLEN_KEYWORD], tform[FLEN_VALUE] = "";
  int s2 = 0;
  fits_make_keyn("TFORM", col, key, &s2);
  fits_read_key(f, TSTRING, key, tform, nullptr, &s2);
  fits_clear_errmsg();
  std::fflush(stdout);
  std::fputs(("Error: column " + std::string(name) + " of the EVENTS table of " + file +
              " has the format " + std::string(util::trim(tform)) +
              "; EFF and EFFINV must be real columns (E or D)\n")
                 .c_str(),
             stderr);
  util::stop(1);
}

// Stops with "Error: <what> has no usable <key> keyword" and a line end.
[[noreturn]] void no_wcs_keyword(const std::string& what, const std::string& key) {
  std::fflush(stdout);
  std::fputs(("Error: " + what + " has no usable " + key +
              " keyword (its world coordinates are needed)\n")
                 .c_str(),
             stderr);
  util::stop(1);
}

// The library reads an image or column WCS with a default for every keyword
// it misses, and every event would then be off the map: the keywords the
// conversion needs must be there.
void require_image_wcs(fitsfile* f, const std::string& file) {
  const std::string key = util::missing_image_wcs_key(f);
  if (!key.empty()) no_wcs_keyword("the exposure map " + file, key);
}

void require_column_wcs(fitsfile* f, const std::string& file, const char* column, int col) {
  const std::string key = util::missing_column_wcs_key(f, col);
  if (!key.empty()) no_wcs_keyword(std::string("the sky column ") + column + " of " + file, key);
}

void build_tables(State& s) {
  s.egrid.resize(kGridSize);
  s.refqe.assign(kGridSize, 1.0f);
  for (int k = 0; k < kGridSize; ++k) s.egrid[static_cast<std::size_t>(k)] = static_cast<float>(k) / 1000.0f;
  if (s.DOQE)
    for (int k = 1; k < kGridSize; ++k)
      s.refqe[static_cast<std::size_t>(k)] = calib::ccd_qe_main_(s.egrid[static_cast<std::size_t>(k)], s.REFCCD);
  s.tables_built = true;
}

// Exposure-map value at a sky position; false when the position is off the
// map or either conversion fails.
bool exposure_at(const State& s, double x, double y, float& value) {
  double px = 0, py = 0;
  if (!s.sky_to_map.convert(x, y, px, py)) return false;
  // The pixel is floor(p + 0.5), and it lies in 1..n exactly when p + 0.5 lies
  // in [1, n + 1); there truncation is the floor. Compared as reals: a
  // not-a-number or a far-off pixel never reaches the index.
  const double tx = px + 0.5, ty = py + 0.5;
  if (!(tx >= 1.0 && tx < static_cast<double>(s.nxexp) + 1.0 && ty >= 1.0 &&
        ty < static_cast<double>(s.nyexp) + 1.0))
    return false;
  const std::size_t i = static_cast<std::size_t>(tx) - 1, j = static_cast<std::size_t>(ty) - 1;
  value = s.expmap[j * static_cast<std::size_t>(s.nxexp) + i];
  return true;
}

// The columns of one chunk of rows as the iterator hands them over: element
// 0 of each array is the chunk's null value (0 when none of its values is
// undefined), the rows' values follow from element 1.
struct Chunk {
  const int* ccdid = nullptr;
  const int* chipx = nullptr;
  const int* chipy = nullptr;
  const double* detx = nullptr;
  const double* dety = nullptr;
  const float* energy = nullptr;
  float* eff = nullptr;
  float* effinv = nullptr;
  const double* xs = nullptr;  // with the exposure map only
  const double* ys = nullptr;
};

int stamp_rows(State& s, long nvalues, const Chunk& c) {
  if (!s.tables_built) build_tables(s);
  const int* ccdid = c.ccdid;
  const int* chipx = c.chipx;
  const int* chipy = c.chipy;
  const double* detx = c.detx;
  const double* dety = c.dety;
  const float* energy = c.energy;
  float* eff = c.eff;
  float* effinv = c.effinv;
  const double* xs = s.DOEXP ? c.xs : nullptr;
  const double* ys = s.DOEXP ? c.ys : nullptr;
  // The iterator hands undefined (NaN) values over as its null value, held in
  // element 0 of the array.
  const float energy_null = energy[0];
  const double detx_null = detx[0], dety_null = dety[0];
  const double x_null = xs ? xs[0] : 0.0, y_null = ys ? ys[0] : 0.0;
  auto undefined = [](double v, double null) { return std::isnan(v) || (null != 0.0 && v == null); };
  const float* egrid = s.egrid.data();
  // EFF and EFFINV are only written: their old values are never read, and a
  // zero in element 0 tells the iterator that no value stands for "undefined".
  eff[0] = 0.0f;
  effinv[0] = 0.0f;

  // A value counts only where the run uses it: the CCD for the QE, the
  // energy for the QE, the vignetting and the reference (1 at every energy
  // without the QE), the DET position for the vignetting.
  const bool uses_ccd = s.DOQE != 0, uses_energy = s.DOQE != 0 || s.DOMIRROR != 0;
  const bool uses_det = s.DOMIRROR != 0;
  for (long i = 1; i <= nvalues; ++i) {
    const int ccd = ccdid[i];
    const float en = energy[i];
    if ((uses_ccd && (ccd < 0 || ccd >= calib::kNumCcds)) ||
        (uses_energy && undefined(en, energy_null))) {
      eff[i] = -1.0f;
      effinv[i] = 0.0f;
      ++s.bad_events;
      continue;
    }
    // An undefined position is no position: off the map, like an undefined
    // energy (read as the null value near 0 it would lie far off axis).
    if ((uses_det && (undefined(detx[i], detx_null) || undefined(dety[i], dety_null))) ||
        (xs && (undefined(xs[i], x_null) || undefined(ys[i], y_null)))) {
      eff[i] = -1.0f;
      effinv[i] = 0.0f;
      ++s.undefined_positions;
      continue;
    }
    // Truncated toward zero, limited to 1..11999 (compared as a real first, so
    // no out-of-range conversion).
    // An energy the run does not use may be undefined (then any entry serves).
    int ie;
    if (en >= 11999.0f) ie = 11999;
    else if (!(en >= 1.0f)) ie = 1;
    else ie = static_cast<int>(en);

    float e = 1.0f;
    if (s.DOQE)
      e = calib::ccd_qe_(egrid, ie, kGridSize, static_cast<float>(chipx[i]),
                         static_cast<float>(chipy[i]), ccd);
    float theta = 0.0f, phi = 0.0f;
    calib::detpix2pol_acis_(static_cast<float>(detx[i]), static_cast<float>(dety[i]), theta, phi);
    if (s.DOMIRROR) e = e * calib::hrma_vignetting_(egrid[ie], theta, phi);
    if (s.DOEXP) {
      // A map value of any sign multiplies in; only a position off the map is -1.
      float m = 0.0f;
      e = exposure_at(s, xs[i], ys[i], m) ? e * m : -1.0f;
    }
    eff[i] = e;
    effinv[i] = e > 0.0f ? s.refqe[static_cast<std::size_t>(ie)] / e : 0.0f;
  }
  return 0;
}

int stamp_iterator_chunk(State& s, long nvalues, int narrays, iteratorCol* data) {
  if (!s.tables_built) build_tables(s);
  for (int k = 0; k < narrays; ++k)
    if (fits_iter_get_datatype(&data[k]) != kColumnTypes[k]) return -2;
  Chunk c;
  c.ccdid = static_cast<const int*>(fits_iter_get_array(&data[kCcdId]));
  c.chipx = static_cast<const int*>(fits_iter_get_array(&data[kChipx]));
  c.chipy = static_cast<const int*>(fits_iter_get_array(&data[kChipy]));
  c.detx = static_cast<const double*>(fits_iter_get_array(&data[kDetx]));
  c.dety = static_cast<const double*>(fits_iter_get_array(&data[kDety]));
  c.energy = static_cast<const float*>(fits_iter_get_array(&data[kEnergy]));
  c.eff = static_cast<float*>(fits_iter_get_array(&data[kEff]));
  c.effinv = static_cast<float*>(fits_iter_get_array(&data[kEffinv]));
  if (s.DOEXP) {
    c.xs = static_cast<const double*>(fits_iter_get_array(&data[kX]));
    c.ys = static_cast<const double*>(fits_iter_get_array(&data[kY]));
  }
  return stamp_rows(s, nvalues, c);
}

// Runs the row routine on one chunk. A fatal stop inside (a calibration file
// that cannot be read, say) must not unwind through the FITS library: it is
// kept and raised again once the rows are left.
template <typename Work>
int guarded(State& s, Work work) {
  try {
    return work();
  } catch (const util::ProgramExit& e) {
    s.pending_exit = e.status;
  } catch (const std::bad_alloc&) {
    std::fputs("\nERROR: out of memory\n", stderr);
    s.pending_exit = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\nERROR: %s\n", e.what());
    s.pending_exit = 1;
  }
  return -3;
}

// The iterator's work function.
int iter_evt(long /*totaln*/, long /*offset*/, long /*firstn*/, long nvalues, int narrays,
             iteratorCol* data, void* user) {
  State& s = *static_cast<State*>(user);
  return guarded(s, [&] { return stamp_iterator_chunk(s, nvalues, narrays, data); });
}

// ---- the rows as raw bytes ----

// The iterator's columns as they are stored, when every one is stored
// plainly: the integers as 16- or 32-bit integers, the positions as 32- or
// 64-bit reals, ENERGY as a 32-bit real, EFF and EFFINV as 32- or 64-bit
// reals, one value per row, none scaled. The rows can then move as raw
// bytes, each value converted as the iterator converts it.
struct StoredColumns {
  util::StoredColumn col[kColumnsWithMap];
};

bool plain_columns(fitsfile* f, int ncols, StoredColumns& out) {
  for (int k = 0; k < ncols; ++k) {
    int number = 0, status = 0;
    fits_write_errmark();
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(kColumnNames[k]), &number, &status);
    fits_clear_errmark();
    // A column the iterator would not find, or not find alone, is left to it.
    if (status != 0) return false;
    util::StoredColumn& c = out.col[k];
    if (!util::stored_column(f, number, c)) return false;
    bool plain = false;
    switch (k) {
      case kCcdId:
      case kChipx:
      case kChipy:
        // The iterator hands an integer over as it is stored, a null one as
        // TNULLn, which is then the stored value.
        plain = util::stored_as_integers(c, {TSHORT, TLONG});
        break;
      case kEnergy:
        plain = util::stored_as(c, {TFLOAT});
        break;
      default:
        plain = util::stored_as(c, {TFLOAT, TDOUBLE});
        break;
    }
    if (!plain) return false;
  }
  return true;
}

// One chunk's integer column, element 0 its null value as the iterator sets it.
void chunk_ints(const util::RowBlocks& rows, long long from, long n, const util::StoredColumn& c,
                std::vector<int>& out) {
  bool any_null = false;
  for (long i = 0; i < n; ++i) {
    const unsigned char* p = rows.row(from + i) + c.offset;
    const int v = c.type == TSHORT ? util::get_i16(p) : util::get_i32(p);
    any_null = any_null || (c.has_null && v == c.tnull);
    out[static_cast<std::size_t>(i) + 1] = v;
  }
  out[0] = any_null ? static_cast<int>(c.tnull) : 0;
}

// One chunk's real column, read as the iterator reads it: a stored NaN or
// infinity is undefined and becomes the null value, a zero or denormal
// becomes 0, and element 0 holds the null value when the chunk has one.
template <typename T>
void chunk_reals(const util::RowBlocks& rows, long long from, long n, const util::StoredColumn& c,
                 T null_value, std::vector<T>& out) {
  bool any_null = false;
  for (long i = 0; i < n; ++i) {
    const unsigned char* p = rows.row(from + i) + c.offset;
    T v;
    if (c.type == TFLOAT) {
      const unsigned exponent = (util::get_u32(p) >> 23) & 0xFFu;
      v = exponent == 0xFFu ? null_value : exponent == 0 ? T(0) : static_cast<T>(util::get_f32(p));
      any_null = any_null || exponent == 0xFFu;
    } else {
      const unsigned exponent = static_cast<unsigned>(util::get_u64(p) >> 52) & 0x7FFu;
      v = exponent == 0x7FFu ? null_value : exponent == 0 ? T(0) : static_cast<T>(util::get_f64(p));
      any_null = any_null || exponent == 0x7FFu;
    }
    out[static_cast<std::size_t>(i) + 1] = v;
  }
  out[0] = any_null ? null_value : T(0);
}

// Stamps rows 1..nrows a block at a time; each block holds whole chunks of
// the iterator's size, handed to the row routine one by one, so that it sees
// exactly the arrays the iterator would give it.
void stamp_in_blocks(State& s, fitsfile* f, const StoredColumns& sc, long long nrows, long chunk,
                     int& status) {
  util::RowBlocks rows(f, nrows, util::RowBlocks::rows_per_block(f, chunk));
  const auto len = static_cast<std::size_t>(chunk) + 1;
  std::vector<int> ccdid(len), chipx(len), chipy(len);
  std::vector<double> detx(len), dety(len), xs(s.DOEXP ? len : 0), ys(s.DOEXP ? len : 0);
  std::vector<float> energy(len), eff(len), effinv(len);
  Chunk c{ccdid.data(), chipx.data(), chipy.data(), detx.data(), dety.data(), energy.data(),
          eff.data(), effinv.data(), xs.data(), ys.data()};
  while (rows.read_next(status)) {
    for (long long from = 0; from < rows.size(); from += chunk) {
      const long n = static_cast<long>(std::min<long long>(chunk, rows.size() - from));
      chunk_ints(rows, from, n, sc.col[kCcdId], ccdid);
      chunk_ints(rows, from, n, sc.col[kChipx], chipx);
      chunk_ints(rows, from, n, sc.col[kChipy], chipy);
      chunk_reals(rows, from, n, sc.col[kDetx], DOUBLENULLVALUE, detx);
      chunk_reals(rows, from, n, sc.col[kDety], DOUBLENULLVALUE, dety);
      chunk_reals(rows, from, n, sc.col[kEnergy], FLOATNULLVALUE, energy);
      if (s.DOEXP) {
        chunk_reals(rows, from, n, sc.col[kX], DOUBLENULLVALUE, xs);
        chunk_reals(rows, from, n, sc.col[kY], DOUBLENULLVALUE, ys);
      }
      const int r = guarded(s, [&] { return stamp_rows(s, n, c); });
      if (r != 0) {
        status = r;
        return;
      }
      for (long i = 0; i < n; ++i) {
        unsigned char* row = rows.row(from + i);
        util::put_real(row, sc.col[kEff], eff[static_cast<std::size_t>(i) + 1]);
        util::put_real(row, sc.col[kEffinv], effinv[static_cast<std::size_t>(i) + 1]);
      }
    }
    rows.write(status);
  }
}

bool read_word(std::string& word) {
  int c;
  while ((c = std::getchar()) != EOF && std::isspace(c)) {
  }
  if (c == EOF) return false;
  word.clear();
  do {
    word.push_back(static_cast<char>(c));
  } while ((c = std::getchar()) != EOF && !std::isspace(c));
  return true;
}

}  // namespace

int refccd_from_name(const std::string& value) {
  const std::string id = geometry::chip_name_to_idname_(value);
  const std::string_view t = util::trim(id);
  if (t.size() == 1 && t[0] >= '0' && t[0] <= '9') return t[0] - '0';
  util::exiterror_("refccd=" + value +
                   " is not one chip: give a chip name I0..I3, S0..S5 or a CCD_ID 0..9");
}

std::string get_cl_or_read_par(const std::string& name, const std::string& prompt) {
  std::string v = params::get_command_line_par(name);
  if (params::defined(v)) return v;
  std::fputs((name + " (" + prompt + "): ").c_str(), stdout);
  std::fflush(stdout);
  // The whole word is kept: a file name cut to a buffer would name another file.
  std::string word;
  return read_word(word) ? word : std::string(params::kUndefined);
}

void Load_Exp_Map(const std::string& file) {
  State& s = state();
  int status = 0;
  util::FitsFile f = util::FitsFile::open_image(file, READONLY, status);
  int naxis = 0;
  if (status == 0) fits_get_img_dim(f, &naxis, &status);
  if (status == 0 && naxis != 2) {
    std::fflush(stdout);
    std::fputs(("Error: not a 2D image in " + file + "\n").c_str(), stderr);
    util::stop(1);
  }
  long naxes[2] = {0, 0};
  fits_get_img_size(f, 2, naxes, &status);
  if (status == 0) {
    const bool too_big = naxes[0] < 0 || naxes[1] < 0 ||
                         (naxes[0] > 0 && static_cast<unsigned long>(naxes[1]) >
                                              std::numeric_limits<std::size_t>::max() / 4 /
                                                  static_cast<unsigned long>(naxes[0]));
    if (!too_big && !util::hdu_data_in_file(f)) {
      // Sized by the header alone, the map could ask for more memory than
      // the machine has: the header must agree with the file first.
      std::fflush(stdout);
      std::fputs(("Error: the image of " + file + " declares " + std::to_string(naxes[0]) + " x " +
                  std::to_string(naxes[1]) + " pixels, more than its file holds\n")
                     .c_str(),
                 stderr);
      util::stop(1);
    }
    if (!too_big) require_image_wcs(f, file);
    try {
      if (too_big) throw std::bad_alloc();
      s.expmap.assign(static_cast<std::size_t>(naxes[0]) * static_cast<std::size_t>(naxes[1]), 0.0f);
    } catch (const std::exception&) {
      std::fflush(stdout);
      std::fputs("Error: cannot allocate memory in Load_Exp_Map", stderr);
      util::stop(1);
    }
    s.nxexp = naxes[0];
    s.nyexp = naxes[1];
    long fpixel[2] = {1, 1};
    int anynul = 0;
    // Undefined pixels are set to 0. A null value of 0 would make the library
    // skip its test and pass NaN and BLANK pixels through, so they are read as
    // NaN (the one null value no defined pixel can have) and zeroed here.
    float nulval = std::numeric_limits<float>::quiet_NaN();
    if (!s.expmap.empty())
      fits_read_pix(f, TFLOAT, fpixel, static_cast<LONGLONG>(s.expmap.size()), &nulval,
                    s.expmap.data(), &anynul, &status);
    if (status == 0 && anynul)
      for (float& v : s.expmap)
        if (std::isnan(v)) v = 0.0f;
  }
  char ctype[FLEN_VALUE] = "";
  fits_read_img_coord(f, &s.xrefval_img, &s.yrefval_img, &s.xrefpix_img, &s.yrefpix_img,
                      &s.xinc_img, &s.yinc_img, &s.rot_img, ctype, &status);
  s.coordtype_img = ctype;
  if (f) {
    int cstatus = 0;
    fits_close_file(f.release(), &cstatus);
    if (status == 0) status = cstatus;
  }
  if (status != 0) {
    report_fits(status, "the exposure map " + file);
    util::stop(1);
  }
  std::fputs("exp map loaded OK\n", stderr);
}

void add_eff_() {
  State& s = state();
  const std::string ref = params::get_command_line_par("refccd");
  s.REFCCD = params::defined(ref) ? refccd_from_name(ref) : kDefaultRefCcd;
  s.DOQE = params::defined(params::get_command_line_par("noqe")) ? 0 : 1;
  s.DOMIRROR = params::defined(params::get_command_line_par("nomirror")) ? 0 : 1;

  const std::string map = params::get_command_line_par("exposure_correction");
  if (params::defined(map)) {
    s.DOEXP = 1;
    Load_Exp_Map(map);
  } else {
    s.DOEXP = 0;
  }

  const std::string evtfile = get_cl_or_read_par("evtfile", "Input events file");
  if (!params::defined(evtfile)) {
    std::fflush(stdout);
    std::fputs("evtfile=?\n", stderr);
    util::stop(1);
  }
  // What a FITS failure on the list is said to concern.
  const std::string list = "the event list " + evtfile;

  // A FITS failure on the event list ends the run with status 1: the list was
  // not (or not wholly) stamped, and that must not pass for success.
  int status = 0;
  if (!util::identity_of(evtfile)) {
    // No such disk file: the library's own report says why.
    util::FitsFile probe = util::FitsFile::open(evtfile, READONLY, status);
    if (status != 0) {
      report_fits(status, list);
      util::stop(1);
    }
  }
  // The rows are stamped on a copy of the list, which replaces it only once
  // every row is done: a calibration table that cannot be loaded for a chip
  // met late in the list, or a write that fails, leaves the list as it was.
  util::FitsUpdate update(evtfile);
  util::FitsFile f = update.open(status);
  if (status == 0) fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("EVENTS"), 0, &status);
  if (status != 0) {
    report_fits(status, list);
    util::stop(1);
  }
  // The stamped columns are checked before the list is replaced; its other
  // columns are the user's.
  update.wrote_columns(f, {"EFF", "EFFINV"});

  require_real_column(f, "EFF", evtfile);
  require_real_column(f, "EFFINV", evtfile);

  const int ncols = s.DOEXP ? kColumnsWithMap : kColumnsWithoutMap;
  iteratorCol cols[kColumnsWithMap];
  for (int k = 0; k < ncols; ++k)
    fits_iter_set_by_name(&cols[k], f, const_cast<char*>(kColumnNames[k]), kColumnTypes[k],
                          k == kEff || k == kEffinv ? OutputCol : InputCol);

  if (s.DOEXP) {
    int xcol = 0, ycol = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>("X"), &xcol, &status);
    if (status != 0) {
      std::fflush(stdout);
      std::fputs("X: ", stderr);
      report_fits(status, list);
    } else {
      fits_get_colnum(f, CASEINSEN, const_cast<char*>("Y"), &ycol, &status);
      if (status != 0) {
        std::fflush(stdout);
        std::fputs("Y: ", stderr);
        report_fits(status, list);
      }
    }
    if (status == 0) {
      require_column_wcs(f, evtfile, "X", xcol);
      require_column_wcs(f, evtfile, "Y", ycol);
      char ctype[FLEN_VALUE] = "";
      fits_read_tbl_coord(f, xcol, ycol, &s.xrefval_tbl, &s.yrefval_tbl, &s.xrefpix_tbl,
                          &s.yrefpix_tbl, &s.xinc_tbl, &s.yinc_tbl, &s.rot_tbl, ctype, &status);
      s.coordtype_tbl = ctype;
      if (status != 0) report_fits(status, list);
    }
    if (status != 0) util::stop(1);
    s.sky_to_map = SkyToMap(
        {s.xrefval_tbl, s.yrefval_tbl, s.xrefpix_tbl, s.yrefpix_tbl, s.xinc_tbl, s.yinc_tbl,
         s.rot_tbl, s.coordtype_tbl},
        {s.xrefval_img, s.yrefval_img, s.xrefpix_img, s.yrefpix_img, s.xinc_img, s.yinc_img,
         s.rot_img, s.coordtype_img});
  }

  // The iterator's chunks, and the rows in them, come in the same order
  // either way; the rows move as raw bytes when their columns allow it.
  long chunk = 0;
  LONGLONG nrows = 0;
  fits_get_rowsize(f, &chunk, &status);
  fits_get_num_rowsll(f, &nrows, &status);
  StoredColumns stored;
  if (status == 0 && nrows > 0 && chunk > 0 && plain_columns(f, ncols, stored))
    stamp_in_blocks(s, f, stored, nrows, chunk, status);
  else if (status == 0)
    fits_iterate_data(ncols, cols, 0, 0, iter_evt, &s, &status);
  if (s.pending_exit >= 0) util::stop(s.pending_exit);

  if (s.bad_events > 0) {
    std::fflush(stdout);
    util::say_err("Warning: " + std::to_string(s.bad_events) +
                  " events with CCD_ID outside 0..9 or ENERGY not a number were set off-map "
                  "(EFF = -1, EFFINV = 0)");
  }
  if (s.undefined_positions > 0) {
    std::fflush(stdout);
    util::say_err("Warning: " + std::to_string(s.undefined_positions) +
                  " events with an undefined position (DETX, DETY, X or Y) were set off-map "
                  "(EFF = -1, EFFINV = 0)");
  }

  update.write_checksum(f, status);
  if (status == 0) status = update.commit(f);
  if (status != 0) {
    report_fits(status, list);
    util::stop(1);
  }
}

void driver(int /*argc*/, char** /*argv*/) {
  params::ini_readpar_();
  add_eff_();
}

}  // namespace weightstamp
