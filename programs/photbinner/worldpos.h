#pragma once
// Pixel <-> celestial coordinates in the classic AIPS conventions: reference
// pixel, value and increment per axis, a rotation of the pixel offsets, and
// one of eight projections named by a four-character code (else linear).
// The named routines take the whole WCS at every call and work out its
// terms for that call; a run that converts many positions with one WCS uses
// the classes below, which hold those terms and give the same bits.
#include <string>
#include <string_view>

namespace photbinner {

// Pixel to world. A position the projection cannot give leaves the linear
// values in xpos, ypos; the result is always 0.
int worldpos_(double xpix, double ypix, double xref, double yref, double xrefpix, double yrefpix,
              double xinc, double yinc, double rot, std::string_view code, double& xpos,
              double& ypos);

// World to pixel: 0, or 501 (not representable), 502 (zero increment or
// Mercator latitude too far south), 503 (Aitoff normalisation vanishes); on a
// failure xpix, ypix hold the linear values (0, 0 for a zero increment).
int xypix_(double xpos, double ypos, double xref, double yref, double xrefpix, double yrefpix,
           double xinc, double yinc, double rot, std::string_view code, double& xpix,
           double& ypix);

// 0 (linear) or 1..8 for -SIN -TAN -ARC -NCP -GLS -MER -AIT -STG.
int projection_code(std::string_view code);

// One WCS as the routines take it: reference value (degrees), reference
// pixel and increment (degrees per pixel) of each axis, the rotation
// (degrees) and the projection code.
struct Wcs {
  double xref = 0, yref = 0, xrefpix = 0, yrefpix = 0, xinc = 0, yinc = 0, rot = 0;
  std::string code;
};

// The terms of one WCS that do not depend on the position, each worked out
// by the routines' own expression: the projection code, the cosine and sine
// of the rotation, the reference point in radians with the cosine and sine of
// its latitude, and the scales of the Mercator and Aitoff projections (g1,
// g2 and the reference's latitude offset g3).
struct WcsTerms {
  WcsTerms() = default;
  explicit WcsTerms(const Wcs& w);
  int code = 0;
  double cr = 1, sr = 0, ra0 = 0, dec0 = 0, c0 = 1, s0 = 0;
  double g1 = 1, g2 = 1, g3 = 0;
};

// worldpos_ with one WCS, its terms worked out once: apply gives worldpos_'s
// xpos, ypos bit for bit (worldpos_ is this class made for one call).
class PixToWorld {
 public:
  PixToWorld() = default;
  explicit PixToWorld(const Wcs& w) : w_(w), t_(w) {}
  void apply(double xpix, double ypix, double& xpos, double& ypos) const;

 private:
  Wcs w_;
  WcsTerms t_;
};

// xypix_ with one WCS, worked out in the same way: apply gives xypix_'s
// result, xpix and ypix bit for bit (xypix_ is this class made for one call).
class WorldToPix {
 public:
  WorldToPix() = default;
  explicit WorldToPix(const Wcs& w) : w_(w), t_(w) {}
  int apply(double xpos, double ypos, double& xpix, double& ypix) const;

 private:
  Wcs w_;
  WcsTerms t_;
};

// An event's way from the sky pixel of the event list to a pixel of the
// region image: worldpos_ with the list's column WCS, then xypix_ with the
// image's, neither result examined (a failed conversion leaves the linear
// values, as the routines do).
class SkyToRegion {
 public:
  SkyToRegion() = default;
  SkyToRegion(const Wcs& events, const Wcs& image) : to_world_(events), to_pixel_(image) {}
  void convert(double x, double y, double& px, double& py) const {
    double ra = 0, dec = 0;
    to_world_.apply(x, y, ra, dec);
    to_pixel_.apply(ra, dec, px, py);
  }

 private:
  PixToWorld to_world_;
  WorldToPix to_pixel_;
};

}  // namespace photbinner
