// The lookup by name: the argument table, the command-line scan, the
// environment-named parameter file, the registered defaults.
//
// The layers: this file uses the parameter files (parfile.cpp) for "@" words
// and the environment-named file; the files never use the lookup, except
// through variable expansion (expand.cpp), whose references look names up.
#include <cstdlib>
#include <new>

#include "params/params.h"
#include "params/readpar_internal.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/strings.h"

namespace params {

namespace {

const std::string kUndef = kUndefined;

// Ends the process the way the system's error report does when memory runs out.
[[noreturn]] void out_of_memory(const char* prefix) {
  util::say_err(std::string(prefix) + ": Cannot allocate memory");
  util::stop(1);
}

// Counts one level of lookup nesting for its lifetime.
class DepthGuard {
 public:
  explicit DepthGuard(const std::string& name) {
    if (param_state().lookup_depth >= kMaxLookupDepth)
      util::exiterror_("parameter references nested more than " + std::to_string(kMaxLookupDepth) +
                       " deep (a reference cycle?) while looking up " + name);
    ++param_state().lookup_depth;
  }
  ~DepthGuard() { --param_state().lookup_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

bool starts_with(const std::string& s, char c) { return !s.empty() && s[0] == c; }

// The command-line scan: words 1 to RPargc - 1, the first word that matches
// ends it (see the word forms below); "undefined" when none does.
std::string scan_command_line(const std::string& name) {
  const std::vector<std::string>& av = param_state().RPargv;
  const bool exact = starts_with(name, '^');
  const std::string k = exact ? name.substr(1) : util::to_lower(name);
  const std::size_t argc = av.size();
  auto word = [&](std::size_t j) { return j < argc ? av[j] : std::string(); };
  for (std::size_t i = 1; i < argc; ++i) {
    const std::string& w = av[i];
    if (starts_with(w, '@')) {
      std::string v = get_parameter_file_par(w.substr(1), name);
      if (v != kUndef) return v;
    }
    const std::string c = exact ? w : util::to_lower(w);
    const std::size_t eq = w.find('=');
    if (eq != std::string::npos) {
      if (c.compare(0, eq, k) == 0 && eq == k.size()) {
        if (eq + 1 < w.size()) return w.substr(eq + 1);
        return word(i + 1);
      }
      // The value of "other= value" is not a word of its own.
      if (w.back() == '=') ++i;
      continue;
    }
    if (c == k) {
      if (i + 1 < argc) {
        const std::string& next = av[i + 1];
        if (next == "=") return word(i + 2);
        if (starts_with(next, '=')) return next.substr(1);
      }
      continue;  // a bare name is no value; the next word is examined as usual
    }
    if (c.size() == k.size() + 1 && c[0] == '-' && c.compare(1, k.size(), k) == 0) return word(i + 1);
  }
  return kUndef;
}

}  // namespace

void ini_readpar_() {
  ParamState& st = param_state();
  if (st.readpar_initialized) return;
  const std::vector<std::string>& args = util::process_arguments();
  std::vector<std::string> table;
  try {
    table.reserve(args.empty() ? 1 : args.size());
  } catch (const std::bad_alloc&) {
    out_of_memory("malloc0");  // the slot array
  }
  try {
    for (const std::string& a : args) table.emplace_back(util::significant(a));
    if (table.empty()) table.emplace_back();
  } catch (const std::bad_alloc&) {
    out_of_memory("malloc");  // a word
  }
  st.RPargv = std::move(table);
  st.readpar_initialized = true;
}

std::string get_command_line_par(const std::string& name) {
  DepthGuard depth(name);
  ParamState& st = param_state();
  // Read before anything else: the first lookup of the process resolves the
  // switch, and the value read here governs the final expansion.
  const bool expand = RP_q_expand_vars();

  std::string value = scan_command_line(name);

  if (value == kUndef) {
    if (const char* envfile = std::getenv("MY_READPAR_FILE")) {
      std::string prog = scan_command_line("rp_exec_name");
      if (prog == kUndef) {
        if (!st.RP_EXEC_NAME.empty())
          prog = st.RP_EXEC_NAME;
        else
          prog = st.RPargv.empty() ? std::string() : st.RPargv[0];
      }
      const std::size_t slash = prog.rfind('/');
      const std::string base = slash == std::string::npos ? prog : prog.substr(slash + 1);
      value = get_parameter_file_par(envfile, base + "." + name);
    }
  }

  if (value == kUndef) {
    for (std::size_t i = st.defname.size(); i-- > 0;) {
      if (name_matches(name, st.defname[i])) {
        value = st.defval[i];
        break;
      }
    }
  }

  if (expand && value != kUndef) RP_expand_variables(value);
  return value;
}

std::string get_cl_par_(std::string_view name) {
  ini_readpar_();
  return get_command_line_par(std::string(util::significant(name)));
}

bool defined(const std::string& value) { return value != kUndef; }

bool defined_(std::string_view value) { return util::significant(value) != kUndef; }

void set_default_par_value(const std::string& name, const std::string& value) {
  ParamState& st = param_state();
  if (name == "rp_exec_name") {
    st.RP_EXEC_NAME = value;
    return;
  }
  if (static_cast<int>(st.defname.size()) >= kMaxDefaults)
    util::exiterror_("too many default parameters (at most " + std::to_string(kMaxDefaults) +
                     "), registering " + name);
  try {
    st.defname.push_back(name);
  } catch (const std::bad_alloc&) {
    out_of_memory("cannot allocate memory for default par name");
  }
  try {
    st.defval.push_back(value);
  } catch (const std::bad_alloc&) {
    st.defname.pop_back();
    out_of_memory("cannot allocate memory for default par value");
  }
}

void set_default_par_(std::string_view name, std::string_view value) {
  set_default_par_value(std::string(util::significant(name)), std::string(util::significant(value)));
}

bool rp_q_expand_vars_() { return RP_q_expand_vars(); }

void rp_set_expand_vars_(bool on) {
  param_state().RP_EXPAND_VARS = on;
  param_state().RP_EXPAND_VARS_RUN = false;
}

std::string get_file_par(std::string_view name) {
  // Fill the table first so that resolving the saved switch sees the command line.
  ini_readpar_();
  ExpansionOn on;
  return get_cl_par_(name);
}

}  // namespace params
