#pragma once
// A weight map's linear WCS, weight-map pixels to DET coordinates, and DET to
// chip coordinates with a fixed series of nudged retries for points that fall
// between chips.
#include <fitsio.h>

#include <string>
#include <string_view>

namespace wmap {

// The weight map's linear WCS. ctype1/ctype2 hold "DETX-LIN" and "DETY-LIN"
// after every successful read.
struct WcsRecord {
  float crval1 = 0, crval2 = 0;
  float crpix1 = 0, crpix2 = 0;
  float cdelt1 = 0, cdelt2 = 0;
  float crota2 = 0;
  std::string ctype1, ctype2;
};

// Reads the WCS of the current HDU of unit (the linear set CTYPE1/2 =
// DETX-LIN/DETY-LIN, else the physical set CTYPE1P...); the file name is for
// messages only. Stops the run on failure. Reads the parameter wmap_in_chip.
void read_det_lin_wcs_(fitsfile* unit, std::string_view filename, WcsRecord& wcs);
void read_det_lin_wcs_(fitsfile* unit, std::string_view filename, float& crval1, float& crval2,
                       float& crpix1, float& crpix2, float& cdelt1, float& cdelt2, float& crota2,
                       std::string& ctype1, std::string& ctype2);

// DET coordinates of weight-map pixel (i, j), 1-based.
void pix2det_(float i, float j, float& detx, float& dety, float crval1, float crval2, float crpix1,
              float crpix2, float cdelt1, float cdelt2, float crota2);
inline void pix2det_(float i, float j, float& detx, float& dety, const WcsRecord& w) {
  pix2det_(i, j, detx, dety, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota2);
}

// pix2det_ with one WCS, the cosine and sine of its rotation worked out once
// for all the pixels of a map: apply gives pix2det_'s detx, dety bit for bit
// (pix2det_ is this class made for one call).
class PixToDet {
 public:
  PixToDet(float crval1, float crval2, float crpix1, float crpix2, float cdelt1, float cdelt2,
           float crota2);
  explicit PixToDet(const WcsRecord& w)
      : PixToDet(w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota2) {}
  void apply(float i, float j, float& detx, float& dety) const {
    float u = (i - crpix1_) * cdelt1_;
    float v = (j - crpix2_) * cdelt2_;
    if (rotated_) {
      const float ur = u * c_ - v * s_;
      const float vr = u * s_ + v * c_;
      u = ur;
      v = vr;
    }
    detx = u + crval1_;
    dety = v + crval2_;
  }

 private:
  float crval1_, crval2_, crpix1_, crpix2_, cdelt1_, cdelt2_;
  bool rotated_;
  float c_ = 1.0f, s_ = 0.0f;
};

// Chip coordinates (clamped to 1..1024) of a DET point; s is the weight map's
// pixel size (the larger of |CDELT1| and |CDELT2|). When the point and all 20
// retries lie on no chip, ccd = -1 and chipx = chipy = 0.
void det_coords_to_chip_(float detx, float dety, float s, float& chipx, float& chipy, int& ccd);

// The last step of det_coords_to_chip_: warns when the nearest integer of
// chipx or chipy lies outside 1..1024, then clamps both into [1, 1024] (a
// value that is not a number becomes 1024).
void check_chip_bounds_(float detx, float dety, int ccd, float& chipx, float& chipy);

// The 20 retry offsets, in units of s, in the order they are tried.
struct RetryStep {
  float fx, fy;
};
extern const RetryStep kRetrySteps[20];

}  // namespace wmap
