#pragma once
// Table search, interpolation, heapsorts and the calendar conversion.
// Tables are passed as pointers to their first element with their size n;
// the bracket indices that the routines return are 1-based (0 and n mean
// "below" and "above" the table), as the callers' tables are indexed.
#include <cstdint>

namespace util {

void get_weights_(float x, float x1, float x2, float& w1, float& w2);
void get_weights8_(double x, double x1, double x2, double& w1, double& w2);

// jlo: a guess on entry, the bracket on return.
void hunt_(const float* xx, int n, float x, int& jlo);
void hunt8_(const double* xx, int n, double x, int& jlo);
void locate_(const float* xx, int n, float x, int& j);

// Linear interpolation in an ascending table of n >= 2 points, extending the
// end segments. Keeps one bracket for the whole process (see reset below).
void lin_interpolate_(const float* x, const float* y, int n, float x0, float& y0);

void sort_(int n, float* ra);
void sort2_(int n, float* ra, float* rb);
// indx receives 1-based indices.
void indexx_(int n, const float* arr, int* indx);

// Modified Julian Date at 0 h of a Gregorian date; status 0, or 1 (bad
// year), 2 (bad month), 3 (bad day; mjd still set).
void sla_cldj_(int year, int month, int day, double& mjd, int& status);

struct LinInterpolateState {
  int kept_bracket = 0;
};
LinInterpolateState& lin_interpolate_state();
void reset_numerics_for_tests();

}  // namespace util
