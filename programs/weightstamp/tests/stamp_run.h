#pragma once
// Running weightstamp as a program in its tests.
#include <limits>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace stamptest {

inline const std::string kProgram = testkit::program_path("programs/weightstamp/weightstamp");
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The program with the words.
inline testkit::RunResult stamp(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run(argv);
}

}  // namespace stamptest
