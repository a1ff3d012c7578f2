#pragma once
// The library's own routines and its process-global tables: the argument
// table, the defaults, the parameter-file cache and the expansion switch.
// Callers outside params/ use params.h; this header is for the library's
// files and its tests.
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "util/run_files.h"

namespace params {

// Nested lookups (a reference inside a found value looks another name up)
// stop with a fatal message beyond this depth: a reference cycle would
// otherwise recurse without end.
inline constexpr int kMaxLookupDepth = 64;

// One expansion, with every expansion nested in it through the lookups of
// its references, resolves at most this many references and builds values of
// at most this many characters: references that each repeat the next one
// twice ("a1=${a2}${a2}", "a2=${a3}${a3}", ...) would otherwise double the
// work and the text at every step.
inline constexpr long kMaxExpandedReferences = 10000;
inline constexpr std::size_t kMaxExpandedLength = std::size_t{16} << 20;

// A parameter-file line longer than this stops the load with a message
// naming the file: lines are read whole, and a file that never ends a line
// (a device such as /dev/zero) would otherwise grow the process without end.
inline constexpr std::size_t kMaxParFileLine = std::size_t{1} << 20;

// Files being parsed at once (a file, the file it includes, ...): a longer
// chain of includes stops with a message instead of exhausting the stack.
inline constexpr int kMaxParFileNesting = 64;

// A file's identity in the cache: device and inode, so that files of two
// file systems with the same inode number are not taken for one another.
using FileId = util::FileIdentity;

// One line's contribution to a parsed file, in file order: an entry, or an
// include of another cached file (searched in its place).
struct FileItem {
  bool is_include = false;
  std::string name;
  std::string value;
  FileId included;
};

// One cached parameter file.
struct LoadedFile {
  FileId id;
  std::time_t ctime = 0;  // status-change time, whole seconds
  std::string path;       // the path of its first load, for messages
  bool loading = false;   // being parsed now (an include of it is a cycle)
  std::vector<FileItem> items;
};

struct ParamState {
  // The argument table.
  bool readpar_initialized = false;
  std::vector<std::string> RPargv;  // RPargc == RPargv.size()
  // The defaults table, in registration order.
  std::vector<std::string> defname;
  std::vector<std::string> defval;
  std::string RP_EXEC_NAME;
  // The parameter-file cache.
  std::vector<LoadedFile> RP_sbuff_read;
  // The expansion switch.
  bool RP_EXPAND_VARS = true;
  bool RP_EXPAND_VARS_RUN = true;
  // Current nesting of lookups.
  int lookup_depth = 0;
  // The expansion in progress: nesting, references resolved so far and the
  // value the outermost one started from (for messages).
  int expansions_active = 0;
  long references_expanded = 0;
  std::string expansion_source;
  // Paths of the files being parsed now, outermost first.
  std::vector<std::string> files_parsing;
};

ParamState& param_state();

// The current expansion switch, resolved from rp_expand_vars and
// RP_EXPAND_VARS at its first use.
bool RP_q_expand_vars();

// Rewrites the references of a value in place.
void RP_expand_variables(std::string& value);

// Loads a parameter file (or reuses its cached entries); no value when the
// file cannot be read (after the "Cannot read parameter file " message).
std::optional<FileId> LoadParFile(const std::string& path);

// The value of the first entry of the file (its includes searched in their
// place) whose name matches, expanded when the switch is on; "undefined"
// when there is none or the file cannot be read.
std::string get_parameter_file_par(const std::string& path, const std::string& name);

// The case rule: a name that begins with "^" is compared exactly without it,
// any other without regard to ASCII case.
bool name_matches(const std::string& requested, const std::string& candidate);

namespace detail {
// Test hooks for the cache's reload rule and identity key.
// Number of cached files.
std::size_t cached_file_count();
// Moves the stored change time of the cached file with this path's identity
// by delta seconds; false when it is not cached.
bool shift_cached_ctime(const std::string& path, long delta);
// Caches a file under the identity of path but with another device number,
// holding one entry name = value.
bool cache_foreign_device_twin(const std::string& path, const std::string& name,
                               const std::string& value);
}  // namespace detail

}  // namespace params
