/*
 * Program entry: passes framepeek::driver to util::run_program and returns its result.
 */
#include "programs/islandtools/framepeek.h"
#include "util/program_exit.h"

int main(int argc, char** argv) { return util::run_program(argc, argv, framepeek::driver); }
