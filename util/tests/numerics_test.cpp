/*
 * Checks table search, linear interpolation, sorting, interpolation weights and calendar
 * conversion against small hand-computed cases. Search results count table points from one, with 0
 * meaning before the first point and n after the last. Most results come back through reference
 * arguments, so tests preset them with marker values to show what a call wrote or left alone.
 * Interpolation keeps its bracket between calls, which makes call order part of what is tested,
 * and its error exits run under a helper that captures status and stderr.
 */
#include "util/numerics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "util/program_exit.h"
#include "util/tests/stderr_run.h"

using namespace util;

TEST(Hunt, Brackets) {
  const float asc[] = {1, 2, 3, 4};
  const float desc[] = {4, 3, 2, 1};
  struct Case {
    // The guess is where the hunt starts, and 0 or 9 may lie outside the table. For 2.5 the answer
    // is 2, between the second and third points. At the last value the start matters: 4.0 gives 3
    // from guess 0 but 4 from guess 4.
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
    // The same table in double must lead hunt8_ to the same bracket as the float search.
    const double t8[] = {c.t[0], c.t[1], c.t[2], c.t[3]};
    int j8 = c.guess;
    hunt8_(t8, 4, c.x, j8);
    EXPECT_EQ(j8, c.want);
  }
}

TEST(Locate, Bisection) {
  const float t[] = {1, 2, 3, 4};
  int j = -1;
  // A value equal to a table point belongs to the bracket on its left, so 2.0 gives 1 and only
  // something larger, such as 2.0001, gives 2.
  locate_(t, 4, 2.0f, j);
  EXPECT_EQ(j, 1);
  locate_(t, 4, 2.0001f, j);
  EXPECT_EQ(j, 2);
}

TEST(LinInterpolate, SegmentsAndExtension) {
  const float x[] = {1, 2, 3};
  const float y[] = {10, 20, 40};
  // Outside the table the nearest end segment is extended: at 4 the last slope of 20 gives 40 + 20
  // = 60, and at 0 the first slope of 10 gives 10 - 10 = 0.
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
  const float x[] = {1, 3};
  const float y[] = {10, 30};
  float y0 = 0;
  lin_interpolate_(x, y, 2, 2.0f, y0);
  EXPECT_FLOAT_EQ(y0, 20);
  lin_interpolate_(x, y, 2, 5.0f, y0);
  EXPECT_FLOAT_EQ(y0, 50);
}

TEST(LinInterpolate, EqualAbscissaeGiveLeftValue) {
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
  // The input stays in place and idx receives positions counted from one: the smallest value, 1,
  // is at position 2, so the result is 2, 3, 1.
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
  // With one value there is nothing to order, yet the index must still be written, replacing the
  // preset 0 with 1.
  indexx_(1, one, idx);
  EXPECT_EQ(idx[0], 1);
}

TEST(Weights, Linear) {
  float w1, w2;
  get_weights_(1.5f, 1, 2, w1, w2);
  EXPECT_FLOAT_EQ(w1, 0.5f);
  EXPECT_FLOAT_EQ(w2, 0.5f);
  // Beyond the interval the weights extrapolate but still sum to one: w1 = (2 - 3) / (2 - 1) = -1
  // and w2 = (3 - 1) / (2 - 1) = 2.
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
    // A bad year (status 1) or month (status 2) leaves this -5 in place. A bad day (status 3)
    // still yields a date by running on: 29 February 1999 gives 51238, which is 1 March.
    double mjd = -5;
    int st = -1;
    sla_cldj_(c.y, c.m, c.d, mjd, st);
    EXPECT_EQ(st, c.status) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(mjd, c.mjd);
  }
}

namespace {
using Stopped = utiltest::ErrRun;
using utiltest::run_capturing_err;
}  // namespace

TEST(Hunt, SmallTablesAndGuesses) {
  const float one[] = {5};
  const struct {
    float x;
    int guess, want;
  } cases[] = {{4, 0, 1}, {4, 1, 1}, {5, 1, 0}, {6, 1, 0}, {6, 0, 0}};
  // A one-point table is not ascending, so it is searched as a descending one.
  for (const auto& c : cases) {
    int j = c.guess;
    hunt_(one, 1, c.x, j);
    EXPECT_EQ(j, c.want) << c.x << " " << c.guess;
  }
  // An empty table gives 0 whatever the guess was, and its null pointer is accepted.
  int j = 3;
  hunt_(nullptr, 0, 1.0f, j);
  EXPECT_EQ(j, 0);
  j = 3;
  hunt8_(nullptr, 0, 1.0, j);
  EXPECT_EQ(j, 0);
  locate_(nullptr, 0, 1.0f, j);
  EXPECT_EQ(j, 0);
  // Hunting from far guesses on a longer table.
  float t[100];
  // Point i, counted from one, holds the value i, so the expected bracket for an x strictly inside
  // is x truncated: 37.2 gives 37.
  for (int i = 0; i < 100; ++i) t[i] = static_cast<float>(i + 1);
  for (int guess : {1, 2, 50, 99, 100}) {
    for (float x : {0.5f, 1.0f, 1.5f, 37.2f, 99.9f, 100.0f, 150.0f}) {
      int jj = guess, jl = -1;
      hunt_(t, 100, x, jj);
      locate_(t, 100, x, jl);
      const int want = x < 1 ? 0 : (x > 100 ? 100 : static_cast<int>(x));
      if (x == 100.0f) {
        // Equal to the last value: the bisection's > puts it in the last bracket.
        EXPECT_TRUE(jj == 99 || jj == 100) << guess;
        EXPECT_EQ(jl, 99);
      } else if (x == 1.0f) {
        EXPECT_EQ(jl, 0);  // bisection compares with >
        EXPECT_TRUE(jj == 0 || jj == 1) << guess;
      } else {
        EXPECT_EQ(jj, want) << x << " from " << guess;
        EXPECT_EQ(jl, want) << x;
      }
    }
  }
}

TEST(LinInterpolate, KeptBracketFollowsRunsAndJumps) {
  float x[50], y[50];
  for (int i = 0; i < 50; ++i) {
    x[i] = static_cast<float>(i);
    y[i] = static_cast<float>(i * i);
  }
  // The order exercises the kept bracket: steps to the next segment, a jump up to 40.5, one back
  // to 3.5, then both ends and beyond.
  for (float x0 : {0.5f, 1.5f, 2.5f, 40.5f, 3.5f, 48.5f, 49.0f, 60.0f, -1.0f, 10.25f}) {
    float y0 = 0;
    lin_interpolate_(x, y, 50, x0, y0);
    int i = static_cast<int>(std::floor(x0));
    if (i < 0) i = 0;
    // The last segment starts at index 48, so 60 extends it: 2304 + 12 * 97 = 3468.
    if (i > 48) i = 48;
    const float want = y[i] + ((x0 - x[i]) * (y[i + 1] - y[i])) / (x[i + 1] - x[i]);
    EXPECT_EQ(y0, want) << x0;
  }
  // A table of another size after a long one: the kept bracket is reset.
  const float x3[] = {1, 2, 3};
  const float y3[] = {10, 20, 40};
  float y0 = 0;
  lin_interpolate_(x3, y3, 3, 2.5f, y0);
  EXPECT_EQ(y0, 30);
}

TEST(LinInterpolate, TwoPointTableAtAndBeyondItsEnds) {
  const float x[] = {1, 3};
  const float y[] = {10, 30};
  const struct {
    float x0, want;
  } cases[] = {{1, 10}, {3, 30}, {0, 0}, {2.5f, 25}, {-1, -10}};
  for (const auto& c : cases) {
    float y0 = -1;
    lin_interpolate_(x, y, 2, c.x0, y0);
    EXPECT_FLOAT_EQ(y0, c.want) << c.x0;
  }
  // Equal abscissae give the left value.
  const float xs[] = {2, 2};
  float y0 = 0;
  lin_interpolate_(xs, y, 2, 2.0f, y0);
  EXPECT_EQ(y0, 10);
}

TEST(LinInterpolate, UnexpectedErrorStops) {
  const float x[] = {1, 2, 3};
  const float y[] = {1, 2, 3};
  // NaN compares false with every number, so it fits no bracket; both table sizes must stop with
  // the same message.
  for (int n : {3, 2}) {
    const Stopped r = run_capturing_err([&] {
      float y0 = 0;
      lin_interpolate_(x, y, n, NAN, y0);
    });
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(r.err, "unexpected error in lin_interpolate\n") << n;
  }
  // Fewer than two points make no segment, so even an ordinary x0 ends the program with status 1.
  for (int n : {1, 0}) {
    const Stopped r = run_capturing_err([&] {
      float y0 = 0;
      lin_interpolate_(n == 0 ? nullptr : x, y, n, 1.0f, y0);
    });
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_EQ(r.err, "unexpected error in lin_interpolate\n") << n;
  }
}

TEST(Sorts, EqualKeysAndCompanions) {
  float ra[] = {2, 1, 2, 1, 3, 0};
  // Each companion is ten times its key plus a tag, so dividing by ten recovers the key. The order
  // among equal keys is left open.
  float rb[] = {20, 10, 21, 11, 30, 0};
  sort2_(6, ra, rb);
  const float want[] = {0, 1, 1, 2, 2, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ra[i], want[i]);
    EXPECT_EQ(std::floor(rb[i] / 10), ra[i]);  // each companion moved with its key
  }
  const float arr[] = {5, 5, 1, 9, 1};
  int idx[5];
  indexx_(5, arr, idx);
  // Index entries count from one, hence the extra -1 when reading arr.
  for (int i = 1; i < 5; ++i) EXPECT_LE(arr[idx[i - 1] - 1], arr[idx[i] - 1]);
  int seen = 0;
  // Each entry sets its own bit, so a repeated index would leave another bit clear and change the
  // total.
  for (int i : idx) seen |= 1 << i;
  EXPECT_EQ(seen, 0b111110);  // a permutation of 1..5
  float two[] = {2, 1};
  sort_(2, two);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  // The marker -4 shows that nothing is written for zero values.
  int idx0[1] = {-4};
  indexx_(0, arr, idx0);
  EXPECT_EQ(idx0[0], -4);
}

TEST(Weights, DoublePrecision) {
  double w1, w2;
  // The nearer end weighs more: w1 = 2 - 1.25 = 0.75, exact in binary, so plain equality works.
  get_weights8_(1.25, 1, 2, w1, w2);
  EXPECT_EQ(w1, 0.75);
  EXPECT_EQ(w2, 0.25);
  get_weights8_(0, 1, 2, w1, w2);
  EXPECT_EQ(w1, 2);
  EXPECT_EQ(w2, -1);
}

TEST(Cldj, MoreDates) {
  // Day 0 is flagged but counts back, so 0 February 2024 gives 60340, which is 31 January. The
  // year 1900 is not a leap year, so its 29 February becomes 1 March. Year -4699 is accepted,
  // while -4700 is refused in the earlier test.
  const struct {
    int y, m, d, status;
    double mjd;
  } cases[] = {{1900, 2, 29, 3, 15079}, {2000, 3, 1, 0, 51604}, {1999, 12, 31, 0, 51543},
               {2024, 2, 0, 3, 60340},  {-4699, 1, 1, 0, -2395215}, {2000, 0, 1, 2, -5}};
  for (const auto& c : cases) {
    double mjd = -5;
    int st = -1;
    sla_cldj_(c.y, c.m, c.d, mjd, st);
    EXPECT_EQ(st, c.status) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(mjd, c.mjd) << c.y << "-" << c.m << "-" << c.d;
  }
}
