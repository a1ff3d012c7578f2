// paramprobe: performs the lookups that the environment variable PARAMPROBE
// lists, one per line, in order, and prints each result on standard output
// as one line "[result]". Its own command line is the program's command line
// as the parameter library sees it (word 0 included), so the probe can stand
// in for any program (run it through a link named like that program).
//
// Lookups (NAME is passed as written; TYPE is the type letter given to the
// accessor, and its first letter also chooses the variable: j/J int, e/E
// float, d/D double, anything else int):
//   init                  ini_readpar_()
//   cl:NAME               get_cl_par_(NAME)
//   plain:NAME            get_command_line_par(NAME) (no table fill)
//   pvd:TYPE:NAME:DEFAULT get_pv_default_ with that default
//   pv:TYPE:NAME          get_parameter_value_
//   pvs:NAME              get_parameter_value_s_
//   yes:NAME / no:NAME / def:NAME   yespar_ / nopar_ / defpar_ (T or F)
//   pf:FILE:NAME          get_pf_par_(FILE, NAME) (FILE up to the last ":")
//   default:NAME=VALUE    set_default_par_(NAME, VALUE) (prints nothing)
//   file:NAME             get_file_par(NAME)
//   setexp:1 / setexp:0   rp_set_expand_vars_ (prints nothing)
//   qexp                  rp_q_expand_vars_() (T or F)
//   refuse:NAME           util::refuse_output_over_inputs(NAME), as a program
//                         checks an output name against the files it read
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "params/params.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/program_exit.h"
#include "util/run_files.h"

namespace {

void print(const std::string& result) { util::say_out("[" + result + "]"); }
void print(bool b) { print(std::string(b ? "T" : "F")); }

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t p = 0;
  while (true) {
    const std::size_t q = s.find(sep, p);
    parts.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
    if (q == std::string::npos) return parts;
    p = q + 1;
  }
}

[[noreturn]] void usage(const std::string& op) {
  util::say_err("paramprobe: cannot perform '" + op + "'");
  util::stop(2);
}

void typed(const std::string& op, bool with_default) {
  // pvd:TYPE:NAME:DEFAULT or pv:TYPE:NAME
  const std::vector<std::string> f = split(op, ':');
  if (f.size() < (with_default ? 4u : 3u)) usage(op);
  const std::string& type = f[1];
  const std::string& name = f[2];
  const std::string def = with_default ? f[3] : std::string("0");
  const char letter = type.empty() ? ' ' : type[0];
  if (letter == 'e' || letter == 'E') {
    float v = 0;
    if (with_default)
      params::get_pv_default_(name, v, std::strtof(def.c_str(), nullptr), type);
    else
      params::get_parameter_value_(name, v, type);
    print(util::free_number(v));
  } else if (letter == 'd' || letter == 'D') {
    double v = 0;
    if (with_default)
      params::get_pv_default_(name, v, std::strtod(def.c_str(), nullptr), type);
    else
      params::get_parameter_value_(name, v, type);
    print(util::free_number(v));
  } else {
    int v = 0;
    if (with_default)
      params::get_pv_default_(name, v, std::atoi(def.c_str()), type);
    else
      params::get_parameter_value_(name, v, type);
    print(std::to_string(v));
  }
}

void perform(const std::string& op) {
  const std::size_t colon = op.find(':');
  const std::string verb = op.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : op.substr(colon + 1);
  if (verb == "init") {
    params::ini_readpar_();
  } else if (verb == "cl") {
    print(params::get_cl_par_(arg));
  } else if (verb == "plain") {
    print(params::get_command_line_par(arg));
  } else if (verb == "pvd") {
    typed(op, true);
  } else if (verb == "pv") {
    typed(op, false);
  } else if (verb == "pvs") {
    print(params::get_parameter_value_s_(arg));
  } else if (verb == "yes") {
    print(params::yespar_(arg));
  } else if (verb == "no") {
    print(params::nopar_(arg));
  } else if (verb == "def") {
    print(params::defpar_(arg));
  } else if (verb == "pf") {
    const std::size_t last = arg.rfind(':');
    if (last == std::string::npos) usage(op);
    print(params::get_pf_par_(arg.substr(0, last), arg.substr(last + 1)));
  } else if (verb == "default") {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) usage(op);
    params::set_default_par_(arg.substr(0, eq), arg.substr(eq + 1));
  } else if (verb == "file") {
    print(params::get_file_par(arg));
  } else if (verb == "setexp") {
    params::rp_set_expand_vars_(arg == "1");
  } else if (verb == "qexp") {
    print(params::rp_q_expand_vars_());
  } else if (verb == "refuse") {
    util::refuse_output_over_inputs(arg);
  } else {
    usage(op);
  }
  std::fflush(stdout);
}

void driver(int, char**) {
  const char* ops = std::getenv("PARAMPROBE");
  if (!ops) usage("(PARAMPROBE is not set)");
  for (const std::string& op : split(ops, '\n'))
    if (!op.empty()) perform(op);
}

}  // namespace

int main(int argc, char** argv) { return util::run_program(argc, argv, driver); }
