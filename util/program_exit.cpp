/*
 * Runs a program's driver and turns however it ends into an exit status. The overload for a
 * command line first stores a copy of the arguments, then hands its driver to the other one.
 */
#include "util/program_exit.h"

#include <cstdio>
#include <exception>
#include <new>

namespace util {

int run_program(const std::function<void()>& driver) {
  int status = 0;
  try {
    driver();
  } catch (const ProgramExit& e) {
    // Nothing is printed here, because the thrower has already given its message.
    status = e.status;
  } catch (const std::bad_alloc&) {
    std::fputs("\nERROR: out of memory\n", stderr);
    status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\nERROR: %s\n", e.what());
    status = 1;
  } catch (...) {
    std::fputs("\nERROR: unexpected failure\n", stderr);
    status = 1;
  }
  // The flushes come after the driver has been unwound, so output from its destructors is
  // included.
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

namespace {
std::vector<std::string>& args_storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

const std::vector<std::string>& process_arguments() { return args_storage(); }
void set_process_arguments(std::vector<std::string> args) { args_storage() = std::move(args); }

int run_program(int argc, char** argv, void (*driver)(int, char**)) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  set_process_arguments(std::move(args));
  return run_program([&] { driver(argc, argv); });
}

}  // namespace util
