// Costs of a parameter lookup: a command-line word, an entry of a cached
// parameter file, a value with references to expand, and the first load
// (parse) of a parameter file.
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

// Loads and parses a file of range(0) lines of 60-character values, afresh at
// every iteration; bytes per second are those of the file.
void BM_ParseFile(benchmark::State& state) {
  char path[] = "/tmp/params-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("mkstemp failed");
    return;
  }
  long long bytes = 0;
  {
    std::ofstream out(path);
    const std::string value(60, 'v');
    for (int i = 0; i < state.range(0); ++i) {
      const std::string line = "entry" + std::to_string(i) + " = " + value + "\n";
      out << line;
      bytes += static_cast<long long>(line.size());
    }
  }
  for (auto _ : state) {
    params::reset_for_tests();
    params::rp_set_expand_vars_(false);
    benchmark::DoNotOptimize(params::get_pf_par_(path, "entry0"));
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::remove(path);
}
BENCHMARK(BM_ParseFile)->Arg(100000);

}  // namespace
