/*
 * Turns a float image in place about a centre that need not be a whole pixel. rotate shifts the
 * image until the centre falls on a whole pixel, takes out the nearest quarter or half turn with
 * flips and transpose, leaves a remainder of at most 45 degrees to rot, then undoes the shift. rot
 * makes three passes of shear, and shear and shiftxy both resample through shift_line. Pixels are
 * numbered from 1, and a position whose source lies off the image takes fill.
 */
#pragma once
// The rotation written the plain way: every shear copies each row or column
// into a work line, shifts it nsub times with the 1-D shift and adds the
// copies up, every quarter turn moves one pixel at a time. The library's
// rotation must give these maps bit for bit; the tests and the benchmark
// hold it beside the library's.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace plain_rotation {

inline std::size_t at(int i, int j, int nx) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx);
}

inline void shift_line(const float* in, int n, float* out, float s, float fill) {
  // Written as a negated less-than so that a NaN shift also ends here; it bounds s before the
  // conversions to int below.
  if (!(std::fabs(s) < static_cast<float>(n) + 1.0f)) {
    for (int k = 0; k < n; ++k) out[k] = fill;
    return;
  }
  // Whole shifts must bypass the interpolation: at s = 0 it would still ask for the neighbour k +
  // 1 and turn the last element into fill.
  if (s == std::floor(s)) {
    const int is = static_cast<int>(s);
    for (int k = 1; k <= n; ++k) {
      const int src = k - is;
      out[k - 1] = (src >= 1 && src <= n) ? in[src - 1] : fill;
    }
    return;
  }
  const float as = std::fabs(s);
  const int m = static_cast<int>(as);
  const float f = as - static_cast<float>(m);
  // With s = 1.25, m = 1 and f = 0.25, so element 5 is 0.75 of element 4 plus 0.25 of element 3.
  // If either neighbour is off the line the result is pure fill, not a mix.
  for (int k = 1; k <= n; ++k) {
    int a, b;
    if (s > 0.0f) {
      a = k - m;
      b = k - m - 1;
    } else {
      a = k + m;
      b = k + m + 1;
    }
    if (a < 1 || a > n || b < 1 || b > n)
      out[k - 1] = fill;
    else
      out[k - 1] = (1.0f - f) * in[a - 1] + f * in[b - 1];
  }
}

struct Lines {
  std::vector<float> in, out, acc;
  explicit Lines(int n)
      : in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n)),
        acc(static_cast<std::size_t>(n)) {}
};

inline void shear(float* img, int nx, int ny, bool rows, int centre, float factor, float fill,
                  int nsub, Lines& w) {
  const int nlines = rows ? ny : nx, len = rows ? nx : ny;
  for (int l = 1; l <= nlines; ++l) {
    for (int k = 1; k <= len; ++k)
      w.in[static_cast<std::size_t>(k - 1)] = rows ? img[at(k, l, nx)] : img[at(l, k, nx)];
    for (int k = 0; k < len; ++k) w.acc[static_cast<std::size_t>(k)] = 0.0f;
    for (int k = 0; k < nsub; ++k) {
      // The samples spread evenly across the pixel: for l = 10, centre = 8 and nsub = 3 they sit
      // at 1.667, 2 and 2.333, and each times factor is one shift.
      const float pos = static_cast<float>(l) - 0.5f +
                        (static_cast<float>(k) + 0.5f) / static_cast<float>(nsub) -
                        static_cast<float>(centre);
      shift_line(w.in.data(), len, w.out.data(), pos * factor, fill);
      for (int m = 0; m < len; ++m)
        w.acc[static_cast<std::size_t>(m)] += w.out[static_cast<std::size_t>(m)];
    }
    for (int k = 1; k <= len; ++k) {
      const float v = w.acc[static_cast<std::size_t>(k - 1)] / static_cast<float>(nsub);
      if (rows)
        img[at(k, l, nx)] = v;
      else
        img[at(l, k, nx)] = v;
    }
  }
}

inline void shiftxy(float* img, int nx, int ny, float sx, float sy, float fill) {
  Lines w(std::max(nx, ny));
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= ny; ++j) w.in[static_cast<std::size_t>(j - 1)] = img[at(i, j, nx)];
    shift_line(w.in.data(), ny, w.out.data(), sy, fill);
    for (int j = 1; j <= ny; ++j) img[at(i, j, nx)] = w.out[static_cast<std::size_t>(j - 1)];
  }
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) w.in[static_cast<std::size_t>(i - 1)] = img[at(i, j, nx)];
    shift_line(w.in.data(), nx, w.out.data(), sx, fill);
    for (int i = 1; i <= nx; ++i) img[at(i, j, nx)] = w.out[static_cast<std::size_t>(i - 1)];
  }
}

inline void iflipx(float* img, int nx, int ny, int cx, float fill) {
  // The copy is needed because a source pixel may already have been overwritten. With cx = 5 and
  // nx = 8, column 3 takes column 7, while column 1 would need column 9 and gets fill.
  std::vector<float> row(static_cast<std::size_t>(nx));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) row[static_cast<std::size_t>(i - 1)] = img[at(i, j, nx)];
    for (int i = 1; i <= nx; ++i) {
      const long src = 2L * cx - i;
      img[at(i, j, nx)] = (src >= 1 && src <= nx) ? row[static_cast<std::size_t>(src - 1)] : fill;
    }
  }
}

inline void iflipy(float* img, int nx, int ny, int cy, float fill) {
  std::vector<float> col(static_cast<std::size_t>(ny));
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= ny; ++j) col[static_cast<std::size_t>(j - 1)] = img[at(i, j, nx)];
    for (int j = 1; j <= ny; ++j) {
      const long src = 2L * cy - j;
      img[at(i, j, nx)] = (src >= 1 && src <= ny) ? col[static_cast<std::size_t>(src - 1)] : fill;
    }
  }
}

inline void transpose(float* img, int nx, int ny, int cx, int cy, float fill) {
  for (int y = 1; y <= ny; ++y) {
    for (int x = 1; x <= nx; ++x) {
      // With cx = 3 and cy = 2, pixel (5, 2) pairs with (3, 4), which pairs back with it.
      const long px = static_cast<long>(y) - cy + cx, py = static_cast<long>(x) - cx + cy;
      if (px < 1 || px > nx || py < 1 || py > ny) {
        img[at(x, y, nx)] = fill;
        continue;
      }
      const std::size_t a = at(x, y, nx);
      const std::size_t b = at(static_cast<int>(px), static_cast<int>(py), nx);
      // The loop meets each pair twice; swapping only from the lower index keeps the second visit
      // from undoing the first.
      if (a < b) std::swap(img[a], img[b]);
    }
  }
}

inline void rot(float* img, int nx, int ny, int cx, int cy, float angle, float fill, int nsub) {
  const float pi = 3.1415927f;
  const float rad = angle * pi / 180.0f;
  // Shears by -t, s and -t multiply out to a pure turn that carries +x towards +y, since t (1 +
  // cos) = sin.
  const float t = std::tan(rad / 2.0f), s = std::sin(rad);
  Lines w(std::max(nx, ny));
  shear(img, nx, ny, true, cy, -t, fill, nsub, w);
  shear(img, nx, ny, false, cx, s, fill, nsub, w);
  shear(img, nx, ny, true, cy, -t, fill, nsub, w);
}

// The whole rotation, for finite angles and centres and nsub >= 1.
inline void rotate(float* img, int nx, int ny, float xc, float yc, float angle, float fill,
                   int nsub) {
  if (nx < 1 || ny < 1) return;
  const int cx = static_cast<int>(std::lround(xc)), cy = static_cast<int>(std::lround(yc));
  const float dx = xc - static_cast<float>(cx), dy = yc - static_cast<float>(cy);
  const bool shifted = dx != 0.0f || dy != 0.0f;
  if (shifted) shiftxy(img, nx, ny, -dx, -dy, fill);
  float a = std::fmod(angle, 360.0f);
  while (a < -180.0f) a += 360.0f;
  while (a > 180.0f) a -= 360.0f;
  float r;
  // Each branch leaves r within -45..45: a = 100 becomes a quarter turn with r = 10, a = -170 a
  // half turn with r = 10.
  if (a < -135.0f) {
    iflipy(img, nx, ny, cy, fill);
    iflipx(img, nx, ny, cx, fill);
    r = a + 180.0f;
  } else if (a < -45.0f) {
    transpose(img, nx, ny, cx, cy, fill);
    iflipy(img, nx, ny, cy, fill);
    r = a + 90.0f;
  } else if (a < 45.0f) {
    r = a;
  } else if (a < 135.0f) {
    transpose(img, nx, ny, cx, cy, fill);
    iflipx(img, nx, ny, cx, fill);
    r = a - 90.0f;
  } else {
    iflipy(img, nx, ny, cy, fill);
    iflipx(img, nx, ny, cx, fill);
    r = a - 180.0f;
  }
  if (r != 0.0f) rot(img, nx, ny, cx, cy, r, fill, nsub);
  if (shifted) shiftxy(img, nx, ny, dx, dy, fill);
}

}  // namespace plain_rotation
