// Interim form of the library: command-line name=value words and registered
// defaults only, enough for the other libraries' tests until the full lookup,
// file and expansion code lands (it replaces this file).
#include <cstdlib>
#include <vector>

#include "params/params.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/strings.h"

namespace params {
namespace {
// Answers parameter lookups from one shared state that holds the process's words and the
// registered defaults. The typed accessors and the yes/no tests go through get_cl_par_, which
// loads the words at first use, searches them and then falls back to the defaults. A name with no
// value yields kUndefined, which the accessors turn into a default or into a message and a stop.
// The expansion switch is stored and returned but changes no value, and parameter files are not
// read.
struct State {
  bool initialized = false;
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> defaults;
  bool expand = true;
};
State& state() {
  static State s;
  return s;
}
}  // namespace

// The flag lets get_cl_par_ call this before every lookup at little cost; reset_for_tests clears
// it, and the next call takes the arguments again.
void ini_readpar_() {
  if (state().initialized) return;
  state().argv = util::process_arguments();
  state().initialized = true;
}

// Searches the table as it stands: without an earlier ini_readpar_ just the defaults can answer.
// The name ends at the first "=", so "a=b=c" gives a the value "b=c".
std::string get_command_line_par(const std::string& name) {
  const std::string k = util::to_lower(name);
  const auto& av = state().argv;
  for (std::size_t i = 1; i < av.size(); ++i) {
    const auto eq = av[i].find('=');
    if (eq != std::string::npos && util::to_lower(av[i].substr(0, eq)) == k) {
      std::string v = av[i].substr(eq + 1);
      // The first matching word wins, but one whose value is kUndefined is passed over, so that a
      // later word or a default can still answer.
      if (v != kUndefined) return v;
    }
  }
  // Newest first: when a name is registered twice, the later value is returned.
  for (auto it = state().defaults.rbegin(); it != state().defaults.rend(); ++it)
    if (util::to_lower(it->first) == k) return it->second;
  return kUndefined;
}

std::string get_cl_par_(std::string_view name) {
  ini_readpar_();
  return get_command_line_par(std::string(util::significant(name)));
}
bool defined(const std::string& value) { return value != kUndefined; }
bool defined_(std::string_view value) { return util::significant(value) != kUndefined; }
void set_default_par_value(const std::string& name, const std::string& value) {
  state().defaults.emplace_back(name, value);
}
void set_default_par_(std::string_view name, std::string_view value) {
  set_default_par_value(std::string(util::significant(name)), std::string(util::significant(value)));
}

namespace {
// On failure v is left untouched; the callers below then stop through bad.
template <typename T>
bool parse(const std::string& text, T& v) {
  std::vector<double> vals;
  if (!util::read_free_numbers(text, 1, vals)) return false;
  v = static_cast<T>(vals[0]);
  return true;
}
[[noreturn]] void missing(std::string_view name) {
  util::say_err(" " + std::string(util::significant(name)) + "=?");
  util::stop(1);
}
[[noreturn]] void bad(std::string_view name, const std::string& value) {
  util::say_err(" Bad value of parameter " + std::string(name) + ": " + value);
  util::stop(1);
}
// def stands in for an absent value: text that is present but cannot be parsed stops the program
// instead.
template <typename T>
void get_default(std::string_view name, T& var, T def) {
  std::string v = get_cl_par_(name);
  if (!defined_(v)) {
    var = def;
    return;
  }
  if (!parse(v, var)) bad(name, v);
}
template <typename T>
void get_required(std::string_view name, T& var) {
  std::string v = get_cl_par_(name);
  if (!defined_(v)) missing(name);
  if (!parse(v, var)) bad(name, v);
}
}  // namespace

void get_pv_default_(std::string_view n, int& v, int d, std::string_view) { get_default(n, v, d); }
void get_pv_default_(std::string_view n, float& v, float d, std::string_view) { get_default(n, v, d); }
void get_pv_default_(std::string_view n, double& v, double d, std::string_view) { get_default(n, v, d); }
void get_parameter_value_(std::string_view n, int& v, std::string_view) { get_required(n, v); }
void get_parameter_value_(std::string_view n, float& v, std::string_view) { get_required(n, v); }
void get_parameter_value_(std::string_view n, double& v, std::string_view) { get_required(n, v); }
std::string get_parameter_value_s_(std::string_view name) {
  std::string v = get_cl_par_(name);
  if (!defined_(v)) missing(name);
  return v;
}
// Case counts: "Y" gives false, and a value such as "maybe" gives false both here and in nopar_.
bool yespar_(std::string_view name) {
  const std::string v = get_cl_par_(name);
  return v == "y" || v == "yes" || v == "Yes" || v == "YES";
}
bool nopar_(std::string_view name) {
  const std::string v = get_cl_par_(name);
  return v == "n" || v == "no" || v == "No" || v == "NO";
}
bool defpar_(std::string_view name) { return defined_(get_cl_par_(name)); }
std::string get_pf_par_(std::string_view, std::string_view) { return kUndefined; }
bool rp_q_expand_vars_() { return state().expand; }
void rp_set_expand_vars_(bool on) { state().expand = on; }
std::string get_file_par(std::string_view name) {
  ExpansionOn on;
  return get_cl_par_(name);
}
void reset_for_tests() { state() = State{}; }

}  // namespace params
