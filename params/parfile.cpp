// Parameter files: the line format, the process-wide cache of parsed files
// with its reload rule, and the lookup in one file.
//
// Each cached file keeps its own entries and, in file order, references to
// the files it includes. A lookup searches an include in its place, so an
// included file's entries are found from every file that includes it and
// under its own path, whatever was loaded first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "params/params.h"
#include "params/readpar_internal.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace params {

namespace {

const std::string kUndef = kUndefined;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '.'; }
bool is_blank_tab(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
// Leading blanks, tabs and line ends.
std::size_t skip_blank_tab_eol(const std::string& s, std::size_t i) {
  while (i < s.size() && (is_blank_tab(s[i]) || s[i] == '\r' || s[i] == '\n')) ++i;
  return i;
}

[[noreturn]] void out_of_memory(const char* prefix) {
  util::say_err(std::string(prefix) + ": Cannot allocate memory");
  util::stop(1);
}

void cannot_read(const std::string& path, int err) {
  util::say_err("Cannot read parameter file " + path + ": " + std::strerror(err));
}

LoadedFile* find_file(const FileId& id) {
  for (LoadedFile& f : param_state().RP_sbuff_read)
    if (f.id == id) return &f;
  return nullptr;
}

// Appends an entry to a cached file.
void RP_Push_New_PF_Par(const FileId& key, const std::string& name, const std::string& value) {
  LoadedFile* f = find_file(key);
  if (!f) return;
  FileItem item;
  try {
    item.name = name;
  } catch (const std::bad_alloc&) {
    out_of_memory("Can't allocate par name space");
  }
  try {
    item.value = value;
    f->items.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
    out_of_memory("Can't allocate par value space");
  }
}

// Forgets a cached file: its entries and its snapshot.
void RP_Rem_PF_Pars(const FileId& key) {
  auto& files = param_state().RP_sbuff_read;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].id == key) {
      files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

// The parser state of one file. Each load has its own, so a file that ends
// inside a group or a braced value leaves nothing open for the file that
// included it or for the next file loaded.
struct Parser {
  FileId key;
  bool in_group = false;
  std::string group;
  bool continued = false;  // a braced value is open
  std::string entry_name;  // of the open braced value, group-qualified
  std::string value;       // joined so far
  int depth = 0;

  std::string qualified(const std::string& name) const {
    if (in_group && !group.empty()) return group + "." + name;
    return name;
  }

  // Collects braced-value characters from s[i...]; true when the value closed.
  bool collect_braced(const std::string& s, std::size_t i) {
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '{' || s[i + 1] == '}')) {
        value += s[++i];
      } else if (c == '{') {
        ++depth;
        value += c;
      } else if (c == '}') {
        if (--depth == 0) return true;
        value += c;
      } else {
        value += c;
      }
    }
    return false;
  }

  void finish_braced() {
    continued = false;
    RP_Push_New_PF_Par(key, entry_name, value);
  }

  void continuation_line(const std::string& line) {
    value += '\n';
    if (collect_braced(line, skip_blank_tab_eol(line, 0))) finish_braced();
  }

  // A name = value line: the name runs from `start` to `name_end`, the "="
  // is at `eq`.
  void name_value_line(const std::string& line, std::size_t start, std::size_t name_end,
                       std::size_t eq) {
    const std::string name = qualified(line.substr(start, name_end - start));
    std::size_t i = eq + 1;
    while (i < line.size() && is_blank_tab(line[i])) ++i;
    if (i >= line.size()) {
      RP_Push_New_PF_Par(key, name, std::string());
      return;
    }
    const char first = line[i];
    if (first == '\'') {
      std::string v;
      for (++i; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
          if (i + 1 < line.size() && line[i + 1] == '\'') {
            v += '\'';
            ++i;
            continue;
          }
          break;
        }
        if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
          v += '\'';
          ++i;
          continue;
        }
        v += c;
      }
      RP_Push_New_PF_Par(key, name, v);
      return;
    }
    if (first == '{') {
      entry_name = name;
      value.clear();
      depth = 1;
      if (collect_braced(line, i + 1))
        RP_Push_New_PF_Par(key, entry_name, value);
      else
        continued = true;
      return;
    }
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    std::string v = line.substr(i, j - i);
    if (in_group && !v.empty() && v.back() == ',') v.pop_back();
    RP_Push_New_PF_Par(key, name, v);
  }

  // An IRAF-style line; `fourth` is the position after the third ",".
  void iraf_line(const std::string& line, std::size_t start, std::size_t name_end,
                 std::size_t fourth) {
    const std::string name = qualified(line.substr(start, name_end - start));
    std::size_t i = fourth;
    while (i < line.size() && line[i] == ' ') ++i;
    std::string v;
    if (i < line.size() && line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close != std::string::npos) v = line.substr(i + 1, close - i - 1);
    } else {
      const std::size_t close = line.find(',', i);
      if (close != std::string::npos) v = line.substr(i, close - i);
    }
    RP_Push_New_PF_Par(key, name, v);
  }

  // Rules 6 to 9 from the first significant character at `start`.
  void entry_line(const std::string& line, std::size_t start) {
    if (start >= line.size() || !is_letter(line[start])) return;
    std::size_t j = start;
    while (j < line.size() && is_name_char(line[j])) ++j;
    std::size_t k = j;
    while (k < line.size() && is_blank_tab(line[k])) ++k;
    if (k < line.size() && line[k] == '=') {
      name_value_line(line, start, j, k);
      return;
    }
    // IRAF style: letters "," lower-case letters "," lower-case letters ","
    std::size_t p = start;
    while (p < line.size() && is_letter(line[p])) ++p;
    const std::size_t name_end = p;
    for (int field = 0; field < 2; ++field) {
      if (p >= line.size() || line[p] != ',') return;
      ++p;
      const std::size_t b = p;
      while (p < line.size() && is_lower(line[p])) ++p;
      if (p == b) return;
    }
    if (p >= line.size() || line[p] != ',') return;
    iraf_line(line, start, name_end, p + 1);
  }

  void group_start(const std::string& line) {
    std::size_t i = 6;
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    group = line.substr(i, j - i);
    if (!group.empty() && group.back() == ',') group.pop_back();
    in_group = true;
  }

  void include_line(const std::string& line, bool had_line_end);

  void line(const std::string& text, bool had_line_end) {
    if (continued) {
      continuation_line(text);
      return;
    }
    if (!text.empty() && text[0] == '@') {
      if (!in_group && text.compare(0, 9, "@include{") == 0)
        include_line(text, had_line_end);
      else if (!in_group && text.compare(0, 6, "@Data{") == 0)
        group_start(text);
      return;
    }
    if (in_group) {
      const std::size_t i = skip_blank_tab_eol(text, 0);
      if (i < text.size() && text[i] == '}') {
        in_group = false;
        group.clear();
        return;
      }
      std::size_t s = 0;
      while (s < text.size() && is_blank_tab(text[s])) ++s;
      entry_line(text, s);
      return;
    }
    entry_line(text, 0);
  }
};

std::optional<FileId> identity_of(const std::string& path, struct stat& st, int& err) {
  if (::stat(path.c_str(), &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

void Parser::include_line(const std::string& line, bool had_line_end) {
  const std::size_t close = line.find('}', 9);
  std::string path = close == std::string::npos ? line.substr(9) + (had_line_end ? "\n" : "")
                                                : line.substr(9, close - 9);
  if (RP_q_expand_vars()) RP_expand_variables(path);
  struct stat st;
  int err = 0;
  const std::optional<FileId> id = identity_of(path, st, err);
  if (id) {
    const LoadedFile* f = find_file(*id);
    if (f && f->loading) {
      // A file that includes itself, directly or through others: its entries
      // are searched once; the include is not followed again.
      util::say_err("Parameter file " + path + " is included again while it is being read " +
                    "(include cycle); the include is ignored");
      FileItem item;
      item.is_include = true;
      item.included = *id;
      if (LoadedFile* me = find_file(key)) me->items.push_back(std::move(item));
      return;
    }
  }
  const std::optional<FileId> loaded = LoadParFile(path);
  if (!loaded) return;
  FileItem item;
  item.is_include = true;
  item.included = *loaded;
  if (LoadedFile* me = find_file(key)) me->items.push_back(std::move(item));
}

// Marks a file as being parsed for its lifetime. When the parse ends the
// loading mark is cleared; when it was cut short (the run stops) the file
// leaves the cache, so that nothing half read can serve a lookup.
class LoadingMark {
 public:
  LoadingMark(const FileId& id, const std::string& path) : id_(id) {
    param_state().files_parsing.push_back(path);
  }
  ~LoadingMark() {
    param_state().files_parsing.pop_back();
    if (!whole_) {
      RP_Rem_PF_Pars(id_);
    } else if (LoadedFile* f = find_file(id_)) {
      f->loading = false;
    }
  }
  void parsed_whole() { whole_ = true; }
  LoadingMark(const LoadingMark&) = delete;
  LoadingMark& operator=(const LoadingMark&) = delete;

 private:
  FileId id_;
  bool whole_ = false;
};

enum class LineRead { kLine, kEnd, kFailed };

// Reads a parameter file line by line, in blocks. A line longer than
// kMaxParFileLine stops the run.
class LineReader {
 public:
  LineReader(int fd, const std::string& path) : fd_(fd), path_(path), buf_(kBlock) {}
  ~LineReader() { ::close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end; had_line_end tells whether a line
  // end closed it. kFailed when the file cannot be read (a folder opens, but
  // reading it fails), with the system's error in err.
  LineRead next(long line_number, std::string& text, bool& had_line_end, int& err) {
    text.clear();
    had_line_end = false;
    bool any = false;
    while (true) {
      if (pos_ == len_) {
        if (eof_) return any ? LineRead::kLine : LineRead::kEnd;
        const ssize_t r = ::read(fd_, buf_.data(), buf_.size());
        if (r < 0) {
          if (errno == EINTR) continue;
          err = errno;
          return LineRead::kFailed;
        }
        eof_ = r == 0;
        pos_ = 0;
        len_ = static_cast<std::size_t>(r);
        continue;
      }
      any = true;
      const char* from = buf_.data() + pos_;
      const void* eol = std::memchr(from, '\n', len_ - pos_);
      const std::size_t n = eol ? static_cast<std::size_t>(static_cast<const char*>(eol) - from)
                                : len_ - pos_;
      if (text.size() + n > kMaxParFileLine)
        util::exiterror_("parameter file " + path_ + ": line " + std::to_string(line_number) +
                         " is longer than " + std::to_string(kMaxParFileLine) + " characters");
      text.append(from, n);
      pos_ += n;
      if (eol) {
        ++pos_;
        had_line_end = true;
        return LineRead::kLine;
      }
    }
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  int fd_;
  const std::string& path_;
  std::vector<char> buf_;  // on the heap: loads nest
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// First match in the file's items, includes searched in their place; each
// file is searched at most once.
const std::string* find_entry(const FileId& id, const std::string& name,
                              std::vector<FileId>& visited) {
  for (const FileId& v : visited)
    if (v == id) return nullptr;
  visited.push_back(id);
  const LoadedFile* f = find_file(id);
  if (!f) return nullptr;
  for (const FileItem& item : f->items) {
    if (item.is_include) {
      if (const std::string* v = find_entry(item.included, name, visited)) return v;
    } else if (name_matches(name, item.name)) {
      return &item.value;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<FileId> LoadParFile(const std::string& path) {
  struct stat st;
  int err = 0;
  const std::optional<FileId> id = identity_of(path, st, err);
  if (!id) {
    cannot_read(path, err);
    return std::nullopt;
  }
  if (LoadedFile* f = find_file(*id)) {
    // A file being parsed right now serves the entries it has so far.
    if (f->loading || st.st_ctime <= f->ctime) return id;
    RP_Rem_PF_Pars(*id);
  }
  const std::vector<std::string>& parsing = param_state().files_parsing;
  if (static_cast<int>(parsing.size()) >= kMaxParFileNesting)
    util::exiterror_("parameter file " + path + " is included more than " +
                     std::to_string(kMaxParFileNesting) + " deep (from " + parsing.back() + ")");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    cannot_read(path, errno);
    return std::nullopt;
  }
  LineReader in(fd, path);
  // No output of the run may replace a parameter file it read.
  util::note_input(path);
  LoadedFile snapshot;
  snapshot.id = *id;
  snapshot.ctime = st.st_ctime;
  snapshot.path = path;
  snapshot.loading = true;
  param_state().RP_sbuff_read.push_back(std::move(snapshot));
  LoadingMark mark(*id, path);

  Parser parser;
  parser.key = *id;
  std::string text;
  bool had_line_end = false;
  for (long n = 1;; ++n) {
    const LineRead r = in.next(n, text, had_line_end, err);
    if (r == LineRead::kEnd) break;
    if (r == LineRead::kFailed) {
      // Not cached (the mark removes it), so every lookup tries it again.
      cannot_read(path, err);
      return std::nullopt;
    }
    parser.line(text, had_line_end);
  }
  mark.parsed_whole();
  return id;
}

std::string get_parameter_file_par(const std::string& path, const std::string& name) {
  const std::optional<FileId> id = LoadParFile(path);
  if (!id) return kUndef;
  std::vector<FileId> visited;
  const std::string* found = find_entry(*id, name, visited);
  std::string value = found ? *found : kUndef;
  if (value != kUndef && RP_q_expand_vars()) RP_expand_variables(value);
  return value;
}

std::string get_pf_par_(std::string_view path, std::string_view name) {
  return get_parameter_file_par(std::string(util::significant(path)),
                                std::string(util::significant(name)));
}

namespace detail {

std::size_t cached_file_count() { return param_state().RP_sbuff_read.size(); }

bool shift_cached_ctime(const std::string& path, long delta) {
  struct stat st;
  int err = 0;
  const std::optional<FileId> id = identity_of(path, st, err);
  if (!id) return false;
  LoadedFile* f = find_file(*id);
  if (!f) return false;
  f->ctime += delta;
  return true;
}

bool cache_foreign_device_twin(const std::string& path, const std::string& name,
                               const std::string& value) {
  struct stat st;
  int err = 0;
  const std::optional<FileId> id = identity_of(path, st, err);
  if (!id) return false;
  LoadedFile twin;
  twin.id = FileId{id->dev + 1, id->ino};
  twin.ctime = st.st_ctime + 1000;
  twin.path = "(twin of " + path + ")";
  FileItem item;
  item.name = name;
  item.value = value;
  twin.items.push_back(item);
  param_state().RP_sbuff_read.push_back(std::move(twin));
  return true;
}

}  // namespace detail

}  // namespace params
