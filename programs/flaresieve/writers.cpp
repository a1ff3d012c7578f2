// The light-curve files and the cleaned-GTI writer.
#include <fcntl.h>
#include <fitsio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvpar/get_numbered_param.h"
#include "programs/flaresieve/flaresieve.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace flaresieve {

namespace {

// The input that output names, or empty.
std::string input_named_by(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& in : inputs)
    if (util::same_file(output, in)) return in;
  return std::string();
}

std::string lc_line(double t, float v) { return util::fmt_f(t, 13, 3) + util::fmt_f(v, 10, 5) + "\n"; }

// A DATASUM copied from the input is reset before the checksums are
// written: the library keeps an existing DATASUM whose value reads as the new
// sum, and a value that is blank reads as 0, so a blank one would stay in an
// HDU without data and its checksums would not verify.
void reset_copied_datasum(fitsfile* f, int& status) {
  if (status != 0) return;
  char card[FLEN_CARD] = {0};
  int st = 0;
  fits_write_errmark();
  const bool present = fits_read_card(f, "DATASUM", card, &st) == 0;
  fits_clear_errmark();
  if (present) fits_modify_key_str(f, "DATASUM", "0", "&", &status);
}

long long truncated(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1e18) return 1000000000000000000LL;
  if (v < -1e18) return -1000000000000000000LL;
  return static_cast<long long>(v);
}

}  // namespace

// ---- the run's outputs ----

namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The permissions a file created the ordinary way gets.
mode_t usual_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

PendingOutputs::~PendingOutputs() {
  for (const Text& t : texts_) ::unlink(t.tmp.c_str());
}

bool PendingOutputs::add_text(const std::string& path, const std::string& text,
                              std::string failure_line) {
  struct stat st {};
  // A folder named as an output is never replaced.
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return false;
  std::string tmp = folder_of(path) + "/." + base_of(path) + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  ok = ::fchmod(fd, usual_file_mode()) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  texts_.push_back({path, tmp, std::move(failure_line)});
  return true;
}

void PendingOutputs::add_fits(util::NewFitsFile file) { fits_ = std::move(file); }

bool PendingOutputs::commit() {
  if (fits_) {
    const std::string out = fits_.path();
    const int status = fits_.commit();
    if (status != 0) {
      util::say_out(" write_gti: fitsio err <" + util::fits_status_text(status) + "> on file");
      util::say_out(" " + out);
      fits_clear_errmsg();
      return false;
    }
    util::say_out(" Wrote " + out);
  }
  while (!texts_.empty()) {
    const Text t = texts_.front();
    if (std::rename(t.tmp.c_str(), t.path.c_str()) != 0) {
      util::say_out(t.failure_line);
      return false;
    }
    texts_.erase(texts_.begin());
  }
  return true;
}

std::string light_curve_name(std::string_view value, bool acis) {
  const std::string v(util::significant(value));
  const int p = istrchr_(v, "?");
  if (p == 0) return v;
  return v.substr(0, static_cast<std::size_t>(p - 1)) + (acis ? "acis" : "hrc") +
         v.substr(static_cast<std::size_t>(p));
}

std::string chip_light_curve_name(std::string_view value, int chip) {
  const std::string v(util::significant(value));
  const std::string c = "c" + std::to_string(chip);
  const int p = istrchr_(v, "?");
  if (p == 0) return v + "." + c;
  return v.substr(0, static_cast<std::size_t>(p - 1)) + c + v.substr(static_cast<std::size_t>(p));
}

std::string light_curve_text(const std::vector<float>& code, const float* values, int stride,
                             int first, int last, double tstart, double binsize, bool table_form) {
  std::string text;
  auto kept = [&](int i) { return code[static_cast<std::size_t>(i)] > -1.0f; };
  auto value = [&](int i) { return values[static_cast<std::size_t>(i) * static_cast<std::size_t>(stride)]; };
  auto t0 = [&](int i) { return i * binsize + tstart; };
  auto t1 = [&](int i) { return (i + 1) * binsize + tstart; };
  for (int i = first; i <= last; ++i) {
    if (table_form) {
      text += lc_line(t0(i) + binsize / 2.0, kept(i) ? value(i) : 0.0f);
      continue;
    }
    if (!kept(i)) continue;
    const float v = value(i);
    if (i == first || !kept(i - 1)) text += lc_line(t0(i), 0.0f);
    text += lc_line(t0(i), v);
    text += lc_line(t1(i), v);
    if (i == last) {
      text += lc_line(t1(i), 0.0f);
    } else if (!kept(i + 1)) {
      text += lc_line(t1(i), 0.0f);
    }
  }
  return text;
}

void write_light_curve(Run& run, std::string_view key) {
  int status = 0;
  std::string value;
  kvpar::get_param_(status, kvpar::parf(), key, value);
  if (status != kvpar::kFound) return;
  const FlaresieveState& s = flaresieve_state();
  const bool table = run.set.write_table_lc;
  auto write_one = [&](const std::string& name, const float* values, int stride) {
    const std::string input = input_named_by(name, run.inputs);
    bool ok = input.empty();
    const std::string failure = " flaresieve: warning: cannot write light curve file " + name;
    if (ok)
      ok = run.outputs.add_text(name,
                                light_curve_text(s.rlight1, values, stride, run.first, run.last,
                                                 run.tstart, run.set.binsize, table),
                                failure);
    if (!ok) {
      util::say_out(failure + (input.empty() ? std::string() : ", it is the input " + input));
      run.output_failed = true;
    }
  };
  write_one(light_curve_name(value, run.acis), s.rlight1.data(), 1);
  if (key != "lc_dirty" || !run.acis || !run.set.write_separate_chips || run.set.ratio) return;
  for (int c = 0; c < kNumChips; ++c) {
    if (!s.chips[static_cast<std::size_t>(c)]) continue;
    write_one(chip_light_curve_name(value, c), s.rlchip.data() + c, kNumChips);
  }
}

namespace {

bool write_text_gti(const std::string& out, const std::vector<kvpar::Interval>& gti, int ngti,
                    PendingOutputs& pending) {
  std::string text;
  for (int j = 0; j < ngti; ++j) {
    const kvpar::Interval& g = gti[static_cast<std::size_t>(j)];
    text += util::fmt_f(g.start, 15, 3) + util::fmt_f(g.stop, 15, 3) + "\n";
  }
  const std::string failure = " write_gti: cannot open " + out;
  if (!pending.add_text(out, text, failure)) {
    util::say_out(failure);
    return false;
  }
  return true;
}

bool write_fits_gti(const std::string& out, const std::string& in_name, double good_left,
                    double discarded, const std::vector<kvpar::Interval>& gti, int ngti,
                    PendingOutputs& pending) {
  int status = 0;
  util::FitsFile in = util::FitsFile::open(in_name, READONLY, status);
  if (!in) {
    util::say_out(" write_gti: fitsio err <" + util::fits_status_text(status) + "> on file");
    util::say_out("   " + in_name + ", cannot write clean_gti_file");
    fits_clear_errmsg();
    return false;
  }
  int h = 0;
  fits_get_hdu_num(in, &h);
  util::NewFitsFile outf = util::NewFitsFile::create(out, status);
  if (!outf) {
    util::say_out(" write_gti: fitsio err <" + util::fits_status_text(status) + "> on file");
    util::say_out(" " + out + ", cannot write clean_gti_file");
    fits_clear_errmsg();
    return false;
  }
  fits_movabs_hdu(in, 1, nullptr, &status);
  fits_copy_hdu(in, outf, 0, &status);
  fits_movabs_hdu(in, h == 1 ? 2 : h, nullptr, &status);
  fits_copy_header(in, outf, &status);
  // The rows: starts in column 1, stops in column 2.
  fits_modify_key_lng(outf, "NAXIS2", ngti, "&", &status);
  fits_set_hdustruc(outf, &status);
  if (ngti > 0) {
    std::vector<double> starts(static_cast<std::size_t>(ngti)), stops(static_cast<std::size_t>(ngti));
    for (int j = 0; j < ngti; ++j) {
      starts[static_cast<std::size_t>(j)] = gti[static_cast<std::size_t>(j)].start;
      stops[static_cast<std::size_t>(j)] = gti[static_cast<std::size_t>(j)].stop;
    }
    fits_write_col(outf, TDOUBLE, 1, 1, 1, ngti, starts.data(), &status);
    fits_write_col(outf, TDOUBLE, 2, 1, 1, ngti, stops.data(), &status);
  }
  const std::string creator(kCreator);
  fits_movabs_hdu(outf, 1, nullptr, &status);
  fits_update_key_str(outf, "CREATOR", creator.c_str(), " tool that created this file", &status);
  fits_write_date(outf, &status);
  reset_copied_datasum(outf, status);
  fits_write_chksum(outf, &status);
  fits_movabs_hdu(outf, 2, nullptr, &status);
  const std::string h1 = " " + creator + " deleted " + util::fmt_i(truncated(discarded), 6) + " s";
  const std::string h2 = " of anomalous light curve bins, leaving " +
                         util::fmt_i(truncated(good_left), 7) + " s of good time.";
  fits_write_history(outf, util::cut_to_width(h1, 70).c_str(), &status);
  fits_write_history(outf, util::cut_to_width(h2, 70).c_str(), &status);
  fits_write_date(outf, &status);
  reset_copied_datasum(outf, status);
  fits_write_chksum(outf, &status);
  in.close();
  if (status != 0) {
    // The half-written file goes with outf.
    util::say_out(" write_gti: fitsio err <" + util::fits_status_text(status) + "> on file");
    util::say_out(" " + out);
    fits_clear_errmsg();
    return false;
  }
  pending.add_fits(std::move(outf));
  return true;
}

}  // namespace

bool write_gti_(double good_left, double discarded, const std::vector<kvpar::Interval>& gti,
                int maxgti, int ngti, bool fits, const std::vector<std::string>& inputs,
                PendingOutputs* pending) {
  int status = 0;
  std::string out;
  kvpar::get_param_(status, kvpar::parf(), "clean_gti_file", out);
  if (status != kvpar::kFound) return true;
  if (ngti < 0 || ngti > maxgti || ngti > static_cast<int>(gti.size())) {
    util::say_out(" write_gti: bad number of intervals, cannot write clean_gti_file");
    return false;
  }
  // Compared as files, not as names: another spelling of an input's path
  // must not replace it either.
  const std::string input = input_named_by(out, inputs);
  if (!input.empty()) {
    util::say_out(" write_gti: " + out + " is the input " + input + ", cannot write clean_gti_file");
    return false;
  }
  PendingOutputs own;
  PendingOutputs& to = pending ? *pending : own;
  bool ok = false;
  bool written = false;
  if (fits) {
    std::string in_name;
    kvpar::get_param_(status, kvpar::parf(), "gti_file", in_name);
    if (status == kvpar::kFound) {
      ok = write_fits_gti(out, in_name, good_left, discarded, gti, ngti, to);
      written = true;
    } else {
      util::say_out(" write_gti: cannot get gti_file name, will write ascii");
    }
  }
  if (!written) ok = write_text_gti(out, gti, ngti, to);
  return ok && (pending || own.commit());
}

}  // namespace flaresieve
