// Chip-mask rasteriser: chips drawn as polygons in DET pixels onto the map,
// with the chip value and position code of the last DET pixel kept per map
// pixel, and bad-pixel rectangles cut out again.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace quiltgen2 {

namespace {

// Draws chip outlines onto a binned map and takes bad pixels out again. make_chip_mask2_ reads the
// outline, clears the planes and hands a fill callback to draw_chip_masks_, which turns each
// outline into DET coordinates, fills it column by column and then subtracts that chip's bad
// pixels. The map adds up overlapping chips, while the chip value and position code keep only the
// last write. The outline, the bad-pixel list and the manual shift live in one shared state;
// read_mask_outline_ narrows that outline and appends to that list, so it has to run before
// drawing, and once per process.
constexpr std::array<std::array<float, 2>, 16> kNudges = {{{0.25f, 0.0f},
                                                           {0.0f, 0.25f},
                                                           {-0.25f, 0.0f},
                                                           {0.0f, -0.25f},
                                                           {0.5f, 0.0f},
                                                           {0.0f, 0.5f},
                                                           {-0.5f, 0.0f},
                                                           {0.0f, -0.5f},
                                                           {0.75f, 0.0f},
                                                           {0.0f, 0.75f},
                                                           {-0.75f, 0.0f},
                                                           {0.0f, -0.75f},
                                                           {1.0f, 0.0f},
                                                           {0.0f, 1.0f},
                                                           {-1.0f, 0.0f},
                                                           {0.0f, -1.0f}}};

// Far beyond any map index, but still safe to add small numbers to.
constexpr int kFarIndex = 1 << 28;

// Rounds to the nearest whole number, as chip pixel n is centred on coordinate n: 500.4 gives 500
// and 500.6 gives 501. A plain cast would put the second one on pixel 500 too.
int nearest(float v) { return static_cast<int>(std::lround(v)); }

void err_line(const util::FreeLine& l) {
  // Standard output is buffered; flushing it first keeps the two streams in the order of the
  // program's steps when both go to one terminal or log.
  std::fflush(stdout);
  util::say_err(l.str());
}

// DET position of a chip position; stops when the geometry gives none.
void chip_to_det_checked(int chipx, int chipy, int ccd, bool chipmode, float& detx, float& dety) {
  if (chipmode) {
    detx = static_cast<float>(chipx);
    dety = static_cast<float>(chipy);
  } else {
    geometry::chip2det_(static_cast<float>(chipx), static_cast<float>(chipy),
                        static_cast<short>(ccd), detx, dety);
  }
  // Written as a negated comparison so that a NaN, for which every comparison is false, stops the
  // run as well as a zero or negative position.
  if (!(detx > 0.0f) || !(dety > 0.0f)) {
    err_line(util::FreeLine() << "Could not convert chip coordinates" << chipx << chipy
                              << " for chip" << ccd);
    util::stop(1);
  }
}

// A whole number of a free-format record, as an integer.
bool as_int(double v, int& out) {
  // The range test comes first: it turns away NaN and infinities and keeps the value within what
  // an int can hold, so the cast below is well defined. A value such as 2.5 is refused, not
  // rounded.
  if (!(std::fabs(v) < 2.0e9) || v != std::floor(v)) return false;
  out = static_cast<int>(v);
  return true;
}

void read_badpix_file(const std::string& file) {
  ChipMaskState& s = chip_mask_state();
  std::ifstream in;
  if (!util::open_text_input(file, in)) util::exiterror_("Cannot open bad pixel file " + file);
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line)) {
    line = util::cut_to_width(line, 200);
    // Lines that do not give five numbers, such as headings, are passed over without a message,
    // and so are records with a fraction in them. Only whole-number records outside the chips are
    // reported.
    if (!util::read_free_numbers(line, 5, v)) continue;
    BadPixel b{};
    if (!as_int(v[0], b.ccd) || !as_int(v[1], b.x1) || !as_int(v[2], b.x2) ||
        !as_int(v[3], b.y1) || !as_int(v[4], b.y2))
      continue;
    // The rectangle's loops visit every chip pixel of it: only pixels of a
    // chip (1..1024) can be bad.
    if (b.ccd < 0 || b.ccd > 9 || b.x1 < 1 || b.x2 > kMapSize || b.y1 < 1 || b.y2 > kMapSize) {
      err_line(util::FreeLine() << "Bad pixel record outside the chips skipped: "
                                << std::string(util::trim(line)));
      continue;
    }
    // A record whose ends are reversed, such as x1 = 9 and x2 = 5, gets this far but marks
    // nothing, since the drawing loops run upwards from x1 to x2.
    s.badpix.push_back(b);
  }
}

}  // namespace

// The state is built on the first call and lasts until the program ends. Callers get a reference,
// so a change made by one function is seen by the others.
ChipMaskState& chip_mask_state() {
  static ChipMaskState s;
  return s;
}

// Turns a position into the index of the pixel that holds it: 2.7 gives 2 and -0.5 gives -1. A
// plain cast would move -0.5 to 0. Whole negative values go one lower, so -2.0 gives -3, which is
// off the map just like -2.
int fill_poly_floor_(float v) {
  // A value beyond the integers (or not a number) lies off every map.
  if (std::isnan(v) || v <= -static_cast<float>(kFarIndex)) return -kFarIndex;
  if (v >= static_cast<float>(kFarIndex)) return kFarIndex;
  // The cast is reached only for values within the far limits; casting a float beyond the int
  // range is undefined in C++.
  int i = static_cast<int>(v);
  if (v < 0.0f) i -= 1;
  return i;
}

// Map pixel of a whole DET pixel, judged by its centre at d + 0.5. With bin 8, DET pixels 1 to 8
// go to map pixel 1: d = 8 gives 1 + 7.5 / 8 = 1.94, so 1, and d = 9 gives 1 + 8.5 / 8 = 2.06, so
// 2. DET pixel 0 gives 0.94, so 0, which is off the map.
int fill_poly_orig_to_binned_(int d, int bin) {
  return fill_poly_floor_(1.0f + (static_cast<float>(d) + 0.5f - 1.0f) / static_cast<float>(bin));
}

// The same binning for a position that already has its fraction, so no half pixel is added. With
// bin 8, 8.9 falls in map pixel 1 and 9.0 in map pixel 2.
int fill_poly_eorig_to_binned_(float v, int bin) {
  return fill_poly_floor_(1.0f + (v - 1.0f) / static_cast<float>(bin));
}

// Finds where the vertical line at x0 runs inside the polygon: it collects the y of each edge
// crossed, sorts them and takes them in pairs as start and end. For a square from 100 to 199, x0 =
// 100.5 crosses the lower and upper edges and gives one segment, 100 to 199. At x0 = 199.5 no edge
// is crossed and nseg is 0.
void fill_poly_find_segments_(float x0, const float* px, const float* py, int nvert, int& nseg,
                              std::vector<float>& starts, std::vector<float>& ends) {
  std::vector<float> cross;
  cross.reserve(static_cast<std::size_t>(nvert));
  for (int n = 0; n < nvert; ++n) {
    const int m = (n + 1) % nvert;
    const float xa = px[n], ya = py[n], xb = px[m], yb = py[m];
    const float lo = std::min(xa, xb), hi = std::max(xa, xb);
    // The test is open at one end so that a corner where the outline passes on through x0 counts
    // once, not twice; at a leftmost or rightmost corner it counts zero or two times. The number
    // of crossings thus stays even. A vertical edge has lo equal to hi and is never taken, which
    // also rules out a division by zero.
    if (lo < x0 && x0 <= hi) cross.push_back(ya + (yb - ya) * (x0 - xa) / (xb - xa));
  }
  if (cross.size() % 2 != 0) {
    err_line(util::FreeLine() << "Error: not even number of segs in fill_poly_find_segments");
    util::stop(1);
  }
  if (!cross.empty()) util::sort_(static_cast<int>(cross.size()), cross.data());
  nseg = static_cast<int>(cross.size() / 2);
  starts.resize(static_cast<std::size_t>(nseg));
  ends.resize(static_cast<std::size_t>(nseg));
  for (int s = 0; s < nseg; ++s) {
    starts[static_cast<std::size_t>(s)] = cross[static_cast<std::size_t>(2 * s)];
    ends[static_cast<std::size_t>(s)] = cross[static_cast<std::size_t>(2 * s + 1)];
  }
}

// Gives the chip position and CCD at a DET position. The manual shift that was added to the
// outline for drawing is taken off first, because the geometry knows only unshifted positions. It
// is read on the first call and then kept.
void det2chip_bin_(float detx, float dety, float& chipx, float& chipy, int& ccd, int bin) {
  ChipMaskState& s = chip_mask_state();
  if (!s.shift_read) {
    params::get_pv_default_("manualshiftx", s.shiftx, 0.0f, "e");
    params::get_pv_default_("manualshifty", s.shifty, 0.0f, "e");
    s.shift_read = true;
  }
  const float x = detx - s.shiftx, y = dety - s.shifty;
  geometry::det2chip_(x, y, chipx, chipy, ccd);
  if (ccd >= 0) return;
  const float b = static_cast<float>(bin);
  // A segment end on the rim of a chip can fall just outside it. The nearby points are tried from
  // a quarter bin up to a whole bin, in four directions each, and the first hit is used, so the
  // displacement stays small. With bin 8 the steps are 2, 4, 6 and 8 DET pixels.
  for (const auto& d : kNudges) {
    geometry::det2chip_(x + d[0] * b, y + d[1] * b, chipx, chipy, ccd);
    if (ccd >= 0) return;
  }
  err_line(util::FreeLine() << " ! could not get chip coordinates for detx,dety=" << x << y);
  util::stop(1);
}

// Only the two ends of a column segment go through the geometry; the rows between get their chip
// position from at(). That works only if both ends lie on one CCD, so differing CCDs stop the run.
SegmentChipEnds fill_poly_segment_ends_(int i, int jlo, int jhi, int bin, bool chipmode, int ccd) {
  SegmentChipEnds s;
  s.jlo = jlo;
  s.jhi = jhi;
  int ccdhi = ccd;
  if (chipmode) {
    // Map pixel (i, j) is chip pixel (i, j), centred on chip coordinates (i, j).
    s.cxlo = s.cxhi = static_cast<float>(i);
    s.cylo = static_cast<float>(jlo);
    s.cyhi = static_cast<float>(jhi);
    s.ccd = ccd;
  } else {
    const float x0 = static_cast<float>(i) + 0.5f;
    det2chip_bin_(x0, static_cast<float>(jlo) + 0.5f, s.cxlo, s.cylo, s.ccd, bin);
    det2chip_bin_(x0, static_cast<float>(jhi) + 0.5f, s.cxhi, s.cyhi, ccdhi, bin);
  }
  if (s.ccd != ccdhi) util::exiterror_("Problem with chipid in det2chip_bin in fill_poly");
  return s;
}

// Packs a chip position into one int as decimal fields: CCD 7, x 500, y 12 gives 700120500. x and
// y must lie in 0..9999 to stay in their fields. The largest code for CCD 9 at (1024, 1024) is
// 910241024, which fits a 32-bit int, and no such code is negative, so -1 can mark an empty pixel.
void chip_to_poscode_(int chipx, int chipy, int ccd, int& code) {
  code = chipy * 10000 + chipx + ccd * 100000000;
}

// Undoes the packing: 700120500 % 10000 is 500, 70012 % 10000 is 12, and 700120500 / 100000000 is
// 7. The empty mark -1 must be sorted out by the caller beforehand.
void poscode_to_chip_(int code, int& ccd, int& chipx, int& chipy) {
  chipx = code % 10000;
  chipy = (code / 10000) % 10000;
  ccd = code / 100000000;
}

void fill_poly2_(const float* px, const float* py, int nvert, float value, float* map,
                 float* chipval, int* poscode, int nx, int ny, int bin, bool chipmode, int ccd) {
  if (nvert < 1) return;
  float xmin = px[0], xmax = px[0];
  for (int n = 1; n < nvert; ++n) {
    xmin = std::min(xmin, px[n]);
    xmax = std::max(xmax, px[n]);
  }
  // Each DET pixel carries its share of the value, so a map pixel wholly inside the outline adds
  // up to the value itself: with bin 8, 64 shares of value / 64. One on the rim gets only the
  // covered fraction.
  const float add = value / static_cast<float>(bin * bin);
  // Columns and rows off the map are skipped; the loops need not visit them.
  const int dlo = -bin - 1, dxhi = nx * bin + bin + 1, dyhi = ny * bin + bin + 1;
  const int ifirst = std::max(fill_poly_floor_(xmin) - 1, dlo);
  const int ilast = std::min(fill_poly_floor_(xmax) + 1, dxhi);
  std::vector<float> starts, ends;
  for (int i = ifirst; i <= ilast; ++i) {
    const int ix = fill_poly_orig_to_binned_(i, bin);
    if (ix < 1 || ix > nx) continue;
    const float x0 = static_cast<float>(i) + 0.5f;
    int nseg = 0;
    fill_poly_find_segments_(x0, px, py, nvert, nseg, starts, ends);
    for (int sg = 0; sg < nseg; ++sg) {
      const int jlo = fill_poly_floor_(starts[static_cast<std::size_t>(sg)]);
      const int jhi = fill_poly_floor_(ends[static_cast<std::size_t>(sg)]);
      const SegmentChipEnds seg = fill_poly_segment_ends_(i, jlo, jhi, bin, chipmode, ccd);
      // The rows are cut to the map only after the segment ends were converted. The chip positions
      // still refer to the whole segment, so they do not depend on how much of it the map shows.
      const int jfirst = std::max(jlo, dlo), jlast = std::min(jhi, dyhi);
      for (int j = jfirst; j <= jlast; ++j) {
        const int iy = fill_poly_orig_to_binned_(j, bin);
        if (iy < 1 || iy > ny) continue;
        float cx, cy;
        seg.at(j, cx, cy);
        const std::size_t p = static_cast<std::size_t>(ix - 1) +
                              static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(nx);
        // The map adds, so overlapping chips sum up, while the other two planes are overwritten
        // and describe the DET pixel drawn last. The chip-value plane may be null; the position
        // codes are required.
        map[p] += add;
        if (chipval != nullptr) chipval[p] = value;
        chip_to_poscode_(nearest(cx), nearest(cy), seg.ccd, poscode[p]);
      }
    }
  }
}

MaskOutline read_mask_outline_(bool subarray, int firstrow, int nrows, bool chipmode) {
  ChipMaskState& s = chip_mask_state();
  bool have_window = false;
  int w[4] = {0, 0, 0, 0};
  const std::string window = params::get_cl_par_("window");
  if (params::defined_(window)) {
    std::vector<double> v;
    bool ok = util::read_free_numbers(window, 4, v);
    for (int k = 0; ok && k < 4; ++k) ok = as_int(v[static_cast<std::size_t>(k)], w[k]);
    if (!ok) util::exiterror_("Cannot read four integers from window=" + window);
    for (int k = 0; k < 4; ++k) {
      if (w[k] < 1 || w[k] > kMapSize)
        util::exiterror_("window values must lie in 1..1024: " + window);
    }
    have_window = true;
  }
  // For firstrow 100 and nrows 200 the rows are 100 to 299, so a corner at 1023 moves down to 299
  // and one below 100 moves up to 100.
  if (subarray) {
    if (firstrow < 1 || firstrow > kMapSize || nrows < 1 || nrows > kMapSize)
      util::exiterror_("Invalid subarray: FIRSTROW=" + std::to_string(firstrow) +
                       " NROWS=" + std::to_string(nrows));
    // The subarray's rows are firstrow .. firstrow + nrows - 1; the outline's
    // top edge is drawn as a row of its own, like 1023 on the whole chip.
    for (int& y : s.outline_y) y = std::min(std::max(y, firstrow), firstrow + nrows - 1);
  }
  MaskOutline o;
  // The four numbers are the lowest and highest column, then the lowest and highest row, and the
  // corners follow the rim in order. A window replaces the outline altogether, including one just
  // narrowed to a subarray.
  if (have_window) {
    err_line(util::FreeLine() << w[0] << w[1] << w[2] << w[3]);
    o.vx = {w[0], w[0], w[1], w[1]};
    o.vy = {w[2], w[3], w[3], w[2]};
  } else {
    o.vx.assign(s.outline_x.begin(), s.outline_x.end());
    o.vy.assign(s.outline_y.begin(), s.outline_y.end());
  }
  // The manual shift is a DET displacement, so chip mode does not read it.
  if (!chipmode) {
    params::get_pv_default_("manualshiftx", o.shx, 0.0f, "e");
    params::get_pv_default_("manualshifty", o.shy, 0.0f, "e");
  }
  const std::string badfile = params::get_cl_par_("badpixfilter");
  if (params::defined_(badfile)) read_badpix_file(std::string(util::significant(badfile)));
  return o;
}

void draw_chip_masks_(float* map, const ChipValue& chipval, int nx, int ny, int bin, int nchips,
                      const std::vector<int>& ccds, const std::vector<float>& norms, float offset,
                      bool chipmode, const MaskOutline& o, const ChipFill& fill) {
  const ChipMaskState& s = chip_mask_state();
  const std::size_t npix = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  const int nv = static_cast<int>(o.vx.size());
  std::vector<float> px(static_cast<std::size_t>(nv)), py(static_cast<std::size_t>(nv));
  const float binsq = static_cast<float>(bin * bin);
  for (int k = 0; k < nchips; ++k) {
    const int ccd = ccds[static_cast<std::size_t>(k)];
    err_line(util::FreeLine() << " -- making chip mask for ccd #" << ccd);
    for (int n = 0; n < nv; ++n) {
      float dx, dy;
      chip_to_det_checked(o.vx[static_cast<std::size_t>(n)], o.vy[static_cast<std::size_t>(n)],
                          ccd, chipmode, dx, dy);
      px[static_cast<std::size_t>(n)] = dx + o.shx;
      py[static_cast<std::size_t>(n)] = dy + o.shy;
    }
    // The value is drawn less the offset, which is added to the whole map at the end. For a norm
    // of 6 and an offset of -1, 7 is drawn and becomes 6, while untouched pixels go from 0 to -1.
    fill(px.data(), py.data(), nv, norms[static_cast<std::size_t>(k)] - offset, ccd);
    // Bad pixels go out right after their own chip is drawn. Once the next chip has covered the
    // same map pixel, chipval(p) would give that chip's value and the wrong amount would be
    // subtracted.
    for (const BadPixel& b : s.badpix) {
      if (b.ccd != ccd) continue;
      for (int x = b.x1; x <= b.x2; ++x) {
        for (int y = b.y1; y <= b.y2; ++y) {
          float dx, dy;
          chip_to_det_checked(x, y, ccd, chipmode, dx, dy);
          const int ix = fill_poly_eorig_to_binned_(dx + o.shx, bin);
          const int iy = fill_poly_eorig_to_binned_(dy + o.shy, bin);
          if (ix < 1 || ix > nx || iy < 1 || iy > ny) continue;
          const std::size_t p = static_cast<std::size_t>(ix - 1) +
                                static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(nx);
          // One bad chip pixel removes one DET pixel's share, 1/64 of the value with bin 8, and
          // leaves what other chips added. On a partly covered map pixel, or through rounding, the
          // result can drop below zero, so it is held at 0; the offset is not in the map yet, so 0
          // still means empty.
          const float v = map[p] - chipval(p) / binsq;
          map[p] = (std::isnan(v) || v < 0.0f) ? 0.0f : v;
        }
      }
    }
  }
  for (std::size_t p = 0; p < npix; ++p) map[p] += offset;
}

void make_chip_mask2_(float* map, float* chipval, int* poscode, int nx, int ny, int bin,
                      int nchips, const std::vector<int>& ccds, const std::vector<float>& norms,
                      float offset, bool subarray, int firstrow, int nrows, bool chipmode) {
  // Read before the planes are cleared: a bad window, subarray or bad-pixel file stops the run
  // here, with the caller's arrays untouched.
  const MaskOutline outline = read_mask_outline_(subarray, firstrow, nrows, chipmode);
  const std::size_t npix = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  for (std::size_t p = 0; p < npix; ++p) {
    map[p] = 0.0f;
    if (chipval != nullptr) chipval[p] = 0.0f;
    poscode[p] = -1;
  }
  // Without a chip-value plane the value of the chip drawn last on a pixel
  // comes from its position code: every chip of one CCD has the same value.
  std::array<float, 10> value_of_ccd{};
  for (int k = 0; k < nchips; ++k)
    value_of_ccd[static_cast<std::size_t>(ccds[static_cast<std::size_t>(k)])] =
        norms[static_cast<std::size_t>(k)] - offset;
  // The value to take out at a bad pixel. A pixel that nothing was drawn on has code -1 and gives
  // 0, so nothing is subtracted there; the test also keeps -1 from being decoded into an index.
  // The table has ten entries, so the CCD numbers must be 0..9.
  const ChipValue value = [&](std::size_t p) -> float {
    if (chipval != nullptr) return chipval[p];
    if (poscode[p] < 0) return 0.0f;
    int ccd, cx, cy;
    poscode_to_chip_(poscode[p], ccd, cx, cy);
    return value_of_ccd[static_cast<std::size_t>(ccd)];
  };
  draw_chip_masks_(map, value, nx, ny, bin, nchips, ccds, norms, offset, chipmode, outline,
                   [&](const float* px, const float* py, int nv, float value, int ccd) {
                     fill_poly2_(px, py, nv, value, map, chipval, poscode, nx, ny, bin, chipmode,
                                 ccd);
                   });
}

}  // namespace quiltgen2
