/*
 * Adds weighted response matrices read from FITS files and writes the sum as one new RMF. run
 * takes the list file and the output name from the arguments, parse_list turns the list into names
 * and weights, and read_response loads one matrix at a time. The first matrix sets the grid, the
 * channel bounds and the channel type, and a later one must have the same channels and energies to
 * be added. The output is created only after the last matrix is added and the sum is grouped, so a
 * bad list entry stops the run before that point.
 */
#include "platform/addrmf/addrmf.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "respio/rmf_read.h"
#include "respio/rmf_write.h"
#include "util/fits.h"
#include "util/messages.h"

namespace addrmf {

namespace {

// Capacity in groups of one energy row, for reading and for grouping the sum. The fch and nch
// arrays hold this many entries per energy, so 2 energies take 2048 entries in each.
constexpr int kMaxGroups = 1024;

// One response held in full: elo and ehi have nenerg entries, emin and emax have nchan, and matrix
// has nchan values for each energy row, one row after the other.
struct Response {
  std::string chantype;
  int fchan = 1, nchan = 0, nenerg = 0;
  std::vector<float> elo, ehi, emin, emax, matrix;
};

// The result is false in every case, so that a reader can report and leave in one return
// statement.
bool fail(const std::string& message) {
  util::say_err("addrmf: " + message);
  return false;
}

// Goes to the matrix extension for the energies and the channel count, to EBOUNDS for the first
// channel and the channel type, then back for the cells, whose reader needs that first channel. On
// false, r may be partly filled; run then drops it.
bool read_response(const std::string& name, Response& r) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) return fail("cannot open " + name);
  char ebounds[] = "EBOUNDS";
  util::move_to_response_matrix(f, status);
  if (status != 0) return fail("no MATRIX extension in " + name);
  // Kept so that the matrix extension can be found again by number once EBOUNDS has been read.
  int hdu = 0;
  fits_get_hdu_num(f, &hdu);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  // The row count comes from the file, so it is bounded before it sizes the arrays and is cast to
  // int below.
  if (status != 0 || nrows < 1 || nrows > 1000000) return fail("unusable MATRIX table in " + name);
  r.elo.assign(static_cast<std::size_t>(nrows), 0.0f);
  r.ehi.assign(static_cast<std::size_t>(nrows), 0.0f);
  // Of the header only the channel type is taken: EBOUNDS, read last, gives it.
  respio::ResponseHeader header;
  int ierr = 0;
  std::string fault;
  respio::rdrmf3_info_(f, 0, header, r.nchan, static_cast<int>(nrows), r.nenerg, r.elo.data(), r.ehi.data(), ierr,
                       &fault);
  // A bad energy has its own code because the reader then gives the column and row in fault, which
  // the message passes on.
  if (ierr == respio::kReadBadEnergy) return fail("MATRIX, " + name + ": " + fault);
  if (ierr != 0) return fail("cannot read the MATRIX header of " + name);
  if (r.nchan < 1 || r.nchan > 100000) return fail("unusable DETCHANS in " + name);
  fits_movnam_hdu(f, ANY_HDU, ebounds, 0, &status);
  if (status != 0) return fail("no EBOUNDS extension in " + name);
  std::vector<int> channel(static_cast<std::size_t>(r.nchan), 0);
  r.emin.assign(static_cast<std::size_t>(r.nchan), 0.0f);
  r.emax.assign(static_cast<std::size_t>(r.nchan), 0.0f);
  int nchan_eb = 0;
  respio::rdebd3_(f, 0, r.nchan, header, r.fchan, nchan_eb, channel.data(), r.emin.data(), r.emax.data(), ierr,
                  &fault);
  r.chantype = header.chantype;
  if (ierr == respio::kReadBadEnergy) return fail("EBOUNDS, " + name + ": " + fault);
  // The bounds and the matrix rows share one channel count: 64 in DETCHANS with 63 rows in EBOUNDS
  // is refused.
  if (ierr != 0 || nchan_eb != r.nchan) return fail("EBOUNDS of " + name + " does not match its DETCHANS");
  int hdutype = 0;
  fits_movabs_hdu(f, hdu, &hdutype, &status);
  if (status != 0) return fail("cannot return to the MATRIX extension of " + name);
  const std::size_t ne = static_cast<std::size_t>(r.nenerg);
  r.matrix.assign(static_cast<std::size_t>(r.nchan) * ne, 0.0f);
  // The groups serve only this read and are dropped afterwards; run groups the sum anew.
  std::vector<int> ngrp(ne, 0), fch(ne * kMaxGroups, 0), nch(ne * kMaxGroups, 0);
  int nenerg = 0;
  respio::read_rmf_matrix(f, 0, r.fchan, r.nchan, r.nchan, r.nenerg, kMaxGroups, nenerg, ngrp.data(), fch.data(),
                          nch.data(), r.matrix.data(), ierr);
  if (ierr != 0 || nenerg != r.nenerg) return fail("cannot read the matrix of " + name);
  return true;
}

}  // namespace

// Entries are appended, not cleared first, and those of the lines before a bad one stay in place
// on false.
bool parse_list(const std::string& text, std::vector<ListEntry>& entries, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Blank lines count too, so the number in a message is the line's place in the file.
    ++n;
    std::istringstream words(line);
    std::string file, weight, extra;
    if (!(words >> file)) continue;
    char* end = nullptr;
    // Exactly two words pass: "a.rmf" and "a.rmf 1 2" both end here, and so does a file name with
    // a space in it.
    if (!(words >> weight) || (words >> extra)) {
      error = "line " + std::to_string(n) + " is not a file name and a weight";
      return false;
    }
    const double w = std::strtod(weight.c_str(), &end);
    // Three ways to fail: "x" converts nothing, "1x" leaves a tail, and "nan" or an overflowing
    // "1e999" is not finite. Zero and negative weights pass.
    if (end == weight.c_str() || *end != '\0' || !std::isfinite(w)) {
      error = "line " + std::to_string(n) + ": weight \"" + weight + "\" is not a number";
      return false;
    }
    entries.push_back({file, w});
  }
  return true;
}

int run(const std::vector<std::string>& args) {
  std::string list_name, out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The two arguments may come in either order, and the last one wins when one is repeated.
    if (!a.empty() && a[0] == '@') {
      list_name = a.substr(1);
    } else if (a.rfind("rmffile=", 0) == 0) {
      out = a.substr(8);
    } else {
      util::say_err("addrmf: unknown argument " + a);
      return 1;
    }
  }
  // A bare "@" or "rmffile=" also ends here, since it leaves its name empty.
  if (list_name.empty() || out.empty()) {
    util::say_err("Usage: addrmf @listfile rmffile=output");
    return 1;
  }
  std::ifstream in(list_name);
  if (!in) {
    util::say_err("addrmf: cannot read the list file " + list_name);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ListEntry> entries;
  std::string error;
  if (!parse_list(text.str(), entries, error)) {
    util::say_err("addrmf: " + list_name + ": " + error);
    return 1;
  }
  if (entries.empty()) {
    util::say_err("addrmf: no matrices in the list file " + list_name);
    return 1;
  }
  Response sum;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Response r;
    if (!read_response(entries[i].file, r)) return 1;
    // The first response is copied for its grid, bounds and channel type, then its matrix is
    // zeroed so that the loop below adds it with its weight like the others. Later grids are
    // compared exactly, float by float.
    if (i == 0) {
      sum = r;
      std::fill(sum.matrix.begin(), sum.matrix.end(), 0.0f);
    } else if (r.nchan != sum.nchan || r.nenerg != sum.nenerg || r.fchan != sum.fchan || r.elo != sum.elo ||
               r.ehi != sum.ehi) {
      util::say_err("addrmf: " + entries[i].file + " does not have the channels and energies of " +
                    entries[0].file);
      return 1;
    }
    // The weight is a double, so product and sum are formed in double and rounded to float once
    // per matrix.
    for (std::size_t k = 0; k < sum.matrix.size(); ++k)
      sum.matrix[k] = static_cast<float>(sum.matrix[k] + entries[i].weight * r.matrix[k]);
  }
  const std::size_t ne = static_cast<std::size_t>(sum.nenerg);
  std::vector<int> ngrp(ne, 0), fch(ne * kMaxGroups, 0), nch(ne * kMaxGroups, 0);
  int ierr = 0;
  // The same threshold goes to the grouping and, as lo_thresh, to the writer, so the file states
  // the one that was used.
  const float thresh = 1e-6f;
  respio::grprmf_(0, sum.nchan, sum.nchan, sum.nenerg, sum.nenerg, sum.matrix.data(), thresh, kMaxGroups,
                  sum.fchan, ngrp.data(), fch.data(), nch.data(), ierr);
  if (ierr != 0) {
    util::say_err("addrmf: the summed matrix cannot be grouped");
    return 1;
  }
  // Written beside its name and renamed over it only when whole: a sum that
  // fails half-way leaves an earlier file of that name as it was.
  int status = 0;
  util::NewFitsFile f = util::NewFitsFile::create(out, status);
  if (status != 0) {
    util::say_err("addrmf: cannot create " + out);
    return 1;
  }
  // A FITS table cannot be the first unit of a file, so an empty primary image comes before the
  // two extensions.
  long no_axes[1] = {0};
  fits_create_img(f, BYTE_IMG, 0, no_axes, &status);
  if (status != 0) {
    util::say_err("addrmf: cannot write " + out);
    return 1;
  }
  // The suite's RMF header, with the channel type of the matrices summed.
  respio::ResponseHeader header;
  header.chantype = sum.chantype;
  // The sum is held as large as it is: its arrays' capacities are its counts.
  const respio::GroupedMatrix grouped{.fchan = sum.fchan,
                                      .maxchan = sum.nchan,
                                      .nchan = sum.nchan,
                                      .maxen = sum.nenerg,
                                      .nenerg = sum.nenerg,
                                      .energ_lo = sum.elo.data(),
                                      .energ_hi = sum.ehi.data(),
                                      .maxgrp = kMaxGroups,
                                      .ngrp = ngrp.data(),
                                      .f_chan = fch.data(),
                                      .n_chan = nch.data(),
                                      .fmatrix = sum.matrix.data(),
                                      .lo_thresh = thresh};
  respio::wtrmf3_(f, 0, header, grouped, ierr);
  if (ierr == 0)
    respio::wtebd3_(f, 0, header,
                    respio::ChannelBounds{.fchan = sum.fchan, .nchan = sum.nchan, .e_min = sum.emin.data(),
                                          .e_max = sum.emax.data()},
                    ierr);
  // Reached with ierr 0 only when both extensions were written. After a failed write status is
  // still 0, which is why both codes are tested below.
  if (ierr == 0) status = f.commit();
  if (ierr != 0 || status != 0) {
    util::say_err("addrmf: cannot write " + out);
    return 1;
  }
  return 0;
}

}  // namespace addrmf
