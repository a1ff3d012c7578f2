// The first rasteriser: chips drawn as polygons in DET pixels, each DET pixel
// weighted by the CTI, QE-uniformity and contamination factors at its chip
// position when those corrections are on; no position codes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/qeu.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen/quiltgen.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quiltgen {

namespace {

using quiltgen2::kMapSize;

int nearest(float v) { return static_cast<int>(std::lround(v)); }

void err_line(const util::FreeLine& l) {
  std::fflush(stdout);
  util::say_err(l.str());
}

void chip_to_det_checked(int chipx, int chipy, int ccd, bool chipmode, float& detx, float& dety) {
  if (chipmode) {
    detx = static_cast<float>(chipx);
    dety = static_cast<float>(chipy);
  } else {
    geometry::chip2det_(static_cast<float>(chipx), static_cast<float>(chipy),
                        static_cast<short>(ccd), detx, dety);
  }
  if (!(detx > 0.0f) || !(dety > 0.0f)) {
    err_line(util::FreeLine() << "Could not convert chip coordinates" << chipx << chipy
                              << " for chip" << ccd);
    util::stop(1);
  }
}

bool as_int(double v, int& out) {
  if (!(std::fabs(v) < 2.0e9) || v != std::floor(v)) return false;
  out = static_cast<int>(v);
  return true;
}

void read_badpix_file(const std::string& file) {
  quiltgen2::ChipMaskState& s = quiltgen2::chip_mask_state();
  std::ifstream in(file);
  if (!in) util::exiterror_("Cannot open bad pixel file " + file);
  std::string line;
  std::vector<double> v;
  while (std::getline(in, line)) {
    line = util::cut_to_width(line, 200);
    if (!util::read_free_numbers(line, 5, v)) continue;
    quiltgen2::BadPixel b{};
    if (!as_int(v[0], b.ccd) || !as_int(v[1], b.x1) || !as_int(v[2], b.x2) ||
        !as_int(v[3], b.y1) || !as_int(v[4], b.y2))
      continue;
    // Only pixels of a chip (1..1024) can be bad; the removal visits each one.
    if (b.ccd < 0 || b.ccd > 9 || b.x1 < 1 || b.x2 > kMapSize || b.y1 < 1 || b.y2 > kMapSize) {
      err_line(util::FreeLine() << "Bad pixel record outside the chips skipped: "
                                << std::string(util::trim(line)));
      continue;
    }
    s.badpix.push_back(b);
  }
}

// Product of the per-pixel factors at a chip position.
float pixel_factor(const PixelFactors& f, int ccd, float cx, float cy) {
  float v = 1.0f;
  if (f.cti) v = calib::ccd_qe_corr_(f.eavg, ccd, cx, cy);
  if (f.qeu) v = v * calib::ccd_qe_qeu_(f.eavg, ccd, nearest(cx), nearest(cy));
  if (f.cont_spatial)
    v = v * calib::corrarf_spatial_(f.eavg, ccd, nearest(cx), nearest(cy));
  else if (f.cont_on)
    v = v * calib::corrarf_(f.eavg);
  return v;
}

}  // namespace

void fill_poly_(const float* px, const float* py, int nvert, float value, float* map,
                float* chipval, int nx, int ny, int bin, const PixelFactors& f, bool chipmode,
                int ccd) {
  using quiltgen2::fill_poly_floor_;
  using quiltgen2::fill_poly_orig_to_binned_;
  if (nvert < 1) return;
  const bool corr = f.cti || f.qeu;
  float xmin = px[0], xmax = px[0];
  for (int n = 1; n < nvert; ++n) {
    xmin = std::min(xmin, px[n]);
    xmax = std::max(xmax, px[n]);
  }
  const float binsq = static_cast<float>(bin * bin);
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
    quiltgen2::fill_poly_find_segments_(x0, px, py, nvert, nseg, starts, ends);
    for (int sg = 0; sg < nseg; ++sg) {
      const int jlo = fill_poly_floor_(starts[static_cast<std::size_t>(sg)]);
      const int jhi = fill_poly_floor_(ends[static_cast<std::size_t>(sg)]);
      float cxlo = 0, cylo = 0, cxhi = 0, cyhi = 0;
      int ccdlo = ccd, ccdhi = ccd;
      if (corr) {
        if (chipmode) {
          cxlo = cxhi = x0;
          cylo = static_cast<float>(jlo) + 0.5f;
          cyhi = static_cast<float>(jhi) + 0.5f;
        } else {
          quiltgen2::det2chip_bin_(x0, static_cast<float>(jlo) + 0.5f, cxlo, cylo, ccdlo, bin);
          quiltgen2::det2chip_bin_(x0, static_cast<float>(jhi) + 0.5f, cxhi, cyhi, ccdhi, bin);
        }
        if (ccdlo != ccdhi) util::exiterror_("Problem with chipid in det2chip_bin in fill_poly");
      }
      const int jfirst = std::max(jlo, dlo), jlast = std::min(jhi, dyhi);
      for (int j = jfirst; j <= jlast; ++j) {
        const int iy = fill_poly_orig_to_binned_(j, bin);
        if (iy < 1 || iy > ny) continue;
        float v = value;
        if (corr) {
          float cx = cxlo, cy = cylo;
          if (jhi != jlo) {
            const float w = static_cast<float>(j - jlo) / static_cast<float>(jhi - jlo);
            cx = cxlo + (cxhi - cxlo) * w;
            cy = cylo + (cyhi - cylo) * w;
          }
          cx = std::isnan(cx) ? 2.0f : std::min(std::max(cx, 2.0f), 1023.0f);
          cy = std::isnan(cy) ? 2.0f : std::min(std::max(cy, 2.0f), 1023.0f);
          v = pixel_factor(f, ccdlo, cx, cy) * value;
        }
        const std::size_t p = static_cast<std::size_t>(ix - 1) +
                              static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(nx);
        map[p] += v / binsq;
        chipval[p] = v;
      }
    }
  }
}

void make_chip_mask_(float* map, int nx, int ny, int bin, int nchips, const std::vector<int>& ccds,
                     const std::vector<float>& norms, float offset, const PixelFactors& f,
                     float* chipval, bool subarray, int firstrow, int nrows, bool chipmode) {
  quiltgen2::ChipMaskState& s = quiltgen2::chip_mask_state();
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
  if (subarray) {
    if (firstrow < 1 || firstrow > kMapSize || nrows < 1 || nrows > kMapSize)
      util::exiterror_("Invalid subarray: FIRSTROW=" + std::to_string(firstrow) +
                       " NROWS=" + std::to_string(nrows));
    for (int& y : s.outline_y) y = std::min(std::max(y, firstrow), firstrow + nrows);
  }
  std::vector<int> vx, vy;
  if (have_window) {
    err_line(util::FreeLine() << w[0] << w[1] << w[2] << w[3]);
    vx = {w[0], w[0], w[1], w[1]};
    vy = {w[2], w[3], w[3], w[2]};
  } else {
    vx.assign(s.outline_x.begin(), s.outline_x.end());
    vy.assign(s.outline_y.begin(), s.outline_y.end());
  }
  float shx = 0.0f, shy = 0.0f;
  if (!chipmode) {
    params::get_pv_default_("manualshiftx", shx, 0.0f, "e");
    params::get_pv_default_("manualshifty", shy, 0.0f, "e");
  }
  const std::string badfile = params::get_cl_par_("badpixfilter");
  if (params::defined_(badfile)) read_badpix_file(std::string(util::significant(badfile)));

  const std::size_t npix = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  std::fill(map, map + npix, 0.0f);
  const int nv = static_cast<int>(vx.size());
  std::vector<float> px(static_cast<std::size_t>(nv)), py(static_cast<std::size_t>(nv));
  const float binsq = static_cast<float>(bin * bin);
  for (int k = 0; k < nchips; ++k) {
    const int ccd = ccds[static_cast<std::size_t>(k)];
    err_line(util::FreeLine() << " -- making chip mask for ccd #" << ccd);
    for (int n = 0; n < nv; ++n) {
      float dx, dy;
      chip_to_det_checked(vx[static_cast<std::size_t>(n)], vy[static_cast<std::size_t>(n)], ccd,
                          chipmode, dx, dy);
      px[static_cast<std::size_t>(n)] = dx + shx;
      py[static_cast<std::size_t>(n)] = dy + shy;
    }
    fill_poly_(px.data(), py.data(), nv, norms[static_cast<std::size_t>(k)] - offset, map, chipval,
               nx, ny, bin, f, chipmode, ccd);
    for (const quiltgen2::BadPixel& b : s.badpix) {
      if (b.ccd != ccd) continue;
      for (int x = b.x1; x <= b.x2; ++x) {
        for (int y = b.y1; y <= b.y2; ++y) {
          float dx, dy;
          chip_to_det_checked(x, y, ccd, chipmode, dx, dy);
          const int ix = quiltgen2::fill_poly_eorig_to_binned_(dx + shx, bin);
          const int iy = quiltgen2::fill_poly_eorig_to_binned_(dy + shy, bin);
          if (ix < 1 || ix > nx || iy < 1 || iy > ny) continue;
          const std::size_t p = static_cast<std::size_t>(ix - 1) +
                                static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(nx);
          const float v = map[p] - chipval[p] / binsq;
          map[p] = (std::isnan(v) || v < 0.0f) ? 0.0f : v;
        }
      }
    }
  }
  for (std::size_t p = 0; p < npix; ++p) map[p] += offset;
}

}  // namespace quiltgen
