/*
 * Runs quiltgen2::driver through util::run_program and returns its result as exit status.
 */
#include "programs/quiltgen2/quiltgen2.h"
#include "util/program_exit.h"

int main(int argc, char** argv) { return util::run_program(argc, argv, quiltgen2::driver); }
