// Writes the long synthetic observation used to time flaresieve:
//   flaregen NEVENTS NGTI NFLAREBINS OUT.fits
// an event list (EVENTS: TIME, CCD_ID) with the GTI extension.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "testing/fixtures_flaresieve.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: flaregen NEVENTS NGTI NFLAREBINS OUT.fits\n");
    return 1;
  }
  try {
    const long n = std::atol(argv[1]);
    const int ngti = std::atoi(argv[2]);
    const int nflare = std::atoi(argv[3]);
    if (n <= 0 || ngti <= 0 || nflare < 0) {
      std::fprintf(stderr, "flaregen: bad sizes\n");
      return 1;
    }
    const testkit::BenchObservation ob = testkit::make_bench_observation(n, ngti, nflare);
    testkit::FlareEvents ev;
    ev.times = ob.times;
    ev.ccd.assign(ob.ccd.begin(), ob.ccd.end());
    ev.tstart = ob.t0;
    ev.gti = ob.gti;
    testkit::write_flare_event_list(argv[4], ev);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flaregen: %s\n", e.what());
    return 1;
  }
  return 0;
}
