#pragma once
// The one thin RAII layer over cfitsio's C API.
#include <fitsio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/finite_check.h"
#include "util/run_files.h"
#include "util/staged_file.h"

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
  // (no extended-filename syntax). Programs write their outputs through
  // NewFitsFile instead; this is for files a test or benchmark builds.
  static FitsFile create(const std::string& path, int& status);

 private:
  fitsfile* f_ = nullptr;
};

// A new output file, written under a unique name in a fresh folder beside its
// final name and renamed over that name only when it is whole. An earlier
// file of the final name stays as it was until then, and a run that fails
// leaves no half-written file behind.
class NewFitsFile {
 public:
  NewFitsFile() = default;
  // Stops (status 1) when path is a directory or the same file as an input
  // the run has read so far. On a cfitsio failure status is set and the
  // handle is empty.
  static NewFitsFile create(const std::string& path, int& status);
  ~NewFitsFile();
  NewFitsFile(const NewFitsFile&) = delete;
  NewFitsFile& operator=(const NewFitsFile&) = delete;
  NewFitsFile(NewFitsFile&& o) noexcept = default;
  NewFitsFile& operator=(NewFitsFile&& o) noexcept = default;

  fitsfile* get() const { return f_.get(); }
  operator fitsfile*() const { return f_.get(); }
  explicit operator bool() const { return static_cast<bool>(f_); }
  const std::string& path() const { return staged_.final_name(); }

  // Closes the file and checks that what is on disk is whole (cfitsio's
  // close can lose write errors such as EFBIG), stops (status 1) when the
  // final name is the same file as any input of the run, then renames it
  // over the final name. Returns cfitsio's status (WRITE_ERROR when the file
  // on disk is not whole, FILE_NOT_CREATED when the rename fails, with a
  // message on cfitsio's error stack); on failure nothing at the final name
  // has changed and the temporary file is gone.
  int commit();
  // The first half of commit: closes the file and checks it is whole, but
  // leaves it under its temporary name. A run with several outputs finishes
  // them all before it commits any, so that a failed write changes nothing.
  // Both then read every floating-point value of the file and stop (status
  // 1, the temporary file gone) at one that is not a finite number, naming
  // the file, the column or image and the row or pixel.
  int finish();
  // Closes and removes the temporary file; the final name is untouched.
  void discard();
  // The data of HDU hdu (1-based) are an input's bytes copied as they are:
  // they are the input's, and finish() does not check them.
  void copied_from_input(int hdu);

 private:
  int check_finite(FitsFile& on_disk);  // util/finite_check.cpp
  FitsFile f_;
  bool finished_ = false;
  StagedFile staged_;
  FiniteScope finite_;
};

// A change to an existing file (columns filled, keywords set) made on a copy
// beside it, which takes the original's place only once the whole change is
// made: a run that fails leaves the file's bytes and size as they were. The
// file stays the one its owner knows: where the copy can get the original's
// mode, owner and group and the original has no other name (hard link), the
// copy is renamed over it; otherwise the copy's bytes are written back into
// the original in place, with the run-ending signals held back meanwhile. A
// symbolic link keeps pointing to the updated file. An update needs room for
// one copy of the file in its folder.
class FitsUpdate {
 public:
  // name: the file in cfitsio syntax; an HDU may be named ("[EVENTS]", "+1").
  // Stops (status 1, naming the file) for a row filter, binning, column
  // selection or output copy (the edits would go to a copy in memory), for
  // a name that is no disk file, for a compressed file, for a file the run
  // may not write, and for a file with an HDU that is not whole. A file that
  // does not exist is reported as cfitsio reports it (exit_fitsio_ under
  // the name). The file is recorded as an input of the run.
  explicit FitsUpdate(const std::string& name);
  ~FitsUpdate();
  FitsUpdate(const FitsUpdate&) = delete;
  FitsUpdate& operator=(const FitsUpdate&) = delete;

  const std::string& name() const { return name_; }
  // The copy, opened read-write as fits_open_file / fits_open_table would
  // open name. On failure status is set and the handle is empty.
  FitsFile open(int& status) const;
  FitsFile open_table(int& status) const;

  // Refreshes the CHECKSUM/DATASUM of every HDU that carries them and no
  // longer matches, closes f, checks that the copy is whole, stops (status
  // 1) when the file is also another input of the run (read under another
  // name), and puts the copy in the original's place. Returns cfitsio's
  // status; on failure the original is untouched. Only an I/O error while
  // the copy is written back in place can leave the original changed: the
  // run then stops (status 1) with a message that says so and names the
  // verified copy, which is kept.
  int commit(FitsFile& f);
  // The first half of commit: refreshes the checksums, closes f and checks
  // the copy is whole, without replacing the original. A run that also writes
  // a new output finishes its update before it commits the output, so that
  // once the output is in place only a rename is left; commit(f) then takes
  // the closed handle. Both stop (status 1, the copy gone) when a column
  // named by wrote_columns holds a value that is not a finite number.
  int finish(FitsFile& f);
  // The run wrote these columns of the HDU f is at, in its first rows rows
  // (every row when negative): finish() checks their values there. The rest
  // of the file is the user's, as it was.
  void wrote_columns(fitsfile* f, std::vector<std::string> names, long long rows = -1);
  // Writes CHECKSUM and DATASUM of the HDU f is at as fits_write_chksum
  // writes them, as the run's last change to that HDU: finish() leaves that
  // HDU's checksums as they are instead of reading its data once more.
  void write_checksum(fitsfile* f, int& status);

 private:
  bool copy_takes_the_place() const;
  int write_back();
  int check_finite(FitsFile& on_disk);  // util/finite_check.cpp
  std::string name_;
  std::string target_;  // the real path that is updated
  std::string hdu_;     // "[ext]" part of name, or empty
  // A descriptor closed with its holder: the constructor may stop the run
  // once the original is open, and a half-made object has no destructor.
  struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    int release();  // the descriptor, no longer held
  };
  Descriptor original_;  // the original, open for writing since the start
  int checksummed_hdu_ = 0;  // the HDU whose checksums write_checksum wrote
  // What the check of the written columns found, when the checksum refresh
  // made it on its way.
  std::optional<NotFinite> finite_scanned_;
  StagedFile copy_;
  FiniteScope finite_;
};

// Checks that the file on disk holds every HDU its headers declare: each
// header readable and the last data unit within the file. With
// expect_hdus > 0 the file must also have exactly that many HDUs and, with
// expect_end >= 0, its last data unit must end there. Returns 0 or a cfitsio
// status (WRITE_ERROR for a file that is cut short), with a message on
// cfitsio's error stack.
int check_fits_whole(const std::string& path, int expect_hdus = 0, long long expect_end = -1);

// True when the current HDU's data unit, as its header declares it, lies
// within the file: a reader checks this before it sizes anything by NAXISn.
bool hdu_data_in_file(fitsfile* f);

// Refreshes CHECKSUM/DATASUM of every HDU that carries them and no longer
// matches its contents, reading each such HDU's data once. The current HDU
// is restored.
void refresh_stale_checksums(fitsfile* f, int& status);

// Moves to the matrix extension of a response: "SPECRESP MATRIX", else
// "MATRIX" (status then that of the second search).
void move_to_response_matrix(fitsfile* f, int& status);

// exit_fitsio_(routine, status) when status is non-zero.
void fits_check(int status, std::string_view routine);

// cfitsio's short description of a status (fits_get_errstatus), without trailing blanks.
std::string fits_status_text(int status);

// The file part of a name in cfitsio's extended syntax ("a.fits[GTI]" -> "a.fits").
std::string fits_file_part(const std::string& name);

// True when the two names (cfitsio syntax, see fits_disk_path) refer to one
// existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);

// Removes a file if it exists; no error when it is absent. A directory is
// never removed.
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
