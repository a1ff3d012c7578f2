/*
 * Wraps one output file per object: the constructor creates it, the destructor closes it. Calls
 * act on the current HDU, so the order matters: empty_primary(), its keywords and checksum(), then
 * table(), its keywords, columns and checksum() again. The handle and status are public, so
 * callers can make cfitsio calls of their own and then run check().
 */
#pragma once
// demogen's FITS writing: cfitsio calls whose failure stops the generator
// (an exception that names the file and the step), and the keywords of the
// mission that every file of the synthetic data carries.
#include <fitsio.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace demogen {

// ---- cfitsio with a status that stops the generator on any failure ----
struct Fits {
  fitsfile* f = nullptr;
  int status = 0;
  std::string path;
  explicit Fits(const std::string& p) : path(p) {
    // cfitsio refuses to create a file that already exists, so an old one is removed first.
    std::filesystem::remove(p);
    fits_create_diskfile(&f, p.c_str(), &status);
    check("create");
  }
  ~Fits() {
    if (f) {
      // A separate status lets the close run even after a failed call; its result is dropped, as a
      // destructor must not throw.
      int s = 0;
      fits_close_file(f, &s);
    }
  }
  void check(const char* what) {
    if (status) {
      char text[FLEN_STATUS];
      fits_get_errstatus(status, text);
      throw std::runtime_error(path + ": " + what + ": " + text);
    }
  }
  void key(const char* name, const std::string& v, const char* comment = nullptr) {
    fits_write_key_str(f, name, v.c_str(), comment, &status);
    check(name);
  }
  void key(const char* name, double v, const char* comment = nullptr) {
    // Exponential form with 13 decimals, so 14 significant digits.
    fits_write_key_dbl(f, name, v, 13, comment, &status);
    check(name);
  }
  void key_fixed(const char* name, double v, int decimals, const char* comment = nullptr) {
    fits_write_key_fixdbl(f, name, v, decimals, comment, &status);
    check(name);
  }
  void key(const char* name, long v, const char* comment = nullptr) {
    fits_write_key_lng(f, name, v, comment, &status);
    check(name);
  }
  // Without this overload an int argument would be ambiguous between long and double.
  void key(const char* name, int v, const char* comment = nullptr) { key(name, long{v}, comment); }
  // Has its own name because a bool passed to key() would be promoted to int and written as a
  // number.
  void key_log(const char* name, bool v, const char* comment = nullptr) {
    fits_write_key_log(f, name, v ? 1 : 0, comment, &status);
    check(name);
  }
  void comment(const std::string& text) {
    fits_write_comment(f, text.c_str(), &status);
    check("COMMENT");
  }
  void empty_primary() {
    fits_create_img(f, SHORT_IMG, 0, nullptr, &status);
    check("primary");
  }
  void table(const char* extname, const std::vector<std::string>& names,
             const std::vector<std::string>& forms, const std::vector<std::string>& units,
             long nrows) {
    // Forms and units are indexed by the count of names, so the three lists must have equal
    // length. The pointers borrow the callers' strings for the duration of the call.
    std::vector<char*> t, fo, u;
    for (std::size_t i = 0; i < names.size(); ++i) {
      t.push_back(const_cast<char*>(names[i].c_str()));
      fo.push_back(const_cast<char*>(forms[i].c_str()));
      u.push_back(const_cast<char*>(units[i].c_str()));
    }
    fits_create_tbl(f, BINARY_TBL, nrows, static_cast<int>(names.size()), t.data(), fo.data(),
                    u.data(), extname, &status);
    check(extname);
  }
  // T must match the datatype code; nothing here checks it. In vector columns the values run on
  // from row to row: 50 values fill two rows of a 25I column.
  template <typename T>
  void column(int colnum, int datatype, long firstrow, std::vector<T>& values) {
    fits_write_col(f, datatype, colnum, firstrow, 1, static_cast<LONGLONG>(values.size()),
                   values.data(), &status);
    check("write column");
  }
  // Call this last for an HDU: later changes would leave the stored sums out of date.
  void checksum() {
    fits_write_chksum(f, &status);
    check("checksum");
  }
};

// ORIGIN, CREATOR, MISSION, TELESCOP and INSTRUME.
void mission_keys(Fits& f);

}  // namespace demogen
