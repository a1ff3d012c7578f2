// A run does its whole job or leaves every file as it was; no output ever
// replaces one of the run's inputs.
#include <gtest/gtest.h>
#include <fitsio.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/fixtures_photbinner.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

namespace pb = testkit::photbinner;
using pb::Event;

// Runs the program as a child process with dir as its working folder, so a relative o=s writes
// s_5.pha and s_900.pha there.
testkit::RunResult run_photbinner(const testkit::TempDir& dir, const std::vector<std::string>& args,
                                  long long file_size_limit = 0) {
  return pb::run_photbinner(dir.path(), args, file_size_limit);
}

using pb::two_squares;

// Region 5 gets a small weight map; region 900, written second, a wide one
// (its events span 60 x 60 detector bins), so that its file is the larger.
std::vector<Event> two_region_events(int n5 = 42) {
  std::vector<Event> ev;
  for (int i = 0; i < n5; ++i) ev.push_back({12, 12, 100, 100, 3, 1000});
  // Eight detector units make one bin, so the first coordinate runs from 1 to 8 * 59 + 1 = 473,
  // which is 60 bins. All but the last event stay at 1 on the second axis; the last, at 473, alone
  // stretches the map to 60 bins there. The 7 is the channel.
  for (int i = 0; i < 400; ++i)
    ev.push_back({35, 35, 8.0 * (i % 60) + 1, i == 399 ? 8.0 * 59 + 1 : 1.0, 7, 1000});
  return ev;
}

// A missing file gives -1, which cannot pass as the larger one in a size comparison.
long long file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// With unweighted events the sum equals the number of events in the region, so a lost or doubled
// event shows.
int counts_sum(const std::string& path) { return pb::total(pb::read_spectrum(path)); }

TEST(PhotbinnerFiles, EveryFileSizeLimitGivesTheWholeJobOrNoChange) {
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  pb::write_events(evt, two_region_events());
  pb::write_region_image(reg, 100, 100, two_squares());
  // A complete run first, to learn the sizes of the two files.
  {
    // The run without a limit goes to a folder of its own and must succeed, which shows that the
    // inputs are sound before limits are put on the same job.
    testkit::TempDir probe;
    const auto r = run_photbinner(probe, {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "o=s"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string s5 = dir.file("s_5.pha"), s900 = dir.file("s_900.pha");
  // Earlier files of both names, which a failed run must leave as they were.
  dir.write("s_5.pha", "an earlier spectrum of region 5\n");
  dir.write("s_900.pha", "an earlier spectrum of region 900\n");
  const std::vector<std::string> before = testkit::folder_names(dir.path());
  int failed = 0, passed = 0;
  // Steps of 1440 are half a FITS block of 2880, so no possible file size is stepped over. The
  // loop ends at the first limit that lets the run succeed.
  for (long long limit = 2000; limit <= 40000; limit += 1440) {
    // Taken anew for each limit, just before the run, and covers the inputs as well as the earlier
    // outputs.
    testkit::FileSnapshot snap({evt, reg, s5, s900});
    const auto r = run_photbinner(dir, {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "o=s"},
                                  limit);
    if (r.status == 0) {
      ++passed;
      EXPECT_TRUE(testkit::FitsVerifies(s5)) << limit;
      EXPECT_TRUE(testkit::FitsVerifies(s900)) << limit;
      EXPECT_EQ(counts_sum(s5), 42) << limit;
      EXPECT_EQ(counts_sum(s900), 400) << limit;
      break;
    }
    ++failed;
    EXPECT_EQ(r.status, 1) << limit << "\n" << r.err;
    EXPECT_TRUE(snap.Unchanged()) << "limit " << limit << "\n" << r.err;
    // An unchanged listing also rules out a temporary file left behind by the failed run.
    EXPECT_EQ(testkit::folder_names(dir.path()), before) << limit;
  }
  EXPECT_GT(failed, 3);
  EXPECT_EQ(passed, 1);
  // Region 900's file is the larger: some limits fail it after region 5's was whole.
  EXPECT_GT(file_size(s900), file_size(s5) + 2880);
}

// Every spectrum is closed once it is written, before the next is made: a
// run with many regions needs no more open files than one with a few.
TEST(PhotbinnerFiles, ManyRegionsNeedNoMoreOpenFilesThanAFew) {
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  // Must stay above the limit of 40 open files set below, or a run that kept every spectrum open
  // would pass too.
  constexpr int kRegions = 60;
  std::vector<double> image(100 * 100, 0);
  std::vector<Event> events;
  for (int v = 1; v <= kRegions; ++v) {
    image[static_cast<std::size_t>(49 * 100 + 20 + v - 1)] = v;  // pixel (20 + v, 50)
    // One event on each region's single pixel, so every spectrum must hold exactly one count.
    events.push_back({20.0 + v, 50, 100, 100, 3, 1000});
  }
  pb::write_events(evt, events);
  pb::write_region_image(reg, 100, 100, image);
  // The child inherits the limit: fewer open files than there are spectra.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise its own limit
  // again afterwards.
  low.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto r = run_photbinner(dir, {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "o=m"});
  // Restored before the run's status is looked at, because a failed ASSERT leaves the test and the
  // low limit would carry over to later ones.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  for (int v = 1; v <= kRegions; ++v) EXPECT_EQ(counts_sum(dir.file("m_" + std::to_string(v) + ".pha")), 1) << v;
  EXPECT_TRUE(testkit::FitsVerifies(dir.file("m_60.pha")));
}

TEST(PhotbinnerFiles, BadValueLateInTheRunLeavesEveryFileAsItWas) {
  testkit::TempDir dir;
  const std::string reg = dir.file("reg.fits");
  pb::write_region_image(reg, 100, 100, two_squares());
  const std::string s5 = dir.file("b_5.pha"), s900 = dir.file("b_900.pha");
  // Only region 5 has an earlier file. A failed run must neither replace that one nor create
  // b_900.pha.
  dir.write("b_5.pha", "earlier 5\n");
  // One run that must fail: extra holds parameters added to the common ones, and message is a part
  // of the expected stderr text.
  struct Case {
    std::string what;
    std::vector<Event> events;
    pb::EventListOptions options;
    std::vector<std::string> extra;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Case c{"a weight that is not a number in the last row", two_region_events(), {}, {"specweight=WEIGHT"},
           "WEIGHT of row 442 of "};
    c.options.weight_column = true;
    // The last event is row 42 + 400 = 442, counting from 1, so the bad value turns up only after
    // every other row has been read.
    c.events.back().weight = std::nan("");
    cases.push_back(c);
  }
  {
    Case c{"an infinite weight", two_region_events(), {}, {"specweight=WEIGHT"}, "WEIGHT of row 442"};
    c.options.weight_column = true;
    c.events.back().weight = INFINITY;
    cases.push_back(c);
  }
  {
    Case c{"a GTI stop that is not a number", two_region_events(), {}, {}, "STOP of GTI row 2 of "};
    // The first interval is good; the message must name the second row, counting from 1.
    c.options.gti = {{0, 100}, {200, std::nan("")}};
    cases.push_back(c);
  }
  {
    Case c{"a GTI start that is not a number", two_region_events(), {}, {}, "START of GTI row 1 of "};
    c.options.gti = {{std::nan(""), 100}};
    cases.push_back(c);
  }
  {
    Case c{"counts beyond 32 bits in the second region", two_region_events(), {}, {"specweight=WEIGHT"},
           "region 900: channel 7 holds "};
    c.options.weight_column = true;
    // Each weight fits 32 bits by itself; only their sum in channel 7, 4e9, passes the signed
    // limit of 2147483647. Region 5 comes first and is sound, so the failure must hold back its
    // spectrum as well.
    for (Event& e : c.events)
      if (e.x == 35) e.weight = 1.0e7;  // 400 x 1e7 = 4e9
    cases.push_back(c);
  }
  {
    // The parameter is a finite number above zero, so looking at it alone would not do: the run
    // has to stop on the exposure that results from it.
    Case c{"an exposure made infinite", two_region_events(), {}, {"bg_renorm=1e-40"},
           "bg_renorm '1e-40' makes the exposure "};
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    const std::string evt = dir.file("evt.fits");
    // The event list is written again under the same name for each case, so the snapshot has to
    // come after it.
    pb::write_events(evt, c.events, c.options);
    testkit::FileSnapshot snap({evt, reg, s5, s900});
    const std::vector<std::string> before = testkit::folder_names(dir.path());
    std::vector<std::string> args{"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "o=b"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = run_photbinner(dir, args);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_TRUE(snap.Unchanged()) << c.what;
    EXPECT_EQ(testkit::folder_names(dir.path()), before) << c.what;
  }
}

TEST(PhotbinnerFiles, OutputThatIsAnInputIsRefusedUnderAnySpelling) {
  struct Case {
    std::string what;
    std::vector<std::string> args;  // o=in gives in_5.pha and in_900.pha
    std::string input;              // the file that must stay as it was
  };
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  pb::write_events(evt, two_region_events());
  pb::write_region_image(reg, 100, 100, two_squares());
  // This is the name that o=in gives to region 5's spectrum. Each case makes it one of the run's
  // inputs too.
  const std::string victim = dir.file("in_5.pha");
  ::mkdir(dir.file("sub").c_str(), 0755);
  const std::vector<Case> cases{
      {"event list", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + victim}, "events"},
      {"event list with +1", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + victim + "+1"}, "events"},
      {"event list with [EVENTS]", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + victim + "[EVENTS]"}, "events"},
      {"event list through a link", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + dir.file("link.fits")}, "events"},
      {"event list under ~/", {"regwcs=" + reg, "reg=" + reg, "evtfile=~/in_5.pha"}, "events"},
      {"event list as file://", {"regwcs=" + reg, "reg=" + reg, "evtfile=file://" + victim}, "events"},
      {"event list by another path", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + dir.file("sub/../in_5.pha")}, "events"},
      {"region image", {"regwcs=" + reg, "reg=" + victim, "evtfile=" + evt}, "image"},
      {"region image as regwcs too", {"regwcs=" + victim, "reg=" + victim, "evtfile=" + evt}, "image"},
      {"region text", {"regwcs=" + reg, "reg=" + victim, "evtfile=" + evt}, "text"},
      {"region text with file:", {"regwcs=" + reg, "reg=file:" + victim, "evtfile=" + evt}, "text"},
      {"text WCS", {"regwcs=" + victim, "reg=" + reg, "evtfile=" + evt}, "wcs"},
      {"GTI file", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "gtifile=" + victim}, "gti"},
      {"GTI file with [GTI]", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "gtifile=" + victim + "[GTI]"}, "gti"},
      {"parameter file", {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "@" + victim}, "par"},
  };
  // The victim is a different kind of file from case to case, so it and the link are removed
  // first. In the first round there is nothing to remove, and the failed unlink does no harm.
  for (const Case& c : cases) {
    ::unlink(victim.c_str());
    ::unlink(dir.file("link.fits").c_str());
    if (c.input == "events") {
      pb::write_events(victim, two_region_events());
      ASSERT_EQ(::symlink(victim.c_str(), dir.file("link.fits").c_str()), 0);
    } else if (c.input == "image") {
      pb::write_region_image(victim, 100, 100, two_squares());
    } else if (c.input == "text") {
      // The last number is the region value. It has to be 5, or the spectrum would get another
      // name and not clash with this file.
      dir.write("in_5.pha", "circle 12 12 3 5\n");
    } else if (c.input == "wcs") {
      dir.write("in_5.pha", pb::wcs_text());
    } else if (c.input == "gti") {
      testkit::write_fits(victim, testkit::ImageHdu{},
                          {testkit::TableHdu{"GTI",
                                             {{"START", "1D", "s", {0}, {}}, {"STOP", "1D", "s", {50}, {}}},
                                             {}}});
    } else {
      dir.write("in_5.pha", "specbin = 1\n");
    }
    std::vector<std::string> args = c.args;
    args.push_back("o=in");
    testkit::FileSnapshot snap({victim, evt, reg});
    const std::vector<std::string> before = testkit::folder_names(dir.path());
    const auto r = run_photbinner(dir, args);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
    EXPECT_NE(r.err.find("is the same file as the input"), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_TRUE(snap.Unchanged()) << c.what;
    EXPECT_EQ(testkit::folder_names(dir.path()), before) << c.what;
    // Region 900's name clashes with nothing, yet its spectrum must not appear either: one refused
    // output stops the whole job.
    EXPECT_FALSE(testkit::file_exists(dir.file("in_900.pha"))) << c.what;
  }
}

TEST(PhotbinnerFiles, InlineRegionLeavesNoTemporaryFile) {
  testkit::TempDir dir, tmp;
  const std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  pb::write_events(evt, two_region_events());
  pb::write_region_image(reg, 100, 100, two_squares());
  std::vector<std::string> argv{testkit::program_path("programs/photbinner/photbinner"),
                                "regwcs=" + reg, "reg=circle(12,12,3)", "evtfile=" + evt, "o=t"};
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  // Points temporary files at an empty folder of their own, so that anything the run leaves there
  // can be seen afterwards.
  opt.env["TMPDIR"] = tmp.path();
  const auto r = testkit::run(argv, opt);
  ASSERT_EQ(r.status, 0) << r.err;
  // The inline circle gives no value, so its region is number 1. It covers the 42 events at (12,
  // 12) and none of the 400 at (35, 35).
  EXPECT_EQ(counts_sum(dir.file("t_1.pha")), 42);
  EXPECT_TRUE(testkit::folder_names(tmp.path()).empty());
  EXPECT_FALSE(testkit::file_exists("/tmp/.region." + std::to_string(::getpid())));
}

TEST(PhotbinnerFiles, FileNamesLongerThanTwoHundredCharactersAreUsedWhole) {
  testkit::TempDir dir;
  // Three nested folders of 90 characters add 3 * 91 = 273 to the path, while each single name
  // stays within what file systems commonly allow. A name cut at 200 characters would lead to no
  // file of this test.
  std::string sub = dir.path();
  for (int i = 0; i < 3; ++i) {
    sub += "/" + std::string(90, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  }
  ASSERT_GT(sub.size(), 270u);
  const std::string evt = sub + "/evt.fits", reg = sub + "/reg.fits", gti = sub + "/gti.fits";
  const std::string text = sub + "/r.reg";
  pb::EventListOptions o;
  // With no GTI extension in the event list, the intervals have to come from the gtifile with the
  // long name.
  o.gti_extension = false;
  pb::write_events(evt, two_region_events(), o);
  pb::write_region_image(reg, 100, 100, two_squares());
  testkit::write_fits(gti, testkit::ImageHdu{},
                      {testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {0}, {}}, {"STOP", "1D", "s", {250}, {}}},
                                         {}}});
  {
    std::FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("circle 12 12 3 8\n", f);
    std::fclose(f);
  }
  const std::string wcs = sub + "/wcs.par";
  {
    std::FILE* f = std::fopen(wcs.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(pb::wcs_text().c_str(), f);
    std::fclose(f);
  }
  auto r = run_photbinner(dir, {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "gtifile=" + gti,
                                "o=" + sub + "/w"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(counts_sum(sub + "/w_5.pha"), 42);
  // The second run takes the region and the WCS from text files. Neither is an image, so nxreg and
  // nyreg give the size. The region's value is 8, hence t_8.pha.
  r = run_photbinner(dir, {"regwcs=" + wcs, "reg=" + text, "nxreg=100", "nyreg=100",
                           "evtfile=" + evt, "gtifile=" + gti, "o=" + sub + "/t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(counts_sum(sub + "/t_8.pha"), 42);
}

}  // namespace
