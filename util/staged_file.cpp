/*
 * Builds an output inside a private folder next to its destination and moves it into place with
 * one rename, so the final name holds either the old file or the finished new one. A StagedFile
 * owns the folder and the file at path_; commit, discard, move assignment and destruction share
 * one cleanup, and empty strings mark that nothing is left to remove. Two helpers write or copy
 * whole files under names that must not exist yet.
 */
#include "util/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/run_files.h"

namespace util {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

StagedFile::StagedFile(std::string final_name) : final_(std::move(final_name)) {
  refuse_directory_output(final_);
  // For "out/map.fits" the template is "out/.map.fits.XXXXXX"; mkdtemp replaces the X's in place.
  // If it fails, path_ stays empty and ok() is false.
  std::string tmpl = folder_of(final_) + "/." + base_of(final_) + ".XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  path_ = dir_ + "/" + base_of(final_);
}

StagedFile::~StagedFile() { discard(); }

StagedFile::StagedFile(StagedFile&& o) noexcept
    : final_(std::move(o.final_)), dir_(std::move(o.dir_)), path_(std::move(o.path_)) {
  // A moved-from string has no guaranteed content; left set, it would let o's destructor remove
  // the folder now owned here.
  o.dir_.clear();
  o.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    discard();
    final_ = std::move(o.final_);
    dir_ = std::move(o.dir_);
    path_ = std::move(o.path_);
    o.dir_.clear();
    o.path_.clear();
  }
  return *this;
}

bool StagedFile::commit() {
  if (path_.empty()) return false;
  const bool ok = std::rename(path_.c_str(), final_.c_str()) == 0;
  // The cleanup calls unlink and rmdir, which can overwrite the errno of the rename.
  const int err = errno;
  if (ok) path_.clear();
  discard();
  errno = err;
  return ok;
}

void StagedFile::discard() {
  // rmdir removes only an empty folder, so the file goes first.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
  path_.clear();
  dir_.clear();
}

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool write_new_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (!write_all(fd, text.data(), text.size())) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  // A write error can show only at the close (NFS, a full quota).
  return ::close(fd) == 0;
}

bool copy_new_file(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    errno = err;
    return false;
  }
  bool ok = true;
  struct stat st;
  // A size of 0, also used when fstat fails, skips straight to the read loop.
  off_t left = ::fstat(in, &st) == 0 ? st.st_size : 0;
  // The kernel copies within the file system when it can; what it cannot
  // (another file system, an old kernel) is copied by hand.
  while (ok && left > 0) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    left -= n;
  }
  // Both file offsets have moved with copy_file_range, so this loop carries on where it stopped
  // and also finds the real end of the file.
  std::vector<char> buf(1 << 20);
  while (ok) {
    const ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    ok = write_all(out, buf.data(), static_cast<std::size_t>(r));
  }
  const int err = errno;
  ::close(in);
  if (::close(out) != 0) ok = false;
  if (!ok) errno = err;
  return ok;
}

}  // namespace util
