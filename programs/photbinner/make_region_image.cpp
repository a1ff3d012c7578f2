#include "programs/photbinner/make_region_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "util/messages.h"
#include "util/run_files.h"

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

// nint in 64-bit reals: a centre far off the image keeps its place instead
// of being pulled towards it, and no integer can overflow.
double nint_d(float x) {
  const double fl = std::floor(static_cast<double>(x));
  return (static_cast<double>(x) - fl > 0.5) ? fl + 1 : fl;
}

// The pixels 1..n of one axis that offsets lo..hi from centre c reach; all
// bounds are worked out in 64-bit reals and clamped to the image, so shapes
// far off the image (or of a huge size) cost no more than the image itself.
struct Span {
  long long first = 1, last = 0;  // empty when last < first
};
Span span(double c, double lo, double hi, long long n) {
  Span s;
  const double a = std::max(c + lo, 1.0), b = std::min(c + hi, static_cast<double>(n));
  if (!(a <= b)) return s;  // also for a NaN centre or bound
  s.first = static_cast<long long>(std::ceil(a));
  s.last = static_cast<long long>(std::floor(b));
  return s;
}

// Offsets of a circle of radius r: from trunc(-r) while the offset does not
// exceed r.
Span circle_span(float r, double c, long long n) {
  return span(c, std::trunc(-static_cast<double>(r)), std::floor(static_cast<double>(r)), n);
}

void paint_circle(const Canvas& cv, float x, float y, float r1, float r2, bool annulus, short v) {
  const double cx = nint_d(x), cy = nint_d(y);
  const double R1 = annulus ? std::trunc(static_cast<double>(r1 * r1)) : -1.0;
  const double R2 = std::trunc(static_cast<double>(r2 * r2));
  const Span sx = circle_span(r2, cx, cv.nx), sy = circle_span(r2, cy, cv.ny);
  for (long long py = sy.first; py <= sy.last; ++py)
    for (long long px = sx.first; px <= sx.last; ++px) {
      const double dx = static_cast<double>(px) - cx, dy = static_cast<double>(py) - cy;
      const double d2 = dx * dx + dy * dy;
      if (d2 <= R2 && d2 > R1) cv.put(px, py, v);
    }
}

void paint_box(const Canvas& cv, float x, float y, float w, float h, float angle, short v) {
  const double cx = nint_d(x), cy = nint_d(y);
  const double R = std::trunc(std::sqrt(0.25 * static_cast<double>(w) * static_cast<double>(w) +
                                        0.25 * static_cast<double>(h) * static_cast<double>(h)) +
                              1.0);
  const double theta = static_cast<double>(angle) * 3.1415926536 / 180.0;
  const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
  const Span sx = span(cx, -R, R, cv.nx), sy = span(cy, -R, R, cv.ny);
  for (long long py = sy.first; py <= sy.last; ++py)
    for (long long px = sx.first; px <= sx.last; ++px) {
      const float fx = static_cast<float>(static_cast<double>(px) - cx);
      const float fy = static_cast<float>(static_cast<double>(py) - cy);
      const float u = fx * c + fy * s, vv = fy * c - fx * s;
      if (std::fabs(u) <= w / 2 && std::fabs(vv) <= h / 2) cv.put(px, py, v);
    }
}

void paint_ellipse(const Canvas& cv, float x, float y, float a, float b, float angle, short v) {
  const double cx = nint_d(x), cy = nint_d(y);
  const double R = a > b ? std::trunc(static_cast<double>(a)) : std::trunc(static_cast<double>(b));
  const double theta = static_cast<double>(angle) * 3.1415926536 / 180.0;
  const float c = static_cast<float>(std::cos(theta)), s = static_cast<float>(std::sin(theta));
  const Span sx = span(cx, -R, R, cv.nx), sy = span(cy, -R, R, cv.ny);
  for (long long py = sy.first; py <= sy.last; ++py)
    for (long long px = sx.first; px <= sx.last; ++px) {
      const float fx = static_cast<float>(static_cast<double>(px) - cx);
      const float fy = static_cast<float>(static_cast<double>(py) - cy);
      const float u = (fx * c + fy * s) / a, vv = (fy * c - fx * s) / b;
      if (u * u + vv * vv < 1) cv.put(px, py, v);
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

// The shape a word names: its first letter (after the sign) chooses it, so
// "pt", "circles" and "ann" are a point, a circle and an annulus. The common
// region viewers' words for shapes this painter does not have, which that
// letter would paint as another shape (a polygon as a point, a bpanda as a
// box), name none: '\0', as a letter outside the table does.
char shape_letter(std::string_view word) {
  static constexpr std::string_view kOtherShapes[] = {"polygon", "pie",        "panda",
                                                      "epanda",  "bpanda",     "segment",
                                                      "compass", "composite",  "projection"};
  if (word.empty()) return '\0';
  for (std::string_view other : kOtherShapes)
    if (word == other) return '\0';
  return std::string_view("pcabes").find(word[0]) != std::string_view::npos ? word[0] : '\0';
}

// True when one of the first n fields after the shape word is written as a
// world coordinate: sexagesimal (12:30:00) or with a unit (20", 1.5', 0.1d).
bool world_fields(const std::string& line, int n) {
  std::istringstream ws(line);
  std::string token;
  ws >> token;  // the shape word
  for (int i = 0; i < n && ws >> token; ++i) {
    if (token.find(':') != std::string::npos) return true;
    const char last = token.back();
    if (last == '"' || last == '\'' || last == 'd') return true;
  }
  return false;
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
  const char letter = shape_letter(std::string_view(fmtword).substr(k));
  float f[6] = {0, 0, 0, 0, 0, 0};
  int value = 1;
  const char* s = line.c_str();
  // Fields that read as numbers but carry a sexagesimal colon or an angle
  // unit are world coordinates, not pixels of the region image.
  auto count = [&](int r) {
    const int n = (r < 0 ? 0 : r) + 1;
    if (world_fields(line, n - 1))
      fail(2, letter == 'b' ? std::string("wrong structure of region descriptor")
                            : "wrong structure of region descriptor " + fmtword);
    return n;
  };
  switch (letter) {
    case 'p': {
      const int n = count(std::sscanf(s, "%*s %f %f %d", &f[0], &f[1], &value));
      if (n != 3 && n != 4) fail(2, "wrong structure of region descriptor " + fmtword);
      if (n == 3) value = 1;
      if (sign == '-') value = 0;
      cv.put(nint(f[0]), nint(f[1]), to16(value));  // nint saturates far off the image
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
          // A NaN has no integer part: it paints 0, as the truncation
          // gives on the observatory's machines.
          const double t = static_cast<double>(f[4]);
          value = std::isnan(t) ? 0
                                : static_cast<int>(std::clamp(std::trunc(t), -2147483648.0, 2147483647.0));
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
  const double r = nint_d(x);
  if (!(r == r)) return 0;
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
  const double cx = nint_d(x), cy = nint_d(y);
  const double R1 = nint_d(r1 * r1), R2 = nint_d(r2 * r2);
  const Span sx = circle_span(r2, cx, cv.nx), sy = circle_span(r2, cy, cv.ny);
  for (long long py = sy.first; py <= sy.last; ++py)
    for (long long px = sx.first; px <= sx.last; ++px) {
      const double dx = static_cast<double>(px) - cx, dy = static_cast<double>(py) - cy;
      const double d2 = dx * dx + dy * dy;
      if (!(d2 > R1 && d2 <= R2)) continue;
      float phi = static_cast<float>(std::acos(dx / std::sqrt(d2)));
      if (dy < 0) phi = static_cast<float>(6.2831853072 - static_cast<double>(phi));
      phi = static_cast<float>(static_cast<double>(phi) * 180.0 / 3.1415926536);
      const bool in = a2 == 360.0f ? ((a1 < phi && phi <= 360.0f) || phi == 0.0f)
                                   : (a1 < phi && phi <= a2);
      if (in) cv.put(px, py, value);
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
    // A region file is an input of the run: no output may replace it.
    std::ifstream in;
    if (!util::open_text_input(path, in)) fail(1, "Failed to open file: " + path);
    make_region_image_0(image, nx, ny, in);
  } else {
    // The description itself: read from memory, no file in between.
    std::istringstream in(text);
    make_region_image_0(image, nx, ny, in);
  }
}

}  // namespace photbinner
