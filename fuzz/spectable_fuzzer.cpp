// The chip-map maker's reference-spectrum tables: a two-column "E counts"
// table, or a spectrum-history file recognised by its first line.
//
// Input: the file.
#include <cmath>
#include <string>

#include "fuzz/fuzz_support.h"
#include "programs/quiltgen2/quiltgen2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::reset_common();
  const std::string path = fuzz::write_file("spec.txt", fuzz::as_text(data, size));
  quiltgen2::Spectrum spec;
  const bool refused = fuzz::refusal([&] { quiltgen2::read_spec_table_(path, spec); }).has_value();
  if (!refused && (spec.elo.size() != spec.counts.size() || spec.ehi.size() != spec.counts.size() ||
                   spec.n() > quiltgen2::kMaxSpecBins))
    fuzz::finding("the spectrum's columns disagree or exceed the table");
  return 0;
}
