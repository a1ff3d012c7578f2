// Times that are not numbers, and a GTI selection that leaves nothing, stop
// the run with a message that names the file, the place and the value.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::flare_events;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;

// Where the bad time is planted. With kEmptySelection the files stay good and the row filter in
// the gti_file value causes the stop.
enum class Fault { kTextStop, kFitsStart, kFitsTimezero, kEventTstart, kEmptySelection };

struct TimeCase {
  const char* name;
  Fault fault;
  const char* gti;  // the gti_file value
  // Matched as a piece of standard output, line breaks included.
  std::string expect_out;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class BadTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(BadTimes, StopTheRunWithNoOutput) {
  const TimeCase& c = GetParam();
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  switch (c.fault) {
    case Fault::kTextStop: dir.write("gti.txt", "1000 1500\n1600 nan\n"); break;
    case Fault::kFitsStart:
      // Only the second START is NaN, and rows count from 1, hence "row 2" in the expected text.
      testkit::gti::write_gti_fits(dir.file("gti.fits"), {{1000, 1500}, {std::nan(""), 3000}});
      break;
    case Fault::kFitsTimezero:
      testkit::gti::write_gti_fits(dir.file("gti.fits"), {{1000, 3000}});
      // The intervals themselves are finite here; the keyword alone must stop the run. FITS has no
      // numeric form for NaN in a header, so the card is given as raw text.
      testkit::put_header_card(dir.file("gti.fits"), 2, "TIMEZERO=                  NaN");
      break;
    case Fault::kEventTstart:
      // This alters the event list written above, so it must follow flare_events.
      testkit::put_header_card(dir.file("evt.fits"), 2, "TSTART  =                  NaN / bad");
      break;
    case Fault::kEmptySelection: break;
  }
  // Both outputs are asked for, otherwise their absence below would prove nothing.
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", "evt.fits"},
                              {"gti_file", c.gti},
                              {"lc_dirty", "lc.txt"},
                              {"clean_gti_file", "clean.fits"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, c.expect_out)) << r.out;
  EXPECT_EQ(r.err, "");
  // The folder started without these two names, so either file existing means the run wrote it.
  EXPECT_FALSE(testkit::file_exists(dir.file("clean.fits")));
  EXPECT_FALSE(testkit::file_exists(dir.file("lc.txt")));
}

// A text GTI's value is echoed as it was typed, "nan", while values from FITS files appear as
// "NaN". In the last case the interval starts at 1000, so START<0 selects no row.
INSTANTIATE_TEST_SUITE_P(
    Flaresieve, BadTimes,
    ::testing::Values(
        TimeCase{"TextGtiStop", Fault::kTextStop, "gti.txt",
                 " read_ggti: line 2 of gti.txt holds a time that is not a finite number: nan\n"
                 " exiting.\n"},
        TimeCase{"FitsGtiStart", Fault::kFitsStart, "gti.fits",
                 " read_ggti: START in row 2 of gti.fits is not a finite number: NaN\n exiting.\n"},
        TimeCase{"FitsGtiTimezero", Fault::kFitsTimezero, "gti.fits[GTI]",
                 " read_ggti: keyword TIMEZERO of gti.fits[GTI] is not a finite number: NaN\n"
                 " exiting.\n"},
        TimeCase{"EventListTstart", Fault::kEventTstart, "evt.fits[GTI]",
                 " flaresieve: keyword TSTART of evt.fits is not a finite number: NaN\n"},
        TimeCase{"RowFilterLeavesNoInterval", Fault::kEmptySelection, "evt.fits[GTI][START<0]",
                 " read_ggti: the row filter leaves no interval of gti file:\n"
                 " evt.fits[GTI][START<0]\n exiting.\n"}),
    [](const ::testing::TestParamInfo<TimeCase>& i) { return std::string(i.param.name); });

}  // namespace
