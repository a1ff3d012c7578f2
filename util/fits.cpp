#include "util/fits.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "util/messages.h"
#include "util/fits_keys.h"
#include "util/row_blocks.h"
#include "util/staged_file.h"
#include "util/strings.h"

namespace util {

// The close status is lost here, so a writer that must know of a failed write calls close()
// itself.
FitsFile::~FitsFile() { close(); }

// Closes the file held so far before taking over the other. Without the self-check, a move onto
// itself would close the file it should keep.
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
    // Dropped even when the close fails, so the handle is not closed twice; another call then
    // returns 0.
    f_ = nullptr;
  }
  return status;
}

// Hands the open file to the caller, who must close it; the destructor then finds nothing to do.
fitsfile* FitsFile::release() {
  fitsfile* f = f_;
  f_ = nullptr;
  return f;
}

namespace {

// cfitsio's disk driver dereferences a null pointer for "~" alone and for
// "~user/..." of a user the system does not know: such a name opens nothing.
bool tilde_opens(const std::string& name, int& status) {
  if (name.empty() || name[0] != '~' || name.rfind("~/", 0) == 0) return true;
  const std::size_t slash = name.find('/');
  const std::string user = name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  if (slash != std::string::npos && !user.empty() && ::getpwnam(user.c_str()) != nullptr) return true;
  push_fits_message("no such file: " + name);
  status = FILE_NOT_OPENED;
  return false;
}

// cfitsio's ways to open a file, which differ in the HDU they move to.
using Opener = int (*)(fitsfile**, const char*, int, int*);
// Wrapped in lambdas because fits_open_file is a macro in fitsio.h that adds an argument, so its
// name cannot serve as a function pointer of this type.
constexpr Opener kOpenFile = [](fitsfile** f, const char* n, int m, int* s) {
  return fits_open_file(f, n, m, s);
};
constexpr Opener kOpenTable = [](fitsfile** f, const char* n, int m, int* s) {
  return fits_open_table(f, n, m, s);
};
constexpr Opener kOpenImage = [](fitsfile** f, const char* n, int m, int* s) {
  return fits_open_image(f, n, m, s);
};
constexpr Opener kOpenData = [](fitsfile** f, const char* n, int m, int* s) {
  return fits_open_data(f, n, m, s);
};

// Opens without recording an input. FitsUpdate calls it directly, so its temporary copy does not
// appear among the files read.
FitsFile open_with(Opener opener, const std::string& name, int mode, int& status) {
  fitsfile* f = nullptr;
  if (status == 0 && opener(&f, name.c_str(), mode, &status) == 0) return FitsFile(f);
  return FitsFile();
}

// A file the run reads, recorded as one of its inputs once it is open.
FitsFile open_input(Opener opener, const std::string& name, int mode, int& status) {
  if (status != 0 || !tilde_opens(name, status)) return FitsFile();
  FitsFile f = open_with(opener, name, mode, status);
  if (f) note_input(name);
  return f;
}

}  // namespace

FitsFile FitsFile::open(const std::string& name, int mode, int& status) {
  return open_input(kOpenFile, name, mode, status);
}

FitsFile FitsFile::open_table(const std::string& name, int mode, int& status) {
  return open_input(kOpenTable, name, mode, status);
}

FitsFile FitsFile::open_image(const std::string& name, int mode, int& status) {
  return open_input(kOpenImage, name, mode, status);
}

FitsFile FitsFile::open_data(const std::string& name, int mode, int& status) {
  return open_input(kOpenData, name, mode, status);
}

FitsFile FitsFile::create(const std::string& path, int& status) {
  if (status != 0) return FitsFile();
  // fits_create_diskfile() fails on an existing file. The new file is written straight at path,
  // without the staging that NewFitsFile adds.
  remove_file(path);
  fitsfile* f = nullptr;
  if (fits_create_diskfile(&f, path.c_str(), &status) == 0) return FitsFile(f);
  return FitsFile();
}

// Tries "SPECRESP MATRIX" first and "MATRIX" second; if neither exists, the status and message of
// the second try remain.
void move_to_response_matrix(fitsfile* f, int& status) {
  if (status != 0) return;
  char specresp[] = "SPECRESP MATRIX", matrix[] = "MATRIX";
  // The mark lets the failed first try be wiped from the message stack while older messages stay.
  fits_write_errmark();
  if (fits_movnam_hdu(f, ANY_HDU, specresp, 0, &status) != 0) {
    // cfitsio calls do nothing on a nonzero status, so without the reset the second try would not
    // run.
    status = 0;
    fits_clear_errmark();
    fits_movnam_hdu(f, ANY_HDU, matrix, 0, &status);
  } else {
    fits_clear_errmark();
  }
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
  // An existing file wins over the syntax, so a name that really contains brackets is returned
  // whole.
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
  const std::optional<FileIdentity> ia = identity_of(a);
  // Without the test of ia, two files that both lack an identity would compare equal.
  return ia && ia == identity_of(b);
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

// ---- Whole files ----

namespace {

// Gives -1 when stat() fails, which is below any HDU end, so check_fits_whole() then reports the
// file as not whole.
long long file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// check_fits_whole of the file at path, open as f.
int check_whole(fitsfile* f, const std::string& path, int expect_hdus, long long expect_end) {
  int status = 0;
  int nhdu = 0;
  fits_get_num_hdus(f, &nhdu, &status);
  if (status == 0 && nhdu > 0) fits_movabs_hdu(f, nhdu, nullptr, &status);
  LONGLONG head = 0, data = 0, end = 0;
  fits_get_hduaddrll(f, &head, &data, &end, &status);
  if (status != 0) return status;
  // cfitsio counts the HDUs whose headers it can read: what follows the last
  // of them must be the end of the file, not a header cut short.
  int beyond = 0;
  fits_write_errmark();
  fits_movabs_hdu(f, nhdu + 1, nullptr, &beyond);
  fits_clear_errmark();
  if (beyond != END_OF_FILE) {
    push_fits_message("file " + path + " is not whole: the header of HDU " + std::to_string(nhdu + 1) +
                      " is cut short or cannot be read (" + fits_status_text(beyond) + ")");
    return WRITE_ERROR;
  }
  const long long size = file_size(path);
  bool whole = end <= size;
  if (expect_hdus > 0 && nhdu != expect_hdus) whole = false;
  if (expect_end >= 0 && end != expect_end) whole = false;
  if (!whole) {
    push_fits_message("file " + path + " is not whole: " + std::to_string(nhdu) + " HDUs, " +
                      std::to_string(size) + " bytes");
    return WRITE_ERROR;
  }
  return 0;
}

// The file at path opened read-only as cfitsio opens a disk file, without
// the extended-filename syntax.
FitsFile open_disk_file(const std::string& path, int& status) {
  fitsfile* raw = nullptr;
  if (fits_open_diskfile(&raw, path.c_str(), READONLY, &status) != 0) return FitsFile();
  return FitsFile(raw);
}

}  // namespace

int check_fits_whole(const std::string& path, int expect_hdus, long long expect_end) {
  int status = 0;
  FitsFile f = open_disk_file(path, status);
  return status != 0 ? status : check_whole(f, path, expect_hdus, expect_end);
}

// Looks at the current HDU only and keeps its own status, so the caller's is untouched; an error
// counts as false.
bool hdu_data_in_file(fitsfile* f) {
  int status = 0;
  LONGLONG head = 0, data = 0, end = 0;
  if (fits_get_hduaddrll(f, &head, &data, &end, &status) != 0) return false;
  // cfitsio's own idea of the file's size (a disk file's length, or a
  // memory file's) is in its public file structure.
  return end <= f->Fptr->logfilesize;
}

namespace {

// Adds to sum the 32-bit one's complement sum of the nrec 2880-byte records
// that begin at byte start of the file, with cfitsio's own arithmetic.
void add_records(fitsfile* f, LONGLONG start, LONGLONG nrec, unsigned long& sum, int& status) {
  if (status != 0 || nrec <= 0) return;
  constexpr int kReportEof = 0;  // ffmbyt's REPORT_EOF: a record past the end is an error
  ffmbyt(f, start, kReportEof, &status);
  ffcsum(f, static_cast<long>(nrec), &sum, &status);
}

// The 32-bit one's complement sum of a data unit's bytes, added as they are
// read from its start, in pieces of any length: the value cfitsio's ffcsum
// gives for the same records (0 only when every byte is 0, any other sum
// folded into 1..2^32-1).
class OnesSum {
 public:
  void add(const unsigned char* p, std::size_t n) {
    std::uint64_t s = 0;
    for (; n > 0 && (pos_ & 3u) != 0; --n, ++p, ++pos_) s += std::uint64_t{*p} << (8 * (3 - (pos_ & 3u)));
    const std::size_t words = n / 4;
    for (std::size_t k = 0; k < words; ++k) s += get_u32(p + 4 * k);
    p += 4 * words;
    n -= 4 * words;
    pos_ += 4 * words;
    for (; n > 0; --n, ++p, ++pos_) s += std::uint64_t{*p} << (8 * (3 - (pos_ & 3u)));
    sum_ = fold(fold(s) + sum_);
  }
  unsigned long value() const { return static_cast<unsigned long>(sum_); }

 private:
  static std::uint64_t fold(std::uint64_t v) {
    while (v >> 32) v = (v & 0xFFFFFFFFu) + (v >> 32);
    return v;
  }
  std::uint64_t sum_ = 0, pos_ = 0;
};

// Reads bytes [at, at + n) of the file open as fd; a cfitsio status with a
// message when they cannot be read whole.
int read_at(int fd, const std::string& path, LONGLONG at, unsigned char* into, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, into, n, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      push_fits_message("cannot read " + path + ": " +
                        (r < 0 ? std::string(std::strerror(errno)) : std::string("it ends early")));
      return READ_ERROR;
    }
    into += r;
    at += r;
    n -= static_cast<std::size_t>(r);
  }
  return 0;
}

// The data sum of the HDU f is at, read from the file at path (open as fd)
// in large pieces; the rows' bytes also go to scan when it is given.
int sum_data(fitsfile* f, int fd, const std::string& path, LONGLONG data, LONGLONG end,
             FiniteRowScan* scan, unsigned long& sum) {
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<unsigned char> buf;
  OnesSum ones;
  LONGLONG at = data;
  if (scan != nullptr && scan->row_length() > 0) {
    // Whole rows at a time, so that each row reaches the scan in one piece.
    const LONGLONG length = scan->row_length();
    const LONGLONG per = std::max<LONGLONG>(1, static_cast<LONGLONG>(kPiece) / length);
    const LONGLONG rows_end = std::min(end, data + scan->rows() * length);
    for (LONGLONG row = 1; at < rows_end; row += per) {
      const LONGLONG n = std::min(per, (rows_end - at) / length);
      if (n <= 0) break;
      buf.resize(static_cast<std::size_t>(n * length));
      if (const int st = read_at(fd, path, at, buf.data(), buf.size()); st != 0) return st;
      ones.add(buf.data(), buf.size());
      scan->scan(f, buf.data(), row, n);
      at += n * length;
    }
  }
  while (at < end) {
    const std::size_t n = static_cast<std::size_t>(std::min<LONGLONG>(kPiece, end - at));
    buf.resize(n);
    if (const int st = read_at(fd, path, at, buf.data(), n); st != 0) return st;
    ones.add(buf.data(), n);
    at += static_cast<LONGLONG>(n);
  }
  sum = ones.value();
  return 0;
}

// Whether a DATASUM value is the data's sum as fits_verify_chksum judges
// it: the text read as a real number and converted to an unsigned integer
// (beyond its range, as this machine converts); an empty text never is.
bool datasum_matches(const char* text, unsigned long sum) {
  if (text[0] == '\0') return false;
  const double v = std::atof(text);
  if (std::isnan(v) || v <= -1.0) return false;
  if (v >= 18446744073709551616.0) return sum == 0;
  return static_cast<unsigned long>(v) == sum;
}

// How the refresh reads the data: through cfitsio, or, for a file on disk
// whose path is known, from the file itself (after cfitsio's buffers are
// written out) in large pieces, the rows of one HDU also checked by scan.
struct DataReader {
  std::string path;
  const FiniteScope* scope = nullptr;
  // Set when the scope's HDU was read and checked whole.
  std::optional<NotFinite>* scanned = nullptr;
};

void refresh_checksums(fitsfile* f, int fresh_hdu, const DataReader& reader, int& status) {
  if (status != 0) return;
  int current = 0, nhdu = 0;
  fits_get_hdu_num(f, &current);
  fits_get_num_hdus(f, &nhdu, &status);
  int fd = -1;
  for (int i = 1; i <= nhdu && status == 0; ++i) {
    fits_movabs_hdu(f, i, nullptr, &status);
    if (i == fresh_hdu) continue;
    const bool has_checksum = has_key(f, "CHECKSUM");
    const bool has_datasum = has_key(f, "DATASUM");
    if (!has_checksum && !has_datasum) continue;
    // The HDU is checked as fits_verify_chksum checks it (the keywords read
    // the same way, with the same statuses), its data read once: the sum
    // serves the check and the refresh.
    char checksum[FLEN_VALUE] = {0}, datasum[FLEN_VALUE] = {0};
    int before = status;
    bool hdu_key = true, data_key = true;
    if (fits_read_key_str(f, "CHECKSUM", checksum, nullptr, &status) == KEY_NO_EXIST) {
      hdu_key = false;
      status = before;
    }
    before = status;
    if (fits_read_key_str(f, "DATASUM", datasum, nullptr, &status) == KEY_NO_EXIST) {
      data_key = false;
      status = before;
    }
    LONGLONG head = 0, data = 0, end = 0;
    fits_get_hduaddrll(f, &head, &data, &end, &status);
    unsigned long data_sum = 0;
    if (reader.path.empty() || status != 0) {
      add_records(f, data, (end - data) / 2880, data_sum, status);
    } else {
      if (fd < 0) {
        ffflsh(f, FALSE, &status);
        fd = status == 0 ? ::open(reader.path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (status == 0 && fd < 0) {
          push_fits_message("cannot read " + reader.path + ": " + std::strerror(errno));
          status = READ_ERROR;
        }
      }
      std::optional<FiniteRowScan> scan;
      if (status == 0 && reader.scope != nullptr && reader.scope->hdu == i) scan.emplace(f, *reader.scope);
      if (scan && !scan->ok()) scan.reset();
      if (status == 0) status = sum_data(f, fd, reader.path, data, end, scan ? &*scan : nullptr, data_sum);
      if (status == 0 && scan && scan->rows_seen() == scan->rows()) *reader.scanned = scan->found();
    }
    unsigned long hdu_sum = data_sum;
    add_records(f, head, (data - head) / 2880, hdu_sum, status);
    if (status != 0) continue;
    const bool data_ok = data_key && datasum_matches(datasum, data_sum);
    const bool hdu_ok = hdu_key && (hdu_sum == 0 || hdu_sum == 0xFFFFFFFFul);
    if (data_ok && hdu_ok) continue;
    // The values are rewritten with the cards' own comments: cfitsio's own
    // refresh puts the time of day into them, and then two identical runs no
    // longer give identical files. A header with DATASUM alone keeps it alone.
    if (has_datasum)
      fits_modify_key_str(f, "DATASUM", std::to_string(data_sum).c_str(), "&", &status);
    if (!has_checksum) continue;
    fits_modify_key_str(f, "CHECKSUM", "0000000000000000", "&", &status);
    unsigned long sum = data_sum;
    add_records(f, head, (data - head) / 2880, sum, status);
    char ascii[17] = {0};
    fits_encode_chksum(sum, TRUE, ascii);
    fits_modify_key_str(f, "CHECKSUM", ascii, "&", &status);
  }
  if (fd >= 0) ::close(fd);
  if (status == 0 && current > 0) fits_movabs_hdu(f, current, nullptr, &status);
}

}  // namespace

void refresh_stale_checksums(fitsfile* f, int& status) { refresh_checksums(f, 0, DataReader{}, status); }

namespace {

// Closes a file written through cfitsio and checks that what reached the
// disk at path holds every HDU written, the last one ending where cfitsio
// said: its close can lose a write error. A whole file is left open
// read-only as on_disk, for the checks of its values.
int close_whole(FitsFile& f, const std::string& path, FitsFile& on_disk) {
  int status = 0;
  int nhdu = 0;
  fits_get_num_hdus(f, &nhdu, &status);
  fits_flush_file(f, &status);
  LONGLONG head = 0, data = 0, end = -1;
  if (status == 0 && nhdu > 0) fits_movabs_hdu(f, nhdu, nullptr, &status);
  fits_get_hduaddrll(f, &head, &data, &end, &status);
  const int closed = f.close();
  if (status == 0) status = closed;
  if (status == 0) on_disk = open_disk_file(path, status);
  if (status == 0) status = check_whole(on_disk, path, nhdu, end);
  if (status != 0) on_disk.close();
  return status;
}

}  // namespace

NewFitsFile NewFitsFile::create(const std::string& path, int& status) {
  NewFitsFile out;
  if (status != 0) return out;
  refuse_output_over_inputs(path);
  out.staged_ = StagedFile(path);
  if (!out.staged_.ok()) {
    push_fits_message("cannot create a temporary folder for " + path + ": " + std::strerror(errno));
    status = FILE_NOT_CREATED;
    return NewFitsFile();
  }
  fitsfile* f = nullptr;
  if (fits_create_diskfile(&f, out.staged_.path().c_str(), &status) != 0) return NewFitsFile();
  out.f_ = FitsFile(f);
  return out;
}

NewFitsFile::~NewFitsFile() { discard(); }

// Closes the handle before the staged file is dropped. With finished_ cleared, a later finish() or
// commit() returns FILE_NOT_OPENED.
void NewFitsFile::discard() {
  f_.close();
  finished_ = false;
  staged_.discard();
}

int NewFitsFile::finish() {
  if (finished_) return 0;
  if (!f_) return FILE_NOT_OPENED;
  FitsFile on_disk;
  int status = close_whole(f_, staged_.path(), on_disk);
  if (status == 0) status = check_finite(on_disk);
  if (status != 0) {
    discard();
    return status;
  }
  finished_ = true;
  return 0;
}

int NewFitsFile::commit() {
  int status = finish();
  if (status != 0) return status;
  // An input read since the output was started may be this very file.
  refuse_output_over_inputs(path());
  if (!staged_.commit()) {
    push_fits_message("cannot rename the new file to " + path() + ": " + std::strerror(errno));
    status = FILE_NOT_CREATED;
  }
  discard();
  return status;
}

// ---- Updates on a copy ----

namespace {

// True when the file begins as the compressed files cfitsio opens do (gzip,
// compress, pack, pkzip, bzip2): cfitsio reads them into memory, where an
// update would be lost.
bool looks_compressed(const std::string& path) {
  unsigned char head[4] = {0, 0, 0, 0};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n < 3) return false;
  if (head[0] == 0x1f && (head[1] == 0x8b || head[1] == 0x9d || head[1] == 0x1e || head[1] == 0xa0))
    return true;
  if (n == 4 && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4) return true;
  return head[0] == 'B' && head[1] == 'Z' && head[2] == 'h';
}

}  // namespace

FitsUpdate::FitsUpdate(const std::string& name) : name_(name) {
  if (name.size() >= FLEN_FILENAME) exiterror_("file name too long: " + name);
  int status = 0;
  struct stat st;
  const bool literal = ::stat(name.c_str(), &st) == 0;
  if (!literal) {
    const std::optional<FitsNameParts> parts = parse_fits_name(name, status);
    if (!parts) exit_fitsio_(name, status);
    if (parts->urltype != "file://")
      exiterror_("file " + name + " is updated in place and must be a disk file");
    if (!parts->outfile.empty() || !parts->rowfilter.empty() || !parts->binspec.empty() ||
        !parts->colspec.empty())
      exiterror_("file " + name +
                 " is updated in place: a row filter, binning, column selection or copy "
                 "in its name is not allowed");
    if (!parts->extspec.empty()) hdu_ = "[" + parts->extspec + "]";
  }
  const std::string disk = fits_disk_path(name);
  if (disk.empty() || ::stat(disk.c_str(), &st) != 0) {
    const int err = errno;
    // A file that is not there is reported as cfitsio reports it.
    FitsFile missing = FitsFile::open(name, READONLY, status);
    if (status != 0) exit_fitsio_(name, status);
    exiterror_("cannot open file " + name + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) exiterror_("file " + name + " is updated in place and is not a regular file");
  char real[PATH_MAX];
  if (::realpath(disk.c_str(), real) == nullptr)
    exiterror_("cannot resolve file " + name + ": " + std::strerror(errno));
  target_ = real;
  note_input(name);
  if (looks_compressed(target_))
    exiterror_("file " + name + " is compressed: a compressed file cannot be updated in place");
  // The run must be allowed to write the file itself, not only its folder:
  // opened for writing now (nothing is written), and kept open for a copy
  // that is written back.
  original_.fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (original_.fd < 0)
    exiterror_("file " + name + " is updated in place and cannot be written: " + std::strerror(errno));
  status = check_fits_whole(target_);
  if (status != 0) exit_fitsio_(name, status);

  copy_ = StagedFile(target_);
  if (!copy_.ok() || !copy_new_file(target_, copy_.path()) ||
      ::chmod(copy_.path().c_str(), S_IRUSR | S_IWUSR) != 0) {
    const int err = errno;
    copy_.discard();
    exiterror_("cannot copy " + name + " for its update: " + std::strerror(err));
  }
}

FitsUpdate::~FitsUpdate() = default;

FitsUpdate::Descriptor::~Descriptor() {
  if (fd >= 0) ::close(fd);
}

int FitsUpdate::Descriptor::release() {
  const int held = fd;
  fd = -1;
  return held;
}

FitsFile FitsUpdate::open(int& status) const {
  return open_with(kOpenFile, copy_.path() + hdu_, READWRITE, status);
}

FitsFile FitsUpdate::open_table(int& status) const {
  return open_with(kOpenTable, copy_.path() + hdu_, READWRITE, status);
}

int FitsUpdate::finish(FitsFile& f) {
  if (!copy_.ok()) return FILE_NOT_OPENED;
  if (!f) return 0;
  int status = 0;
  // The data the refresh reads for a checksum are checked there too; what it
  // finds is reported, as any other finding of the check, once the copy is
  // closed and whole.
  finite_scanned_.reset();
  DataReader reader{copy_.path(), finite_.hdu > 0 ? &finite_ : nullptr, &finite_scanned_};
  refresh_checksums(f, checksummed_hdu_, reader, status);
  if (status != 0) {
    f.close();
    return status;
  }
  FitsFile on_disk;
  status = close_whole(f, copy_.path(), on_disk);
  return status != 0 ? status : check_finite(on_disk);
}

void FitsUpdate::write_checksum(fitsfile* f, int& status) {
  if (status != 0) return;
  fits_write_chksum(f, &status);
  if (status == 0) fits_get_hdu_num(f, &checksummed_hdu_);
}

// The copy may take the original's place when the original has no other
// name and the copy can be given its mode, owner and group (as root any
// owner and group; otherwise the run's own user and a group it belongs to).
bool FitsUpdate::copy_takes_the_place() const {
  struct stat orig;
  if (::fstat(original_.fd, &orig) != 0 || orig.st_nlink != 1) return false;
  const char* copy = copy_.path().c_str();
  // The owner first: a change of owner clears the set-user and set-group bits.
  if (::chown(copy, orig.st_uid, orig.st_gid) != 0) return false;
  if (::chmod(copy, orig.st_mode & 07777) != 0) return false;
  struct stat now;
  return ::stat(copy, &now) == 0 && now.st_uid == orig.st_uid && now.st_gid == orig.st_gid &&
         (now.st_mode & 07777) == (orig.st_mode & 07777);
}

// The verified copy's bytes, written over the original from its first byte,
// the original then cut to the copy's size and flushed to the disk. A
// run-ending signal waits until it is done.
int FitsUpdate::write_back() {
  const DeferredSignals hold;
  int err = 0;
  bool touched = false;
  const int in = ::open(copy_.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) err = errno;
  std::vector<char> buf(in >= 0 ? std::size_t(1) << 20 : 0);
  off_t at = 0;
  while (in >= 0 && err == 0) {
    const ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    for (ssize_t done = 0; done < r && err == 0;) {
      const ssize_t w = ::pwrite(original_.fd, buf.data() + done, static_cast<std::size_t>(r - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : EIO;
        break;
      }
      touched = true;
      done += w;
    }
    at += r;
  }
  if (in >= 0) ::close(in);
  if (err == 0 && ::ftruncate(original_.fd, at) != 0) err = errno;
  // Write errors of a file system that writes later show here.
  if (err == 0 && ::fsync(original_.fd) != 0 && errno != EINVAL) err = errno;
  const int closed = ::close(original_.release());
  if (err == 0 && closed != 0) err = errno;
  if (err == 0) {
    copy_.discard();
    return 0;
  }
  if (!touched) {
    copy_.discard();
    push_fits_message("cannot write the update back into " + name_ + ": " + std::strerror(err));
    return FILE_NOT_CREATED;
  }
  const std::string kept = copy_.keep();
  exiterror_("the update of " + name_ + " could not be written back whole (" + std::strerror(err) + "): " +
             name_ + " may be changed; its verified updated copy is kept as " + kept);
}

int FitsUpdate::commit(FitsFile& f) {
  int status = finish(f);
  if (status != 0) return status;
  const std::optional<FileIdentity> self = identity_of(target_);
  const std::string own = fits_disk_path(name_);
  for (const RunInput& in : run_files().inputs) {
    if (self && in.id == *self && fits_disk_path(in.name) != own)
      exiterror_("file " + name_ + " is updated in place and is the same file as the input " +
                 in.name);
  }
  if (!copy_takes_the_place()) return write_back();
  if (!copy_.commit()) {
    push_fits_message("cannot replace " + name_ + " by its updated copy: " + std::strerror(errno));
    return FILE_NOT_CREATED;
  }
  return 0;
}

// A missing keyword returns false and leaves status at 0; any other error returns false with
// status set, so callers can tell the two apart.
bool read_long_string_key(fitsfile* f, const char* key, std::string& value, int& status) {
  if (status != 0) return false;
  char* longstr = nullptr;
  int st = 0;
  fits_write_errmark();
  // cfitsio allocates the string, so it must go back through fits_free_memory() once it is copied.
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
  // Up to 68 characters fit between the quotes of one 80-character card. From 69 on the value
  // needs CONTINUE cards, and the longwarn call notes that convention in the header.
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
  // Used for short values as well, because the old value may have been long: going from 100
  // characters to 10 must also remove the CONTINUE card.
  fits_update_key_longstr(f, key, value.c_str(), comment, &status);
}

}  // namespace util
