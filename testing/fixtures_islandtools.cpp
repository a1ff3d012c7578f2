/*
 * Writes and reads back small FITS files by calling cfitsio directly. The calls in a function
 * share one status: once it is non-zero, later calls do no work, so each function runs straight
 * through and reports once, through check, after closing the file. A failure is recorded with
 * ADD_FAILURE, which fails the test without ending it, so the readers still return whatever they
 * hold. put_file_bytes goes around cfitsio, since its bytes need not form a valid FITS file.
 */
#include "testing/fixtures_islandtools.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace testkit {

namespace {

void check(int status, const std::string& what) {
  if (status != 0) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    ADD_FAILURE() << what << ": cfitsio status " << status << " " << text;
  }
}

}  // namespace

std::vector<int> island(int size, int v, const std::vector<std::vector<int>>& set) {
  std::vector<int> out(static_cast<size_t>(size) * size, v);
  // Each entry is {i, j, value} with i and j in 1..size and i fastest: for size 5, {3, 3, 90} sets
  // index 2 + 5 * 2 = 12, the centre. A later entry for the same pixel wins.
  for (const auto& s : set) out[(s[0] - 1) + size * (s[1] - 1)] = s[2];
  return out;
}

void write_island_list(const std::string& path, const std::vector<IslandEvent>& events,
                       const IslandListOptions& o) {
  // Creating a file that already exists is an error in cfitsio, so an old one is removed first.
  // That unlink fails when there is none does not matter.
  unlink(path.c_str());
  int status = 0;
  fitsfile* f = nullptr;
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  std::vector<std::string> names, forms;
  names.push_back(o.phas_name);
  forms.push_back(o.phas_tform);
  if (o.with_ccd) { names.push_back("CCD_ID"); forms.push_back(o.ccd_tform); }
  if (o.with_status) { names.push_back("STATUS"); forms.push_back(o.status_tform); }
  if (o.with_grade) { names.push_back("GRADE"); forms.push_back("1I"); }
  if (o.with_fltgrade) { names.push_back("FLTGRADE"); forms.push_back("1I"); }
  std::vector<char*> tt, tf;
  // cfitsio wants arrays of char*. These pointers lead into the strings of names and forms, so
  // neither vector may change before the table is created.
  for (auto& n : names) tt.push_back(n.data());
  for (auto& n : forms) tf.push_back(n.data());
  fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(names.size()), tt.data(), tf.data(), nullptr,
                  o.extname.c_str(), &status);
  // PHAS is always the first column, hence the fixed number in TNULL1.
  if (o.phas_tnull) fits_update_key_lng(f, "TNULL1", *o.phas_tnull, nullptr, &status);
  const bool text_ccd = o.ccd_tform.find('A') != std::string::npos;
  for (size_t r = 0; r < events.size(); ++r) {
    const IslandEvent& e = events[r];
    const long row = static_cast<long>(r) + 1;
    // col moves on only past columns that exist, so the writes below must keep the order in which
    // names was filled. A new optional column needs the same place in both.
    int col = 1;
    std::vector<int> phas = e.phas;
    fits_write_col(f, TINT, col++, row, 1, static_cast<long>(phas.size()), phas.data(), &status);
    if (o.with_ccd && text_ccd) {
      std::string text = std::to_string(e.ccd);
      char* p = text.data();
      fits_write_col_str(f, col++, row, 1, 1, &p, &status);
    } else if (o.with_ccd) {
      int c = e.ccd;
      fits_write_col(f, TINT, col++, row, 1, 1, &c, &status);
    }
    if (o.with_status) {
      char bits[32];
      // cfitsio takes one char per bit, leftmost bit first, so bit b goes to element 31 - b: a
      // status of 1 sets bits[31], the last of the 32.
      for (int b = 0; b < 32; ++b) bits[31 - b] = (e.status >> b) & 1u;
      fits_write_col_bit(f, col++, row, 1, 32, bits, &status);
    }
    if (o.with_grade) {
      int g = e.grade;
      fits_write_col(f, TINT, col++, row, 1, 1, &g, &status);
    }
    if (o.with_fltgrade) {
      int g = e.fltgrade;
      fits_write_col(f, TINT, col++, row, 1, 1, &g, &status);
    }
  }
  // The sums cover the finished contents, so they come after the last row: HDU 1 is the primary,
  // HDU 2 the table.
  if (o.with_checksum) {
    for (int hdu = 1; hdu <= 2 && status == 0; ++hdu) {
      fits_movabs_hdu(f, hdu, nullptr, &status);
      fits_write_chksum(f, &status);
    }
  }
  fits_close_file(f, &status);
  check(status, "write_island_list " + path);
}

std::vector<IslandRow> read_island_list(const std::string& path, int phas_len) {
  std::vector<IslandRow> rows;
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_table(&f, path.c_str(), READONLY, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  int cp = 0, cc = 0, cs = 0, cg = 0, cf = 0;
  // All five columns must be present. One that is missing sets status, the loop below does not
  // run, and the caller gets no rows and a failed test.
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("PHAS"), &cp, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("CCD_ID"), &cc, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("STATUS"), &cs, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("GRADE"), &cg, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("FLTGRADE"), &cf, &status);
  for (long r = 1; r <= n && status == 0; ++r) {
    IslandRow row;
    row.phas.resize(phas_len);
    int anynul = 0;
    // The null pointer turns off the check for undefined values, so a pixel equal to TNULL comes
    // back as its stored number.
    fits_read_col(f, TINT, cp, r, 1, phas_len, nullptr, row.phas.data(), &anynul, &status);
    fits_read_col(f, TINT, cc, r, 1, 1, nullptr, &row.ccd, &anynul, &status);
    char bits[32];
    fits_read_col_bit(f, cs, r, 1, 32, bits, &status);
    for (int b = 0; b < 32; ++b)
      if (bits[31 - b]) row.status |= (1u << b);
    fits_read_col(f, TINT, cg, r, 1, 1, nullptr, &row.grade, &anynul, &status);
    fits_read_col(f, TINT, cf, r, 1, 1, nullptr, &row.fltgrade, &anynul, &status);
    rows.push_back(row);
  }
  fits_close_file(f, &status);
  check(status, "read_island_list " + path);
  return rows;
}

void write_image_nd(const std::string& path, const std::vector<long>& axes,
                    const std::vector<float>& data, int bitpix) {
  unlink(path.c_str());
  int status = 0;
  fitsfile* f = nullptr;
  fits_create_diskfile(&f, path.c_str(), &status);
  std::vector<long> ax = axes;
  // No axes at all gives a primary HDU with NAXIS 0 and no data.
  fits_create_img(f, bitpix, static_cast<int>(ax.size()), ax.empty() ? nullptr : ax.data(), &status);
  if (!data.empty()) {
    std::vector<float> d = data;
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(d.size()), d.data(), &status);
  }
  fits_close_file(f, &status);
  check(status, "write_image_nd " + path);
}

ImageContent read_primary_image(const std::string& path) {
  ImageContent c;
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  int naxis = 0;
  long axes[10] = {0};
  fits_get_img_param(f, 10, &c.bitpix, &naxis, axes, &status);
  c.axes.assign(axes, axes + naxis);
  // Starting from 0 without axes keeps the empty product from counting as one pixel. Axes of 4, 3
  // and 2 give n = 24.
  long n = naxis ? 1 : 0;
  for (int k = 0; k < naxis; ++k) n *= axes[k];
  c.data.resize(n);
  int anynul = 0;
  if (n > 0) fits_read_img(f, TFLOAT, 1, n, nullptr, c.data.data(), &anynul, &status);
  char card[FLEN_CARD];
  // A missing card is a valid answer here, so the lookups use their own status and cannot fail the
  // test. It is set back to 0 before BZERO, because a call that starts with an error does nothing
  // and would report BZERO as missing too.
  int s = 0;
  c.has_bscale = fits_read_card(f, "BSCALE", card, &s) == 0;
  s = 0;
  c.has_bzero = fits_read_card(f, "BZERO", card, &s) == 0;
  // Lookups that found nothing leave messages on cfitsio's error stack, where a later report could
  // pick them up.
  fits_clear_errmsg();
  fits_close_file(f, &status);
  check(status, "read_primary_image " + path);
  return c;
}

void put_file_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    ADD_FAILURE() << "put_file_bytes: cannot open " << path;
    return;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition, so the file is closed even after a short write, and an
  // error in flushing the last bytes also counts.
  if (std::fclose(f) != 0 || !written) ADD_FAILURE() << "put_file_bytes: cannot write " << path;
}

}  // namespace testkit
