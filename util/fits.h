#pragma once
// The one thin RAII layer over cfitsio's C API.
#include <fitsio.h>

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Owns an open fitsfile and closes it when it goes out of scope.
class FitsFile {
 public:
  FitsFile() = default;
  explicit FitsFile(fitsfile* f) : f_(f) {}
  ~FitsFile();
  FitsFile(const FitsFile&) = delete;
  FitsFile& operator=(const FitsFile&) = delete;
  FitsFile(FitsFile&& o) noexcept : f_(o.f_) { o.f_ = nullptr; }
  FitsFile& operator=(FitsFile&& o) noexcept;

  fitsfile* get() const { return f_; }
  operator fitsfile*() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // Closes now; returns cfitsio's status (0 when nothing was open).
  int close();
  fitsfile* release();

  // fits_open_file: the name keeps cfitsio's extended syntax (file.fits[GTI]).
  // On failure the status is set and the handle is empty.
  static FitsFile open(const std::string& name, int mode, int& status);
  // fits_open_table / fits_open_image / fits_open_data: also move to the first HDU of that kind.
  static FitsFile open_table(const std::string& name, int mode, int& status);
  static FitsFile open_image(const std::string& name, int mode, int& status);
  static FitsFile open_data(const std::string& name, int mode, int& status);
  // Removes the literal path, then creates it with fits_create_diskfile
  // (no extended-filename syntax).
  static FitsFile create(const std::string& path, int& status);

 private:
  fitsfile* f_ = nullptr;
};

// exit_fitsio_(routine, status) when status is non-zero.
void fits_check(int status, std::string_view routine);

// cfitsio's short description of a status (fits_get_errstatus), without trailing blanks.
std::string fits_status_text(int status);

// The file part of a name in cfitsio's extended syntax ("a.fits[GTI]" -> "a.fits").
std::string fits_file_part(const std::string& name);

// True when the two names (extended syntax allowed) refer to one existing file
// (same device and inode).
bool same_file(const std::string& a, const std::string& b);

// Stops with "ERROR: ..." and status 1 when output names the same file as any input.
void refuse_output_over_input(const std::string& output, const std::vector<std::string>& inputs);

// Removes a file if it exists; no error when it is absent.
void remove_file(const std::string& path);

// Reads a string keyword whole, following the long-string (CONTINUE)
// convention. Returns false (status untouched) when the keyword is absent.
bool read_long_string_key(fitsfile* f, const char* key, std::string& value, int& status);
// Writes a string keyword with the long-string convention when it needs it.
void write_long_string_key(fitsfile* f, const char* key, const std::string& value,
                           const char* comment, int& status);
// Updates (or adds) a string keyword with the long-string convention.
void update_long_string_key(fitsfile* f, const char* key, const std::string& value,
                            const char* comment, int& status);

}  // namespace util
