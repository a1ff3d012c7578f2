#pragma once
// A new file made beside its final name and put in place only when whole.
#include <memory>
#include <string>
#include <vector>

#include <signal.h>

namespace util {

// The folder and last component of a path ("." for a bare name).
std::string folder_of(const std::string& path);
std::string base_of(const std::string& path);

class RemovedOnSignal;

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
  std::unique_ptr<RemovedOnSignal> on_signal_;  // the file and folder, known to the handler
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
  // The signal mask from before they were held back.
  const sigset_t& mask_before() const { return saved_; }

 private:
  sigset_t saved_;
};

struct StagedEntry;

// A temporary file made outside a staged file's folder (a list handed to an
// outside program under $TMPDIR, a short link in a private folder), with that
// folder when it has one of its own: a run-ending signal removes it as it
// removes staged files. The owner still removes it in the ordinary way; this
// object only makes it known to the handler while it lives. Make the file and
// this object under one DeferredSignals, so that no signal falls between.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(std::string file, std::string dir = {});
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  StagedEntry* entry_ = nullptr;
};

// Runs an outside program (argv[0] looked up on the PATH) and waits for it.
// A run-ending signal that comes meanwhile is passed on to the program, which
// is given a few seconds to remove what it made, before this run removes its
// own files and ends. Returns the program's exit status, or -1 when it could
// not be started or did not end normally.
int run_and_wait(const std::vector<std::string>& argv);

// Writes text into a file that does not exist yet; false (errno set) when it
// cannot be written whole.
bool write_new_file(const std::string& path, const std::string& text);
// Copies the bytes of from into a file to that does not exist yet; false
// (errno set) on any failure.
bool copy_new_file(const std::string& from, const std::string& to);

}  // namespace util
