// The light-curve files and the cleaned-GTI writer.
#include <fitsio.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvpar/get_numbered_param.h"
#include "programs/flaresieve/flaresieve.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/staged_file.h"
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

long long truncated(double v) {
  if (std::isnan(v)) return 0;
  if (v > 1e18) return 1000000000000000000LL;
  if (v < -1e18) return -1000000000000000000LL;
  return static_cast<long long>(v);
}

}  // namespace

// ---- the header of the cleaned GTI file ----

namespace {

// A number as FITS writes one: optional sign, digits with an optional
// decimal point, an optional upper-case E or D exponent; and finite.
bool finite_fits_number(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  if (i < v.size() && v[i] == '.') {
    ++i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < v.size() && (v[i] == 'E' || v[i] == 'D')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != v.size()) return false;
  std::string text(v);
  for (char& c : text)
    if (c == 'D') c = 'E';
  return std::isfinite(std::strtod(text.c_str(), nullptr));
}

// A keyword value that reads back as what it says: a closed string, T or F,
// a finite number, or a complex pair of finite numbers.
bool sound_value(const std::string& value) {
  int st = 0;
  char type = 0;
  if (fits_get_keytype(value.c_str(), &type, &st) != 0) return false;
  switch (type) {
    case 'C': return true;
    case 'L': return value == "T" || value == "F";
    case 'I':
    case 'F': return finite_fits_number(value);
    case 'X': {
      if (value.size() < 5 || value.front() != '(' || value.back() != ')') return false;
      const std::string inner = value.substr(1, value.size() - 2);
      const std::size_t comma = inner.find(',');
      if (comma == std::string::npos) return false;
      return finite_fits_number(util::trim(inner.substr(0, comma))) &&
             finite_fits_number(util::trim(inner.substr(comma + 1)));
    }
    default: return false;
  }
}

// The column keywords, root and index ("TUNIT12" gives 12); 0 for others.
int column_index(const std::string& name) {
  static const char* const kRoots[] = {"TTYPE", "TFORM", "TBCOL", "TUNIT", "TSCAL", "TZERO", "TNULL",
                                       "TDISP", "TDIM",  "TLMIN", "TLMAX", "TDMIN", "TDMAX"};
  for (const char* root : kRoots) {
    const std::size_t n = std::strlen(root);
    if (name.size() <= n || name.compare(0, n, root) != 0) continue;
    if (name.find_first_not_of("0123456789", n) != std::string::npos) continue;
    return std::atoi(name.c_str() + n);
  }
  return 0;
}

// The string that text begins with (text[0] is its opening quote, a
// doubled quote stands for one); false when it is not closed.
bool closed_string(std::string_view text, std::string& content) {
  content.clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '\'') {
      content += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      content += '\'';
      ++i;
    } else {
      return true;
    }
  }
  return false;
}

// Whether a card of the input's header is taken into the output HDU that
// the writer has built itself. Structure (sizes, column layout, heap,
// scaling and nulls of the columns) and checksums come from the output's
// own contents, never from the input; a card that would not read back as a
// valid FITS card with a finite value is left out. long_string tells whether
// the last card taken was a string that a CONTINUE card goes on with.
bool card_taken(const char* card, bool table, int ncols, int bitpix, bool& long_string) {
  const bool continues = long_string;
  long_string = false;
  int st = 0;
  if (fits_test_record(const_cast<char*>(card), &st) != 0) return false;
  const std::string_view text(card);
  const int cls = fits_get_keyclass(const_cast<char*>(card));
  if (cls == TYP_STRUC_KEY || cls == TYP_CMPRS_KEY || cls == TYP_CKSUM_KEY || cls == TYP_DIM_KEY)
    return false;
  if (cls == TYP_COMM_KEY) return true;
  std::string content;
  if (cls == TYP_CONT_KEY) {
    const std::string rest = text.size() > 8 ? std::string(util::trim(text.substr(8))) : std::string();
    if (!continues || rest.empty() || rest[0] != '\'' || !closed_string(rest, content)) return false;
    long_string = !content.empty() && util::significant(content).back() == '&';
    return true;
  }
  char name[FLEN_KEYWORD] = {0};
  int length = 0;
  if (fits_get_keyname(const_cast<char*>(card), name, &length, &st) != 0) return false;
  const std::string key(name);
  if (fits_test_keyword(name, &st) != 0) return false;
  const int column = column_index(key);
  if (column > 0 && (!table || column > ncols)) return false;
  if (cls == TYP_SCAL_KEY || cls == TYP_NULL_KEY) {
    // The columns are written unscaled; the primary array keeps its bytes,
    // so its scaling goes with it.
    if (table || column > 0) return false;
    if (key == "BLANK" && bitpix < 0) return false;
  }
  // A keyword without a value indicator is commentary.
  if (text.size() < 9 || text[8] != '=' || (text.size() > 9 && text[9] != ' ')) return true;
  const std::string raw(util::trim(text.substr(std::min<std::size_t>(text.size(), 10))));
  if (!raw.empty() && raw[0] == '\'') {
    if (!closed_string(raw, content)) return false;
    long_string = !util::significant(content).empty() && util::significant(content).back() == '&';
    return true;
  }
  char value[FLEN_VALUE] = {0}, comment[FLEN_COMMENT] = {0};
  if (fits_parse_value(const_cast<char*>(card), value, comment, &st) != 0) return false;
  const std::string v(util::trim(value));
  return !v.empty() && sound_value(v);
}

// Copies the cards of in's current header that card_taken lets through to
// the end of out's current header.
void copy_descriptive_cards(fitsfile* in, fitsfile* out, bool table, int ncols, int bitpix,
                            int& status) {
  int nkeys = 0;
  fits_get_hdrspace(in, &nkeys, nullptr, &status);
  bool long_string = false;
  for (int k = 1; k <= nkeys && status == 0; ++k) {
    char card[FLEN_CARD] = {0};
    fits_read_record(in, k, card, &status);
    if (status == 0 && card_taken(card, table, ncols, bitpix, long_string))
      fits_write_record(out, card, &status);
  }
}

// The output's primary HDU: the input's array (its type, size and bytes) and
// its descriptive keywords.
void copy_primary(fitsfile* in, fitsfile* out, int& status) {
  if (status != 0) return;
  constexpr int kMaxAxes = 999;
  std::vector<LONGLONG> axes(kMaxAxes, 0);
  int bitpix = 0, naxis = 0;
  fits_get_img_paramll(in, kMaxAxes, &bitpix, &naxis, axes.data(), &status);
  if (status == 0 && !util::hdu_data_in_file(in)) status = END_OF_FILE;
  fits_create_imgll(out, bitpix, naxis, axes.data(), &status);
  copy_descriptive_cards(in, out, false, 0, bitpix, status);
  LONGLONG pixels = naxis > 0 ? 1 : 0;
  for (int i = 0; i < naxis; ++i) pixels *= axes[static_cast<std::size_t>(i)];
  if (pixels > 0) fits_copy_data(in, out, &status);
}

// The output's GTI table: the columns of the input's table (names and
// formats, in their order), no rows yet, and its descriptive keywords.
void copy_table_layout(fitsfile* in, fitsfile* out, int& status) {
  if (status != 0) return;
  int type = 0, ncols = 0;
  fits_get_hdu_type(in, &type, &status);
  if (status == 0 && type == IMAGE_HDU) status = NOT_TABLE;
  fits_get_num_cols(in, &ncols, &status);
  if (status != 0) return;
  std::vector<std::string> ttype(static_cast<std::size_t>(ncols)), tform(ttype);
  for (int c = 1; c <= ncols && status == 0; ++c) {
    char v[FLEN_VALUE] = {0};
    const std::string n = std::to_string(c);
    fits_write_errmark();
    int st = 0;
    if (fits_read_key(in, TSTRING, ("TTYPE" + n).c_str(), v, nullptr, &st) == 0)
      ttype[static_cast<std::size_t>(c - 1)] = v;
    fits_clear_errmark();
    fits_read_key(in, TSTRING, ("TFORM" + n).c_str(), v, nullptr, &status);
    tform[static_cast<std::size_t>(c - 1)] = v;
  }
  std::vector<char*> pt, pf;
  for (int c = 0; c < ncols; ++c) {
    pt.push_back(ttype[static_cast<std::size_t>(c)].data());
    pf.push_back(tform[static_cast<std::size_t>(c)].data());
  }
  fits_create_tbl(out, type, 0, ncols, pt.data(), pf.data(), nullptr, nullptr, &status);
  // The row count keeps the input's comment.
  char card[FLEN_CARD] = {0}, value[FLEN_VALUE] = {0}, comment[FLEN_COMMENT] = {0};
  fits_read_card(in, "NAXIS2", card, &status);
  int st = 0;
  if (status == 0 && fits_test_record(card, &st) == 0 &&
      fits_parse_value(card, value, comment, &st) == 0)
    fits_modify_comment(out, "NAXIS2", comment, &status);
  copy_descriptive_cards(in, out, true, ncols, 0, status);
}

}  // namespace

// ---- the run's outputs ----

namespace {

// The file that opening path for writing writes to: a symbolic link is
// followed, a chain of them to its end, also to a file that does not exist
// yet; any other name is its own. Empty when the chain does not end.
std::string write_target(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as many as the system follows in one name
  std::string p = path;
  for (int n = 0; n <= kMaxLinks; ++n) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<std::size_t>(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
    const ssize_t len = ::readlink(p.c_str(), buf.data(), buf.size());
    if (len <= 0 || static_cast<std::size_t>(len) >= buf.size()) return std::string();
    const std::string to(buf.data(), static_cast<std::size_t>(len));
    p = to[0] == '/' ? to : util::folder_of(p) + "/" + to;
  }
  return std::string();
}

}  // namespace

bool PendingOutputs::add_text(const std::string& path, const std::string& text,
                              std::string failure_line) {
  struct stat st {};
  // A folder named as an output is never replaced.
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return false;
  // Through a symbolic link the file it points at is replaced, as writing
  // to the name would; the link itself stays.
  const std::string target = write_target(path);
  if (target.empty()) return false;
  util::StagedFile staged(target);
  if (!staged.ok() || !util::write_new_file(staged.path(), text)) return false;
  texts_.push_back({std::move(staged), std::move(failure_line)});
  return true;
}

void PendingOutputs::add_fits(util::NewFitsFile file) { fits_ = std::move(file); }

bool PendingOutputs::commit() {
  const bool fits = static_cast<bool>(fits_);
  const std::string out = fits ? fits_.path() : std::string();
  auto fits_failed = [&out](int status) {
    util::say_out(" write_gti: fitsio err <" + util::fits_status_text(status) + "> on file");
    util::say_out(" " + out);
    fits_clear_errmsg();
    return false;
  };
  // The check of the FITS file on disk is the step most likely to fail: it
  // comes before any file is put in place.
  if (fits) {
    const int status = fits_.finish();
    if (status != 0) return fits_failed(status);
  }
  // Then the files go in place in the order they were written, so that a
  // name given to two outputs holds the one written last, the cleaned GTI.
  while (!texts_.empty()) {
    if (!texts_.front().file.commit()) {
      util::say_out(texts_.front().failure_line);
      return false;
    }
    texts_.erase(texts_.begin());
  }
  if (fits) {
    const int status = fits_.commit();
    if (status != 0) return fits_failed(status);
    util::say_out(" Wrote " + out);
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
  // The output is built anew: the input's primary array, the layout of its
  // GTI table and their descriptive keywords, never their structural ones.
  fits_movabs_hdu(in, 1, nullptr, &status);
  copy_primary(in, outf, status);
  outf.copied_from_input(1);
  fits_movabs_hdu(in, h == 1 ? 2 : h, nullptr, &status);
  copy_table_layout(in, outf, status);
  // The rows: starts in column 1, stops in column 2.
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
  fits_write_chksum(outf, &status);
  fits_movabs_hdu(outf, 2, nullptr, &status);
  const std::string h1 = " " + creator + " deleted " + util::fmt_i(truncated(discarded), 6) + " s";
  const std::string h2 = " of anomalous light curve bins, leaving " +
                         util::fmt_i(truncated(good_left), 7) + " s of good time.";
  fits_write_history(outf, util::cut_to_width(h1, 70).c_str(), &status);
  fits_write_history(outf, util::cut_to_width(h2, 70).c_str(), &status);
  fits_write_date(outf, &status);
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
  if (fits) {
    std::string in_name;
    kvpar::get_param_(status, kvpar::parf(), "gti_file", in_name);
    if (status == kvpar::kFound) {
      ok = write_fits_gti(out, in_name, good_left, discarded, gti, ngti, to);
    } else {
      util::say_out(" write_gti: cannot get gti_file name, will write ascii");
      fits = false;
    }
  }
  if (!fits) ok = write_text_gti(out, gti, ngti, to);
  return ok && (pending || own.commit());
}

}  // namespace flaresieve
