/*
 * Checks the region spectrum extractor from its arguments to its files. A test writes a small
 * event list and a region image into a temporary folder, runs the program through Job::go, then
 * checks the exit status, the messages on standard error and the spectra read back from the same
 * folder. Most expected counts follow from the positions, channels, energies and CCDs of the
 * events in the test, so a change to a shared fixture shifts the numbers in several tests. The
 * test of the text WCS reader calls its function directly instead, and needs no event list.
 */
#include <gtest/gtest.h>
#include <fitsio.h>

#include <cmath>
#include <string>
#include <vector>

#include "testing/fixtures_photbinner.h"
#include "testing/testkit.h"
#include "util/fits.h"

namespace {

namespace pb = testkit::photbinner;
using pb::Event;
using pb::read_spectrum;
using pb::Spectrum;
using pb::two_squares;

// The inputs, folder and latest result of one test. The folder is declared first, so it exists
// before the constructor body asks it for names. Each call of go overwrites r, so check a run's
// status and messages before starting the next.
struct Job {
  testkit::TempDir dir;
  testkit::RunResult r;
  std::string evt, reg, wcs;

  // Only names are set here; the test must write both files itself before a run that reads them.
  Job() {
    evt = dir.file("evt.fits");
    reg = dir.file("reg.fits");
  }
  // The runs are given bare stems such as o=spec, and their files are looked up here in the folder
  // that go passes on: region 5 of stem spec is out("spec_5.pha").
  std::string out(const std::string& name) const { return dir.file(name); }
  void go(const std::vector<std::string>& args) { r = pb::run_photbinner(dir.path(), args); }
};

// The fields are sky x and y, detector x and y, PI channel and energy; some tests add a CCD number
// and then a weight. Each event tests one rule, and several tests count on this exact mix, so
// adding or moving one changes their expected spectra and maps.
std::vector<Event> sample_events() {
  return {
      {12, 12, 100, 100, 3, 1000},   // region 5, channel 3, bin (13,13)
      {15, 11, 108, 100, 3, 1500},   // region 5, channel 3, bin (14,13)
      {15, 11, 100, 100, 7, 3000},   // region 5, channel 7, out of the map window
      {35, 35, 200, 300, 10, 600},   // region 900, channel 10
      {50, 50, 100, 100, 3, 1000},   // no region
      {12, 12, 100, 100, 2000, 1000} // region 5, beyond the channels
  };
}

// One image serves as both regwcs and reg, giving the sky coordinates and the region pixels. The
// values 5 and 900 show that files are named after the pixel value, not after a running number.
TEST(Photbinner, SpectraAndWeightMapsOfNonConsecutiveRegions) {
  Job run;
  pb::write_events(run.evt, sample_events());
  pb::write_region_image(run.reg, 100, 100, two_squares());
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "evtfile=" + run.evt, "o=spec"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.err.find("  ---"), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find(" different regions\n"), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find("  --- I will extract spectra in PI channels\n"), std::string::npos);
  EXPECT_NE(run.r.err.find(" --- Saving 1\n"), std::string::npos) << run.r.err;
  const std::string f5 = run.out("spec_5.pha"), f900 = run.out("spec_900.pha");
  ASSERT_TRUE(testkit::file_exists(f5)) << run.r.err;
  ASSERT_TRUE(testkit::file_exists(f900));
  EXPECT_TRUE(testkit::FitsVerifies(f5));
  EXPECT_TRUE(testkit::FitsVerifies(f900));
  Spectrum p = read_spectrum(f5);
  ASSERT_EQ(p.channel.size(), 1024u);
  EXPECT_EQ(p.channel[0], 1);
  EXPECT_EQ(p.channel[1023], 1024);
  std::vector<int> want(1024, 0);
  // Channels start at 1, so channel n sits at index n - 1. The 3000 energy event is counted at
  // channel 7 although the map leaves it out, and the event at channel 2000 is past the last
  // channel, 1024, and appears nowhere.
  want[2] = 2;  // channel 3
  want[6] = 1;  // channel 7
  EXPECT_EQ(p.counts, want);
  EXPECT_TRUE(p.err.empty());
  // The SPECTRUM header as the extractor fills it: the OGIP classification,
  // the mission, the exposure, the scaling factors (area and background 1,
  // correction 0), no associated files yet, and the channels of PI.
  auto text = [](std::string v) {  // a FITS text value without its quotes and trailing blanks
    // The quotes must go first, since the padding blanks lie inside them: 'PI      ' becomes PI.
    // An unquoted number passes unchanged.
    if (v.size() >= 2 && v.front() == '\'') v = v.substr(1, v.size() - 2);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  };
  // Values are compared as header text, so the number of decimals is part of the expectation:
  // 1000.000000 would not match 1000.0.
  const std::pair<const char*, const char*> header[] = {
      {"EXTNAME", "SPECTRUM"}, {"HDUCLASS", "OGIP"},      {"HDUCLAS1", "SPECTRUM"},
      {"HDUVERS1", "1.1.0"},   {"HDUVERS", "1.1.0"},      {"HDUCLAS2", "TOTAL"},
      {"HDUCLAS3", "COUNT"},   {"TLMIN1", "1"},           {"TLMAX1", "1024"},
      {"TELESCOP", "CHANDRA"}, {"INSTRUME", "ACIS"},      {"FILTER", "NONE"},
      {"EXPOSURE", "1000.000000"}, {"AREASCAL", "1.000000"}, {"BACKFILE", "NONE"},
      {"BACKSCAL", "1.000000"}, {"CORRFILE", "NONE"},     {"CORRSCAL", "0.000000"},
      {"RESPFILE", "NONE"},    {"ANCRFILE", "NONE"},      {"PHAVERSN", "1992a"},
      {"DETCHANS", "1024"},    {"CHANTYPE", "PI"},        {"POISSERR", "T"},
      {"STAT_ERR", "0"},       {"SYS_ERR", "0"},          {"GROUPING", "0"},
      {"QUALITY", "0"},
  };
  for (const auto& [key, value] : header) {
    // The count comes before the lookup because operator[] inserts a missing key with an empty
    // value, after which the count would be 1 regardless.
    EXPECT_EQ(p.keys.count(key), 1u) << key;
    EXPECT_EQ(text(p.keys[key]), value) << key;
  }
  EXPECT_EQ(p.keys.count("DETNAM"), 0u);
  // Weight map: bins 13 and 14 along x (DETX 100 and 108 with binning 8), one row.
  EXPECT_EQ(p.wnx, 2);
  EXPECT_EQ(p.wny, 1);
  // Three more events would fall in these bins' region if nothing were filtered. Bin 13 holds 1
  // and not 3 because the event of energy 3000 is outside the window and the one at channel 2000
  // is outside the spectrum, though its energy of 1000 is inside the window.
  EXPECT_EQ(p.wmap, (std::vector<int>{1, 1}));
  EXPECT_EQ(p.pkeys["CTYPE1"], "'DETX-LIN'");
  EXPECT_EQ(p.pkeys["CTYPE2"], "'DETY-LIN'");
  EXPECT_EQ(p.pkeys["CUNIT1"], "'detpix  '");
  // The reference value is the centre of the map's first bin. Bin 13 covers detector pixels 97 to
  // 104, whose middle is 100.5; DETX 108 falls in the next bin, 105 to 112.
  EXPECT_EQ(p.pkeys["CRVAL1"], "100.50000");  // 8 * 12 + 4.5
  EXPECT_EQ(p.pkeys["CRVAL2"], "100.50000");
  EXPECT_EQ(p.pkeys["CDELT1"], "8");
  EXPECT_EQ(p.pkeys["CRPIX1"], "1");
  EXPECT_EQ(p.pkeys["CROTA2"], "0.00000");
  Spectrum q = read_spectrum(f900);
  EXPECT_EQ(q.counts[9], 1);
  EXPECT_EQ(q.pkeys["CRVAL2"], "300.50000");  // bin 38: 8 * 37 + 4.5
}

// The stem is 110 characters long, more than an 80 character FITS header card, and both files must
// still be found under the full name, suffix included.
TEST(Photbinner, LongOutputNamesAreUsedWhole) {
  Job run;
  pb::write_events(run.evt, sample_events());
  pb::write_region_image(run.reg, 100, 100, two_squares());
  const std::string prefix = "spectrum_of_a_region_with_a_long_descriptive_name_" + std::string(60, 'x');
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "evtfile=" + run.evt, "o=" + prefix});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_TRUE(testkit::FitsVerifies(run.out(prefix + "_5.pha")));
  EXPECT_TRUE(testkit::FitsVerifies(run.out(prefix + "_900.pha")));
}

// Both events fall in channel 3 of region 5 with weights 0.5 and 2.0. The count is their sum, 2.5,
// stored as an integer, and the error is the root of the summed squares, sqrt(0.25 + 4) =
// sqrt(4.25). An error column exists only in this weighted case; the unweighted spectrum above has
// none, and POISSERR changes from T to F with it.
TEST(Photbinner, WeightsGiveErrorsFromSquaredWeights) {
  Job run;
  std::vector<Event> ev{{12, 12, 100, 100, 3, 1000, 7, 0.5}, {13, 13, 100, 100, 3, 1000, 7, 2.0}};
  pb::EventListOptions o;
  o.weight_column = true;
  pb::write_events(run.evt, ev, o);
  pb::write_region_image(run.reg, 100, 100, two_squares());
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "evtfile=" + run.evt, "o=w", "specweight=WEIGHT"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  Spectrum p = read_spectrum(run.out("w_5.pha"));
  ASSERT_EQ(p.err.size(), 1024u);
  EXPECT_EQ(p.counts[2], 3);  // 2.5 rounds away from zero
  EXPECT_FLOAT_EQ(p.err[2], std::sqrt(4.25f));
  EXPECT_EQ(p.keys["POISSERR"], "F");
  EXPECT_TRUE(testkit::FitsVerifies(run.out("w_5.pha")));
}

// A text WCS carries no image size, so nxreg and nyreg have to be given. The parenthesised circle
// has no value of its own and paints 1, and the chip list is added to the name, hence t_1_7.pha.
TEST(Photbinner, RegionTextAndTextWcsWithChipFilterAndBinning) {
  Job run;
  std::vector<Event> ev{{12, 12, 100, 100, 3, 1000, 7}, {12, 12, 100, 100, 4, 1000, 7},
                        {12, 12, 100, 100, 3, 1000, 6}};
  pb::write_events(run.evt, ev);
  const std::string wcs = run.dir.write("wcs.par", pb::wcs_text());
  run.go({"regwcs=" + wcs, "reg=circle(12,12,3)", "nxreg=100", "nyreg=100", "evtfile=" + run.evt,
          "o=t", "chip=7", "specbin=2"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.err.find(" --- spectrum will be extracted for CCDs "), std::string::npos);
  const std::string f = run.out("t_1_7.pha");
  ASSERT_TRUE(testkit::file_exists(f)) << run.r.err;
  Spectrum p = read_spectrum(f);
  // Bins of 2 turn 1024 PI channels into 512, and PI 3 and 4 both give (PI - 1) / 2 + 1 = 2 in
  // whole numbers. DETCHANS below still states the unbinned 1024.
  ASSERT_EQ(p.channel.size(), 512u);
  EXPECT_EQ(p.channel[511], 512);
  EXPECT_EQ(p.counts[1], 2);  // PI 3 and 4 both in channel 2; the CCD 6 event filtered
  EXPECT_EQ(p.keys["DETCHANS"], "1024");
  EXPECT_TRUE(testkit::FitsVerifies(f));
}

// The only event lies in region 900, but its energy of 5000 is outside the map window, so that
// region gets no file; region 5 has no event at all. Neither is an error, and the run ends with
// status 0.
TEST(Photbinner, EmptyRegionImageAndPhotonlessRegion) {
  Job run;
  pb::write_events(run.evt, {{35, 35, 100, 100, 3, 5000}});
  pb::write_region_image(run.reg, 100, 100, two_squares());
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "evtfile=" + run.evt, "o=e"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.err.find("  *** Region"), std::string::npos) << run.r.err;
  EXPECT_NE(run.r.err.find(" has no photons"), std::string::npos);
  EXPECT_FALSE(testkit::file_exists(run.out("e_900.pha")));
  EXPECT_FALSE(testkit::file_exists(run.out("e_5.pha")));
}

TEST(Photbinner, MissingParametersAndFatalChecks) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  Job run;
  pb::write_events(run.evt, sample_events());
  pb::write_region_image(run.reg, 100, 100, two_squares());
  const std::string txt = run.dir.write("wcs.par", pb::wcs_text());
  const std::string nokey = run.dir.write("bad.par", "crval1 = 1\n");
  const std::string wide = run.out("wide.fits");
  pb::EventListOptions o;
  o.pi_tlmax = 20000;
  pb::write_events(wide, sample_events(), o);
  // The first four cases add one parameter at a time, which fixes the order in which they are
  // asked for: regwcs, reg, o, evtfile. The bad.par case gives no nxreg either, so its message
  // shows that the WCS keys are read before the size. The Circle case has no o, so the description
  // is painted before the output name is needed, and its status is 2 where the others give 1.
  const std::vector<Case> cases{
      {{}, 1, std::string(" regwcs=?\n")},
      {{"regwcs=" + run.reg}, 1, " reg=?\n"},
      {{"regwcs=" + run.reg, "reg=" + run.reg}, 1, " o=?\n"},
      {{"regwcs=" + run.reg, "reg=" + run.reg, "o=x"}, 1, "evtfile=?\n"},
      {{"regwcs=" + txt, "reg=circle 1 1 1"}, 1, " nxreg=? (or use FITS regwcs)\n"},
      {{"regwcs=" + txt, "reg=circle 1 1 1", "nxreg=10"}, 1, " nyreg=? (or use FITS regwcs)\n"},
      {{"regwcs=" + nokey, "reg=circle 1 1 1"}, 1, " crval2 not found in " + nokey + "\n"},
      {{"regwcs=" + run.reg, "reg=Circle 1 1 1"}, 2, "unkown region type: Circle\n"},
      {{"regwcs=" + run.reg, "reg=" + run.reg, "o=x", "evtfile=" + wide, "maxspecchans=20000",
        "specbin=1"},
       1, std::string("ERROR: a spectrum holds at most 16384 channels")},
      {{"regwcs=" + run.reg, "reg=" + run.reg, "o=x", "evtfile=" + run.evt, "specbin=0"}, 1,
       std::string("ERROR: specbin must be at least 1")},
  };
  for (const Case& c : cases) {
    run.go(c.args);
    EXPECT_EQ(run.r.status, c.status) << c.err_part << run.r.err;
    EXPECT_NE(run.r.err.find(c.err_part), std::string::npos) << c.err_part << "\n" << run.r.err;
  }
}

TEST(Photbinner, TooManyRegionsIsRefusedBeforeReading) {
  Job run;
  pb::write_events(run.evt, sample_events());
  std::vector<double> v(50 * 50);
  // The values 1 to 2500 are all different and stay below the largest region value, 64000, so the
  // number of regions is the only limit exceeded.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i + 1);  // 2500 values
  pb::write_region_image(run.reg, 50, 50, v);
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "o=x", "evtfile=" + run.evt});
  EXPECT_EQ(run.r.status, 1);
  EXPECT_NE(run.r.err.find(" I allow maximum 2100 regions\n"), std::string::npos) << run.r.err;
}

TEST(Photbinner, OutputNeverReplacesAnInput) {
  Job run;
  pb::write_events(run.evt, sample_events());
  pb::write_region_image(run.reg, 100, 100, two_squares());
  // The output name of region 5 is the region image itself.
  const std::string reg5 = run.out("in_5.pha");
  pb::write_region_image(reg5, 100, 100, two_squares());
  // With stem in, region 5 would be written to in_5.pha, the file this run reads as both regwcs
  // and reg.
  run.go({"regwcs=" + reg5, "reg=" + reg5, "o=in", "evtfile=" + run.evt});
  EXPECT_EQ(run.r.status, 1);
  EXPECT_NE(run.r.err.find("is the same file as the input"), std::string::npos) << run.r.err;
  int status = 0;
  util::FitsFile f = util::FitsFile::open(reg5, READONLY, status);
  int naxis = 0;
  // CFITSIO calls return at once when the status is already set, so the single check below covers
  // this call as well.
  fits_get_img_dim(f, &naxis, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(naxis, 2);
}

// The first run has neither a GTI extension in the event list nor a gtifile, and must stop. The
// second takes its intervals from a separate file.
TEST(Photbinner, GtiFromItsOwnFileAndRenormalisedExposure) {
  Job run;
  pb::EventListOptions o;
  o.gti_extension = false;
  pb::write_events(run.evt, sample_events(), o);
  pb::write_region_image(run.reg, 100, 100, two_squares());
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "o=g", "evtfile=" + run.evt});
  EXPECT_EQ(run.r.status, 1);
  EXPECT_NE(run.r.err.find(" GTI file not set and GTI extension not found in the events file\n"),
            std::string::npos)
      << run.r.err;
  const std::string gti = run.out("gti.fits");
  // Each row is one interval: 0 to 50 and 100 to 250, 200 seconds together. Divided by bg_renorm=4
  // this gives the exposure of 50 expected below.
  testkit::write_fits(gti, testkit::ImageHdu{},
                      {testkit::TableHdu{"STDGTI",
                                         {{"START", "1D", "s", {0, 100}, {}},
                                          {"STOP", "1D", "s", {50, 250}, {}}},
                                         {}}});
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "o=g", "evtfile=" + run.evt, "gtifile=" + gti,
          "bg_renorm=4"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("g_5.pha")).keys["EXPOSURE"], "50.000000");
}

}  // namespace

#include "programs/photbinner/photbinner.h"

namespace {

TEST(ReadParWcsKeys, DefaultsAndProjectionCodes) {
  testkit::TempDir dir;
  struct Case {
    std::string ctype;  // empty: no ctype1 line
    std::string code;
  };
  // Without a ctype1 line the code is -TAN. Otherwise it is the text from the fifth character on,
  // so RA---SIN gives -SIN, and RA, being too short, gives blanks and not the default.
  const Case cases[] = {{"", "-TAN"}, {"RA---SIN", "-SIN"}, {"RA", ""}, {"RA---ARC", "-ARC"}};
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir.write("w" + std::to_string(i++) + ".par", pb::wcs_text(c.ctype));
    // The rotation starts at -1 so that the 0.0 expected below can only come from the call.
    double v1 = 0, v2 = 0, p1 = 0, p2 = 0, d1 = 0, d2 = 0, rot = -1;
    std::string code;
    photbinner::read_par_wcs_keys_(path, v1, v2, p1, p2, d1, d2, rot, code);
    EXPECT_EQ(v1, 180.0);
    EXPECT_EQ(v2, 10.0);
    EXPECT_EQ(p1, 50.0);
    EXPECT_EQ(d1, -1e-4);
    EXPECT_EQ(rot, 0.0);
    // The code comes back padded with blanks to 80 characters, so the expected text is padded
    // likewise before comparing.
    ASSERT_EQ(code.size(), 80u);
    std::string want = c.code;
    want.resize(80, ' ');
    EXPECT_EQ(code, want) << c.ctype;
  }
}

TEST(Photbinner, ChipArrayNameChannelBelowTlminAndHalfPixel) {
  Job run;
  // PI 0 lies below TLMIN 1 by less than a bin of 2: channel 1. CCD 3 passes "I".
  // Sky pixels keep their fractions: x = 19.6 rounds to 20, outside the square
  // 10..19, and x = 19.4 to 19, inside it.
  std::vector<Event> ev{{12, 12, 100, 100, 0, 1000, 3}, {12, 12, 100, 100, 1, 1000, 0},
                        {12, 12, 100, 100, 1, 1000, 5}, {19.6, 12, 100, 100, 1, 1000, 0},
                        {19.4, 12, 100, 100, 1, 1000, 0}};
  pb::write_events(run.evt, ev);
  pb::write_region_image(run.reg, 100, 100, two_squares());
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "o=c", "evtfile=" + run.evt, "chips=I",
          "specbin=2"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  const std::string f = run.out("c_5_I.pha");
  ASSERT_TRUE(testkit::file_exists(f)) << run.r.err;
  Spectrum p = read_spectrum(f);
  EXPECT_EQ(p.counts[0], 3);
  EXPECT_TRUE(testkit::FitsVerifies(f));
  // A second run with the same stem replaces the file.
  pb::write_events(run.evt, {ev[0]});
  run.go({"regwcs=" + run.reg, "reg=" + run.reg, "o=c", "evtfile=" + run.evt, "chips=I",
          "specbin=2"});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  // One event remains in the list, so a count of 1 shows that the old spectrum was replaced;
  // adding to it would give 4.
  EXPECT_EQ(read_spectrum(f).counts[0], 1);
}

TEST(Photbinner, RegionImageOfOtherSizeWarnsAndRasterisedSizeFromFitsWcs) {
  Job run;
  pb::write_events(run.evt, sample_events());
  const std::string small = run.out("small.fits");
  std::vector<double> v(40 * 30, 0);
  // Pixels count from 1 and the first axis runs fastest, so (12, 12) on a row of 40 is index 11 *
  // 40 + 11 = 451. The image is written with BITPIX -32, so region values stored as reals must be
  // accepted too.
  v[static_cast<std::size_t>(11 * 40 + 11)] = 3;  // pixel (12, 12)
  pb::write_region_image(small, 40, 30, v, -32);
  pb::write_region_image(run.reg, 100, 100, two_squares());
  // A size difference brings only a warning. The events at (15, 11) miss the single region pixel,
  // and of the two at (12, 12) one is beyond the channels, which leaves one count.
  run.go({"regwcs=" + run.reg, "reg=" + small, "o=s", "evtfile=" + run.evt});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_NE(run.r.err.find(" Warning: \"reg\" and \"regwcs\" image size is different: "),
            std::string::npos)
      << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("s_3.pha")).counts[2], 1);  // the event at (12, 12), PI 3
  // A description on a FITS regwcs of 100 x 100: the event at (50, 50) now counts.
  run.go({"regwcs=" + run.reg, "reg=point 50 50 4", "o=d", "evtfile=" + run.evt});
  ASSERT_EQ(run.r.status, 0) << run.r.err;
  EXPECT_EQ(read_spectrum(run.out("d_4.pha")).counts[2], 1);
}

}  // namespace
