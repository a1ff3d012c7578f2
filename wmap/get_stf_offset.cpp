/*
 * Works out the shift of a weight map against the detector, in DET pixels. Parameter values win
 * axis by axis; an axis left open takes the median of its aspect table column, scaled to pixels.
 * To get there, the aspect file name is rebuilt with an extension and a good-time row filter,
 * opened through cfitsio, checked for its kind and read column by column. The medians depend on
 * the order that select_ leaves in the array, so max_ must run after it on the same data.
 */
#include "wmap/get_stf_offset.h"

#include <fitsio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "params/params.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/staged_file.h"
#include "util/strings.h"
#include "wmap/putwarning.h"

namespace wmap {

namespace {

// The first number of a parameter's text.
float read_shift(const std::string& name, const std::string& text) {
  // The size request comes first in the condition, so v[0] is looked at only once the text has
  // given a number.
  std::vector<double> v;
  if (!util::read_free_numbers(text, 1, v) || !std::isfinite(v[0]))
    util::exiterror_("The value of " + name + " is not a number: " + text);
  // The offset is kept as a 32-bit real, where 1e39 is an infinity.
  const float shift = static_cast<float>(v[0]);
  if (!std::isfinite(shift))
    util::exiterror_("parameter " + name + "=" + std::string(util::significant(text)) +
                     " does not give a finite number");
  return shift;
}

// cfitsio's expression parser keeps file names inside a filter to a few
// hundred characters. A longer GTI name is reached through a short link in a
// private directory, which lives until the filtered table has been opened.
class ShortGtiName {
 public:
  // Names of up to 200 characters are kept without touching the file system. For a longer one,
  // name_ changes only after the link exists, so every early return leaves the original name in
  // place and name() can be used without a check.
  explicit ShortGtiName(const std::string& gti) : name_(gti) {
    if (gti.size() <= kLongest) return;
    const std::string file = util::fits_file_part(gti);
    // What follows the file part (an extension, a filter) stays with the
    // link; a type prefix before it is not needed for a local link.
    const std::size_t at = gti.find(file);
    if (file.empty() || at == std::string::npos) return;
    const std::string rest = gti.substr(at + file.size());
    std::string base = "/tmp";
    // A TMPDIR under 100 characters keeps the link path at 117 or less before the extension or
    // filter is added; a longer one falls back to /tmp.
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0' && std::string(t).size() < 100)
      base = t;
    std::string pattern = base + "/stfgti.XXXXXX";
    std::error_code ec;
    // A relative link target would be resolved from the link's own directory, not from the working
    // directory, so it is made absolute.
    const std::filesystem::path target = std::filesystem::absolute(file, ec);
    // Held from before the directory is made until the constructor returns, which spans its
    // registration in on_signal_.
    const util::DeferredSignals hold;
    if (mkdtemp(pattern.data()) == nullptr) return;  // the long name then fails in the open
    // Recorded as soon as the directory exists, so the destructor removes it even when making the
    // link fails and link_ stays empty.
    dir_ = pattern;
    const std::string link = dir_ + "/gti";
    on_signal_.emplace(link, dir_);
    if (ec || symlink(target.c_str(), link.c_str()) != 0) return;
    link_ = link;
    name_ = link + rest;
  }
  ~ShortGtiName() {
    // The link goes first, since rmdir takes only an empty directory. unlink removes the link and
    // leaves the GTI file alone.
    if (!link_.empty()) unlink(link_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // A copy would remove the same link and directory a second time, or while the other object still
  // needs them.
  ShortGtiName(const ShortGtiName&) = delete;
  ShortGtiName& operator=(const ShortGtiName&) = delete;
  const std::string& name() const { return name_; }

 private:
  static constexpr std::size_t kLongest = 200;
  std::string name_, dir_, link_;
  // Members are destroyed after the destructor's body, so this registration lasts until the link
  // and directory have been removed.
  std::optional<util::RemovedOnSignal> on_signal_;
};

}  // namespace

void stf_offsets_(float& dy, float& dz) {
  dy = 0.0f;
  dz = 0.0f;
  const std::string sy = params::get_cl_par_("stf_shift_y");
  const std::string sz = params::get_cl_par_("stf_shift_z");
  const bool have_y = params::defined_(sy);
  const bool have_z = params::defined_(sz);
  if (have_y) dy = read_shift("stf_shift_y", sy);
  if (have_z) dz = read_shift("stf_shift_z", sz);
  // With both parameters given the aspect file is never looked at; with one, it fills only the
  // other axis.
  if (have_y && have_z) return;
  const std::string asp = params::get_cl_par_("aspfile");
  if (!params::defined_(asp)) return;
  if (util::significant(asp) == "none") {
    util::say_err((util::FreeLine() << "assume zero stf offsets").str());
    return;
  }
  float ystf = 0.0f, zstf = 0.0f;
  // The blank GTI name trims to empty, which makes the callee fall back to the parameter gtifile.
  get_stf_offest_(asp, " ", ystf, zstf);
  // Only Y changes sign. Medians of 0.5 in both columns come back as 20.8446 pixels, giving dy =
  // -20.8446 and dz = 20.8446.
  if (!have_y) dy = -ystf;
  if (!have_z) dz = zstf;
  util::say_out((util::FreeLine() << "STF offset: " << dy << dz << "  pixels").str());
}

void get_stf_offest_(std::string_view aspfile_in, std::string_view gtifile_in, float& ystf,
                     float& zstf) {
  std::string aspfile(util::trim(aspfile_in));
  if (aspfile.empty()) {
    aspfile = params::get_cl_par_("aspfile");
    if (!params::defined_(aspfile)) util::exiterror_("-aspfile is undefined");
    aspfile = std::string(util::trim(aspfile));
  }

  int status = 0;
  const std::optional<util::FitsNameParts> parts = util::parse_fits_name(aspfile, status);
  if (!parts) util::exit_fitsio_(aspfile, status);

  std::string filter(util::significant(parts->rowfilter));
  std::string gti;
  // A row filter that already calls gtifilter is used as it stands: gti stays empty, and neither
  // the argument nor the parameter is consulted.
  if (filter.find("gtifilter") == std::string::npos) {
    gti = std::string(util::trim(gtifile_in));
    if (gti.empty()) {
      const std::string p = params::get_cl_par_("gtifile");
      if (params::defined_(p)) gti = std::string(util::trim(p));
    }
    if (gti.empty()) {
      putwarning_("aspecthist", "no GTI either as a part of aspectfile or as -gtifile");
      putwarning_("aspecthist", " create aspect histogram without GTI filter");
    } else if (gti.find('"') != std::string::npos) {
      // The name is quoted inside the filter expression; a quote in it would
      // end the name and change the expression.
      util::exiterror_("GTI file name holds a double quote, which a row filter cannot take: " + gti);
    }
  }
  // cfitsio opens the GTI file by itself, inside the filter, under the alias:
  // it is an input of the run all the same.
  if (!gti.empty()) util::note_input(gti);
  // This must outlive the open below, because cfitsio follows the link while it evaluates the
  // filter.
  ShortGtiName gti_alias(gti);
  if (!gti.empty()) {
    // A filter x>0 with the GTI file g.fits becomes x>0 &&gtifilter( "g.fits" ).
    if (!filter.empty()) filter += " &&";
    filter += "gtifilter( \"" + gti_alias.name() + "\" )";
  }

  std::string ext(util::significant(parts->extspec));
  // An extension in the file name wins over the parameter aspectname, and ASPOFF is the last
  // resort.
  if (ext.empty()) {
    ext = params::get_cl_par_("aspectname");
    if (!params::defined_(ext)) ext = "ASPOFF";
    ext = std::string(util::significant(ext));
  }

  const std::string name = parts->urltype + parts->infile + "[" + ext + "]" + "[" + filter + "]";
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) util::exit_fitsio_(aspfile, status);

  std::string hduclas2;
  {
    char text[FLEN_VALUE] = {0};
    fits_read_key_str(f, "HDUCLAS2", text, nullptr, &status);
    if (status != 0) {
      putwarning_("aspecthist", "HDUCLAS2 keyword not found");
      putwarning_("aspecthist", "assume aspect data is ASPOFF");
      hduclas2 = "ASPOFF";
      // cfitsio routines return at once when status is already nonzero, so without this reset the
      // NAXIS2 read below would fail.
      status = 0;
      fits_clear_errmsg();
    } else {
      hduclas2 = std::string(util::significant(text));
    }
  }
  // Only ASPOFF tables carry the offsets; any other kind would leave them undefined.
  if (hduclas2 != "ASPOFF")
    util::exiterror_("aspect file " + aspfile + " has HDUCLAS2 = '" + hduclas2 +
                     "', not ASPOFF: no STF offsets in it");

  long n = 0;
  // The open has already applied the row filter, so this counts the rows that passed it.
  fits_read_key_lng(f, "NAXIS2", &n, nullptr, &status);
  if (status != 0) util::exit_fitsio_(aspfile, status);
  util::say_out((util::FreeLine() << " ..." << n << " aspect data points").str());

  std::vector<float> y, z, roll;
  get_stf_offset_aspoff_(aspfile, f, n, y, z, roll, ystf, zstf);
  status = f.close();
}

void get_stf_offset_aspoff_(std::string_view aspfile, fitsfile* unit, long n, std::vector<float>& y,
                            std::vector<float>& z, std::vector<float>& roll, float& ystf,
                            float& zstf) {
  const std::string name(util::significant(aspfile));
  const long rows = n > 0 ? n : 0;
  y.assign(static_cast<std::size_t>(rows), 0.0f);
  z.assign(static_cast<std::size_t>(rows), 0.0f);
  roll.assign(static_cast<std::size_t>(rows), 0.0f);
  auto read = [&](const char* column, std::vector<float>& values, const char* what) {
    int status = 0, colnum = 0, anynul = 0;
    // The lookup runs even for a table without rows, so a missing column still stops the run.
    fits_get_colnum(unit, CASEINSEN, const_cast<char*>(column), &colnum, &status);
    if (status != 0) util::exit_fitsio_(name, status);
    // A null value of 0 turns off cfitsio's replacement of undefined entries, so NaNs arrive as
    // NaNs for the loop below to drop.
    if (rows > 0) fits_read_col_flt(unit, colnum, 1, 1, rows, 0.0f, values.data(), &anynul, &status);
    if (status != 0) util::exit_fitsio_(name, status);
    if (anynul != 0) putwarning_("get_stf_offest_aspoff", std::string(what) + util::cut_to_width(name, 200));
  };
  read("STF_Y", y, "undefined stf_y's in ");
  read("STF_Z", z, "undefined stf_z's in ");

  // A row without both offsets says nothing about the pointing.
  long good = 0;
  for (long i = 0; i < rows; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (std::isnan(y[k]) || std::isnan(z[k])) continue;
    // Packing in place is possible because good never exceeds i, so no unread row is overwritten.
    // A row is dropped from both columns together, which keeps both medians on the same rows.
    y[static_cast<std::size_t>(good)] = y[k];
    z[static_cast<std::size_t>(good)] = z[k];
    ++good;
  }
  if (good < rows)
    putwarning_("get_stf_offest_aspoff",
                std::to_string(rows - good) +
                    " aspect rows with a STF_Y or STF_Z that is not a number left out of the medians");
  n = good;

  ystf = 0.0f;
  zstf = 0.0f;
  // An empty table, or one with no usable row, gives zero offsets.
  if (n == 0) return;
  if (n == 1) {
    ystf = y[0];
    zstf = z[0];
  } else {
    // The middle rank for odd n (3 of 5) and the upper middle for even n (3 of 4).
    const long k = n / 2 + 1;
    ystf = select_(k, n, y.data());
    zstf = select_(k, n, z.data());
    if (n % 2 == 0) {
      float ylow = 0.0f, zlow = 0.0f;
      // select_ has left the n / 2 smallest values in front, so their largest is the lower middle.
      // For 4, 1, 3, 2 it returns 3 and leaves 1, 2 in front; max_ finds 2 and the median is 2.5.
      max_(y.data(), n / 2, ylow);
      max_(z.data(), n / 2, zlow);
      ystf = (ystf + ylow) / 2.0f;
      zstf = (zstf + zlow) / 2.0f;
    }
  }
  ystf = ystf * kStfToDetPixels;
  zstf = zstf * kStfToDetPixels;
}

// Partitions around a pivot and keeps only the side that holds rank k, so the array is not fully
// sorted. The values must hold no NaN, since the scans below rely on ordered comparisons to stop.
float select_(long k, long n, float* values) {
  if (n < 1 || k < 1 || k > n) return 0.0f;
  float* arr = values - 1;  // 1-based below
  long l = 1, ir = n;
  while (true) {
    if (ir <= l + 1) {
      if (ir == l + 1 && arr[ir] < arr[l]) std::swap(arr[l], arr[ir]);
      return arr[k];
    }
    // Orders the first, middle and last values, with the median at l + 1 as the pivot. The ends
    // then act as stops for both scans, which therefore need no index check.
    const long mid = (l + ir) / 2;
    std::swap(arr[mid], arr[l + 1]);
    if (arr[l] > arr[ir]) std::swap(arr[l], arr[ir]);
    if (arr[l + 1] > arr[ir]) std::swap(arr[l + 1], arr[ir]);
    if (arr[l] > arr[l + 1]) std::swap(arr[l], arr[l + 1]);
    long i = l + 1, j = ir;
    const float a = arr[l + 1];
    while (true) {
      do ++i;
      while (arr[i] < a);
      do --j;
      while (arr[j] > a);
      if (j < i) break;
      std::swap(arr[i], arr[j]);
    }
    // Puts the pivot in its final place j, with nothing larger before it and nothing smaller after
    // it within the range.
    arr[l + 1] = arr[j];
    arr[j] = a;
    // When j equals k both ends move and cross, and the next pass returns arr[k].
    if (j >= k) ir = j - 1;
    if (j <= k) l = i;
  }
}

void max_(const float* values, long n, float& result) {
  // Values at or below this floor are not picked up, and a NaN never compares greater, so it is
  // passed over.
  result = -1e35f;
  for (long i = 0; i < n; ++i)
    if (values[i] > result) result = values[i];
}

void get_parameter_value_default_(std::string_view name, int& variable, int default_value,
                                  std::string_view type) {
  params::get_pv_default_(name, variable, default_value, type);
}
void get_parameter_value_default_(std::string_view name, float& variable, float default_value,
                                  std::string_view type) {
  params::get_pv_default_(name, variable, default_value, type);
}
void get_parameter_value_default_(std::string_view name, double& variable, double default_value,
                                  std::string_view type) {
  params::get_pv_default_(name, variable, default_value, type);
}

}  // namespace wmap
