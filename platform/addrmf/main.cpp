#include <string>
#include <vector>

#include "platform/addrmf/addrmf.h"
#include "util/program_exit.h"

int main(int argc, char** argv) {
  int status = 1;
  // A refusal inside the FITS layer (an output over an input) stops through
  // the suite's fatal routines, which end here with their status.
  const int stopped = util::run_program([&] { status = addrmf::run(std::vector<std::string>(argv, argv + argc)); });
  return stopped != 0 ? stopped : status;
}
