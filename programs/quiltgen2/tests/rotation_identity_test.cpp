// The rotation works along rows and in cache-sized tiles of columns, with
// each line's interpolation weights found once; its images must be, bit for
// bit, those of the plain rotation that shifts one work line at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"
#include "programs/quiltgen2/tests/plain_rotation.h"

namespace {

// An image with a chip-like plateau, a block of negative zeros (a sum that
// starts from 0 turns them positive), negative values and a ramp of
// fractions, so that no interpolation weight hides behind equal neighbours.
std::vector<float> test_image(int nx, int ny) {
  std::vector<float> img(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny));
  std::uint32_t r = 12345u;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      r = r * 1664525u + 1013904223u;
      float v;
      if (i > nx / 5 && i < nx / 2 && j > ny / 6 && j < ny / 2)
        v = 1.25f;
      else if (i >= nx / 2 && j >= ny / 2)
        v = -0.0f;
      else if ((i + j) % 7 == 0)
        v = -static_cast<float>(r >> 20) / 1024.0f;
      else
        v = static_cast<float>(r >> 8) / 65536.0f;
      img[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(nx)] = v;
    }
  }
  return img;
}

struct Turn {
  int nx, ny;
  float xc, yc, angle, fill;
  int nsub;
};

std::string describe(const Turn& t) {
  std::ostringstream s;
  s << t.nx << "x" << t.ny << " about (" << t.xc << ", " << t.yc << ") by " << t.angle
    << ", fill " << t.fill << ", nsub " << t.nsub;
  return s.str();
}

// The number of pixels whose bits differ between the two rotations, and the
// number of pixels the rotation changed at all.
void compare(const Turn& t, long& differ, long& changed) {
  const std::vector<float> before = test_image(t.nx, t.ny);
  std::vector<float> plain = before, fast = before;
  plain_rotation::rotate(plain.data(), t.nx, t.ny, t.xc, t.yc, t.angle, t.fill, t.nsub);
  quiltgen2::rotate_img_main_(fast.data(), t.nx, t.ny, t.xc, t.yc, t.angle, t.fill, t.nsub);
  differ = changed = 0;
  for (std::size_t p = 0; p < before.size(); ++p) {
    if (std::memcmp(&plain[p], &fast[p], sizeof(float)) != 0) ++differ;
    if (std::memcmp(&plain[p], &before[p], sizeof(float)) != 0) ++changed;
  }
}

TEST(RotationIdentity, TurnedImageEqualsThePlainRotation) {
  // Every quarter-turn branch and its edges, shears of both signs, a tiny
  // one and angles outside -180..180.
  const float angles[] = {0.0f,   1e-4f,  10.0f,  -10.0f, 35.0f,  -35.0f, 44.99f, 45.0f,
                          -45.0f, 60.0f,  90.0f,  -90.0f, 100.0f, 135.0f, -135.0f, 150.0f,
                          180.0f, -180.0f, -190.0f, 270.0f, 400.0f, -537.5f};
  struct Size {
    int nx, ny;
  } sizes[] = {{1, 1}, {2, 3}, {7, 7}, {16, 16}, {17, 9}, {40, 23}, {23, 40}, {130, 130}};
  std::vector<Turn> turns;
  for (const Size& z : sizes) {
    const float cx = static_cast<float>(z.nx) * 0.5f, cy = static_cast<float>(z.ny) * 0.5f;
    // Whole, half, a chip map's 1/16, one just outside the image and one so
    // far that lines shift off it entirely.
    const float centres[][2] = {{std::round(cx), std::round(cy)},
                                {cx + 0.5f, cy},
                                {cx + 0.4375f, cy + 0.4375f},
                                {-2.3f, static_cast<float>(z.ny) + 4.6f},
                                {-3.0f * static_cast<float>(z.nx), 4.0f * static_cast<float>(z.ny)}};
    for (float angle : angles)
      for (const auto& c : centres) turns.push_back({z.nx, z.ny, c[0], c[1], angle, 0.0f, 3});
  }
  // Other sub-step counts and fill values, one and two per shear included.
  for (int nsub : {1, 2, 4, 5})
    for (float angle : {-35.0f, 20.0f, 110.0f, -160.0f})
      for (float fill : {0.0f, -1.0f, -0.0f}) turns.push_back({41, 29, 20.25f, 14.0f, angle, fill, nsub});
  // Maps of the sizes the chip-map makers turn: bins 8 and 4 about their
  // reference pixels, and one that does not fill a whole tile of columns.
  turns.push_back({1025, 1025, 512.4375f, 512.4375f, -35.0f, 0.0f, 3});
  turns.push_back({1025, 1025, 512.4375f, 512.4375f, 123.0f, 0.0f, 3});
  turns.push_back({2049, 2049, 1024.375f, 1024.375f, -17.5f, 0.0f, 3});
  turns.push_back({1000, 333, 500.0f, 166.5f, 30.0f, -1.0f, 3});

  long changed_total = 0;
  for (const Turn& t : turns) {
    long differ = 0, changed = 0;
    compare(t, differ, changed);
    EXPECT_EQ(differ, 0) << describe(t);
    changed_total += changed;
  }
  EXPECT_GT(changed_total, 1000000);
}

// The image shift on its own, at whole and fractional shifts of both signs,
// up to and past the image's sides.
TEST(RotationIdentity, ShiftedImageEqualsThePlainShift) {
  const int nx = 37, ny = 21;
  const float shifts[] = {0.0f, 0.5f,  -0.5f, 0.4375f, 1.0f, -1.0f, 2.0f,  -3.0f, 1.75f, -7.25f,
                          20.5f, 21.0f, 22.0f, -22.0f, 36.5f, 38.0f, -38.5f, 1e30f};
  for (float sx : shifts) {
    for (float sy : shifts) {
      std::vector<float> plain = test_image(nx, ny), fast = plain;
      plain_rotation::shiftxy(plain.data(), nx, ny, sx, sy, -2.0f);
      quiltgen2::rotate_img__shiftxy_(fast.data(), nx, ny, sx, sy, -2.0f);
      EXPECT_EQ(std::memcmp(plain.data(), fast.data(), sizeof(float) * plain.size()), 0)
          << "shift " << sx << ", " << sy;
    }
  }
}

}  // namespace
