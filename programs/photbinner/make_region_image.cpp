#include "programs/photbinner/make_region_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "util/messages.h"

namespace photbinner {

namespace {

short to16(int v) { return static_cast<short>(static_cast<std::uint16_t>(v & 0xffff)); }

// The painter's view of the image: writes only inside it.
struct Canvas {
  short* image;
  long long nx, ny;
  void put(long long x, long long y, short v) const {
    if (x >= 1 && x <= nx && y >= 1 && y <= ny) image[(y - 1) * nx + (x - 1)] = v;
  }
};

long long trunc_ll(double v) {
  if (!(v == v)) return 0;
  return static_cast<long long>(std::clamp(std::trunc(v), -9.0e15, 9.0e15));
}

// Offsets of a circle of radius r: from trunc(-r) while the offset does not
// exceed r, clipped to the offsets that can land inside the image so a huge
// radius costs no more than the image itself.
struct Range {
  long long lo, hi;
};
Range circle_offsets(float r, long long centre, long long n) {
  long long lo = trunc_ll(-static_cast<double>(r));
  long long hi = static_cast<double>(r) >= 9.0e15 ? static_cast<long long>(9.0e15)
                                                  : static_cast<long long>(std::floor(static_cast<double>(r)));
  if (!(r == r)) hi = lo - 1;
  lo = std::max(lo, 1 - centre);
  hi = std::min(hi, n - centre);
  return {lo, hi};
}
Range square_offsets(long long R, long long centre, long long n) {
  return {std::max(-R, 1 - centre), std::min(R, n - centre)};
}

long long clamp_centre(long long c) { return std::clamp<long long>(c, -(1LL << 40), 1LL << 40); }

void paint_circle(const Canvas& cv, float x, float y, float r1, float r2, bool annulus, short v) {
  const long long cx = clamp_centre(nint(x)), cy = clamp_centre(nint(y));
  const double R1 = annulus ? static_cast<double>(trunc_ll(static_cast<double>(r1 * r1))) : -1.0;
  const double R2 = static_cast<double>(trunc_ll(static_cast<double>(r2 * r2)));
  const Range rx = circle_offsets(r2, cx, cv.nx), ry = circle_offsets(r2, cy, cv.ny);
  for (long long dy = ry.lo; dy <= ry.hi; ++dy)
    for (long long dx = rx.lo; dx <= rx.hi; ++dx) {
      const double d2 = static_cast<double>(dx * dx + dy * dy);
      if (d2 <= R2 && d2 > R1) cv.put(cx + dx, cy + dy, v);
    }
}

void paint_box(const Canvas& cv, float x, float y, float w, float h, float angle, short v) {
  const long long cx = clamp_centre(nint(x)), cy = clamp_centre(nint(y));
  const long long R = trunc_ll(std::sqrt(0.25 * static_cast<double>(w) * static_cast<double>(w) +
                                         0.25 * static_cast<double>(h) * static_cast<double>(h)) +
                               1.0);
  const double theta = static_cast<double>(angle) * 3.1415926536 / 180.0;
  const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
  const Range rx = square_offsets(R, cx, cv.nx), ry = square_offsets(R, cy, cv.ny);
  for (long long dy = ry.lo; dy <= ry.hi; ++dy)
    for (long long dx = rx.lo; dx <= rx.hi; ++dx) {
      const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
      const float u = fx * c + fy * s, vv = fy * c - fx * s;
      if (std::fabs(u) <= w / 2 && std::fabs(vv) <= h / 2) cv.put(cx + dx, cy + dy, v);
    }
}

void paint_ellipse(const Canvas& cv, float x, float y, float a, float b, float angle, short v) {
  const long long cx = clamp_centre(nint(x)), cy = clamp_centre(nint(y));
  const long long R = a > b ? trunc_ll(a) : trunc_ll(b);
  const double theta = static_cast<double>(angle) * 3.1415926536 / 180.0;
  const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
  const Range rx = square_offsets(R, cx, cv.nx), ry = square_offsets(R, cy, cv.ny);
  for (long long dy = ry.lo; dy <= ry.hi; ++dy)
    for (long long dx = rx.lo; dx <= rx.hi; ++dx) {
      const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
      const float u = (fx * c + fy * s) / a, vv = (fy * c - fx * s) / b;
      if (u * u + vv * vv < 1) cv.put(cx + dx, cy + dy, v);
    }
}

// Angles above a turn come down by whole turns; a huge angle is reduced in
// one step, since repeated subtraction could never bring it down.
float reduce_angle(float a) {
  if (a > 1.0e7f) {
    a = static_cast<float>(std::fmod(static_cast<double>(a), 360.0));
    if (a == 0) a = 360;
  }
  while (a > 360) a -= 360;
  return a;
}

[[noreturn]] void fail(int status, const std::string& text) {
  util::say_err(text);
  util::stop(status);
}

void paint_line(const Canvas& cv, std::string line) {
  if (!line.empty() && line[0] == '#') return;
  const bool paren = saoimage2reg(line) == 1;
  std::string fmtword;
  {
    std::istringstream ws(line);
    std::string w;
    if (!(ws >> w)) return;
    fmtword = w;
  }
  std::size_t k = 0;
  char sign = '+';
  if (!fmtword.empty() && (fmtword[0] == '-' || fmtword[0] == '+')) {
    sign = fmtword[0];
    k = 1;
  }
  const char letter = k < fmtword.size() ? fmtword[k] : '\0';
  float f[6] = {0, 0, 0, 0, 0, 0};
  int value = 1;
  const char* s = line.c_str();
  auto count = [](int r) { return (r < 0 ? 0 : r) + 1; };
  switch (letter) {
    case 'p': {
      const int n = count(std::sscanf(s, "%*s %f %f %d", &f[0], &f[1], &value));
      if (n != 3 && n != 4) fail(2, "wrong structure of region descriptor " + fmtword);
      if (n == 3) value = 1;
      if (sign == '-') value = 0;
      cv.put(nint(f[0]), nint(f[1]), to16(value));
      break;
    }
    case 'c': {
      const int n = count(std::sscanf(s, "%*s %f %f %f %d", &f[0], &f[1], &f[2], &value));
      if (n != 4 && n != 5) fail(2, "wrong structure of region descriptor " + fmtword);
      if (n == 4) value = 1;
      if (sign == '-') value = 0;
      paint_circle(cv, f[0], f[1], 0, f[2], false, to16(value));
      break;
    }
    case 'a': {
      const int n = count(std::sscanf(s, "%*s %f %f %f %f %d", &f[0], &f[1], &f[2], &f[3], &value));
      if (n != 6) fail(2, "wrong structure of region descriptor " + fmtword);
      if (sign == '-') value = 0;
      paint_circle(cv, f[0], f[1], f[2], f[3], true, to16(value));
      break;
    }
    case 'b':
    case 'e': {
      const int n = count(
          std::sscanf(s, "%*s %f %f %f %f %f %d", &f[0], &f[1], &f[2], &f[3], &f[4], &value));
      if (n != 6 && n != 7)
        fail(2, letter == 'b' ? std::string("wrong structure of region descriptor")
                              : "wrong structure of region descriptor " + fmtword);
      if (n == 6) {
        if (paren) {
          value = 1;
        } else {
          value = static_cast<int>(std::clamp(std::trunc(static_cast<double>(f[4])), -2147483648.0,
                                              2147483647.0));
          f[4] = 0;
        }
      }
      if (sign == '-') value = 0;
      if (letter == 'b')
        paint_box(cv, f[0], f[1], f[2], f[3], f[4], to16(value));
      else
        paint_ellipse(cv, f[0], f[1], f[2], f[3], f[4], to16(value));
      break;
    }
    case 's': {
      const int n = count(std::sscanf(s, "%*s %f %f %f %f %f %f %d", &f[0], &f[1], &f[2], &f[3],
                                      &f[4], &f[5], &value));
      if (n != 8) fail(2, "wrong structure of region descriptor " + fmtword);
      if (sign == '-') value = 0;
      const float a1 = reduce_angle(f[4]), a2 = reduce_angle(f[5]);
      if (a1 <= a2) {
        make_sector(cv.image, static_cast<int>(cv.nx), static_cast<int>(cv.ny), f[0], f[1], f[2],
                    f[3], a1, a2, to16(value));
      } else {
        make_sector(cv.image, static_cast<int>(cv.nx), static_cast<int>(cv.ny), f[0], f[1], f[2],
                    f[3], a1, 360, to16(value));
        make_sector(cv.image, static_cast<int>(cv.nx), static_cast<int>(cv.ny), f[0], f[1], f[2],
                    f[3], 0, a2, to16(value));
      }
      break;
    }
    default:
      fail(2, "unkown region type: " + fmtword);
  }
}

}  // namespace

long long nint(float x) {
  const double fl = std::floor(static_cast<double>(x));
  if (!(fl == fl)) return 0;
  const double r = (static_cast<double>(x) - fl > 0.5) ? fl + 1 : fl;
  return static_cast<long long>(std::clamp(r, -9.0e15, 9.0e15));
}

int saoimage2reg(std::string& line) {
  if (line.find('(') == std::string::npos) return 0;
  for (char& c : line) {
    if (c == '(' || c == ')' || c == ',' || c == '+')
      c = ' ';
    else
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  line += "  1";
  return 1;
}

void make_sector(short* image, int nx, int ny, float x, float y, float r1, float r2, float a1,
                 float a2, short value) {
  const Canvas cv{image, nx, ny};
  const long long cx = clamp_centre(nint(x)), cy = clamp_centre(nint(y));
  const double R1 = static_cast<double>(nint(r1 * r1));
  const double R2 = static_cast<double>(nint(r2 * r2));
  const Range rx = circle_offsets(r2, cx, cv.nx), ry = circle_offsets(r2, cy, cv.ny);
  for (long long dy = ry.lo; dy <= ry.hi; ++dy)
    for (long long dx = rx.lo; dx <= rx.hi; ++dx) {
      const long long d2i = dx * dx + dy * dy;
      const double d2 = static_cast<double>(d2i);
      if (!(d2 > R1 && d2 <= R2)) continue;
      float phi = static_cast<float>(std::acos(static_cast<double>(dx) / std::sqrt(d2)));
      if (dy < 0) phi = static_cast<float>(6.2831853072 - static_cast<double>(phi));
      phi = static_cast<float>(static_cast<double>(phi) * 180.0 / 3.1415926536);
      const bool in = a2 == 360.0f ? ((a1 < phi && phi <= 360.0f) || phi == 0.0f)
                                   : (a1 < phi && phi <= a2);
      if (in) cv.put(cx + dx, cy + dy, value);
    }
}

void make_region_image_0(short* image, int nx, int ny, std::istream& in) {
  const Canvas cv{image, nx, ny};
  std::string line;
  while (std::getline(in, line)) paint_line(cv, line);
}

void make_region_image_(short* image, int nx, int ny, std::string_view description, int fill) {
  const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  std::fill(image, image + n, to16(fill));
  const std::string text(description);
  if (text.find(' ') == std::string::npos && text.find('(') == std::string::npos) {
    std::string path = text;
    if (path.rfind("file:", 0) == 0) path.erase(0, 5);
    std::ifstream in(path);
    if (!in) fail(1, "Failed to open file: " + path);
    make_region_image_0(image, nx, ny, in);
  } else {
    // The description itself: read from memory, no file in between.
    std::istringstream in(text);
    make_region_image_0(image, nx, ny, in);
  }
}

}  // namespace photbinner
