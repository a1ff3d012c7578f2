/*
 * Finds the bracket of a value in a monotonic table, interpolates linearly on it, sorts arrays in
 * place or by index, and turns a Gregorian date into a day number. The searches share one
 * convention: positions are 1-based, and 0 and n stand for the two outer sides. lin_interpolate_
 * feeds the bracket of its previous call to hunt_ as the guess, through one object that lives as
 * long as the process. The three sorts run the same heapsort and differ only in what they load,
 * store and compare.
 */
#include "util/numerics.h"

#include <cmath>
#include <cstdio>

#include "util/messages.h"
#include "util/program_exit.h"

namespace util {

// The weights sum to 1 and w1 belongs to x1: x = 2.5 between 2 and 4 gives 0.75 and 0.25. An x
// outside the pair makes one weight negative, and x1 must differ from x2 because their difference
// is the divisor.
void get_weights_(float x, float x1, float x2, float& w1, float& w2) {
  w1 = (x2 - x) / (x2 - x1);
  w2 = (x - x1) / (x2 - x1);
}

void get_weights8_(double x, double x1, double x2, double& w1, double& w2) {
  w1 = (x2 - x) / (x2 - x1);
  w2 = (x - x1) / (x2 - x1);
}

namespace {

template <typename T>
void hunt_impl(const T* xx1, int n, T x, int& jlo) {
  // An empty table has no element to compare with; everything lies below it.
  if (n < 1) {
    jlo = 0;
    return;
  }
  // xx1 is used 1-based below.
  auto xx = [xx1](int j) { return xx1[j - 1]; };
  const bool ascnd = xx(n) > xx(1);
  int jhi;
  if (jlo <= 0 || jlo > n) {
    jlo = 0;
    jhi = n + 1;
  } else {
    // The step doubles until x is enclosed: in 10, 20, 30, 40, 50 with x = 35 and a guess of 1,
    // jhi goes to 2, then 4, and the bisection of 2..4 ends at 3.
    int inc = 1;
    if ((x >= xx(jlo)) == ascnd) {
      while (true) {
        jhi = jlo + inc;
        if (jhi > n) {
          jhi = n + 1;
          break;
        }
        if ((x >= xx(jhi)) == ascnd) {
          jlo = jhi;
          inc += inc;
        } else {
          break;
        }
      }
    } else {
      jhi = jlo;
      while (true) {
        jlo = jhi - inc;
        if (jlo < 1) {
          jlo = 0;
          break;
        }
        if ((x < xx(jlo)) == ascnd) {
          jhi = jlo;
          inc += inc;
        } else {
          break;
        }
      }
    }
  }
  while (jhi - jlo > 1) {
    int jm = (jhi + jlo) / 2;
    if ((x > xx(jm)) == ascnd)
      jlo = jm;
    else
      jhi = jm;
  }
}

}  // namespace

void hunt_(const float* xx, int n, float x, int& jlo) { hunt_impl(xx, n, x, jlo); }
void hunt8_(const double* xx, int n, double x, int& jlo) { hunt_impl(xx, n, x, jlo); }

void locate_(const float* xx1, int n, float x, int& j) {
  if (n < 1) {
    j = 0;
    return;
  }
  auto xx = [xx1](int k) { return xx1[k - 1]; };
  const bool ascnd = xx(n) > xx(1);
  int jl = 0, ju = n + 1;
  while (ju - jl > 1) {
    int jm = (ju + jl) / 2;
    if ((x > xx(jm)) == ascnd)
      jl = jm;
    else
      ju = jm;
  }
  j = jl;
}

LinInterpolateState& lin_interpolate_state() {
  static LinInterpolateState state;
  return state;
}

void reset_numerics_for_tests() { lin_interpolate_state() = LinInterpolateState{}; }

void lin_interpolate_(const float* x1, const float* y1, int n, float x0, float& y0) {
  auto x = [x1](int k) { return x1[k - 1]; };
  auto y = [y1](int k) { return y1[k - 1]; };
  int& kept = lin_interpolate_state().kept_bracket;
  if (n < 2) {
    // No segment to interpolate on (and, for an empty table, nothing to read).
    std::fflush(stdout);
    say_err("unexpected error in lin_interpolate");
    stop(1);
  }
  if (x0 <= x(1)) {
    kept = 1;
  } else if (x0 >= x(n)) {
    kept = n - 1;
  } else if (n == 2) {
    // A one-point search table has no direction; the only segment is the bracket.
    kept = std::isnan(x0) ? 0 : 1;
  } else {
    if (kept < 2 || kept > n - 1) kept = n / 2;
    // Searching only n - 1 points keeps the result at n - 1 or less, so x(i + 1) below exists.
    hunt_(x1, n - 1, x0, kept);
  }
  const int i = kept;
  if (i < 1 || i > n - 1) {
    std::fflush(stdout);
    say_err("unexpected error in lin_interpolate");
    stop(1);
  }
  // Two equal abscissas would divide by zero; the left ordinate is used instead.
  if (x(i + 1) == x(i)) {
    y0 = y(i);
  } else {
    y0 = y(i) + ((x0 - x(i)) * (y(i + 1) - y(i))) / (x(i + 1) - x(i));
  }
}

namespace {

// The Numerical Recipes heapsort over 1-based positions: key(i) reads the key
// at position i, the element type E carries whatever moves with the key.
template <typename E, typename Key, typename Load, typename Store>
void nr_heapsort(int n, Key key, Load load, Store store) {
  if (n < 2) return;
  int l = n / 2 + 1;
  int ir = n;
  while (true) {
    E taken;
    // While l > 1 this builds the heap from the last parent down; afterwards the largest element,
    // at position 1, moves out to ir and the heap shrinks by one.
    if (l > 1) {
      --l;
      taken = load(l);
    } else {
      taken = load(ir);
      store(ir, load(1));
      --ir;
      if (ir == 1) {
        store(1, taken);
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= ir) {
      if (j < ir && key(load(j)) < key(load(j + 1))) ++j;
      if (key(taken) < key(load(j))) {
        store(i, load(j));
        i = j;
        j += j;
      } else {
        j = ir + 1;
      }
    }
    store(i, taken);
  }
}

}  // namespace

void sort_(int n, float* ra) {
  nr_heapsort<float>(
      n, [](float v) { return v; }, [ra](int i) { return ra[i - 1]; },
      [ra](int i, float v) { ra[i - 1] = v; });
}

void sort2_(int n, float* ra, float* rb) {
  struct Pair {
    float a, b;
  };
  nr_heapsort<Pair>(
      n, [](const Pair& p) { return p.a; }, [ra, rb](int i) { return Pair{ra[i - 1], rb[i - 1]}; },
      [ra, rb](int i, const Pair& p) {
        ra[i - 1] = p.a;
        rb[i - 1] = p.b;
      });
}

void indexx_(int n, const float* arr, int* indx) {
  // arr itself stays unmoved: 30, 10, 20 gives the indices 2, 3, 1.
  for (int j = 1; j <= n; ++j) indx[j - 1] = j;
  nr_heapsort<int>(
      n, [arr](int idx) { return arr[idx - 1]; }, [indx](int i) { return indx[i - 1]; },
      [indx](int i, int v) { indx[i - 1] = v; });
}

void sla_cldj_(int iy, int im, int id, double& djm, int& j) {
  static const int mtab[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  j = 0;
  // This bound keeps yp + 4712 and yp + 4900 positive, so the integer divisions below round down.
  if (iy < -4699) {
    j = 1;
    return;
  }
  if (im < 1 || im > 12) {
    j = 2;
    return;
  }
  int days = mtab[im - 1];
  if (im == 2 && (iy % 4 == 0) && (iy % 100 != 0 || iy % 400 == 0)) days = 29;
  if (id < 1 || id > days) j = 3;
  // January and February count as months 10 and 11 of the year before, which puts the leap day
  // last. For day 1 of month 1 of year 2000, yp is 1999 and the terms 2451192 + 306 - 51 + 1 -
  // 2399904 give 51544.
  const int yp = iy - (12 - im) / 10;
  djm = static_cast<double>((1461 * (yp + 4712)) / 4 + (306 * ((im + 9) % 12) + 5) / 10 -
                            (3 * ((yp + 4900) / 100)) / 4 + id - 2399904);
}

}  // namespace util
