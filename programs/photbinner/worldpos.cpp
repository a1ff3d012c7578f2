/*
 * Converts positions between pixels and celestial coordinates for one WCS. Both apply methods work
 * with l and m, the offsets from the reference point in radians on the projection plane. Pixel to
 * world scales and rotates the pixel offsets, undoes the projection in a switch on the code and
 * brings the right ascension into range; world to pixel projects first and then undoes the
 * rotation and scaling. The WcsTerms constructor prepares what both need, and apply changes
 * nothing in the object.
 */
#include "programs/photbinner/worldpos.h"

#include <cmath>

namespace photbinner {

namespace {
// Pi / 180 to ten digits. Both directions use this same value, and a more exact one would change
// their results.
constexpr double d2r = 0.01745329252;
// 2 pi as a 32-bit real: the classic routines kept it single precision.
constexpr double T = static_cast<double>(6.2831854820251465f);
// Half, a quarter and an eighth of a turn; TT4 below is half a turn squared, for comparison with a
// squared distance.
constexpr double T2 = T / 2;
constexpr double T4 = T / 4;
constexpr double T8 = T / 8;
constexpr double TT4 = T * T / 4;
constexpr double eps = 1e-5;
// Four characters per code, and the place in the string is the number: -MER stands sixth and gives
// 6. The order must agree with the case labels of both switches.
constexpr char ctypes[] = "-SIN-TAN-ARC-NCP-GLS-MER-AIT-STG";
}  // namespace

// Only the first four characters count, in upper case, so "-TAN-SIP" gives 2; a shorter or unknown
// code gives 0, linear.
int projection_code(std::string_view code) {
  if (code.size() < 4) return 0;
  for (int i = 0; i < 8; ++i)
    if (code.substr(0, 4) == std::string_view(ctypes + 4 * i, 4)) return i + 1;
  return 0;
}

// The terms that depend on the WCS alone are each computed by the classic
// routines' own expression, and every operation on the position keeps their
// order and grouping: a regrouped product changes last bits and, at a pixel
// edge, the pixel.

WcsTerms::WcsTerms(const Wcs& w) : code(projection_code(w.code)) {
  cr = std::cos(w.rot * d2r);
  sr = std::sin(w.rot * d2r);
  ra0 = w.xref * d2r;
  dec0 = w.yref * d2r;
  c0 = std::cos(dec0);
  s0 = std::sin(dec0);
  if (code == 6) {
    double e = w.yinc * cr + w.xinc * sr;
    // A zero step would make B equal to A and g2 a division by zero.
    if (e == 0) e = 1;
    const double A = std::log(std::tan((w.yref / 2 + 45) * d2r));
    const double B = std::log(std::tan((w.yref / 2 + 45) * d2r + e / 2 * d2r));
    g1 = c0 <= 0 ? 1.0 : c0;
    // Scales the Mercator ordinate so that a step of e degrees from the reference latitude gives
    // an m of e degrees in radians; g3 then makes m zero at the reference itself.
    g2 = e * d2r / (B - A);
    g3 = g2 * A;
  } else if (code == 7) {
    double e = w.yinc * cr + w.xinc * sr;
    if (e == 0) e = 1;
    e = e * d2r;
    // The change of the unscaled Aitoff ordinate over the step e, from which g2 gets its scale; g1
    // is found likewise from the step k in right ascension.
    double u = std::sin(dec0 + e) / std::sqrt((1 + std::cos(dec0 + e)) / 2) -
               s0 / std::sqrt((1 + c0) / 2);
    if (u == 0) u = 1;
    g2 = e / u;
    double k = w.xinc * cr - w.yinc * sr;
    if (k == 0) k = 1;
    k = k * d2r;
    double w2 = 2 * c0 * std::sin(k / 2);
    if (w2 == 0) w2 = 1;
    g1 = k * std::sqrt((1 + c0 * std::cos(k / 2)) / 2) / w2;
    g3 = g2 * s0 / std::sqrt((1 + c0) / 2);
  }
}

void PixToWorld::apply(double xpix, double ypix, double& xpos, double& ypos) const {
  double dx = (xpix - w_.xrefpix) * w_.xinc;
  double dy = (ypix - w_.yrefpix) * w_.yinc;
  if (w_.rot != 0.0) {
    // The new dx waits in t because dy still needs the old one. With a rotation of 90 degrees, (1,
    // 0) becomes (0, 1).
    const double t = dx * t_.cr - dy * t_.sr;
    dy = dy * t_.cr + dx * t_.sr;
    dx = t;
  }
  // Set before the switch, because the early returns in it rely on these values being in place.
  xpos = w_.xref + dx;
  ypos = w_.yref + dy;
  const double ra0 = t_.ra0, dec0 = t_.dec0, c0 = t_.c0, s0 = t_.s0;
  const double l = dx * d2r, m = dy * d2r;
  const double q = l * l + m * m;
  double ra = 0, dec = 0;
  switch (t_.code) {
    case 0:
      ra = ra0 + l;
      dec = dec0 + m;
      break;
    case 1: {
      if (q > 1) return;
      const double cq = std::sqrt(1 - q);
      const double t = s0 * cq + c0 * m;
      // Rounding can carry a sine just past 1, where asin would give NaN.
      if (t > 1 || t < -1) return;
      dec = std::asin(t);
      const double r = c0 * cq - s0 * m;
      if (r == 0 && l == 0) return;
      ra = ra0 + std::atan2(l, r);
      break;
    }
    case 2: {
      if (q > 1) return;
      const double d = c0 - m * s0;
      if (d == 0) return;
      ra = ra0 + std::atan2(l, d);
      dec = std::atan(std::cos(ra - ra0) * (m * c0 + s0) / d);
      break;
    }
    case 3: {
      if (q >= TT4) return;
      const double s = std::sqrt(q);
      const double cq = std::cos(s);
      // In this projection s is the angular distance itself; at the reference point sin(s) / s
      // would be 0 / 0, and its limit is 1.
      const double f = s != 0 ? std::sin(s) / s : 1.0;
      const double t = m * c0 * f + s0 * cq;
      if (t > 1 || t < -1) return;
      dec = std::asin(t);
      const double a = cq - t * s0;
      const double b = l * f * c0;
      if (a == 0 && b == 0) return;
      ra = ra0 + std::atan2(b, a);
      break;
    }
    case 4: {
      double d = c0 - m * s0;
      if (d == 0) return;
      ra = ra0 + std::atan2(l, d);
      const double c = std::cos(ra - ra0);
      if (c == 0) return;
      d = d / c;
      if (d > 1 || d < -1) return;
      dec = std::acos(d);
      // acos gives no negative angle, so the sign is taken from the hemisphere of the reference.
      if (dec0 < 0) dec = -dec;
      break;
    }
    case 5: {
      dec = dec0 + m;
      if (std::fabs(dec) > T4) return;
      const double cd = std::cos(dec);
      // The map narrows with the cosine of the latitude: at 60 degrees l may reach only 90 degrees
      // either way.
      if (std::fabs(l) > T * cd / 2) return;
      ra = cd > eps ? ra0 + l / cd : ra0;
      break;
    }
    case 6: {
      ra = ra0 + l / t_.g1;
      if (std::fabs(ra - ra0) > T) return;
      const double h = t_.g2 != 0 ? (m + t_.g3) / t_.g2 : 0.0;
      dec = 2 * std::atan(std::exp(h)) - T4;
      break;
    }
    case 7: {
      const double g1 = t_.g1, g2 = t_.g2, g3 = t_.g3;
      if (l == 0 && m == 0) {
        ra = ra0;
        dec = dec0;
      } else {
        // Equals 2 + 2 cos(dec) cos(half the right ascension offset), so a value below 2 means
        // that half the offset is beyond 90 degrees.
        double z = 4 - l * l / (4 * g1 * g1) - ((m + g3) / g2) * ((m + g3) / g2);
        if (z > 4 || z < 2) return;
        z = std::sqrt(z) / 2;
        double dd = (m + g3) * z / g2;
        if (std::fabs(dd) > 1) return;
        dd = std::asin(dd);
        if (std::fabs(std::cos(dd)) < eps) return;
        const double da = l * z / (2 * g1 * std::cos(dd));
        if (std::fabs(da) > 1) return;
        ra = ra0 + 2 * std::asin(da);
        dec = dd;
      }
      break;
    }
    default: {
      const double z = (4 - q) / (4 + q);
      if (std::fabs(z) > 1) return;
      const double d = z * s0 + m * c0 * (1 + z) / 2;
      if (std::fabs(d) > 1) return;
      dec = std::asin(d);
      if (std::fabs(std::cos(dec)) < eps) return;
      double r = l * (1 + z) / (2 * std::cos(dec));
      if (std::fabs(r) > 1) return;
      r = std::asin(r);
      double g = 1 + std::sin(dec) * s0 + std::cos(dec) * c0 * std::cos(r);
      if (std::fabs(g) < eps) return;
      g = 2 * (std::sin(dec) * c0 - std::cos(dec) * s0 * std::cos(r)) / g;
      // asin gives only angles within 90 degrees. g is m worked out again from the result; if it
      // disagrees, the other angle with the same sine, half a turn minus r, is the right one.
      if (std::fabs(g - m) > eps) r = T2 - r;
      ra = ra0 + r;
      break;
    }
  }
  if (ra - ra0 > T2) ra = ra - T;
  if (ra - ra0 < -T2) ra = ra + T;
  // With a reference at 1 degree, a result of -2 degrees becomes 358.
  if (ra < 0) ra = ra + T;
  xpos = ra / d2r;
  ypos = dec / d2r;
}

int WorldToPix::apply(double xpos, double ypos, double& xpix, double& ypix) const {
  // Takes the shorter way round: for a reference at 1, position 359 becomes -1 and the offset -2,
  // not 358.
  if (xpos - w_.xref > 180) xpos = xpos - 360;
  if (xpos - w_.xref < -180) xpos = xpos + 360;
  if (w_.xinc == 0 || w_.yinc == 0) {
    xpix = 0;
    ypix = 0;
    return 502;
  }
  const double cr = t_.cr, sr = t_.sr;
  const double dx = xpos - w_.xref, dy = ypos - w_.yref;
  xpix = (dx * cr + dy * sr) / w_.xinc + w_.xrefpix;
  ypix = (dy * cr - dx * sr) / w_.yinc + w_.yrefpix;
  if (t_.code == 0) return 0;
  const double ra0 = t_.ra0, dec0 = t_.dec0, c0 = t_.c0, s0 = t_.s0;
  const double ra = xpos * d2r, dec = ypos * d2r;
  const double cd = std::cos(dec), sd = std::sin(dec);
  const double cr0 = std::cos(ra - ra0);
  double l = std::sin(ra - ra0) * cd;
  // The cosine of the angular distance from the reference point; a negative value lies on the far
  // hemisphere.
  const double st = sd * s0 + cd * c0 * cr0;
  const double mm = sd * c0 - cd * s0 * cr0;
  double m = 0;
  switch (t_.code) {
    case 1:
      if (st < 0) return 501;
      m = mm;
      break;
    case 2:
      if (st <= 0) return 501;
      l = l / st;
      m = mm / st;
      break;
    case 3: {
      double f;
      if (st > 1) {
        f = 1;
      } else if (st < -1) {
        f = 3.141592653589793 / std::sin(3.141592653589793);
      } else {
        const double a = std::acos(st);
        f = a != 0 ? a / std::sin(a) : 1.0;
      }
      l = l * f;
      m = mm * f;
      break;
    }
    case 4:
      // The formula divides by the sine of the reference latitude, which is zero on the equator.
      if (dec0 == 0) return 501;
      m = (c0 - cd * cr0) / s0;
      break;
    case 5:
      if (std::fabs(dec) > T4 || std::fabs(dec0) > T4) return 501;
      m = dec - dec0;
      l = (ra - ra0) * cd;
      break;
    case 6: {
      const double t = std::tan(dec / 2 + T8);
      if (t < eps) return 502;
      l = t_.g1 * (ra - ra0);
      m = t_.g2 * std::log(t) - t_.g3;
      break;
    }
    case 7: {
      const double da = (ra - ra0) / 2;
      if (std::fabs(da) > T4) return 501;
      const double v = std::sqrt((1 + cd * std::cos(da)) / 2);
      if (std::fabs(v) < eps) return 503;
      l = 2 * t_.g1 * cd * std::sin(da) / v;
      m = t_.g2 * sd / v - t_.g3;
      break;
    }
    default: {
      if (std::fabs(dec) > T4) return 501;
      double dd = 1 + sd * s0 + cd * c0 * cr0;
      // Vanishes at the point opposite the reference, which this projection sends to infinity.
      if (std::fabs(dd) < eps) return 501;
      dd = 2 / dd;
      l = l * dd;
      m = mm * dd;
      break;
    }
  }
  l = l / d2r;
  m = m / d2r;
  xpix = (l * cr + m * sr) / w_.xinc + w_.xrefpix;
  ypix = (m * cr - l * sr) / w_.yinc + w_.yrefpix;
  return 0;
}

// The named routines: the terms of the WCS worked out for the one call.
int worldpos_(double xpix, double ypix, double xref, double yref, double xrefpix, double yrefpix,
              double xinc, double yinc, double rot, std::string_view code, double& xpos,
              double& ypos) {
  PixToWorld(Wcs{xref, yref, xrefpix, yrefpix, xinc, yinc, rot, std::string(code)})
      .apply(xpix, ypix, xpos, ypos);
  return 0;
}

int xypix_(double xpos, double ypos, double xref, double yref, double xrefpix, double yrefpix,
           double xinc, double yinc, double rot, std::string_view code, double& xpix,
           double& ypix) {
  return WorldToPix(Wcs{xref, yref, xrefpix, yrefpix, xinc, yinc, rot, std::string(code)})
      .apply(xpos, ypos, xpix, ypix);
}

}  // namespace photbinner
