/*
 * Runs programs for tests, captures what they print, and builds, checks and snapshots the files
 * they work on. run() prepares the child's environment and pipes, spawns it, then lets one poll
 * loop feed its input, drain both outputs and deliver a requested signal before the status is
 * collected. FitsVerifies() rests on run() and judges a file by the summary fitsverify prints. The
 * FITS builders go through write_fits(), which writes the primary HDU, then the extensions, then
 * the checksums. One cfitsio status passes through these steps: after a first error the later
 * cfitsio calls do nothing, and check() throws at the end.
 */
#include "testing/testkit.h"

#include <fcntl.h>
#include <fitsio.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare environ; no header is bound to do it.
extern char** environ;

namespace testkit {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A TMPDIR that is set but empty counts as unset, so the directory goes under /tmp.
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/suite-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy; the
  // finished name is read back from the same buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error_code a failed removal is ignored instead of throwing out of the destructor,
  // which would end the process.
  fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string& name, const std::string& text) const {
  const std::string p = file(name);
  // The stream flushes and closes on return, so the text is in the file before the caller uses the
  // path.
  std::ofstream out(p, std::ios::binary);
  out << text;
  return p;
}

// A missing file and an empty one both give an empty string; a caller that must tell them apart
// asks file_exists() too, as FileSnapshot does.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  // stat() succeeds for directories as well, which realdata_dir() relies on.
  return ::stat(path.c_str(), &st) == 0;
}

RunResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  std::map<std::string, std::string> env;
  if (options.clean_env) {
    // A variable from this list that is not set here stays unset in the child, rather than
    // becoming empty.
    for (const char* keep : {"PATH", "TMPDIR", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LANG"}) {
      if (const char* v = std::getenv(keep)) env[keep] = v;
    }
  } else {
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      // Splitting at the first '=' keeps values that contain one: A=b=c gives the name A and the
      // value b=c.
      const auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  // Applied last, so a caller can override or remove an inherited variable in either mode.
  for (const auto& [k, v] : options.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // These arrays point into envs and argcopy, so both must be complete before their pointers are
  // taken and must stay unchanged until the spawn.
  std::vector<char*> envp, args;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argcopy = argv;
  for (auto& s : argcopy) args.push_back(s.data());
  args.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC leaves the child only the dup2 copies on 0, 1 and 2. If it also inherited the write
  // end of its own input pipe, it would never see end of file there.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The change of directory happens in the child, so the test process keeps its own.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, options.cwd.c_str());
  pid_t pid = 0;
  // The child inherits the limit and the ignored signal; the parent takes
  // its own limit back at once.
  rlimit saved{};
  struct sigaction saved_action{};
  if (options.file_size_limit > 0) {
    getrlimit(RLIMIT_FSIZE, &saved);
    struct sigaction ignore{};
    // An ignored signal stays ignored across exec, while a handler would be reset to the default.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &saved_action);
    rlimit limit = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the parent can raise its
    // soft limit again without privileges.
    limit.rlim_cur = static_cast<rlim_t>(options.file_size_limit);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // posix_spawnp returns its error number instead of setting errno, so the restoring calls below
  // cannot overwrite it.
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  if (options.file_size_limit > 0) {
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &saved_action, nullptr);
  }
  // Next the parent drops its copies of the child's pipe ends. While it held the write ends, the
  // output pipes could not reach end of file and the loop below would not finish.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  // The status stays -1, and the text "spawn failed" in err is what FitsVerifies() looks for.
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }
  // Feed standard input, then close it, while draining both outputs.
  std::size_t fed = 0;
  const std::string& input = options.stdin_text;
  int infd = in_pipe[1];
  if (input.empty()) {
    ::close(infd);
    // -1 marks the input as closed, for both the loop condition and the poll set.
    infd = -1;
  } else {
    // A blocking write of a long input could wait for a child that is itself waiting for its
    // output to be read.
    fcntl(infd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  // An interrupt without a signal or without a ready function counts as none, so an empty function
  // is not called.
  bool waiting = options.interrupt && options.interrupt->signal != 0 && options.interrupt->ready;
  bool reaped = false;
  int wstatus = 0;
  // The end of the child alone does not end the loop: a process it left behind with an output
  // still open keeps it going.
  while (out_open || err_open || infd >= 0) {
    if (waiting && options.interrupt->ready()) {
      int ws = 0;
      ::kill(pid, SIGSTOP);
      pid_t w = 0;
      // WUNTRACED makes waitpid return once the child has stopped; without it the call would wait
      // for an exit that a stopped process cannot reach.
      while ((w = ::waitpid(pid, &ws, WUNTRACED)) < 0 && errno == EINTR) {
      }
      if (w == pid && WIFSTOPPED(ws)) {
        // If ready() no longer holds, waiting stays true: the program is continued and a later
        // round tries again.
        if (options.interrupt->ready()) {
          ::kill(pid, options.interrupt->signal);
          result.interrupted = true;
          waiting = false;
        }
        ::kill(pid, SIGCONT);
      } else {
        // It ended before it could be stopped: waitpid took its status.
        waiting = false;
        // The status can be collected only once, so reaped keeps the waitpid after the loop from
        // running.
        reaped = w == pid;
        wstatus = ws;
      }
    }
    // Rebuilt each round, so that closed streams drop out.
    pollfd fds[3];
    int nf = 0;
    if (out_open) fds[nf++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[nf++] = {err_pipe[0], POLLIN, 0};
    if (infd >= 0) fds[nf++] = {infd, POLLOUT, 0};
    // The short timeout brings the loop back to ready() even when no stream has news; otherwise
    // poll may sleep until one does.
    if (::poll(fds, nf, waiting ? 1 : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < nf; ++i) {
      // Hang-ups and errors set revents too, so the read below runs and finds the end of the
      // stream.
      if (!fds[i].revents) continue;
      if (fds[i].fd == infd) {
        // A pipe may take only a part: if 65536 of 100000 bytes go in, fed makes the next write
        // offer the remaining 34464.
        const ssize_t w = ::write(infd, input.data() + fed, input.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        if (w < 0 || fed >= input.size()) {
          ::close(infd);
          infd = -1;
        }
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out_pipe[0]) out_open = false;
        else err_open = false;
      } else if (fds[i].fd == out_pipe[0]) {
        result.out.append(buf, static_cast<std::size_t>(r));
      } else {
        result.err.append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  while (!reaped && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    // SIGTERM (15) gives 143; the signal field tells this from a program that itself exits with
    // 143.
    result.status = 128 + WTERMSIG(wstatus);
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

std::string program_path(const std::string& relative) {
  return std::string(SUITE_BINARY_DIR) + "/" + relative;
}

std::string capture_stdout(const std::function<void()>& f) {
  // Text buffered earlier would otherwise come out after the redirection and be taken for output
  // of f.
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

::testing::AssertionResult FitsVerifies(const std::string& path) {
  if (!file_exists(path)) return ::testing::AssertionFailure() << path << " does not exist";
  RunResult r = run({"fitsverify", path});
  if (r.status == 128 || r.err.find("spawn failed") != std::string::npos)
    return ::testing::AssertionFailure() << "fitsverify could not be run: " << r.err;
  // fitsverify's summary: "**** Verification found N warning(s) and M error(s). ****"
  static const std::regex summary(R"(found\s+(\d+)\s+warning\(s\)\s+and\s+(\d+)\s+error\(s\))");
  std::smatch m;
  // Output without a summary is a failure of its own, so a run that broke off cannot pass.
  if (!std::regex_search(r.out, m, summary))
    return ::testing::AssertionFailure() << "no fitsverify summary for " << path << ":\n" << r.out << r.err;
  // Group 1 counts warnings and group 2 errors, so "found 1 warning(s) and 0 error(s)" fails.
  if (std::stoi(m[2].str()) != 0 || std::stoi(m[1].str()) != 0)
    return ::testing::AssertionFailure() << "fitsverify errors or warnings in " << path << ":\n"
                                         << r.out;
  return ::testing::AssertionSuccess();
}

FileSnapshot::FileSnapshot(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    const bool exists = file_exists(p);
    // The flag is kept beside the bytes because an absent file and an empty one have the same,
    // empty, bytes.
    entries_.push_back({p, exists, exists ? read_file(p) : std::string()});
  }
}

::testing::AssertionResult FileSnapshot::Unchanged() const {
  for (const Entry& e : entries_) {
    const bool exists = file_exists(e.path);
    if (exists != e.exists)
      return ::testing::AssertionFailure()
             << e.path << (e.exists ? " is gone" : " was created");
    if (exists) {
      const std::string now = read_file(e.path);
      if (now.size() != e.bytes.size())
        return ::testing::AssertionFailure() << e.path << " changed size from " << e.bytes.size()
                                             << " to " << now.size() << " bytes";
      if (now != e.bytes) return ::testing::AssertionFailure() << e.path << " changed its bytes";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that cannot be opened sets ec and yields no entries, so the result is empty. The
  // iteration order is unspecified, hence the sort.
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string realdata_dir() {
  const std::string d = SUITE_REALDATA_DIR;
  return file_exists(d) ? d : std::string();
}

// ---- FITS fixture builders ----

namespace {

void check(int status, const std::string& what) {
  if (status != 0) {
    char text[FLEN_ERRMSG];
    fits_get_errstatus(status, text);
    // cfitsio keeps its messages in a stack shared by the process; clearing it keeps them out of a
    // later failure's report.
    fits_clear_errmsg();
    throw std::runtime_error("fixture " + what + ": " + text);
  }
}

// The update calls replace a keyword that already exists, so keys given by the caller, written
// last, can overrule one such as EXTNAME without doubling it.
void write_keys(fitsfile* f, const std::vector<Key>& keys, int& status) {
  for (const Key& k : keys) {
    const char* c = k.comment.empty() ? nullptr : k.comment.c_str();
    if (const auto* s = std::get_if<std::string>(&k.value)) {
      // An 80-character card has room for 68 characters between the quotes after the name and "=
      // "; longer text continues on further cards.
      if (s->size() > 68)
        fits_write_key_longstr(f, k.name.c_str(), s->c_str(), c, &status);
      else
        fits_update_key_str(f, k.name.c_str(), s->c_str(), c, &status);
    } else if (const auto* d = std::get_if<double>(&k.value)) {
      // The negative count asks for general format with 15 significant digits, so 45.5 is not
      // padded with zeros.
      fits_update_key_dbl(f, k.name.c_str(), *d, -15, c, &status);
    } else if (const auto* i = std::get_if<long long>(&k.value)) {
      fits_update_key_lng(f, k.name.c_str(), *i, c, &status);
    } else if (const auto* b = std::get_if<bool>(&k.value)) {
      fits_update_key_log(f, k.name.c_str(), *b ? 1 : 0, c, &status);
    }
  }
}

// The leading digits are the repeat count: "25J" gives 25, and "E", without digits, gives 1.
long repeat_of(const std::string& tform) {
  std::size_t i = 0;
  while (i < tform.size() && std::isdigit(static_cast<unsigned char>(tform[i]))) ++i;
  return i == 0 ? 1 : std::stol(tform.substr(0, i));
}

void write_table(fitsfile* f, const TableHdu& t, int& status) {
  std::vector<std::string> names, forms, units;
  for (const Col& c : t.cols) {
    names.push_back(c.name);
    forms.push_back(c.tform);
    units.push_back(c.unit);
  }
  std::vector<char*> pn, pf, pu;
  for (auto& s : names) pn.push_back(s.data());
  for (auto& s : forms) pf.push_back(s.data());
  for (auto& s : units) pu.push_back(s.data());
  long nrows = t.nrows;
  if (nrows < 0) {
    nrows = 0;
    if (!t.cols.empty()) {
      const Col& c = t.cols[0];
      // 27 numbers in a "9J" column make 3 rows, while text makes one row per string. The max()
      // avoids dividing by zero for a "0E" column.
      nrows = c.str.empty() ? static_cast<long>(c.num.size()) / std::max(1L, repeat_of(c.tform))
                            : static_cast<long>(c.str.size());
    }
  }
  fits_create_tbl(f, BINARY_TBL, 0, static_cast<int>(t.cols.size()), pn.data(), pf.data(),
                  pu.data(), t.extname.empty() ? nullptr : t.extname.c_str(), &status);
  for (std::size_t i = 0; i < t.cols.size() && status == 0; ++i) {
    const Col& c = t.cols[i];
    const int colnum = static_cast<int>(i) + 1;
    if (!c.str.empty()) {
      std::vector<std::string> v = c.str;
      std::vector<char*> pv;
      for (auto& s : v) pv.push_back(s.data());
      fits_write_col_str(f, colnum, 1, 1, static_cast<LONGLONG>(pv.size()), pv.data(), &status);
    } else if (!c.num.empty()) {
      std::vector<double> v = c.num;
      // cfitsio counts columns, rows and elements from 1. Values run on into the next row once a
      // row's repeat count is filled, and the table grows as needed.
      fits_write_col_dbl(f, colnum, 1, 1, static_cast<LONGLONG>(v.size()), v.data(), &status);
    }
  }
  if (status == 0 && nrows > 0) {
    long have = 0;
    fits_get_num_rows(f, &have, &status);
    // Makes up rows that the columns did not fill: with nrows 5 and 3 rows written, 2 are added
    // after row 3.
    if (have < nrows) fits_insert_rows(f, have, nrows - have, &status);
  }
  write_keys(f, t.keys, status);
}

void write_image_hdu(fitsfile* f, const ImageHdu& im, int& status) {
  std::vector<long> axes = im.axes;
  fits_create_img(f, im.bitpix, static_cast<int>(axes.size()), axes.empty() ? nullptr : axes.data(),
                  &status);
  if (!im.extname.empty()) fits_update_key_str(f, "EXTNAME", im.extname.c_str(), nullptr, &status);
  // Without axes there are no pixels to write to, so data is passed over.
  if (!axes.empty() && !im.data.empty()) {
    std::vector<double> v = im.data;
    fits_write_img_dbl(f, 0, 1, static_cast<LONGLONG>(v.size()), v.data(), &status);
  }
  write_keys(f, im.keys, status);
}

}  // namespace

void write_fits(const std::string& path, const ImageHdu& primary, const std::vector<Hdu>& extensions) {
  // Creating a file fails when one of that name exists, so an older fixture is removed first.
  std::remove(path.c_str());
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_diskfile(&f, path.c_str(), &status);
  // Checked at once, since without an open file the steps below have nothing to write to.
  check(status, "create " + path);
  write_image_hdu(f, primary, status);
  for (const Hdu& h : extensions) {
    if (const auto* t = std::get_if<TableHdu>(&h))
      write_table(f, *t, status);
    else
      write_image_hdu(f, std::get<ImageHdu>(h), status);
  }
  if (status == 0) {
    int nhdu = 0;
    fits_get_num_hdus(f, &nhdu, &status);
    // Checksums come after all the content, because a later change to an HDU would make its
    // checksum stale. HDUs are numbered from 1.
    for (int i = 1; i <= nhdu && status == 0; ++i) {
      fits_movabs_hdu(f, i, nullptr, &status);
      fits_write_chksum(f, &status);
    }
  }
  // A status of its own lets the close run after an earlier error, and that earlier error is still
  // the one reported first.
  int cstatus = 0;
  fits_close_file(f, &cstatus);
  check(status, "write " + path);
  check(cstatus, "close " + path);
}

void write_event_list(const std::string& path, const std::vector<Col>& cols,
                      const std::vector<Key>& keys, const std::vector<Hdu>& more) {
  std::vector<Hdu> ext;
  TableHdu ev{"EVENTS", cols, keys};
  ext.push_back(ev);
  for (const Hdu& h : more) ext.push_back(h);
  write_fits(path, ImageHdu{}, ext);
}

void write_image(const std::string& path, long width, long height, const std::vector<double>& data,
                 const std::vector<Key>& keys, int bitpix) {
  ImageHdu im;
  im.bitpix = bitpix;
  // The first FITS axis varies fastest, so width leads for row-major data.
  im.axes = {width, height};
  im.data = data;
  im.keys = keys;
  write_fits(path, im, {});
}

// Pixel p lies at crval + (p - crpix) * cdelt: with 4096.5, 1 and 2, pixel 3 is at 4100.5. The
// axis number ends each name, as in CTYPE1, and an empty cunit writes no CUNIT.
std::vector<Key> linear_wcs_keys(int axis, const std::string& ctype, double crval, double crpix,
                                 double cdelt, const std::string& cunit) {
  const std::string n = std::to_string(axis);
  std::vector<Key> k = {{"CTYPE" + n, ctype, ""},
                        {"CRVAL" + n, crval, ""},
                        {"CRPIX" + n, crpix, ""},
                        {"CDELT" + n, cdelt, ""}};
  if (!cunit.empty()) k.push_back({"CUNIT" + n, cunit, ""});
  return k;
}

}  // namespace testkit
