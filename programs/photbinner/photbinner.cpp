#include "programs/photbinner/photbinner.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <utility>

#include "geometry/chipnames.h"
#include "params/params.h"
#include "programs/photbinner/worldpos.h"
#include "programs/photbinner/wtpha1.h"
#include "util/fits.h"
#include "util/fits_keys.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace photbinner {

namespace {

void say(const util::FreeLine& line) { util::say_err(line.str()); }

std::string text_par(std::string_view name, std::size_t width, std::string_view def) {
  const std::string v = params::get_cl_par_(name);
  if (!params::defined_(v)) return std::string(def);
  return std::string(util::significant(util::cut_to_width(v, width)));
}

int column(fitsfile* f, const std::string& name, std::string_view what) {
  int status = 0, col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name.c_str()), &col, &status);
  if (status != 0) util::exit_fitsio_(what, status);
  return col;
}

// A whole-text integer; anything else stops the run.
int read_int(const std::string& text, std::string_view what) {
  const std::string t(util::trim(text));
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (t.empty() || *end != '\0' || v < -2147483647L || v > 2147483647L)
    util::exiterror_("cannot read an integer from " + std::string(what) + " '" + t + "'");
  return static_cast<int>(v);
}

struct Gti {
  std::vector<double> start, stop;
  std::string file;  // the file they were read from
};

std::string number_text(double v) { return std::string(util::trim(util::free_number(v))); }

// A number of a file that is not finite: the file, where, and the value.
[[noreturn]] void not_finite(const std::string& file, const std::string& where, double v) {
  util::exiterror_(where + " of " + file + " is not a finite number: " + number_text(v));
}

std::string chip_range_text(int c1, int c2) {
  return std::to_string(c1) + (c2 != c1 ? " to " + std::to_string(c2) : std::string());
}

// Event files carry one GTI extension per chip, each with its CCD_ID. With a
// chip filter, the good time of a spectrum is that of its chip: the first GTI
// (or STDGTI) extension whose CCD_ID lies in c1..c2. Returns false (f where
// it was) when there is none, so that the first GTI extension of the file is
// taken; chip_named then tells whether some GTI extension carried a CCD_ID.
bool move_to_chip_gti(fitsfile* f, const std::string& name, int c1, int c2, bool& chip_named) {
  int status = 0, nhdu = 0, current = 0;
  fits_get_hdu_num(f, &current);
  fits_get_num_hdus(f, &nhdu, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  chip_named = false;
  int chosen = 0;
  for (int h = 1; h <= nhdu && chosen == 0; ++h) {
    fits_movabs_hdu(f, h, nullptr, &status);
    if (status != 0) util::exit_fitsio_(name, status);
    char extname[FLEN_VALUE] = "";
    int st = 0, ccd = 0;
    fits_write_errmark();
    fits_read_key(f, TSTRING, "EXTNAME", extname, nullptr, &st);
    const bool gti = st == 0 && (strcasecmp(extname, "GTI") == 0 || strcasecmp(extname, "STDGTI") == 0);
    if (gti) fits_read_key(f, TINT, "CCD_ID", &ccd, nullptr, &st);
    fits_clear_errmark();
    if (!gti || st != 0) continue;
    chip_named = true;
    if (ccd >= c1 && ccd <= c2) chosen = h;
  }
  fits_movabs_hdu(f, chosen != 0 ? chosen : current, nullptr, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  return chosen != 0;
}

// A file whose GTI extensions are all for other chips than the filter's (the
// cleaned GTI file of one chip, say) still gives the exposure, from its first
// GTI extension as without a filter; the run says whose good time that is,
// since it is not the spectrum's chip's.
void warn_other_chip(fitsfile* f, const std::string& name, int c1, int c2) {
  int st = 0, ccd = 0;
  fits_write_errmark();
  fits_read_key(f, TINT, "CCD_ID", &ccd, nullptr, &st);
  fits_clear_errmark();
  util::say_err(" Warning: no GTI extension of " + name + " has a CCD_ID of " + chip_range_text(c1, c2) +
                (st == 0 ? "; the exposure is the good time of CCD_ID " + std::to_string(ccd) +
                               ", in its first GTI extension"
                         : "; the exposure is the good time of its first GTI extension, which names "
                           "no chip"));
}

Gti read_gti(fitsfile* f, const std::string& name, bool own_file, bool chipfilter, int c1, int c2) {
  int status = 0;
  bool chip_named = false;
  if (!(chipfilter && move_to_chip_gti(f, name, c1, c2, chip_named))) {
    fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("GTI"), 0, &status);
    if (status != 0) {
      status = 0;
      fits_clear_errmsg();
      fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("STDGTI"), 0, &status);
      if (status != 0 && !own_file)
        util::say_err(" GTI file not set and GTI extension not found in the events file");
    }
    if (status == 0 && chip_named) warn_other_chip(f, name, c1, c2);
  }
  int cstart = 0, cstop = 0;
  long rows = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("*START*"), &cstart, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("*STOP*"), &cstop, &status);
  fits_get_num_rows(f, &rows, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  if (rows > kMaxGti) util::exiterror_("Ngti too large");
  Gti g;
  g.file = name;
  g.start.resize(static_cast<std::size_t>(rows));
  g.stop.resize(static_cast<std::size_t>(rows));
  double nul = 0;
  if (rows > 0) {
    fits_read_col(f, TDOUBLE, cstart, 1, 1, rows, &nul, g.start.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, cstop, 1, 1, rows, &nul, g.stop.data(), nullptr, &status);
  }
  if (status != 0) util::exit_fitsio_(name, status);
  for (std::size_t i = 0; i < g.start.size(); ++i) {
    if (!std::isfinite(g.start[i]))
      not_finite(name, "START of GTI row " + std::to_string(i + 1), g.start[i]);
    if (!std::isfinite(g.stop[i]))
      not_finite(name, "STOP of GTI row " + std::to_string(i + 1), g.stop[i]);
  }
  return g;
}

// The keywords the column WCS of a sky column pair needs: without them the
// FITS library quietly takes defaults (pixel = degree) and every event lands
// in a region it does not lie in.
void require_column_wcs(fitsfile* f, const std::string& file, int cx, int cy) {
  for (int col : {cx, cy}) {
    const std::string key = util::missing_column_wcs_key(f, col);
    if (!key.empty()) util::exiterror_("the sky column WCS of " + file + " has no keyword " + key);
  }
}

// Reorders the first count listed events (bin x, bin y, region index
// 1..nreg) in place so that the events of each region lie together, and
// returns where each region's begin: region k's are start[k] up to
// start[k + 1]. The bounds and the weight map of a region then take its own
// events, not the whole list once per region.
std::vector<std::size_t> group_by_region(std::vector<int>& bx, std::vector<int>& by,
                                         std::vector<int>& idx, std::size_t count, int nreg) {
  std::vector<std::size_t> start(static_cast<std::size_t>(nreg) + 2, 0);
  for (std::size_t i = 0; i < count; ++i) ++start[static_cast<std::size_t>(idx[i]) + 1];
  for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  // Each swap puts one event into its region's part for good.
  std::vector<std::size_t> next = start;
  for (std::size_t k = 1; k <= static_cast<std::size_t>(nreg); ++k)
    while (next[k] < start[k + 1]) {
      const std::size_t i = next[k], d = static_cast<std::size_t>(idx[i]);
      if (d == k) {
        ++next[k];
        continue;
      }
      const std::size_t j = next[d]++;
      std::swap(bx[i], bx[j]);
      std::swap(by[i], by[j]);
      std::swap(idx[i], idx[j]);
    }
  return start;
}

}  // namespace

void get_col_range_(fitsfile* f, int col, int& tlmin, int& tlmax, int default_tlmin) {
  int status = 0;
  const std::string n = std::to_string(col);
  int v = 0;
  fits_read_key(f, TINT, ("TLMIN" + n).c_str(), &v, nullptr, &status);
  tlmin = status == 0 ? v : default_tlmin;
  status = 0;
  fits_read_key(f, TINT, ("TLMAX" + n).c_str(), &v, nullptr, &status);
  tlmax = status == 0 ? v : 1024;
  fits_clear_errmsg();
}

void sqrt_data_(float* a, int na, int nb) {
  const std::size_t n = static_cast<std::size_t>(na) * static_cast<std::size_t>(nb);
  for (std::size_t i = 0; i < n; ++i) a[i] = a[i] > 0 ? std::sqrt(a[i]) : 0.0f;
}

void extract_spec_arrays_(const float* a, int na, int k, int* channels, float* values,
                          int first_channel) {
  for (int m = 1; m <= na; ++m) {
    channels[m - 1] = first_channel + m - 1;
    values[m - 1] = a[static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(na) +
                      static_cast<std::size_t>(m - 1)];
  }
}

void find_reg_boundaries_(const int* bx, const int* by, const int* idx, std::size_t count, int k,
                          int& xmin, int& xmax, int& ymin, int& ymax) {
  xmin = ymin = 1000000000;
  xmax = ymax = -1000000000;
  for (std::size_t i = 0; i < count; ++i) {
    if (idx[i] != k) continue;
    xmin = std::min(xmin, bx[i]);
    xmax = std::max(xmax, bx[i]);
    ymin = std::min(ymin, by[i]);
    ymax = std::max(ymax, by[i]);
  }
}

void make_specreg_image_(const int* bx, const int* by, const int* idx, std::size_t count, int k,
                         std::vector<int>& image, int nx, int ny, int xmin, int ymin) {
  image.assign(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (idx[i] != k) continue;
    const int x = bx[i] - xmin + 1, y = by[i] - ymin + 1;
    if (x >= 1 && x <= nx && y >= 1 && y <= ny)
      image[static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(nx) +
            static_cast<std::size_t>(x - 1)] += 1;
  }
}

void photbinner_1_(const short* image, int nx, int ny, double crval1, double crval2,
                   double crpix1, double crpix2, double cdelt1, double cdelt2, double crota2,
                   std::string_view ctype) {
  // 1. Required names.
  const std::string o_raw = params::get_cl_par_("o");
  if (!params::defined_(o_raw)) {
    util::say_err(" o=?");
    util::stop(1);
  }
  // The output prefix is a path: used whole, since a cut one names another file.
  const std::string o(util::significant(o_raw));
  const std::string phaaffix = text_par("phaaffix", 30, "pha");
  const std::string evtfile_raw = params::get_cl_par_("evtfile");
  if (!params::defined_(evtfile_raw)) {
    util::say_err("evtfile=?");
    util::stop(1);
  }
  // A file name is used whole: a cut one names another file.
  const std::string evtfile(util::significant(evtfile_raw));

  // 2. Event file.
  int status = 0;
  util::FitsFile ev = util::FitsFile::open(evtfile, READONLY, status);
  if (status != 0) util::exit_fitsio_(evtfile, status);
  int hdutype = 0;
  fits_get_hdu_type(ev, &hdutype, &status);
  if (status != 0) util::exit_fitsio_(evtfile, status);
  if (hdutype == IMAGE_HDU) {
    const std::string eventsname = text_par("eventsname", 30, "EVENTS");
    fits_movnam_hdu(ev, ANY_HDU, const_cast<char*>(eventsname.c_str()), 0, &status);
    if (status != 0) util::exit_fitsio_(eventsname, status);
  }

  // 3. Regions: indices in ascending region value.
  std::vector<int> ireg(kMaxRegionValue + 1, 0), kreg(1, 0);
  {
    std::vector<char> seen(kMaxRegionValue + 1, 0);
    const std::size_t npix = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    for (std::size_t i = 0; i < npix; ++i)
      if (image[i] > 0) seen[static_cast<std::size_t>(image[i])] = 1;
    for (int v = 1; v <= kMaxRegionValue; ++v)
      if (seen[static_cast<std::size_t>(v)]) {
        kreg.push_back(v);
        ireg[static_cast<std::size_t>(v)] = static_cast<int>(kreg.size()) - 1;
      }
  }
  const int nreg = static_cast<int>(kreg.size()) - 1;
  say(util::FreeLine() << " ---" << nreg << " different regions");
  if (nreg > kMaxRegions) {
    say(util::FreeLine() << "I allow maximum 2100 regions");
    util::stop(1);
  }

  // 4. Spectrum channels.
  const std::string ecol = text_par("ecol", 30, "PI");
  say(util::FreeLine() << " --- I will extract spectra in " << ecol << " channels");
  const int ecolnum = column(ev, ecol, ecol);
  int tlmin = 0, tlmax = 0;
  get_col_range_(ev, ecolnum, tlmin, tlmax, 0);
  int specbin = 1, maxspecchans = 100000;
  params::get_pv_default_("specbin", specbin, 1, "j");
  params::get_pv_default_("maxspecchans", maxspecchans, 100000, "j");
  // A bin of no channels would divide by zero; a negative one mirrors the channels.
  if (specbin < 1) util::exiterror_("specbin must be at least 1");
  if (maxspecchans < 1) util::exiterror_("maxspecchans must be at least 1");
  const long long emax =
      std::min<long long>(tlmax, static_cast<long long>(tlmin) + static_cast<long long>(specbin) * maxspecchans);
  const long long nchan_ll = (emax - tlmin + 1) / specbin;
  say(util::FreeLine() << " --- Energy channel range is " << tlmin << " -" << static_cast<long long>(emax)
                       << "  binned by" << specbin);
  if (nchan_ll < 1)
    util::exiterror_("no spectrum channels: TLMAX of " + ecol + " lies below its TLMIN");
  if (nchan_ll > kMaxSpecChannels)
    util::exiterror_("a spectrum holds at most 16384 channels; " + std::to_string(nchan_ll) +
                     " asked (raise specbin or lower maxspecchans)");
  const int nchan = static_cast<int>(nchan_ll);
  const std::size_t nspec = static_cast<std::size_t>(nchan) * static_cast<std::size_t>(std::max(nreg, 1));
  std::vector<float> spec(nspec, 0.0f);

  // 5. Detector bins.
  const std::string xdetcol = text_par("xdetcol", 30, "DETX");
  const std::string ydetcol = text_par("ydetcol", 30, "DETY");
  int bindetmap = 8;
  params::get_pv_default_("bindetmap", bindetmap, 8, "j");
  say(util::FreeLine() << " --- detector map will be made from columns " << xdetcol << "," << ydetcol
                       << "; binning factor" << bindetmap);
  if (bindetmap < 1) util::exiterror_("bindetmap must be at least 1");
  const int cdx = column(ev, xdetcol, evtfile), cdy = column(ev, ydetcol, evtfile);
  int dxmin = 0, dxmax = 0, dymin = 0, dymax = 0;
  get_col_range_(ev, cdx, dxmin, dxmax, 1);
  get_col_range_(ev, cdy, dymin, dymax, 1);
  const long long nbx = (static_cast<long long>(dxmax) - dxmin + 1) / bindetmap;
  const long long nby = (static_cast<long long>(dymax) - dymin + 1) / bindetmap;
  std::vector<int> lbx, lby, lk;
  std::size_t capacity = 0, count = 0;
  auto grow = [&]() {
    try {
      capacity += kListStep;
      lbx.resize(capacity);
      lby.resize(capacity);
      lk.resize(capacity);
    } catch (const std::bad_alloc&) {
      util::say_err("STOP reallocate error");
      util::stop(1);
    }
  };
  grow();

  // 6. Weights.
  const std::string specweight_raw = params::get_cl_par_("specweight");
  const bool weighted = params::defined_(specweight_raw);
  std::string specweight;
  int cw = 0;
  std::vector<float> err;
  if (weighted) {
    specweight = std::string(util::significant(util::cut_to_width(specweight_raw, 30)));
    say(util::FreeLine() << " --- " << specweight << " column will be used for spectral weighting");
    cw = column(ev, specweight, evtfile);
    err.assign(nspec, 0.0f);
  }

  // 7. Sky columns and their WCS.
  const std::string xcol = text_par("xcol", 30, "X");
  const std::string ycol = text_par("ycol", 30, "Y");
  say(util::FreeLine() << " --- " << xcol << "," << ycol << " columns will be used for image filtering");
  const int cx = column(ev, xcol, evtfile), cy = column(ev, ycol, evtfile);
  double exref = 0, eyref = 0, exrefpix = 0, eyrefpix = 0, exinc = 0, eyinc = 0, erot = 0;
  char ectype[FLEN_VALUE] = "";
  fits_read_tbl_coord(ev, cx, cy, &exref, &eyref, &exrefpix, &eyrefpix, &exinc, &eyinc, &erot,
                      ectype, &status);
  if (status == APPROX_WCS_KEY) status = 0;
  if (status != 0) util::exit_fitsio_(evtfile, status);
  require_column_wcs(ev, evtfile, cx, cy);
  for (double v : {exref, eyref, exrefpix, eyrefpix, exinc, eyinc, erot})
    if (!std::isfinite(v)) not_finite(evtfile, "the sky column WCS", v);
  const std::string ecode = ectype;
  const std::string rcode(ctype);

  // 8. Chip filter.
  std::string chiptext = params::get_cl_par_("chips");
  if (!params::defined_(chiptext)) chiptext = params::get_cl_par_("chip");
  const bool chipfilter = params::defined_(chiptext);
  int c1 = 0, c2 = 0, cccd = 0;
  std::string chipname;
  if (chipfilter) {
    chipname = std::string(util::significant(util::cut_to_width(chiptext, 80)));
    std::string idname = geometry::chip_name_to_idname_(chipname);
    const auto colon = idname.find(':');
    if (colon != std::string::npos) {
      c1 = read_int(idname.substr(0, colon), "chips");
      c2 = read_int(idname.substr(colon + 1), "chips");
    } else {
      c1 = c2 = read_int(idname, "chips");
    }
    say(util::FreeLine() << " --- spectrum will be extracted for CCDs " << c1 << " -" << c2);
    const std::string ccdidcol = text_par("ccdidcol", 30, "CCD_ID");
    say(util::FreeLine() << " --- " << ccdidcol << " column will be used for CCD_ID filtering");
    cccd = column(ev, ccdidcol, evtfile);
  }

  // 9. Energy window of the detector map.
  float edetmapmin = 500.0f, edetmapmax = 2000.0f;
  params::get_pv_default_("edetmapmin", edetmapmin, 500.0f, "e");
  params::get_pv_default_("edetmapmax", edetmapmax, 2000.0f, "e");
  const std::string energycol = text_par("energycol", 30, "ENERGY");
  say(util::FreeLine() << " --- " << energycol << " column will be used for energy filtering in detmap");
  const int cen = column(ev, energycol, evtfile);

  // 10-11. Event loop.
  long rows = 0, optimal = 0;
  fits_get_num_rows(ev, &rows, &status);
  fits_get_rowsize(ev, &optimal, &status);
  if (status != 0) util::exit_fitsio_(evtfile, status);
  say(util::FreeLine() << " --- optimum number of photons to read at one time is " << optimal);
  const long chunk = std::clamp<long>(optimal, 1, kChunkRows);
  std::vector<int> accd(kChunkRows), adx(kChunkRows), ady(kChunkRows), ach(kChunkRows);
  // Sky positions keep their fractions: an event on a pixel boundary goes
  // where the rounding rule puts it, and a position beyond any integer simply
  // falls outside the region image.
  std::vector<double> ax(kChunkRows), ay(kChunkRows);
  std::vector<float> aen(kChunkRows), aw(kChunkRows, 1.0f);
  for (long r = 1; r <= rows; r += chunk) {
    const long n = std::min(chunk, rows - r + 1);
    int inul = 0;
    float fnul = 0;
    if (chipfilter) fits_read_col(ev, TINT, cccd, r, 1, n, &inul, accd.data(), nullptr, &status);
    fits_read_col(ev, TINT, cdx, r, 1, n, &inul, adx.data(), nullptr, &status);
    fits_read_col(ev, TINT, cdy, r, 1, n, &inul, ady.data(), nullptr, &status);
    double dnul = 0;
    fits_read_col(ev, TDOUBLE, cx, r, 1, n, &dnul, ax.data(), nullptr, &status);
    fits_read_col(ev, TDOUBLE, cy, r, 1, n, &dnul, ay.data(), nullptr, &status);
    fits_read_col(ev, TINT, ecolnum, r, 1, n, &inul, ach.data(), nullptr, &status);
    fits_read_col(ev, TFLOAT, cen, r, 1, n, &fnul, aen.data(), nullptr, &status);
    if (weighted) fits_read_col(ev, TFLOAT, cw, r, 1, n, &fnul, aw.data(), nullptr, &status);
    if (status != 0) util::exit_fitsio_(evtfile, status);
    if (weighted)
      for (long i = 0; i < n; ++i)
        if (!std::isfinite(aw[static_cast<std::size_t>(i)]))
          not_finite(evtfile, specweight + " of row " + std::to_string(r + i),
                     aw[static_cast<std::size_t>(i)]);
    for (long i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (chipfilter && (accd[u] < c1 || accd[u] > c2)) continue;
      double ra = 0, dec = 0, px = 0, py = 0;
      worldpos_(ax[u], ay[u], exref, eyref, exrefpix,
                eyrefpix, exinc, eyinc, erot, ecode, ra, dec);
      xypix_(ra, dec, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2, rcode, px, py);
      if (!(px > -0.5 && px < static_cast<double>(nx) + 0.5 && py > -0.5 &&
            py < static_cast<double>(ny) + 0.5))
        continue;
      const long ix = std::lround(px), iy = std::lround(py);
      if (ix < 1 || ix > nx || iy < 1 || iy > ny) continue;
      const short v = image[static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(nx) +
                            static_cast<std::size_t>(ix - 1)];
      if (v <= 0) continue;
      const int k = ireg[static_cast<std::size_t>(v)];
      const long long chan = (static_cast<long long>(ach[u]) - tlmin) / specbin + 1;
      if (chan < 1 || chan > nchan) continue;
      const long long bx = (static_cast<long long>(adx[u]) - dxmin) / bindetmap + 1;
      const long long by = (static_cast<long long>(ady[u]) - dymin) / bindetmap + 1;
      if (bx < 1 || bx > nbx || by < 1 || by > nby) continue;
      const std::size_t at = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(nchan) +
                             static_cast<std::size_t>(chan - 1);
      const float w = aw[u];
      spec[at] += w;
      if (weighted) err[at] += w * w;
      const float e = aen[u];
      if (edetmapmin <= e && e <= edetmapmax) {
        ++count;
        if (count > capacity) grow();
        lbx[count - 1] = static_cast<int>(bx);
        lby[count - 1] = static_cast<int>(by);
        lk[count - 1] = k;
      }
    }
  }
  if (weighted) sqrt_data_(err.data(), nchan, std::max(nreg, 1));

  // 13. Good-time intervals.
  Gti gti;
  const std::string gtifile_raw = params::get_cl_par_("gtifile");
  if (params::defined_(gtifile_raw)) {
    const std::string gtifile(util::significant(gtifile_raw));
    util::FitsFile g = util::FitsFile::open(gtifile, READONLY, status);
    if (status != 0) util::exit_fitsio_(gtifile, status);
    gti = read_gti(g, gtifile, true, chipfilter, c1, c2);
    status = g.close();
    if (status != 0) util::exit_fitsio_(gtifile, status);
  } else {
    gti = read_gti(ev, evtfile, false, chipfilter, c1, c2);
  }

  // 14. Exposure.
  float exposure = 0;
  for (std::size_t i = 0; i < gti.start.size(); ++i)
    exposure = static_cast<float>(static_cast<double>(exposure) + gti.stop[i] - gti.start[i]);
  if (!std::isfinite(exposure))
    util::exiterror_("the good time of " + gti.file + " sums to " + number_text(exposure) +
                     " seconds, not a finite exposure");
  const std::string renorm = params::get_cl_par_("bg_renorm");
  if (params::defined_(renorm)) {
    std::vector<double> vals;
    const std::string text(util::significant(util::cut_to_width(renorm, 80)));
    if (!util::read_free_numbers(text, 1, vals))
      util::exiterror_("cannot read a number from bg_renorm '" + text + "'");
    const float f = static_cast<float>(vals[0]);
    // The exposure is divided by it: only a positive number whose quotient
    // is finite gives an exposure.
    if (!(std::isfinite(f) && f > 0))
      util::exiterror_("bg_renorm must be a positive number: '" + text + "'");
    say(util::FreeLine() << " --- will rescale exposure by " << f);
    exposure = exposure / f;
    if (!std::isfinite(exposure))
      util::exiterror_("bg_renorm '" + text + "' makes the exposure " + number_text(exposure));
  }

  // 15. One file per region with events in the window. A run does its whole
  // job or leaves every file as it was: each spectrum is checked before any
  // file is made, every file is written beside its name, and only when all
  // are whole do they replace their names, one after another.
  const std::vector<std::size_t> start = group_by_region(lbx, lby, lk, count, nreg);
  auto listed = [&](int k) {
    return start[static_cast<std::size_t>(k) + 1] - start[static_cast<std::size_t>(k)];
  };
  for (int k = 1; k <= nreg; ++k) {
    if (listed(k) == 0) continue;  // no file for this region
    const int value = kreg[static_cast<std::size_t>(k)];
    for (int m = 0; m < nchan; ++m) {
      const std::size_t at = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(nchan) +
                             static_cast<std::size_t>(m);
      // COUNTS is a column of 32-bit integers; the counts are rounded into it.
      const double v = static_cast<double>(spec[at]);
      if (!(std::fabs(v) < 2147483647.5))
        util::exiterror_("region " + std::to_string(value) + ": channel " +
                         std::to_string(tlmin + m) + " holds " + number_text(v) +
                         " counts, beyond the 32-bit integers of the COUNTS column");
      if (weighted && !std::isfinite(err[at]))
        util::exiterror_("region " + std::to_string(value) + ": the error of channel " +
                         std::to_string(tlmin + m) + " is " + number_text(err[at]) +
                         " (weights too large to square)");
    }
  }
  bool pha_failed = false;
  std::vector<util::NewFitsFile> written;
  std::vector<int> chans(kMaxSpecChannels);
  std::vector<float> counts(kMaxSpecChannels), errors(kMaxSpecChannels);
  for (int k = 1; k <= nreg; ++k) {
    say(util::FreeLine() << "--- Saving " << k);
    const std::size_t first = start[static_cast<std::size_t>(k)], n = listed(k);
    int xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    find_reg_boundaries_(lbx.data() + first, lby.data() + first, lk.data() + first, n, k, xmin,
                         xmax, ymin, ymax);
    if (xmax < xmin) {
      say(util::FreeLine() << " *** Region" << kreg[static_cast<std::size_t>(k)] << " has no photons");
      continue;
    }
    const int wnx = xmax - xmin + 1, wny = ymax - ymin + 1;
    std::vector<int> wmap;
    make_specreg_image_(lbx.data() + first, lby.data() + first, lk.data() + first, n, k, wmap, wnx,
                        wny, xmin, ymin);
    std::string name = o + "_" + std::to_string(kreg[static_cast<std::size_t>(k)]);
    if (chipfilter) name += "_" + chipname;
    name += "." + phaaffix;
    name = std::string(util::significant(name));
    // Refused here when it is one of the run's inputs, which their readers
    // have recorded.
    util::NewFitsFile out = util::NewFitsFile::create(name, status);
    if (status != 0) util::exit_fitsio_(name, status);
    long naxes[2] = {wnx, wny};
    fits_create_img(out, LONG_IMG, 2, naxes, &status);
    fits_write_img(out, TINT, 1, static_cast<LONGLONG>(wmap.size()), wmap.data(), &status);
    const double crvx = static_cast<double>(bindetmap * (xmin - 1)) + (bindetmap + 1.0) * 0.5;
    const double crvy = static_cast<double>(bindetmap * (ymin - 1)) + (bindetmap + 1.0) * 0.5;
    fits_write_key_lng(out, "CRPIX1", 1, "", &status);
    fits_write_key_fixdbl(out, "CRVAL1", crvx, 5, "", &status);
    fits_write_key_lng(out, "CDELT1", bindetmap, "", &status);
    fits_write_key_str(out, "CTYPE1", "DETX-LIN", "", &status);
    fits_write_key_str(out, "CUNIT1", "detpix", "", &status);
    fits_write_key_lng(out, "CRPIX2", 1, "", &status);
    fits_write_key_fixdbl(out, "CRVAL2", crvy, 5, "", &status);
    fits_write_key_lng(out, "CDELT2", bindetmap, "", &status);
    fits_write_key_str(out, "CTYPE2", "DETY-LIN", "", &status);
    fits_write_key_str(out, "CUNIT2", "detpix", "", &status);
    fits_write_key_fixdbl(out, "CROTA2", 0.0, 5, "", &status);
    if (status != 0) util::exit_fitsio_(name, status);
    extract_spec_arrays_(spec.data(), nchan, k, chans.data(), counts.data(), tlmin);
    if (weighted) extract_spec_arrays_(err.data(), nchan, k, chans.data(), errors.data(), tlmin);
    PhaSpectrum s;
    s.chatter = 0;
    s.telescop = "CHANDRA";
    s.instrume = "ACIS";
    s.detnam = " ";
    s.filter = "NONE";
    s.phaversn = "1.1.0";
    s.hduclas2 = "TOTAL";
    s.fchan = tlmin;
    s.exposure = exposure;
    s.areascal = 1.0f;
    s.backscal = 1.0f;
    s.corrscal = 0.0f;
    s.backfile = s.corrfile = s.respfile = s.ancrfile = "NONE";
    s.detchans = tlmax - tlmin + 1;
    s.chantype = "PI";
    s.channel = chans.data();
    s.pha = counts.data();
    s.dtype = 1;
    s.qerror = weighted;
    s.error = errors.data();
    s.nchan = nchan;
    int ierr = 0;
    wtpha1_(out, s, ierr);
    if (ierr != 0) {
      pha_failed = true;  // reported by the writer; the file goes away with out
      continue;
    }
    // Closed and checked on disk now, so that one spectrum at a time is open
    // however many regions there are; it takes its name with the others. A
    // write that fails (a full disk) shows here, while every earlier file of
    // these names is still as it was.
    status = out.finish();
    if (status != 0) util::exit_fitsio_(name, status);
    written.push_back(std::move(out));
  }
  // A spectrum the writer could not write must not end as a clean run, and
  // leaves no file of the run behind.
  if (pha_failed) {
    util::say_err(" at least one spectrum was not written");
    util::stop(1);
  }
  // Only a failure of the rename itself (or a check made at the rename) can
  // now leave the spectra of earlier regions in place.
  for (util::NewFitsFile& f : written) {
    const std::string name = f.path();
    status = f.commit();
    if (status != 0) util::exit_fitsio_(name, status);
  }
}

}  // namespace photbinner
