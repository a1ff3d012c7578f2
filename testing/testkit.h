#pragma once
// The shared test kit: temporary directories, running a built program as a
// subprocess, fitsverify, and FITS fixture builders.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace testkit {

// A fresh directory under $TMPDIR (default /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const;
  // Writes text to path()/name and returns the full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  int signal = 0;   // the signal that ended the program, 0 when it exited
  bool interrupted = false;  // RunOptions::interrupt's signal was sent
  std::string out;
  std::string err;
};

// A signal sent to the program while it works. ready() is checked every
// millisecond; once it holds, the program is stopped (SIGSTOP) and ready()
// is checked again, so that the signal is sent only while ready() is known
// to hold; then the program goes on (SIGCONT) and receives it.
struct Interrupt {
  int signal = 0;
  std::function<bool()> ready;
};

struct RunOptions {
  // Variables set (or, with an empty optional, removed) on top of the base environment.
  std::map<std::string, std::optional<std::string>> env;
  // Start from an empty environment (PATH and TMPDIR kept) instead of the test's own.
  bool clean_env = true;
  std::string cwd;
  std::string stdin_text;  // empty: standard input at end of file at once
  // When > 0: the child may write files of at most this many bytes, and
  // SIGXFSZ is ignored so that its writes fail with EFBIG, as on a full disk.
  long long file_size_limit = 0;
  std::optional<Interrupt> interrupt;
};

// Runs argv[0] (a path, or a name looked up on PATH) with the arguments.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Path of a built program of the suite (under the build tree).
std::string program_path(const std::string& relative);

// Standard output of the call, captured in the test's own process.
std::string capture_stdout(const std::function<void()>& f);

// Runs fitsverify on the file; success when it reports no errors and no
// warnings (a stale checksum is a warning).
::testing::AssertionResult FitsVerifies(const std::string& path);

// The bytes of a set of files (or their absence), taken when it is made:
// Unchanged() then tells whether every file is exactly as it was.
class FileSnapshot {
 public:
  explicit FileSnapshot(const std::vector<std::string>& paths);
  ::testing::AssertionResult Unchanged() const;

 private:
  struct Entry {
    std::string path;
    bool exists;
    std::string bytes;
  };
  std::vector<Entry> entries_;
};

// The names in a folder (no "." or ".."), sorted: a failed run leaves no
// temporary file behind.
std::vector<std::string> folder_names(const std::string& dir);

// The folder of real observatory files, or empty when absent.
std::string realdata_dir();
// Skips the current test (with the reason) when the real file is absent.
#define SKIP_WITHOUT_REALDATA(name)                                              \
  do {                                                                           \
    if (::testkit::realdata_dir().empty() ||                                     \
        !::testkit::file_exists(::testkit::realdata_dir() + "/" + (name)))        \
      GTEST_SKIP() << "real data file " << (name) << " is not available in "      \
                   << SUITE_REALDATA_DIR << " (configure with -DSUITE_REALDATA_DIR=...)"; \
  } while (0)
bool file_exists(const std::string& path);

// ---- FITS fixture builders ----

using KeyValue = std::variant<std::string, double, long long, bool>;
struct Key {
  std::string name;
  KeyValue value;
  std::string comment;
};

// A table column: numeric values (nrows * repeat, row-major) or text values.
struct Col {
  std::string name;
  std::string tform;  // e.g. "1E", "1D", "1J", "1I", "25J", "8A"
  std::string unit;
  std::vector<double> num;
  std::vector<std::string> str;
};

struct TableHdu {
  std::string extname;
  std::vector<Col> cols;
  std::vector<Key> keys;
  long nrows = -1;  // -1: from the first column
};

struct ImageHdu {
  int bitpix = -32;
  std::vector<long> axes;    // empty: no data (a primary header only)
  std::vector<double> data;  // axes product values, first axis fastest
  std::vector<Key> keys;
  std::string extname;
};

using Hdu = std::variant<TableHdu, ImageHdu>;

// Writes a FITS file: the primary HDU (an empty one when primary has no axes),
// then the extensions in order. Fails the test on any cfitsio error.
void write_fits(const std::string& path, const ImageHdu& primary, const std::vector<Hdu>& extensions);

// An event list: empty primary, EVENTS table with the columns and keywords,
// then any further extensions (a GTI table, say).
void write_event_list(const std::string& path, const std::vector<Col>& cols,
                      const std::vector<Key>& keys, const std::vector<Hdu>& more = {});

// A 2-D image in the primary HDU (width x height, row-major from pixel (1,1)).
void write_image(const std::string& path, long width, long height, const std::vector<double>& data,
                 const std::vector<Key>& keys, int bitpix = -32);

// Linear WCS keywords of one image axis.
std::vector<Key> linear_wcs_keys(int axis, const std::string& ctype, double crval, double crpix,
                                 double cdelt, const std::string& cunit = "");

}  // namespace testkit
