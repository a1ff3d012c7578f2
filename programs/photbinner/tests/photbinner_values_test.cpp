// Values checked where they enter, and results right to the pixel.
#include <gtest/gtest.h>
#include <fitsio.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "programs/photbinner/worldpos.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_photbinner.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

namespace pb = testkit::photbinner;
using pb::Event;
using pb::read_spectrum;
using pb::Spectrum;
using pb::total;

// Bundle of a temporary folder, the two usual input paths and the latest run. The paths are
// initialised from dir, so dir has to stay declared before them. Each test writes its files first
// and then calls go, which may be called again after the inputs were changed.
struct PbRun {
  testkit::TempDir dir;
  testkit::RunResult r;
  std::string evt = dir.file("evt.fits"), reg = dir.file("reg.fits");
  void go(const std::vector<std::string>& args) { r = pb::run_photbinner(dir.path(), args); }
  // The smallest complete parameter set. It returns a fresh vector, so a test can append
  // parameters without touching other runs. The stem is s, which makes region 5 come out as
  // s_5.pha.
  std::vector<std::string> base() const {
    return {"regwcs=" + reg, "reg=" + reg, "evtfile=" + evt, "o=" + dir.file("s")};
  }
  std::string out(const std::string& name) const { return dir.file(name); }
};

std::vector<double> square_image(int value = 5) {
  // Zero means no region. Pixels are counted from 1 and stored row by row, so (12, 12) is element
  // 11 * 100 + 11 = 1111 and lies in the 10 x 10 square.
  std::vector<double> v(100 * 100, 0);
  for (int y = 10; y <= 19; ++y)
    for (int x = 10; x <= 19; ++x) v[static_cast<std::size_t>((y - 1) * 100 + x - 1)] = value;
  return v;
}

// ---- WCS keywords and values ----

TEST(PhotbinnerValues, RegionImageWithoutWcsIsRefused) {
  PbRun run;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  pb::write_region_image(run.reg, 100, 100, square_image(), pb::SkyWcs{}, false);
  run.go(run.base());
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("ERROR: the WCS of " + run.reg + " has no keyword CTYPE1"),
            std::string::npos)
      << run.r.err;
  // Comparing the whole listing shows that the refused run left no output under any name, not just
  // no s_5.pha.
  EXPECT_TRUE(testkit::folder_names(run.dir.path()) ==
              (std::vector<std::string>{"evt.fits", "reg.fits"}));
}

TEST(PhotbinnerValues, EachMissingWcsKeywordIsNamed) {
  // The column WCS of the event list.
  for (const char* key : {"TCTYP1", "TCRVL1", "TCRPX2", "TCDLT2"}) {
    PbRun run;
    pb::EventListOptions o;
    o.drop_keys = {key};
    pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}}, o);
    pb::write_region_image(run.reg, 100, 100, square_image());
    run.go(run.base());
    EXPECT_EQ(run.r.status, 1) << key << run.r.err;
    EXPECT_NE(run.r.err.find("the sky column WCS of " + run.evt + " has no keyword " + key),
              std::string::npos)
        << run.r.err;
  }
  // The region image's, one keyword removed at a time.
  for (const char* key : {"CTYPE2", "CRVAL1", "CRVAL2", "CRPIX1", "CRPIX2", "CDELT1", "CDELT2"}) {
    PbRun run;
    pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
    pb::write_region_image(run.reg, 100, 100, square_image());
    // The image is first written whole, then one keyword is deleted in place. A CFITSIO routine
    // that finds an error in status does not clear it, so the single assertion after closing tells
    // whether the key was really removed.
    int status = 0;
    {
      fitsfile* f = nullptr;
      fits_open_file(&f, run.reg.c_str(), READWRITE, &status);
      fits_delete_key(f, key, &status);
      fits_close_file(f, &status);
    }
    ASSERT_EQ(status, 0);
    run.go(run.base());
    EXPECT_EQ(run.r.status, 1) << key << run.r.err;
    EXPECT_NE(run.r.err.find("the WCS of " + run.reg + " has no keyword " + key), std::string::npos)
        << run.r.err;
  }
}

TEST(PhotbinnerValues, TextWcsValueThatIsNotFiniteIsRefused) {
  PbRun run;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  pb::write_region_image(run.reg, 100, 100, square_image());
  for (const char* v : {"nan", "inf", "-inf"}) {
    std::string text = pb::wcs_text();
    // The text crpix1 = 50.0 has 13 characters, the length replaced. If wcs_text ever wrote it
    // differently, find would return npos and replace would throw instead of testing an unchanged
    // file.
    text.replace(text.find("crpix1 = 50.0"), 13, std::string("crpix1 = ") + v);
    const std::string wcs = run.dir.write("wcs.par", text);
    run.go({"regwcs=" + wcs, "reg=" + run.reg, "evtfile=" + run.evt, "o=t"});
    EXPECT_EQ(run.r.status, 1) << v << run.r.err;
    EXPECT_NE(run.r.err.find("the WCS of " + wcs + " holds a number that is not finite"),
              std::string::npos)
        << run.r.err;
    EXPECT_FALSE(testkit::file_exists(run.out("t_5.pha")));
  }
}

TEST(PhotbinnerValues, RealEventListWithARegionImageWithoutWcs) {
  SKIP_WITHOUT_REALDATA("chandra_events_acis7.fits");
  PbRun run;
  const std::string events = testkit::realdata_dir() + "/chandra_events_acis7.fits";
  // An image of 200 x 200 pixels that are all region 1, and no WCS: taken as
  // a pixel of one degree at 0, 0, every event of the list would land in it.
  pb::write_region_image(run.reg, 200, 200, std::vector<double>(200 * 200, 1), pb::SkyWcs{}, false);
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "evtfile=" + events, "o=r", "xdetcol=x",
          "ydetcol=y", "edetmapmin=0", "edetmapmax=1e6"});
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("has no keyword CTYPE1"), std::string::npos) << run.r.err;
  EXPECT_FALSE(testkit::file_exists(run.out("r_1.pha")));
}

// ---- values of the event list, the GTIs and the parameters ----

TEST(PhotbinnerValues, CountsBeyondThirtyTwoBitsStopTheRun) {
  PbRun run;
  std::vector<Event> ev;
  // 42 weights of 1e8 add up to 4.2e9 in one channel, about twice the largest signed 32-bit value
  // of 2147483647. The sum has to be refused, as a conversion could not keep it.
  for (int i = 0; i < 42; ++i) ev.push_back({12, 12, 100, 100, 3, 1000, 7, 1.0e8});
  pb::EventListOptions o;
  o.weight_column = true;
  pb::write_events(run.evt, ev, o);
  pb::write_region_image(run.reg, 100, 100, square_image());
  auto args = run.base();
  args.push_back("specweight=WEIGHT");
  run.go(args);
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("ERROR: region 5: channel 3 holds "), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find("beyond the 32-bit integers of the COUNTS column"), std::string::npos);
  EXPECT_FALSE(testkit::file_exists(run.out("s_5.pha")));
  // Weights whose squares overflow give an infinite error: refused as well.
  std::vector<Event> pair{{12, 12, 100, 100, 3, 1000, 7, 3.0e19}, {12, 12, 100, 100, 3, 1000, 7, -3.0e19}};
  // The two weights cancel, so the count is 0 and passes the check above. Each square is 9e38,
  // beyond the largest single-precision number of about 3.4e38, so just the error shows the
  // overflow.
  pb::write_events(run.evt, pair, o);
  run.go(args);
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("ERROR: region 5: the error of channel 3 is Infinity"), std::string::npos)
      << run.r.err;
}

TEST(PhotbinnerValues, SkyPositionBeyondAnyIntegerFallsOutside) {
  PbRun run;
  // 3.0e9 is beyond a 32-bit int, and C++ does not define such a conversion. The two far events
  // must drop out before their position becomes a pixel index, leaving the ones at (12, 12) and
  // (13, 13).
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}, {3.0e9, 12, 100, 100, 3, 1000},
                             {12, -3.0e9, 100, 100, 3, 1000}, {13, 13, 100, 100, 3, 1000}});
  pb::write_region_image(run.reg, 100, 100, square_image());
  run.go(run.base());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_5.pha")).counts[2], 2);
}

// Intervals of finite times whose sum no 32-bit exposure holds: the message
// names the file the intervals came from.
TEST(PhotbinnerValues, GoodTimeBeyondAnExposureNamesItsFile) {
  PbRun run;
  // 1e39 is an ordinary double but more than single precision can hold, about 3.4e38. So the
  // interval itself is finite and the failure belongs to the sum as an exposure.
  const std::vector<std::pair<double, double>> huge = {{0, 1e39}};
  pb::EventListOptions in_events;
  in_events.gti = huge;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}}, in_events);
  pb::write_region_image(run.reg, 100, 100, square_image());
  run.go(run.base());
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("the good time of " + run.evt + " sums to "), std::string::npos)
      << run.r.err;
  // The same intervals from a GTI file, beside an event list whose own are fine.
  const std::string gti = run.out("gti.fits");
  testkit::write_fits(gti, testkit::ImageHdu{},
                      {testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {huge[0].first}, {}},
                                          {"STOP", "1D", "s", {huge[0].second}, {}}},
                                         {}}});
  // Rewriting the event list restores its default intervals, so the excess can now come only from
  // gtifile, which takes the place of the list's own.
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  auto args = run.base();
  args.push_back("gtifile=" + gti);
  run.go(args);
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("the good time of " + gti + " sums to "), std::string::npos) << run.r.err;
  EXPECT_FALSE(testkit::file_exists(run.out("s_5.pha")));
}

TEST(PhotbinnerValues, RenormalisationThatGivesNoFiniteExposureIsRefused) {
  PbRun run;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  pb::write_region_image(run.reg, 100, 100, square_image());
  struct Case {
    const char* value;
    const char* message;
  };
  // The bounds follow single precision: 1e-50 rounds to 0 there and is refused like 0, while 1e-40
  // survives as a positive number but 1000 / 1e-40 = 1e43 overflows to Infinity. The two need
  // different messages because only the second depends on the exposure.
  const Case bad[] = {{"0", "bg_renorm must be a positive number: '0'"},
                      {"-0", "bg_renorm must be a positive number: '-0'"},
                      {"nan", "bg_renorm must be a positive number: 'nan'"},
                      {"inf", "bg_renorm must be a positive number: 'inf'"},
                      {"1e-50", "bg_renorm must be a positive number: '1e-50'"},
                      {"-2", "bg_renorm must be a positive number: '-2'"},
                      {"1e-40", "bg_renorm '1e-40' makes the exposure Infinity"},
                      {"two", "cannot read a number from bg_renorm 'two'"}};
  for (const Case& c : bad) {
    auto args = run.base();
    args.push_back(std::string("bg_renorm=") + c.value);
    run.go(args);
    EXPECT_EQ(run.r.status, 1) << c.value << run.r.err;
    EXPECT_NE(run.r.err.find(c.message), std::string::npos) << c.value << "\n" << run.r.err;
    EXPECT_FALSE(testkit::file_exists(run.out("s_5.pha"))) << c.value;
  }
  auto args = run.base();
  args.push_back("bg_renorm=1e-30");
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  const Spectrum s = read_spectrum(run.out("s_5.pha"));
  // The expected value is divided in float, as double arithmetic would give a slightly different
  // number. The keyword must carry enough digits to return that float exactly.
  EXPECT_EQ(std::stod(s.keys.at("EXPOSURE")), 1000.0f / 1e-30f);
  EXPECT_TRUE(testkit::FitsVerifies(run.out("s_5.pha")));
}

TEST(PhotbinnerValues, TimeKeywordsThatAreNotNumbersDoNotEnterTheExposure) {
  // The exposure is the sum of the GTIs; TSTART, TSTOP and TIMEZERO of the
  // event list and of its GTI extension play no part in it.
  PbRun run;
  pb::EventListOptions o;
  o.time_keys = {{"TSTART", 0.0}, {"TSTOP", 1000.0}, {"TIMEZERO", 0.0}};
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}}, o);
  int status = 0;
  {
    fitsfile* f = nullptr;
    fits_open_file(&f, run.evt.c_str(), READWRITE, &status);
    // CFITSIO counts the primary array as HDU 1, so 2 is the event table and 3 its GTI extension.
    for (int hdu : {2, 3}) {
      fits_movabs_hdu(f, hdu, nullptr, &status);
      for (std::string key : {"TSTART", "TSTOP", "TIMEZERO"}) {
        // FITS has no notation for NaN in a keyword, so the card is assembled as raw text: the
        // name padded to 8 columns, then the equals sign and the value.
        std::string card = key;
        card.resize(8, ' ');
        card += "=                  NaN";
        fits_update_card(f, key.c_str(), card.c_str(), &status);
      }
    }
    fits_close_file(f, &status);
  }
  ASSERT_EQ(status, 0);
  pb::write_region_image(run.reg, 100, 100, square_image());
  run.go(run.base());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_5.pha")).keys.at("EXPOSURE"), "1000.000000");
}

TEST(PhotbinnerValues, HugeRegionImageHeaderIsRefusedBeforeItIsSized) {
  PbRun run;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  pb::write_region_image(run.dir.file("wcs.fits"), 100, 100, square_image());
  // A header of a 20000 x 20000 16-bit image without its data.
  std::string h;
  // Appends one 80-column card with the value right-justified to end in column 30, the fixed FITS
  // format: 8 for the name, 2 for the equals sign and blank, 20 for the value. A value longer than
  // 20 characters would make the unsigned subtraction wrap.
  auto card = [&](const std::string& k, const std::string& v) {
    std::string c = k;
    c.resize(8, ' ');
    c += "= " + std::string(20 - v.size(), ' ') + v;
    c.resize(80, ' ');
    h += c;
  };
  card("SIMPLE", "T");
  card("BITPIX", "16");
  card("NAXIS", "2");
  // 20000 x 20000 pixels of 2 bytes promise 800000000 bytes, while the file ends after its header.
  // The declared size has to be compared with the file before memory is set aside.
  card("NAXIS1", "20000");
  card("NAXIS2", "20000");
  std::string end = "END";
  end.resize(80, ' ');
  h += end;
  h.resize(2880, ' ');
  run.dir.write("reg.fits", h);
  run.go({"regwcs=" + run.dir.file("wcs.fits"), "reg=" + run.reg, "evtfile=" + run.evt, "o=h"});
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("ERROR: the image of " + run.reg), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find("declares more data than the file holds"), std::string::npos);
}

// ---- edge cases of the extraction ----

TEST(PhotbinnerValues, EnergyWindowEndsAreIncluded) {
  PbRun run;
  // Region 5 has only events at the two ends of the window, region 7 one just outside each end.
  std::vector<double> img = square_image();
  for (int x = 30; x <= 39; ++x) img[static_cast<std::size_t>(34 * 100 + x - 1)] = 7;
  pb::write_region_image(run.reg, 100, 100, img);
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 500}, {13, 12, 300, 100, 3, 2000},
                             {32, 35, 100, 100, 3, 499.99f}, {33, 35, 100, 100, 3, 2000.01f}});
  run.go(run.base());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  const Spectrum s = read_spectrum(run.out("s_5.pha"));
  EXPECT_EQ(s.counts[2], 2);
  // The events lie in detector bins 13 and 38, so the map is mostly empty bins between them; its
  // sum is enough to count what entered.
  int sum = 0;
  for (int v : s.wmap) sum += v;
  EXPECT_EQ(sum, 2);
  // Region 7 has two events with a valid channel, yet neither is in the window, and the window
  // decides whether a region is written.
  EXPECT_FALSE(testkit::file_exists(run.out("s_7.pha")));
  EXPECT_NE(run.r.err.find(" *** Region 7 has no photons"), std::string::npos) << run.r.err;
}

TEST(PhotbinnerValues, MaxspecchansCapsTheChannels) {
  PbRun run;
  pb::EventListOptions o;
  o.pi_tlmin = 0;
  // PI starts at 0 here, so a PI value is also its index in counts. The cap limits the range to 0
  // through 100, which is 101 channels.
  pb::write_events(run.evt, {{12, 12, 100, 100, 100, 1000}, {12, 12, 100, 100, 101, 1000},
                             {12, 12, 100, 100, 0, 1000}}, o);
  pb::write_region_image(run.reg, 100, 100, square_image());
  auto args = run.base();
  args.push_back("maxspecchans=100");
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.err.find(" --- Energy channel range is 0 - 100  binned by 1\n"), std::string::npos)
      << run.r.err;
  const Spectrum s = read_spectrum(run.out("s_5.pha"));
  ASSERT_EQ(s.counts.size(), 101u);
  EXPECT_EQ(s.counts[100], 1);  // PI 100; PI 101 lies beyond
  EXPECT_EQ(s.counts[0], 1);
  EXPECT_EQ(total(s), 2);
  // DETCHANS describes the full PI range and not the capped table: PI 0 to 1024 makes 1025
  // channels.
  EXPECT_EQ(s.keys.at("DETCHANS"), "1025");
  // specbin 3 with the cap: emax = 0 + 3 x 10 = 30, nchan = 31 / 3 = 10.
  args = run.base();
  args.push_back("maxspecchans=10");
  args.push_back("specbin=3");
  // PI 30 is within the channel range but falls in the incomplete eleventh bin, which 31 / 3 = 10
  // leaves out; only PI 29 is counted.
  pb::write_events(run.evt, {{12, 12, 100, 100, 29, 1000}, {12, 12, 100, 100, 30, 1000}}, o);
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  const Spectrum t = read_spectrum(run.out("s_5.pha"));
  ASSERT_EQ(t.counts.size(), 10u);
  EXPECT_EQ(t.counts[9], 1);  // PI 29: (29 - 0) / 3 + 1 = 10; PI 30 gives 11, beyond
  EXPECT_EQ(total(t), 1);
}

TEST(PhotbinnerValues, DetectorValueJustBelowTlminFallsIntoBinOne) {
  PbRun run;
  pb::EventListOptions o;
  o.det_tlmin = 1;
  // DETX 0 lies below TLMIN 1 by less than a bin of 8: (0 - 1) / 8 truncates to 0, bin 1.
  // DETX -7 gives (-8) / 8 = -1, bin 0: outside.
  pb::write_events(run.evt, {{12, 12, 0, 100, 3, 1000}, {12, 12, -7, 100, 4, 1000}}, o);
  pb::write_region_image(run.reg, 100, 100, square_image());
  run.go(run.base());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  const Spectrum s = read_spectrum(run.out("s_5.pha"));
  EXPECT_EQ(s.counts[2], 1);
  // An event outside the detector bins is dropped from the spectrum too, so PI 4 has no count and
  // not merely no map entry.
  EXPECT_EQ(s.counts[3], 0);
  EXPECT_EQ(s.pkeys.count("CRVAL1") ? s.pkeys.at("CRVAL1") : "", "4.50000");  // bin 1
  EXPECT_EQ(s.wnx, 1);
}

TEST(PhotbinnerValues, RegionImageWithoutPositivePixelsStillReadsEventsAndGtis) {
  PbRun run;
  std::vector<double> img(100 * 100, 0);
  img[5] = -3;
  pb::write_region_image(run.reg, 100, 100, img);
  pb::EventListOptions o;
  // Even with no region to extract, missing good times stop the run. Once the list has them again,
  // the same image gives a success that writes no file.
  o.gti_extension = false;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}}, o);
  run.go(run.base());
  EXPECT_EQ(run.r.status, 1) << run.r.err;
  EXPECT_NE(run.r.err.find("--- 0 different regions\n"), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find(" GTI file not set and GTI extension not found in the events file"),
            std::string::npos)
      << run.r.err;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  run.go(run.base());
  EXPECT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.err.find(" optimum number of photons"), std::string::npos);
  EXPECT_EQ(run.r.err.find("Saving"), std::string::npos);
  EXPECT_TRUE(testkit::folder_names(run.dir.path()) ==
              (std::vector<std::string>{"evt.fits", "reg.fits"}));
}

TEST(PhotbinnerValues, ChipFilterTakesTheGoodTimeOfItsChip) {
  PbRun run;
  std::vector<Event> ev{{12, 12, 100, 100, 3, 1000, 2}, {12, 12, 100, 100, 3, 1000, 3},
                        {12, 12, 100, 100, 3, 1000, 7}};
  pb::EventListOptions o;
  o.gti = {{0, 1000}};
  o.first_gti_ccd = 3;
  o.chip_gtis = {{2, {{0, 300}, {500, 600}}}, {7, {{0, 700}}}};
  pb::write_events(run.evt, ev, o);
  pb::write_region_image(run.reg, 100, 100, square_image());
  struct Case {
    std::vector<std::string> extra;
    std::string file, exposure;
  };
  const Case cases[] = {
      {{"chip=2"}, "s_5_2.pha", "400.000000"},
      {{"chip=7"}, "s_5_7.pha", "700.000000"},
      {{}, "s_5.pha", "1000.000000"},
      {{"chips=I"}, "s_5_I.pha", "1000.000000"},  // CCD 3 is the first of 0..3
  };
  for (const Case& c : cases) {
    auto args = run.base();
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run.go(args);
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_EQ(read_spectrum(run.out(c.file)).keys.at("EXPOSURE"), c.exposure) << c.file;
  }
  // Without CCD_ID keywords the first GTI extension serves every chip.
  o.first_gti_ccd = -1;
  o.chip_gtis.clear();
  pb::write_events(run.evt, ev, o);
  auto args = run.base();
  args.push_back("chip=2");
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_5_2.pha")).keys.at("EXPOSURE"), "1000.000000");
  // A GTI file with one extension per chip is read the same way.
  const std::string gti = run.out("gti.fits");
  testkit::write_fits(gti, testkit::ImageHdu{},
                      {testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {0}, {}}, {"STOP", "1D", "s", {10}, {}}},
                                         {{"CCD_ID", 7LL, ""}}},
                       testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {0}, {}}, {"STOP", "1D", "s", {20}, {}}},
                                         {{"CCD_ID", 2LL, ""}}}});
  args = run.base();
  args.push_back("chip=2");
  args.push_back("gtifile=" + gti);
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_5_2.pha")).keys.at("EXPOSURE"), "20.000000");
}

// ---- the good time of the exposure ----

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// flaresieve's cleaned GTI of chip 7 (the S3 good time of the observation,
// 1000-3000 s, less the flare bin 1800-2000 s), written by flaresieve itself
// in dir as clean.fits. Its GTI extension carries CCD_ID = 7.
std::string cleaned_gti_of_chip_7(const testkit::TempDir& dir) {
  std::vector<int> counts(10, 100);
  counts[4] = 400;
  pb::write_timed_events(dir.file("flare.fits"), testkit::evenly_spread_times(1000.0, 200.0, counts),
                         {{6, {{1000, 3000}}}, {7, {{1000, 3000}}}});
  const std::string par =
      dir.write("flaresieve.par", testkit::par_text({{"num_datafiles", "1"},
                                                     {"file1", "flare.fits"},
                                                     {"tstart", "1000"},
                                                     {"gti_file", "flare.fits[GTI,7]"},
                                                     {"clean_gti_file", "clean.fits"}}));
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  const testkit::RunResult r = testkit::run({testkit::program_path("programs/flaresieve/flaresieve"), par}, opt);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string clean = dir.file("clean.fits");
  EXPECT_EQ(testkit::gti::read_gti_fits(clean), (testkit::gti::GtiPairs{{1000, 1800}, {2000, 3000}}));
  int status = 0, ccd = -1;
  util::FitsFile f = util::FitsFile::open(clean + "[GTI]", READONLY, status);
  fits_read_key(f, TINT, "CCD_ID", &ccd, nullptr, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ccd, 7);
  return clean;
}

// A chip whose good time the file does not hold: the spectrum is written
// with the good time of the file's first GTI extension, and the run says
// whose good time that is.
TEST(PhotbinnerExposure, CleanedGtiOfAnotherChipGivesItsGoodTimeWithAWarning) {
  PbRun run;
  const std::string clean = cleaned_gti_of_chip_7(run.dir);
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000, 6}, {13, 12, 100, 100, 3, 1000, 2},
                             {14, 12, 100, 100, 4, 1000, 7}});
  pb::write_region_image(run.reg, 100, 100, square_image());
  struct Case {
    std::string chip, file, range;
    int pi3, pi4;  // counts of channels 3 and 4
  };
  const Case cases[] = {{"chip=6", "s_5_6.pha", "6", 1, 0},
                        {"chips=I", "s_5_I.pha", "0 to 3", 1, 0},
                        {"chip=S2", "s_5_S2.pha", "6", 1, 0}};
  for (const Case& c : cases) {
    auto args = run.base();
    args.push_back("gtifile=" + clean);
    args.push_back(c.chip);
    const testkit::FileSnapshot inputs({run.evt, run.reg, clean});
    run.go(args);
    ASSERT_EQ(run.r.status, 0) << c.chip << "\n" << run.r.err;
    EXPECT_TRUE(has(run.r.err, " Warning: no GTI extension of " + clean + " has a CCD_ID of " +
                                   c.range +
                                   "; the exposure is the good time of CCD_ID 7, in its first GTI "
                                   "extension\n"))
        << c.chip << "\n" << run.r.err;
    const std::string f = run.out(c.file);
    ASSERT_TRUE(testkit::file_exists(f)) << c.chip;
    EXPECT_TRUE(testkit::FitsVerifies(f));
    const Spectrum s = read_spectrum(f);
    EXPECT_EQ(s.keys.at("EXPOSURE"), "1800.000000") << c.chip;
    EXPECT_EQ(s.counts[2], c.pi3) << c.chip;
    EXPECT_EQ(s.counts[3], c.pi4) << c.chip;
    EXPECT_TRUE(inputs.Unchanged());
  }
  // The chip the file is for: its good time, and no warning.
  auto args = run.base();
  args.push_back("gtifile=" + clean);
  args.push_back("chips=S3");
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_FALSE(has(run.r.err, "Warning")) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_5_S3.pha")).keys.at("EXPOSURE"), "1800.000000");
  EXPECT_TRUE(testkit::FitsVerifies(run.out("s_5_S3.pha")));
}

// The same rule in the event file's own GTI extensions, one per chip: a chip
// without one takes the first, whose CCD_ID the warning names.
TEST(PhotbinnerExposure, ChipWithoutGtiExtensionTakesTheFirstOne) {
  struct Case {
    int first_gti_ccd;  // -1: the first GTI extension names no chip
    std::string whose;
  };
  const Case cases[] = {{3, "the good time of CCD_ID 3, in its first GTI extension"},
                        {-1, "the good time of its first GTI extension, which names no chip"}};
  for (const Case& c : cases) {
    PbRun run;
    pb::EventListOptions o;
    o.gti = {{0, 1000}};
    o.first_gti_ccd = c.first_gti_ccd;
    o.chip_gtis = {{2, {{0, 300}, {500, 600}}}, {7, {{0, 700}}}};
    pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000, 5}}, o);
    pb::write_region_image(run.reg, 100, 100, square_image());
    auto args = run.base();
    args.push_back("chip=5");
    run.go(args);
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    EXPECT_TRUE(has(run.r.err, " Warning: no GTI extension of " + run.evt +
                                   " has a CCD_ID of 5; the exposure is " + c.whose + "\n"))
        << run.r.err;
    EXPECT_EQ(read_spectrum(run.out("s_5_5.pha")).keys.at("EXPOSURE"), "1000.000000");
    EXPECT_TRUE(testkit::FitsVerifies(run.out("s_5_5.pha")));
  }
}

// Fractional intervals of a late observation, near 3e8 s: each is added to
// the running exposure in 64 bits, so the exposure is the 32-bit real nearest
// their exact sum of 5355.571 s. Rounding each interval to 32 bits before it
// is added would give 5355.571289.
TEST(PhotbinnerExposure, FractionalIntervalsNearThreeHundredMillionSeconds) {
  PbRun run;
  pb::write_events(run.evt, {{12, 12, 100, 100, 3, 1000}});
  pb::write_region_image(run.reg, 100, 100, square_image());
  const std::string gti = run.out("gti.fits");
  testkit::write_fits(gti, testkit::ImageHdu{},
                      {testkit::TableHdu{"GTI",
                                         {{"START", "1D", "s", {300000082.586, 300001808.283, 300003811.751}, {}},
                                          {"STOP", "1D", "s", {300001656.683, 300003660.436, 300005741.072}, {}}},
                                         {}}});
  auto args = run.base();
  args.push_back("gtifile=" + gti);
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_5.pha")).keys.at("EXPOSURE"), "5355.570801");
  EXPECT_TRUE(testkit::FitsVerifies(run.out("s_5.pha")));
}

// ---- events carried through two different WCSs ----

// An independent tangent-plane projection (unit vectors, full-precision pi)
// with the FITS rotation convention, to compute where an event must land.
struct Tan {
  // Angles and pixel steps are in degrees. The order of the fields matters because the test fills
  // the struct with a brace list.
  double ra0, dec0, crpix1, crpix2, cdelt1, cdelt2, rot;
  using V = std::array<double, 3>;
  static constexpr double kDeg = 3.14159265358979323846 / 180.0;
  // z, east and north are perpendicular unit vectors at the reference point: z points to it, east
  // towards growing right ascension, north towards growing declination. They span the tangent
  // plane both conversions use.
  V z() const {
    return {std::cos(dec0 * kDeg) * std::cos(ra0 * kDeg), std::cos(dec0 * kDeg) * std::sin(ra0 * kDeg),
            std::sin(dec0 * kDeg)};
  }
  V east() const { return {-std::sin(ra0 * kDeg), std::cos(ra0 * kDeg), 0}; }
  V north() const {
    return {-std::sin(dec0 * kDeg) * std::cos(ra0 * kDeg), -std::sin(dec0 * kDeg) * std::sin(ra0 * kDeg),
            std::cos(dec0 * kDeg)};
  }
  static double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  // Pixel to a unit vector on the sky.
  V sky(double px, double py) const {
    // The pixel offset is scaled to degrees first and rotated afterwards, and pixel() undoes the
    // two in reverse order. With rot 30, a step of +1 in q gives l = -0.5 and m = 0.87, before the
    // factor kDeg.
    const double c = std::cos(rot * kDeg), s = std::sin(rot * kDeg);
    const double p = (px - crpix1) * cdelt1, q = (py - crpix2) * cdelt2;
    const double l = (p * c - q * s) * kDeg, m = (p * s + q * c) * kDeg;
    V v{};
    const V zz = z(), e = east(), n = north();
    // The sum is a point on the tangent plane, with a length of 1 or slightly more. pixel()
    // divides by w, so the length cancels and no normalising is needed.
    for (std::size_t i = 0; i < 3; ++i) v[i] = zz[i] + l * e[i] + m * n[i];
    return v;
  }
  // A sky vector to a pixel.
  std::pair<double, double> pixel(const V& v) const {
    // w is the part of v along z. It must be positive, which holds for positions near the
    // reference point; at 90 degrees away it would be 0 and the division meaningless.
    const double w = dot(v, z());
    const double l = dot(v, east()) / w / kDeg, m = dot(v, north()) / w / kDeg;
    const double c = std::cos(rot * kDeg), s = std::sin(rot * kDeg);
    return {(l * c + m * s) / cdelt1 + crpix1, (-l * s + m * c) / cdelt2 + crpix2};
  }
};

// Region value of a pixel: 5 x 5 blocks numbered 1 + bx + 20 by.
int block_value(long ix, long iy) { return 1 + static_cast<int>((ix - 1) / 5) + 20 * static_cast<int>((iy - 1) / 5); }

TEST(PhotbinnerValues, EventsLandWhereBothWcsPutThem) {
  // The event list: 0.492" pixels about (4096.5, 4100.5); the region image:
  // 1" pixels, another reference point and pixel (40, 60), turned by 30 degrees.
  pb::SkyWcs ewcs;
  ewcs.ra = 149.1;
  ewcs.dec = 69.7;
  ewcs.refx = 4096.5;
  ewcs.refy = 4100.5;
  ewcs.incx = -1.3666666666667e-4;
  ewcs.incy = 1.3666666666667e-4;
  pb::SkyWcs rwcs;
  rwcs.ra = 149.1 + 0.004;
  rwcs.dec = 69.7 - 0.003;
  rwcs.refx = 40;
  rwcs.refy = 60;
  rwcs.incx = -2.7777777777778e-4;
  rwcs.incy = 2.7777777777778e-4;
  rwcs.rot = 30;
  const Tan ev{ewcs.ra, ewcs.dec, ewcs.refx, ewcs.refy, ewcs.incx, ewcs.incy, 0};
  const Tan rg{rwcs.ra, rwcs.dec, rwcs.refx, rwcs.refy, rwcs.incx, rwcs.incy, rwcs.rot};
  std::vector<double> img(100 * 100);
  for (long y = 1; y <= 100; ++y)
    for (long x = 1; x <= 100; ++x) img[static_cast<std::size_t>((y - 1) * 100 + x - 1)] = block_value(x, y);
  // Events on a grid of sky pixels with fractions, kept only where their
  // region pixel lies clear of a pixel edge.
  std::vector<Event> events;
  std::map<int, int> want;
  unsigned seed = 12345;
  auto next = [&] {
    // Unsigned overflow wraps by definition, which the generator relies on. The low 8 bits are
    // thrown away because they repeat quickly in a generator of this kind; the result lies in [0,
    // 1) in steps of 0.00001. The fixed seed makes a failure repeatable.
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 8) % 100000) / 100000.0;
  };
  while (events.size() < 600) {
    // Positions spread up to 200 event pixels, about 98 arc seconds, to each side of the reference
    // pixel, so some miss the region image; those are passed over and the loop goes on until 600
    // are kept.
    const double x = 4096.5 + (next() - 0.5) * 400, y = 4100.5 + (next() - 0.5) * 400;
    const auto [px, py] = rg.pixel(ev.sky(x, y));
    const double fx = px - std::floor(px), fy = py - std::floor(py);
    // Pixel k reaches from k - 0.5 to k + 0.5, so a fraction near 0.5 is close to an edge. There
    // the tiny difference between two ways of computing the projection could pick another pixel.
    if (std::fabs(fx - 0.5) < 0.02 || std::fabs(fy - 0.5) < 0.02) continue;
    const long ix = std::lround(px), iy = std::lround(py);
    if (ix < 1 || ix > 100 || iy < 1 || iy > 100) continue;
    events.push_back({x, y, 100, 100, 3, 1000});
    ++want[block_value(ix, iy)];
  }
  pb::EventListOptions o;
  o.wcs = ewcs;
  o.sky_form = "1D";
  for (int form = 0; form < 2; ++form) {
    PbRun run;
    pb::write_events(run.evt, events, o);
    pb::write_region_image(run.reg, 100, 100, img, rwcs, true, 16);
    std::string regwcs = run.reg;
    if (form == 1) {
      // The same WCS as a text file, and a region image without one.
      regwcs = run.dir.write("wcs.par", pb::wcs_text(rwcs));
      pb::write_region_image(run.reg, 100, 100, img, rwcs, false, 16);
    }
    run.go({"regwcs=" + regwcs, "reg=" + run.reg, "evtfile=" + run.evt, "o=" + run.dir.file("e")});
    ASSERT_EQ(run.r.status, 0) << run.r.err;
    std::map<int, int> got;
    for (const std::string& name : testkit::folder_names(run.dir.path())) {
      // The underscore keeps evt.fits out. stoi stops at the dot, so e_123.pha gives region 123.
      if (name.rfind("e_", 0) != 0) continue;
      got[std::stoi(name.substr(2))] = total(read_spectrum(run.out(name)));
    }
    // Comparing whole maps catches a region with too many or too few events as well as a file for
    // a region that should have none.
    EXPECT_EQ(got, want) << (form == 0 ? "FITS WCS" : "text WCS");
    EXPECT_GT(want.size(), 100u);
  }
}

// A list of many chunks (the library's optimal row count is far below its
// length): every event is tested and counted where it falls, whichever
// chunk it is read in, with the chip filter, the image bounds and the
// energy window taking their share of each chunk.
TEST(PhotbinnerValues, ALongListIsCountedChunkByChunk) {
  // 10 x 10 blocks of 10 x 10 pixels, values 1 + bx + 10 by.
  auto value_at = [](long ix, long iy) {
    return 1 + static_cast<int>((ix - 1) / 10) + 10 * static_cast<int>((iy - 1) / 10);
  };
  std::vector<double> img(100 * 100);
  for (long y = 1; y <= 100; ++y)
    for (long x = 1; x <= 100; ++x) img[static_cast<std::size_t>((y - 1) * 100 + x - 1)] = value_at(x, y);
  std::vector<Event> events;
  std::map<int, int> counted, mapped;  // by region value: spectrum and weight-map events
  unsigned seed = 777;
  auto next = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<long>((seed >> 8) % n);
  };
  constexpr int kEvents = 60000;
  for (int i = 0; i < kEvents; ++i) {
    // Pixel centres plus a quarter, some beyond the image's last column.
    const long ix = 1 + next(110), iy = 1 + next(100);
    const int ccd = next(4) == 0 ? 6 : 7;
    const double energy = next(3) == 0 ? 2500.0 : 1000.0;
    events.push_back({ix + 0.25, iy - 0.25, 1.0 + 8 * next(64), 1.0 + 8 * next(64),
                      1 + static_cast<int>(next(1024)), energy, ccd});
    if (ix > 100 || ccd != 7) continue;
    ++counted[value_at(ix, iy)];
    if (energy <= 2000.0) ++mapped[value_at(ix, iy)];
  }
  PbRun run;
  pb::write_events(run.evt, events);
  pb::write_region_image(run.reg, 100, 100, img);
  std::vector<std::string> args = run.base();
  args.push_back("chip=7");
  run.go(args);
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  const std::string said = " --- optimum number of photons to read at one time is";
  const std::size_t at = run.r.err.find(said);
  ASSERT_NE(at, std::string::npos) << run.r.err;
  EXPECT_LT(std::stol(run.r.err.substr(at + said.size())) * 4, kEvents) << "a few chunks at least";
  std::map<int, int> got_counted, got_mapped;
  for (const std::string& name : testkit::folder_names(run.dir.path())) {
    if (name.rfind("s_", 0) != 0) continue;
    const Spectrum sp = read_spectrum(run.out(name));
    const int value = std::stoi(name.substr(2));
    got_counted[value] = total(sp);
    for (int n : sp.wmap) got_mapped[value] += n;
  }
  EXPECT_EQ(got_counted, counted);
  EXPECT_EQ(got_mapped, mapped);
  EXPECT_EQ(counted.size(), 100u);
}

// Four regions whose events come interleaved in the list: each weight map
// holds its own region's events, bin by bin, and no other's.
TEST(PhotbinnerValues, EachWeightMapHoldsItsOwnRegionsEventsOnly) {
  const int values[4] = {3, 7, 20, 900};
  std::vector<double> img(100 * 100, 0);
  for (int j = 0; j < 4; ++j)
    for (int y = 10; y <= 19; ++y)
      for (int x = 10 + 20 * j; x <= 19 + 20 * j; ++x)
        img[static_cast<std::size_t>((y - 1) * 100 + x - 1)] = values[j];
  // Region j: 3 x 2 bins from bin (5 + 7j, 40 - 9j), bin (a, b) of it
  // holding 1 + a + 3b + j events.
  auto first_bin = [](int j) { return std::pair<int, int>{5 + 7 * j, 40 - 9 * j}; };
  std::vector<std::vector<Event>> per_region(4);
  for (int j = 0; j < 4; ++j) {
    const auto [bx0, by0] = first_bin(j);
    // 8 (n - 1) + 1 is the first detector pixel of bin n: bin 5 starts at 33, and (33 - 1) / 8 + 1
    // returns 5.
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 3; ++a)
        for (int n = 0; n < 1 + a + 3 * b + j; ++n)
          per_region[static_cast<std::size_t>(j)].push_back(
              {12.0 + 20 * j, 12, 8.0 * (bx0 + a - 1) + 1, 8.0 * (by0 + b - 1) + 1, 3, 1000});
  }
  std::vector<Event> events;
  // Deals the events out in rounds, one from each region that has any left. The regions have 21,
  // 27, 33 and 39 events, so the shorter ones run out first, and the loop ends at the first round
  // that adds nothing.
  for (std::size_t i = 0;; ++i) {
    bool any = false;
    for (auto& r : per_region)
      if (i < r.size()) {
        events.push_back(r[i]);
        any = true;
      }
    if (!any) break;
  }
  PbRun run;
  pb::write_events(run.evt, events);
  pb::write_region_image(run.reg, 100, 100, img);
  run.go(run.base());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  for (int j = 0; j < 4; ++j) {
    const std::string name = run.out("s_" + std::to_string(values[j]) + ".pha");
    const Spectrum s = read_spectrum(name);
    const auto [bx0, by0] = first_bin(j);
    // No two regions share a detector bin in x or y, so a single event in the wrong map would
    // widen it beyond 3 x 2.
    EXPECT_EQ(s.wnx, 3) << name;
    EXPECT_EQ(s.wny, 2) << name;
    std::vector<int> want;
    for (int b = 0; b < 2; ++b)
      for (int a = 0; a < 3; ++a) want.push_back(1 + a + 3 * b + j);
    EXPECT_EQ(s.wmap, want) << name;
    char crval[32];
    // Region 3 starts at bin (5, 40), whose centre is 8 * 4 + 4.5 = 36.5 and 8 * 39 + 4.5 = 316.5.
    std::snprintf(crval, sizeof crval, "%.5f", 8.0 * (bx0 - 1) + 4.5);
    EXPECT_EQ(s.pkeys.at("CRVAL1"), crval) << name;
    std::snprintf(crval, sizeof crval, "%.5f", 8.0 * (by0 - 1) + 4.5);
    EXPECT_EQ(s.pkeys.at("CRVAL2"), crval) << name;
    EXPECT_EQ(total(s), 21 + 6 * j) << name;
  }
}

TEST(PhotbinnerValues, HalfPixelGoesAwayFromZero) {
  // Sky positions whose region pixel comes out of the two conversions as
  // exactly k + 0.5 go to pixel k + 1. Linear WCSs of one degree per pixel
  // give such positions.
  PbRun run;
  pb::SkyWcs lin;
  lin.ra = 100;
  lin.dec = 0;
  lin.refx = 0;
  lin.refy = 0;
  lin.incx = 1;
  lin.incy = 1;
  lin.proj = "LIN";
  std::vector<Event> events;
  std::vector<long> expect_x;
  for (int i = 0; i < 800 && events.size() < 12; ++i) {
    const double x = 10.5 + i * 0.125;
    double ra = 0, dec = 0, px = 0, py = 0;
    // The conversions are called with the WCS that goes into both files, to find the pixel
    // position a run will work with. Steps of 0.125 are exact in binary, but the way to the sky
    // and back may round, so candidates are tried until 12 fit.
    photbinner::worldpos_(x, 30.0, lin.ra, lin.dec, lin.refx, lin.refy, lin.incx, lin.incy, 0, "-LIN",
                          ra, dec);
    photbinner::xypix_(ra, dec, lin.ra, lin.dec, lin.refx, lin.refy, lin.incx, lin.incy, 0, "-LIN", px,
                       py);
    // The comparison with 0.5 is exact on purpose: a value a hair below or above rounds the same
    // way under any nearest-pixel rule and would test nothing. The limits on px and py keep the
    // event inside the image and in row 30.
    if (px - std::floor(px) != 0.5 || px > 99 || std::fabs(py - 30.0) > 0.1) continue;
    events.push_back({x, 30.0, 100, 100, static_cast<int>(events.size()) + 1, 1000});
    // 12.5 has to become 13; rounding halves to even would give 12 and send the event to the
    // neighbouring region.
    expect_x.push_back(static_cast<long>(std::floor(px)) + 1);
  }
  // Too few exact halves would leave the rule almost untested, so that fails instead of passing
  // quietly.
  ASSERT_GE(events.size(), 4u);
  // Each pixel column of row 30 is its own region: x + 100.
  std::vector<double> img(100 * 100, 0);
  for (int x = 1; x <= 100; ++x) img[static_cast<std::size_t>(29 * 100 + x - 1)] = 100 + x;
  pb::EventListOptions o;
  o.sky_form = "1D";
  o.wcs = lin;
  pb::write_events(run.evt, events, o);
  pb::write_region_image(run.reg, 100, 100, img, lin, true, 16);
  run.go(run.base());
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string f = run.out("s_" + std::to_string(100 + expect_x[i]) + ".pha");
    ASSERT_TRUE(testkit::file_exists(f)) << events[i].x;
    EXPECT_EQ(read_spectrum(f).counts[static_cast<std::size_t>(events[i].pi - 1)], 1) << events[i].x;
  }
}

}  // namespace
