// The first rasteriser: chips drawn as polygons in DET pixels, each DET pixel
// weighted by the CTI, QE-uniformity and contamination factors at its chip
// position when those corrections are on; no position codes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/qeu.h"
#include "programs/quiltgen/quiltgen.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quiltgen {

namespace {

// lround takes halves away from zero, so 512.5 becomes 513. The QEU and spatial contamination
// lookups are given whole chip pixels, while the CTI lookup gets the unrounded position.
int nearest(float v) { return static_cast<int>(std::lround(v)); }

// Product of the per-pixel factors at a chip position.
float pixel_factor(const PixelFactors& f, int ccd, float cx, float cy) {
  float v = 1.0f;
  if (f.cti) v = calib::ccd_qe_corr_(f.eavg, ccd, cx, cy);
  if (f.qeu) v = v * calib::ccd_qe_qeu_(f.eavg, ccd, nearest(cx), nearest(cy));
  // Spatial contamination takes precedence over the uniform factor, so the two are never
  // multiplied together.
  if (f.cont_spatial)
    v = v * calib::corrarf_spatial_(f.eavg, ccd, nearest(cx), nearest(cy));
  else if (f.cont_on)
    v = v * calib::corrarf_(f.eavg);
  return v;
}

}  // namespace

// Scans the polygon column by column in DET pixels, cutting each column at its centre x into
// segments inside the polygon, and spreads the value over the binned map. The map and chipval
// arrays must each hold nx * ny floats.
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
  // The range reaches one column past the outermost vertices and is then clipped to just beyond
  // the map. With nx = 1024 and bin = 8 the clip limits are -9 and 8201, however far the polygon
  // extends.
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
      // The chip positions are needed only for the factors.
      quiltgen2::SegmentChipEnds seg;
      // The ends are taken from the full segment before the rows are clipped below, so clipping to
      // the map does not shift the chip position that a row receives.
      if (corr) seg = quiltgen2::fill_poly_segment_ends_(i, jlo, jhi, bin, chipmode, ccd);
      const int jfirst = std::max(jlo, dlo), jlast = std::min(jhi, dyhi);
      for (int j = jfirst; j <= jlast; ++j) {
        const int iy = fill_poly_orig_to_binned_(j, bin);
        if (iy < 1 || iy > ny) continue;
        float v = value;
        if (corr) {
          float cx, cy;
          seg.at(j, cx, cy);
          v = pixel_factor(f, seg.ccd, cx, cy) * value;
        }
        // Bins count from 1 with x running fastest: bin (3, 2) on a map 100 wide is element 102.
        const std::size_t p = static_cast<std::size_t>(ix - 1) +
                              static_cast<std::size_t>(iy - 1) * static_cast<std::size_t>(nx);
        // The map accumulates while chipval is overwritten. With bin = 2 and v = 0.8, four DET
        // pixels add 0.2 each and the map reaches 0.8; chipval holds the last 0.8 undivided.
        map[p] += v / binsq;
        chipval[p] = v;
      }
    }
  }
}

void make_chip_mask_(float* map, int nx, int ny, int bin, int nchips, const std::vector<int>& ccds,
                     const std::vector<float>& norms, float offset, const PixelFactors& f,
                     float* chipval, bool subarray, int firstrow, int nrows, bool chipmode) {
  const quiltgen2::MaskOutline outline =
      quiltgen2::read_mask_outline_(subarray, firstrow, nrows, chipmode);
  const std::size_t npix = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  std::fill(map, map + npix, 0.0f);
  std::fill(chipval, chipval + npix, 0.0f);
  // The first callback reads the same chipval buffer that the fill callback writes, so a lookup
  // sees the chips drawn so far. Both arrays must therefore be cleared before this call.
  quiltgen2::draw_chip_masks_(
      map, [chipval](std::size_t p) { return chipval[p]; }, nx, ny, bin, nchips, ccds, norms, offset, chipmode, outline,
      [&](const float* px, const float* py, int nv, float value, int ccd) {
        fill_poly_(px, py, nv, value, map, chipval, nx, ny, bin, f, chipmode, ccd);
      });
}

}  // namespace quiltgen
