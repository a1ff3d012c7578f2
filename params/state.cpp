// The library's process-global tables, and the case rule by which every
// source (command line, parameter files, defaults) matches a name.
#include "params/params.h"
#include "params/readpar_internal.h"
#include "util/strings.h"

namespace params {

ParamState& param_state() {
  static ParamState s;
  return s;
}

void reset_for_tests() { param_state() = ParamState{}; }

bool name_matches(const std::string& requested, const std::string& candidate) {
  if (!requested.empty() && requested[0] == '^')
    return candidate.compare(0, std::string::npos, requested, 1) == 0;
  return util::iequals(requested, candidate);
}

}  // namespace params
