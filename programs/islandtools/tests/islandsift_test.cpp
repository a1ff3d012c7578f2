/*
 * Runs the islandsift program on event lists written to temporary folders and checks its exit
 * status, its output and the list read back. The first tests cover the switches, the marking and
 * the refusals. The next ones compare the file and the folder's names around runs that fail, to
 * show that a list is replaced whole or not touched. The last group works out the wanted rows
 * itself, calling an_phas5_ in the test's own process, and compares them with what the program
 * wrote over one or more blocks of rows.
 */
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "programs/islandtools/islandsift.h"
#include "testing/fixtures_islandtools.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/row_blocks.h"

namespace {

using testkit::island;
using testkit::IslandEvent;

// Compared with the whole of the error output, so the leading space and the line end count.
const std::string kUsage =
    " Usage: islandsift [-bN | -fg | -g] [-ct coeff] [-spth sp_thresh] file1.fits file2.fits ...\n";

testkit::RunResult sift(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testkit::program_path("programs/islandtools/islandsift")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run(argv);
}

// Three events: clean, a split corner, a charge trail of 23 under a middle of 300.
std::vector<IslandEvent> three_events() {
  // Bit 20 is set beforehand so that a run has something to clear, and bit 0 so that a change to a
  // neighbouring bit would show.
  IslandEvent clean{island(5, 3, {{3, 3, 300}}), 7, (1u << 20) | 1u};
  IslandEvent corner{island(5, 0, {{1, 1, 15}}), 3, 0};
  // The limit under a middle of 300 is 14 + 0.027 x 300 = 22.1, which 23 passes.
  IslandEvent trail{island(5, 0, {{3, 3, 300}, {3, 5, 23}}), 7, 0};
  return {clean, corner, trail};
}

TEST(Islandsift, NoArgumentGivesTheUsage) {
  auto r = sift({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kUsage);
  EXPECT_EQ(r.out, "");
}

TEST(Islandsift, BadSwitchesGiveTheUsage) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, three_events());
  const std::string before = testkit::read_file(ev);
  // Two modes at once, a bit that is not a number or is missing, and bits outside 0 to 31. The
  // list is a good one, so only the switches can cause the refusal.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-g", "-fg", ev}, {"-bx", ev}, {"-b", ev}, {"-b5", "-g", ev}, {"-b32", ev}, {"-b-1", ev}}) {
    auto r = sift(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, kUsage) << args[0];
    EXPECT_EQ(testkit::read_file(ev), before);
  }
}

TEST(Islandsift, DefaultSetsAndClearsBit20) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, three_events());
  auto r = sift({ev});
  EXPECT_EQ(r.status, 0) << r.err;
  // The second number is the bit. The first is 1 when STATUS is marked and 0 with -g.
  EXPECT_EQ(r.out, " 1 20\n");
  EXPECT_EQ(r.err, "");
  auto rows = testkit::read_island_list(ev, 25);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].status, 1u);  // bit 20 cleared, bit 0 untouched
  EXPECT_EQ(rows[1].status, 1u << 20);
  EXPECT_EQ(rows[2].status, 1u << 20);
  EXPECT_EQ(rows[1].grade, 0);
  EXPECT_TRUE(testkit::FitsVerifies(ev));
}

TEST(Islandsift, BitFiveAndGradeModes) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), g = dir.file("g.fits"), fg = dir.file("fg.fits");
  for (const auto& p : {a, g, fg}) testkit::write_island_list(p, three_events());
  auto r = sift({"-b5", a});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " 1 5\n");
  auto rows = testkit::read_island_list(a, 25);
  // With -b5 the bit 20 set beforehand stays, although the event is clean: only the chosen bit is
  // written.
  EXPECT_EQ(rows[0].status, (1u << 20) | 1u);
  EXPECT_EQ(rows[1].status, 1u << 5);
  EXPECT_EQ(rows[2].status, 1u << 5);

  r = sift({"-g", g});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " 0 20\n");
  rows = testkit::read_island_list(g, 25);
  EXPECT_EQ(rows[0].grade, 0);
  // A marked event gets 255 in the chosen grade column. An unmarked one keeps the grade it had,
  // and STATUS is not written at all.
  EXPECT_EQ(rows[1].grade, 255);
  EXPECT_EQ(rows[2].grade, 255);
  EXPECT_EQ(rows[0].status, (1u << 20) | 1u);  // untouched in a grade mode
  EXPECT_EQ(rows[1].fltgrade, 0);

  r = sift({"-fg", fg});
  EXPECT_EQ(r.status, 0);
  rows = testkit::read_island_list(fg, 25);
  EXPECT_EQ(rows[1].fltgrade, 255);
  EXPECT_EQ(rows[2].fltgrade, 255);
  EXPECT_EQ(rows[0].fltgrade, 0);
  EXPECT_EQ(rows[1].grade, 0);
  for (const auto& p : {a, g, fg}) EXPECT_TRUE(testkit::FitsVerifies(p));
}

TEST(Islandsift, OnlyFilesAfterTheLastSwitchWithTheNewCoefficient) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
  testkit::write_island_list(a, three_events());
  testkit::write_island_list(b, three_events());
  const std::string a_before = testkit::read_file(a);
  // The file named before -ct is not processed, which is why its bytes are compared below. The
  // corner event of b is still marked, as the coefficient only acts on the last row's inner cells.
  auto r = sift({a, "-ct", "0.05", b});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " CTI train coeff = 0.05\n 1 20\n");
  EXPECT_EQ(testkit::read_file(a), a_before);
  auto rows = testkit::read_island_list(b, 25);
  EXPECT_EQ(rows[2].status, 0u);  // limit 14 + 15 = 29 > 23
  EXPECT_EQ(rows[1].status, 1u << 20);
}

TEST(Islandsift, SplitThreshold) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits");
  testkit::write_island_list(a, three_events());
  // The corner of 15 marks at the default threshold of 14; raising the threshold to 15 makes the
  // two equal, which is not enough.
  auto r = sift({"-spth", "15", a});
  EXPECT_EQ(r.status, 0) << r.err;
  auto rows = testkit::read_island_list(a, 25);
  EXPECT_EQ(rows[1].status, 0u);  // 15 is not above 15
}

TEST(Islandsift, UnreadableNumbersStop) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits");
  testkit::write_island_list(a, three_events());
  const std::string before = testkit::read_file(a);
  // A word, a number followed by another character, and a switch that ends the line with no value
  // after it. The last form is tried with and without a file before it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-ct", "abc", a}, {"-spth", "1.5x", a}, {a, "-ct"}, {"-spth"}}) {
    auto r = sift(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: cannot read the value of -"), std::string::npos) << r.err;
    EXPECT_EQ(testkit::read_file(a), before);
  }
}

// A PHAS column that is not 25 values per row is refused, naming the file and
// the TFORM it has; the whole repeat count must be 25 ("250J" begins with 25
// as well, but its first 25 values are not a 5x5 island), written as 25.
struct PhasFormCase {
  const char* name;
  const char* tform;
  // Pixels written for the one event, equal to the repeat count of tform, so that the list itself
  // is well formed and only its shape is refused.
  int length;
};

void PrintTo(const PhasFormCase& c, std::ostream* os) { *os << c.tform; }

class IslandsiftPhasForm : public ::testing::TestWithParam<PhasFormCase> {};

TEST_P(IslandsiftPhasForm, RefusedNamingTheFileAndLeftUnchanged) {
  const PhasFormCase& c = GetParam();
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits");
  testkit::IslandListOptions o;
  o.phas_tform = c.tform;
  testkit::write_island_list(a, {IslandEvent{std::vector<int>(static_cast<size_t>(c.length), 20), 7, 0}}, o);
  const testkit::FileSnapshot before({a});
  const auto names = testkit::folder_names(dir.path());
  auto r = sift({a});
  EXPECT_EQ(r.status, 1);
  // The settings line is printed before the file is checked, so it appears even though the run
  // stops.
  EXPECT_EQ(r.out, " 1 20\n");
  EXPECT_EQ(r.err, "ERROR: doesn't look like a 5x5 PHAS column: " + a + " (TFORM1 = " + c.tform + ")\n");
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, IslandsiftPhasForm,
    ::testing::Values(PhasFormCase{"ThreeByThree", "9J", 9}, PhasFormCase{"RepeatThatOnlyBeginsWith25", "250J", 250},
                      PhasFormCase{"TwentyFour", "24J", 24},
                      PhasFormCase{"RepeatWithALeadingZero", "025J", 25}),
    [](const ::testing::TestParamInfo<PhasFormCase>& i) { return std::string(i.param.name); });

// Of several files, the message names the one refused; the files before it
// keep their update.
TEST(Islandsift, RefusalNamesTheFileAmongSeveral) {
  // The two files differ in the PHAS form only where it matters: a is finished and keeps its marks
  // before b is looked at, and b has to stay as it was.
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
  testkit::write_island_list(a, three_events());
  testkit::IslandListOptions o;
  o.phas_tform = "9J";
  testkit::write_island_list(b, {IslandEvent{island(3, 20), 7, 0}}, o);
  const testkit::FileSnapshot b_before({b});
  auto r = sift({a, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: doesn't look like a 5x5 PHAS column: " + b + " (TFORM1 = 9J)\n");
  EXPECT_EQ(testkit::read_island_list(a, 25)[1].status, 1u << 20);
  EXPECT_TRUE(b_before.Unchanged());
  EXPECT_TRUE(testkit::FitsVerifies(a));
}

TEST(Islandsift, ShortStatusFieldIsRefusedUnchanged) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits");
  testkit::IslandListOptions o;
  o.status_tform = "16X";
  // The list has no rows, so the refusal comes from the column's form and not from a row. The
  // default bit 20 would not fit into 16 bits.
  testkit::write_island_list(a, {}, o);
  const std::string before = testkit::read_file(a);
  auto r = sift({a});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: the STATUS column of " + a + " does not hold 32 bits\n");
  EXPECT_EQ(testkit::read_file(a), before);
}

TEST(Islandsift, FitsFailuresStopWithTheFileName) {
  testkit::TempDir dir;
  const std::string nocol = dir.file("nocol.fits"), noext = dir.file("noext.fits");
  testkit::IslandListOptions o;
  o.with_grade = false;
  testkit::write_island_list(nocol, three_events(), o);
  testkit::IslandListOptions e;
  e.extname = "OTHER";
  testkit::write_island_list(noext, three_events(), e);
  const std::string before = testkit::read_file(nocol);
  // A file that does not exist, a grade mode on a list without its grade column, and a list whose
  // extension has another name. In each the file is the last argument, and the message has to
  // begin with it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {dir.file("absent.fits")}, {"-g", nocol}, {noext}}) {
    auto r = sift(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(args.back() + ": ", 0), 0u) << r.err;
  }
  EXPECT_EQ(testkit::read_file(nocol), before);
}

TEST(Islandsift, NoFileExitsZero) {
  // A switch without a file is a valid command that does nothing, unlike an empty command line,
  // which gets the usage.
  auto r = sift({"-g"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " 0 20\n");
}

}  // namespace

// ---- The event list is replaced whole or left as it was ----

namespace {

// Many events whose marking changes their STATUS bit 20.
std::vector<IslandEvent> many_events(int n) {
  // Odd events start with bit 20 clear and have a corner over the threshold; even ones start with
  // it set and are clean. Marking therefore changes the STATUS of all n rows, and a partly written
  // list could not pass for the old one.
  std::vector<IslandEvent> events;
  for (int k = 0; k < n; ++k) {
    if (k % 2)
      events.push_back(IslandEvent{island(5, 0, {{1, 1, 15}}), 7, 0});
    else
      events.push_back(IslandEvent{island(5, 0, {{3, 3, 300}}), 3, 1u << 20});
  }
  return events;
}

long long size_of(const std::string& path) {
  return static_cast<long long>(testkit::read_file(path).size());
}

TEST(IslandsiftWhole, FullDiskLeavesTheListAsItWas) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, many_events(3000));
  const testkit::FileSnapshot before({ev});
  const auto names = testkit::folder_names(dir.path());
  testkit::RunOptions opt;
  // A limit of half the list's size stands for the full disk: no complete new list can be written
  // under it. The old one must remain, with no leftover file beside it.
  opt.file_size_limit = size_of(ev) / 2;
  const auto r = testkit::run({testkit::program_path("programs/islandtools/islandsift"), ev}, opt);
  EXPECT_NE(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(ev), std::string::npos) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
}

// A list cut short is refused and never grown: cfitsio extends a file open
// for writing when it closes it.
TEST(IslandsiftWhole, CutListIsRefusedAndKeepsItsSize) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, many_events(3000));
  const std::string whole = testkit::read_file(ev);
  // The header still declares 3000 rows, but the second half of the bytes is gone.
  testkit::put_file_bytes(ev, whole.substr(0, whole.size() / 2));
  const testkit::FileSnapshot before({ev});
  const auto names = testkit::folder_names(dir.path());
  // The default mode runs again after the grade mode, so a change left behind by an earlier
  // refusal would show in the later runs.
  for (const auto& args : std::vector<std::vector<std::string>>{{ev}, {"-g", ev}, {ev}}) {
    const auto r = sift(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(ev), std::string::npos) << r.err;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir.path()), names);
  }
}

// Names whose edits would go to a copy in memory are refused.
TEST(IslandsiftWhole, NamesThatCopyTheListAreRefused) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, three_events());
  const testkit::FileSnapshot before({ev});
  const auto names = testkit::folder_names(dir.path());
  // These are cfitsio's extended names: a row filter, a column selection, a copy to another file
  // and a histogram. The unchanged folder names also prove that copy.fits was not created.
  for (const std::string& suffix : {std::string("[EVENTS][CCD_ID==3]"),
                                   std::string("[EVENTS][col PHAS;CCD_ID;STATUS]"),
                                   "(" + dir.file("copy.fits") + ")", std::string("[EVENTS][bin PHAS]")}) {
    const auto r = sift({ev + suffix});
    EXPECT_EQ(r.status, 1) << suffix << "\n" << r.err;
    EXPECT_NE(r.err.find("is updated in place"), std::string::npos) << suffix << "\n" << r.err;
    EXPECT_TRUE(before.Unchanged()) << suffix;
    EXPECT_EQ(testkit::folder_names(dir.path()), names) << suffix;
  }
}

TEST(IslandsiftWhole, ChecksumsAreRefreshed) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), g = dir.file("g.fits");
  testkit::IslandListOptions o;
  o.with_checksum = true;
  testkit::write_island_list(a, three_events(), o);
  testkit::write_island_list(g, three_events(), o);
  // Checks that the sums are right before the run. Afterwards STATUS or GRADE has new bytes, so
  // FitsVerifies passes only if the sums were written again.
  ASSERT_TRUE(testkit::FitsVerifies(a));
  EXPECT_EQ(sift({a}).status, 0);
  EXPECT_EQ(sift({"-g", g}).status, 0);
  EXPECT_EQ(testkit::read_island_list(a, 25)[1].status, 1u << 20);
  EXPECT_EQ(testkit::read_island_list(g, 25)[1].grade, 255);
  EXPECT_TRUE(testkit::FitsVerifies(a));
  EXPECT_TRUE(testkit::FitsVerifies(g));
}

// Files before a failing one keep their update; the failing one stays whole.
TEST(IslandsiftWhole, EarlierFilesKeepTheirUpdate) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
  testkit::write_island_list(a, three_events());
  testkit::IslandListOptions o;
  // Without its CCD column, b fails as a FITS error after a has been finished.
  o.with_ccd = false;
  testkit::write_island_list(b, three_events(), o);
  const testkit::FileSnapshot b_before({b});
  const auto r = sift({a, b});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(b + ": ", 0), 0u) << r.err;
  EXPECT_EQ(testkit::read_island_list(a, 25)[1].status, 1u << 20);
  EXPECT_TRUE(b_before.Unchanged());
}

// Undefined pixels (TNULLn) read as 0: an undefined centre gives no charge
// trail allowance below 0, an undefined outer pixel no charge.
TEST(IslandsiftValues, UndefinedPhasValuesReadAsZero) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::IslandListOptions o;
  o.phas_tform = "25I";
  // Taken as a number, a centre of -32768 would give a limit of 14 - 884.7, about -871, and the 10
  // in the first event would mark it. Read as 0 it leaves the limit at 14.
  o.phas_tnull = -32768;
  testkit::write_island_list(ev,
                             {IslandEvent{island(5, 0, {{3, 3, -32768}, {3, 5, 10}}), 7, 0},
                              IslandEvent{island(5, 3, {{1, 1, -32768}, {5, 5, -32768}}), 7, 0},
                              IslandEvent{island(5, 0, {{3, 3, -32768}, {3, 5, 15}}), 7, 0}},
                             o);
  const auto r = sift({"-g", ev});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = testkit::read_island_list(ev, 25);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].grade, 0);
  EXPECT_EQ(rows[1].grade, 0);
  EXPECT_EQ(rows[2].grade, 255);  // 15 > 14 + 0.027 x 0
  EXPECT_TRUE(testkit::FitsVerifies(ev));
}

// A CCD_ID that cannot be read as a number stops the run before any row changes.
TEST(IslandsiftValues, TextCcdIdIsRefused) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::IslandListOptions o;
  // Two characters per row in place of a number, so the failure comes from reading the column and
  // not from finding it.
  o.ccd_tform = "2A";
  testkit::write_island_list(ev, three_events(), o);
  const testkit::FileSnapshot before({ev});
  const auto r = sift({ev});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind(ev + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(before.Unchanged());
}

}  // namespace

// ---- Lists flagged a block of rows at a time ----

namespace {

// n events with islands of every kind (clean, split corners, trails, outer
// charge, undefined pixels), STATUS with other bits set, grades of their own.
std::vector<IslandEvent> varied_events(long long n, long long undefined) {
  std::vector<IslandEvent> events;
  for (long long k = 0; k < n; ++k) {
    // The background of 0 to 4 is below the threshold, and the centre of 150 to 549 gives an
    // allowance of 4.05 to 14.8. The 14 to 16 of case 2 thus stays under its limit, at least
    // 18.05, and is not marked.
    std::vector<int> p = island(5, static_cast<int>(k % 5), {{3, 3, 150 + static_cast<int>(k % 400)}});
    switch (k % 7) {
      case 1: p[0] = 15; break;                         // corner over the threshold
      case 2: p[22] = 14 + static_cast<int>(k % 3); break;  // last row, inner: trail allowance
      case 3: p[4 * 5 + 4] = 20; break;                 // last corner
      case 4: p[10] = static_cast<int>(undefined); break;  // an undefined outer pixel
      // An undefined centre gives no allowance: 13 and 14 are not over the
      // threshold, 15 is.
      case 5: p[12] = static_cast<int>(undefined); p[22] = 13 + static_cast<int>(k % 3); break;
      default: break;
    }
    // Spreads set and clear bits over STATUS from row to row, the cast keeping the low 32 bits, so
    // that a write to a wrong bit or a wrong row shows.
    IslandEvent e{p, static_cast<int>(k % 10), static_cast<std::uint32_t>((k * 2654435761u) ^ (k << 20))};
    // Grades run from 0 to 7, so a 255 can only come from the run. The two grades of a row always
    // differ, which would reveal a mix-up of the columns.
    e.grade = static_cast<int>(k % 8);
    e.fltgrade = static_cast<int>((k + 3) % 8);
    events.push_back(e);
  }
  return events;
}

struct SiftCase {
  const char* name;
  // The test works out the mode from the first entry alone; an empty list means bit 20.
  std::vector<std::string> args;  // the switches
  std::string phas_tform;
  bool tnull;                     // PHAS with TNULLn
  std::string ccd_tform;          // 1B: cfitsio's calls a row at a time
  // extra may be negative: 1 and -1 give one row less than a block.
  int blocks, extra;              // rows = blocks x the rows of a block + extra
};

void PrintTo(const SiftCase& c, std::ostream* os) { *os << c.name; }

class IslandsiftBlocks : public ::testing::TestWithParam<SiftCase> {};

// Every row gets what the island test gives it row by row, across block
// boundaries; the other bits, grades and columns stay as they were.
TEST_P(IslandsiftBlocks, EveryRowAsRowByRow) {
  const SiftCase& c = GetParam();
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::IslandListOptions o;
  o.phas_tform = c.phas_tform;
  o.ccd_tform = c.ccd_tform;
  o.with_checksum = true;
  // The marker has to fit the column: -32768 is the lowest 16-bit value, while -99999 needs 32
  // bits. Without TNULLn it stays an ordinary negative pixel.
  const long long undefined = c.phas_tform == "25I" ? -32768 : -99999;
  if (c.tnull) o.phas_tnull = undefined;
  // A list of one row is written first, only to ask how many rows make a block for this table's
  // columns. The list under test then takes its place.
  testkit::write_island_list(ev, varied_events(1, undefined), o);
  long long block = 0;
  {
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_table(&f, ev.c_str(), READONLY, &status);
    block = util::RowBlocks::rows_per_block(f);
    fits_close_file(f, &status);
  }
  const std::vector<IslandEvent> events = varied_events(c.blocks * block + c.extra, undefined);
  testkit::write_island_list(ev, events, o);
  std::vector<std::string> args = c.args;
  args.push_back(ev);
  const auto r = sift(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const bool grade = !c.args.empty() && c.args[0] == "-g";
  const bool fltgrade = !c.args.empty() && c.args[0] == "-fg";
  // "-b3" gives 3, the text after the first two characters. In a grade mode the value is not used.
  const int bit = !c.args.empty() && c.args[0].rfind("-b", 0) == 0 ? std::stoi(c.args[0].substr(2)) : 20;
  // an_phas5_ keeps the parameters of its first call, so the state is reset before it is used here
  // as the reference.
  testkit::reset_all_state();
  const auto rows = testkit::read_island_list(ev, 25);
  ASSERT_EQ(rows.size(), events.size());
  long long marked_rows = 0, bad = 0;
  for (std::size_t k = 0; k < events.size(); ++k) {
    const IslandEvent& e = events[k];
    // Works on a copy: undefined pixels become 0 for the island test, while the comparison below
    // still wants the column to hold the original values.
    std::vector<int> phas = e.phas;
    if (c.tnull)
      for (int& v : phas)
        if (v == undefined) v = 0;
    int marked = 0;
    islandsift::an_phas5_(phas.data(), marked, e.ccd);
    marked_rows += marked;
    std::uint32_t status = e.status;
    int g = e.grade, fg = e.fltgrade;
    // The bit is cleared first and then set from marked, which is 0 or 1. With -b3 a marked row
    // gets 8 added if the bit was clear, and an unmarked row loses it.
    if (grade) g = marked ? 255 : g;
    else if (fltgrade) fg = marked ? 255 : fg;
    else status = (status & ~(1u << bit)) | (static_cast<std::uint32_t>(marked) << bit);
    const bool same = rows[k].status == status && rows[k].grade == g && rows[k].fltgrade == fg &&
                      rows[k].ccd == e.ccd && rows[k].phas == e.phas;
    // Rows that differ are all counted, but only the first three are named, so a general failure
    // does not flood the output.
    if (!same && ++bad <= 3) ADD_FAILURE() << "row " << k + 1;
  }
  EXPECT_EQ(bad, 0);
  // A longer list must have both marked and unmarked rows, or agreement would say little. Lists of
  // no row or one row cannot have both.
  if (events.size() > 20) {
    EXPECT_GT(marked_rows, 0);
    EXPECT_LT(marked_rows, static_cast<long long>(events.size()));
  }
  EXPECT_TRUE(testkit::FitsVerifies(ev));
}

// The row counts sit on and around the block boundaries: none, one, a block less one, a full
// block, and two blocks with rows left over. The 1B cases send the same checks through the other
// reading path.
INSTANTIATE_TEST_SUITE_P(
    Rows, IslandsiftBlocks,
    ::testing::Values(
        SiftCase{"NoRow", {}, "25J", false, "1I", 0, 0}, SiftCase{"OneRow", {}, "25J", false, "1I", 0, 1},
        SiftCase{"OneBlockLessARow", {}, "25J", false, "1I", 1, -1},
        SiftCase{"OneBlock", {}, "25J", false, "1I", 1, 0},
        SiftCase{"TwoBlocksAndARow", {}, "25J", false, "1I", 2, 1},
        SiftCase{"BitThreeOverBlocks", {"-b3"}, "25J", false, "1I", 2, 5},
        SiftCase{"GradeOverBlocks", {"-g"}, "25J", false, "1J", 2, 5},
        SiftCase{"FltgradeOverBlocks", {"-fg"}, "25J", false, "1I", 2, 5},
        SiftCase{"SixteenBitIslandsWithUndefinedPixels", {}, "25I", true, "1I", 2, 3},
        SiftCase{"UndefinedPixelsInAGradeMode", {"-g"}, "25J", true, "1I", 1, 9},
        SiftCase{"RowByRowCalls", {}, "25J", true, "1B", 1, 3},
        SiftCase{"RowByRowCallsInAGradeMode", {"-fg"}, "25I", false, "1B", 0, 40}),
    [](const ::testing::TestParamInfo<SiftCase>& i) { return std::string(i.param.name); });

}  // namespace
