// A run either writes all of its outputs or leaves every file as it was:
// runs that stop half-way, outputs that cannot be written, and outputs that
// name one of the run's inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "programs/flaresieve/tests/flaresieve_test_support.h"

namespace {

using flaresieve_tests::contains;
using flaresieve_tests::flare_events;
using flaresieve_tests::Lines;
using flaresieve_tests::run_in;
using flaresieve_tests::with;

// Stands in for flare_events where a case needs its own event times. The start time and the 1000
// to 3000 interval stay valid, so an empty list or NaN times are the only thing wrong with the
// file.
void events_with_times(const testkit::TempDir& dir, const std::vector<double>& times) {
  testkit::FlareEvents ev;
  ev.times = times;
  ev.tstart = 1000.0;
  ev.gti = {{1000, 3000}};
  testkit::write_flare_event_list(dir.file("evt.fits"), ev);
}

// The outputs every case asks for: both light curves (with the per-chip file
// of chip 7) and the cleaned GTI.
Lines output_lines(const std::string& clean) {
  // The question mark is replaced by the writer: lc_?.txt becomes lc_acis.txt for the whole
  // detector and lc_c7.txt for chip 7. The chip file appears only because write_separate_chips is
  // set.
  return {{"lc_dirty", "lc_?.txt"},
          {"write_separate_chips", "y"},
          {"flaresieve", "after.txt"},
          {"clean_gti_file", clean}};
}

// These are the names that output_lines leads to, so the two functions must be changed together. A
// name missing here would be taken for an input by the failure test.
std::vector<std::string> output_names(const std::string& clean) {
  return {"lc_acis.txt", "lc_c7.txt", "after.txt", clean};
}

// A hundred 19.6 s intervals, 0.4 s apart, between which no whole second
// and no bin edge falls: every 200 s bin has its full exposure, and the
// cleaned list is far longer than the light curves.
std::string many_intervals() {
  // For k = 0 the interval is 999.7 to 1019.3 and for k = 1 it starts at 1019.7, so the gap holds
  // no whole second. The bin edge at 1200 lies inside the interval of k = 10, which runs from
  // 1199.7 to 1219.3.
  std::string text;
  for (int k = 0; k < 100; ++k)
    text += std::to_string(999.7 + 20 * k) + " " + std::to_string(1019.3 + 20 * k) + "\n";
  return text;
}
// Kept at namespace scope because a FailCase holds only the pointer from c_str(); the string has
// to live until the test body reads it.
const std::string kManyIntervals = many_intervals();

// Selects the event list: the usual flare, a list with no rows, or three rows whose times are all
// NaN. The last two differ in the expected count, 0 evt against 3 evt.
enum class Events { kUsual, kNoRows, kTimesNaN };

struct FailCase {
  const char* name;
  Events events;
  const char* gti_text;  // written to gti.txt; nullptr: none
  const char* gti;       // the gti_file value
  const char* clean;     // the clean_gti_file value
  Lines extra;
  // Zero in the cases that do not imitate a full disk. The others choose which output fails first:
  // a light curve line takes 24 characters, so 200 bytes hold only eight. A text GTI line takes
  // 31, so 2000 bytes run out at the 65th interval, while they have room for 83 light curve lines.
  long long file_size_limit;
  std::string expect_out;  // a piece of standard output
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailedRun : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailedRun, LeavesNoOutputAndEarlierFilesAsTheyWere) {
  const FailCase& c = GetParam();
  // The first pass shows that a failed run leaves nothing behind, the second that it does not
  // touch files already standing under the output names. Each pass gets its own folder.
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier files of the output names" : "no earlier files");
    testkit::TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (c.events) {
      case Events::kUsual: flare_events(dir, {{1000, 3000}}); break;
      case Events::kNoRows: events_with_times(dir, {}); break;
      case Events::kTimesNaN: events_with_times(dir, {nan, nan, nan}); break;
    }
    if (c.gti_text) dir.write("gti.txt", c.gti_text);
    // The writer copies the column layout of the input table and then fills columns 1 and 2 by
    // number, not by name. With NAME in front, the starts go to a text column, and the failure
    // comes after the primary array and the table header have been written.
    if (std::string(c.gti) == "gti.fits") {
      // Column 1 of this GTI table is text: writing the starts into it fails.
      testkit::write_fits(dir.file("gti.fits"), testkit::ImageHdu{},
                          {testkit::TableHdu{"GTI",
                                             {{"NAME", "8A", "", {}, {"a"}},
                                              {"START", "1D", "s", {1000.0}, {}},
                                              {"STOP", "1D", "s", {3000.0}, {}}},
                                             {}}});
    }
    std::vector<std::string> outputs, inputs;
    for (const std::string& n : output_names(c.clean)) {
      outputs.push_back(dir.file(n));
      // Each earlier file holds its own name, so no two have the same content.
      if (earlier) dir.write(n, "earlier " + n + "\n");
    }
    // The lines special to the case are applied last, on top of those that all cases share.
    const Lines params = with(with({{"num_datafiles", "1"},
                                    {"file1", "evt.fits"},
                                    {"tstart", "1000"},
                                    {"gti_file", c.gti}},
                                   output_lines(c.clean)),
                              c.extra);
    // Written before the folder is listed, from the same parameters the run gets. Otherwise
    // run.par would show up as a new name after the run and fail the comparison at the end.
    dir.write("run.par", testkit::par_text(params));
    // Whatever is in the folder and is not an output counts as an input, so run.par, evt.fits and
    // any GTI file are all watched without being listed by hand.
    for (const std::string& n : testkit::folder_names(dir.path()))
      if (std::find(outputs.begin(), outputs.end(), dir.file(n)) == outputs.end())
        inputs.push_back(dir.file(n));
    const testkit::FileSnapshot in_before(inputs);
    // In the first pass these names have no file behind them yet; the snapshot is taken all the
    // same, so both passes share the checks below.
    const testkit::FileSnapshot out_before(outputs);
    const std::vector<std::string> names_before = testkit::folder_names(dir.path());

    const auto r = run_in(dir, params, c.file_size_limit);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, c.expect_out)) << r.out;
    // The program says this once a FITS GTI is in place, so the words would claim an output that a
    // failed run must not have.
    EXPECT_FALSE(contains(r.out, " Wrote ")) << r.out;
    EXPECT_TRUE(in_before.Unchanged());
    EXPECT_TRUE(out_before.Unchanged());
    // The snapshots cover only known names. Comparing the folder listing also catches a temporary
    // file left under some other name.
    EXPECT_EQ(testkit::folder_names(dir.path()), names_before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flaresieve, FailedRun,
    ::testing::Values(
        FailCase{"NoValidTimeBinsOutsideTheEvents", Events::kUsual, "5000 6000\n", "gti.txt",
                 "clean.txt", {}, 0, "\n no valid time bins\n"},
        FailCase{"NoValidTimeBinsWithoutEventRows", Events::kNoRows, nullptr, "evt.fits[GTI]",
                 "clean.fits", {}, 0, " evt.fits      0 evt\n\n no valid time bins\n"},
        FailCase{"NoValidTimeBinsWhenTimesAreNotNumbers", Events::kTimesNaN, nullptr,
                 "evt.fits[GTI]", "clean.fits", {}, 0, " evt.fits      3 evt\n\n no valid time bins\n"},
        FailCase{"DiskFullOnTheFirstLightCurve", Events::kUsual, "1000 3000\n", "gti.txt",
                 "clean.txt", {}, 200,
                 " flaresieve: warning: cannot write light curve file lc_acis.txt\n"},
        FailCase{"DiskFullOnTheTextGti", Events::kUsual, kManyIntervals.c_str(), "gti.txt",
                 "clean.txt", {{"write_table_lc", "y"}}, 2000,
                 " write_gti: cannot open clean.txt\n"},
        FailCase{"DiskFullOnTheFitsGti", Events::kUsual, nullptr, "evt.fits[GTI]", "clean.fits",
                 {}, 6000, " write_gti: fitsio err <"},
        FailCase{"FitsGtiFailsHalfWay", Events::kUsual, nullptr, "gti.fits", "clean.fits", {}, 0,
                 "> on file\n clean.fits\n"}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// A mean that cannot be calculated stops the run after the light curve
// before cleaning is complete: that light curve is what a user needs to
// choose a mean, so it alone is put in place.
TEST(FlaresieveOutputs, MeanThatCannotBeCalculatedKeepsTheLightCurveBeforeCleaning) {
  const std::vector<std::string> kept = {"lc_acis.txt", "lc_c7.txt"};
  // The light curves as a run that gets a mean writes them.
  std::vector<std::string> expected;
  {
    testkit::TempDir ref;
    flare_events(ref, {{1000, 3000}});
    const auto r = run_in(ref, with({{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                                     {"gti_file", "evt.fits[GTI]"}, {"mean", "0.5"}},
                                    output_lines("clean.fits")));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const std::string& n : kept) expected.push_back(testkit::read_file(ref.file(n)));
  }
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "earlier files of the output names" : "no earlier files");
    testkit::TempDir dir;
    flare_events(dir, {{1000, 3000}});
    std::vector<std::string> others;  // the outputs not written
    for (const std::string& n : output_names("clean.fits")) {
      if (earlier) dir.write(n, "earlier " + n + "\n");
      if (std::find(kept.begin(), kept.end(), n) == kept.end()) others.push_back(dir.file(n));
    }
    const Lines params = with({{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                               {"gti_file", "evt.fits[GTI]"}, {"clip", "0.001"}},
                              output_lines("clean.fits"));
    dir.write("run.par", testkit::par_text(params));
    std::vector<std::string> inputs = {dir.file("evt.fits"), dir.file("run.par")};
    const testkit::FileSnapshot in_before(inputs);
    const testkit::FileSnapshot others_before(others);
    std::vector<std::string> names = testkit::folder_names(dir.path());
    names.insert(names.end(), kept.begin(), kept.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    const auto r = run_in(dir, params);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, " cannot calculate mean, try setting it manually\n")) << r.out;
    EXPECT_FALSE(contains(r.out, " Wrote ")) << r.out;
    for (std::size_t k = 0; k < kept.size(); ++k)
      EXPECT_EQ(testkit::read_file(dir.file(kept[k])), expected[k]) << kept[k];
    EXPECT_TRUE(in_before.Unchanged());
    EXPECT_TRUE(others_before.Unchanged());
    EXPECT_EQ(testkit::folder_names(dir.path()), names);
  }
}

// ---- outputs named as inputs ----

struct OverCase {
  // One output in each case leads to a file the run reads, through another spelling, a link or a
  // name the program builds itself.
  const char* name;
  Lines outputs;        // replaces the usual output lines
  const char* gti;      // the gti_file value
  const char* gti_txt;  // name of a text GTI file to write, or nullptr
  const char* link;     // a symbolic link to evt.fits, or nullptr
  std::string expect_out;
};

void PrintTo(const OverCase& c, std::ostream* os) { *os << c.name; }

class OutputOverInput : public ::testing::TestWithParam<OverCase> {};

TEST_P(OutputOverInput, RefusedAndNoOtherOutputLeft) {
  const OverCase& c = GetParam();
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  if (c.gti_txt) dir.write(c.gti_txt, "1000 3000\n");
  if (c.link) {
    ASSERT_EQ(::symlink("evt.fits", dir.file(c.link).c_str()), 0);
  }
  const Lines params = with({{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                             {"gti_file", c.gti}, {"write_separate_chips", "y"}},
                            c.outputs);
  dir.write("run.par", testkit::par_text(params));
  const flaresieve_tests::FolderAsItWas before(dir);

  const auto r = run_in(dir, params);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, c.expect_out)) << r.out;
  EXPECT_FALSE(contains(r.out, " Wrote ")) << r.out;
  // The inputs as they were, and the other outputs not left either.
  EXPECT_TRUE(before.Unchanged());
}

INSTANTIATE_TEST_SUITE_P(
    Flaresieve, OutputOverInput,
    ::testing::Values(
        OverCase{"CleanTextGtiOverTheEventList",
                 {{"lc_dirty", "lc.txt"}, {"clean_gti_file", "./evt.fits"}}, "gti.txt", "gti.txt",
                 nullptr, " write_gti: ./evt.fits is the input evt.fits, cannot write clean_gti_file\n"},
        OverCase{"CleanFitsGtiOverItsInputSpelledWithExtension",
                 {{"lc_dirty", "lc.txt"}, {"flaresieve", "after.txt"},
                  {"clean_gti_file", "evt.fits"}},
                 "evt.fits[GTI]", nullptr, nullptr,
                 " write_gti: evt.fits is the input evt.fits[GTI], cannot write clean_gti_file\n"},
        OverCase{"CleanGtiOverTheParameterFile",
                 {{"lc_dirty", "lc.txt"}, {"clean_gti_file", "./run.par"}}, "gti.txt", "gti.txt",
                 nullptr, " write_gti: ./run.par is the input "},
        OverCase{"DirtyLightCurveOverTheEventListThroughALink",
                 {{"lc_dirty", "link.fits"}, {"flaresieve", "after.txt"},
                  {"clean_gti_file", "clean.txt"}},
                 "gti.txt", "gti.txt", "link.fits",
                 " flaresieve: warning: cannot write light curve file link.fits, it is the input evt.fits\n"},
        OverCase{"CleanLightCurveOverTheTextGti",
                 {{"lc_dirty", "lc.txt"}, {"flaresieve", "./gti.txt"}, {"clean_gti_file", "clean.txt"}},
                 "gti.txt", "gti.txt", nullptr,
                 " flaresieve: warning: cannot write light curve file ./gti.txt, it is the input gti.txt\n"},
        OverCase{"ChipLightCurveOverTheTextGti",
                 {{"lc_dirty", "g.txt"}, {"flaresieve", "after.txt"}, {"clean_gti_file", "clean.fits"}},
                 "g.txt.c7", "g.txt.c7", nullptr,
                 " flaresieve: warning: cannot write light curve file g.txt.c7, it is the input g.txt.c7\n"}),
    [](const ::testing::TestParamInfo<OverCase>& i) { return std::string(i.param.name); });

// The suite's own refusals follow the program's rule: every message on
// standard output.
TEST(FlaresieveOutputs, FolderNamedAsTheCleanedGtiIsRefusedOnStandardOutput) {
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  // If the folder could not be made, the run would meet no obstacle, so the test stops here.
  ASSERT_EQ(::mkdir(dir.file("clean.fits").c_str(), 0755), 0);
  const Lines params = {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                        {"gti_file", "evt.fits[GTI]"}, {"lc_dirty", "lc.txt"},
                        {"clean_gti_file", "clean.fits"}};
  const auto r = run_in(dir, params);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "ERROR: output file clean.fits is a directory")) << r.out;
  EXPECT_EQ(r.err, "");
  struct stat st {};
  // The folder must still be a folder: neither removed nor replaced by a file of that name.
  EXPECT_TRUE(::stat(dir.file("clean.fits").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// ---- a run that succeeds ----

mode_t mode_of(const std::string& path) {
  struct stat st {};
  // The mask drops the file type and keeps the permission bits, so 0100644 gives 0644. A file that
  // cannot be read by stat gives 0, which will not match the permissions of an ordinary file.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(FlaresieveOutputs, ReplaceEarlierFilesWithTheUsualPermissions) {
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  dir.write("gti.txt", "1000 3000\n");
  const Lines params = with({{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                             {"gti_file", "gti.txt"}},
                            output_lines("clean.txt"));
  for (const std::string& n : output_names("clean.txt")) dir.write(n, "earlier\n");
  // A file made the ordinary way, for the permissions an output should get.
  { std::ofstream(dir.file("plain")) << ""; }
  // Taken from a real file so that the comparison holds under whatever umask the tests run with; a
  // umask of 022 gives 0644.
  const mode_t usual = mode_of(dir.file("plain"));
  ::unlink(dir.file("plain").c_str());
  // Listed after the probe file is gone. The outputs are already present as earlier files, so
  // run.par is the one name the run may add; sorting puts it where the later listing has it.
  std::vector<std::string> expected = testkit::folder_names(dir.path());
  expected.push_back("run.par");
  std::sort(expected.begin(), expected.end());

  const auto r = run_in(dir, params);
  // A hard stop, since the earlier files would still be there to read after a failed run.
  ASSERT_EQ(r.status, 0) << r.out;
  // The bin from 1800 to 2000 is removed as a flare, which splits the one input interval in two.
  // Each time is 15 characters wide with three decimals.
  EXPECT_EQ(testkit::read_file(dir.file("clean.txt")),
            "       1000.000       1800.000\n       2000.000       3000.000\n");
  EXPECT_TRUE(contains(testkit::read_file(dir.file("lc_acis.txt")), "     1800.000   2.00000\n"));
  EXPECT_TRUE(contains(testkit::read_file(dir.file("lc_c7.txt")), "     1800.000   2.00000\n"));
  // The bin before the flare ends at 4 * 200 + 1000 = 1800. Its successor is dropped, so the curve
  // is closed with a zero at that time, where the two curves above still show a rate of 2.
  EXPECT_TRUE(contains(testkit::read_file(dir.file("after.txt")), "     1800.000   0.00000\n"));
  for (const std::string& n : output_names("clean.txt")) EXPECT_EQ(mode_of(dir.file(n)), usual) << n;
  // An exact match of names also rules out leftover temporary files.
  EXPECT_EQ(testkit::folder_names(dir.path()), expected);
}

std::string link_text(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// A text output named through a symbolic link is written to the file the
// link points at, which is replaced whole; the link stays as it was. A link
// that points at no file yet makes that file; a chain of links is followed
// to its end.
TEST(FlaresieveOutputs, TextOutputsThroughSymbolicLinksReplaceTheirTargets) {
  const Lines plain = {{"lc_dirty", "lc.txt"}, {"flaresieve", "after.txt"}, {"clean_gti_file", "clean.txt"}};
  const Lines common = {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                        {"gti_file", "gti.txt"}};
  std::vector<std::string> expected;
  {
    testkit::TempDir ref;
    flare_events(ref, {{1000, 3000}});
    ref.write("gti.txt", "1000 3000\n");
    const auto r = run_in(ref, with(common, plain));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const auto& [key, name] : plain) expected.push_back(testkit::read_file(ref.file(name)));
  }
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  dir.write("gti.txt", "1000 3000\n");
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
  dir.write("real/lc_target.txt", "earlier\n");
  dir.write("real/clean_target.txt", "earlier\n");
  // A relative link, a link to no file yet, and a chain ending in an absolute link.
  const std::vector<std::pair<std::string, std::string>> links = {
      {"lc.txt", "real/lc_target.txt"},
      {"after.txt", "real/after_target.txt"},
      {"clean.txt", "clean_link.txt"},
      {"clean_link.txt", dir.file("real/clean_target.txt")}};
  for (const auto& [link, target] : links) {
    ASSERT_EQ(::symlink(target.c_str(), dir.file(link).c_str()), 0) << link;
  }
  const auto r = run_in(dir, with(common, plain));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& [link, target] : links) EXPECT_EQ(link_text(dir.file(link)), target) << link;
  const std::vector<std::string> targets = {"real/lc_target.txt", "real/after_target.txt",
                                            "real/clean_target.txt"};
  for (std::size_t k = 0; k < targets.size(); ++k)
    EXPECT_EQ(testkit::read_file(dir.file(targets[k])), expected[k]) << targets[k];
  EXPECT_EQ(testkit::folder_names(dir.path()),
            (std::vector<std::string>{"after.txt", "clean.txt", "clean_link.txt", "evt.fits", "gti.txt",
                                      "lc.txt", "real", "run.par"}));
  EXPECT_EQ(testkit::folder_names(dir.file("real")),
            (std::vector<std::string>{"after_target.txt", "clean_target.txt", "lc_target.txt"}));
}

// Links that point at each other name no file: the light curve cannot be
// written, and the run leaves nothing.
TEST(FlaresieveOutputs, LightCurveThroughALoopOfLinksIsNotWritten) {
  testkit::TempDir dir;
  flare_events(dir, {{1000, 3000}});
  ASSERT_EQ(::symlink("b.txt", dir.file("a.txt").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", dir.file("b.txt").c_str()), 0);
  const Lines params = {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                        {"gti_file", "evt.fits[GTI]"}, {"lc_dirty", "a.txt"},
                        {"clean_gti_file", "clean.fits"}};
  dir.write("run.par", testkit::par_text(params));
  const flaresieve_tests::FolderAsItWas before(dir);
  const auto r = run_in(dir, params);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, " flaresieve: warning: cannot write light curve file a.txt\n")) << r.out;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(link_text(dir.file("a.txt")), "b.txt");
}

// Outputs are put in place in the order they are written: a name given to a
// light curve and to the cleaned GTI holds the cleaned GTI, written last.
TEST(FlaresieveOutputs, NameGivenTwiceHoldsTheLastOutputWritten) {
  for (const char* gti : {"evt.fits[GTI]", "gti.txt"}) {
    SCOPED_TRACE(gti);
    testkit::TempDir dir;
    flare_events(dir, {{1000, 3000}});
    dir.write("gti.txt", "1000 3000\n");
    const auto r = run_in(dir, {{"num_datafiles", "1"}, {"file1", "evt.fits"}, {"tstart", "1000"},
                                {"gti_file", gti}, {"lc_dirty", "out"}, {"clean_gti_file", "./out"}});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = dir.file("out");
    if (std::string(gti) == "gti.txt") {
      EXPECT_EQ(testkit::read_file(out), "       1000.000       1800.000\n       2000.000       3000.000\n");
    } else {
      EXPECT_TRUE(contains(r.out, " Wrote ./out\n")) << r.out;
      EXPECT_TRUE(testkit::FitsVerifies(out));
      EXPECT_EQ(testkit::gti::read_gti_fits(out), (testkit::gti::GtiPairs{{1000, 1800}, {2000, 3000}}));
    }
  }
}

}  // namespace
