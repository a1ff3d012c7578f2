#pragma once
// The named-parameter library: lookups by name from the command line, "@"
// parameter files, the file named by MY_READPAR_FILE and registered
// defaults, with variable expansion, typed accessors and yes/no tests.
//
// Texts are passed as std::string / string_view holding the significant text
// (trailing blanks removed). Callers that show a value cut to a field width
// apply util::cut_to_width themselves.
#include <string>
#include <string_view>

namespace params {

inline constexpr const char* kUndefined = "undefined";
inline constexpr int kMaxDefaults = 1024;

// Fills the argument table from util::process_arguments() once.
void ini_readpar_();

// The text-field lookup: fills the argument table first; "undefined" when no
// source has the name.
std::string get_cl_par_(std::string_view name);
bool defined_(std::string_view value);
void set_default_par_(std::string_view name, std::string_view value);

// The plain entries (no argument-table fill in get_command_line_par).
std::string get_command_line_par(const std::string& name);
bool defined(const std::string& value);
void set_default_par_value(const std::string& name, const std::string& value);

// Typed accessors. The type letter must be j/J (int), e/E (float) or d/D
// (double) and match the variable. A text that begins with "," or "/" holds
// no number: get_pv_default_ gives the default, get_parameter_value_ stops
// with the bad-value message. An integer beyond 32 bits is a bad value.
void get_pv_default_(std::string_view name, int& variable, int default_value, std::string_view type);
void get_pv_default_(std::string_view name, float& variable, float default_value, std::string_view type);
void get_pv_default_(std::string_view name, double& variable, double default_value, std::string_view type);
void get_parameter_value_(std::string_view name, int& variable, std::string_view type);
void get_parameter_value_(std::string_view name, float& variable, std::string_view type);
void get_parameter_value_(std::string_view name, double& variable, std::string_view type);
// As get_parameter_value_, for a caller whose variable already holds the
// value to keep (a chip norm of 1): a text that begins with "," or "/"
// leaves the variable as it is.
void get_parameter_value_or_keep(std::string_view name, float& variable, std::string_view type);
// Required text parameter (the name and "=?" when absent); the whole value,
// never cut (it is often a file name).
std::string get_parameter_value_s_(std::string_view name);

bool yespar_(std::string_view name);
bool nopar_(std::string_view name);
bool defpar_(std::string_view name);

// Looks a name up in one parameter file ("undefined" when absent).
std::string get_pf_par_(std::string_view path, std::string_view name);

// The variable-expansion switch.
bool rp_q_expand_vars_();
void rp_set_expand_vars_(bool on);

// Switches expansion on for its lifetime and restores the saved switch after:
// calibration file-name parameters are always looked up with expansion.
class ExpansionOn {
 public:
  ExpansionOn() : saved_(rp_q_expand_vars_()) { rp_set_expand_vars_(true); }
  ~ExpansionOn() { rp_set_expand_vars_(saved_); }
  ExpansionOn(const ExpansionOn&) = delete;
  ExpansionOn& operator=(const ExpansionOn&) = delete;

 private:
  bool saved_;
};

// A calibration file-name parameter, looked up with expansion on.
std::string get_file_par(std::string_view name);

// Forgets the argument table, the defaults, the file cache and the expansion
// switch, so unit tests start clean.
void reset_for_tests();

}  // namespace params
