// Costs of a parameter lookup: a command-line word, an entry of a cached
// parameter file, and a value with references to expand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "params/params.h"
#include "util/program_exit.h"

namespace {

void command_line(std::vector<std::string> words) {
  params::reset_for_tests();
  words.insert(words.begin(), "prog");
  util::set_process_arguments(std::move(words));
}

void BM_CommandLineWord(benchmark::State& state) {
  std::vector<std::string> words;
  for (int i = 0; i < 30; ++i) words.push_back("p" + std::to_string(i) + "=" + std::to_string(i));
  command_line(words);
  params::rp_set_expand_vars_(false);
  for (auto _ : state) benchmark::DoNotOptimize(params::get_cl_par_("p29"));
}
BENCHMARK(BM_CommandLineWord);

void BM_CachedFileEntry(benchmark::State& state) {
  char path[] = "/tmp/params-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("mkstemp failed");
    return;
  }
  {
    std::ofstream out(path);
    for (int i = 0; i < state.range(0); ++i) out << "entry" << i << " = " << i << "\n";
  }
  command_line({std::string("@") + path});
  params::rp_set_expand_vars_(false);
  const std::string last = "entry" + std::to_string(state.range(0) - 1);
  for (auto _ : state) benchmark::DoNotOptimize(params::get_cl_par_(last));
  std::remove(path);
}
BENCHMARK(BM_CachedFileEntry)->Arg(10)->Arg(1000);

void BM_ExpandReferences(benchmark::State& state) {
  command_line({"caldir=/data/cal", "qe=${caldir}/${ARGV[NARG]:t}", "/x/acisD1999qeN0006.fits"});
  for (auto _ : state) benchmark::DoNotOptimize(params::get_cl_par_("qe"));
}
BENCHMARK(BM_ExpandReferences);

}  // namespace
