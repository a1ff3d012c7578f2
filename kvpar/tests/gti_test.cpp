/*
 * Tests the GTI reader and the good-time test built on it, from the parameter file to the answer
 * for a single time. Reader tests write a GTI file, pass its name through read_with and compare
 * the exit status, the list and the exact text on standard output. Good-time tests mostly load a
 * table directly and compare the answers with a plain scan of the same intervals. That table and
 * its last-question cache are global to the process, so the order of the questions inside a test
 * matters. Further tests cover huge counts, the recording of input files, times that are not
 * finite and row filters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "kvpar/get_numbered_param.h"
#include "kvpar/if_goodttime.h"
#include "testing/fits_read.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_gti.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using kvpar::Interval;

// The starting values of ngti, fits and source differ from what a text file or the all-good
// interval gives, so a reader that leaves one of them unset fails those tests.
struct Read {
  std::vector<Interval> gti;
  int ngti = -1;
  bool fits = true;
  kvpar::GtiSource source = kvpar::GtiSource::kFits;
  int exit_status = -1;  // -1: returned
  std::string out;
};

// read_ggti_ with the parameter file text, capturing standard output.
Read read_with(const testkit::TempDir& dir, const std::string& par, int maxgti = 100) {
  // Clears state kept from an earlier read, so one test can call this several times. The parameter
  // file is named after the reset, so that the reset cannot undo it.
  testkit::reset_all_state();
  kvpar::set_parf_({"test", dir.write("p.par", par)}, "x.par");
  Read r;
  ::testing::internal::CaptureStdout();
  // A fatal stop arrives here as an exception carrying the status, which lets the test go on and
  // look at the message. Any other exception passes through and fails the test.
  try {
    kvpar::read_ggti_(r.gti, maxgti, r.ngti, r.fits, &r.source);
  } catch (const util::ProgramExit& e) {
    r.exit_status = e.status;
  }
  // Reached after a normal return and after a stop alike. The capture has to be closed on both
  // paths, because GoogleTest allows one capture of standard output at a time.
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

class GtiReader : public ::testing::Test {
 protected:
  testkit::TempDir dir;
};

TEST_F(GtiReader, NoFileGivesAllGoodInterval) {
  const Read r = read_with(dir, "other = 1\n");
  EXPECT_EQ(r.exit_status, -1);
  EXPECT_EQ(r.out, " no gti_file provided, assuming all times are good\n");
  ASSERT_EQ(r.ngti, 1);
  EXPECT_EQ(r.gti[0].start, 0.0);
  // The same number as kAllGoodStop, written out so that a change of the constant shows up here.
  EXPECT_EQ(r.gti[0].stop, 999999999.0);
  EXPECT_FALSE(r.fits);
  EXPECT_EQ(r.source, kvpar::GtiSource::kAllGood);
}

TEST_F(GtiReader, EmptyValueCountsAsAbsent) {
  const Read r = read_with(dir, "gti_file =\n");
  EXPECT_EQ(r.out, " no gti_file provided, assuming all times are good\n");
  EXPECT_EQ(r.ngti, 1);
}

TEST_F(GtiReader, TextPairsWithCommentAndContinuation) {
  // Blanks and commas both separate numbers. The lone 500 takes 600 from the next line, and the
  // rest of that line is dropped. Comment and blank lines are skipped and the third number 999 is
  // ignored, so five lines with numbers make four pairs.
  dir.write("g.txt", "100 200\n# comment\n300,400\n500\n600 700\n\n800 900 999\n");
  const Read r = read_with(dir, "gtifile = " + dir.file("g.txt") + "\n");
  EXPECT_EQ(r.exit_status, -1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.ngti, 4);
  EXPECT_EQ(r.gti[0].start, 100);
  EXPECT_EQ(r.gti[0].stop, 200);
  EXPECT_EQ(r.gti[1].start, 300);
  EXPECT_EQ(r.gti[1].stop, 400);
  // '500' continues onto the next line; the 700 is ignored.
  EXPECT_EQ(r.gti[2].start, 500);
  EXPECT_EQ(r.gti[2].stop, 600);
  EXPECT_EQ(r.gti[3].start, 800);
  EXPECT_EQ(r.gti[3].stop, 900);
  EXPECT_FALSE(r.fits);
  EXPECT_EQ(r.source, kvpar::GtiSource::kText);
}

TEST_F(GtiReader, TextWithMorePairsThanTableStops) {
  std::string text;
  // Writes the pairs 0 5, 10 15 and so on up to 50 55: six pairs for a table of five.
  for (int i = 0; i < 6; ++i) text += std::to_string(i * 10) + " " + std::to_string(i * 10 + 5) + "\n";
  dir.write("g.txt", text);
  const Read r = read_with(dir, "gti_file = " + dir.file("g.txt") + "\n", 5);
  EXPECT_EQ(r.exit_status, 1);
  // The capacity is printed in a field of five characters, hence four blanks before the 5.
  EXPECT_EQ(r.out, " read_ggti: increase maxgti=    5 in the code. exiting.\n");
}

TEST_F(GtiReader, TextWithExactlyTableSizeIsRead) {
  // The table is full after the second pair. The comment line that follows must not count as one
  // pair too many.
  dir.write("g.txt", "1 2\n3 4\n# trailing comment\n");
  const Read r = read_with(dir, "gti_file = " + dir.file("g.txt") + "\n", 2);
  EXPECT_EQ(r.exit_status, -1);
  EXPECT_EQ(r.ngti, 2);
}

TEST_F(GtiReader, TextWithoutPairStops) {
  // "abc" gives neither a pair nor a message of its own; the file ends up reported as empty.
  dir.write("g.txt", "# nothing\nabc\n");
  const Read r = read_with(dir, "gti_file = " + dir.file("g.txt") + "\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " read_ggti: gti_file is empty? exiting.\n");
}

// The name in a field of width characters: blank-padded, never cut (a cut
// name would name another file).
std::string in_field(const std::string& name, std::size_t width) {
  // With width 70, "x.txt" gets 65 blanks, while a name of 70 characters or more comes back
  // unchanged.
  return name.size() >= width ? name : name + std::string(width - name.size(), ' ');
}

TEST_F(GtiReader, MissingFileStops) {
  // The second base name alone has 84 characters, more than the field of 70, so it checks that a
  // long name is not cut.
  for (const std::string& base : {std::string("absent.txt"), std::string(80, 'n') + ".txt"}) {
    const std::string name = dir.file(base);
    const Read r = read_with(dir, "gti_file = " + name + "\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, " read_ggti: cannot open gti file, tried fits and ascii:\n " +
                         in_field(name, 70) + "\n exiting.\n");
  }
  // The line is 71 characters for a short name.
  const Read r = read_with(dir, "gti_file = x.txt\n");
  // Five characters of name and 65 blanks fill the field of 70; the leading blank makes it 71.
  EXPECT_EQ(r.out, " read_ggti: cannot open gti file, tried fits and ascii:\n x.txt" +
                       std::string(65, ' ') + "\n exiting.\n");
}

// A folder opens as a stream but cannot be read: it is refused as a file
// that cannot be opened, not ended by an uncaught read error.
TEST_F(GtiReader, FolderStops) {
  const std::string name = dir.file("folder");
  // The folder must really exist, or this would repeat the case of the missing file.
  ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
  const Read r = read_with(dir, "gti_file = " + name + "\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " read_ggti: cannot open gti file, tried fits and ascii:\n " +
                       in_field(name, 70) + "\n exiting.\n");
}

TEST_F(GtiReader, FitsFromSecondHdu) {
  testkit::gti::write_gti_fits(dir.file("g.fits"), {{100, 200}, {300, 400}});
  // No extension is given in the name, so the reader goes to the second HDU by itself.
  const Read r = read_with(dir, "gti_file = " + dir.file("g.fits") + "\n");
  EXPECT_EQ(r.exit_status, -1);
  ASSERT_EQ(r.ngti, 2);
  EXPECT_EQ(r.gti[1].start, 300);
  EXPECT_EQ(r.gti[1].stop, 400);
  EXPECT_TRUE(r.fits);
  EXPECT_EQ(r.source, kvpar::GtiSource::kFits);
}

TEST_F(GtiReader, FitsNamedExtension) {
  testkit::FlareEvents ev;
  ev.times = {150.5};
  ev.gti = {{10, 20}, {30, 40}, {50, 60}};
  testkit::write_flare_event_list(dir.file("e.fits"), ev);
  // The library counts extensions from 0 after the primary: [2] is HDU 3.
  for (const char* ext : {"[GTI]", "[2]"}) {
    // The name and the number lead to the same table, so both rounds expect the same three
    // intervals.
    const Read r = read_with(dir, "gti_file = " + dir.file("e.fits") + ext + "\n");
    EXPECT_EQ(r.exit_status, -1) << r.out;
    ASSERT_EQ(r.ngti, 3);
    EXPECT_EQ(r.gti[2].stop, 60);
  }
  // HDU 2 of that file is EVENTS: no START column, a FITS error.
  const Read e = read_with(dir, "gti_file = " + dir.file("e.fits") + "\n");
  EXPECT_EQ(e.exit_status, 1);
  // The text between the angle brackets is the FITS library's own wording for the error. The name
  // field is 65 wide here, not 70 as in the message for a file that cannot be opened.
  EXPECT_EQ(e.out, " read_ggti: error <named column not found> on file\n " +
                       in_field(dir.file("e.fits"), 65) + "\n exiting.\n");
  // A longer name is shown whole.
  const std::string long_name = dir.file(std::string(70, 'e') + ".fits");
  // This base name has 75 characters, so the whole path is longer than the field of 65 and no
  // padding is expected.
  testkit::write_flare_event_list(long_name, ev);
  const Read l = read_with(dir, "gti_file = " + long_name + "\n");
  EXPECT_EQ(l.exit_status, 1);
  EXPECT_EQ(l.out, " read_ggti: error <named column not found> on file\n " + long_name +
                       "\n exiting.\n");
}

TEST_F(GtiReader, FitsWithMoreRowsThanTableStops) {
  testkit::gti::write_gti_fits(dir.file("g.fits"), {{1, 2}, {3, 4}, {5, 6}});
  const Read r = read_with(dir, "gti_file = " + dir.file("g.fits") + "\n", 2);
  EXPECT_EQ(r.exit_status, 1);
  // Three rows against a capacity of 2 give the same message and status as a text file with too
  // many pairs.
  EXPECT_EQ(r.out, " read_ggti: increase maxgti=    2 in the code. exiting.\n");
}

TEST_F(GtiReader, FitsWithEmptyTable) {
  testkit::gti::write_gti_fits(dir.file("g.fits"), {});
  const Read r = read_with(dir, "gti_file = " + dir.file("g.fits") + "\n");
  EXPECT_EQ(r.exit_status, -1);
  // A FITS table without rows is accepted with ngti 0, whereas a text file without a pair, or a
  // row filter that leaves none, stops the program. Callers therefore have to cope with an empty
  // list.
  EXPECT_EQ(r.ngti, 0);
}

// A GTI file that begins as a FITS file but cannot be opened as one, and
// holds no pair of times either: the reason and the file come before the
// line of an empty file.
struct DamagedGti {
  const char* name;
  std::size_t keep_bytes;  // 0: the whole file
  const char* card;        // put into the primary header; nullptr: none
  // The text expected between "read_ggti: " and the line with the path.
  std::string reason;
};

// GoogleTest finds this through the namespace of DamagedGti, so it has to stay beside the type.
// Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const DamagedGti& c, std::ostream* os) { *os << c.name; }

class DamagedFitsGti : public ::testing::TestWithParam<DamagedGti> {
 protected:
  testkit::TempDir dir;
};

TEST_P(DamagedFitsGti, ReasonAndFileBeforeTheEmptyLine) {
  const DamagedGti& c = GetParam();
  const std::string path = dir.file("g.fits");
  testkit::gti::write_gti_fits(path, {{100, 200}});
  // The card goes in while the file is still complete; the cut comes afterwards, since a shortened
  // file could no longer be opened to edit its header.
  if (c.card) testkit::put_header_card(path, 1, c.card);
  if (c.keep_bytes > 0) dir.write("g.fits", testkit::read_file(path).substr(0, c.keep_bytes));
  // Taken after the damage is done, so the check at the end shows that the read itself left the
  // file as it was.
  const testkit::FileSnapshot before({path});
  const Read r = read_with(dir, "gti_file = " + path + "\n");
  EXPECT_EQ(r.exit_status, 1);
  // Two parts are expected in this order: the FITS reason with the path, then the usual line for
  // an empty file, because the text reading that follows finds no pair either.
  EXPECT_EQ(r.out, " read_ggti: " + c.reason + "\n " + path +
                       "\n read_ggti: gti_file is empty? exiting.\n");
  EXPECT_TRUE(before.Unchanged());
}

// The sizes sit at the edges of the FITS layout: one byte (with "byte" in the singular), inside
// and just after the first 80-character card, inside the header, and 2879, one short of a block.
// The two header rows keep the whole file, so their reason comes from the bad card and not from
// the length.
INSTANTIATE_TEST_SUITE_P(
    GtiReader, DamagedFitsGti,
    ::testing::Values(
        DamagedGti{"CutAfterOneByte", 1, nullptr,
                   "the gti file is a FITS file cut short: 1 byte, less than one 2880-byte block"},
        DamagedGti{"CutInsideTheFirstCard", 9, nullptr,
                   "the gti file is a FITS file cut short: 9 bytes, less than one 2880-byte block"},
        DamagedGti{"CutAfterTheFirstCard", 80, nullptr,
                   "the gti file is a FITS file cut short: 80 bytes, less than one 2880-byte block"},
        DamagedGti{"CutInsideThePrimaryHeader", 1000, nullptr,
                   "the gti file is a FITS file cut short: 1000 bytes, less than one 2880-byte block"},
        DamagedGti{"CutOneByteShortOfABlock", 2879, nullptr,
                   "the gti file is a FITS file cut short: 2879 bytes, less than one 2880-byte block"},
        DamagedGti{"PrimaryBitpixNotANumber", 0, "BITPIX  =                  NaN",
                   "the primary header of the gti file cannot be read: illegal BITPIX keyword value"},
        DamagedGti{"PrimaryNaxisOutOfRange", 0, "NAXIS   =                  999",
                   "the primary header of the gti file cannot be read: missing NAXISn keywords"}),
    [](const ::testing::TestParamInfo<DamagedGti>& i) { return std::string(i.param.name); });

// A file that holds nothing at all is the empty file of the plain line.
TEST_F(GtiReader, ZeroByteFileIsEmpty) {
  // Compare the one-byte case above: with no bytes there is nothing that looks like FITS, so no
  // line about a file cut short comes first.
  dir.write("g.fits", "");
  const Read r = read_with(dir, "gti_file = " + dir.file("g.fits") + "\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " read_ggti: gti_file is empty? exiting.\n");
}

// ---- the good-time test ----

class GoodTime : public ::testing::Test {};

TEST_F(GoodTime, StrictlyInside) {
  kvpar::load_goodtime_table({{100, 200}, {300, 400}});
  // The intervals are open, so both ends count as outside.
  EXPECT_FALSE(kvpar::if_goodttime_(100));
  EXPECT_FALSE(kvpar::if_goodttime_(200));
  EXPECT_TRUE(kvpar::if_goodttime_(150));
  EXPECT_TRUE(kvpar::if_goodttime_(350));
  EXPECT_FALSE(kvpar::if_goodttime_(250));
  EXPECT_FALSE(kvpar::if_goodttime_(50));
  EXPECT_FALSE(kvpar::if_goodttime_(450));
  // NaN fails both comparisons with the ends of an interval, so it is in none.
  EXPECT_FALSE(kvpar::if_goodttime_(std::nan("")));
}

TEST_F(GoodTime, InitialCacheAnswersFirstQuestion) {
  kvpar::load_goodtime_table({{-200000, 0}});
  // The time lies inside the interval, but it equals the starting tt0, so the stored answer false
  // is returned without a search. The next question replaces that entry, and the same time is then
  // looked up and found good.
  EXPECT_FALSE(kvpar::if_goodttime_(-123456.0));
  EXPECT_TRUE(kvpar::if_goodttime_(-1000.0));
  EXPECT_TRUE(kvpar::if_goodttime_(-123456.0));
}

TEST_F(GoodTime, LoadsTableFromGtiFileAtFirstCall) {
  testkit::TempDir dir;
  dir.write("g.txt", "100 200\n");
  // The file must be named before the first question, since that question reads the table. The
  // test also relies on first_time still being true when it starts.
  kvpar::set_parf_({"t", dir.write("p.par", "gti_file = " + dir.file("g.txt") + "\n")}, "x");
  EXPECT_TRUE(kvpar::if_goodttime_(150));
  // The table is kept: a changed file is not read again.
  dir.write("g.txt", "500 600\n");
  // 160 and not 150 again: a repeated 150 would be answered from the last-question cache and show
  // nothing about the table.
  EXPECT_TRUE(kvpar::if_goodttime_(160));
  // 550 would be good if the rewritten file had been read.
  EXPECT_FALSE(kvpar::if_goodttime_(550));
  EXPECT_EQ(kvpar::goodtime_state().ngti, 1);
}

TEST_F(GoodTime, AllGoodWhenNoFile) {
  testkit::TempDir dir;
  kvpar::set_parf_({"t", dir.write("p.par", "a = 1\n")}, "x");
  ::testing::internal::CaptureStdout();
  // The notice appears during this call because the table is read at the first question, not when
  // the parameter file is named.
  EXPECT_TRUE(kvpar::if_goodttime_(3.4e8));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            " no gti_file provided, assuming all times are good\n");
  // The upper end of the all-good interval is itself outside, like the end of an ordinary
  // interval.
  EXPECT_FALSE(kvpar::if_goodttime_(999999999.0));
}

// The plain definition: some interval of the table holds t strictly.
bool plain(const std::vector<Interval>& g, double t) {
  // No cache, sorting or merging here. Empty and inverted intervals need no special case: no t
  // satisfies 60 < t and t < 55.
  for (const Interval& i : g)
    if (i.start < t && t < i.stop) return true;
  return false;
}

TEST_F(GoodTime, SameAnswersAsScanOnOverlappingUnsortedIntervals) {
  // The fixed seed gives the same sequence of random bits on each run, so a failure can be
  // repeated.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> pos(0.0, 1000.0), len(-20.0, 80.0);
  std::vector<Interval> g;
  for (int i = 0; i < 60; ++i) {
    const double a = std::floor(pos(rng));
    // Lengths run from -20 to below 80, and 60 intervals within about 1000 seconds overlap often,
    // so merging is exercised as well as dropping.
    g.push_back({a, a + std::floor(len(rng))});  // some empty or inverted
  }
  g.push_back({500, 600});
  g.push_back({600, 700});  // touching: 600 itself is not good
  kvpar::load_goodtime_table(g);
  std::uniform_real_distribution<double> any(-50.0, 1100.0);
  for (int k = 0; k < 20000; ++k) {
    // Whole seconds and interval ends too, where strictness shows.
    const double t = (k % 3 == 0) ? std::floor(any(rng)) : any(rng);
    ASSERT_EQ(kvpar::if_goodttime_(t), plain(g, t)) << t;
  }
  // Asks the exact ends, which random times seldom hit. An end may still be good when another
  // interval covers it, so the scan decides and not a fixed false.
  for (const Interval& i : g) {
    ASSERT_EQ(kvpar::if_goodttime_(i.start), plain(g, i.start));
    ASSERT_EQ(kvpar::if_goodttime_(i.stop), plain(g, i.stop));
  }
}

TEST_F(GoodTime, CountOfGoodSecondsMatchesAskingEach) {
  // The first two overlap: together they hold the seconds 11 to 30, which is 20, not 9 + 15 = 24.
  // (40, 41) holds no whole second, (41, 45) holds 42, 43 and 44, and the inverted (60, 55) holds
  // none.
  std::vector<Interval> g = {{10.5, 20}, {15, 30.2}, {40, 41}, {41, 45}, {60, 55}, {100, 200}};
  kvpar::load_goodtime_table(g);
  // Starts and widths are whole numbers, as count_good_seconds requires of its bounds. The bins
  // begin before the first interval and reach past the last.
  for (double s1 = -5; s1 < 210; s1 += 7) {
    for (double w : {0.0, 1.0, 5.0, 30.0, 198.0}) {
      const double s2 = s1 + w;
      long long expect = 0;
      for (double s = s1; s <= s2; s += 1.0) expect += plain(g, s) ? 1 : 0;
      EXPECT_EQ(kvpar::count_good_seconds(s1, s2), expect) << s1 << " " << s2;
      // The cache is left as if s2 had been asked last.
      EXPECT_EQ(kvpar::goodtime_state().tt0, s2);
    }
  }
  // A bin whose end lies before its start holds no seconds.
  EXPECT_EQ(kvpar::count_good_seconds(10, 5), 0);
}

TEST(DisjointSorted, MergesOverlapsKeepsTouching) {
  // (100, 200) and (150, 250) merge into (100, 250), which swallows (120, 130). (250, 260) only
  // touches it and stays apart, since 250 is in neither. (500, 500) and (700, 600) contain no time
  // and are dropped, so seven intervals become three.
  const auto u = kvpar::disjoint_sorted({{300, 400}, {100, 200}, {150, 250}, {250, 260},
                                         {500, 500}, {700, 600}, {120, 130}});
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(u[0].start, 100);
  EXPECT_EQ(u[0].stop, 250);
  EXPECT_EQ(u[1].start, 250);
  EXPECT_EQ(u[1].stop, 260);
  EXPECT_EQ(u[2].start, 300);
  EXPECT_EQ(u[2].stop, 400);
}

}  // namespace

namespace {

TEST(GoodTimeCount, InitialCacheEntryCountsAsNotGood) {
  kvpar::load_goodtime_table({{-200000, 0}});
  // Asked one by one, -123456 would be answered "not good" from the cache.
  EXPECT_EQ(kvpar::count_good_seconds(-123456, -123450), 6);
  // The first count moved the cache on to -123450, so -123456 is now looked up in the table and
  // the full seven seconds are good.
  EXPECT_EQ(kvpar::count_good_seconds(-123456, -123450), 7);
}

}  // namespace

namespace {

TEST(GoodTimeCount, SpansBeyondAnyIntegerCounter) {
  // The second interval lies inside the first, so its seconds must not be counted twice.
  kvpar::load_goodtime_table({{-1.0e30, 1.0e30}, {5.0e25, 6.0e25}});
  // The count passes the largest 64-bit integer, about 9.2e18. Stepping would not work either:
  // neighbouring doubles near 1e20 are 16384 apart, so s + 1 equals s. The + 1.0 in the expected
  // value is lost to the same rounding.
  EXPECT_EQ(kvpar::count_good_seconds(0.0, 1.0e20), 1.0e20 + 1.0);
  EXPECT_EQ(kvpar::count_good_seconds(-1.0e22, 0.0), 1.0e22 + 1.0);
}

}  // namespace

#include "util/run_files.h"

namespace {

// Compares file identities rather than path text. A path without an identity gives false.
bool recorded(const std::string& path) {
  const auto id = util::identity_of(path);
  for (const util::RunInput& in : util::run_files().inputs)
    if (id && in.id == *id) return true;
  return false;
}

// The text files the run reads are inputs of the run: no output may replace them.
TEST(RunInputs, ParameterFileAndTextGtiAreRecorded) {
  testkit::TempDir dir;
  const std::string gti = dir.write("g.txt", "100 200\n");
  const std::string par = dir.write("p.par", "gti_file = " + gti + "\n");
  kvpar::set_parf_({"prog", "@" + par}, "x.par");
  // Naming the parameter file is enough to record it; no lookup has been made yet.
  EXPECT_TRUE(recorded(par));
  // The GTI file is recorded when read_ggti_ reads it, not when the parameter file that mentions
  // it is set.
  EXPECT_FALSE(recorded(gti));
  std::vector<kvpar::Interval> g;
  int ngti = 0;
  bool fits = true;
  kvpar::read_ggti_(g, 10, ngti, fits);
  EXPECT_TRUE(recorded(gti));
}

}  // namespace

namespace {

// ---- times that are not numbers ----

class GtiTimes : public ::testing::Test {
 protected:
  testkit::TempDir dir;
};

TEST_F(GtiTimes, FitsRowThatIsNotANumberStops) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  struct Case {
    double start, stop;
    const char* line;
  };
  for (const Case& c : {Case{nan, 400, "START in row 2"}, Case{300, -inf, "STOP in row 2"},
                        Case{300, inf, "STOP in row 2"}}) {
    const std::string g = dir.file("g.fits");
    // The bad row stands between two good ones, so the message must name row 2, counted from 1.
    testkit::gti::write_gti_fits(g, {{100, 200}, {c.start, c.stop}, {500, 600}});
    const Read r = read_with(dir, "gti_file = " + g + "\n");
    EXPECT_EQ(r.exit_status, 1) << c.line;
    // Picks the expected spelling: NaN when the start is NaN, otherwise the sign of the infinite
    // stop decides, so (300, -inf) expects "-Infinity".
    const std::string value = std::isnan(c.start) ? "NaN" : c.stop > 0 ? "Infinity" : "-Infinity";
    EXPECT_EQ(r.out, std::string(" read_ggti: ") + c.line + " of " + g +
                         " is not a finite number: " + value + "\n exiting.\n");
  }
}

TEST_F(GtiTimes, FitsTimeKeywordThatIsNotANumberStops) {
  for (const char* key : {"TSTART", "TSTOP", "TIMEZERO"}) {
    for (const char* value : {"NaN", "Infinity", "'late'"}) {
      const std::string g = dir.file("g.fits");
      testkit::gti::write_gti_fits(g, {{100, 200}});
      // A FITS keyword fills eight characters and "=" stands in the ninth, so TSTOP gets three
      // blanks and TIMEZERO none.
      std::string card = std::string(key) + std::string(8 - std::string(key).size(), ' ') + "= " + value;
      testkit::put_header_card(g, 2, card);
      const Read r = read_with(dir, "gti_file = " + g + "[GTI]\n");
      EXPECT_EQ(r.exit_status, 1) << key << " " << value;
      // The value is expected as it stands in the card, quotes included for 'late', and the file
      // name keeps its "[GTI]".
      EXPECT_EQ(r.out, std::string(" read_ggti: keyword ") + key + " of " + g +
                           "[GTI] is not a finite number: " + value + "\n exiting.\n");
    }
  }
  // Numbers are read as they stand.
  const std::string g = dir.file("g.fits");
  testkit::gti::write_gti_fits(g, {{100, 200}});
  // Finite values in exponent and in integer form must pass the same keyword check.
  testkit::put_header_card(g, 2, "TSTART  =        1.00000000E+02");
  testkit::put_header_card(g, 2, "TIMEZERO=                    0");
  const Read r = read_with(dir, "gti_file = " + g + "\n");
  EXPECT_EQ(r.exit_status, -1) << r.out;
  EXPECT_EQ(r.ngti, 1);
}

TEST_F(GtiTimes, TextPairThatIsNotANumberStops) {
  struct Case {
    const char* text;
    const char* line;
    const char* value;
  };
  // The line and the value as they stand in the file.
  for (const Case& c : {Case{"100 200\n300 nan\n", "line 2", "nan"},
                        Case{"# times\n\n100 200\n\n-Infinity\n400\n", "line 5", "-Infinity"},
                        Case{"inf 200", "line 1", "inf"}, Case{"100,1D999\n", "line 1", "1D999"}}) {
    const std::string g = dir.write("g.txt", c.text);
    const Read r = read_with(dir, "gti_file = " + g + "\n");
    EXPECT_EQ(r.exit_status, 1) << c.text;
    EXPECT_EQ(r.out, std::string(" read_ggti: ") + c.line + " of " + g +
                         " holds a time that is not a finite number: " + c.value + "\n exiting.\n");
  }
}

// ---- a row filter that leaves nothing ----

TEST_F(GtiTimes, RowFilterThatLeavesNoIntervalStops) {
  const std::string g = dir.file("g.fits");
  testkit::gti::write_gti_fits(g, {{100, 200}, {300, 400}});
  // Neither 100 nor 300 is below 0, so no row remains. Unlike a table that is empty in itself,
  // this stops the program.
  const std::string name = g + "[GTI][START<0]";
  const Read r = read_with(dir, "gti_file = " + name + "\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, " read_ggti: the row filter leaves no interval of gti file:\n " + name +
                       "\n exiting.\n");
  // A filter that keeps some is read as usual.
  const Read k = read_with(dir, "gti_file = " + g + "[GTI][START>200]\n");
  EXPECT_EQ(k.exit_status, -1) << k.out;
  // START>200 drops the row that starts at 100, so the second row of the file becomes interval 0.
  ASSERT_EQ(k.ngti, 1);
  EXPECT_EQ(k.gti[0].start, 300);
}

}  // namespace
