// demostat: a short summary of table columns, for the main job's reports.
//
//   demostat FILE[EXT] ITEM...
//
// An ITEM is a column name: the number of rows, the range and mean of all
// values, the mean and median of the positive ones, and how many are -1 and
// 0; "sum:COLUMN": the column's sum; "key:NAME": the keyword's value.
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Exits with 2 when arguments are missing, 1 on a CFITSIO error and 0 otherwise. Items are handled
// and printed in command-line order, so the lines of earlier items have already gone out when a
// later one fails.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: demostat FILE[EXT] COLUMN...\n");
    return 2;
  }
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, argv[1], READONLY, &status);
  long nrows = 0;
  int hdutype = 0;
  fits_get_hdu_type(f, &hdutype, &status);
  // An image has no rows, so nrows stays 0 there and key: items still work on it. CFITSIO calls
  // return at once while status is non-zero, which lets the single check below cover the open and
  // both queries.
  if (hdutype != IMAGE_HDU) fits_get_num_rows(f, &nrows, &status);
  if (status) {
    fits_report_error(stderr, status);
    return 1;
  }
  for (int a = 2; a < argc; ++a) {
    const std::string item = argv[a];
    if (item.rfind("key:", 0) == 0) {
      char value[FLEN_VALUE] = {0};
      fits_read_keyword(f, item.c_str() + 4, value, nullptr, &status);
      if (status) {
        fits_report_error(stderr, status);
        return 1;
      }
      // CFITSIO hands back the value as the card spells it, so a string keyword prints with its
      // quotes.
      std::printf("%s = %s\n", item.c_str() + 4, value);
      continue;
    }
    const bool only_sum = item.rfind("sum:", 0) == 0;
    char* name = argv[a] + (only_sum ? 4 : 0);
    int col = 0;
    fits_get_colnum(f, CASEINSEN, name, &col, &status);
    std::vector<double> v(static_cast<std::size_t>(nrows));
    if (nrows > 0) fits_read_col(f, TDOUBLE, col, 1, 1, nrows, nullptr, v.data(), nullptr, &status);
    if (status) {
      fits_report_error(stderr, status);
      int s = 0;
      fits_close_file(f, &s);
      return 1;
    }
    // Starting from the infinities makes the first number both minimum and maximum. If no number
    // turns up, the test on n below prints 0 instead.
    double lo = HUGE_VAL, hi = -HUGE_VAL, sum = 0, psum = 0;
    long npos = 0, nminus1 = 0, nzero = 0, nnan = 0;
    for (double x : v) {
      if (std::isnan(x)) {
        ++nnan;
        continue;
      }
      lo = std::fmin(lo, x);
      hi = std::fmax(hi, x);
      sum += x;
      if (x > 0) {
        psum += x;
        ++npos;
      } else if (x == 0) {
        // Negative values other than -1 fall into none of the three counts but still enter the
        // range, sum and mean.
        ++nzero;
      } else if (x == -1) {
        ++nminus1;
      }
    }
    const long n = nrows - nnan;
    if (only_sum) {
      std::printf("%s: sum %.6g over %ld rows\n", name, sum, nrows);
      continue;
    }
    std::vector<double> pos;
    for (double x : v)
      if (x > 0) pos.push_back(x);
    double median = 0;
    if (!pos.empty()) {
      // Only the middle element is put in its sorted place, which is cheaper than a sort. With an
      // even count this is the upper of the two middle values: 1, 2, 3, 10 gives 3.
      std::nth_element(pos.begin(), pos.begin() + static_cast<long>(pos.size() / 2), pos.end());
      median = pos[pos.size() / 2];
    }
    std::printf("%s: %ld rows, min %.6g, max %.6g, mean %.6g; %ld positive (mean %.6g, median %.6g), %ld equal to 0, "
                "%ld equal to -1%s\n",
                argv[a], nrows, n ? lo : 0.0, n ? hi : 0.0, n ? sum / n : 0.0, npos,
                npos ? psum / npos : 0.0, median, nzero, nminus1,
                nnan ? (", " + std::to_string(nnan) + " not a number").c_str() : "");
  }
  fits_close_file(f, &status);
  return 0;
}
