/*
 * Gives the mirror's vignetting factor at an energy, off-axis angle and azimuth by interpolating
 * between the eight surrounding points of a grid. The first lookup loads the grid, from FITS or
 * else from RDB text, and prepares the transformed angles and axis searches that later lookups
 * share. The state also keeps the last brackets and weights, so an argument that has not changed
 * costs no new search. VignettingBand does the same for a fixed list of energies at one position:
 * its first energy goes through the ordinary lookup, the rest are computed from its own tables,
 * and the shared state is left as single calls would leave it.
 */
#include "calib/hrma_vignet.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

#include "calib/calcomments.h"
#include "calib/calib_fits.h"
#include "calib/calib_text.h"
#include "calib/finite.h"
#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace calib {

HrmaVignettingState& hrma_vignetting_state() {
  static HrmaVignettingState state;
  return state;
}

// The brackets have to go together with the grid: a have_e left true would let indices found in
// the old grid be used on a new one.
void reset_hrma_vignetting_for_tests() { hrma_vignetting_state() = HrmaVignettingState{}; }

namespace {

// The fixed grid of the RDB text form.
constexpr int kRdbThetas = 7;
// The 13 azimuths run from 0 to 360 in steps of 30. The last repeats the first, so that a value
// between 330 and 360 has an upper neighbour.
constexpr int kRdbPhis = 13;
constexpr float kRdbTheta0[kRdbThetas] = {0.0f, 2.0f, 5.0f, 10.0f, 15.0f, 20.0f, 25.0f};

// Flushing stdout first puts earlier normal output ahead of the error when both streams go to the
// same place.
[[noreturn]] void fatal_line(const std::string& line) {
  std::fflush(stdout);
  util::say_err(line);
  util::stop(1);
}

// Indices count from 1, with the angle varying fastest and the energy slowest. With 7 angles and
// 13 azimuths, (it, ip, ie) = (2, 3, 1) is element 1 + 7 * 2 = 15. The number of energies does not
// enter the formula, so energies can be cut off the end without moving the rest.
float& cell(VignettingGrid& g, int it, int ip, int ie) {
  return g.v[static_cast<std::size_t>((it - 1) + g.ntheta * ((ip - 1) + g.nphi * (ie - 1)))];
}

// The first-row vector of a column, its length the column's repeat count;
// every value a finite number.
std::vector<float> first_row_vector(fitsfile* f, const char* name, const std::string& file) {
  const int col = detail::column_number(f, name, file);
  int status = 0, typecode = 0;
  long repeat = 0, width = 0;
  fits_get_coltype(f, col, &typecode, &repeat, &width, &status);
  util::fits_check(status, file);
  std::vector<float> v(static_cast<std::size_t>(std::max(0L, repeat)));
  // A column of length 0 gives an empty vector here; the caller's size checks deal with it.
  if (!v.empty()) {
    int anynul = 0;
    float nulval = 0.0f;
    fits_read_col(f, TFLOAT, col, 1, 1, repeat, &nulval, v.data(), &anynul, &status);
    util::fits_check(status, file);
  }
  require_finite(v.data(), v.size(), name, "row 1 of the AXAF_VIGNET table (SHELL 1111) in " + file,
                 "element");
  return v;
}

// Every axis needs a segment to interpolate in, and must fit the grid's tables.
void check_axis(const char* what, int n, int capacity, const std::string& file) {
  // A bracket is a pair i1, i1 + 1 with i1 at most n - 1, which does not exist for fewer than 2
  // points.
  if (n < 2)
    util::exiterror_(std::string("fewer than 2 vignetting ") + what + " in " + file);
  if (n > capacity)
    util::exiterror_(std::string("more than ") + std::to_string(capacity) + " vignetting " +
                     what + " in " + file);
}

// Moves VIGNET(ie, it, ip) (energy fastest) into V(it, ip, ie), the last
// azimuth column taken from the first.
void read_hrma_vignetting_rearrange_(const std::vector<float>& vignet, VignettingGrid& g) {
  const long total = static_cast<long>(g.ne) * g.ntheta * g.nphi;
  if (total > kMaxVignValues)
    util::exiterror_("Too big a vignetting array in read_hrma_vignetting_rearrange");
  g.v.assign(static_cast<std::size_t>(total), 0.0f);
  // The file's order, also counted from 1: with 100 energies, the first energy at the second angle
  // and first azimuth is element 100.
  auto in = [&](int ie, int it, int ip) {
    return vignet[static_cast<std::size_t>((ie - 1) + g.ne * ((it - 1) + g.ntheta * (ip - 1)))];
  };
  for (int ie = 1; ie <= g.ne; ++ie)
    for (int it = 1; it <= g.ntheta; ++it) {
      // The source is never read at ip = nphi, because the file may not hold that azimuth.
      for (int ip = 1; ip <= g.nphi - 1; ++ip) cell(g, it, ip, ie) = in(ie, it, ip);
      cell(g, it, g.nphi, ie) = in(ie, it, 1);
    }
}

void read_hrma_vignetting_puta_(VignettingGrid& g, int it, int ip, int ie, float aeff) {
  cell(g, it, ip, ie) = aeff;
}

// Turns effective areas into ratios to the on-axis area of the same energy: 400 off axis against
// 800 on axis becomes 0.5. The on-axis reference is the cell at the first angle and first azimuth.
void read_hrma_vignetting_normalize_(VignettingGrid& g) {
  for (int ie = 1; ie <= g.ne; ++ie) {
    const float onaxis = cell(g, 1, 1, ie);
    if (onaxis == 0.0f)
      fatal_line((util::FreeLine() << "(read_hrma_vignetting:) zero onaxis for ie=" << ie).str());
    for (int ip = 1; ip <= g.nphi - 1; ++ip)
      for (int it = 2; it <= g.ntheta; ++it) cell(g, it, ip, ie) = cell(g, it, ip, ie) / onaxis;
  }
  // On axis the ratio is 1 at every azimuth by definition, so whatever the file held there for the
  // other azimuths is replaced.
  for (int ie = 1; ie <= g.ne; ++ie)
    for (int ip = 1; ip <= g.nphi; ++ip) cell(g, 1, ip, ie) = 1.0f;
  // The last azimuth was left out of the division above, so it has to be copied after it. The copy
  // makes 360 degrees agree exactly with 0.
  for (int ie = 1; ie <= g.ne; ++ie)
    for (int it = 1; it <= g.ntheta; ++it) cell(g, it, g.nphi, ie) = cell(g, it, 1, ie);
  // Cells that no row filled are still 0 and stop here, with their indices in the message. Rows
  // for 360 degrees, or for angle 0 away from azimuth 0, may be absent, since the steps above
  // supply them.
  for (int ie = 1; ie <= g.ne; ++ie)
    for (int ip = 1; ip <= g.nphi; ++ip)
      for (int it = 1; it <= g.ntheta; ++it)
        if (cell(g, it, ip, ie) < 0.001f)
          fatal_line((util::FreeLine() << "(read_hrma_vignetting:) vignetting=0 for it,ip,ie="
                                       << it << ip << ie << cell(g, it, ip, ie))
                         .str());
}

// On failure v keeps its old value and the caller skips the row.
bool read_word_number(const std::string& word, float& v) {
  std::vector<double> values;
  if (!util::read_free_numbers(word, 1, values)) return false;
  v = static_cast<float>(values[0]);
  return true;
}

void read_vignetting_rdb(const std::string& file, VignettingGrid& g) {
  std::ifstream in;
  detail::open_text_or_stop(file, in);
  const std::vector<std::string> words = util::splitwords_(detail::first_line(in, 100), 80);
  int cpos[4] = {0, 0, 0, 0};
  const char* names[4] = {"energy", "aeff", "theta", "phi"};
  for (std::size_t i = 0; i < words.size(); ++i)
    for (int c = 0; c < 4; ++c)
      if (words[i] == names[c]) cpos[c] = static_cast<int>(i) + 1;
  for (int c = 0; c < 4; ++c)
    if (cpos[c] == 0)
      util::exiterror_(std::string("Column '") + names[c] + "' is not found in RDB file " + file);
  // A row needs at least this many words for all four wanted columns to be present.
  const int m = std::max(std::max(cpos[0], cpos[1]), std::max(cpos[2], cpos[3]));

  g.ntheta = kRdbThetas;
  g.nphi = kRdbPhis;
  g.theta0.assign(kRdbTheta0, kRdbTheta0 + kRdbThetas);
  g.phi0.resize(kRdbPhis);
  for (int ip = 0; ip < kRdbPhis; ++ip) g.phi0[static_cast<std::size_t>(ip)] = 30.0f * ip;
  // The highest energy is known only after the last row, so the grid starts at full capacity and
  // is cut down afterwards.
  g.ne = kMaxVignEnergies;
  g.v.assign(static_cast<std::size_t>(kRdbThetas) * kRdbPhis * kMaxVignEnergies, 0.0f);
  int ne = 0;

  std::string line;
  std::getline(in, line);  // the RDB column-definition line
  const std::string table = "the RDB table " + file;
  // Counts every line after the column definitions, skipped ones included, so a message gives the
  // true position in the file.
  long row = 0;
  while (std::getline(in, line)) {
    ++row;
    // Lines that end in CR LF leave the CR behind, and it would become part of the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 100) line.resize(100);
    const std::vector<std::string> f = util::splitwords_(line, 80);
    // A line with too few words, such as a blank one, ends the table, whereas a long enough line
    // whose wanted words are not numbers is only skipped.
    if (static_cast<int>(f.size()) < m) break;
    float energy = 0, aeff = 0, theta = 0, phi = 0;
    if (!read_word_number(f[static_cast<std::size_t>(cpos[0] - 1)], energy) ||
        !read_word_number(f[static_cast<std::size_t>(cpos[1] - 1)], aeff) ||
        !read_word_number(f[static_cast<std::size_t>(cpos[2] - 1)], theta) ||
        !read_word_number(f[static_cast<std::size_t>(cpos[3] - 1)], phi))
      continue;
    require_finite(energy, "'energy'", row, table);
    require_finite(aeff, "'aeff'", row, table);
    require_finite(theta, "'theta'", row, table);
    require_finite(phi, "'phi'", row, table);
    // Angles beyond the fixed grid are passed over without an error, so a file that also covers 30
    // arcmin can still be used.
    if (theta >= 25.001f) continue;

    // The energy index is the energy in tenths of a keV: 1.5 gives 15. An energy of 1.55 rounds to
    // an index 0.05 keV away, far over the 0.001 allowed, and stops.
    const int ie = detail::nint(10.0f * energy);
    if (std::fabs(ie / 10.0f - energy) > 0.001f)
      util::exiterror_("(read_hrma_vignetting:) expect E=0.1*i keV in" + file);
    const int iphi = detail::nint(phi / 30.0f);
    if (std::fabs(phi - 30.0f * iphi) > 0.01f)
      util::exiterror_("(read_hrma_vignetting:) expect Phi=30*i deg in" + file);
    // 0 degrees is index 1, 90 degrees is index 4 and 360 degrees is index 13.
    const int ip = iphi + 1;
    int it = 0;
    if (theta < 4.99f) {
      const int k = detail::nint(theta / 2.0f);
      if (std::fabs(theta - 2.0f * k) > 0.01f)
        util::exiterror_("(read_hrma_vignetting:) expect theta=0,2,5,10.. in" + file);
      it = k + 1;
    } else {
      const int k = detail::nint(theta / 5.0f);
      if (std::fabs(theta - 5.0f * k) > 0.01f)
        util::exiterror_("(read_hrma_vignetting:) expect theta=0,2,5,10.. in" + file);
      // The offset is 2 because the 2 arcmin entry comes between 0 and 5: 5 arcmin gives k = 1 and
      // index 3, 25 arcmin gives k = 5 and index 7.
      it = k + 2;
    }
    // The grid indices come from the file: each must lie on the grid.
    if (ie < 1 || ie > kMaxVignEnergies)
      util::exiterror_("(read_hrma_vignetting:) energy " + util::free_number(energy) +
                       " keV is outside the 0.1..50 keV grid in " + file);
    if (ip < 1 || ip > kRdbPhis)
      util::exiterror_("(read_hrma_vignetting:) phi " + util::free_number(phi) +
                       " is outside 0..360 deg in " + file);
    if (it < 1 || it > kRdbThetas)
      util::exiterror_("(read_hrma_vignetting:) theta " + util::free_number(theta) +
                       " is outside 0..25 arcmin in " + file);
    // If two rows name the same cell, the later one stays.
    read_hrma_vignetting_puta_(g, it, ip, ie, aeff);
    ne = std::max(ne, ie);
  }
  if (ne < 2) util::exiterror_("fewer than 2 vignetting energies in " + file);
  // The real count has to be set before normalizing, which would otherwise stop at the unused
  // energies for their zero on-axis value. An energy step left out below the highest one stops
  // there too, so the file must cover every 0.1 keV from 0.1 upwards.
  g.ne = ne;
  g.v.resize(static_cast<std::size_t>(kRdbThetas) * kRdbPhis * static_cast<std::size_t>(ne));
  g.e0.resize(static_cast<std::size_t>(ne));
  for (int i = 1; i <= ne; ++i) g.e0[static_cast<std::size_t>(i - 1)] = 0.1f * i;
  read_hrma_vignetting_normalize_(g);
  util::say_err(util::FreeLine().operator<<("Reading mirror vignetting file done").str());
}

void show_vignetting_(const VignettingGrid& g) {
  util::FreeLine head;
  head << "theta=";
  for (int it = 1; it <= std::min(3, g.ntheta); ++it)
    head << g.theta0[static_cast<std::size_t>(it - 1)];
  util::say_out(head.str());
  // Four azimuths spread over the circle: 13 of them give indices 1, 3, 6 and 9. The lower limit
  // of 1 is for small grids, where the integer divisions can give 0.
  const int ips[4] = {1, std::max(1, g.nphi / 4), std::max(1, g.nphi / 2),
                      std::max(1, 3 * g.nphi / 4)};
  for (int ie : {1, g.ne}) {
    for (int it : {1, std::min(3, g.ntheta)}) {
      util::FreeLine line;
      for (int ip : ips) line << g.at(it, ip, ie);
      util::say_out(line.str());
    }
  }
}

// The number of grid values below x in a strictly ascending grid: the bracket
// that the bisection search finds, without its hard-to-predict branches.
int count_below(const float* g, int n, float x) {
  // Needs n of at least 1. For the grid 1, 2, 4, 8 and x = 3, the first step finds 2 below 3 and
  // moves lo to 2, the next finds 4 not below it, and the result is 2. A value equal to x is not
  // counted.
  int lo = 0;
  int len = n;
  while (len > 1) {
    const int half = len / 2;
    // The negated comparison is either all one bits or 0, so this adds half or nothing without a
    // jump.
    lo += half & -static_cast<int>(g[lo + half - 1] < x);
    len -= half;
  }
  return lo + static_cast<int>(g[lo] < x);
}

VignAxisSearch axis_search(const std::vector<float>& g) {
  VignAxisSearch a;
  a.ascending = true;
  // Written as a negated "greater than" so that equal neighbours and a NaN both count as not
  // ascending.
  for (std::size_t i = 1; i < g.size(); ++i)
    if (!(g[i] > g[i - 1])) a.ascending = false;
  if (!a.ascending || g.size() < 2) return a;
  const double step = (static_cast<double>(g.back()) - g.front()) / static_cast<double>(g.size() - 1);
  a.even = step > 0.0;
  // A quarter of a step is tolerance enough, because the spacing gives only a first guess that
  // comparisons then correct. Angles 0, 2, 5, 10, 15, 20, 25 have a mean step of 4.17; the second
  // lies 2.17 from its even place, over the 1.04 allowed, so that axis is not even.
  for (std::size_t i = 0; i < g.size() && a.even; ++i)
    if (std::fabs(g[i] - (g.front() + step * static_cast<double>(i))) > 0.25 * step) a.even = false;
  a.origin = g.front();
  a.inv_step = a.even ? 1.0 / step : 0.0;
  return a;
}

// count_below for a value inside (g(1), g(n)] of an evenly spaced axis: a
// guess from the step, then moved onto the exact count by comparisons.
int count_below_even(const float* g, int n, const VignAxisSearch& a, float x) {
  // With origin 0.1 and step 0.1, x = 1.55 is 14.5 steps along, which gives 14 + 1 = 15, the
  // number of grid values below it.
  int k = static_cast<int>((static_cast<double>(x) - a.origin) * a.inv_step) + 1;
  // The clamp keeps the first comparison inside the array. The loops then step down past values
  // not below x and up past values that are, so rounding in the guess does not change the result.
  k = std::min(std::max(k, 1), n);
  while (k > 0 && !(g[k - 1] < x)) --k;
  while (k < n && g[k] < x) ++k;
  return k;
}

// Bracket of value on one axis, reusing the previous one while the value stays
// inside it.
void vign_int_findbin_(const std::vector<float>& grid, const VignAxisSearch& axis, float value,
                       bool have_previous, int& i1, int& i2) {
  const int n = static_cast<int>(grid.size());
  auto at = [&grid](int i) { return grid[static_cast<std::size_t>(i - 1)]; };
  // Both ends count as inside, so a value on a grid point keeps the bracket it was in. On the grid
  // 1, 2, 3 the value 2 stays in 2..3 if that was the previous bracket, while a fresh search gives
  // 1..2.
  if (have_previous && value >= at(i1) && value <= at(i2)) return;
  // Values off either end take the nearest segment, and the caller's weights then extrapolate
  // along it.
  if (value <= at(1)) {
    i1 = 1;
  } else if (value > at(n)) {
    i1 = n - 1;
  } else {
    int j = 0;
    if (axis.even)
      j = count_below_even(grid.data(), n, axis, value);
    else if (axis.ascending)
      j = count_below(grid.data(), n, value);
    else
      util::locate_(grid.data(), n, value, j);
    // A value that compares with nothing (not a number) lands on the first segment.
    i1 = std::min(std::max(j, 1), n - 1);
  }
  i2 = i1 + 1;
}

void vign_int_adddata_(const VignettingGrid& g, const float we[2], const float wt[2],
                       const float wp[2], const int ie[2], const int it[2], const int ip[2],
                       float& sum) {
  sum = 0.0f;
  // The order of these loops fixes the order in which the eight terms are rounded and added.
  // VignettingBand::evaluate writes out the same order, so a change here has to be made there as
  // well.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c)
        sum = sum + we[a] * wt[c] * wp[b] * g.at(it[c], ip[b], ie[a]);
}

}  // namespace

int read_hrma_vignetting_fits_(const std::string& file, VignettingGrid& g) {
  util::FitsFile f = detail::open_if_fits(file);
  if (!f) return 0;
  int status = 0;
  while (true) {
    // A file may hold several tables of this name, one for each shell; the loop goes on until
    // SHELL is 1111 or the tables run out.
    if (!detail::next_table_named(f, "AXAF_VIGNET", file, detail::UnnamedTable::step_over)) {
      fatal_line((util::FreeLine() << "ERROR vignetting for SHELL(1111) was not found in " << file)
                     .str());
    }
    char shell[FLEN_VALUE] = "";
    fits_read_key(f, TSTRING, "SHELL", shell, nullptr, &status);
    util::fits_check(status, file);
    if (util::significant(util::cut_to_width(shell, 30)) == "1111") break;
  }
  // The vectors are sized by the header: it must agree with the file.
  if (!util::hdu_data_in_file(f))
    util::exiterror_("the AXAF_VIGNET table of " + file + " declares more data than its file holds");
  const std::vector<float> lo = first_row_vector(f, "ENERG_LO", file);
  const std::vector<float> hi = first_row_vector(f, "ENERG_HI", file);
  g.theta0 = first_row_vector(f, "THETA", file);
  g.phi0 = first_row_vector(f, "PHI", file);
  const std::vector<float> vignet = first_row_vector(f, "VIGNET", file);
  status = f.close();
  util::fits_check(status, file);

  g.ne = static_cast<int>(lo.size());
  g.ntheta = static_cast<int>(g.theta0.size());
  // Kept apart from g.nphi, which may grow by one below; the checks on the file's own data need
  // the file's count.
  const int nphi_file = static_cast<int>(g.phi0.size());
  if (hi.size() < lo.size())
    util::exiterror_("ENERG_HI shorter than ENERG_LO in " + file);
  if (nphi_file < 1) util::exiterror_("no vignetting azimuths in " + file);
  // The product is formed in size_t so that large axis lengths do not overflow an int.
  if (vignet.size() <
      static_cast<std::size_t>(g.ne) * static_cast<std::size_t>(g.ntheta) *
          static_cast<std::size_t>(nphi_file))
    util::exiterror_("VIGNET holds fewer values than ENERG_LO x THETA x PHI in " + file);
  // Closes the circle: azimuths 0, 90, 180, 270 become five with 360, and the new column is later
  // filled from the first.
  if (g.phi0.back() != 360.0f) g.phi0.push_back(360.0f);
  g.nphi = static_cast<int>(g.phi0.size());
  if (static_cast<long>(g.ne) * g.ntheta * g.nphi > kMaxVignValues)
    util::exiterror_("Too big a vignetting array in read_hrma_vignetting_rearrange");
  check_axis("energies", g.ne, kMaxVignEnergies, file);
  check_axis("angles", g.ntheta, kMaxVignThetas, file);
  check_axis("azimuths", g.nphi, kMaxVignPhis, file);
  // The weights divide by the steps of every axis: each must ascend, and
  // hold what its quantity can be.
  const std::string table = "row 1 of the AXAF_VIGNET table (SHELL 1111) in " + file;
  require_energies(lo.data(), lo.size(), "ENERG_LO", table, "element");
  // Only as many upper edges as there are lower ones are used, so only those are checked.
  require_energies(hi.data(), lo.size(), "ENERG_HI", table, "element");
  g.e0.resize(lo.size());
  for (std::size_t i = 0; i < lo.size(); ++i) g.e0[i] = (lo[i] + hi[i]) / 2.0f;
  // The test is on the mid-points because those form the axis whose differences divide the energy
  // weights.
  require_ascending(g.e0.data(), g.e0.size(), "ENERG_LO + ENERG_HI (mid-point)", table, "element");
  require_range(g.theta0.data(), g.theta0.size(), 0.0, HUGE_VAL, "an off-axis angle of 0 or more",
                "THETA", table, "element");
  require_ascending(g.theta0.data(), g.theta0.size(), "THETA", table, "element");
  // Checking the file's own azimuths is enough: they ascend and stay within 360, so an appended
  // 360 lies above them all.
  require_range(g.phi0.data(), static_cast<std::size_t>(nphi_file), 0.0, 360.0,
                "an azimuth of 0 to 360 degrees", "PHI", table, "element");
  require_ascending(g.phi0.data(), static_cast<std::size_t>(nphi_file), "PHI", table, "element");
  // Small negative noise is let through, and values beyond the grid's size are not looked at.
  // Unlike the RDB areas, these values are used as ratios already and are not divided by an
  // on-axis value.
  require_range(vignet.data(),
                static_cast<std::size_t>(g.ne) * static_cast<std::size_t>(g.ntheta) *
                    static_cast<std::size_t>(nphi_file),
                kLeastEfficiency, HUGE_VAL, at_least_efficiency("a vignetting"), "VIGNET", table,
                "element");
  // Rearranging reads VIGNET(ie, it, ip) for ip up to nphi - 1: the file's
  // azimuth count when 360 was appended, one less when the file ends at 360.
  read_hrma_vignetting_rearrange_(vignet, g);
  return 1;
}

void read_hrma_vignetting_(VignettingGrid& g) {
  std::string file;
  {
    params::ExpansionOn expansion;
    file = params::get_cl_par_("hrma_vignetting");
  }
  append_calcomment("HRMAVIGN", file, "HRMA vignetting");
  if (!params::defined_(file)) util::exiterror_("(read_hrma_vignetting:) hrma_vignetting=?");
  util::putmessage_("Vignetting: " + file);
  if (read_hrma_vignetting_fits_(file, g) == 0) read_vignetting_rdb(file, g);
  if (params::yespar_("debug")) show_vignetting_(g);
}

float hrma_vignetting_(float e, float theta, float phi) {
  HrmaVignettingState& s = hrma_vignetting_state();
  VignettingGrid& g = s.grid;
  if (!s.loaded) {
    read_hrma_vignetting_(g);
    s.thetahalf0.resize(static_cast<std::size_t>(g.ne));
    s.x0.resize(static_cast<std::size_t>(g.ne) * static_cast<std::size_t>(g.ntheta));
    for (int ie = 1; ie <= g.ne; ++ie) {
      // The angle scale of this energy. It is close to 16 at low energies and 8 at 8.5 keV; at 10
      // keV the formula gives about 0.7, so the floor of 3.5 applies.
      const float r = g.e0[static_cast<std::size_t>(ie - 1)] / 8.5f;
      const float r2 = r * r;
      float th = 16.0f * (1.0f - r2 * r2 / 2.0f);
      if (!(th >= 3.5f)) th = 3.5f;
      s.thetahalf0[static_cast<std::size_t>(ie - 1)] = th;
      for (int it = 1; it <= g.ntheta; ++it) {
        // The grid is interpolated in 1 / (1 + (theta / th)^2), not in the angle itself. This is 1
        // on axis, 0.5 at theta = th, and falls towards 0 farther out. Each energy has its own row
        // of these values, one for each grid angle.
        const float t = g.theta0[static_cast<std::size_t>(it - 1)] / th;
        s.x0[static_cast<std::size_t>((ie - 1) * g.ntheta + (it - 1))] = 1.0f / (1.0f + t * t);
      }
      // The angle weights divide by the steps of the transformed angle: two
      // angles that it cannot tell apart leave nothing to divide by.
      const float* x = &s.x0[static_cast<std::size_t>((ie - 1) * g.ntheta)];
      for (int it = 2; it <= g.ntheta; ++it)
        if (!(x[it - 1] < x[it - 2])) [[unlikely]]
          util::exiterror_("the vignetting angles THETA " +
                           util::free_number(g.theta0[static_cast<std::size_t>(it - 2)]) + " and " +
                           util::free_number(g.theta0[static_cast<std::size_t>(it - 1)]) +
                           " arcmin cannot be told apart at " +
                           util::free_number(g.e0[static_cast<std::size_t>(ie - 1)]) +
                           " keV in " + params::get_file_par("hrma_vignetting"));
    }
    s.e_axis = axis_search(g.e0);
    s.theta_axis = axis_search(g.theta0);
    s.phi_axis = axis_search(g.phi0);
    // Set only after the derived tables are complete, as later calls use them without a check.
    s.loaded = true;
  }

  if (!s.have_e || e != s.eold) {
    vign_int_findbin_(g.e0, s.e_axis, e, s.have_e, s.ie1, s.ie2);
    const float e1 = g.e0[static_cast<std::size_t>(s.ie1 - 1)];
    const float e2 = g.e0[static_cast<std::size_t>(s.ie2 - 1)];
    // The weight of the lower end. Halfway between the ends both weights are 0.5. Above the
    // bracket this one goes negative: 1.7 keV on the segment 1.5 to 1.6 gives about -1 and 2, a
    // straight-line extrapolation.
    s.we1 = (e2 - e) / (e2 - e1);
    s.we2 = 1.0f - s.we1;
    s.eold = e;
    s.have_e = true;
  }
  if (!s.have_phi || phi != s.phiold) {
    // The azimuth is not wrapped here: 370 would be extrapolated from the last segment, not taken
    // as 10, so callers should pass 0 to 360.
    vign_int_findbin_(g.phi0, s.phi_axis, phi, s.have_phi, s.ip1, s.ip2);
    const float p1 = g.phi0[static_cast<std::size_t>(s.ip1 - 1)];
    const float p2 = g.phi0[static_cast<std::size_t>(s.ip2 - 1)];
    s.wp1 = (p2 - phi) / (p2 - p1);
    s.wp2 = 1.0f - s.wp1;
    s.phiold = phi;
    s.have_phi = true;
  }
  // Only the bracket is kept for the angle. Its weights also depend on the energy, so they are
  // worked out on every call.
  if (!s.have_theta || theta != s.thetaold) {
    vign_int_findbin_(g.theta0, s.theta_axis, theta, s.have_theta, s.it1, s.it2);
    s.thetaold = theta;
    s.have_theta = true;
  }
  // The scale of the lower energy end serves both ends, so one pair of angle weights applies to
  // all eight points.
  const float th = s.thetahalf0[static_cast<std::size_t>(s.ie1 - 1)];
  const float t = theta / th;
  const float xi = 1.0f / (1.0f + t * t);
  const float* xrow = &s.x0[static_cast<std::size_t>((s.ie1 - 1) * g.ntheta)];
  const float x1 = xrow[s.it1 - 1];
  const float x2 = xrow[s.it2 - 1];
  float wt[2];
  // With th = 16 and 12 arcmin between grid angles 10 and 15, the transformed values are 0.719,
  // 0.532 and xi = 0.64, so the lower angle gets about 0.58 where plain linear weights would give
  // 0.6.
  wt[0] = (x2 - xi) / (x2 - x1);
  wt[1] = 1.0f - wt[0];
  const float we[2] = {s.we1, s.we2};
  const float wp[2] = {s.wp1, s.wp2};
  const int ie[2] = {s.ie1, s.ie2};
  const int it[2] = {s.it1, s.it2};
  const int ip[2] = {s.ip1, s.ip2};
  float sum = 0.0f;
  vign_int_adddata_(g, we, wt, wp, ie, it, ip, sum);
  return sum;
}

// max_cached limits the number of floats in the table of grid values, not bytes: 7 angles, 13
// azimuths and 100 energies need 7 * 13 * 2 * 100 = 18200.
VignettingBand::VignettingBand(std::vector<float> energies, std::size_t max_cached)
    : e_(std::move(energies)), max_cached_(max_cached) {}

void VignettingBand::prepare(const HrmaVignettingState& s) {
  // The energy brackets of the calls that follow the one for e[0], each
  // search starting from the previous call's bracket as the routine's own
  // does.
  const VignettingGrid& g = s.grid;
  const std::size_t n = e_.size();
  // Element 0 belongs to the energy that went through the ordinary lookup, so the loops start at
  // 1, and the 1.0 put in th_[0] is never used.
  ie1_.assign(n, s.ie1);
  ie2_.assign(n, s.ie2);
  we1_.assign(n, s.we1);
  we2_.assign(n, s.we2);
  th_.assign(n, 1.0f);
  int ie1 = s.ie1, ie2 = s.ie2;
  float we1 = s.we1, we2 = s.we2;
  for (std::size_t k = 1; k < n; ++k) {
    const float e = e_[k];
    if (e != e_[k - 1]) {
      // A previous bracket can be claimed because evaluate has just looked up the first energy.
      // The order of the energies matters: one on a grid point gets the bracket its predecessor
      // leads to.
      vign_int_findbin_(g.e0, s.e_axis, e, true, ie1, ie2);
      const float e1 = g.e0[static_cast<std::size_t>(ie1 - 1)];
      const float e2 = g.e0[static_cast<std::size_t>(ie2 - 1)];
      we1 = (e2 - e) / (e2 - e1);
      we2 = 1.0f - we1;
    }
    ie1_[k] = ie1;
    ie2_[k] = ie2;
    we1_[k] = we1;
    we2_[k] = we2;
    th_[k] = s.thetahalf0[static_cast<std::size_t>(ie1 - 1)];
  }
  // The transformed angle of every grid angle at each energy's segment, and
  // the grid values of every angle cell at each energy's two segment ends,
  // laid out energy after energy so that a position reads them in order.
  const std::size_t nt = static_cast<std::size_t>(g.ntheta), np = static_cast<std::size_t>(g.nphi);
  // Each grid angle has a run of n values, one for each energy, so that neighbouring energies can
  // be loaded together.
  xt_.assign(nt * n, 0.0f);
  for (std::size_t it = 0; it < nt; ++it)
    for (std::size_t k = 1; k < n; ++k)
      xt_[it * n + k] = s.x0[static_cast<std::size_t>(ie1_[k] - 1) * nt + it];
  cells_.assign(nt * np * 2 * n, 0.0f);
  // Grid values cached earlier were picked with the old brackets, so every cell has to be filled
  // again.
  cell_ready_.assign(nt * np, false);
  // The energies are fixed, so the later brackets follow from the first one. That one can differ
  // between calls when the first energy lies on a grid point, which is why it serves as the key.
  key_ie1_ = s.ie1;
}

const float* VignettingBand::cell(const HrmaVignettingState& s, int it, int ip) {
  // The grid values at (it, ip): n values for each energy's lower segment
  // end, then n for its upper end. Filled on the first position that needs
  // them.
  const VignettingGrid& g = s.grid;
  const std::size_t n = e_.size();
  const std::size_t c = static_cast<std::size_t>(it - 1) +
                        static_cast<std::size_t>(g.ntheta) * static_cast<std::size_t>(ip - 1);
  // evaluate holds four of these pointers at once; they stay good because filling a cell never
  // resizes cells_.
  float* out = &cells_[c * 2 * n];
  if (!cell_ready_[c]) {
    for (std::size_t k = 1; k < n; ++k) {
      out[k] = g.at(it, ip, ie1_[k]);
      out[n + k] = g.at(it, ip, ie2_[k]);
    }
    cell_ready_[c] = true;
  }
  return out;
}

void VignettingBand::evaluate(float theta, float phi, float* out) {
  const int n = static_cast<int>(e_.size());
  if (n < 1) return;
  // The first energy through the routine itself: it loads the grid and finds
  // the angle brackets, which the later calls (same angles) keep.
  out[0] = hrma_vignetting_(e_[0], theta, phi);
  if (n == 1) return;
  HrmaVignettingState& s = hrma_vignetting_state();
  // The size the cache would have: two values for each energy at each angle and azimuth. Above the
  // limit every energy goes through the ordinary lookup, slower but without the tables.
  const std::size_t cached = static_cast<std::size_t>(s.grid.ntheta) *
                             static_cast<std::size_t>(s.grid.nphi) * 2 * e_.size();
  if (cached > max_cached_) {
    for (int k = 1; k < n; ++k) out[k] = hrma_vignetting_(e_[static_cast<std::size_t>(k)], theta, phi);
    return;
  }
  // Has to come after the lookup of the first energy, which loads the grid and settles s.ie1.
  if (key_ie1_ != s.ie1) prepare(s);
  const std::size_t un = static_cast<std::size_t>(n);
  const float* x1 = &xt_[static_cast<std::size_t>(s.it1 - 1) * un];
  const float* x2 = &xt_[static_cast<std::size_t>(s.it2 - 1) * un];
  const float* c00 = cell(s, s.it1, s.ip1);  // (theta end, azimuth end) 1, 1
  // In these names the first digit is the azimuth end and the second the angle end, counted from
  // 0: c01 is the upper angle at the lower azimuth. In the same way wp0 is the state's wp1.
  const float* c01 = cell(s, s.it2, s.ip1);
  const float* c10 = cell(s, s.it1, s.ip2);
  const float* c11 = cell(s, s.it2, s.ip2);
  const float wp0 = s.wp1, wp1 = s.wp2;
  // The routine's arithmetic for each energy, operation for operation and in
  // its order (terms by energy end, then azimuth end, then angle end), four
  // energies at a time in the lanes of one register.
  using Lanes = float __attribute__((vector_size(16)));
  // Copying the bytes allows any alignment, which is needed because the blocks start at element 1.
  auto load = [](const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const Lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
  const Lanes thv = {theta, theta, theta, theta};
  const Lanes wp0v = {wp0, wp0, wp0, wp0}, wp1v = {wp1, wp1, wp1, wp1};
  int k = 1;
  // With n = 10 this handles energies 1 to 4 and 5 to 8, and leaves 9 to the loop below.
  for (; k + 3 < n; k += 4) {
    // a points at the values for the lower energy ends, b at those for the upper ends n places on.
    const std::size_t a = static_cast<std::size_t>(k), b = a + un;
    const Lanes tt = thv / load(&th_[a]);
    const Lanes xi = one / (one + tt * tt);
    const Lanes xa = load(x1 + a), xb = load(x2 + a);
    const Lanes wt0 = (xb - xi) / (xb - xa);
    const Lanes wt1 = one - wt0;
    const Lanes we0 = load(&we1_[a]), we1 = load(&we2_[a]);
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    // Rounding depends on the order of the products and sums, so regrouping these eight lines
    // could make the results differ from single lookups in the last digits.
    sum = sum + we0 * wt0 * wp0v * load(c00 + a);
    sum = sum + we0 * wt1 * wp0v * load(c01 + a);
    sum = sum + we0 * wt0 * wp1v * load(c10 + a);
    sum = sum + we0 * wt1 * wp1v * load(c11 + a);
    sum = sum + we1 * wt0 * wp0v * load(c00 + b);
    sum = sum + we1 * wt1 * wp0v * load(c01 + b);
    sum = sum + we1 * wt0 * wp1v * load(c10 + b);
    sum = sum + we1 * wt1 * wp1v * load(c11 + b);
    std::memcpy(out + k, &sum, sizeof sum);
  }
  // Does the 0 to 3 energies left over with the same steps in the same order, so a result does not
  // depend on whether its energy fell in a block of four.
  for (; k < n; ++k) {
    const std::size_t a = static_cast<std::size_t>(k), b = a + un;
    const float tt = theta / th_[a];
    const float xi = 1.0f / (1.0f + tt * tt);
    const float wt0 = (x2[a] - xi) / (x2[a] - x1[a]);
    const float wt1 = 1.0f - wt0;
    const float we0 = we1_[a], we1 = we2_[a];
    float sum = 0.0f;
    sum = sum + we0 * wt0 * wp0 * c00[a];
    sum = sum + we0 * wt1 * wp0 * c01[a];
    sum = sum + we0 * wt0 * wp1 * c10[a];
    sum = sum + we0 * wt1 * wp1 * c11[a];
    sum = sum + we1 * wt0 * wp0 * c00[b];
    sum = sum + we1 * wt1 * wp0 * c01[b];
    sum = sum + we1 * wt0 * wp1 * c10[b];
    sum = sum + we1 * wt1 * wp1 * c11[b];
    out[k] = sum;
  }
  // The state the last of the calls would leave.
  s.ie1 = ie1_[un - 1];
  s.ie2 = ie2_[un - 1];
  s.we1 = we1_[un - 1];
  s.we2 = we2_[un - 1];
  // Must match the bracket and weights stored just above: a later lookup at this energy skips its
  // search and uses them as they are. The angle and azimuth state was already set by the first
  // lookup.
  s.eold = e_[un - 1];
  s.have_e = true;
}

}  // namespace calib
