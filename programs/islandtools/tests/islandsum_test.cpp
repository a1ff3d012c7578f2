/*
 * Runs the islandsum program on small event lists written for the purpose and checks its exit
 * status, its messages and the files it leaves. The tests share no state: each makes its own
 * TempDir, writes a list there, runs the program through sum() or testkit::run, then reads the
 * result back. The successful runs pin down the arithmetic, in which each cell of the 3x3 image is
 * that cell's sum over the events divided by the sum over all nine cells. The refusals and
 * failures also check that existing files keep their contents and that no partial output appears.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/fixtures_islandtools.h"
#include "testing/testkit.h"

namespace {

using testkit::island;
using testkit::IslandEvent;

// Puts the program's path in front of args, so a test lists only what a user would type after the
// program name.
testkit::RunResult sum(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testkit::program_path("programs/islandtools/islandsum")};
  argv.insert(argv.end(), args.begin(), args.end());
  return testkit::run(argv);
}

// A TFORM of 9J gives each row nine 32-bit integers, one 3x3 island.
testkit::IslandListOptions three_by_three() {
  testkit::IslandListOptions o;
  o.phas_tform = "9J";
  return o;
}

TEST(Islandsum, UsageForTooFewArguments) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  const std::string before = testkit::read_file(ev);
  // Covers no argument and one argument; the list must survive the second case, where its name is
  // the only one given.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {ev}}) {
    auto r = sum(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: islandsum events.fits output_image.fits\n");
  }
  EXPECT_EQ(testkit::read_file(ev), before);
}

TEST(Islandsum, TwoEventsGiveAFlatNinth) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits");
  // Each cell sums to 1 + 3 = 4 and the nine cells to 36, so each pixel is 4/36.
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}, IslandEvent{island(3, 3)}},
                             three_by_three());
  auto r = sum({ev, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const auto img = testkit::read_primary_image(out);
  // BITPIX -32 means 32-bit floats; without BSCALE and BZERO the stored values are the pixel
  // values themselves.
  EXPECT_EQ(img.bitpix, -32);
  EXPECT_EQ(img.axes, (std::vector<long>{3, 3}));
  EXPECT_FALSE(img.has_bscale);
  EXPECT_FALSE(img.has_bzero);
  for (float v : img.data) EXPECT_EQ(v, static_cast<float>(4.0 / 36.0));
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

TEST(Islandsum, CellsKeepTheirPlaces) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits");
  // phas(3, 1) = 6 and phas(1, 2) = 2: pixel (3, 1) and (1, 2) of the image.
  testkit::write_island_list(ev, {IslandEvent{island(3, 0, {{3, 1, 6}, {1, 2, 2}})}}, three_by_three());
  ASSERT_EQ(sum({ev, out}).status, 0);
  const auto img = testkit::read_primary_image(out);
  // The first axis runs fastest, so pixel (x, y) is at index (y - 1) * 3 + (x - 1): (3, 1) at 2
  // and (1, 2) at 3. The total is 8, giving 6/8 and 2/8, both exact in binary. Swapped axes would
  // move both values.
  EXPECT_EQ(img.data, (std::vector<float>{0, 0, 0.75f, 0.25f, 0, 0, 0, 0, 0}));
}

TEST(Islandsum, EmptyListGivesNineZeros) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits");
  // With no events the total is 0, and dividing by it would give NaN; the image must hold plain
  // zeros instead.
  testkit::write_island_list(ev, {}, three_by_three());
  auto r = sum({ev, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_primary_image(out).data, std::vector<float>(9, 0.0f));
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

TEST(Islandsum, LastArgumentIsTheOutput) {
  testkit::TempDir dir;
  const std::string a = dir.file("a.fits"), b = dir.file("b.fits"), c = dir.file("c.fits");
  testkit::write_island_list(a, {IslandEvent{island(3, 2)}}, three_by_three());
  // The middle argument is not even a FITS file, so a run that read or replaced it would show. The
  // last one already exists and must be overwritten.
  dir.write("b.fits", "b stays");
  dir.write("c.fits", "old content");
  auto r = sum({a, b, c});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(b), "b stays");
  EXPECT_EQ(testkit::read_primary_image(c).data, std::vector<float>(9, 1.0f / 9.0f));
  EXPECT_TRUE(testkit::FitsVerifies(c));
}

// A PHAS column that is not 9 values per row is refused, naming the event
// list and the TFORM it has; the whole repeat count must be 9 ("99J" begins
// with 9 as well), written as 9.
TEST(Islandsum, RefusesFiveByFiveAndLongerRepeats) {
  testkit::TempDir dir;
  const std::string out = dir.file("out.fits");
  for (const std::string tform : {"25J", "99J", "09J"}) {
    const std::string ev = dir.file("ev" + tform + ".fits");
    testkit::IslandListOptions o;
    o.phas_tform = tform;
    // stoi stops at the letter and reads "09J" as 9, so that row really holds nine values and is
    // refused for the spelling of its TFORM alone.
    testkit::write_island_list(ev, {IslandEvent{std::vector<int>(std::stoi(tform), 1)}}, o);
    const testkit::FileSnapshot before({ev});
    // Listed after the event list is written, so that any extra file the run leaves behind changes
    // the listing.
    const auto names = testkit::folder_names(dir.path());
    auto r = sum({ev, out});
    EXPECT_EQ(r.status, 1) << tform;
    EXPECT_EQ(r.err, "ERROR: doesn't look like a 3x3 PHAS column: " + ev + " (TFORM1 = " + tform + ")\n");
    EXPECT_FALSE(testkit::file_exists(out));
    EXPECT_TRUE(before.Unchanged()) << tform;
    EXPECT_EQ(testkit::folder_names(dir.path()), names) << tform;
  }
}

TEST(Islandsum, RefusesToWriteOverItsInput) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  const std::string before = testkit::read_file(ev);
  auto r = sum({ev, ev});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testkit::read_file(ev), before);
}

TEST(Islandsum, FailuresStopWithTheirStatus) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  auto r = sum({dir.file("absent.fits"), dir.file("out.fits")});
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match only at the start, so this asks that the message begin with
  // the file name.
  EXPECT_EQ(r.err.rfind(dir.file("absent.fits") + ": ", 0), 0u) << r.err;
  EXPECT_FALSE(testkit::file_exists(dir.file("out.fits")));

  const std::string bad = dir.file("no/dir/out.fits");
  r = sum({ev, bad});
  // An exit status keeps only its low eight bits, so 255 is also how a status of -1 appears. An
  // output that cannot be created is thus told apart from an unreadable input, which gives 1.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, bad + ": No such file or directory\n");
}

TEST(Islandsum, ReadOnlyListIsSummed) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  // Without write permission, opening the list for update would fail for an ordinary user; reading
  // it must be enough.
  chmod(ev.c_str(), 0444);
  auto r = sum({ev, out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

}  // namespace

namespace {

TEST(Islandsum, DashWritesTheImageToStandardOutput) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  auto r = sum({ev, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(testkit::file_exists(dir.file("-")));
  // FITS files are made of 2880-byte blocks: at least one for the header and one for the 36 bytes
  // of pixels, padded.
  ASSERT_GE(r.out.size(), 2880u * 2);
  // The image must start at the first byte, since any message printed ahead of it would spoil the
  // stream.
  EXPECT_EQ(r.out.rfind("SIMPLE  =", 0), 0u);
  const std::string copy = dir.write("copy.fits", r.out);
  EXPECT_EQ(testkit::read_primary_image(copy).data, std::vector<float>(9, 1.0f / 9.0f));
  EXPECT_TRUE(testkit::FitsVerifies(copy));
}

}  // namespace

namespace {

// Undefined pixels (TNULLn) read as 0.
TEST(IslandsumValues, UndefinedPhasValuesReadAsZero) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits");
  testkit::IslandListOptions o = three_by_three();
  o.phas_tform = "9I";
  // -32768 is the lowest value a 16-bit column can hold. Were the three undefined pixels below
  // added as counts, the total would be 105 - 3 * 32768 = -98199.
  o.phas_tnull = -32768;
  testkit::write_island_list(ev,
                             {IslandEvent{island(3, 10, {{1, 1, 7}, {2, 2, -32768}})},
                              IslandEvent{island(3, 4, {{3, 3, -32768}, {1, 3, -32768}})}},
                             o);
  const auto r = sum({ev, out});
  ASSERT_EQ(r.status, 0) << r.err;
  // Sums: (1,1) 11, (2,2) 4, (1,3) 10, (3,3) 10, the other five 14; total 105.
  const std::vector<double> sums = {11, 14, 14, 14, 4, 14, 10, 14, 10};
  const auto img = testkit::read_primary_image(out);
  // Stops here on a wrong size, since the loop indexes img.data by the length of sums.
  ASSERT_EQ(img.data.size(), sums.size());
  for (std::size_t k = 0; k < sums.size(); ++k)
    EXPECT_EQ(img.data[k], static_cast<float>(sums[k] / 105.0)) << k;
  EXPECT_TRUE(testkit::FitsVerifies(out));
}

// The image is written beside its name and renamed over it only when whole.
TEST(IslandsumWhole, FullDiskLeavesNoImage) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), out = dir.file("out.fits"), old = dir.file("old.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  dir.write("old.fits", "an earlier image");
  const auto names = testkit::folder_names(dir.path());
  // out does not exist yet and old does, so the snapshot covers both a new name and a file that
  // must keep its earlier content.
  const testkit::FileSnapshot before({ev, out, old});
  testkit::RunOptions opt;
  // The limit lies between 2880 and 5760, so the header block fits and the data block does not:
  // the write fails partway through.
  opt.file_size_limit = 4000;  // the image needs two blocks of 2880 bytes
  for (const std::string& target : {out, old}) {
    const auto r =
        testkit::run({testkit::program_path("programs/islandtools/islandsum"), ev, target}, opt);
    EXPECT_NE(r.status, 0) << target << "\n" << r.err;
    EXPECT_NE(r.err.find(target), std::string::npos) << r.err;
    EXPECT_TRUE(before.Unchanged()) << target;
    EXPECT_EQ(testkit::folder_names(dir.path()), names) << target;
  }
}

TEST(IslandsumWhole, DirectoryIsRefusedAndKept) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), sub = dir.file("sub");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const auto names = testkit::folder_names(dir.path());
  const auto r = sum({ev, sub});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ERROR: output file " + sub + " is a directory"), std::string::npos) << r.err;
  struct stat st;
  EXPECT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(testkit::folder_names(dir.path()), names);
  // The refusal must come before anything is created inside the directory as well as beside it.
  EXPECT_TRUE(testkit::folder_names(sub).empty());
}

// The input under another name (a link, its extension named) is refused as
// the output, and stays as it was.
TEST(IslandsumWhole, OutputOverTheInputUnderAnotherName) {
  testkit::TempDir dir;
  const std::string ev = dir.file("ev.fits"), link = dir.file("link.fits");
  testkit::write_island_list(ev, {IslandEvent{island(3, 1)}}, three_by_three());
  ASSERT_EQ(symlink(ev.c_str(), link.c_str()), 0);
  const testkit::FileSnapshot before({ev});
  // The pairs are a link as output, a link as input, an input with an extension suffix, and a path
  // with a redundant "./". In each the two texts differ, so comparing the names as typed would
  // miss them all.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {ev, link}, {link, ev}, {ev + "[EVENTS]", ev}, {ev, dir.path() + "/./ev.fits"}}) {
    const auto r = sum(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find("is the same file as the input"), std::string::npos) << r.err;
    EXPECT_TRUE(before.Unchanged()) << args[0] << " " << args[1];
  }
}

}  // namespace
