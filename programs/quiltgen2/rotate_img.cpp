// Image rotation: exact quarter turns by transposition and mirroring, the
// rest (at most 45 degrees) by three shears that each average nsub
// sub-pixel shifted copies of every line.
#include <cmath>
#include <utility>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"
#include "util/messages.h"

namespace quiltgen2 {

namespace {

std::size_t at(int i, int j, int nx) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(nx);
}

int nearest(float v) { return static_cast<int>(std::lround(v)); }

// Work lines sized to the image, so no row or column can overrun them.
struct Lines {
  std::vector<float> in, out, acc;
  explicit Lines(int n)
      : in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n)),
        acc(static_cast<std::size_t>(n)) {}
};

void shift_rows(float* img, int nx, int ny, float sx, float fill, Lines& w) {
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) w.in[static_cast<std::size_t>(i - 1)] = img[at(i, j, nx)];
    rotate_img__shift_(w.in.data(), nx, w.out.data(), sx, fill);
    for (int i = 1; i <= nx; ++i) img[at(i, j, nx)] = w.out[static_cast<std::size_t>(i - 1)];
  }
}

void shift_columns(float* img, int nx, int ny, float sy, float fill, Lines& w) {
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= ny; ++j) w.in[static_cast<std::size_t>(j - 1)] = img[at(i, j, nx)];
    rotate_img__shift_(w.in.data(), ny, w.out.data(), sy, fill);
    for (int j = 1; j <= ny; ++j) img[at(i, j, nx)] = w.out[static_cast<std::size_t>(j - 1)];
  }
}

// One shear: every line becomes the mean of its nsub shifted copies, the
// shift of copy k being factor x (line - 0.5 + (k + 0.5) / nsub - centre).
void shear(float* img, int nx, int ny, bool rows, int centre, float factor, float fill, int nsub,
           Lines& w) {
  const int nlines = rows ? ny : nx, len = rows ? nx : ny;
  for (int l = 1; l <= nlines; ++l) {
    for (int k = 1; k <= len; ++k)
      w.in[static_cast<std::size_t>(k - 1)] = rows ? img[at(k, l, nx)] : img[at(l, k, nx)];
    for (int k = 0; k < len; ++k) w.acc[static_cast<std::size_t>(k)] = 0.0f;
    for (int k = 0; k < nsub; ++k) {
      const float pos = static_cast<float>(l) - 0.5f +
                        (static_cast<float>(k) + 0.5f) / static_cast<float>(nsub) -
                        static_cast<float>(centre);
      rotate_img__shift_(w.in.data(), len, w.out.data(), pos * factor, fill);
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

}  // namespace

void rotate_img__shift_(const float* in, int n, float* out, float s, float fill) {
  // A shift of more than the line (or not a number) leaves only fill.
  if (!(std::fabs(s) < static_cast<float>(n) + 1.0f)) {
    for (int k = 0; k < n; ++k) out[k] = fill;
    return;
  }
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
  for (int k = 1; k <= n; ++k) {
    int a, b;  // the sample taken with weight 1 - f, and with weight f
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

void rotate_img__shiftxy_(float* img, int nx, int ny, float sx, float sy, float fill) {
  Lines w(std::max(nx, ny));
  shift_columns(img, nx, ny, sy, fill, w);
  shift_rows(img, nx, ny, sx, fill, w);
}

void rotate_img__iflipx_(float* img, int nx, int ny, int cx, float fill) {
  std::vector<float> row(static_cast<std::size_t>(nx));
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) row[static_cast<std::size_t>(i - 1)] = img[at(i, j, nx)];
    for (int i = 1; i <= nx; ++i) {
      const long src = 2L * cx - i;
      img[at(i, j, nx)] = (src >= 1 && src <= nx) ? row[static_cast<std::size_t>(src - 1)] : fill;
    }
  }
}

void rotate_img__iflipy_(float* img, int nx, int ny, int cy, float fill) {
  std::vector<float> col(static_cast<std::size_t>(ny));
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= ny; ++j) col[static_cast<std::size_t>(j - 1)] = img[at(i, j, nx)];
    for (int j = 1; j <= ny; ++j) {
      const long src = 2L * cy - j;
      img[at(i, j, nx)] = (src >= 1 && src <= ny) ? col[static_cast<std::size_t>(src - 1)] : fill;
    }
  }
}

void rotate_img__transpose_(float* img, int nx, int ny, int cx, int cy, float fill) {
  // The pixels (x, y) and (y - cy + cx, x - cx + cy) are exchanged in place,
  // each pair once. The pairing is its own inverse, so a pixel whose partner
  // is off the image is nobody's partner on it, and takes the fill value
  // whichever side of the diagonal it lies on.
  for (int y = 1; y <= ny; ++y) {
    for (int x = 1; x <= nx; ++x) {
      const long px = static_cast<long>(y) - cy + cx, py = static_cast<long>(x) - cx + cy;
      if (px < 1 || px > nx || py < 1 || py > ny) {
        img[at(x, y, nx)] = fill;
        continue;
      }
      const std::size_t a = at(x, y, nx);
      const std::size_t b = at(static_cast<int>(px), static_cast<int>(py), nx);
      if (a < b) std::swap(img[a], img[b]);
    }
  }
}

void rotate_img__plus90_(float* img, int nx, int ny, int cx, int cy, float fill) {
  rotate_img__transpose_(img, nx, ny, cx, cy, fill);
  rotate_img__iflipx_(img, nx, ny, cx, fill);
}

void rotate_img__minus90_(float* img, int nx, int ny, int cx, int cy, float fill) {
  rotate_img__transpose_(img, nx, ny, cx, cy, fill);
  rotate_img__iflipy_(img, nx, ny, cy, fill);
}

void rotate_img__180_(float* img, int nx, int ny, int cx, int cy, float fill) {
  rotate_img__iflipy_(img, nx, ny, cy, fill);
  rotate_img__iflipx_(img, nx, ny, cx, fill);
}

void rotate_img__rot_(float* img, int nx, int ny, int cx, int cy, float angle, float fill,
                      int nsub) {
  const float pi = 3.1415927f;
  const float rad = angle * pi / 180.0f;
  const float t = std::tan(rad / 2.0f), s = std::sin(rad);
  Lines w(std::max(nx, ny));
  shear(img, nx, ny, true, cy, -t, fill, nsub, w);
  shear(img, nx, ny, false, cx, s, fill, nsub, w);
  shear(img, nx, ny, true, cy, -t, fill, nsub, w);
}

void rotate_img_main_(float* img, int nx, int ny, float xc, float yc, float angle, float fill,
                      int nsub) {
  if (nx < 1 || ny < 1) return;
  if (nsub < 1) util::exiterror_("rotate_img: the number of sub-steps must be at least 1");
  if (!std::isfinite(angle) || !std::isfinite(xc) || !std::isfinite(yc) ||
      std::fabs(xc) > 1.0e9f || std::fabs(yc) > 1.0e9f)
    util::exiterror_("rotate_img: the angle and the centre must be finite numbers");
  const int cx = nearest(xc), cy = nearest(yc);
  const float dx = xc - static_cast<float>(cx), dy = yc - static_cast<float>(cy);
  const bool shifted = dx != 0.0f || dy != 0.0f;
  if (shifted) rotate_img__shiftxy_(img, nx, ny, -dx, -dy, fill);
  float a = std::fmod(angle, 360.0f);  // the same as adding or taking 360 repeatedly
  while (a < -180.0f) a += 360.0f;
  while (a > 180.0f) a -= 360.0f;
  float r;
  if (a < -135.0f) {
    rotate_img__180_(img, nx, ny, cx, cy, fill);
    r = a + 180.0f;
  } else if (a < -45.0f) {
    rotate_img__minus90_(img, nx, ny, cx, cy, fill);
    r = a + 90.0f;
  } else if (a < 45.0f) {
    r = a;
  } else if (a < 135.0f) {
    rotate_img__plus90_(img, nx, ny, cx, cy, fill);
    r = a - 90.0f;
  } else {
    rotate_img__180_(img, nx, ny, cx, cy, fill);
    r = a - 180.0f;
  }
  if (r != 0.0f) rotate_img__rot_(img, nx, ny, cx, cy, r, fill, nsub);
  if (shifted) rotate_img__shiftxy_(img, nx, ny, dx, dy, fill);
}

}  // namespace quiltgen2
