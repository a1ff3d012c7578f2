#include "util/fits.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "util/messages.h"
#include "util/strings.h"

namespace util {

FitsFile::~FitsFile() { close(); }

FitsFile& FitsFile::operator=(FitsFile&& o) noexcept {
  if (this != &o) {
    close();
    f_ = o.f_;
    o.f_ = nullptr;
  }
  return *this;
}

int FitsFile::close() {
  int status = 0;
  if (f_) {
    fits_close_file(f_, &status);
    f_ = nullptr;
  }
  return status;
}

fitsfile* FitsFile::release() {
  fitsfile* f = f_;
  f_ = nullptr;
  return f;
}

FitsFile FitsFile::open(const std::string& name, int mode, int& status) {
  fitsfile* f = nullptr;
  if (status == 0 && fits_open_file(&f, name.c_str(), mode, &status) == 0) return FitsFile(f);
  return FitsFile();
}

FitsFile FitsFile::open_table(const std::string& name, int mode, int& status) {
  fitsfile* f = nullptr;
  if (status == 0 && fits_open_table(&f, name.c_str(), mode, &status) == 0) return FitsFile(f);
  return FitsFile();
}

FitsFile FitsFile::open_image(const std::string& name, int mode, int& status) {
  fitsfile* f = nullptr;
  if (status == 0 && fits_open_image(&f, name.c_str(), mode, &status) == 0) return FitsFile(f);
  return FitsFile();
}

FitsFile FitsFile::open_data(const std::string& name, int mode, int& status) {
  fitsfile* f = nullptr;
  if (status == 0 && fits_open_data(&f, name.c_str(), mode, &status) == 0) return FitsFile(f);
  return FitsFile();
}

FitsFile FitsFile::create(const std::string& path, int& status) {
  if (status != 0) return FitsFile();
  remove_file(path);
  fitsfile* f = nullptr;
  if (fits_create_diskfile(&f, path.c_str(), &status) == 0) return FitsFile(f);
  return FitsFile();
}

void fits_check(int status, std::string_view routine) {
  if (status != 0) exit_fitsio_(routine, status);
}

std::string fits_status_text(int status) {
  char text[FLEN_STATUS] = {0};
  fits_get_errstatus(status, text);
  return std::string(significant(text));
}

std::string fits_file_part(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) == 0) return name;
  std::string s = name;
  const std::size_t b = s.find('[');
  if (b != std::string::npos) s.erase(b);
  const std::size_t p = s.find('(');
  if (p != std::string::npos && s.back() == ')') s.erase(p);
  if (s.rfind("file://", 0) == 0) s.erase(0, 7);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(fits_file_part(a).c_str(), &sa) != 0) return false;
  if (::stat(fits_file_part(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void refuse_output_over_input(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& in : inputs) {
    if (same_file(output, in))
      exiterror_("output file " + output + " is the same file as the input " + in);
  }
}

void remove_file(const std::string& path) { std::remove(path.c_str()); }

bool read_long_string_key(fitsfile* f, const char* key, std::string& value, int& status) {
  if (status != 0) return false;
  char* longstr = nullptr;
  int st = 0;
  fits_write_errmark();
  fits_read_key_longstr(f, key, &longstr, nullptr, &st);
  if (st == KEY_NO_EXIST) {
    if (longstr) fits_free_memory(longstr, &st);
    fits_clear_errmark();
    return false;
  }
  if (st != 0) {
    status = st;
    return false;
  }
  value = longstr ? longstr : "";
  int fst = 0;
  if (longstr) fits_free_memory(longstr, &fst);
  return true;
}

void write_long_string_key(fitsfile* f, const char* key, const std::string& value,
                           const char* comment, int& status) {
  if (status != 0) return;
  if (value.size() > 68) {
    fits_write_key_longwarn(f, &status);
    fits_write_key_longstr(f, key, value.c_str(), comment, &status);
  } else {
    fits_write_key_str(f, key, value.c_str(), comment, &status);
  }
}

void update_long_string_key(fitsfile* f, const char* key, const std::string& value,
                            const char* comment, int& status) {
  if (status != 0) return;
  // Updates the card where it stands (old CONTINUE cards go), so a
  // keyword keeps its place in the header.
  if (value.size() > 68) fits_write_key_longwarn(f, &status);
  fits_update_key_longstr(f, key, value.c_str(), comment, &status);
}

}  // namespace util
