/*
 * Passes quiltgen::driver to util::run_program and returns its result as exit status.
 */
#include "programs/quiltgen/quiltgen.h"
#include "util/program_exit.h"

int main(int argc, char** argv) { return util::run_program(argc, argv, quiltgen::driver); }
