#pragma once
// What the flaresieve program tests share: a run of the built program on a parameter file
// written in a temporary directory, the usual event list with its flare, the usual parameter
// lines, and the checksum check of a cleaned GTI file.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/fits_read.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_gti.h"
#include "testing/testkit.h"

namespace flaresieve_tests {

using Lines = std::vector<std::pair<std::string, std::string>>;

// Runs flaresieve in dir on a parameter file run.par holding the given lines;
// file_size_limit > 0 limits the size of every file it writes (a full disk).
inline testkit::RunResult run_in(const testkit::TempDir& dir, const Lines& params,
                                 long long file_size_limit = 0) {
  const std::string par = dir.write("run.par", testkit::par_text(params));
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  opt.file_size_limit = file_size_limit;
  return testkit::run({testkit::program_path("programs/flaresieve/flaresieve"), par}, opt);
}

// Ten 200 s bins from 1000 s at 0.5 cts/s, bin 4 (1800-2000) at 2 cts/s.
inline std::vector<int> flare_counts() {
  std::vector<int> c(10, 100);
  c[4] = 400;
  return c;
}

// Those events on chip 7 in dir/evt.fits (TSTART 1000), with a GTI extension
// of gti_ext when it is not empty; returns the path.
inline std::string flare_events(const testkit::TempDir& dir, const testkit::gti::GtiPairs& gti_ext = {}) {
  testkit::FlareEvents ev;
  ev.times = testkit::evenly_spread_times(1000.0, 200.0, flare_counts());
  ev.tstart = 1000.0;
  ev.gti = gti_ext;
  const std::string path = dir.file("evt.fits");
  testkit::write_flare_event_list(path, ev);
  return path;
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

inline Lines with(Lines l, const Lines& more) {
  l.insert(l.end(), more.begin(), more.end());
  return l;
}

// Every file of a folder and its names as they are now: a refused run
// leaves all of them as they were, and no file of its own behind.
class FolderAsItWas {
 public:
  explicit FolderAsItWas(const testkit::TempDir& dir)
      : dir_(dir.path()), names_(testkit::folder_names(dir.path())), files_(paths(dir)) {}
  ::testing::AssertionResult Unchanged() const {
    const ::testing::AssertionResult bytes = files_.Unchanged();
    if (!bytes) return bytes;
    if (testkit::folder_names(dir_) != names_)
      return ::testing::AssertionFailure() << "the names in " << dir_ << " changed";
    return ::testing::AssertionSuccess();
  }

 private:
  static std::vector<std::string> paths(const testkit::TempDir& dir) {
    std::vector<std::string> p;
    for (const std::string& n : testkit::folder_names(dir.path())) p.push_back(dir.file(n));
    return p;
  }
  std::string dir_;
  std::vector<std::string> names_;
  testkit::FileSnapshot files_;
};

// Both HDUs of a cleaned GTI file carry valid checksums.
inline void expect_checksums_valid(const std::string& path) {
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  for (int hdu = 1; hdu <= 2; ++hdu) {
    int ds = 0, hs = 0;
    fits_movabs_hdu(f, hdu, nullptr, &status);
    fits_verify_chksum(f, &ds, &hs, &status);
    EXPECT_EQ(ds, 1) << "HDU " << hdu;
    EXPECT_EQ(hs, 1) << "HDU " << hdu;
  }
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  EXPECT_EQ(status, 0);
}

}  // namespace flaresieve_tests
