/*
 * Reads and edits FITS files for tests through cfitsio. The readers reach their HDU through
 * open_hdu, which yields an empty handle after any failure, so a reader only has to test the
 * handle. Each call opens the file anew and nothing is kept between calls. Readers report trouble
 * with ADD_FAILURE and go on, while the byte-level edits throw and set_float_cell asserts.
 */
#include "testing/fits_read.h"

#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "testing/testkit.h"

namespace testkit {

namespace {

// Label used in failure messages: a.fits with an empty extname gives a.fits[primary].
std::string hdu_name(const std::string& path, const std::string& extname) {
  return path + "[" + (extname.empty() ? std::string("primary") : extname) + "]";
}

// cfitsio's text for the status; its message stack is cleared.
std::string fitsio_text(int status) {
  char text[FLEN_ERRMSG] = {0};
  fits_get_errstatus(status, text);
  // Without this, messages of the present failure would stay on cfitsio's stack and could be taken
  // for those of a later one.
  fits_clear_errmsg();
  return std::to_string(status) + " " + text;
}

// Opens the file at the HDU; a failure is reported to the test and left in status.
util::FitsFile open_reporting(const std::string& path, const std::string& extname, int& status) {
  util::FitsFile f = util::FitsFile::open(path, READONLY, status);
  // ANY_HDU with version 0 matches on the name alone, whatever the HDU's type or EXTVER. An empty
  // extname skips the move.
  if (status == 0 && !extname.empty())
    fits_movnam_hdu(f, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
  if (status != 0) ADD_FAILURE() << "cannot open " << hdu_name(path, extname) << ": " << fitsio_text(status);
  return f;
}

// For the readers: nothing unless the named HDU itself is reached.
util::FitsFile open_hdu(const std::string& path, const std::string& extname) {
  int status = 0;
  util::FitsFile f = open_reporting(path, extname, status);
  // After a failed move the handle still stands at the primary. Dropping it keeps a reader from
  // returning the primary's contents in place of a missing extension.
  if (status != 0) return {};
  return f;
}

// Reads one keyword card; nothing when it is absent or the HDU cannot be read.
bool read_keyword(const std::string& path, const std::string& extname, const std::string& key,
                  std::string& value, std::string& comment) {
  util::FitsFile f = open_hdu(path, extname);
  if (!f) return false;
  int status = 0;
  char v[FLEN_VALUE] = {0}, c[FLEN_COMMENT] = {0};
  fits_read_keyword(f, key.c_str(), v, c, &status);
  // An absent keyword is an ordinary answer, so only cfitsio's message is cleared and the test
  // does not fail.
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
    return false;
  }
  if (status != 0) {
    ADD_FAILURE() << "cannot read " << key << " of " << hdu_name(path, extname) << ": " << fitsio_text(status);
    return false;
  }
  // The outputs are set only on success; the value is the raw card text, so a string keeps its
  // quotes.
  value = v;
  comment = c;
  return true;
}

}  // namespace

util::FitsFile open_at(const std::string& path, const std::string& extname) {
  int status = 0;
  // The status can be dropped because open_reporting has already failed the test.
  return open_reporting(path, extname, status);
}

std::vector<std::string> header_cards(const std::string& path, const std::string& extname) {
  std::vector<std::string> cards;
  util::FitsFile f = open_hdu(path, extname);
  if (!f) return cards;
  int status = 0, nkeys = 0;
  // The count leaves out the END card, so END never appears in the result.
  fits_get_hdrspace(f, &nkeys, nullptr, &status);
  char card[FLEN_CARD];
  // Records are numbered from 1. A failed read ends the loop, and the card pushed after it goes
  // away with the clear below.
  for (int k = 1; k <= nkeys && status == 0; ++k) {
    fits_read_record(f, k, card, &status);
    cards.emplace_back(card);
  }
  if (status != 0) {
    ADD_FAILURE() << "cannot read the header of " << hdu_name(path, extname) << ": " << fitsio_text(status);
    cards.clear();
  }
  return cards;
}

std::vector<std::string> header_keys(const std::string& path, const std::string& extname) {
  std::vector<std::string> keys;
  for (const std::string& c : header_cards(path, extname)) {
    // The keyword name fills the first 8 columns, so "NAXIS   = 2" gives "NAXIS". A blank card
    // gives an empty string, which keeps the indexes in step with header_cards.
    std::string k = c.substr(0, 8);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    keys.push_back(k);
  }
  return keys;
}

std::optional<std::string> card_value(const std::string& path, const std::string& extname,
                                      const std::string& key) {
  std::string value, comment;
  // The empty optional stands for both an absent keyword and a failed read; only the second also
  // fails the test.
  if (!read_keyword(path, extname, key, value, comment)) return std::nullopt;
  return value;
}

std::optional<std::string> card_comment(const std::string& path, const std::string& extname,
                                        const std::string& key) {
  std::string value, comment;
  if (!read_keyword(path, extname, key, value, comment)) return std::nullopt;
  return comment;
}

std::optional<std::string> read_string_key(const std::string& path, const std::string& extname,
                                           const std::string& key) {
  util::FitsFile f = open_hdu(path, extname);
  if (!f) return std::nullopt;
  int status = 0;
  char* value = nullptr;
  // cfitsio allocates the string, which has to be copied before it is released. Unlike card_value,
  // the text comes without its quotes.
  fits_read_key_longstr(f, key.c_str(), &value, nullptr, &status);
  std::optional<std::string> out;
  if (status == 0 && value) out = std::string(value);
  // A status of its own lets the release run after a failed read and keeps the read's status for
  // the checks below.
  int st = 0;
  if (value) fits_free_memory(value, &st);
  if (status == KEY_NO_EXIST) {
    fits_clear_errmsg();
  } else if (status != 0) {
    ADD_FAILURE() << "cannot read " << key << " of " << hdu_name(path, extname) << ": " << fitsio_text(status);
  }
  return out;
}

std::vector<float> read_float_column(const std::string& path, const std::string& extname,
                                     const std::string& column) {
  util::FitsFile f = open_hdu(path, extname);
  if (!f) return {};
  int status = 0, col = 0;
  long nrows = 0;
  // cfitsio calls do nothing once status is nonzero, so these run in a chain and the first error
  // is the one reported.
  fits_get_num_rows(f, &nrows, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(column.c_str()), &col, &status);
  std::vector<float> v(status == 0 ? static_cast<std::size_t>(nrows) : 0);
  // One element is read per row, so the column must be scalar: in a vector column the nrows values
  // would be consecutive elements of the first rows. An empty table skips the read and gives an
  // empty vector without a failure.
  if (status == 0 && nrows > 0) fits_read_col(f, TFLOAT, col, 1, 1, nrows, nullptr, v.data(), nullptr, &status);
  if (status != 0) {
    ADD_FAILURE() << "cannot read column " << column << " of " << hdu_name(path, extname) << ": "
                  << fitsio_text(status);
    return {};
  }
  return v;
}

int hdu_count(const std::string& path) {
  util::FitsFile f = open_hdu(path, "");
  if (!f) return -1;
  int status = 0, n = 0;
  fits_get_num_hdus(f, &n, &status);
  if (status != 0) {
    ADD_FAILURE() << "cannot count the HDUs of " << path << ": " << fitsio_text(status);
    return -1;
  }
  return n;
}

namespace {

// The byte offsets of HDU hdu's header, data and end (1 = primary); false
// when they cannot be read.
bool hdu_offsets(const std::string& path, int hdu, LONGLONG& head, LONGLONG& data, LONGLONG& end) {
  fitsfile* f = nullptr;
  int status = 0;
  // The diskfile variant takes the path literally, without cfitsio's extended file name syntax.
  fits_open_diskfile(&f, path.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  fits_get_hduaddrll(f, &head, &data, &end, &status);
  // The close gets its own status so that it runs after an error and does not change the result.
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  return status == 0;
}

}  // namespace

void put_header_card(const std::string& path, int hdu, const std::string& card) {
  LONGLONG head = 0, data = 0, end = 0;
  if (!hdu_offsets(path, hdu, head, data, end)) throw std::runtime_error("put_header_card: cannot read " + path);
  std::string bytes = read_file(path);
  // A card is exactly 80 bytes; longer text is cut and shorter text padded, so that the cards
  // behind it keep their places.
  std::string padded = card.substr(0, 80);
  padded.resize(80, ' ');
  const std::string name = padded.substr(0, 8);
  bool placed = false;
  // Walks the header card by card and never enters the data unit: with head 0 and data 2880 the
  // last card looked at starts at 2800.
  for (auto at = static_cast<std::size_t>(head); !placed && at + 80 <= static_cast<std::size_t>(data);
       at += 80) {
    const std::string key = bytes.substr(at, 8);
    if (key == name) {
      bytes.replace(at, 80, padded);
      placed = true;
    } else if (key == "END     ") {
      // Adding a card takes two slots, the new card and the moved END. With data at 2880, an END
      // at 2720 still fits and one at 2800 does not.
      if (at + 160 > static_cast<std::size_t>(data))
        throw std::runtime_error("put_header_card: no room in the header of " + path);
      // Both replacements overwrite bytes in place, so the file length and the offsets of all HDUs
      // stay the same.
      bytes.replace(at, 80, padded);
      bytes.replace(at + 80, 80, std::string("END") + std::string(77, ' '));
      placed = true;
    }
  }
  if (!placed) throw std::runtime_error("put_header_card: no END card in " + path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("put_header_card: cannot write " + path);
}

void set_float_cell(const std::string& path, const std::string& extname, const std::string& column, long row,
                    float value) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(path, READWRITE, status);
  fits_movnam_hdu(f, ANY_HDU, const_cast<char*>(extname.c_str()), 0, &status);
  int col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(column.c_str()), &col, &status);
  long rows = 0;
  fits_get_num_rows(f, &rows, &status);
  // With 5 rows, 0 becomes row 5 and -1 becomes row 4.
  if (row <= 0) row += rows;
  fits_write_col(f, TFLOAT, col, row, 1, 1, &value, &status);
  // Closing here brings errors from the final flush into the check; an earlier error is kept
  // instead.
  status = status == 0 ? f.close() : status;
  // ASSERT_EQ leaves only this function, so the calling test goes on after the failure.
  ASSERT_EQ(status, 0) << "setting " << extname << " " << column << " row " << row << " of " << path;
}

void cut_fits_file_in_data_of(const std::string& path, int hdu, long long keep_bytes) {
  LONGLONG head = 0, data = 0, end = 0;
  // The cut must fall before the HDU's end. With data at 5760 and end at 8640, keep_bytes 100
  // leaves a file of 5860 bytes, and later HDUs are lost as well.
  if (!hdu_offsets(path, hdu, head, data, end) || data + keep_bytes >= end)
    throw std::runtime_error("fixture: cannot cut " + path + " in HDU " + std::to_string(hdu));
  if (::truncate(path.c_str(), static_cast<off_t>(data + keep_bytes)) != 0)
    throw std::runtime_error("fixture: cannot truncate " + path);
}

}  // namespace testkit
