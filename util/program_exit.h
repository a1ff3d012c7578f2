#pragma once
// The suite's error model: a fatal routine prints its message and throws
// ProgramExit; run_program turns it into the process exit status so that
// destructors (open FITS files, temporary files) always run.
#include <functional>
#include <string>
#include <vector>

namespace util {

struct ProgramExit {
  int status;
};

// Runs the driver and returns the exit status for main: 0 when the driver
// returns, the carried status for ProgramExit, 1 (with a message on standard
// error) for any other exception.
int run_program(const std::function<void()>& driver);

// The same for a driver that takes the command line; also records the
// arguments for process_arguments().
int run_program(int argc, char** argv, void (*driver)(int, char**));

// The process's arguments (word 0 the program name as invoked), as recorded
// by run_program; empty before. Tests may set them.
const std::vector<std::string>& process_arguments();
void set_process_arguments(std::vector<std::string> args);

}  // namespace util
