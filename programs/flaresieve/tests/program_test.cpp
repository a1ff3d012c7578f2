// Runs the built flaresieve on small event lists with a flare in known bins.
#include <fitsio.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/fixtures_flaresieve.h"
#include "testing/testkit.h"

namespace {

using testkit::GtiPairs;
using Lines = std::vector<std::pair<std::string, std::string>>;

struct Result {
  int status;
  std::string out;
  std::string err;
};

Result run_flaresieve(const testkit::TempDir& dir, const Lines& params) {
  const std::string par = dir.write("run.par", testkit::par_text(params));
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  const auto r = testkit::run({testkit::program_path("programs/flaresieve/flaresieve"), par}, opt);
  return {r.status, r.out, r.err};
}

const std::string kHeader =
    "\n This is flaresieve v140807\n\n";
const std::string kFactorLines =
    " cannot get either max_sigma or max_factor, will use\n"
    " max_factor=2\n"
    " max_factor= 2.000\n";

// Ten 200 s bins from 1000 s at 0.5 cts/s, bin 4 (1800-2000) at 2 cts/s.
std::vector<int> flare_counts() {
  std::vector<int> c(10, 100);
  c[4] = 400;
  return c;
}

std::string flare_events(const testkit::TempDir& dir, const GtiPairs& gti_ext = {}) {
  testkit::FlareEvents ev;
  ev.times = testkit::evenly_spread_times(1000.0, 200.0, flare_counts());
  ev.tstart = 1000.0;
  ev.gti = gti_ext;
  const std::string path = dir.file("evt.fits");
  testkit::write_flare_event_list(path, ev);
  return path;
}

TEST(FlaresieveProgram, TextGtiFlareIsCut) {
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  dir.write("gti.txt", "1000 3000\n");
  const Result r = run_flaresieve(dir, {{"num_datafiles", "1"},
                                        {"file1", evt},
                                        {"tstart", "1000"},
                                        {"gti_file", "gti.txt"},
                                        {"clean_gti_file", "clean.txt"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kHeader + " will use 200 sec bins; to override, set parameter binsize\n"
                             " binsize=  200.00\n clip=3.00\n" +
                       kFactorLines + " " + evt + "   1300 evt\n\n" +
                       " Calculated mean rate   0.5000 cts/s\n"
                       " Removing bins with rate outside   0.2500 -  1.0000 cts/s\n"
                       " Discarded    200 s of bad time bins\n"
                       " (of them     0 s zero rate, approx     0 s boundary bins and narrow GTIs)\n"
                       "\n"
                       " Good time left    1800 s\n"
                       " Mean cleaned rate   0.5000 cts/s\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1800.000\n       2000.000       3000.000\n");
}

}  // namespace
