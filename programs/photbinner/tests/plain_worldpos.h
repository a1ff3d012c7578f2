/*
 * Converts pixels to sky positions and back for eight map projections and a linear fallback, with
 * degrees at the interface and radians inside. worldpos scales and rotates the pixel offset,
 * undoes the projection and brings the longitude into range; xypix projects the sky position, then
 * undoes the rotation and scaling. Both store the linear answer before the projection is tried, so
 * a projection failure leaves that answer in the outputs. Both switch on the number from
 * projection_code, so their cases must stay in the order of the code table.
 */
#pragma once
// The conversions written the plain way: every call takes the whole WCS and
// works out each of its terms again, the arithmetic in the classic
// routines' order and grouping. photbinner's worldpos_, xypix_ and the
// run's conversions of one WCS must give these results bit for bit; the
// tests hold them beside these.
#include <cmath>
#include <string_view>

namespace plain_worldpos {

// Kept at these digits: a fuller constant would change result bits. With it, T comes to about
// 360.00001 degrees, not 360.
inline constexpr double d2r = 0.01745329252;
// 2 pi as a 32-bit real: the classic routines kept it single precision.
inline constexpr double T = static_cast<double>(6.2831854820251465f);
inline constexpr double T2 = T / 2;
inline constexpr double T4 = T / 4;
inline constexpr double T8 = T / 8;
// The square of half a turn, so that -ARC can test the squared distance q before taking its root.
inline constexpr double TT4 = T * T / 4;
inline constexpr double eps = 1e-5;
// Four characters per code; the position gives the case number. -TAN at offset 4 is 2, and -STG at
// offset 28 is 8, which the switches take as default.
inline constexpr char ctypes[] = "-SIN-TAN-ARC-NCP-GLS-MER-AIT-STG";

// Only the first four characters count, so a longer string still matches by its start. Shorter or
// unknown codes give 0, the linear case.
inline int projection_code(std::string_view code) {
  if (code.size() < 4) return 0;
  for (int i = 0; i < 8; ++i)
    if (code.substr(0, 4) == std::string_view(ctypes + 4 * i, 4)) return i + 1;
  return 0;
}

inline int worldpos(double xpix, double ypix, double xref, double yref, double xrefpix,
                    double yrefpix, double xinc, double yinc, double rot, std::string_view code,
                    double& xpos, double& ypos) {
  const int i = projection_code(code);
  double dx = (xpix - xrefpix) * xinc;
  double dy = (ypix - yrefpix) * yinc;
  const double cr = std::cos(rot * d2r);
  const double sr = std::sin(rot * d2r);
  // With rot zero the turn is skipped, which also keeps an infinite dy from making dx NaN through
  // dy * 0.
  if (rot != 0.0) {
    const double t = dx * cr - dy * sr;
    dy = dy * cr + dx * sr;
    dx = t;
  }
  // The linear position goes out first. Each failure below returns with it in place, and the
  // result is 0 then too.
  xpos = xref + dx;
  ypos = yref + dy;
  const double ra0 = xref * d2r, dec0 = yref * d2r;
  const double l = dx * d2r, m = dy * d2r;
  const double c0 = std::cos(dec0), s0 = std::sin(dec0);
  const double q = l * l + m * m;
  double ra = 0, dec = 0;
  switch (i) {
    case 0:
      ra = ra0 + l;
      dec = dec0 + m;
      break;
    case 1: {
      if (q > 1) return 0;
      const double cq = std::sqrt(1 - q);
      const double t = s0 * cq + c0 * m;
      if (t > 1 || t < -1) return 0;
      dec = std::asin(t);
      const double r = c0 * cq - s0 * m;
      if (r == 0 && l == 0) return 0;
      ra = ra0 + std::atan2(l, r);
      break;
    }
    case 2: {
      // The radius on the tangent plane is the tangent of the angle from the reference, so q = 1
      // is 45 degrees. xypix accepts positions up to 90 degrees away, so not all its pixels
      // convert back.
      if (q > 1) return 0;
      const double d = c0 - m * s0;
      if (d == 0) return 0;
      ra = ra0 + std::atan2(l, d);
      dec = std::atan(std::cos(ra - ra0) * (m * c0 + s0) / d);
      break;
    }
    case 3: {
      if (q >= TT4) return 0;
      const double s = std::sqrt(q);
      const double cq = std::cos(s);
      // sin(s) / s tends to 1 at the reference pixel, where the division would be 0 / 0.
      const double f = s != 0 ? std::sin(s) / s : 1.0;
      const double t = m * c0 * f + s0 * cq;
      if (t > 1 || t < -1) return 0;
      dec = std::asin(t);
      const double a = cq - t * s0;
      const double b = l * f * c0;
      if (a == 0 && b == 0) return 0;
      ra = ra0 + std::atan2(b, a);
      break;
    }
    case 4: {
      double d = c0 - m * s0;
      if (d == 0) return 0;
      ra = ra0 + std::atan2(l, d);
      const double c = std::cos(ra - ra0);
      if (c == 0) return 0;
      d = d / c;
      if (d > 1 || d < -1) return 0;
      dec = std::acos(d);
      // acos gives no negative angle, so the latitude takes the hemisphere of the reference.
      if (dec0 < 0) dec = -dec;
      break;
    }
    case 5: {
      dec = dec0 + m;
      if (std::fabs(dec) > T4) return 0;
      const double cd = std::cos(dec);
      // l may reach half the length of the parallel at this latitude: at 60 degrees, cd is 0.5 and
      // the limit is T / 4.
      if (std::fabs(l) > T * cd / 2) return 0;
      ra = cd > eps ? ra0 + l / cd : ra0;
      break;
    }
    case 6: {
      double e = yinc * cr + xinc * sr;
      if (e == 0) e = 1;
      const double A = std::log(std::tan((yref / 2 + 45) * d2r));
      const double B = std::log(std::tan((yref / 2 + 45) * d2r + e / 2 * d2r));
      // A and B are the Mercator ordinates of yref and of a point e degrees further on. g2 scales
      // their difference to e in radians, about 0.5 for a small e at latitude 60.
      const double g2 = e * d2r / (B - A);
      const double g3 = g2 * A;
      const double g1 = c0 <= 0 ? 1.0 : c0;
      ra = ra0 + l / g1;
      if (std::fabs(ra - ra0) > T) return 0;
      const double h = g2 != 0 ? (m + g3) / g2 : 0.0;
      dec = 2 * std::atan(std::exp(h)) - T4;
      break;
    }
    case 7: {
      double e = yinc * cr + xinc * sr;
      if (e == 0) e = 1;
      e = e * d2r;
      // u is the change in the Aitoff ordinate over one step e from the reference; g2 scales it to
      // that step, and g3 is the reference's own scaled ordinate.
      double u = std::sin(dec0 + e) / std::sqrt((1 + std::cos(dec0 + e)) / 2) -
                 s0 / std::sqrt((1 + c0) / 2);
      if (u == 0) u = 1;
      const double g2 = e / u;
      double k = xinc * cr - yinc * sr;
      if (k == 0) k = 1;
      k = k * d2r;
      double w = 2 * c0 * std::sin(k / 2);
      if (w == 0) w = 1;
      const double g1 = k * std::sqrt((1 + c0 * std::cos(k / 2)) / 2) / w;
      const double g3 = g2 * s0 / std::sqrt((1 + c0) / 2);
      if (l == 0 && m == 0) {
        ra = ra0;
        dec = dec0;
      } else {
        double z = 4 - l * l / (4 * g1 * g1) - ((m + g3) / g2) * ((m + g3) / g2);
        if (z > 4 || z < 2) return 0;
        z = std::sqrt(z) / 2;
        double dd = (m + g3) * z / g2;
        if (std::fabs(dd) > 1) return 0;
        dd = std::asin(dd);
        if (std::fabs(std::cos(dd)) < eps) return 0;
        const double da = l * z / (2 * g1 * std::cos(dd));
        if (std::fabs(da) > 1) return 0;
        ra = ra0 + 2 * std::asin(da);
        dec = dd;
      }
      break;
    }
    default: {
      const double z = (4 - q) / (4 + q);
      if (std::fabs(z) > 1) return 0;
      const double d = z * s0 + m * c0 * (1 + z) / 2;
      if (std::fabs(d) > 1) return 0;
      dec = std::asin(d);
      if (std::fabs(std::cos(dec)) < eps) return 0;
      double r = l * (1 + z) / (2 * std::cos(dec));
      if (std::fabs(r) > 1) return 0;
      r = std::asin(r);
      double g = 1 + std::sin(dec) * s0 + std::cos(dec) * c0 * std::cos(r);
      if (std::fabs(g) < eps) return 0;
      g = 2 * (std::sin(dec) * c0 - std::cos(dec) * s0 * std::cos(r)) / g;
      // asin gives only the nearer half of the longitudes. g is m worked out again from dec and r;
      // if it disagrees with the real m, the point lies on the other side and r becomes half a
      // turn less r.
      if (std::fabs(g - m) > eps) r = T2 - r;
      ra = ra0 + r;
      break;
    }
  }
  // First within half a turn of the reference, then up from below zero. Nothing lowers values
  // above 360: a reference at 359.98 can give 360.01.
  if (ra - ra0 > T2) ra = ra - T;
  if (ra - ra0 < -T2) ra = ra + T;
  if (ra < 0) ra = ra + T;
  xpos = ra / d2r;
  ypos = dec / d2r;
  return 0;
}

inline int xypix(double xpos, double ypos, double xref, double yref, double xrefpix,
                 double yrefpix, double xinc, double yinc, double rot, std::string_view code,
                 double& xpix, double& ypix) {
  // The caller's longitude is a value here, so the wrap never reaches it.
  if (xpos - xref > 180) xpos = xpos - 360;
  // One turn at most is taken off or added: 359 against a reference of 1 becomes -1, but 760
  // against 10 stays 390 away.
  if (xpos - xref < -180) xpos = xpos + 360;
  const int i = projection_code(code);
  const double cr = std::cos(rot * d2r);
  const double sr = std::sin(rot * d2r);
  // Tested before the divisions below. This is the one failure that gives pixel 0, 0; the later
  // ones keep the linear pixel.
  if (xinc == 0 || yinc == 0) {
    xpix = 0;
    ypix = 0;
    return 502;
  }
  const double dx = xpos - xref, dy = ypos - yref;
  xpix = (dx * cr + dy * sr) / xinc + xrefpix;
  ypix = (dy * cr - dx * sr) / yinc + yrefpix;
  if (i == 0) return 0;
  const double ra0 = xref * d2r, dec0 = yref * d2r;
  const double ra = xpos * d2r, dec = ypos * d2r;
  const double c0 = std::cos(dec0), s0 = std::sin(dec0);
  const double cd = std::cos(dec), sd = std::sin(dec);
  const double cr0 = std::cos(ra - ra0);
  double l = std::sin(ra - ra0) * cd;
  // st is the cosine of the angle from the reference point: 1 at it, 0 at 90 degrees, -1 opposite.
  // -SIN accepts 0, while -TAN must refuse it because it divides by st.
  const double st = sd * s0 + cd * c0 * cr0;
  const double mm = sd * c0 - cd * s0 * cr0;
  double m = 0;
  switch (i) {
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
        // Rounding can carry st past the range of acos, which would give NaN. The sine of this
        // rounded pi is tiny but not zero, so f is huge and finite.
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
      // The division by s0 below has no value for a reference on the equator.
      if (dec0 == 0) return 501;
      m = (c0 - cd * cr0) / s0;
      break;
    case 5:
      if (std::fabs(dec) > T4 || std::fabs(dec0) > T4) return 501;
      m = dec - dec0;
      l = (ra - ra0) * cd;
      break;
    case 6: {
      double e = yinc * cr + xinc * sr;
      if (e == 0) e = 1;
      const double A = std::log(std::tan((yref / 2 + 45) * d2r));
      const double B = std::log(std::tan((yref / 2 + 45) * d2r + e / 2 * d2r));
      const double g1 = c0 <= 0 ? 1.0 : c0;
      const double t = std::tan(dec / 2 + T8);
      // Towards the south pole the tangent falls to zero and its logarithm runs off to minus
      // infinity.
      if (t < eps) return 502;
      const double g2 = e * d2r / (B - A);
      l = g1 * (ra - ra0);
      m = g2 * std::log(t) - g2 * A;
      break;
    }
    case 7: {
      const double da = (ra - ra0) / 2;
      if (std::fabs(da) > T4) return 501;
      // The scales g1 and g2 are formed as in worldpos; a change to one side alone would break the
      // round trip.
      double e = yinc * cr + xinc * sr;
      if (e == 0) e = 1;
      e = e * d2r;
      double u = std::sin(dec0 + e) / std::sqrt((1 + std::cos(dec0 + e)) / 2) -
                 s0 / std::sqrt((1 + c0) / 2);
      if (u == 0) u = 1;
      const double g2 = e / u;
      double k = xinc * cr - yinc * sr;
      if (k == 0) k = 1;
      k = k * d2r;
      double w = 2 * c0 * std::sin(k / 2);
      if (w == 0) w = 1;
      const double g1 = k * std::sqrt((1 + c0 * std::cos(k / 2)) / 2) / w;
      const double v = std::sqrt((1 + cd * std::cos(da)) / 2);
      if (std::fabs(v) < eps) return 503;
      l = 2 * g1 * cd * std::sin(da) / v;
      m = g2 * sd / v - g2 * s0 / std::sqrt((1 + c0) / 2);
      break;
    }
    default: {
      if (std::fabs(dec) > T4) return 501;
      double dd = 1 + sd * s0 + cd * c0 * cr0;
      // dd is 2 at the reference, giving a factor of 1, and falls to zero at the opposite point,
      // which has no place on the plane.
      if (std::fabs(dd) < eps) return 501;
      dd = 2 / dd;
      l = l * dd;
      m = mm * dd;
      break;
    }
  }
  // Back to degrees, since the increments are degrees per pixel.
  l = l / d2r;
  m = m / d2r;
  xpix = (l * cr + m * sr) / xinc + xrefpix;
  ypix = (m * cr - l * sr) / yinc + yrefpix;
  return 0;
}

}  // namespace plain_worldpos
