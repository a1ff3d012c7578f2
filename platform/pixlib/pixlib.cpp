/*
 * Converts between positions on a chip and DET pixels, both ways, for one pointing at a time. The
 * calls share one process-wide state: pix_init_pixlib must succeed first, then detector, system
 * and pointing may be set in whatever order, and both conversions refuse until all of them are
 * done. Setting a pointing turns the table's corners into bilinear maps and caches the optical
 * constants, so a conversion reads these and not the table. Going to DET evaluates one map
 * directly; coming back tries the chips in turn and solves the map by Newton's method.
 */
#include "platform/pixlib/pixlib.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace pixlib {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kChipSize = 1024.0;  // pixels per chip side; positions run over [0.5, 1024.5]
// Over 1024 pixels this comes to about 1e-9 of a pixel.
constexpr double kEdge = 1e-12;       // in chip sides

// The bilinear map of one chip in the focal-plane (Y, Z) mm of the current
// pointing: P(u, v) = a + b u + c v + d u v, with u, v in [0, 1] on the chip.
struct ChipMap {
  // a is the LL corner, b the side to LR and c the side to UL; d is what UR has beyond b + c, zero
  // when the corners form a parallelogram.
  double ay, az, by, bz, cy, cz, dy, dz;
  // Inverse of the affine part [b c], the starting guess of the inversion.
  double iby, ibz, icy, icz;
  // How far outside [0, 1] the affine guess may fall for a point on the chip.
  double margin;
};

// The maps and the three optical constants match the table and sim only while pointed is true.
struct State {
  Geometry geometry = acis_geometry();
  bool initialized = false;
  bool detector = false;
  bool fpsys = false;
  bool pointed = false;
  Vec3 sim{0, 0, 0};
  std::array<ChipMap, 10> maps{};
  double focal = 0, pixel_rad = 0, centre = 0;
  bool ready() const { return initialized && detector && fpsys && pointed; }
};

State& state() {
  static State s;
  return s;
}

bool equal(const char* a, std::string_view b) { return a != nullptr && std::string_view(a) == b; }

// Folds the ASCII letters of a alone, so b must already be in lower case: "AI1" matches "ai1", but
// a table entry spelt "AI1" would match nothing.
bool iequal(const char* a, std::string_view b) {
  if (a == nullptr) return false;
  const std::size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Rebuilds what depends on the table and on s.sim, so s.sim must be set before the call.
void prepare_pointing(State& s) {
  const Geometry& g = s.geometry;
  s.focal = g.focal_length_mm;
  // 0.492 arcsec gives about 2.385e-6 rad, which at 10070 mm spans about 0.024 mm.
  s.pixel_rad = g.det_pixel_arcsec / 3600.0 * kPi / 180.0;
  s.centre = g.det_centre;
  // SIM_X plays no part in the maps. For ai1, sz = 236.552 - 237.49970907, about -0.948 mm.
  const double sy = g.origin[1] + s.sim[1];
  const double sz = g.origin[2] + s.sim[2];
  for (std::size_t k = 0; k < g.chips.size(); ++k) {
    const ChipCorners& c = g.chips[k];
    ChipMap& m = s.maps[k];
    const double lly = c.ll[1] + sy, llz = c.ll[2] + sz;
    const double lry = c.lr[1] + sy, lrz = c.lr[2] + sz;
    const double ury = c.ur[1] + sy, urz = c.ur[2] + sz;
    const double uly = c.ul[1] + sy, ulz = c.ul[2] + sz;
    m.ay = lly;
    m.az = llz;
    m.by = lry - lly;
    m.bz = lrz - llz;
    m.cy = uly - lly;
    m.cz = ulz - llz;
    // Chosen so that P(1, 1) = a + b + c + d comes out as the UR corner.
    m.dy = ury - lry - uly + lly;
    m.dz = urz - lrz - ulz + llz;
    const double det = m.by * m.cz - m.cy * m.bz;
    if (det != 0.0) {
      m.iby = m.cz / det;
      m.icy = -m.cy / det;
      m.ibz = -m.bz / det;
      m.icz = m.by / det;
    } else {
      // Zeros put the affine guess at (0, 0), which passes the cheap rejection; invert then meets
      // the zero determinant and refuses the chip.
      m.iby = m.icy = m.ibz = m.icz = 0.0;
    }
    const double side = std::fmin(std::hypot(m.by, m.bz), std::hypot(m.cy, m.cz));
    const double bend = std::hypot(m.dy, m.dz);
    // The affine guess ignores d u v, so the allowance grows with the bend. For a parallelogram it
    // is 0.01, about 10 pixels.
    m.margin = side > 0.0 ? 0.01 + 2.0 * bend / side : 0.0;
  }
  s.pointed = true;
}

// Solves P(u, v) = (y, z) on one chip; false when the chip is degenerate or
// the solution does not settle.
bool invert(const ChipMap& m, double y, double z, double& u, double& v) {
  const double ry = y - m.ay, rz = z - m.az;
  u = m.iby * ry + m.icy * rz;
  v = m.ibz * ry + m.icz * rz;
  // Newton's method on both residuals. When d is zero the starting guess is already the answer up
  // to rounding.
  for (int it = 0; it < 12; ++it) {
    const double fy = m.by * u + m.cy * v + m.dy * u * v - ry;
    const double fz = m.bz * u + m.cz * v + m.dz * u * v - rz;
    const double j11 = m.by + m.dy * v, j12 = m.cy + m.dy * u;
    const double j21 = m.bz + m.dz * v, j22 = m.cz + m.dz * u;
    const double det = j11 * j22 - j12 * j21;
    if (det == 0.0) return false;
    const double du = (fy * j22 - fz * j12) / det;
    const double dv = (j11 * fz - j21 * fy) / det;
    u -= du;
    v -= dv;
    if (std::fabs(du) < 1e-15 && std::fabs(dv) < 1e-15) return true;
  }
  // Steps can hover at rounding level without getting below 1e-15, so a finite result is accepted
  // and the caller's range test decides.
  return std::isfinite(u) && std::isfinite(v);
}

}  // namespace

const Geometry& acis_geometry() {
  // The observatory's geometry calibration (telD1999-07-23geomN0006) and
  // aim-point table (telD1999-07-23aimptsN0002).
  static const Geometry g = [] {
    Geometry r{};
    // The index is the chip id, and the corners follow the member order LL, LR, UR, UL; swapping
    // two would mirror or twist the map.
    r.chips = {{
        {{2.361000, -26.483000, 23.076000}, {1.130000, -26.545000, -1.456000},
         {-0.100000, -2.013000, -1.456000}, {1.130000, -1.951000, 23.076000}},
        {{1.130000, 23.078000, -1.446000}, {2.360000, 23.016000, 23.086000},
         {1.130000, -1.515000, 23.086000}, {-0.100000, -1.453000, -1.446000}},
        {{1.130000, -26.550000, -1.992000}, {2.361000, -26.488000, -26.525000},
         {1.130000, -1.956000, -26.525000}, {-0.100000, -2.018000, -1.992000}},
        {{2.361000, 23.011000, -26.530000}, {1.131000, 23.073000, -1.997000},
         {-0.100000, -1.458000, -1.997000}, {1.130000, -1.520000, -26.530000}},
        {{0.743914, -81.113570, -59.207992}, {0.352914, -56.554569, -59.195811},
         {0.352901, -56.566750, -34.632810}, {0.743901, -81.125751, -34.644991}},
        {{0.347935, -56.089635, -59.195896}, {0.098935, -31.529639, -59.176393},
         {0.099012, -31.550143, -34.613398}, {0.348012, -56.110138, -34.633901}},
        {{0.095996, -31.076006, -59.183099}, {-0.011004, -6.514011, -59.163656},
         {-0.010972, -6.534453, -34.600662}, {0.096028, -31.096448, -34.621104}},
        {{-0.011000, -6.025991, -59.166009}, {0.024000, 18.535009, -59.152991},
         {0.024000, 18.521991, -34.590991}, {-0.011000, -6.039009, -34.604009}},
        {{0.025991, 18.962836, -59.152812}, {0.207991, 43.523837, -59.140905},
         {0.207999, 43.511930, -34.578905}, {0.025999, 18.950929, -34.590812}},
        {{0.207901, 43.958381, -59.138456}, {0.527901, 68.518383, -59.128478},
         {0.527940, 68.508405, -34.566477}, {0.207940, 43.948404, -34.575454}},
    }};
    r.origin = {0.684, 0.75, 236.552};
    r.focal_length_mm = 10070.0;
    r.det_pixel_arcsec = 0.492;
    r.det_centre = 4096.5;
    // The SIM position slides the array under the optical axis: as1 puts the LL corner of chip 7
    // at Z = -59.166 + 236.552 - 190.133, about -12.75 mm, and its far side near 11.8, so Z = 0
    // falls on that chip.
    r.aimpoints = {
        {"ai1", {-0.7823482, 0.0, -237.49970907}},
        {"ai2", {-0.7823482, 0.0, -233.59246309}},
        {"as1", {-0.68426747, 0.0, -190.1325231}},
        {"acis-i", {-0.7823482, 0.0, -233.59246309}},
        {"acis-s", {-0.68426747, 0.0, -190.1325231}},
    };
    return r;
  }();
  return g;
}

void set_geometry(const Geometry& g) {
  State& s = state();
  // Replacing the whole state keeps a pointing made with the old table from outliving it.
  s = State{};
  s.geometry = g;
}

void reset_for_tests() { state() = State{}; }

short pix_init_pixlib(const char* telescope, const char* geometry) {
  State& s = state();
  // Cleared before the arguments are examined, so a failed start also ends the earlier session.
  // The table is kept, which lets set_geometry come first.
  s.initialized = false;
  s.detector = s.fpsys = s.pointed = false;
  if (!equal(telescope, "chandra") || geometry == nullptr) return 1;
  s.initialized = true;
  return 0;
}

short pix_set_detector(const char* detector) {
  State& s = state();
  if (!s.initialized) return 1;
  if (!equal(detector, "ACIS")) return 1;
  s.detector = true;
  return 0;
}

short pix_set_fpsys(const char* fpsys) {
  State& s = state();
  if (!s.initialized) return 1;
  if (!iequal(fpsys, "fp-1.1") && !iequal(fpsys, "det:asc-fp-1.1")) return 1;
  s.fpsys = true;
  return 0;
}

short pix_set_aimpoint(const char* name) {
  State& s = state();
  if (!s.initialized || name == nullptr) return 1;
  for (const AimPoint& a : s.geometry.aimpoints) {
    if (iequal(name, a.name)) {
      s.sim = a.sim;
      prepare_pointing(s);
      return 0;
    }
  }
  // An unknown name leaves the previous pointing in force.
  return 1;
}

short pix_set_aimpoint_by_value(double sim_x, double sim_y, double sim_z) {
  State& s = state();
  if (!s.initialized) return 1;
  if (!std::isfinite(sim_x) || !std::isfinite(sim_y) || !std::isfinite(sim_z)) return 1;
  s.sim = {sim_x, sim_y, sim_z};
  prepare_pointing(s);
  return 0;
}

short pix_chip_to_fpc(short chip, const double chip_xy[2], double fpc[2]) {
  const State& s = state();
  if (!s.ready() || chip < 0 || chip > 9) return 1;
  const ChipMap& m = s.maps[static_cast<std::size_t>(chip)];
  // 0.5 gives 0, 1024.5 gives 1 and 512 gives 0.4995.
  const double u = (chip_xy[0] - 0.5) / kChipSize;
  const double v = (chip_xy[1] - 0.5) / kChipSize;
  const double y = m.ay + m.by * u + m.cy * v + m.dy * u * v;
  const double z = m.az + m.bz * u + m.cz * v + m.dz * u * v;
  fpc[0] = s.centre + std::atan(y / s.focal) / s.pixel_rad;
  // DETY falls as Z grows; the inverse call carries the matching minus sign.
  fpc[1] = s.centre - std::atan(z / s.focal) / s.pixel_rad;
  return 0;
}

short pix_fpc_to_chip(const double fpc[2], short* chip, double chip_xy[2]) {
  const State& s = state();
  if (!s.ready()) return 1;
  const double ax = (fpc[0] - s.centre) * s.pixel_rad;
  const double az = (fpc[1] - s.centre) * s.pixel_rad;
  // Beyond a quarter turn the point cannot be seen from the mirror at all.
  if (!(std::fabs(ax) < kPi / 2) || !(std::fabs(az) < kPi / 2)) return 1;
  // tan repeats past a quarter turn, so without the check above a far-off position could land on a
  // chip. The negated form of that check turns NaN away too.
  const double y = s.focal * std::tan(ax);
  const double z = -s.focal * std::tan(az);
  // The first chip that holds the point wins, so the lower id is returned where two overlap.
  for (std::size_t k = 0; k < s.maps.size(); ++k) {
    const ChipMap& m = s.maps[k];
    // Cheap rejection with the affine part before the exact inversion.
    const double ry = y - m.ay, rz = z - m.az;
    const double u0 = m.iby * ry + m.icy * rz;
    const double v0 = m.ibz * ry + m.icz * rz;
    if (!(u0 >= -m.margin && u0 <= 1.0 + m.margin && v0 >= -m.margin && v0 <= 1.0 + m.margin))
      continue;
    double u, v;
    if (!invert(m, y, z, u, v)) continue;
    // The edges belong to the chip; allow for the rounding of the inversion there.
    if (!(u >= -kEdge && u <= 1.0 + kEdge && v >= -kEdge && v <= 1.0 + kEdge)) continue;
    *chip = static_cast<short>(k);
    // u and v are not clamped: an edge point may come back about 1e-9 pixel outside [0.5, 1024.5].
    chip_xy[0] = 0.5 + u * kChipSize;
    chip_xy[1] = 0.5 + v * kChipSize;
    return 0;
  }
  return 1;
}

}  // namespace pixlib
