// Runs the built flaresieve on small event lists with a flare in known bins.
#include <fitsio.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::expect_checksums_valid;
using flaresieve_tests::flare_counts;
using flaresieve_tests::flare_events;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;
using testkit::gti::GtiPairs;

// Gives flaresieve a parameter list and small input files in a temporary folder, then checks its
// exit status, its printed text and the files it leaves. Event lists are built from counts per 200
// s bin, so rates, cut limits and good intervals can be worked out by hand. The tests share no
// files; what they have in common is the expected text here and the helpers that read the
// product's header back. Three groups follow one another: whole runs with text, FITS and light
// curve output, then checksums of the cleaned GTI file, then the instrument flag that names the
// light curves.
const std::string kHeader =
    "\n This is flaresieve v140807\n\n";
// The two notices are free-format lines of texts that begin with a blank:
// two blanks in front.
const std::string kFactorLines =
    "  cannot get either max_sigma or max_factor, will use\n"
    "  max_factor=2\n"
    " max_factor= 2.000\n";

// The whole output is compared, so the order of the lines and the width of each number count. 1300
// events are nine bins of 100 and one of 400. The mean is 100 / 200 s = 0.5, not 1300 / 2000 s =
// 0.65, so the flare bin is left out of it. With max_factor 2 the limits are 0.5 / 2 = 0.25 and
// 0.5 x 2 = 1.0; the flare, at 400 / 200 s = 2.0, is cut.
TEST(FlaresieveProgram, TextGtiFlareIsCut) {
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  dir.write("gti.txt", "1000 3000\n");
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", evt},
                              {"tstart", "1000"},
                              {"gti_file", "gti.txt"},
                              {"clean_gti_file", "clean.txt"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kHeader + "  will use 200 sec bins; to override, set parameter binsize\n"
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
  // Each time takes 15 columns with three decimals. The cut bin, number 4, runs from 1000 + 4 x
  // 200 = 1800 to 2000 s, and its edges become the new stop and start.
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1800.000\n       2000.000       3000.000\n");
}

}  // namespace

namespace {

// Returns the value as it stands in the header: strings keep their quotes and the blanks that pad
// them to eight characters, numbers come as bare digits. Any failure, from opening the file to
// finding the key, gives "<absent>".
std::string read_key(const std::string& file, int hdu, const char* key) {
  fitsfile* f = nullptr;
  int status = 0;
  char value[FLEN_VALUE] = {0};
  fits_open_file(&f, file.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  fits_read_keyword(f, key, value, nullptr, &status);
  // Closing with a separate status keeps the outcome of the read for the return line.
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  return status == 0 ? std::string(value) : std::string("<absent>");
}

// HISTORY can occur many times, so the header is walked card by card instead of asking for a key.
// The cards come back whole and in header order; the list is empty if the file or HDU cannot be
// reached.
std::vector<std::string> history_of(const std::string& file, int hdu) {
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, file.c_str(), READONLY, &status);
  fits_movabs_hdu(f, hdu, nullptr, &status);
  int nkeys = 0;
  fits_get_hdrspace(f, &nkeys, nullptr, &status);
  std::vector<std::string> h;
  char card[FLEN_CARD];
  // Header records are numbered from 1, and nkeys does not count the END card.
  for (int k = 1; k <= nkeys && status == 0; ++k) {
    fits_read_record(f, k, card, &status);
    // rfind with position 0 can match only at the start, so a card that merely mentions HISTORY in
    // its text is not taken.
    if (std::string(card).rfind("HISTORY", 0) == 0) h.emplace_back(card);
  }
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  return h;
}

// A FITS gti_file gives a FITS product: the input's header with new rows, plus the program's own
// keywords. binsize is set here, so the notice about the default bins must be missing while the
// value is still printed.
TEST(FlaresieveProgram, FitsGtiCopyWithNewRows) {
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  testkit::gti::write_gti_fits(dir.file("gti.fits"), {{1000, 3000}});
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", evt},
                              {"tstart", "1000"},
                              {"binsize", "200"},
                              {"gti_file", "gti.fits"},
                              {"clean_gti_file", "clean.fits"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " binsize=  200.00\n clip=3.00\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "will use 200 sec bins"));
  EXPECT_TRUE(contains(r.out, " Good time left    1800 s\n Mean cleaned rate   0.5000 cts/s\n Wrote clean.fits\n"))
      << r.out;
  const std::string out = dir.file("clean.fits");
  EXPECT_TRUE(testkit::FitsVerifies(out));
  const GtiPairs g = testkit::gti::read_gti_fits(out);
  // Stops the test on a wrong count, since the next lines index the first two pairs.
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0], std::make_pair(1000.0, 1800.0));
  EXPECT_EQ(g[1], std::make_pair(2000.0, 3000.0));
  EXPECT_EQ(read_key(out, 1, "CREATOR"), "'flaresieve v240307'");
  EXPECT_EQ(read_key(out, 1, "TELESCOP"), "'CHANDRA '");
  // The date changes from run to run and the checksum with it, so only their presence is tested
  // here.
  EXPECT_NE(read_key(out, 1, "DATE"), "<absent>");
  EXPECT_NE(read_key(out, 1, "CHECKSUM"), "<absent>");
  EXPECT_EQ(read_key(out, 2, "EXTNAME"), "'GTI     '");
  EXPECT_EQ(read_key(out, 2, "TIMESYS"), "'TT      '");
  // The input had a single row; the row count has to follow the split and not the copied header.
  EXPECT_EQ(read_key(out, 2, "NAXIS2"), "2");
  EXPECT_NE(read_key(out, 2, "DATASUM"), "<absent>");
  const auto h = history_of(out, 2);
  // Exactly two cards: the sentence is longer than the 72 characters one HISTORY card can hold.
  // The second blank after HISTORY belongs to the text, which starts in column 9.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], "HISTORY  flaresieve v240307 deleted    200 s");
  EXPECT_EQ(h[1], "HISTORY  of anomalous light curve bins, leaving    1800 s of good time.");
  // Checksums valid: fitsverify reports checksum errors; check them directly too.
  expect_checksums_valid(out);
}

TEST(FlaresieveProgram, GtiExtensionOfEventFileAndNoIntervalsLeft) {
  testkit::TempDir dir;
  // A preset mean below every bin and a factor of 1: every bin is cut.
  testkit::FlareEvents ev;
  // The rates are 0.5, 0.5, 2.0 and 0.5. With mean 0.3 and factor 1.0 both limits are 0.3, so all
  // four bins lie above them.
  ev.times = testkit::evenly_spread_times(1000.0, 200.0, {100, 100, 400, 100});
  ev.tstart = 1000.0;
  ev.gti = {{1000, 1800}};
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", "evt.fits"},
                              {"tstart", "1000"},
                              {"mean", "0.3"},
                              {"max_factor", "1.0"},
                              {"gti_file", "evt.fits[GTI]"},
                              {"clean_gti_file", "clean.fits"}});
  // An empty result is still a result: the run succeeds and writes a GTI table with no rows, which
  // has to verify like any other.
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " Good time left       0 s\n Wrote clean.fits\n")) << r.out;
  const std::string out = dir.file("clean.fits");
  EXPECT_TRUE(testkit::FitsVerifies(out));
  EXPECT_EQ(testkit::gti::read_gti_fits(out).size(), 0u);
  EXPECT_EQ(read_key(out, 2, "NAXIS2"), "0");
  // The primary HDU of the event file, the EVENTS header is not copied.
  EXPECT_EQ(read_key(out, 2, "EXTNAME"), "'GTI     '");
}

// The name gtifile is enough for reading the intervals, but the writer looks for gti_file to find
// a header to copy. Without it the product is plain text, even though the input was FITS, and the
// run still counts as a success.
TEST(FlaresieveProgram, AliasGtifileReadsFitsButWritesText) {
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  testkit::gti::write_gti_fits(dir.file("gti.fits"), {{1000, 3000}});
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", evt},
                              {"tstart", "1000"},
                              {"gtifile", "gti.fits"},
                              {"clean_gti_file", "clean.out"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, " Mean cleaned rate   0.5000 cts/s\n"
                              " write_gti: cannot get gti_file name, will write ascii\n"))
      << r.out;
  EXPECT_EQ(testkit::read_file(dir.file("clean.out")),
            "       1000.000       1800.000\n       2000.000       3000.000\n");
}

// Without a GTI file the good time has no real end, so the last interval stops at 999999999. The
// light curve must not follow it that far. The table form has one line per bin, with the time at
// the middle of the bin: bin 4 is listed at 1000 + 4.5 x 200 = 1900.
TEST(FlaresieveProgram, AllGoodIntervalWrittenAsTextAndBinsEndAtLastEvent) {
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", evt},
                              {"tstart", "1000"},
                              {"write_table_lc", "y"},
                              {"lc_dirty", "dirty.lc"},
                              {"clean_gti_file", "clean.txt"}});
  ASSERT_EQ(r.status, 0) << r.out;
  // The line appears twice: the program's table and the good-time test's.
  const std::string line = " no gti_file provided, assuming all times are good\n";
  const auto p = r.out.find(line);
  ASSERT_NE(p, std::string::npos) << r.out;
  // Searching from p + 1 finds a second copy of the line and not the first one again.
  EXPECT_NE(r.out.find(line, p + 1), std::string::npos) << r.out;
  // Bins 0..9: the last event's bin, not bin 50000 or beyond.
  const std::string lc = testkit::read_file(dir.file("dirty.lc"));
  EXPECT_EQ(std::count(lc.begin(), lc.end(), '\n'), 10) << lc;
  EXPECT_TRUE(contains(lc, "     1900.000   2.00000\n"));
  EXPECT_TRUE(contains(lc, "     2900.000   0.50000\n"));
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1800.000\n       2000.000  999999999.000\n");
}

// Covers the default step form: two points per bin, at its left and right edges, and a drop to
// zero at both ends of a run of bins. Seven bins give 14 points and two zeros. In the cleaned
// curve bin 4 has no points of its own; the curve falls to zero at 1800 and rises again at 2000.
// The question mark in a file name becomes acis for the sum and c6 or c7 for a chip.
TEST(FlaresieveProgram, LightCurveFilesStepOutlineAndChips) {
  testkit::TempDir dir;
  testkit::FlareEvents ev;
  ev.times = testkit::evenly_spread_times(1000.0, 200.0, flare_counts());
  // Chips alternate from event to event and each bin holds an even number of events, so both chips
  // get exactly half of every bin.
  for (std::size_t i = 0; i < ev.times.size(); ++i) ev.ccd.push_back(i % 2 ? 7 : 6);
  ev.tstart = 1000.0;
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
  dir.write("gti.txt", "1000 2400\n");
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", "evt.fits"},
                              {"tstart", "1000"},
                              {"gti_file", "gti.txt"},
                              {"mean", "0.5"},
                              {"write_separate_chips", "y"},
                              {"lc_dirty", "lc_?.txt"},
                              {"flaresieve", "clean_?.txt"}});
  ASSERT_EQ(r.status, 0) << r.out;
  // Bins 0..6 hold good time (0.5 cts/s, bin 4 at 2); bins 7 and 8 lie beyond the GTI.
  const std::string dirty =
      "     1000.000   0.00000\n"
      "     1000.000   0.50000\n     1200.000   0.50000\n"
      "     1200.000   0.50000\n     1400.000   0.50000\n"
      "     1400.000   0.50000\n     1600.000   0.50000\n"
      "     1600.000   0.50000\n     1800.000   0.50000\n"
      "     1800.000   2.00000\n     2000.000   2.00000\n"
      "     2000.000   0.50000\n     2200.000   0.50000\n"
      "     2200.000   0.50000\n     2400.000   0.50000\n"
      "     2400.000   0.00000\n";
  EXPECT_EQ(testkit::read_file(dir.file("lc_acis.txt")), dirty);
  std::string half = dirty;
  // Turns the expected sum into the curve of one chip. Times have three decimals, so the seven
  // characters can match only a rate. The loop ends because the new text does not contain the old
  // one.
  for (std::size_t p; (p = half.find("0.50000")) != std::string::npos;) half.replace(p, 7, "0.25000");
  for (std::size_t p; (p = half.find("2.00000")) != std::string::npos;) half.replace(p, 7, "1.00000");
  EXPECT_EQ(testkit::read_file(dir.file("lc_c6.txt")), half);
  EXPECT_EQ(testkit::read_file(dir.file("lc_c7.txt")), half);
  // Chip 0 has no events, and a chip without events gets no file.
  EXPECT_FALSE(testkit::file_exists(dir.file("lc_c0.txt")));
  // After cleaning: bin 4 is a gap; no per-chip files.
  EXPECT_EQ(testkit::read_file(dir.file("clean_acis.txt")),
            "     1000.000   0.00000\n"
            "     1000.000   0.50000\n     1200.000   0.50000\n"
            "     1200.000   0.50000\n     1400.000   0.50000\n"
            "     1400.000   0.50000\n     1600.000   0.50000\n"
            "     1600.000   0.50000\n     1800.000   0.50000\n"
            "     1800.000   0.00000\n"
            "     2000.000   0.00000\n"
            "     2000.000   0.50000\n     2200.000   0.50000\n"
            "     2200.000   0.50000\n     2400.000   0.50000\n"
            "     2400.000   0.00000\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("clean_c6.txt")));
}

// In the table form a cut bin stays as a line with rate zero, so the cleaned curve still has ten
// lines, unlike the step form, which leaves a gap. A name without a question mark is used as it is
// for the sum, and the chip files add .c and the chip number to it.
TEST(FlaresieveProgram, TableFormGapAndPerChipNamesWithoutQuestionMark) {
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  dir.write("gti.txt", "1000 3000\n");
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", evt},
                              {"tstart", "1000"},
                              {"gti_file", "gti.txt"},
                              {"write_table_lc", "yes"},
                              {"write_separate_chips", "y"},
                              {"lc_dirty", "lc.txt"},
                              {"flaresieve", "after.txt"}});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string after = testkit::read_file(dir.file("after.txt"));
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 10);
  EXPECT_TRUE(contains(after, "     1700.000   0.50000\n     1900.000   0.00000\n     2100.000   0.50000\n"))
      << after;
  EXPECT_TRUE(testkit::file_exists(dir.file("lc.txt")));
  // The flare shows its full rate of 2.0 on chip 7, so all its events are on that chip.
  EXPECT_TRUE(contains(testkit::read_file(dir.file("lc.txt.c7")), "     1900.000   2.00000\n"));
}

// With INSTRUME set to HRC the question mark becomes hrc, and the request for separate chips is
// passed over without an error.
TEST(FlaresieveProgram, NonAcisListUsesHrcAndNoChipFiles) {
  testkit::TempDir dir;
  testkit::FlareEvents ev;
  ev.times = testkit::evenly_spread_times(1000.0, 200.0, flare_counts());
  ev.tstart = 1000.0;
  ev.instrume = "HRC";
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
  dir.write("gti.txt", "1000 3000\n");
  const auto r = run_in(dir, {{"num_datafiles", "1"},
                              {"file1", "evt.fits"},
                              {"tstart", "1000"},
                              {"gti_file", "gti.txt"},
                              {"write_separate_chips", "y"},
                              {"lc_dirty", "lc_?.txt"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(testkit::file_exists(dir.file("lc_hrc.txt")));
  EXPECT_FALSE(testkit::file_exists(dir.file("lc_c7.txt")));
  EXPECT_FALSE(testkit::file_exists(dir.file("lc_acis.txt")));
}

}  // namespace

namespace {

// Checksums of the cleaned GTI file are valid in every HDU even when the
// input carries a DATASUM without a value (as files edited by hand do).
struct BlankSumCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> extra;
  std::size_t rows;
};

class BlankDatasum : public ::testing::TestWithParam<BlankSumCase> {};

TEST_P(BlankDatasum, ChecksumsValidInEveryHdu) {
  const BlankSumCase& c = GetParam();
  testkit::TempDir dir;
  const std::string evt = flare_events(dir);
  const std::string gti = dir.file("gti.fits");
  testkit::gti::write_gti_fits(gti, {{1000, 3000}});
  {
    fitsfile* f = nullptr;
    int status = 0;
    fits_open_file(&f, gti.c_str(), READWRITE, &status);
    for (int hdu = 1; hdu <= 2; ++hdu) {
      // Both HDUs are prepared, because the product's primary and its table each carry sums of
      // their own.
      fits_movabs_hdu(f, hdu, nullptr, &status);
      fits_update_key_str(f, "CHECKSUM", "", "HDU checksum", &status);
      fits_update_key_str(f, "DATASUM", "", "data unit checksum", &status);
    }
    // Closing does not work out new checksums, so the blank values are what the program reads. The
    // file has to be closed before the run for them to be on disk.
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  std::vector<std::pair<std::string, std::string>> p = {{"num_datafiles", "1"},
                                                        {"file1", evt},
                                                        {"tstart", "1000"},
                                                        {"gti_file", "gti.fits"},
                                                        {"clean_gti_file", "clean.fits"}};
  p.insert(p.end(), c.extra.begin(), c.extra.end());
  const auto r = run_in(dir, p);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = dir.file("clean.fits");
  // Shows first that the case did what it is for: the sums are then checked on a table with rows
  // and on one without any.
  EXPECT_EQ(testkit::gti::read_gti_fits(out).size(), c.rows);
  EXPECT_TRUE(testkit::FitsVerifies(out));
  expect_checksums_valid(out);
}

// NothingLeft sets both limits to 0.1, below the rates of 0.5 and 2.0, so every bin is cut and the
// table has no data. Its sums have to be valid all the same.
INSTANTIATE_TEST_SUITE_P(
    CleanedGti, BlankDatasum,
    ::testing::Values(BlankSumCase{"FlareCut", {}, 2},
                      BlankSumCase{"NothingLeft", {{"mean", "0.1"}, {"max_factor", "1.0"}}, 0}),
    [](const ::testing::TestParamInfo<BlankSumCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The ACIS flag comes from the INSTRUME keyword of the last event file whose
// name is found, whatever happens to that file after its INSTRUME is read.
struct AcisCase {
  const char* name;
  const char* file2;  // the second event file: nullptr for no file2 key
  bool acis;          // the flag the light-curve names show
};

void PrintTo(const AcisCase& c, std::ostream* os) { *os << c.name; }

class AcisFlag : public ::testing::TestWithParam<AcisCase> {};

// The flag cannot be seen directly, so it is read from the files: acis in the name and a chip file
// when it is set, hrc and no chip file when it is not. The run succeeds in all cases, as an event
// file that cannot be used is skipped.
TEST_P(AcisFlag, NamesTheLightCurvesAndGivesTheChipFiles) {
  const AcisCase& c = GetParam();
  testkit::TempDir dir;
  flare_events(dir);
  // INSTRUME reads ACIS, but there is no TIME column.
  testkit::write_event_list(dir.file("notime.fits"), {{"CCD_ID", "1I", "", {7.0}, {}}},
                            {{"TSTART", 1000.0, "[s]"}, {"INSTRUME", std::string("ACIS"), ""}});
  Lines p = {{"num_datafiles", "2"},  {"file1", "evt.fits"},   {"tstart", "1000"},
             {"gti_file", "gti.txt"}, {"lc_dirty", "lc_?.txt"}, {"write_separate_chips", "y"}};
  // Without this key num_datafiles still says 2, so the program looks for a second name and finds
  // none.
  if (c.file2) p.push_back({"file2", c.file2});
  dir.write("gti.txt", "1000 3000\n");
  const auto r = run_in(dir, p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::file_exists(dir.file("lc_acis.txt")), c.acis);
  EXPECT_EQ(testkit::file_exists(dir.file("lc_hrc.txt")), !c.acis);
  EXPECT_EQ(testkit::file_exists(dir.file("lc_c7.txt")), c.acis);
  if (c.acis) {
    // The flare keeps its rate of 2.0: the second file adds no events, whatever it does to the
    // flag.
    EXPECT_TRUE(contains(testkit::read_file(dir.file("lc_c7.txt")), "     1800.000   2.00000\n"));
  }
}

// notime.fits fails only after its INSTRUME was read, so ACIS stands. absent.fits has a name but
// no INSTRUME to read, and this clears the flag although all events used are from ACIS. With no
// name at all, the flag from file1 is left alone.
INSTANTIATE_TEST_SUITE_P(
    Flaresieve, AcisFlag,
    ::testing::Values(AcisCase{"LaterFailureKeepsIt", "notime.fits", true},
                      AcisCase{"FileThatCannotBeOpenedClearsIt", "absent.fits", false},
                      AcisCase{"AbsentNameLeavesIt", nullptr, true}),
    [](const ::testing::TestParamInfo<AcisCase>& i) { return std::string(i.param.name); });

}  // namespace
