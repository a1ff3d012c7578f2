#pragma once
// Good-time intervals: the GTI reader shared by the key-value programs and the
// good-time test with its own process-global table.
#include <cstddef>
#include <string>
#include <vector>

namespace kvpar {

// Interval j is the open interval (start, stop); an empty or inverted one
// contains no time.
struct Interval {
  double start = 0.0;
  double stop = 0.0;
};

// Used when the parameter file names no GTI file.
constexpr double kAllGoodStart = 0.0;
constexpr double kAllGoodStop = 999999999.0;
// Capacity of the good-time test's own table.
constexpr int kGoodTimeMaxGti = 16384;

// Where read_ggti_ took its list from.
enum class GtiSource { kAllGood, kText, kFits };

// Fills gti (ngti intervals, at most maxgti) from the file named by gti_file
// (alias gtifile) in the parameter file; the all-good interval when there is
// none. fits: true when read from a FITS table. Stops the program (status 1)
// on a fatal error. All messages on standard output.
void read_ggti_(std::vector<Interval>& gti, int maxgti, int& ngti, bool& fits,
                GtiSource* source = nullptr);

// True when t lies strictly inside one of the intervals of the test's own
// table, which is read with read_ggti_ (capacity kGoodTimeMaxGti) at the
// first call and kept for the life of the process.
bool if_goodttime_(double t);

// The number of whole seconds s = s1, s1 + 1, ..., s2 (s1 and s2 integral)
// for which if_goodttime_(s) is true, with the same effect on the test's
// last-question cache as asking them in ascending order; without asking one
// by one. The count is a whole number held in a double: a bin may be longer
// than any integer counter.
double count_good_seconds(double s1, double s2);

struct GoodTimeState {
  std::vector<Interval> ggti;  // as read
  int ngti = 0;
  bool first_time = true;
  double tt0 = -123456.0;
  bool if_goodttime0 = false;
  // The union of the intervals as disjoint open intervals, sorted, for a
  // bracketing search; answers are those of a scan over ggti.
  std::vector<double> lo, hi;
  std::size_t cursor = 0;
};
// The good-time part of the subsystem's state (kvpar_state().goodtime).
GoodTimeState& goodtime_state();
void reset_goodtime_for_tests();
// Loads the test's table from the given intervals instead of the GTI file.
void load_goodtime_table(const std::vector<Interval>& gti);

// The union of open intervals as disjoint sorted open intervals: empty,
// inverted and NaN intervals dropped, overlapping ones merged; touching ones
// ((a, b) and (b, c)) stay apart, as the time b is in neither. With
// keep_empty, an empty interval (a, a) that lies between others, not inside
// one, stays in its place: a list in time order then comes back as it is.
std::vector<Interval> disjoint_sorted(const std::vector<Interval>& gti, bool keep_empty = false);

}  // namespace kvpar
