// Image rotation: exact quarter turns by transposition and mirroring, the
// rest (at most 45 degrees) by three shears that each average nsub
// sub-pixel shifted copies of every line. The image is swept along its rows
// wherever it can be (columns in tiles, rows exchanged whole), and each
// line's shifts and weights are found once, before its pixels; the values
// are those of shifting one work line at a time, bit for bit.
#include <algorithm>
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

// One shifted copy of a line of n values, out(k) = in(k - s), with what the
// shift decides found once for the line: output q (0-based) is
// g x in[q + a] + f x in[q + b] (g = 1 - f) for q in lo..hi, in[q + a] alone
// for a whole shift, and the fill value outside lo..hi, where a sample would
// come from outside the line (lo > hi: fill only, as for a shift of more
// than the line or one that is not a number).
struct LineShift {
  bool whole = false;
  int lo = 0, hi = -1, a = 0, b = 0;
  float g = 0.0f, f = 0.0f;
};

LineShift plan_shift(int n, float s) {
  LineShift p;
  if (!(std::fabs(s) < static_cast<float>(n) + 1.0f)) return p;
  if (s == std::floor(s)) {
    const int is = static_cast<int>(s);
    p.whole = true;
    p.a = -is;
    p.lo = std::max(0, is);
    p.hi = std::min(n - 1, n - 1 + is);
    return p;
  }
  const float as = std::fabs(s);
  const int m = static_cast<int>(as);
  p.f = as - static_cast<float>(m);
  p.g = 1.0f - p.f;
  if (s > 0.0f) {
    p.a = -m;
    p.b = -m - 1;
    p.lo = m + 1;
    p.hi = n - 1;
  } else {
    p.a = m;
    p.b = m + 1;
    p.lo = 0;
    p.hi = n - m - 2;
  }
  return p;
}

// Hands every value of the shifted line to put(out[q], value).
template <class Put>
void put_shifted(const LineShift& p, const float* in, int n, float* out, float fill, Put put) {
  if (p.lo > p.hi) {
    for (int q = 0; q < n; ++q) put(out[q], fill);
    return;
  }
  for (int q = 0; q < p.lo; ++q) put(out[q], fill);
  const int a = p.a, b = p.b;
  if (p.whole) {
    for (int q = p.lo; q <= p.hi; ++q) put(out[q], in[q + a]);
  } else {
    const float g = p.g, f = p.f;
    for (int q = p.lo; q <= p.hi; ++q) put(out[q], g * in[q + a] + f * in[q + b]);
  }
  for (int q = p.hi + 1; q < n; ++q) put(out[q], fill);
}

// The shifts of the nsub copies of line l of a shear: factor x (l - 0.5 +
// (k + 0.5) / nsub - centre) for copy k.
void plan_shear_line(int l, int centre, float factor, int nsub, int n, LineShift* plans) {
  for (int k = 0; k < nsub; ++k) {
    const float pos = static_cast<float>(l) - 0.5f +
                      (static_cast<float>(k) + 0.5f) / static_cast<float>(nsub) -
                      static_cast<float>(centre);
    plans[k] = plan_shift(n, pos * factor);
  }
}

// One line of a shear: out becomes the mean of the nsub shifted copies of
// in, summed from 0 in the order of the copies and divided by nsub, as a
// separate sum line would hold it.
void shear_line(const float* in, int n, float* out, const LineShift* plans, int nsub, float fill) {
  const float d = static_cast<float>(nsub);
  if (nsub < 1) {  // a sum of no copies
    for (int q = 0; q < n; ++q) out[q] = 0.0f / d;
    return;
  }
  if (nsub == 1) {
    put_shifted(plans[0], in, n, out, fill, [d](float& o, float v) { o = (0.0f + v) / d; });
    return;
  }
  put_shifted(plans[0], in, n, out, fill, [](float& o, float v) { o = 0.0f + v; });
  for (int k = 1; k < nsub - 1; ++k)
    put_shifted(plans[k], in, n, out, fill, [](float& o, float v) { o = o + v; });
  put_shifted(plans[nsub - 1], in, n, out, fill, [d](float& o, float v) { o = (o + v) / d; });
}

void shear_rows(float* img, int nx, int ny, int cy, float factor, float fill, int nsub) {
  std::vector<float> in(static_cast<std::size_t>(nx));
  std::vector<LineShift> plans(static_cast<std::size_t>(std::max(nsub, 0)));
  for (int j = 1; j <= ny; ++j) {
    plan_shear_line(j, cy, factor, nsub, nx, plans.data());
    float* row = img + at(1, j, nx);
    std::copy(row, row + nx, in.data());
    shear_line(in.data(), nx, row, plans.data(), nsub, fill);
  }
}

// Columns are sheared in tiles of whole cache lines: a tile's columns are
// copied out row by row into lines of their own, sheared there and copied
// back, so the image is read and written along its rows only. The tile's
// lines are spaced a little more than a column apart, so that they do not
// all fall on the same cache sets.
constexpr int kTileColumns = 32;
constexpr int kAhead = 16;  // rows fetched ahead, a column step being a new page

void shear_columns(float* img, int nx, int ny, int cx, float factor, float fill, int nsub) {
  const std::size_t uny = static_cast<std::size_t>(ny), stride = uny + 16;
  std::vector<float> tile(stride * kTileColumns), line(uny);
  std::vector<LineShift> plans(static_cast<std::size_t>(std::max(nsub, 0)));
  for (int i0 = 1; i0 <= nx; i0 += kTileColumns) {
    const int w = std::min(kTileColumns, nx - i0 + 1);
    for (int j = 1; j <= ny; ++j) {
      const float* row = img + at(i0, j, nx);
      if (j + kAhead <= ny) __builtin_prefetch(row + kAhead * static_cast<std::size_t>(nx));
      float* t = tile.data() + static_cast<std::size_t>(j - 1);
      for (int c = 0; c < w; ++c) t[static_cast<std::size_t>(c) * stride] = row[c];
    }
    for (int c = 0; c < w; ++c) {
      plan_shear_line(i0 + c, cx, factor, nsub, ny, plans.data());
      float* col = tile.data() + static_cast<std::size_t>(c) * stride;
      std::copy(col, col + ny, line.data());
      shear_line(line.data(), ny, col, plans.data(), nsub, fill);
    }
    for (int j = 1; j <= ny; ++j) {
      float* row = img + at(i0, j, nx);
      if (j + kAhead <= ny) __builtin_prefetch(row + kAhead * static_cast<std::size_t>(nx), 1);
      const float* t = tile.data() + static_cast<std::size_t>(j - 1);
      for (int c = 0; c < w; ++c) row[c] = t[static_cast<std::size_t>(c) * stride];
    }
  }
}

void shift_rows(float* img, int nx, int ny, float sx, float fill) {
  const LineShift p = plan_shift(nx, sx);
  std::vector<float> in(static_cast<std::size_t>(nx));
  for (int j = 1; j <= ny; ++j) {
    float* row = img + at(1, j, nx);
    std::copy(row, row + nx, in.data());
    put_shifted(p, in.data(), nx, row, fill, [](float& o, float v) { o = v; });
  }
}

// Every column shifted by the same sy: output row q takes rows q + a and
// q + b, so the rows are made whole, in the order that reads each source row
// before it is overwritten (downwards when the sources lie below).
void shift_columns(float* img, int nx, int ny, float sy, float fill) {
  const LineShift p = plan_shift(ny, sy);
  const std::size_t unx = static_cast<std::size_t>(nx);
  auto row = [img, unx](int q) { return img + static_cast<std::size_t>(q) * unx; };
  auto make_row = [&](int q) {
    float* o = row(q);
    if (q < p.lo || q > p.hi) {
      std::fill(o, o + nx, fill);
    } else if (p.whole) {
      if (p.a != 0) std::copy(row(q + p.a), row(q + p.a) + nx, o);
    } else {
      const float* sa = row(q + p.a);
      const float* sb = row(q + p.b);
      const float g = p.g, f = p.f;
      for (std::size_t i = 0; i < unx; ++i) o[i] = g * sa[i] + f * sb[i];
    }
  };
  const bool down = p.whole ? p.a < 0 : p.b < 0;
  if (down) {
    for (int q = ny - 1; q >= 0; --q) make_row(q);
  } else {
    for (int q = 0; q < ny; ++q) make_row(q);
  }
}

}  // namespace

void rotate_img__shift_(const float* in, int n, float* out, float s, float fill) {
  // A shift of more than the line (or not a number) leaves only fill.
  put_shifted(plan_shift(n, s), in, n, out, fill, [](float& o, float v) { o = v; });
}

void rotate_img__shiftxy_(float* img, int nx, int ny, float sx, float sy, float fill) {
  if (nx < 1 || ny < 1) return;
  shift_columns(img, nx, ny, sy, fill);
  shift_rows(img, nx, ny, sx, fill);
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
  if (nx < 1) return;
  // Row j takes row 2 cy - j: the rows are exchanged in pairs, whole, and a
  // row whose partner is off the image (nobody's partner on it) is filled.
  for (int j = 1; j <= ny; ++j) {
    float* row = img + at(1, j, nx);
    const long src = 2L * cy - j;
    if (src < 1 || src > ny)
      std::fill(row, row + nx, fill);
    else if (j < src)
      std::swap_ranges(row, row + nx, img + at(1, static_cast<int>(src), nx));
  }
}

void rotate_img__transpose_(float* img, int nx, int ny, int cx, int cy, float fill) {
  // The pixels (x, y) and (y - cy + cx, x - cx + cy) are exchanged in place,
  // each pair once. The pairing is its own inverse, so a pixel whose partner
  // is off the image is nobody's partner on it, and takes the fill value
  // whichever side of the diagonal it lies on. The exchanges and fills touch
  // disjoint pixels, so they may come in any order: square blocks, whose
  // partners lie in a block the cache holds too.
  constexpr int kBlock = 64;
  for (int y0 = 1; y0 <= ny; y0 += kBlock) {
    const int y1 = std::min(ny, y0 + kBlock - 1);
    for (int x0 = 1; x0 <= nx; x0 += kBlock) {
      const int x1 = std::min(nx, x0 + kBlock - 1);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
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
  if (nx < 1 || ny < 1) return;
  const float pi = 3.1415927f;
  const float rad = angle * pi / 180.0f;
  const float t = std::tan(rad / 2.0f), s = std::sin(rad);
  shear_rows(img, nx, ny, cy, -t, fill, nsub);
  shear_columns(img, nx, ny, cx, s, fill, nsub);
  shear_rows(img, nx, ny, cy, -t, fill, nsub);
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
