#pragma once
// The key-value parameter files of flaresieve and quietfill: one "key = value"
// line per parameter, looked up afresh (open, scan, close) at every call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvpar/if_goodttime.h"

namespace kvpar {

// Width of the value and file-name fields.
constexpr std::size_t kFieldWidth = 512;
// Lines are read with this limit (line end included); the rest of a longer
// line is read as the next line.
constexpr std::size_t kLineLimit = 511;

// Lookup statuses.
constexpr int kFound = 0;        // key found, value not empty
constexpr int kEmptyValue = 253;  // key found, value empty
constexpr int kNotFound = 254;    // no matching line before the end or an end marker
constexpr int kUnreadable = 255;  // file cannot be opened, or holds no line at all

// The subsystem's process-global state.
struct KvparState {
  std::string parf;        // the parameter-file name, set once by the program's entry
  GoodTimeState goodtime;  // the good-time test's table and cache
};
KvparState& kvpar_state();
// Resets all of it (reset_goodtime_for_tests resets only the good-time test).
void reset_for_tests();

// The parameter-file name from the command line (word 1, one leading "@"
// removed), or default_name when that leaves nothing.
void set_parf_(const std::vector<std::string>& args, std::string_view default_name);
const std::string& parf();

// The text from its first character that is neither a blank nor a tab, up to
// (not including) the next blank or tab.
std::string RemoveBlanks(std::string_view s);

// Looks key up in file. On kFound and kEmptyValue value is overwritten with the
// value's significant text; on kNotFound and kUnreadable it is left alone.
void get_param_(int& status, std::string_view file, std::string_view key, std::string& value);

// Looks up name followed by n written with three, then two, then one digit
// ("file005", "file05", "file5"); the first lookup with status kFound wins,
// otherwise the status of the last lookup is returned.
void get_numbered_param_(int& status, std::string_view file, std::string_view name, int n,
                         std::string& value);

// ---- the callers' conventions for turning a value into a number or flag ----

// A value read as a number in free format; nullopt when it does not read as
// a number of that kind.
std::optional<int> read_int_value(std::string_view value);
std::optional<float> read_float_value(std::string_view value);
std::optional<double> read_double_value(std::string_view value);
// True when the first character of the value is "y" or "Y".
bool flag_value(std::string_view value);

// Lookups in parf() that treat every status but kFound as "absent". With an
// alias, the alias is looked up only when the first name is not found.
std::optional<std::string> lookup_text(std::string_view key, std::string_view alias = {});
std::optional<float> lookup_float(std::string_view key, std::string_view alias = {});
std::optional<double> lookup_double(std::string_view key, std::string_view alias = {});
bool lookup_flag(std::string_view key, std::string_view alias = {});

}  // namespace kvpar
