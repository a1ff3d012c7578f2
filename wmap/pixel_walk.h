#pragma once
// The walk over a weight map that both response calculators make: every
// weighted pixel in map order with its DET position (pix2det_ plus the STF
// offsets), and the chip under a position as the map's frame gives it.
//
// The walk decides only which pixels count and where they lie; what a pixel
// adds, where the chip is looked up and what a pixel on no chip does (with
// its message) stay with the caller, whose visitor gets the pixels one by one
// in the order of the nested loops it replaces (j outer, i inner), so every
// sum the caller forms keeps its order of operations.
#include <cmath>
#include <cstddef>

#include "wmap/det_coords_to_chip.h"

namespace wmap {

// One weighted pixel of a walk.
struct WeightedPixel {
  int i = 0, j = 0;                 // 1-based: i along the first image axis, j along the second
  float w = 0.0f;                   // its weight: |w| > 0, so not 0 and not a NaN
  float detx = 0.0f, dety = 0.0f;   // pix2det_(i, j) + (dy, dz), in single precision
};

// Calls visit(const WeightedPixel&) for every pixel of the nx x ny map (first
// index fastest) whose weight w has |w| > 0, j from 1 to ny outer and i from
// 1 to nx inner. A weight of 0 (either sign) and a NaN (an undefined pixel)
// are skipped without a word; a negative weight is visited. The position is
// pix2det_ of (i, j) under wcs, then dy added to DETX and dz to DETY.
template <typename Visit>
void for_each_weighted_pixel(const float* map, int nx, int ny, const WcsRecord& wcs, float dy,
                             float dz, Visit&& visit) {
  const PixToDet to_det(wcs);  // the rotation's terms once, not at every pixel
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const float w = map[static_cast<std::size_t>(i - 1) +
                          static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx)];
      if (!(std::fabs(w) > 0.0f)) continue;
      WeightedPixel p;
      p.i = i;
      p.j = j;
      p.w = w;
      to_det.apply(static_cast<float>(i), static_cast<float>(j), p.detx, p.dety);
      p.detx = p.detx + dy;
      p.dety = p.dety + dz;
      visit(p);
    }
}

// Where a position lies on the chips: chip coordinates and the CCD, or CCD
// -1 (chip coordinates 0) for a position on no chip.
struct ChipPlace {
  float chipx = 0.0f, chipy = 0.0f;
  int ccd = -1;
};

// The chip under a walk's positions, for the frame of the map: DET
// coordinates, looked up with det_coords_to_chip_ (its retries, warnings,
// clamping and its message for a position on no chip), or, for a map whose
// axes are the chip axes of one CCD (wmap_in_chip), the position itself on
// that CCD, with no geometry and no message.
class ChipFinder {
 public:
  // s is the retry step, the map's pixel size as the caller takes it.
  static ChipFinder on_detector(float s) { return ChipFinder(s, -1); }
  static ChipFinder on_chip(int ccd) { return ChipFinder(0.0f, ccd); }

  ChipPlace at(float x, float y) const {
    ChipPlace c;
    if (chip_ccd_ >= 0) {
      c.chipx = x;
      c.chipy = y;
      c.ccd = chip_ccd_;
    } else {
      det_coords_to_chip_(x, y, scale_, c.chipx, c.chipy, c.ccd);
    }
    return c;
  }
  ChipPlace at(const WeightedPixel& p) const { return at(p.detx, p.dety); }

 private:
  ChipFinder(float s, int ccd) : scale_(s), chip_ccd_(ccd) {}
  float scale_;
  int chip_ccd_;  // -1: DET coordinates
};

}  // namespace wmap
