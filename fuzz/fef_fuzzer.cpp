// The response-matrix calculator's FEF readers (the per-region layout and
// the multi-region layout) and its gain-table reader, each read and then
// used the way the calculator uses it.
//
// Input: the FITS file, given to every reader.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "util/program_exit.h"
#include "programs/smearforge/fef.h"
#include "programs/smearforge/gain.h"
#include "programs/smearforge/profile.h"
#include "programs/smearforge/singlefef.h"
#include "programs/smearforge/state.h"

namespace {

constexpr int kChannels = 1024;

void reset_all() {
  fuzz::reset_common();
  util::set_process_arguments({"fuzzprog"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Returning -1 tells libFuzzer to keep this input out of the corpus; cfitsio never sees it.
  if (!fuzz::fits_headers_standard(fuzz::as_text(data, size))) return -1;
  reset_all();
  const std::string path = fuzz::write_file("fef.fits", fuzz::as_text(data, size));

  // Each reader has its own refusal block, so a ProgramExit from one ends only that block and the
  // later readers still get the same file.
  fuzz::refusal([&] {
    smearforge::FefTable table;
    smearforge::loadfef_(path, table);
    std::vector<float> row(kChannels + 1);
    for (float e : {0.1f, 1.0f, 6.4f, 15.0f}) {
      smearforge::Components c;
      smearforge::find_coeff_(e, table, c);
      smearforge::fill_in_matr_(row.data(), kChannels, c, 0.0f);
    }
  });

  // Unlike loadfef_, which fills a local table, the next two loaders are given only the path, so
  // what they load outlives the call; resetting here keeps one reader's leftovers from the next.
  reset_all();
  fuzz::refusal([&] {
    smearforge::loadfefdata_(path);
    for (int ccd : {0, 7, 9})
      for (int xy : {1, 256, 1024}) smearforge::fef_region_of(ccd, xy, xy);
  });

  reset_all();
  fuzz::refusal([&] {
    smearforge::loadgain_(path);
    for (int ccd = 0; ccd < smearforge::kCcds; ++ccd) {
      const int r = smearforge::find_gain_region(ccd, 512, 512);
      // Region numbers count from 1, so region 1 is regions[ccd][0]; a result below 1 would wrap
      // to a huge index in the cast.
      if (r < 1) continue;
      const smearforge::GainRegion& g =
          smearforge::state().gain.regions[static_cast<std::size_t>(ccd)][static_cast<std::size_t>(r - 1)];
      if (g.npoints < 2) continue;
      float p1 = 0, p2 = 0, p3 = 0;
      for (int i : {1, 100, 4095}) smearforge::pha_to_pi_float_(g.pha.data(), g.energy.data(), g.npoints, i, p1, p2, p3);
    }
  });
  return 0;
}
