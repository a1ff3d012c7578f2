/*
 * Checks how a pointing travels from parameters or event-file keywords into the geometry layer,
 * and how chip and DET positions convert under it. A typical test resolves the two texts through
 * resolve(), hands them to ini_pixlib_ in a second run_with, and then asks det_of for positions.
 * That order matters: the conversions use the pointing the layer took last, and this state
 * outlives the run_with call that set it. Failures are read from the captured status and error
 * text, so a stopped run does not end the test program.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/read_pixlib_pars.h"
#include "testing/reset/reset_state.h"
#include "testing/run_capture.h"
#include "platform/pixlib/pixlib.h"
#include "testing/fixtures_geometry.h"

using namespace geometry;
using testkit::run_with;

namespace {

// The starting numbers are markers that no test expects as a result: a roll still at -999 or a row
// still at -7 shows that the call left the field alone.
struct Pointing {
  std::string aimpoint, fpsys;
  float roll = -999;
  int firstrow = -7, nrows = -7;
};

// Runs the resolver with words as its parameters and fills p by reference. With the default flags
// neither the roll nor the subarray rows are asked for.
testkit::Outcome resolve(const std::vector<std::string>& words, Pointing& p, int needroll = 0,
                          int needsub = 0) {
  return run_with(words, [&] {
    read_pixlib_pars_work_(p.aimpoint, p.fpsys, needroll, p.roll, needsub, p.firstrow, p.nrows);
  });
}

// The DET position of a chip position under the pointing now in effect.
std::pair<float, float> det_of(short ccd, float cx, float cy) {
  // A failed conversion is not reported separately; it comes back as the pair (-1, -1).
  float x = 0, y = 0;
  chip2det_(cx, cy, ccd, x, y);
  return {x, y};
}

}  // namespace

TEST(Pointing, AimPointByValueFromTheCommandLine) {
  Pointing p;
  // The system name goes in with capitals so that the lower-casing shows in the result.
  auto r = resolve({"aimpoint=-0.78,0,-190.14", "fpsys=FP-1.1"}, p);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.aimpoint, "-0.78,0,-190.14");
  EXPECT_EQ(p.fpsys, "fp-1.1");
  EXPECT_EQ(p.roll, -999);  // untouched without needroll
  EXPECT_EQ(p.firstrow, -7);
  // No words are passed here: the start-up takes the pointing from its two arguments alone.
  r = run_with({}, [&] { EXPECT_EQ(ini_pixlib_(p.aimpoint, p.fpsys), 0); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, " Initializing pixlib for aimpoint -0.78,0,-190.14 and fpsys fp-1.1 ... OK\n");
  const auto got = det_of(7, 300, 400);
  // The same pointing set directly in the layer.
  testkit::reset_all_state();
  // The reset has dropped the first pointing, so the layer is built up again from nothing:
  // geometry, detector, focal-plane system, then aim point.
  ASSERT_EQ(pixlib::pix_init_pixlib("chandra", "geom"), 0);
  ASSERT_EQ(pixlib::pix_set_detector("ACIS"), 0);
  ASSERT_EQ(pixlib::pix_set_fpsys("fp-1.1"), 0);
  ASSERT_EQ(pixlib::pix_set_aimpoint_by_value(-0.78, 0, -190.14), 0);
  // Exact equality is intended. Both routes must hand the layer the same three numbers, so even a
  // small loss in passing them as text would show.
  EXPECT_EQ(det_of(7, 300, 400), got);
}

TEST(Pointing, AimPointByName) {
  Pointing p;
  auto r = resolve({"aimpoint=ACIS-S", "fpsys=fp-1.1"}, p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(p.aimpoint, "acis-s");
  r = run_with({}, [&] { ini_pixlib_(p.aimpoint, p.fpsys); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, " Initializing pixlib for aimpoint acis-s and fpsys fp-1.1 ... OK\n");
  const auto by_name = det_of(7, 300, 400);
  // Only the aim point is set again; detector and focal-plane system stay as ini_pixlib_ left
  // them. Equal positions then mean that "acis-s" and "as1" name the same aim point.
  ASSERT_EQ(pixlib::pix_set_aimpoint("as1"), 0);
  EXPECT_EQ(det_of(7, 300, 400), by_name);
}

TEST(Pointing, ParametersNeedNoEventFile) {
  Pointing p;
  // The named event file does not exist: it is never opened.
  auto r = resolve({"aimpoint=ai1", "fpsys=fp-1.1", "evtfile=/nonexistent/evt.fits"}, p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Pointing, I1AimPointCheckValueAndRoundTrips) {
  auto r = run_with({}, [] { ini_pixlib_("ai1", "fp-1.1"); });
  ASSERT_EQ(r.status, 0);
  // The centre of CCD 3 serves as an absolute check value. The round trips below could not reveal
  // an error that both conversions share.
  const auto d = det_of(3, 512, 512);
  EXPECT_NEAR(d.first, 4576.94, 0.5);
  EXPECT_NEAR(d.second, 4730.43, 0.5);
  for (short ccd = 0; ccd < 10; ++ccd) {
    // The first and last pixels are included, so a position at the edge of a chip must still be
    // assigned to that chip.
    for (float cx : {1.0f, 17.5f, 512.0f, 1000.25f, 1024.0f}) {
      for (float cy : {1.0f, 256.0f, 777.75f, 1024.0f}) {
        const auto det = det_of(ccd, cx, cy);
        float gx = 0, gy = 0;
        // -5 is neither a CCD_ID nor the "no chip" answer, so a call that leaves it unwritten
        // fails.
        int got = -5;
        det2chip_(det.first, det.second, gx, gy, got);
        EXPECT_EQ(got, ccd) << ccd << " " << cx << "," << cy;
        // The DET values pass through 32-bit reals.
        EXPECT_NEAR(gx, cx, 2e-3);
        // Between 4096 and 8192 neighbouring 32-bit reals lie 1/2048, about 0.0005, apart, so 2e-3
        // leaves room for about four such steps.
        EXPECT_NEAR(gy, cy, 2e-3);
      }
    }
  }
}

TEST(Pointing, GapAndBadChipIds) {
  auto r = run_with({}, [] { ini_pixlib_("ai1", "fp-1.1"); });
  ASSERT_EQ(r.status, 0);
  // Row 1024.5 is half a pixel beyond the centre of the last row, which puts both points on chip
  // edges. The point halfway between them falls in the gap.
  const auto e0 = det_of(0, 512, 1024.5f);
  const auto e1 = det_of(1, 512, 1024.5f);
  // The starting values are distinct so that the test can tell the overwritten ccd from chipx and
  // chipy, which must keep 11 and 22.
  float cx = 11, cy = 22;
  int ccd = 5;
  det2chip_((e0.first + e1.first) / 2, (e0.second + e1.second) / 2, cx, cy, ccd);
  EXPECT_EQ(ccd, -1);
  EXPECT_EQ(cx, 11);
  EXPECT_EQ(cy, 22);
  for (short bad : {-1, 10, 200}) EXPECT_EQ(det_of(bad, 512, 512), std::make_pair(-1.0f, -1.0f));
}

TEST(Pointing, EventFileKeywords) {
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits");
  testkit::write_pointed_event_list(evt, testkit::ai1_pointing());
  Pointing p;
  auto r = resolve({"evtfile=" + evt}, p, 1, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(p.fpsys, "fp-1.1");
  EXPECT_FLOAT_EQ(p.roll, 123.25f);
  EXPECT_EQ(p.firstrow, 257);
  EXPECT_EQ(p.nrows, 128);
  double x, y, z;
  // The aim point is compared as three numbers, because its text follows the way the keywords are
  // written in the header.
  ASSERT_EQ(std::sscanf(p.aimpoint.c_str(), "%lf,%lf,%lf", &x, &y, &z), 3) << p.aimpoint;
  EXPECT_DOUBLE_EQ(x, -0.7823482);
  EXPECT_DOUBLE_EQ(y, 0.0);
  EXPECT_DOUBLE_EQ(z, -237.49970907);
  // The search is for any capital letter: an exponent written with E in a keyword must come back
  // as e.
  EXPECT_EQ(p.aimpoint.find_first_of("EABCDFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  // The keyword pointing is the ai1 pointing.
  r = run_with({}, [&] { ini_pixlib_(p.aimpoint, p.fpsys); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, " Initializing pixlib for aimpoint " + p.aimpoint + " and fpsys fp-1.1 ... OK\n");
  const auto d = det_of(3, 512, 512);
  EXPECT_NEAR(d.first, 4576.94, 0.5);
  EXPECT_NEAR(d.second, 4730.43, 0.5);
  // The roll-only entry leaves the subarray rows alone.
  Pointing q;
  r = run_with({"evtfile=" + evt}, [&] { read_pixlib_pars_(q.aimpoint, q.fpsys, 1, q.roll); });
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(q.aimpoint, p.aimpoint);
  EXPECT_FLOAT_EQ(q.roll, 123.25f);
  EXPECT_EQ(q.firstrow, -7);
}

// An event file whose SIM_Y is 0.96 mm: the pointing keeps its sign on the
// way from the keyword to the geometry, and I3's centre lies 39.97 DET
// pixels further along DETX than the ai1 check value (4616.91 from
// 4096.5 + atan(tan(480.44 x 0.492") + 0.96 / 10070) / 0.492").
TEST(Pointing, EventFileSimYKeepsItsSign) {
  testkit::TempDir dir;
  const std::string evt = dir.file("evt.fits");
  testkit::PointingKeys k = testkit::ai1_pointing();
  k.sim_y = 0.96;
  testkit::write_pointed_event_list(evt, k);
  Pointing p;
  auto r = resolve({"evtfile=" + evt}, p);
  ASSERT_EQ(r.status, 0) << r.err;
  double x, y, z;
  ASSERT_EQ(std::sscanf(p.aimpoint.c_str(), "%lf,%lf,%lf", &x, &y, &z), 3) << p.aimpoint;
  EXPECT_DOUBLE_EQ(y, 0.96);
  r = run_with({}, [&] { ini_pixlib_(p.aimpoint, p.fpsys); });
  ASSERT_EQ(r.status, 0) << r.err;
  const auto d = det_of(3, 512, 512);
  // The shift is 0.96 / 10070 radians, about 19.66", or 39.97 pixels of 0.492". With the sign
  // lost, DETX would be 4576.94 - 39.97 = 4536.97, far outside the tolerance.
  EXPECT_NEAR(d.first, 4616.91, 0.5);
  EXPECT_NEAR(d.second, 4730.43, 0.5);
}

// The prefix is matched with its case, before the text is lower-cased. "DET:ASC-FP-1.1" therefore
// loses it, while the same text in small letters keeps it.
TEST(Pointing, FocalPlaneSystemPrefixRemovedOnlyExactly) {
  testkit::TempDir dir;
  const struct {
    const char* acsys3;
    const char* want;
  } cases[] = {{"DET:ASC-FP-1.1", "fp-1.1"}, {"det:asc-fp-1.1", "det:asc-fp-1.1"}, {"FP-1.1", "fp-1.1"}};
  for (const auto& c : cases) {
    testkit::PointingKeys k = testkit::ai1_pointing();
    k.acsys3 = c.acsys3;
    const std::string evt = dir.file("evt.fits");
    testkit::write_pointed_event_list(evt, k);
    Pointing p;
    // The aim point is given as a parameter, so the file has to supply only the focal-plane
    // system.
    auto r = resolve({"aimpoint=ai1", "evtfile=" + evt}, p);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(p.fpsys, c.want);
    // The layer takes both the short name and the raw keyword text.
    r = run_with({}, [&] { ini_pixlib_(p.aimpoint, p.fpsys); });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(Pointing, MissingKeywordsAndParameters) {
  testkit::TempDir dir;
  int serial = 0;
  // Writes an event file that lacks one keyword: erase clears that key in a fresh copy of the ai1
  // pointing. The serial number keeps the files apart, since all of them must exist when the cases
  // run.
  auto without = [&](auto erase) {
    testkit::PointingKeys k = testkit::ai1_pointing();
    erase(k);
    const std::string evt = dir.file(std::to_string(++serial) + "_evt.fits");
    testkit::write_pointed_event_list(evt, k);
    return evt;
  };
  const std::string no_simz = without([](auto& k) { k.sim_z.reset(); });
  const std::string no_simx = without([](auto& k) { k.sim_x.reset(); });
  const std::string no_simy = without([](auto& k) { k.sim_y.reset(); });
  const std::string no_acsys = without([](auto& k) { k.acsys3.reset(); });
  const std::string no_roll = without([](auto& k) { k.roll_nom.reset(); });
  const std::string no_first = without([](auto& k) { k.firstrow.reset(); });
  const std::string no_nrows = without([](auto& k) { k.nrows.reset(); });

  struct Case {
    std::vector<std::string> words;
    int needroll, needsub;
    std::string err;
  };
  // The first case lacks both settings and expects the aimpoint message, which fixes the order of
  // the checks: aim point before focal-plane system.
  const std::vector<Case> cases = {
      {{}, 0, 0, "\nERROR: Neither -aimpoint nor -evtfile is set\n"},
      {{"fpsys=fp-1.1"}, 0, 0, "\nERROR: Neither -aimpoint nor -evtfile is set\n"},
      {{"aimpoint=ai1"}, 0, 0, "\nERROR: Neither -fpsys nor -evtfile is set\n"},
      {{"aimpoint=ai1", "fpsys=fp-1.1"}, 1, 0, "\nERROR: Roll required but -evtfile is uneset\n"},
      {{"aimpoint=ai1", "fpsys=fp-1.1"}, 0, 1, "\nERROR: SUBARRAYS required but -evtfile is uneset\n"},
      {{"evtfile=" + no_simz}, 0, 0,
       " SIM_Z keyword is not found in the events file\n please set amipoint manually\n"},
      {{"evtfile=" + no_simx}, 0, 0,
       " SIM_X keyword is not found in the events file\n please set amipoint manually\n"},
      {{"evtfile=" + no_simy}, 0, 0,
       " SIM_Y keyword is not found in the events file\n please set amipoint manually\n"},
      {{"evtfile=" + no_acsys}, 0, 0,
       " ACSYS3 keyword is not found in the events file\n please set FP system manually\n"},
  };
  for (const Case& c : cases) {
    Pointing p;
    const auto r = resolve(c.words, p, c.needroll, c.needsub);
    // The expected message is printed on failure to identify the case in the table.
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }

  Pointing p;
  auto r = resolve({"evtfile=" + no_roll}, p, 1, 0);
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 tests for a prefix. What follows the file name is left open.
  EXPECT_EQ(r.err.rfind("ROLL_NOM: " + no_roll + ": ", 0), 0u) << r.err;

  // One missing keyword discards the other as well. The first file still has NROWS = 128 and the
  // second FIRSTROW = 257, yet both must yield rows 1 and 1023.
  for (const std::string& f : {no_first, no_nrows}) {
    Pointing q;
    r = resolve({"evtfile=" + f}, q, 0, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, " WARNING: subarray info not found: assume no subarray\n");
    EXPECT_EQ(q.firstrow, 1);
    EXPECT_EQ(q.nrows, 1023);
  }
}

TEST(Pointing, EventFileAndExtensionFailures) {
  testkit::TempDir dir;
  const std::string missing = dir.file("absent.fits");
  Pointing p;
  auto r = resolve({"evtfile=" + missing}, p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(missing + ": ", 0), 0u) << r.err;

  const std::string evt2 = dir.file("evt2.fits");
  // The table is named EVT2, so the default extension EVENTS is not found and the run stops;
  // naming it through eventsname makes the same file usable.
  testkit::write_pointed_event_list(evt2, testkit::ai1_pointing(), "EVT2");
  r = resolve({"evtfile=" + evt2}, p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(evt2 + ": ", 0), 0u) << r.err;
  r = resolve({"evtfile=" + evt2, "eventsname=EVT2"}, p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(p.fpsys, "fp-1.1");
}

TEST(Pointing, StartUpFailures) {
  const struct {
    const char* aim;
    const char* sys;
    // The text expected after the progress line. A bad system is reported by its own name, a bad
    // aim point by the aim point, including a list of two numbers instead of three.
    const char* tail;
  } cases[] = {
      {"ai1", "fp-9", "ERROR could not initialize pixlib for fp-9\n"},
      {"nowhere", "fp-1.1", "ERROR could not initialize pixlib for aim point nowhere\n"},
      {"1,2", "fp-1.1", "ERROR could not initialize pixlib for aim point 1,2\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_with({}, [&] { ini_pixlib_(c.aim, c.sys); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(" Initializing pixlib for aimpoint ") + c.aim + " and fpsys " + c.sys +
                         " ... " + c.tail);
  }
  // The texts are cut to 80 characters.
  const std::string long_aim = "ai1" + std::string(100, 'x');
  // The name has 103 characters and 80 remain, "ai1" and 77 x's, both in the progress line and in
  // the error.
  const auto r = run_with({}, [&] { ini_pixlib_(long_aim, "fp-1.1"); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " Initializing pixlib for aimpoint " + long_aim.substr(0, 80) +
                       " and fpsys fp-1.1 ... ERROR could not initialize pixlib for aim point " +
                       long_aim.substr(0, 80) + "\n");
}

TEST(Pointing, RealEventFile) {
  SKIP_WITHOUT_REALDATA("chandra_events_acis7.fits");
  const std::string evt = testkit::realdata_dir() + "/chandra_events_acis7.fits";
  Pointing p;
  auto r = resolve({"evtfile=" + evt}, p, 1, 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The keyword texts as they stand in the header, lower-cased.
  EXPECT_EQ(p.aimpoint, "-6.8282252473119e-01,0.0000000000000e+00,-1.9014258036517e+02");
  EXPECT_EQ(p.fpsys, "fp-1.1");
  EXPECT_FLOAT_EQ(p.roll, 41.960152007158f);
  EXPECT_EQ(p.firstrow, 449);
  EXPECT_EQ(p.nrows, 128);
  r = run_with({}, [&] { ini_pixlib_(p.aimpoint, p.fpsys); });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, " Initializing pixlib for aimpoint " + p.aimpoint + " and fpsys fp-1.1 ... OK\n");
  // An S3 observation near the S3 aim point: S3 lies across the middle of DET.
  const auto d = det_of(7, 512, 512);
  // The tolerances differ because the position along the row of S chips may lie well off the
  // centre, while across the row it must be close.
  EXPECT_NEAR(d.first, 4096.5, 400);
  EXPECT_NEAR(d.second, 4096.5, 100);
  float cx = 0, cy = 0;
  // Starts at the "no chip" answer, so the check passes only if the call writes 7.
  int ccd = -1;
  det2chip_(d.first, d.second, cx, cy, ccd);
  EXPECT_EQ(ccd, 7);
}
