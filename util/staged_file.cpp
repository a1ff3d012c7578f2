#include "util/staged_file.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "util/run_files.h"

extern char** environ;

namespace util {

// ---- What a run-ending signal removes ----

// A staged file and its private folder, as the signal handler removes them.
// Written once before it is published and never changed after.
struct StagedEntry {
  std::string dir, file;
};

namespace {

constexpr int kRunEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The staged files of the run. The signal handler reads this table, so it
// lives at namespace scope, initialised before any code runs, and holds only
// atomic pointers: a run stages at most a few thousand files at once (one per
// region of the spectrum extractor), in chunks allocated as they are needed.
constexpr std::size_t kSlotsPerChunk = 1024;
constexpr std::size_t kChunks = 64;
struct CleanupSlot {
  std::atomic<const StagedEntry*> entry{nullptr};
};
struct CleanupTable {
  std::atomic<CleanupSlot*> chunks[kChunks] = {};
  bool handlers_installed = false;
};
constinit CleanupTable cleanup_table;

// The outside program the run waits for, if any: a run-ending signal is
// passed on to it.
constinit std::atomic<pid_t> running_child{0};

// Passes the signal on to the outside program and gives it a few seconds to
// end (it removes its own staged files), reaping it; only waitpid, kill and
// nanosleep, which a handler may call.
void stop_running_child(int sig) noexcept {
  const pid_t pid = running_child.load(std::memory_order_acquire);
  if (pid <= 0) return;
  ::kill(pid, sig);
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 300; ++i) {
    int ws = 0;
    const pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    ::nanosleep(&step, nullptr);
  }
  ::kill(pid, SIGKILL);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
}

// Only async-signal-safe calls: unlink and rmdir of paths prepared before
// the handler could run, then the signal again with its default action.
void remove_staged_files() noexcept {
  for (const std::atomic<CleanupSlot*>& chunk : cleanup_table.chunks) {
    const CleanupSlot* slots = chunk.load(std::memory_order_acquire);
    if (slots == nullptr) break;
    for (std::size_t i = 0; i < kSlotsPerChunk; ++i) {
      const StagedEntry* e = slots[i].entry.load(std::memory_order_acquire);
      if (e == nullptr) continue;
      ::unlink(e->file.c_str());
      if (!e->dir.empty()) ::rmdir(e->dir.c_str());
    }
  }
}

extern "C" void on_run_ending_signal(int sig) {
  const int saved_errno = errno;
  stop_running_child(sig);
  errno = saved_errno;
  remove_staged_files();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // The signal is blocked while its handler runs: raised now, it ends the
  // process as soon as it is let through.
  ::raise(sig);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + sig);
}

sigset_t run_ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kRunEndingSignals) sigaddset(&set, sig);
  return set;
}

void install_handlers() {
  if (cleanup_table.handlers_installed) return;
  cleanup_table.handlers_installed = true;
  struct sigaction act {};
  act.sa_handler = on_run_ending_signal;
  act.sa_mask = run_ending_set();
  for (const int sig : kRunEndingSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &act, nullptr);
  }
}

// Publishes an entry; false when the table is full (the file is then still
// removed by its owner, only not by a signal).
bool publish(const StagedEntry* e) {
  for (std::atomic<CleanupSlot*>& chunk : cleanup_table.chunks) {
    CleanupSlot* slots = chunk.load(std::memory_order_acquire);
    if (slots == nullptr) {
      slots = new CleanupSlot[kSlotsPerChunk];
      chunk.store(slots, std::memory_order_release);
    }
    for (std::size_t i = 0; i < kSlotsPerChunk; ++i) {
      const StagedEntry* expected = nullptr;
      if (slots[i].entry.compare_exchange_strong(expected, e, std::memory_order_acq_rel)) return true;
    }
  }
  return false;
}

void withdraw(const StagedEntry* e) {
  for (std::atomic<CleanupSlot*>& chunk : cleanup_table.chunks) {
    CleanupSlot* slots = chunk.load(std::memory_order_acquire);
    if (slots == nullptr) return;
    for (std::size_t i = 0; i < kSlotsPerChunk; ++i) {
      const StagedEntry* expected = e;
      if (slots[i].entry.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
    }
  }
}

}  // namespace

DeferredSignals::DeferredSignals() {
  const sigset_t set = run_ending_set();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

DeferredSignals::~DeferredSignals() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

RemovedOnSignal::RemovedOnSignal(std::string file, std::string dir) {
  install_handlers();
  auto* e = new StagedEntry{std::move(dir), std::move(file)};
  if (publish(e))
    entry_ = e;
  else
    delete e;
}

RemovedOnSignal::~RemovedOnSignal() {
  if (entry_ == nullptr) return;
  withdraw(entry_);
  delete entry_;
}

int run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  install_handlers();
  pid_t pid = 0;
  int err = 0;
  {
    // The program is known to the handler from its start; it runs with the
    // signal mask the run had before they were held back.
    const DeferredSignals hold;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &hold.mask_before());
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    err = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err == 0) running_child.store(pid, std::memory_order_release);
  }
  if (err != 0) return -1;
  int wstatus = 0;
  pid_t r = 0;
  while ((r = ::waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  running_child.store(0, std::memory_order_release);
  if (r != pid || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

// ---- Staged files ----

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
  std::string tmpl = folder_of(final_) + "/." + base_of(final_) + ".XXXXXX";
  // The folder is known to the handler from the moment it exists.
  const DeferredSignals hold;
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  const int err = errno;
  dir_ = tmpl;
  path_ = dir_ + "/" + base_of(final_);
  on_signal_ = std::make_unique<RemovedOnSignal>(path_, dir_);
  errno = err;
}

StagedFile::~StagedFile() { discard(); }

StagedFile::StagedFile(StagedFile&& o) noexcept
    : final_(std::move(o.final_)),
      dir_(std::move(o.dir_)),
      path_(std::move(o.path_)),
      on_signal_(std::move(o.on_signal_)) {
  o.dir_.clear();
  o.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& o) noexcept {
  if (this != &o) {
    discard();
    final_ = std::move(o.final_);
    dir_ = std::move(o.dir_);
    path_ = std::move(o.path_);
    on_signal_ = std::move(o.on_signal_);
    o.dir_.clear();
    o.path_.clear();
  }
  return *this;
}

void StagedFile::forget() {
  // Withdrawn only after the files are gone: a signal in between removes
  // them once more, which does no harm.
  on_signal_.reset();
  path_.clear();
  dir_.clear();
}

std::string StagedFile::keep() {
  const std::string kept = path_;
  forget();
  return kept;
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
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!dir_.empty()) ::rmdir(dir_.c_str());
  forget();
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
