// Failures that must not pass for success, limits of the tables, outputs
// that must not replace inputs, and GTI lists that are not disjoint.
#include <fitsio.h>

#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;
using flaresieve_tests::with;

void events(const testkit::TempDir& dir, int n = 10, std::vector<int> flare = {4}) {
  std::vector<int> c(static_cast<std::size_t>(n), 100);
  for (int f : flare) c[static_cast<std::size_t>(f)] = 400;
  testkit::FlareEvents ev;
  ev.times = testkit::evenly_spread_times(1000.0, 200.0, c);
  ev.tstart = 1000.0;
  ev.gti = {{1000, 1000.0 + 200.0 * n}};
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
}

Lines base(const std::string& gti, const std::string& clean) {
  return {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
          {"gti_file", gti},      {"clean_gti_file", clean}};
}

// ---- stops that are failures exit non-zero ----

TEST(Mends, TooManyEventRowsStopsWithStatus1) {
  testkit::TempDir dir;
  // A table of maxev + 1 rows (filled with zeros by the library).
  fitsfile* f = nullptr;
  int status = 0;
  const std::string path = dir.file("big.fits");
  fits_create_diskfile(&f, path.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  char* names[] = {const_cast<char*>("TIME")};
  char* forms[] = {const_cast<char*>("1D")};
  fits_create_tbl(f, BINARY_TBL, 0, 1, names, forms, nullptr, "EVENTS", &status);
  fits_insert_rows(f, 0, 4000001, &status);
  fits_update_key_str(f, "INSTRUME", "HRC", nullptr, &status);
  fits_update_key_dbl(f, "TSTART", 1000.0, -15, nullptr, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  const auto r = run_in(dir, {{"num_datafiles", "1"}, {"file1", "big.fits"},
                              {"lc_dirty", "lc.txt"}, {"clean_gti_file", "clean.txt"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: increase maxev in the code or\n\n"
                              " split this event file:\n"
                              " n events = 4000001, maxev = 4000000\n"))
      << r.out;
  EXPECT_EQ(testkit::folder_names(dir.path()), (std::vector<std::string>{"big.fits", "run.par"}));
}

TEST(Mends, NoValidTimeBinsExits1) {
  testkit::TempDir dir;
  events(dir);
  dir.write("gti.txt", "5000 6000\n");
  auto r = run_in(dir, base("gti.txt", "clean.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "\n no valid time bins\n")) << r.out;
  EXPECT_FALSE(testkit::file_exists(dir.file("clean.txt")));
  // No event file at all: no tstart, no bins.
  r = run_in(dir, {{"num_datafiles", "0"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " no valid time bins\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

// ---- writers ----

// Runs that stop with status 1 after the named lines, on the usual ten bins with one flare.
struct StopCase {
  const char* name;
  const char* gti_text;  // written to gti.txt; nullptr: none
  const char* gti;
  const char* clean;
  Lines extra;
  std::vector<std::string> out_lines;
  const char* absent;  // a file the run must not leave; nullptr: none
};

// More intervals than the GTI table holds.
std::string longer_than_gti_table() {
  std::string text;
  for (int i = 0; i < 2049; ++i)
    text += std::to_string(1000 + i) + ".1 " + std::to_string(1000 + i) + ".9\n";
  return text;
}

const std::string kLongGtiText = longer_than_gti_table();

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopsWithStatus1 : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopsWithStatus1, NamedLinesOnOutput) {
  const StopCase& c = GetParam();
  testkit::TempDir dir;
  events(dir);
  if (c.gti_text) dir.write("gti.txt", c.gti_text);
  const auto r = run_in(dir, with(base(c.gti, c.clean), c.extra));
  EXPECT_EQ(r.status, 1);
  for (const std::string& line : c.out_lines) EXPECT_TRUE(contains(r.out, line)) << r.out;
  if (c.absent) {
    EXPECT_FALSE(testkit::file_exists(dir.file(c.absent)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mends, StopsWithStatus1,
    ::testing::Values(
        StopCase{"NoBinInsideClipLimitsExits1", nullptr, "evt.fits[GTI]", "clean.fits",
                 {{"clip", "0.001"}},
                 {" clip=0.00\n", " cannot calculate mean, try setting it manually\n"},
                 "clean.fits"},
        StopCase{"TextGtiThatCannotBeCreatedExits1", "1000 3000\n", "gti.txt", "nodir/clean.txt",
                 {}, {" write_gti: cannot open nodir/clean.txt\n"}, nullptr},
        StopCase{"FitsGtiThatCannotBeCreatedExits1", nullptr, "evt.fits[GTI]", "nodir/clean.fits",
                 {},
                 {" write_gti: fitsio err <couldn't create the named file> on file\n"
                  " nodir/clean.fits, cannot write clean_gti_file\n"},
                 nullptr},
        StopCase{"TextGtiLongerThanTableStops", kLongGtiText.c_str(), "gti.txt", "clean.txt", {},
                 {" read_ggti: increase maxgti= 2048 in the code. exiting.\n"}, nullptr},
        // 200 s bins: the table ends at tstart + 50001 x 200 s.
        StopCase{"GtiReachingBeyondLastBinStops", "1000 3000\n20000000 20001000\n", "gti.txt",
                 "clean.txt", {},
                 {" flaresieve: increase maxlc in the code:\n"
                  " maxlc= 50000  tstart=        1000.00 gti stop=    20001000.00\n"},
                 "clean.txt"},
        StopCase{"BinsizeMustBePositive", nullptr, "evt.fits[GTI]", "clean.fits",
                 {{"binsize", "0"}}, {" binsize=    0.00\n flaresieve: binsize must be above 0\n"},
                 nullptr}),
    [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

TEST(Mends, FitsErrorHalfWayLeavesNoFile) {
  testkit::TempDir dir;
  events(dir);
  // Column 1 of this GTI table is text: writing the starts into it fails.
  testkit::write_fits(dir.file("gti.fits"), testkit::ImageHdu{},
                      {testkit::TableHdu{"GTI",
                                         {{"NAME", "8A", "", {}, {"a"}},
                                          {"START", "1D", "s", {1000.0}, {}},
                                          {"STOP", "1D", "s", {3000.0}, {}}},
                                         {}}});
  const auto r = run_in(dir, base("gti.fits", "clean.fits"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " write_gti: fitsio err <")) << r.out;
  EXPECT_TRUE(contains(r.out, "> on file\n clean.fits\n")) << r.out;
  EXPECT_FALSE(testkit::file_exists(dir.file("clean.fits")));
}

TEST(Mends, LightCurveThatCannotBeWrittenWarnsAndExits1) {
  testkit::TempDir dir;
  events(dir);
  const auto r = run_in(dir, with(base("evt.fits[GTI]", "clean.fits"), {{"lc_dirty", "nodir/lc.txt"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: warning: cannot write light curve file nodir/lc.txt\n")) << r.out;
  // The run goes on to its summary, but a run that failed leaves none of its
  // outputs: no cleaned GTI either.
  EXPECT_TRUE(contains(r.out, " Good time left    1800 s\n")) << r.out;
  EXPECT_FALSE(contains(r.out, " Wrote clean.fits\n")) << r.out;
  EXPECT_FALSE(testkit::file_exists(dir.file("clean.fits")));
}

// ---- outputs never replace inputs ----

TEST(Mends, CleanGtiNeverReplacesAnInput) {
  testkit::TempDir dir;
  events(dir);
  dir.write("gti.txt", "1000 3000\n");
  const std::string before_gti = testkit::read_file(dir.file("gti.txt"));
  const std::string before_evt = testkit::read_file(dir.file("evt.fits"));
  // Another spelling of the GTI file's name.
  auto r = run_in(dir, base("gti.txt", "./gti.txt"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " write_gti: ./gti.txt is the input gti.txt, cannot write clean_gti_file\n"))
      << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("gti.txt")), before_gti);
  // The event file that holds the GTI extension.
  r = run_in(dir, base("evt.fits[GTI]", dir.path() + "/evt.fits"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "cannot write clean_gti_file\n")) << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("evt.fits")), before_evt);
  // The parameter file itself.
  r = run_in(dir, base("gti.txt", "run.par"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " write_gti: run.par is the input ")) << r.out;
}

TEST(Mends, LightCurveNeverReplacesAnInput) {
  testkit::TempDir dir;
  events(dir);
  const std::string before = testkit::read_file(dir.file("evt.fits"));
  const auto r = run_in(dir, with(base("evt.fits[GTI]", "clean.fits"), {{"flaresieve", "./evt.fits"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: warning: cannot write light curve file ./evt.fits, it is the input evt.fits[GTI]\n"))
      << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("evt.fits")), before);
}

// ---- table limits ----

TEST(Mends, EventBeyondLastBinStops) {
  testkit::TempDir dir;
  testkit::FlareEvents ev;
  ev.times = {1000.5, 1000.0 + 50001.5};
  ev.tstart = 1000;
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
  const auto r = run_in(dir, {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"binsize", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: increase maxlc in the code:\n"
                              " maxlc= 50000  tstart=        1000.50 event t=       51001.50\n"))
      << r.out;
}

TEST(Mends, TooManyCutsStops) {
  testkit::TempDir dir;
  // 2100 bins of 1 s, every other one empty: more cuts than the table holds.
  std::vector<int> c(2100 * 2, 0);
  for (std::size_t i = 0; i < c.size(); i += 2) c[i] = 1;
  testkit::FlareEvents ev;
  ev.times = testkit::evenly_spread_times(1000.0, 10.0, c);
  ev.tstart = 1000;
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
  dir.write("gti.txt", "1000 43000\n");
  const auto r = run_in(dir, {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                              {"binsize", "10"}, {"mean", "0.1"}, {"gti_file", "gti.txt"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: increase maxgti=2048 in the code. exiting.\n")) << r.out;
}

// ---- GTI lists that are not disjoint and sorted ----

TEST(Mends, OverlappingAndUnsortedIntervals) {
  const std::vector<std::string> lists = {"2000 3000\n1000 2500\n", "1000 3000\n1500 1600\n",
                                          "1000 3000\n2000 1500\n", "2500 3000\n1000 2500.5\n"};
  for (const std::string& list : lists) {
    testkit::TempDir dir;
    events(dir);
    dir.write("gti.txt", list);
    const auto r = run_in(dir, base("gti.txt", "clean.txt"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
              "       1000.000       1800.000\n       2000.000       3000.000\n")
        << list;
    EXPECT_TRUE(contains(r.out, " Discarded    200 s of bad time bins\n")) << list << r.out;
    EXPECT_TRUE(contains(r.out, " Good time left    1800 s\n")) << list << r.out;
  }
}

// ---- messages ----

TEST(Messages, ParameterFileProblems) {
  testkit::TempDir dir;
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  const std::string prog = testkit::program_path("programs/flaresieve/flaresieve");
  auto r = testkit::run({prog, "absent.par"}, opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n This is flaresieve v140807\n\n Cannot open or read parameter file.\n");
  EXPECT_EQ(r.err, "");
  // No argument: the default name.
  dir.write("flaresieve.par", "binsize = 100\n");
  r = testkit::run({prog}, opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n This is flaresieve v140807\n\n flaresieve: please set num_datafiles\n");
  dir.write("flaresieve.par", "num_datafiles = 1.5\n");
  r = testkit::run({prog, "@flaresieve.par"}, opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " flaresieve: please set num_datafiles\n"));
}

TEST(Messages, MissingAndBadEventFiles) {
  testkit::TempDir dir;
  events(dir);
  testkit::gti::write_gti_fits(dir.file("noevents.fits"), {{1, 2}});
  const auto r = run_in(dir, {{"num_datafiles", "3"}, {"file1", "evt.fits"}, {"file003", "noevents.fits"},
                              {"tstart", "1000"}, {"gti_file", "evt.fits[GTI]"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " evt.fits   1300 evt\n"
                              " flaresieve: cannot get file002, ignored\n"
                              " flaresieve: fitsio err <illegal HDU number> in file\n"
                              " noevents.fits, ignoring it\n\n"))
      << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// A bin far longer than the good times: its whole seconds outnumber any
// integer counter, yet its exposure comes out as the good time it holds.
TEST(Mends, VeryLongBinsCountSecondsWithoutOverflow) {
  testkit::TempDir dir;
  events(dir);
  dir.write("gti.txt", "900 3000\n");
  const auto r = run_in(dir, with(base("gti.txt", "clean.txt"), {{"binsize", "1e20"}}));
  // Bin 0 (1000 s to 1e20 s) holds 1999 good seconds: exposure fraction 0,
  // a bad bin; bin 1 has no good time. No bin has a value.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, " binsize=********\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\n no valid time bins\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
