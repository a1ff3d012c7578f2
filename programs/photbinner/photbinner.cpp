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

// What a chip filter finds among the GTI extensions of a file.
enum class ChipGti {
  kFound,       // one for the filter's chips
  kNoneNamed,   // none names a chip
  kOtherChips,  // all that name a chip name others
};

// Event files carry one GTI extension per chip, each with its CCD_ID. With a
// chip filter, the good time of a spectrum is that of its chip: the first GTI
// (or STDGTI) extension whose CCD_ID lies in c1..c2, where f is left. When
// there is none (f where it was), the first GTI extension of the file is
// taken.
ChipGti move_to_chip_gti(fitsfile* f, const std::string& name, int c1, int c2) {
  int status = 0, nhdu = 0, current = 0;
  fits_get_hdu_num(f, &current);
  fits_get_num_hdus(f, &nhdu, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  bool chip_named = false;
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
  if (chosen != 0) return ChipGti::kFound;
  return chip_named ? ChipGti::kOtherChips : ChipGti::kNoneNamed;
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
  const ChipGti chip = chipfilter ? move_to_chip_gti(f, name, c1, c2) : ChipGti::kNoneNamed;
  if (chip != ChipGti::kFound) {
    fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("GTI"), 0, &status);
    if (status != 0) {
      status = 0;
      fits_clear_errmsg();
      fits_movnam_hdu(f, ANY_HDU, const_cast<char*>("STDGTI"), 0, &status);
      if (status != 0 && !own_file)
        util::say_err(" GTI file not set and GTI extension not found in the events file");
    }
    if (status == 0 && chip == ChipGti::kOtherChips) warn_other_chip(f, name, c1, c2);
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

namespace {

// ---- the steps of an extraction, in the order the run takes them ----

// 1. The names the run needs before anything else.
struct RunNames {
  std::string o;  // the output stem
  std::string phaaffix;
  std::string evtfile;
};

RunNames read_run_names() {
  RunNames n;
  const std::string o_raw = params::get_cl_par_("o");
  if (!params::defined_(o_raw)) {
    util::say_err(" o=?");
    util::stop(1);
  }
  // The output prefix is a path: used whole, since a cut one names another file.
  n.o = std::string(util::significant(o_raw));
  n.phaaffix = text_par("phaaffix", 30, "pha");
  const std::string evtfile_raw = params::get_cl_par_("evtfile");
  if (!params::defined_(evtfile_raw)) {
    util::say_err("evtfile=?");
    util::stop(1);
  }
  // A file name is used whole: a cut one names another file.
  n.evtfile = std::string(util::significant(evtfile_raw));
  return n;
}

// 2. The event list, at its events extension when it opens on an image.
util::FitsFile open_event_list(const std::string& evtfile) {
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
  return ev;
}

// 3. The regions of the image: indices in ascending region value.
struct Regions {
  std::vector<int> ireg;  // by region value: its index, 0 for a value no pixel holds
  std::vector<int> kreg;  // by region index 1..nreg: its value
  int nreg = 0;
};

Regions number_regions(const short* image, int nx, int ny) {
  Regions r;
  r.ireg.assign(kMaxRegionValue + 1, 0);
  r.kreg.assign(1, 0);
  {
    std::vector<char> seen(kMaxRegionValue + 1, 0);
    const std::size_t npix = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    for (std::size_t i = 0; i < npix; ++i)
      if (image[i] > 0) seen[static_cast<std::size_t>(image[i])] = 1;
    for (int v = 1; v <= kMaxRegionValue; ++v)
      if (seen[static_cast<std::size_t>(v)]) {
        r.kreg.push_back(v);
        r.ireg[static_cast<std::size_t>(v)] = static_cast<int>(r.kreg.size()) - 1;
      }
  }
  r.nreg = static_cast<int>(r.kreg.size()) - 1;
  say(util::FreeLine() << " ---" << r.nreg << " different regions");
  if (r.nreg > kMaxRegions) {
    say(util::FreeLine() << "I allow maximum 2100 regions");
    util::stop(1);
  }
  return r;
}

// 4. The spectrum's channels: the channel column, its range and the binning.
struct Channels {
  std::string column;
  int col = 0;
  int tlmin = 0, tlmax = 0;
  int specbin = 1;
  int nchan = 0;
};

Channels read_channels(fitsfile* ev) {
  Channels c;
  c.column = text_par("ecol", 30, "PI");
  say(util::FreeLine() << " --- I will extract spectra in " << c.column << " channels");
  c.col = column(ev, c.column, c.column);
  get_col_range_(ev, c.col, c.tlmin, c.tlmax, 0);
  int maxspecchans = 100000;
  params::get_pv_default_("specbin", c.specbin, 1, "j");
  params::get_pv_default_("maxspecchans", maxspecchans, 100000, "j");
  // A bin of no channels would divide by zero; a negative one mirrors the channels.
  if (c.specbin < 1) util::exiterror_("specbin must be at least 1");
  if (maxspecchans < 1) util::exiterror_("maxspecchans must be at least 1");
  const long long emax = std::min<long long>(
      c.tlmax, static_cast<long long>(c.tlmin) + static_cast<long long>(c.specbin) * maxspecchans);
  const long long nchan_ll = (emax - c.tlmin + 1) / c.specbin;
  say(util::FreeLine() << " --- Energy channel range is " << c.tlmin << " -" << static_cast<long long>(emax)
                       << "  binned by" << c.specbin);
  if (nchan_ll < 1)
    util::exiterror_("no spectrum channels: TLMAX of " + c.column + " lies below its TLMIN");
  if (nchan_ll > kMaxSpecChannels)
    util::exiterror_("a spectrum holds at most 16384 channels; " + std::to_string(nchan_ll) +
                     " asked (raise specbin or lower maxspecchans)");
  c.nchan = static_cast<int>(nchan_ll);
  return c;
}

// 5. The detector columns and their bins.
struct DetectorBins {
  int bindetmap = 8;
  int colx = 0, coly = 0;
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // the columns' TLMIN, TLMAX
  long long nbx = 0, nby = 0;                  // bins along each axis
};

DetectorBins read_detector_bins(fitsfile* ev, const std::string& evtfile) {
  DetectorBins d;
  const std::string xdetcol = text_par("xdetcol", 30, "DETX");
  const std::string ydetcol = text_par("ydetcol", 30, "DETY");
  params::get_pv_default_("bindetmap", d.bindetmap, 8, "j");
  say(util::FreeLine() << " --- detector map will be made from columns " << xdetcol << "," << ydetcol
                       << "; binning factor" << d.bindetmap);
  if (d.bindetmap < 1) util::exiterror_("bindetmap must be at least 1");
  d.colx = column(ev, xdetcol, evtfile);
  d.coly = column(ev, ydetcol, evtfile);
  get_col_range_(ev, d.colx, d.xmin, d.xmax, 1);
  get_col_range_(ev, d.coly, d.ymin, d.ymax, 1);
  d.nbx = (static_cast<long long>(d.xmax) - d.xmin + 1) / d.bindetmap;
  d.nby = (static_cast<long long>(d.ymax) - d.ymin + 1) / d.bindetmap;
  return d;
}

// 6. The weight column, when there is one.
struct Weights {
  bool weighted = false;
  std::string column;
  int col = 0;
};

Weights read_weights(fitsfile* ev, const std::string& evtfile) {
  Weights w;
  const std::string specweight_raw = params::get_cl_par_("specweight");
  w.weighted = params::defined_(specweight_raw);
  if (w.weighted) {
    w.column = std::string(util::significant(util::cut_to_width(specweight_raw, 30)));
    say(util::FreeLine() << " --- " << w.column << " column will be used for spectral weighting");
    w.col = column(ev, w.column, evtfile);
  }
  return w;
}

// 7. The sky columns and their WCS.
struct SkyColumns {
  int colx = 0, coly = 0;
  Wcs wcs;
};

SkyColumns read_sky_columns(fitsfile* ev, const std::string& evtfile) {
  SkyColumns s;
  const std::string xcol = text_par("xcol", 30, "X");
  const std::string ycol = text_par("ycol", 30, "Y");
  say(util::FreeLine() << " --- " << xcol << "," << ycol << " columns will be used for image filtering");
  s.colx = column(ev, xcol, evtfile);
  s.coly = column(ev, ycol, evtfile);
  Wcs& w = s.wcs;
  char ectype[FLEN_VALUE] = "";
  int status = 0;
  fits_read_tbl_coord(ev, s.colx, s.coly, &w.xref, &w.yref, &w.xrefpix, &w.yrefpix, &w.xinc,
                      &w.yinc, &w.rot, ectype, &status);
  if (status == APPROX_WCS_KEY) status = 0;
  if (status != 0) util::exit_fitsio_(evtfile, status);
  require_column_wcs(ev, evtfile, s.colx, s.coly);
  for (double v : {w.xref, w.yref, w.xrefpix, w.yrefpix, w.xinc, w.yinc, w.rot})
    if (!std::isfinite(v)) not_finite(evtfile, "the sky column WCS", v);
  w.code = ectype;
  return s;
}

// 8. The chip filter, when a chip text is given.
struct ChipFilter {
  bool active = false;
  int c1 = 0, c2 = 0;  // the CCD_IDs kept
  int col = 0;
  std::string name;  // as the user typed it, for the file names
};

ChipFilter read_chip_filter(fitsfile* ev, const std::string& evtfile) {
  ChipFilter c;
  std::string chiptext = params::get_cl_par_("chips");
  if (!params::defined_(chiptext)) chiptext = params::get_cl_par_("chip");
  c.active = params::defined_(chiptext);
  if (!c.active) return c;
  c.name = std::string(util::significant(util::cut_to_width(chiptext, 80)));
  std::string idname = geometry::chip_name_to_idname_(c.name);
  const auto colon = idname.find(':');
  if (colon != std::string::npos) {
    c.c1 = read_int(idname.substr(0, colon), "chips");
    c.c2 = read_int(idname.substr(colon + 1), "chips");
  } else {
    c.c1 = c.c2 = read_int(idname, "chips");
  }
  say(util::FreeLine() << " --- spectrum will be extracted for CCDs " << c.c1 << " -" << c.c2);
  const std::string ccdidcol = text_par("ccdidcol", 30, "CCD_ID");
  say(util::FreeLine() << " --- " << ccdidcol << " column will be used for CCD_ID filtering");
  c.col = column(ev, ccdidcol, evtfile);
  return c;
}

// 9. The energy window of the detector map.
struct EnergyWindow {
  float min = 500.0f, max = 2000.0f;
  int col = 0;
};

EnergyWindow read_energy_window(fitsfile* ev, const std::string& evtfile) {
  EnergyWindow e;
  params::get_pv_default_("edetmapmin", e.min, 500.0f, "e");
  params::get_pv_default_("edetmapmax", e.max, 2000.0f, "e");
  const std::string energycol = text_par("energycol", 30, "ENERGY");
  say(util::FreeLine() << " --- " << energycol << " column will be used for energy filtering in detmap");
  e.col = column(ev, energycol, evtfile);
  return e;
}

// The columns of the event list that the event loop reads, and what it
// makes of them.
struct EventColumns {
  Channels channels;
  DetectorBins bins;
  Weights weights;
  SkyColumns sky;
  ChipFilter chips;
  EnergyWindow window;
};

// What the event loop accumulates: the spectra (and, with weights, their
// sums of squared weights), nchan x nreg, channel fastest, and the list of
// the events in the window (detector bin x, bin y, region index).
struct Accumulated {
  std::vector<float> spec, err;
  std::vector<int> bx, by, k;
  std::size_t capacity = 0, count = 0;

  // The lists grow in fixed steps, keeping their contents.
  void grow() {
    try {
      capacity += kListStep;
      bx.resize(capacity);
      by.resize(capacity);
      k.resize(capacity);
    } catch (const std::bad_alloc&) {
      util::say_err("STOP reallocate error");
      util::stop(1);
    }
  }
  void list(int x, int y, int region) {
    ++count;
    if (count > capacity) grow();
    bx[count - 1] = x;
    by[count - 1] = y;
    k[count - 1] = region;
  }
};

// The region image and its WCS, as the entry hands them over.
struct RegionImage {
  const short* pixels;
  int nx, ny;
  Wcs wcs;
};

// One chunk of rows of the columns the loop reads, and the region-image
// pixel each row's sky position falls on.
struct Chunk {
  std::vector<int> ccd, detx, dety, chan;
  // Sky positions keep their fractions: an event on a pixel boundary goes
  // where the rounding rule puts it, and a position beyond any integer simply
  // falls outside the region image.
  std::vector<double> x, y;
  std::vector<float> energy, weight;
  // The offset of the row's region-image pixel, or kNoPixel; then the value
  // there (0 for no pixel).
  std::vector<std::ptrdiff_t> pixel;
  std::vector<short> value;
  static constexpr std::ptrdiff_t kNoPixel = -1;

  Chunk()
      : ccd(kChunkRows), detx(kChunkRows), dety(kChunkRows), chan(kChunkRows), x(kChunkRows),
        y(kChunkRows), energy(kChunkRows), weight(kChunkRows, 1.0f), pixel(kChunkRows),
        value(kChunkRows) {}
};

// 11, the reads: n rows from row r, every read made before a failure is
// reported; a weight that is not a finite number stops the run.
void read_chunk(fitsfile* ev, const std::string& evtfile, const EventColumns& c, long r, long n,
                Chunk& ch) {
  int status = 0, inul = 0;
  float fnul = 0;
  double dnul = 0;
  if (c.chips.active) fits_read_col(ev, TINT, c.chips.col, r, 1, n, &inul, ch.ccd.data(), nullptr, &status);
  fits_read_col(ev, TINT, c.bins.colx, r, 1, n, &inul, ch.detx.data(), nullptr, &status);
  fits_read_col(ev, TINT, c.bins.coly, r, 1, n, &inul, ch.dety.data(), nullptr, &status);
  fits_read_col(ev, TDOUBLE, c.sky.colx, r, 1, n, &dnul, ch.x.data(), nullptr, &status);
  fits_read_col(ev, TDOUBLE, c.sky.coly, r, 1, n, &dnul, ch.y.data(), nullptr, &status);
  fits_read_col(ev, TINT, c.channels.col, r, 1, n, &inul, ch.chan.data(), nullptr, &status);
  fits_read_col(ev, TFLOAT, c.window.col, r, 1, n, &fnul, ch.energy.data(), nullptr, &status);
  if (c.weights.weighted)
    fits_read_col(ev, TFLOAT, c.weights.col, r, 1, n, &fnul, ch.weight.data(), nullptr, &status);
  if (status != 0) util::exit_fitsio_(evtfile, status);
  if (c.weights.weighted)
    for (long i = 0; i < n; ++i)
      if (!std::isfinite(ch.weight[static_cast<std::size_t>(i)]))
        not_finite(evtfile, c.weights.column + " of row " + std::to_string(r + i),
                   ch.weight[static_cast<std::size_t>(i)]);
}

// 11, the chip filter and the sky position of each row: the region-image
// pixel it falls on, if any.
void locate_chunk(const EventColumns& c, const SkyToRegion& to_region, int nx, int ny, long n,
                  Chunk& ch) {
  for (long i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    ch.pixel[u] = Chunk::kNoPixel;
    if (c.chips.active && (ch.ccd[u] < c.chips.c1 || ch.ccd[u] > c.chips.c2)) continue;
    double px = 0, py = 0;
    to_region.convert(ch.x[u], ch.y[u], px, py);
    if (!(px > -0.5 && px < static_cast<double>(nx) + 0.5 && py > -0.5 &&
          py < static_cast<double>(ny) + 0.5))
      continue;
    const long ix = std::lround(px), iy = std::lround(py);
    if (ix < 1 || ix > nx || iy < 1 || iy > ny) continue;
    ch.pixel[u] = static_cast<std::ptrdiff_t>(iy - 1) * nx + (ix - 1);
  }
}

// 11, the region image read at the chunk's pixels. A large image lies
// outside the caches and its pixels are met at random: all the chunk's loads
// are made here, one after another with nothing between them, so that the
// memory serves many at once, rather than one at a time, each waited for
// between two events' conversions. (Taking them in the order of the image's
// rows, or asking for them ahead, gains nothing more.)
void look_up_chunk(const short* image, long n, Chunk& ch) {
  for (long i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    ch.value[u] = ch.pixel[u] != Chunk::kNoPixel ? image[ch.pixel[u]] : static_cast<short>(0);
  }
}

// 11, the rest of the tests, in the rows' order, and the counts: the
// region, the channel, the detector bin, then the spectrum and the list.
void count_chunk(const EventColumns& c, const Regions& regions, long n, const Chunk& ch,
                 Accumulated& acc) {
  const Channels& chn = c.channels;
  const DetectorBins& d = c.bins;
  for (long i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const short v = ch.value[u];
    if (v <= 0) continue;
    const int k = regions.ireg[static_cast<std::size_t>(v)];
    const long long chan = (static_cast<long long>(ch.chan[u]) - chn.tlmin) / chn.specbin + 1;
    if (chan < 1 || chan > chn.nchan) continue;
    const long long bx = (static_cast<long long>(ch.detx[u]) - d.xmin) / d.bindetmap + 1;
    const long long by = (static_cast<long long>(ch.dety[u]) - d.ymin) / d.bindetmap + 1;
    if (bx < 1 || bx > d.nbx || by < 1 || by > d.nby) continue;
    const std::size_t at = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(chn.nchan) +
                           static_cast<std::size_t>(chan - 1);
    const float w = ch.weight[u];
    acc.spec[at] += w;
    if (c.weights.weighted) acc.err[at] += w * w;
    const float e = ch.energy[u];
    if (c.window.min <= e && e <= c.window.max)
      acc.list(static_cast<int>(bx), static_cast<int>(by), k);
  }
}

// 10-11. The event loop: the list read in chunks of the library's optimal
// row count (at most kChunkRows), each chunk's rows tested and counted.
void bin_events(fitsfile* ev, const std::string& evtfile, const RegionImage& image,
                const Regions& regions, const EventColumns& c, Accumulated& acc) {
  int status = 0;
  long rows = 0, optimal = 0;
  fits_get_num_rows(ev, &rows, &status);
  fits_get_rowsize(ev, &optimal, &status);
  if (status != 0) util::exit_fitsio_(evtfile, status);
  say(util::FreeLine() << " --- optimum number of photons to read at one time is " << optimal);
  const long chunk = std::clamp<long>(optimal, 1, kChunkRows);
  const SkyToRegion to_region(c.sky.wcs, image.wcs);
  Chunk ch;
  for (long r = 1; r <= rows; r += chunk) {
    const long n = std::min(chunk, rows - r + 1);
    read_chunk(ev, evtfile, c, r, n, ch);
    locate_chunk(c, to_region, image.nx, image.ny, n, ch);
    look_up_chunk(image.pixels, n, ch);
    count_chunk(c, regions, n, ch, acc);
  }
}

// 13. The good-time intervals: of gtifile when given, else of the event list.
Gti read_good_time(fitsfile* ev, const std::string& evtfile, const ChipFilter& chips) {
  const std::string gtifile_raw = params::get_cl_par_("gtifile");
  if (!params::defined_(gtifile_raw))
    return read_gti(ev, evtfile, false, chips.active, chips.c1, chips.c2);
  const std::string gtifile(util::significant(gtifile_raw));
  int status = 0;
  util::FitsFile g = util::FitsFile::open(gtifile, READONLY, status);
  if (status != 0) util::exit_fitsio_(gtifile, status);
  Gti gti = read_gti(g, gtifile, true, chips.active, chips.c1, chips.c2);
  status = g.close();
  if (status != 0) util::exit_fitsio_(gtifile, status);
  return gti;
}

// 14. The exposure: the good time summed in 32 bits, divided by bg_renorm
// when given.
float exposure_of(const Gti& gti) {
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
  return exposure;
}

// The events of each region in the list: region k's are first[k] up to
// first[k + 1] once the list is grouped by region.
struct RegionLists {
  std::vector<std::size_t> first;
  std::size_t listed(int k) const {
    return first[static_cast<std::size_t>(k) + 1] - first[static_cast<std::size_t>(k)];
  }
};

// 15, first: every spectrum that gets a file is checked before any file is
// made.
void check_spectra(const Regions& regions, const RegionLists& lists, const Channels& chn,
                   bool weighted, const Accumulated& acc) {
  for (int k = 1; k <= regions.nreg; ++k) {
    if (lists.listed(k) == 0) continue;  // no file for this region
    const int value = regions.kreg[static_cast<std::size_t>(k)];
    for (int m = 0; m < chn.nchan; ++m) {
      const std::size_t at = static_cast<std::size_t>(k - 1) * static_cast<std::size_t>(chn.nchan) +
                             static_cast<std::size_t>(m);
      // COUNTS is a column of 32-bit integers; the counts are rounded into it.
      const double v = static_cast<double>(acc.spec[at]);
      if (!(std::fabs(v) < 2147483647.5))
        util::exiterror_("region " + std::to_string(value) + ": channel " +
                         std::to_string(chn.tlmin + m) + " holds " + number_text(v) +
                         " counts, beyond the 32-bit integers of the COUNTS column");
      if (weighted && !std::isfinite(acc.err[at]))
        util::exiterror_("region " + std::to_string(value) + ": the error of channel " +
                         std::to_string(chn.tlmin + m) + " is " + number_text(acc.err[at]) +
                         " (weights too large to square)");
    }
  }
}

// 15, the name of region value's file.
std::string spectrum_file_name(const RunNames& names, int value, const ChipFilter& chips) {
  std::string name = names.o + "_" + std::to_string(value);
  if (chips.active) name += "_" + chips.name;
  name += "." + names.phaaffix;
  return std::string(util::significant(name));
}

// 15, the primary HDU: the weight map of wnx x wny detector bins from bin
// (xmin, ymin), with the detector WCS of its bins.
void write_weight_map(fitsfile* out, const std::string& name, const std::vector<int>& wmap,
                      int wnx, int wny, int bindetmap, int xmin, int ymin) {
  int status = 0;
  long naxes[2] = {wnx, wny};
  fits_create_img(out, LONG_IMG, 2, naxes, &status);
  fits_write_img(out, TINT, 1, static_cast<LONGLONG>(wmap.size()), const_cast<int*>(wmap.data()),
                 &status);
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
}

// 15, the SPECTRUM extension's values: the region's channels, counts and
// (with weights) errors in the given arrays, and the run's header values.
PhaSpectrum region_spectrum(const Channels& chn, float exposure, bool weighted, const int* chans,
                            const float* counts, const float* errors) {
  PhaSpectrum s;
  s.chatter = 0;
  s.telescop = "CHANDRA";
  s.instrume = "ACIS";
  s.detnam = " ";
  s.filter = "NONE";
  s.phaversn = "1.1.0";
  s.hduclas2 = "TOTAL";
  s.fchan = chn.tlmin;
  s.exposure = exposure;
  s.areascal = 1.0f;
  s.backscal = 1.0f;
  s.corrscal = 0.0f;
  s.backfile = s.corrfile = s.respfile = s.ancrfile = "NONE";
  s.detchans = chn.tlmax - chn.tlmin + 1;
  s.chantype = "PI";
  s.channel = chans;
  s.pha = counts;
  s.dtype = 1;
  s.qerror = weighted;
  s.error = errors;
  s.nchan = chn.nchan;
  return s;
}

// The arrays handed to the PHA writer, one region at a time.
struct SpectrumArrays {
  std::vector<int> chans = std::vector<int>(kMaxSpecChannels);
  std::vector<float> counts = std::vector<float>(kMaxSpecChannels);
  std::vector<float> errors = std::vector<float>(kMaxSpecChannels);
};

// What the output step needs of the earlier steps.
struct Products {
  const RunNames& names;
  const Regions& regions;
  const EventColumns& columns;
  float exposure;
};

// 15, one region's file, closed and checked on disk but not yet at its
// name; false (and no file) when the PHA writer failed.
bool write_region_file(const Products& p, int k, const Accumulated& acc, const RegionLists& lists,
                       SpectrumArrays& arrays, std::vector<util::NewFitsFile>& written) {
  const Channels& chn = p.columns.channels;
  const int bindetmap = p.columns.bins.bindetmap;
  const bool weighted = p.columns.weights.weighted;
  const int value = p.regions.kreg[static_cast<std::size_t>(k)];
  const std::size_t first = lists.first[static_cast<std::size_t>(k)], n = lists.listed(k);
  int xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  find_reg_boundaries_(acc.bx.data() + first, acc.by.data() + first, acc.k.data() + first, n, k,
                       xmin, xmax, ymin, ymax);
  if (xmax < xmin) {
    say(util::FreeLine() << " *** Region" << value << " has no photons");
    return true;
  }
  const int wnx = xmax - xmin + 1, wny = ymax - ymin + 1;
  std::vector<int> wmap;
  make_specreg_image_(acc.bx.data() + first, acc.by.data() + first, acc.k.data() + first, n, k,
                      wmap, wnx, wny, xmin, ymin);
  const std::string name = spectrum_file_name(p.names, value, p.columns.chips);
  // Refused here when it is one of the run's inputs, which their readers
  // have recorded.
  int status = 0;
  util::NewFitsFile out = util::NewFitsFile::create(name, status);
  if (status != 0) util::exit_fitsio_(name, status);
  write_weight_map(out, name, wmap, wnx, wny, bindetmap, xmin, ymin);
  extract_spec_arrays_(acc.spec.data(), chn.nchan, k, arrays.chans.data(), arrays.counts.data(),
                       chn.tlmin);
  if (weighted)
    extract_spec_arrays_(acc.err.data(), chn.nchan, k, arrays.chans.data(), arrays.errors.data(),
                         chn.tlmin);
  const PhaSpectrum s = region_spectrum(chn, p.exposure, weighted, arrays.chans.data(),
                                        arrays.counts.data(), arrays.errors.data());
  int ierr = 0;
  wtpha1_(out, s, ierr);
  if (ierr != 0) return false;  // reported by the writer; the file goes away with out
  // Closed and checked on disk now, so that one spectrum at a time is open
  // however many regions there are; it takes its name with the others. A
  // write that fails (a full disk) shows here, while every earlier file of
  // these names is still as it was.
  status = out.finish();
  if (status != 0) util::exit_fitsio_(name, status);
  written.push_back(std::move(out));
  return true;
}

// 15. One file per region with events in the window. A run does its whole
// job or leaves every file as it was: each spectrum is checked before any
// file is made, every file is written beside its name, and only when all
// are whole do they replace their names, one after another.
void write_spectra(const Products& p, Accumulated& acc) {
  const RegionLists lists{group_by_region(acc.bx, acc.by, acc.k, acc.count, p.regions.nreg)};
  check_spectra(p.regions, lists, p.columns.channels, p.columns.weights.weighted, acc);
  bool pha_failed = false;
  std::vector<util::NewFitsFile> written;
  SpectrumArrays arrays;
  for (int k = 1; k <= p.regions.nreg; ++k) {
    say(util::FreeLine() << "--- Saving " << k);
    if (!write_region_file(p, k, acc, lists, arrays, written)) pha_failed = true;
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
    const int status = f.commit();
    if (status != 0) util::exit_fitsio_(name, status);
  }
}

}  // namespace

void photbinner_1_(const short* image, int nx, int ny, double crval1, double crval2,
                   double crpix1, double crpix2, double cdelt1, double cdelt2, double crota2,
                   std::string_view ctype) {
  const RunNames names = read_run_names();                                  // 1.
  const util::FitsFile ev = open_event_list(names.evtfile);                 // 2.
  const Regions regions = number_regions(image, nx, ny);                    // 3.
  EventColumns c;
  Accumulated acc;
  c.channels = read_channels(ev);                                           // 4.
  const std::size_t nspec = static_cast<std::size_t>(c.channels.nchan) *
                            static_cast<std::size_t>(std::max(regions.nreg, 1));
  acc.spec.assign(nspec, 0.0f);
  c.bins = read_detector_bins(ev, names.evtfile);                           // 5.
  acc.grow();
  c.weights = read_weights(ev, names.evtfile);                              // 6.
  if (c.weights.weighted) acc.err.assign(nspec, 0.0f);
  c.sky = read_sky_columns(ev, names.evtfile);                              // 7.
  c.chips = read_chip_filter(ev, names.evtfile);                            // 8.
  c.window = read_energy_window(ev, names.evtfile);                         // 9.
  const RegionImage region_image{
      image, nx, ny, Wcs{crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota2, std::string(ctype)}};
  bin_events(ev, names.evtfile, region_image, regions, c, acc);             // 10-11.
  if (c.weights.weighted) sqrt_data_(acc.err.data(), c.channels.nchan, std::max(regions.nreg, 1));  // 12.
  const Gti gti = read_good_time(ev, names.evtfile, c.chips);               // 13.
  const float exposure = exposure_of(gti);                                  // 14.
  write_spectra(Products{names, regions, c, exposure}, acc);                // 15.
}

}  // namespace photbinner
