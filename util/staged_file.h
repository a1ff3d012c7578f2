#pragma once
// A new file made beside its final name and put in place only when whole.
#include <string>

#include <signal.h>

namespace util {

// The folder and last component of a path ("." for a bare name).
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

struct StagedEntry;

// A file made in a private folder (mkdtemp) beside its final name, so that
// it is on the same file system and nobody else can reach it; renamed over
// the final name by commit(), otherwise removed with its folder. A file
// created there the ordinary way gets the usual mode (0666 less the umask).
//
// A run ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE removes every staged
// file and its folder before it ends with that signal's status: the first
// staged file sets up the handlers (a signal the run was started with
// ignored stays ignored).
class StagedFile {
 public:
  StagedFile() = default;
  // Stops (status 1) when final_name is a directory. ok() is false when the
  // private folder cannot be made (errno says why).
  explicit StagedFile(std::string final_name);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile(StagedFile&& o) noexcept;
  StagedFile& operator=(StagedFile&& o) noexcept;

  bool ok() const { return !path_.empty(); }
  // Where the file is made.
  const std::string& path() const { return path_; }
  const std::string& final_name() const { return final_; }
  // Renames the file over the final name; false (errno set) when the rename
  // fails. The private folder goes either way. The callers refuse an output
  // over an input before they commit.
  bool commit();
  // Removes the file and the folder; the final name is untouched.
  void discard();
  // Leaves the file and its folder where they are, for good (neither this
  // object nor a signal removes them), and returns the file's path.
  std::string keep();

 private:
  void forget();
  std::string final_, dir_, path_;
  StagedEntry* entry_ = nullptr;  // what a run-ending signal removes
};

// Holds back SIGINT, SIGTERM, SIGHUP and SIGPIPE while it lives: a step that
// must not be left half-done (a file written back in place) runs whole, and
// a signal that came meanwhile takes effect when it ends.
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  sigset_t saved_;
};

// Writes text into a file that does not exist yet; false (errno set) when it
// cannot be written whole.
bool write_new_file(const std::string& path, const std::string& text);
// Copies the bytes of from into a file to that does not exist yet; false
// (errno set) on any failure.
bool copy_new_file(const std::string& from, const std::string& to);

}  // namespace util
