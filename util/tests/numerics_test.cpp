#include "util/numerics.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace util;

TEST(Hunt, Brackets) {
  const float asc[] = {1, 2, 3, 4};
  const float desc[] = {4, 3, 2, 1};
  struct Case {
    const float* t;
    float x;
    int guess;
    int want;
  } cases[] = {{asc, 2.5f, 0, 2}, {asc, 2.5f, 1, 2}, {asc, 2.5f, 4, 2}, {asc, 2.5f, 9, 2},
               {asc, 0.5f, 2, 0}, {asc, 4.5f, 2, 4}, {asc, 4.0f, 0, 3}, {asc, 4.0f, 4, 4},
               {desc, 2.5f, 0, 2}, {desc, 2.5f, 3, 2}};
  for (const Case& c : cases) {
    int j = c.guess;
    hunt_(c.t, 4, c.x, j);
    EXPECT_EQ(j, c.want) << "x=" << c.x << " guess=" << c.guess;
    const double t8[] = {c.t[0], c.t[1], c.t[2], c.t[3]};
    int j8 = c.guess;
    hunt8_(t8, 4, c.x, j8);
    EXPECT_EQ(j8, c.want);
  }
}

TEST(Locate, Bisection) {
  const float t[] = {1, 2, 3, 4};
  int j = -1;
  locate_(t, 4, 2.0f, j);
  EXPECT_EQ(j, 1);
  locate_(t, 4, 2.0001f, j);
  EXPECT_EQ(j, 2);
}

TEST(LinInterpolate, SegmentsAndExtension) {
  reset_numerics_for_tests();
  const float x[] = {1, 2, 3};
  const float y[] = {10, 20, 40};
  struct Case {
    float x0, want;
  } cases[] = {{2.5f, 30}, {0, 0}, {4, 60}, {1.5f, 15}, {3, 40}, {1, 10}};
  for (const Case& c : cases) {
    float y0 = -1;
    lin_interpolate_(x, y, 3, c.x0, y0);
    EXPECT_FLOAT_EQ(y0, c.want) << c.x0;
  }
}

TEST(LinInterpolate, TwoPointTableInterpolates) {
  reset_numerics_for_tests();
  const float x[] = {1, 3};
  const float y[] = {10, 30};
  float y0 = 0;
  lin_interpolate_(x, y, 2, 2.0f, y0);
  EXPECT_FLOAT_EQ(y0, 20);
  lin_interpolate_(x, y, 2, 5.0f, y0);
  EXPECT_FLOAT_EQ(y0, 50);
}

TEST(LinInterpolate, EqualAbscissaeGiveLeftValue) {
  reset_numerics_for_tests();
  const float x[] = {1, 2, 2, 3};
  const float y[] = {1, 5, 7, 9};
  float y0 = 0;
  lin_interpolate_(x, y, 4, 2.0f, y0);
  // hunt lands on the bracket (2,3) or (2,2); both start at a y of the pair at x=2
  EXPECT_TRUE(y0 == 5.0f || y0 == 7.0f);
}

TEST(Sorts, HeapsortsAndIndex) {
  float ra[] = {3, 1, 2};
  float rb[] = {30, 10, 20};
  sort2_(3, ra, rb);
  EXPECT_EQ(ra[0], 1);
  EXPECT_EQ(ra[1], 2);
  EXPECT_EQ(ra[2], 3);
  EXPECT_EQ(rb[0], 10);
  EXPECT_EQ(rb[1], 20);
  EXPECT_EQ(rb[2], 30);
  const float arr[] = {3, 1, 2};
  int idx[3];
  indexx_(3, arr, idx);
  EXPECT_EQ(idx[0], 2);
  EXPECT_EQ(idx[1], 3);
  EXPECT_EQ(idx[2], 1);
  float many[] = {5, -1, 9, 3, 3, 0, 7, 2, 8, 1};
  sort_(10, many);
  for (int i = 1; i < 10; ++i) EXPECT_LE(many[i - 1], many[i]);
}

TEST(Sorts, FewerThanTwoValuesUntouched) {
  float one[] = {7};
  sort_(1, one);
  EXPECT_EQ(one[0], 7);
  sort_(0, nullptr);
  float rb[] = {1};
  sort2_(1, one, rb);
  int idx[1] = {0};
  indexx_(1, one, idx);
  EXPECT_EQ(idx[0], 1);
}

TEST(Weights, Linear) {
  float w1, w2;
  get_weights_(1.5f, 1, 2, w1, w2);
  EXPECT_FLOAT_EQ(w1, 0.5f);
  EXPECT_FLOAT_EQ(w2, 0.5f);
  get_weights_(3, 1, 2, w1, w2);
  EXPECT_FLOAT_EQ(w1, -1);
  EXPECT_FLOAT_EQ(w2, 2);
}

TEST(Cldj, Dates) {
  struct Case {
    int y, m, d, status;
    double mjd;
  } cases[] = {{1858, 11, 17, 0, 0},   {2000, 1, 1, 0, 51544}, {1999, 2, 29, 3, 51238},
               {2000, 2, 29, 0, 51603}, {2000, 13, 1, 2, -5},  {-4700, 1, 1, 1, -5}};
  for (const Case& c : cases) {
    double mjd = -5;
    int st = -1;
    sla_cldj_(c.y, c.m, c.d, mjd, st);
    EXPECT_EQ(st, c.status) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(mjd, c.mjd);
  }
}
