#include "kvpar/if_goodttime.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kvpar/get_numbered_param.h"
#include "util/fits.h"
#include "util/fits_keys.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace kvpar {

namespace {

// The file name in its message field: blank-padded to the field's width,
// but never cut, since a cut name would name another file.
std::string name_field(const std::string& name, std::size_t width) {
  return name.size() >= width ? name : name + std::string(width - name.size(), ' ');
}

[[noreturn]] void fits_fatal(int status, const std::string& name) {
  fits_clear_errmsg();
  util::say_out(" read_ggti: error <" + util::fits_status_text(status) + "> on file");
  util::say_out(" " + name_field(name, 65));
  util::say_out(" exiting.");
  util::stop(1);
}

[[noreturn]] void too_many(int maxgti) {
  util::say_out(" read_ggti: increase maxgti=" + util::fmt_i(maxgti, 5) + " in the code. exiting.");
  util::stop(1);
}

// How a time that is not a finite number is shown.
std::string time_text(double t) {
  if (std::isnan(t)) return "NaN";
  return t > 0 ? "Infinity" : "-Infinity";
}

// what: the place of the value in the file, and what it should be.
[[noreturn]] void not_finite(const std::string& what, const std::string& value) {
  util::say_out(" read_ggti: " + what + " a finite number: " + value);
  util::say_out(" exiting.");
  util::stop(1);
}

bool has_row_filter(const std::string& name) {
  int status = 0;
  const std::optional<util::FitsNameParts> parts = util::parse_fits_name(name, status);
  return parts && !parts->rowfilter.empty();
}

// The times of a GTI table are seconds from these keywords' origin: one that
// is there must be a finite number.
void check_time_keywords(fitsfile* f, const std::string& name) {
  for (const char* key : {"TSTART", "TSTOP", "TIMEZERO"}) {
    const util::KeyNumber k = util::read_key_number(f, key);
    if (k.present && !k.finite) not_finite(std::string("keyword ") + key + " of " + name + " is not", k.raw);
  }
}

void read_fits_gti(fitsfile* f, const std::string& name, std::vector<Interval>& gti, int maxgti,
                   int& ngti) {
  int status = 0;
  int hdu = 0;
  fits_get_hdu_num(f, &hdu);
  if (hdu == 1) fits_movabs_hdu(f, 2, nullptr, &status);
  long nrows = 0;
  fits_read_key_lng(f, "NAXIS2", &nrows, nullptr, &status);
  int cstart = 0, cstop = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("START"), &cstart, &status);
  if (status != 0) fits_fatal(status, name);
  if (nrows < 0) fits_fatal(BAD_NAXIS, name);
  if (nrows > maxgti) too_many(maxgti);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("STOP"), &cstop, &status);
  std::vector<double> starts(static_cast<std::size_t>(nrows)), stops(static_cast<std::size_t>(nrows));
  if (nrows > 0) {
    fits_read_col(f, TDOUBLE, cstart, 1, 1, nrows, nullptr, starts.data(), nullptr, &status);
    fits_read_col(f, TDOUBLE, cstop, 1, 1, nrows, nullptr, stops.data(), nullptr, &status);
  }
  if (status != 0) fits_fatal(status, name);
  check_time_keywords(f, name);
  // The place is spelled out only for the value reported.
  auto in_row = [&name](const char* column, long i) {
    return std::string(column) + " in row " + std::to_string(i + 1) + " of " + name + " is not";
  };
  for (long i = 0; i < nrows; ++i) {
    if (!std::isfinite(starts[i])) not_finite(in_row("START", i), time_text(starts[i]));
    if (!std::isfinite(stops[i])) not_finite(in_row("STOP", i), time_text(stops[i]));
  }
  // The user asked for some rows and got none: nothing the run could use.
  if (nrows == 0 && has_row_filter(name)) {
    util::say_out(" read_ggti: the row filter leaves no interval of gti file:");
    util::say_out(" " + name);
    util::say_out(" exiting.");
    util::stop(1);
  }
  gti.resize(static_cast<std::size_t>(nrows));
  for (long i = 0; i < nrows; ++i) gti[static_cast<std::size_t>(i)] = {starts[i], stops[i]};
  ngti = static_cast<int>(nrows);
}

// The first number in text[from, to) that is not finite, with its line
// (counted from 1 at line_of_from); false when there is none. The words are
// those of the free-format reader, and so is what reads as a number.
bool first_non_finite(const std::string& text, std::size_t from, std::size_t to, int line_of_from,
                      int& line, std::string& token) {
  line = line_of_from;
  std::vector<double> value;
  std::size_t i = from;
  while (i < to) {
    const std::size_t j = std::min(to, text.find_first_of(" \t,\r\n", i));
    if (j == i) {
      if (text[i] == '\n') ++line;
      ++i;
      continue;
    }
    token = text.substr(i, j - i);
    if (util::read_free_numbers(token, 1, value) && !std::isfinite(value[0])) return true;
    i = j;
  }
  return false;
}

// Why a file that begins as a FITS file could not be opened as one, or
// empty when it does not begin so (a text file) or holds nothing.
std::string fits_failure(const std::string& text, int open_status) {
  constexpr std::string_view kSignature = "SIMPLE  =";
  constexpr std::size_t kBlock = 2880;
  if (text.empty()) return std::string();
  const std::size_t n = std::min(text.size(), kSignature.size());
  if (text.compare(0, n, kSignature.substr(0, n)) != 0) return std::string();
  if (text.size() < kBlock)
    return "the gti file is a FITS file cut short: " + std::to_string(text.size()) +
           (text.size() == 1 ? " byte" : " bytes") + ", less than one 2880-byte block";
  return "the primary header of the gti file cannot be read: " + util::fits_status_text(open_status);
}

// False when the file cannot be opened or read: a folder opens as a stream
// and fails only at the first read.
bool read_whole(const std::string& name, std::string& text) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  text.clear();
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    text.append(block, static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

// open_status: that of the failed FITS open of the same file.
void read_text_gti(const std::string& text, const std::string& name, std::vector<Interval>& gti,
                   int maxgti, int& ngti, int open_status) {
  // Every readable pair is taken; a file that holds more than the table does
  // stops the run rather than losing intervals silently.
  gti.clear();
  ngti = 0;
  std::istringstream in(text);
  auto position = [&]() {
    if (in.eof()) return text.size();
    const std::streamoff p = in.tellg();
    return p < 0 ? text.size() : static_cast<std::size_t>(p);
  };
  int line = 1;  // of the next character to be read
  std::vector<double> pair;
  while (in) {
    const std::size_t from = position();
    const bool read = util::read_free_record(in, 2, pair);
    const std::size_t to = position();
    if (read) {
      if (!std::isfinite(pair[0]) || !std::isfinite(pair[1])) {
        int at = line;
        std::string token;
        if (!first_non_finite(text, from, to, line, at, token))
          token = time_text(std::isfinite(pair[0]) ? pair[1] : pair[0]);
        not_finite("line " + std::to_string(at) + " of " + name + " holds a time that is not",
                   token);
      }
      if (ngti >= maxgti) too_many(maxgti);
      gti.push_back({pair[0], pair[1]});
      ++ngti;
    }
    line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                        text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    if (!read && in.eof()) break;
  }
  if (ngti == 0) {
    // A FITS file cut short or with a broken primary header reads as a
    // text file without a pair: say so before calling it empty.
    const std::string why = fits_failure(text, open_status);
    if (!why.empty()) {
      util::say_out(" read_ggti: " + why);
      util::say_out(" " + name);
    }
    util::say_out(" read_ggti: gti_file is empty? exiting.");
    util::stop(1);
  }
}

}  // namespace

void read_ggti_(std::vector<Interval>& gti, int maxgti, int& ngti, bool& fits, GtiSource* source) {
  int status = 0;
  std::string name;
  get_param_(status, parf(), "gti_file", name);
  if (status != kFound) get_param_(status, parf(), "gtifile", name);
  if (status != kFound) {
    util::say_out(" no gti_file provided, assuming all times are good");
    gti.assign(1, Interval{kAllGoodStart, kAllGoodStop});
    ngti = 1;
    fits = false;
    if (source) *source = GtiSource::kAllGood;
    return;
  }
  status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  const int open_status = status;
  if (f) {
    read_fits_gti(f, name, gti, maxgti, ngti);
    f.close();
    fits = true;
    if (source) *source = GtiSource::kFits;
    return;
  }
  fits_clear_errmsg();
  std::string text;
  if (!read_whole(name, text)) {
    util::say_out(" read_ggti: cannot open gti file, tried fits and ascii:");
    util::say_out(" " + name_field(name, 70));
    util::say_out(" exiting.");
    util::stop(1);
  }
  util::note_input(name);
  read_text_gti(text, name, gti, maxgti, ngti, open_status);
  fits = false;
  if (source) *source = GtiSource::kText;
}

std::vector<Interval> disjoint_sorted(const std::vector<Interval>& gti, bool keep_empty) {
  std::vector<Interval> v;
  v.reserve(gti.size());
  for (const Interval& g : gti)
    if (g.start < g.stop || (keep_empty && g.start == g.stop)) v.push_back(g);  // not NaN
  std::stable_sort(v.begin(), v.end(),
                   [](const Interval& a, const Interval& b) { return a.start < b.start; });
  std::vector<Interval> out;
  for (const Interval& g : v) {
    if (!out.empty() && g.start < out.back().stop) {
      out.back().stop = std::max(out.back().stop, g.stop);
    } else {
      out.push_back(g);
    }
  }
  return out;
}

GoodTimeState& goodtime_state() { return kvpar_state().goodtime; }

void reset_goodtime_for_tests() { goodtime_state() = GoodTimeState{}; }

void load_goodtime_table(const std::vector<Interval>& gti) {
  GoodTimeState& s = goodtime_state();
  s.ggti = gti;
  s.ngti = static_cast<int>(gti.size());
  s.first_time = false;
  const std::vector<Interval> u = disjoint_sorted(gti);
  s.lo.resize(u.size());
  s.hi.resize(u.size());
  for (std::size_t k = 0; k < u.size(); ++k) {
    s.lo[k] = u[k].start;
    s.hi[k] = u[k].stop;
  }
  s.cursor = 0;
}

namespace {

void ensure_loaded() {
  GoodTimeState& s = goodtime_state();
  if (!s.first_time) return;
  std::vector<Interval> gti;
  int ngti = 0;
  bool fits = false;
  read_ggti_(gti, kGoodTimeMaxGti, ngti, fits);
  load_goodtime_table(gti);
}

// Index of the last disjoint interval whose start is below t, or lo.size()
// when there is none. Tries the interval of the last answer and its
// successor first: event times mostly come in order.
std::size_t bracket(GoodTimeState& s, double t) {
  const std::size_t n = s.lo.size();
  std::size_t c = s.cursor;
  if (c < n && s.lo[c] < t) {
    if (c + 1 == n || !(s.lo[c + 1] < t)) return c;
    if (c + 2 == n || !(s.lo[c + 2] < t)) return s.cursor = c + 1;
  }
  const std::size_t k =
      static_cast<std::size_t>(std::lower_bound(s.lo.begin(), s.lo.end(), t) - s.lo.begin());
  if (k == 0) return n;
  return s.cursor = k - 1;
}

bool in_table(GoodTimeState& s, double t) {
  if (std::isnan(t)) return false;
  const std::size_t k = bracket(s, t);
  return k < s.lo.size() && t < s.hi[k];
}

}  // namespace

bool if_goodttime_(double t) {
  ensure_loaded();
  GoodTimeState& s = goodtime_state();
  if (t == s.tt0) return s.if_goodttime0;
  const bool good = in_table(s, t);
  s.tt0 = t;
  s.if_goodttime0 = good;
  return good;
}

double count_good_seconds(double s1, double s2) {
  ensure_loaded();
  GoodTimeState& s = goodtime_state();
  if (!(s1 <= s2)) return 0.0;
  double count = 0.0;
  // Whole seconds strictly inside each disjoint interval that meets [s1, s2].
  std::size_t k = bracket(s, s1);
  if (k == s.lo.size()) k = 0;
  for (; k < s.lo.size() && s.lo[k] < s2; ++k) {
    const double a = std::max(std::floor(s.lo[k]) + 1.0, s1);
    const double b = std::min(std::ceil(s.hi[k]) - 1.0, s2);
    if (a <= b) count += (b - a) + 1.0;
  }
  // Asked in ascending order, only the first second can meet the cache; the
  // cache agrees with the table except for its initial entry ("not good").
  if (s.tt0 == s1 && in_table(s, s1) != s.if_goodttime0) count += s.if_goodttime0 ? 1.0 : -1.0;
  // Leave the cache as asking s1..s2 in turn would.
  if (s1 < s2 || s.tt0 != s2) {
    s.if_goodttime0 = in_table(s, s2);
    s.tt0 = s2;
  }
  return count;
}

}  // namespace kvpar
