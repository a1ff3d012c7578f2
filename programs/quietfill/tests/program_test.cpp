// The built program on small background lists, aspect tables and GTIs.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "geometry/read_pixlib_pars.h"
#include "programs/quietfill/quietfill.h"
#include "testing/fits_read.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_geometry.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_quietfill.h"
#include "testing/testkit.h"
#include "util/format.h"
#include "util/row_blocks.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// The first text on standard output. Exact comparisons of r.out start from this constant, so a
// changed version text needs an edit only here.
const std::string kBanner = "\n This is quietfill v280909\n\n";

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Aspect rows matched to the single GTI, 100 to 200, that Scene::write makes. The first and last
// rows hold 9s and 8s in every value, far from the small numbers between them, so that drawing one
// of them by mistake shows in the sky coordinates.
testkit::AspectRecords five_records() {
  testkit::AspectRecords a;
  // 100 lies on the GTI start and 250 outside: three records are good.
  a.time = {100, 150, 160, 170, 250};
  a.xoff = {9, 1.5, -2.25, 0.75, 8};
  a.yoff = {9, -0.5, 1.25, 2.5, 8};
  a.roll = {9, 0.01, -0.02, 0.03, 8};
  a.stf_y = {9, 0.1, 0.2, -0.1, 8};
  a.stf_z = {9, -0.05, 0.0, 0.15, 8};
  return a;
}

// The three columns are parallel, one entry per event. Every CCD id is in 0 to 9 and every chip
// coordinate in 1 to 1024, so each event converts; tests that need a bad event overwrite single
// entries by index.
testkit::BackgroundEvents ten_events() {
  testkit::BackgroundEvents b;
  b.ccd = {7, 7, 7, 3, 3, 6, 7, 2, 7, 3};
  b.chipx = {10, 500, 1000, 20, 600, 300, 512, 900, 77, 1024};
  b.chipy = {10, 500, 20, 1000, 600, 800, 512, 100, 888, 1};
  return b;
}

struct Scene {
  testkit::TempDir dir;
  std::string evt, asp, bg, gti;
  Lines params;
  testkit::AspectRecords aspect = five_records();
  testkit::BackgroundEvents events = ten_events();

  void write() {
    evt = dir.path() + "/evt.fits";
    asp = dir.path() + "/asp.fits";
    bg = dir.path() + "/bg.fits";
    gti = dir.path() + "/gti.fits";
    testkit::write_pointed_event_list(evt, testkit::ai1_pointing());
    testkit::write_quietfill_aspect(asp, aspect);
    testkit::write_background(bg, events);
    testkit::gti::write_gti(gti, {100.0}, {200.0});
    params = {{"evt_file", evt}, {"aoff1_file", asp}, {"bg_file", bg}, {"gti_file", gti}};
  }
  testkit::RunResult run(const Lines& p) const {
    const std::string par = dir.write("run.par", testkit::par_text(p));
    testkit::RunOptions opt;
    opt.cwd = dir.path();
    return testkit::run({testkit::program_path("programs/quietfill/quietfill"), par}, opt);
  }
  testkit::RunResult run() const { return run(params); }
};

// Parallel columns, one entry per event in row order, in the same single precision as the values
// read back from the file.
struct Expected {
  std::vector<float> detx, dety, x, y;
};

// What the run must give: DET from the geometry layer, sky from the records
// inside the GTI drawn in the generator's order.
Expected expected(const testkit::AspectRecords& a, const testkit::BackgroundEvents& b,
                  float xshift_arcsec = 0, float yshift_arcsec = 0) {
  // The detector values come from the geometry namespace and not from quietfill::chip2det_, so
  // that step is compared with a separate routine. The sky step calls quietfill's own urand_,
  // pick_record and det2sky_; it therefore checks which record each event gets and what is added,
  // not the formulas themselves. The geometry layer must be started before the first chip2det_
  // call below.
  const auto p = testkit::ai1_pointing();
  geometry::ini_pixlib_(quietfill::aimpoint_text(static_cast<float>(*p.sim_x),
                                                 static_cast<float>(*p.sim_y),
                                                 static_cast<float>(*p.sim_z)),
                        *p.acsys3);
  struct Rec {
    float xo, yo, roll, sy, sz;
  };
  std::vector<Rec> good;
  // The roll column holds offsets from the nominal roll. Both are narrowed to float before they
  // are added, because a sum made in double could differ in its last bit and the comparison with
  // the file is exact.
  const float roll_nom = static_cast<float>(a.roll_nom);
  // Both ends are excluded, so records at exactly 100 or 200 are dropped. The order of the kept
  // records matters, as the draw picks them by position.
  for (std::size_t i = 0; i < a.time.size(); ++i)
    if (a.time[i] > 100.0 && a.time[i] < 200.0)
      good.push_back({static_cast<float>(a.xoff[i]), static_cast<float>(a.yoff[i]),
                      static_cast<float>(a.roll[i]) + roll_nom, static_cast<float>(a.stf_y[i]),
                      static_cast<float>(a.stf_z[i])});
  // Arcseconds become sky pixels at 0.492 arcsec per pixel: a shift of 4.92 is 10 pixels.
  const float xs = xshift_arcsec / 0.492f, ys = yshift_arcsec / 0.492f;
  Expected e;
  std::int32_t iy = 111;
  for (std::size_t i = 0; i < b.ccd.size(); ++i) {
    // An event without a usable chip keeps -1, -1, and that pair still goes through det2sky_. Its
    // x and y are thus computed like the others and are not markers.
    float dx = -1.0f, dy = -1.0f;
    if (b.ccd[i] >= 0 && b.ccd[i] <= 9)
      geometry::chip2det_(static_cast<float>(b.chipx[i]), static_cast<float>(b.chipy[i]),
                          static_cast<short>(b.ccd[i]), dx, dy);
    // One number is drawn for each event, also for one off the chips; leaving a draw out would
    // change the record of every later event. The first draw from 111 is about 0.5527, and with
    // three records 0.5527 x 3 + 1 = 2.66 picks record 2. Records count from 1, hence j - 1 below,
    // and at least one good record is required.
    const int j = quietfill::pick_record(quietfill::urand_(iy), static_cast<int>(good.size()));
    const Rec& r = good[static_cast<std::size_t>(j - 1)];
    float x = 0, y = 0;
    quietfill::det2sky_(dx, dy, r.xo, r.yo, r.roll, r.sy, r.sz, x, y);
    e.detx.push_back(dx);
    e.dety.push_back(dy);
    e.x.push_back(x + xs);
    e.y.push_back(y + ys);
  }
  return e;
}

void expect_coordinates(const std::string& bg, const Expected& e) {
  EXPECT_EQ(testkit::read_float_column(bg, "EVENTS", "detx"), e.detx);
  EXPECT_EQ(testkit::read_float_column(bg, "EVENTS", "dety"), e.dety);
  EXPECT_EQ(testkit::read_float_column(bg, "EVENTS", "x"), e.x);
  EXPECT_EQ(testkit::read_float_column(bg, "EVENTS", "y"), e.y);
}

TEST(Quietfill, TenEventsThreeGoodRecords) {
  Scene s;
  s.write();
  const auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kBanner);
  // The pieces that ini_pixlib_ writes must join into exactly these lines, with the blanks gone
  // from the aimpoint. POINTS is the number of records inside the GTI. Progress belongs on
  // standard error, which leaves standard output with the banner alone.
  EXPECT_EQ(r.err,
            " Initializing pixlib for aimpoint -0.7823,0.0000,-237.4997\n"
            " and fpsys DET:ASC-FP-1.1 ... OK\n"
            " POINTS : 3\n");
  const Expected e = expected(s.aspect, s.events);
  expect_coordinates(s.bg, e);
  // Every event is on a chip and takes one of the three good records.
  for (float v : e.detx) EXPECT_GT(v, 0.0f);
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

// The values are the 32-bit ones: RA_NOM 83.6 is written as 83.599998.
TEST(Quietfill, SkyKeywordsOfTheNominalPointing) {
  Scene s;
  s.write();
  ASSERT_EQ(s.run().status, 0);
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"TCTYP6", "'RA---TAN'"},   {"TCRVL6", "83.599998"},       {"TCRPX6", "4096.5"},
      {"TCDLT6", "-1.3666667E-04"}, {"TCTYP7", "'DEC--TAN'"},    {"TCRVL7", "22.000000"},
      {"TCRPX7", "4096.5"},       {"TCDLT7", "1.3666667E-04"},   {"RA_NOM", "83.599998"},
      {"DEC_NOM", "22.000000"},   {"ROLL_NOM", "30.000000"}};
  for (const auto& [k, v] : keys) EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", k), v) << k;
}

// Replaces the file's whole content. An ASSERT needs a function returning void, and a failing one
// leaves only this helper, not the test that called it.
void put_bytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  ASSERT_EQ(std::fclose(f), 0);
}

TEST(Quietfill, RepeatableRuns) {
  Scene s;
  s.write();
  const std::string before = testkit::read_file(s.bg);
  ASSERT_EQ(s.run().status, 0);
  const std::string first = testkit::read_file(s.bg);
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
  put_bytes(s.bg, before);
  ASSERT_EQ(s.run().status, 0);
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
  EXPECT_EQ(testkit::read_file(s.bg), first);
}

TEST(Quietfill, BoundaryTimeIsNotGood) {
  Scene s;
  // Only the record on the GTI start and the one outside it are left.
  s.aspect.time = {100, 200, 250, 150, 99};
  s.write();
  const auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.err, " POINTS : 1\n"));
  expect_coordinates(s.bg, expected(s.aspect, s.events));
}

TEST(Quietfill, OldParameterNames) {
  Scene s;
  s.write();
  // evtfile, aspfile and gtifile stand in for evt_file, aoff1_file and gti_file and must lead to
  // the same coordinates; bg_file has the same name in both sets.
  const auto r = s.run({{"evtfile", s.evt}, {"aspfile", s.asp}, {"bg_file", s.bg}, {"gtifile", s.gti}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner);
  expect_coordinates(s.bg, expected(s.aspect, s.events));
}

TEST(Quietfill, ShiftOfTheSkyCoordinates) {
  Scene s;
  s.write();
  Lines p = s.params;
  p.push_back({"bg_x_shift", "4.92"});
  const auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out;
  // Both shifts are printed with two decimals as soon as one of them is set; the one not given
  // appears as 0.00.
  EXPECT_EQ(r.out, kBanner + " Will shift background sky coords by    4.92    0.00 arcsec\n");
  const Expected e = expected(s.aspect, s.events, 4.92f, 0.0f);
  expect_coordinates(s.bg, e);
  const Expected plain = expected(s.aspect, s.events);
  // 4.92 / 0.492 = 10 pixels. The tolerance is needed because floats between 4096 and 8192 are
  // about 0.0005 apart, so each sum is rounded before the difference is taken.
  for (std::size_t i = 0; i < e.x.size(); ++i) EXPECT_NEAR(e.x[i] - plain.x[i], 10.0f, 1e-3f);
}

TEST(Quietfill, ZeroShiftsWriteNothing) {
  Scene s;
  s.write();
  Lines p = s.params;
  // A shift counts by its value and not by its presence: "0" and "0.0" must leave out the message
  // about shifting.
  p.push_back({"bg_x_shift", "0"});
  p.push_back({"bg_y_shift", "0.0"});
  const auto r = s.run(p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner);
}

TEST(Quietfill, XColumnTwelve) {
  Scene s;
  s.events.fillers = 6;
  s.write();
  ASSERT_EQ(s.run().status, 0);
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCTYP12"), "'RA---TAN'");
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCRVL12"), "83.599998");
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCRPX12"), "4096.5");
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCDLT12"), "-1.3666667E-04");
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCTYP13"), "'DEC--TAN'");
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

TEST(Quietfill, OffChipEventKeepsMinusOne) {
  Scene s;
  s.events.ccd[2] = 12;   // no such chip
  s.events.ccd[4] = -1;   // a null CCD_ID
  s.write();
  ASSERT_EQ(s.run().status, 0);
  const Expected e = expected(s.aspect, s.events);
  // The first two checks are on the expected values, to make sure the helper itself left both
  // events at -1. The comparison with the file then also covers the events after them, which must
  // keep their own draws.
  EXPECT_EQ(e.detx[2], -1.0f);
  EXPECT_EQ(e.dety[4], -1.0f);
  expect_coordinates(s.bg, e);
}

TEST(Quietfill, CreatorMissingOrOther) {
  // A creator other than asp_apply_sim must not stop the run; the next test has the one that does.
  for (const char* creator : {"", "asp_offsets - 1.0"}) {
    Scene s;
    if (*creator) s.aspect.creator = creator;
    s.write();
    EXPECT_EQ(s.run().status, 0) << creator;
  }
}

// Runs that stop before the first write leave the background list as it was.

TEST(Quietfill, AspApplySimOutputRefused) {
  Scene s;
  s.aspect.creator = "asp_apply_sim - 4.2";
  s.write();
  const std::string before = testkit::read_file(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner +
                       "\n It appears that the aoff file has been processed by asp_apply_sim. "
                       "Quietfill\n now needs the original file, please change the aoff1_file "
                       "parameter.\n");
  EXPECT_EQ(testkit::read_file(s.bg), before);
}

TEST(Quietfill, UseTimeRefused) {
  Scene s;
  s.write();
  const std::string before = testkit::read_file(s.bg);
  Lines p = s.params;
  p.push_back({"use_time", "yes"});
  const auto r = s.run(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "  use_time not yet implemented\n");
  EXPECT_EQ(testkit::read_file(s.bg), before);
}

TEST(Quietfill, UseTimeWithoutEventsWritesKeywords) {
  Scene s;
  s.events = {};
  s.write();
  Lines p = s.params;
  p.push_back({"use_time", "y"});
  const auto r = s.run(p);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCTYP6"), "'RA---TAN'");
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

TEST(Quietfill, GeometryStartFailure) {
  Scene s;
  s.write();
  auto p = testkit::ai1_pointing();
  p.acsys3 = "DET:ASC-XX-9";
  testkit::write_pointed_event_list(s.evt, p);
  const std::string before = testkit::read_file(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + " (Check your CIAO setup)\n");
  EXPECT_EQ(r.err,
            " Initializing pixlib for aimpoint -0.7823,0.0000,-237.4997\n"
            " and fpsys DET:ASC-XX-9 ...  ERROR: could not initialize pixlib for DET:ASC-XX-9\n");
  EXPECT_EQ(testkit::read_file(s.bg), before);
}

TEST(Quietfill, NoRecordInsideTheGti) {
  Scene s;
  s.aspect.time = {100, 200, 250, 50, 300};
  s.write();
  const std::string before = testkit::read_file(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "  Aspect file does not have any points inside GTI.\n");
  EXPECT_TRUE(contains(r.err, " POINTS : 0\n"));
  EXPECT_EQ(testkit::read_file(s.bg), before);
}

TEST(Quietfill, MissingParameters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"evt_file", " Please provide parameter evt_file.\n"},
      {"aoff1_file", " Please provide parameter aoff1_file.\n"},
      {"bg_file", " Please provide parameter bg_file.\n"}};
  // Each case leaves out one required parameter and keeps the rest. ends_with requires the message
  // to be the last thing printed, so the run must not go on after it.
  for (const auto& [drop, message] : cases) {
    Scene s;
    s.write();
    Lines p;
    for (const auto& l : s.params)
      if (l.first != drop) p.push_back(l);
    const auto r = s.run(p);
    EXPECT_EQ(r.status, 1) << drop;
    EXPECT_TRUE(r.out.ends_with(message)) << drop << ": " << r.out;
  }
}

TEST(Quietfill, UnreadableParameterFile) {
  testkit::TempDir dir;
  testkit::RunOptions opt;
  opt.cwd = dir.path();
  // none.par is never created. No scene is needed, because the run must stop right after the
  // banner, before it looks for an input.
  const auto r = testkit::run({testkit::program_path("programs/quietfill/quietfill"),
                               dir.path() + "/none.par"},
                              opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + " Cannot open or read parameter file.\n");
}

TEST(Quietfill, FitsErrorsNameTheFile) {
  // Points one of the three files at a time to a path that does not exist. The message must carry
  // exactly that path, which shows that the error is tied to the file being opened and not to
  // another one.
  for (const char* which : {"evt", "asp", "bg"}) {
    Scene s;
    s.write();
    Lines p = s.params;
    const std::string missing = s.dir.path() + "/missing.fits";
    for (auto& l : p)
      if ((l.first == "evt_file" && std::string(which) == "evt") ||
          (l.first == "aoff1_file" && std::string(which) == "asp") ||
          (l.first == "bg_file" && std::string(which) == "bg"))
        l.second = missing;
    const auto r = s.run(p);
    EXPECT_EQ(r.status, 1) << which;
    EXPECT_TRUE(contains(r.out, " fitsio error <could not open the named file> on file\n   " +
                                    missing + "\n"))
        << which << r.out;
  }
}

TEST(Quietfill, MissingOutputColumnLeavesTheListUntouched) {
  Scene s;
  s.events.with_y = false;
  s.write();
  const std::string before = testkit::read_file(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " fitsio error <named column not found> on file\n   " + s.bg + "\n"))
      << r.out;
  EXPECT_EQ(testkit::read_file(s.bg), before);
}

TEST(Quietfill, DefaultParameterFileName) {
  Scene s;
  s.write();
  // Started without an argument, the program takes quietfill.par from its working directory, so
  // the file must be in the folder that opt.cwd names.
  s.dir.write("quietfill.par", testkit::par_text(s.params));
  testkit::RunOptions opt;
  opt.cwd = s.dir.path();
  const auto r = testkit::run({testkit::program_path("programs/quietfill/quietfill")}, opt);
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace

namespace {

// A background list of 6000001 zero rows (chip 0 at chip (0, 0)) whose last
// row carries DETX = DETY = X = Y = 777.
void write_oversized_background(const std::string& path) {
  fitsfile* f = nullptr;
  int status = 0;
  // fits_create_file refuses a file that exists, and Scene::write has already put a list under
  // this name.
  std::remove(path.c_str());
  fits_create_file(&f, path.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  const char* names[] = {"ccd_id", "chipx", "chipy", "detx", "dety", "x", "y"};
  const char* forms[] = {"1I", "1I", "1I", "1E", "1E", "1E", "1E"};
  fits_create_tbl(f, BINARY_TBL, 0, 7, const_cast<char**>(names), const_cast<char**>(forms),
                  nullptr, "EVENTS", &status);
  const LONGLONG rows = quietfill::kMaxEvents + 1;
  fits_insert_rows(f, 0, rows, &status);
  float v = 777.0f;
  // Columns 4 to 7 are detx, dety, x and y. Only the row one past the limit is written; the
  // inserted rows before it stay zero, so any non-zero value there comes from the run.
  for (int col = 4; col <= 7; ++col) fits_write_col(f, TFLOAT, col, rows, 1, 1, &v, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
}

TEST(Quietfill, RowsBeyondTheLimitKeepTheirCoordinates) {
  Scene s;
  s.write();
  write_oversized_background(s.bg);
  const auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "  Number of events 6000001 > maxn, increase maxn in the code. "
                             "Proceeding...\n");
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, (s.bg + "[EVENTS]").c_str(), READONLY, &status);
  float last[4] = {0, 0, 0, 0}, first[4] = {0, 0, 0, 0};
  for (int col = 4; col <= 7; ++col) {
    fits_read_col(f, TFLOAT, col, quietfill::kMaxEvents + 1, 1, 1, nullptr, &last[col - 4],
                  nullptr, &status);
    fits_read_col(f, TFLOAT, col, quietfill::kMaxEvents, 1, 1, nullptr, &first[col - 4], nullptr,
                  &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(last[k], 777.0f) << k;
    EXPECT_NE(first[k], 0.0f) << k;
  }
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCTYP6"), "'RA---TAN'");
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "ROLL_NOM"), "30.000000");
}

}  // namespace

namespace {

TEST(Quietfill, AspectRowsBeyondTheLimitAreIgnored) {
  Scene s;
  // Only the row after the limit lies inside the GTI.
  const std::size_t rows = static_cast<std::size_t>(quietfill::kMaxAsp) + 1;
  s.aspect.time.assign(rows, 50.0);
  // Row 1500001 is the only one at a good time. If it were read, POINTS would be 1 and the run
  // would go on instead of stopping.
  s.aspect.time.back() = 150.0;
  // The columns are parallel, so each must get the new row count along with time.
  for (auto* c : {&s.aspect.xoff, &s.aspect.yoff, &s.aspect.roll, &s.aspect.stf_y,
                  &s.aspect.stf_z})
    c->assign(rows, 0.0);
  s.write();
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner +
                       "  Number of records 1500001 > maxasp, increase maxasp in the code. "
                       "Proceeding...\n  Aspect file does not have any points inside GTI.\n");
  EXPECT_TRUE(contains(r.err, " POINTS : 0\n"));
}

}  // namespace

namespace {

TEST(Quietfill, UnopenableGtiFileStops) {
  Scene s;
  s.write();
  const std::string before = testkit::read_file(s.bg);
  Lines p = s.params;
  for (auto& l : p)
    if (l.first == "gti_file") l.second = s.dir.path() + "/nogti";
  const auto r = s.run(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " read_ggti: cannot open gti file, tried fits and ascii:\n")) << r.out;
  EXPECT_EQ(testkit::read_file(s.bg), before);
}

// A GTI file that begins as a FITS file but cannot be read as one: the
// reason and the file come before the line of an empty GTI file.
TEST(Quietfill, DamagedFitsGtiFileIsNamedWithTheReason) {
  struct Damage {
    const char* card;  // put into the primary header; nullptr: the file is cut instead
    std::string reason;
  };
  for (const Damage& d :
       {Damage{nullptr, "the gti file is a FITS file cut short: 1500 bytes, less than one 2880-byte block"},
        Damage{"BITPIX  =                  NaN",
               "the primary header of the gti file cannot be read: illegal BITPIX keyword value"}}) {
    SCOPED_TRACE(d.reason);
    Scene s;
    s.write();
    if (d.card) {
      testkit::put_header_card(s.gti, 1, d.card);
    } else {
      s.dir.write("gti.fits", testkit::read_file(s.gti).substr(0, 1500));
    }
    s.dir.write("run.par", testkit::par_text(s.params));
    std::vector<std::string> files;
    for (const std::string& n : testkit::folder_names(s.dir.path())) files.push_back(s.dir.file(n));
    const testkit::FileSnapshot before(files);
    const std::vector<std::string> names = testkit::folder_names(s.dir.path());
    const auto r = s.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, " read_ggti: " + d.reason + "\n " + s.gti +
                                    "\n read_ggti: gti_file is empty? exiting.\n"))
        << r.out;
    EXPECT_TRUE(before.Unchanged());
    EXPECT_EQ(testkit::folder_names(s.dir.path()), names);
  }
}

TEST(Quietfill, TextGtiAndNoGti) {
  Scene s;
  s.write();
  Lines p = s.params;
  for (auto& l : p)
    if (l.first == "gti_file") l.second = s.dir.write("gti.txt", "100 200\n");
  // The text file gives the same interval as gti.fits, so the same three records and the same
  // coordinates are expected.
  auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out;
  expect_coordinates(s.bg, expected(s.aspect, s.events));

  // Without a GTI file every record counts.
  Scene all;
  // A fresh scene is used because the first run has already rewritten its list. All five records
  // count here, also those at 100 and 250 that the interval would exclude.
  all.write();
  Lines q;
  for (const auto& l : all.params)
    if (l.first != "gti_file") q.push_back(l);
  r = all.run(q);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + " no gti_file provided, assuming all times are good\n");
  EXPECT_TRUE(contains(r.err, " POINTS : 5\n"));
}

}  // namespace

// ---- The background list is replaced whole or left as it was ----

namespace {

// The names in the scene's folder but the parameter file each run writes.
std::vector<std::string> scene_files(const Scene& s) {
  // run.par is left out because it is written between the two listings that tests compare. Any
  // other new name, such as a temporary file left behind, makes them differ.
  std::vector<std::string> names;
  for (const std::string& n : testkit::folder_names(s.dir.path()))
    if (n != "run.par") names.push_back(n);
  return names;
}

long long size_of(const std::string& path) { return static_cast<long long>(testkit::read_file(path).size()); }

TEST(QuietfillWhole, FullDiskLeavesTheListAsItWas) {
  Scene s;
  s.write();
  // The sky keywords need a further header block: the list must grow.
  const long long size = size_of(s.bg);
  const testkit::FileSnapshot before({s.bg, s.evt, s.asp, s.gti});
  const auto names = scene_files(s);
  const std::string par = s.dir.write("run.par", testkit::par_text(s.params));
  testkit::RunOptions opt;
  opt.cwd = s.dir.path();
  // The limit equals the present size of the list, so a longer version of it cannot be written to
  // the end.
  opt.file_size_limit = size;
  const auto r = testkit::run({testkit::program_path("programs/quietfill/quietfill"), par}, opt);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, " fitsio error <")) << r.out;
  EXPECT_TRUE(contains(r.out, "   " + s.bg + "\n")) << r.out;
  // The failed run must leave the contents of all four inputs as they were and no partial file
  // beside them.
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(scene_files(s), names);
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
  // The same run without the limit does grow the list.
  ASSERT_EQ(s.run().status, 0);
  // Without this check the test could also pass on a list that never had to grow, and the limit
  // would have proved nothing.
  EXPECT_GT(size_of(s.bg), size);
}

// One column given an unsuitable form. column is both the key of the fixture's tforms and the name
// expected in the message; tform is written to the file and must be quoted back unchanged.
struct BadColumn {
  const char* file;  // "bg" or "asp"
  const char* column;
  const char* tform;
};

// Every column is checked where it is found, before anything is written: a
// text or vector column, or a byte column for coordinates.
TEST(QuietfillWhole, ColumnsOfTheWrongKindAreRefusedBeforeAnyChange) {
  const std::vector<BadColumn> cases = {
      {"bg", "x", "1B"},          {"bg", "x", "1A"},        {"bg", "detx", "8A"},
      {"bg", "detx", "2E"},       {"bg", "x", "2E"},        {"bg", "y", "1B"},
      {"bg", "dety", "3D"},       {"bg", "ccd_id", "2I"},   {"bg", "ccd_id", "4A"},
      {"bg", "chipx", "4A"},      {"bg", "chipy", "6A"},    {"bg", "chipy", "1A"},
      {"asp", "x_offsets", "2E"}, {"asp", "time", "20A"},   {"asp", "stf_z", "2D"},
      {"asp", "roll_offsets", "8A"}};
  for (const BadColumn& c : cases) {
    const std::string what = std::string(c.file) + " " + c.column + " " + c.tform;
    Scene s;
    if (std::string(c.file) == "bg")
      s.events.tforms[c.column] = c.tform;
    else
      s.aspect.tforms[c.column] = c.tform;
    s.write();
    const testkit::FileSnapshot before({s.bg, s.evt, s.asp, s.gti});
    const auto names = scene_files(s);
    const auto r = s.run();
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
    const std::string file = std::string(c.file) == "bg" ? s.bg : s.asp;
    // Only the start of the message is compared, up to the comma; the file named must be the one
    // that holds the column.
    EXPECT_TRUE(contains(r.out, std::string(" ERROR: column ") + c.column + " of " + file +
                                    " has TFORM " + c.tform + ","))
        << what << "\n" << r.out;
    EXPECT_TRUE(before.Unchanged()) << what;
    EXPECT_EQ(scene_files(s), names) << what;
  }
}

// Scalar columns of other numeric types are read and written with conversion.
TEST(QuietfillWhole, OtherNumericColumnTypesAreConverted) {
  Scene s;
  s.events.tforms = {{"ccd_id", "1J"}, {"chipx", "1E"}, {"chipy", "1D"},
                     {"detx", "1D"}, {"x", "1D"}, {"y", "1J"}};
  s.aspect.tforms = {{"x_offsets", "1D"}, {"time", "1E"}};
  s.write();
  const auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Expected e = expected(s.aspect, s.events);
  EXPECT_EQ(testkit::read_float_column(s.bg, "EVENTS", "detx"), e.detx);
  EXPECT_EQ(testkit::read_float_column(s.bg, "EVENTS", "x"), e.x);
  const auto y = testkit::read_float_column(s.bg, "EVENTS", "y");
  ASSERT_EQ(y.size(), e.y.size());
  // cfitsio turns each value into the nearest integer below or above it.
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], e.y[i], 1.0f) << i;
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

// A list cut short (a copy that stopped) is refused and never grown: a list
// opened for writing would be extended by cfitsio when it is closed.
TEST(QuietfillWhole, CutListIsRefusedAndKeepsItsSize) {
  Scene s;
  s.events = {};
  for (int k = 0; k < 4000; ++k) {
    s.events.ccd.push_back(k % 2 ? 7 : 3);
    s.events.chipx.push_back(1 + k % 1000);
    s.events.chipy.push_back(1 + (k * 7) % 1000);
  }
  s.write();
  const std::string whole = testkit::read_file(s.bg);
  put_bytes(s.bg, whole.substr(0, whole.size() / 2));
  const testkit::FileSnapshot before({s.bg});
  const auto names = scene_files(s);
  for (int run = 1; run <= 3; ++run) {
    const auto r = s.run();
    EXPECT_EQ(r.status, 1) << run << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, s.bg)) << r.out << r.err;
    EXPECT_TRUE(before.Unchanged()) << run;
    EXPECT_EQ(scene_files(s), names) << run;
  }
}

// Names whose edits would go to a copy in memory are refused.
TEST(QuietfillWhole, NamesThatCopyTheListAreRefused) {
  // (A value in the parameter file ends at a blank: no column selection.)
  for (const char* suffix : {"[EVENTS][ccd_id==3]", "[EVENTS][ccd_id>99]", "(bgcopy.fits)"}) {
    Scene s;
    s.write();
    Lines p = s.params;
    for (auto& l : p)
      if (l.first == "bg_file") l.second = s.bg + suffix;
    // The suffixes are a filter that keeps some rows, a filter that keeps none, and a copy to
    // another file. The comparison of names would catch bgcopy.fits if the third were carried out.
    const testkit::FileSnapshot before({s.bg});
    const auto names = scene_files(s);
    const auto r = s.run(p);
    EXPECT_EQ(r.status, 1) << suffix << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "is updated in place")) << suffix << "\n" << r.out;
    EXPECT_TRUE(before.Unchanged()) << suffix;
    EXPECT_EQ(scene_files(s), names) << suffix;
  }
}

// One file with everything a run reads: EVENTS (with the pointing keywords
// and the background columns), ASPOFF and GTI.
void write_everything(const std::string& path, const Scene& s) {
  // The pointing keywords go into the header of the background's own EVENTS table, so that one
  // table serves as event list and as background list. The aspect table and the GTI follow as
  // further extensions, with the interval 100 to 200 that expected() relies on.
  testkit::BackgroundEvents b = s.events;
  b.keys = testkit::pointing_keys(testkit::ai1_pointing());
  testkit::TableHdu gti;
  gti.extname = "GTI";
  gti.cols = {{"START", "1D", "s", {100.0}, {}}, {"STOP", "1D", "s", {200.0}, {}}};
  b.more = {testkit::quietfill_aspect_table(s.aspect), gti};
  testkit::write_background(path, b);
}

// The background list is rewritten in place: it must not be a file the run
// also reads, whatever name it is given under.
TEST(QuietfillWhole, BackgroundListThatIsAnotherInputIsRefused) {
  // suffix is added only to the other parameter's name; bg_file is given as the plain path.
  struct Case {
    const char* name;
    const char* key;  // the parameter that names the background list too
    bool link;        // under a symbolic link's name
    const char* suffix;
  };
  const std::vector<Case> cases = {{"event list", "evt_file", false, ""},
                                   {"event list by a link", "evt_file", true, ""},
                                   {"event list with its extension", "evt_file", false, "[EVENTS]"},
                                   {"aspect file", "aoff1_file", false, ""},
                                   {"aspect file by a link", "aoff1_file", true, ""},
                                   {"GTI file", "gti_file", false, "[GTI]"}};
  for (const Case& c : cases) {
    Scene s;
    // The scene's separate inputs are written as well, so the one name shared with bg_file is the
    // only reason for the run to stop.
    s.write();
    const std::string all = s.dir.file("all.fits");
    write_everything(all, s);
    std::string other = all;
    if (c.link) {
      other = s.dir.file("link.fits");
      // link.fits and all.fits differ as text, so comparing names is not enough: the program has
      // to see that both lead to one file.
      ASSERT_EQ(::symlink(all.c_str(), other.c_str()), 0);
    }
    Lines p = s.params;
    for (auto& l : p) {
      if (l.first == "bg_file") l.second = all;
      if (l.first == c.key) l.second = other + c.suffix;
    }
    const testkit::FileSnapshot before({all, s.bg, s.evt, s.asp, s.gti});
    // Taken after the link is made, so that the link is in both listings.
    const auto names = scene_files(s);
    const auto r = s.run(p);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out << r.err;
    // The message quotes both names as the parameters gave them, with the link's name and the
    // suffix, not the path they resolve to.
    EXPECT_TRUE(contains(r.out, " ERROR: bg_file " + all + " is the same file as " + c.key + " " +
                                    other + c.suffix + "\n"))
        << c.name << "\n" << r.out;
    EXPECT_TRUE(before.Unchanged()) << c.name;
    EXPECT_EQ(scene_files(s), names) << c.name;
  }
}

// The very file of the scene's own inputs, read whole, is a good background
// list when it is named only once.
TEST(QuietfillWhole, EverythingFileIsAGoodBackgroundList) {
  Scene s;
  s.write();
  const std::string all = s.dir.file("all.fits");
  write_everything(all, s);
  Lines p = s.params;
  // The counterpart of the refusals above: only bg_file points to all.fits, and the other
  // parameters keep the scene's own files. The extra tables in the list are no reason to stop.
  for (auto& l : p)
    if (l.first == "bg_file") l.second = all;
  const auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_coordinates(all, expected(s.aspect, s.events));
  EXPECT_TRUE(testkit::FitsVerifies(all));
}

// An undefined chip value (TNULLn) reads as -1: a CCD_ID of -1 names no chip
// and a CHIPX of -1 is converted as it stands.
TEST(QuietfillValues, NullChipValuesReadAsMinusOne) {
  Scene s;
  s.events.ccd[1] = -32768;
  s.events.chipx[3] = -32768;
  s.events.chipy[5] = -32768;
  s.events.keys = {
      {"TNULL" + std::to_string(testkit::background_column(s.events, "ccd_id")), -32768LL, ""},
      {"TNULL" + std::to_string(testkit::background_column(s.events, "chipx")), -32768LL, ""},
      {"TNULL" + std::to_string(testkit::background_column(s.events, "chipy")), -32768LL, ""}};
  s.write();
  const auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // expected() knows nothing of TNULL, so it gets a copy of the events with -1 in place of each
  // undefined value.
  testkit::BackgroundEvents as_read = s.events;
  as_read.ccd[1] = -1;
  as_read.chipx[3] = -1;
  as_read.chipy[5] = -1;
  const Expected e = expected(s.aspect, as_read);
  EXPECT_EQ(e.detx[1], -1.0f);
  // Events 3 and 5 are on chips 3 and 6, so a single coordinate of -1 still converts to a real
  // detector position. Only the missing CCD id of event 1 gives -1.
  EXPECT_GT(e.detx[3], 0.0f);
  EXPECT_GT(e.dety[5], 0.0f);
  expect_coordinates(s.bg, e);
}

TEST(QuietfillValues, YShiftMovesY) {
  Scene s;
  s.write();
  Lines p = s.params;
  p.push_back({"bg_y_shift", "-2.46"});
  const auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + " Will shift background sky coords by    0.00   -2.46 arcsec\n");
  const Expected e = expected(s.aspect, s.events, 0.0f, -2.46f);
  expect_coordinates(s.bg, e);
  const Expected plain = expected(s.aspect, s.events);
  for (std::size_t i = 0; i < e.y.size(); ++i) {
    // -2.46 / 0.492 = -5 pixels. x is compared exactly, since adding a zero shift leaves each
    // float as it was.
    EXPECT_NEAR(e.y[i] - plain.y[i], -5.0f, 1e-3f);
    EXPECT_EQ(e.x[i], plain.x[i]);
  }
}

}  // namespace

namespace {

// Only the event list's keywords are read: a selection of its rows, even an
// empty one, carries the same pointing.
TEST(QuietfillValues, EventListSelectionKeepsItsPointing) {
  Scene s;
  s.write();
  Lines p = s.params;
  for (auto& l : p)
    if (l.first == "evt_file") l.second = s.evt + "[EVENTS][ccd_id>99]";
  // The filter keeps no row at all. The same suffix is refused on bg_file, but this file is only
  // read, so it is allowed here and the file must stay unchanged.
  const testkit::FileSnapshot evt({s.evt});
  const auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, " Initializing pixlib for aimpoint -0.7823,0.0000,-237.4997\n"));
  expect_coordinates(s.bg, expected(s.aspect, s.events));
  EXPECT_TRUE(evt.Unchanged());
}

}  // namespace

namespace {

// An aspect offset so large that the sky position it gives leaves the 32-bit
// reals: a finite value no reader refuses, and the list keeps its
// coordinates instead of taking one that is not a number.
TEST(Quietfill, SkyPositionBeyondTheRealsLeavesTheListAsItWas) {
  Scene s;
  for (double& v : s.aspect.stf_y) v = 3e38;
  s.write();
  const testkit::FileSnapshot before({s.bg, s.evt, s.asp, s.gti});
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  const std::string message = "\nERROR: column x of extension EVENTS holds a value that is not a "
                              "finite number in row 1; " + s.bg + " is not updated\n";
  ASSERT_GE(r.out.size(), message.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_TRUE(before.Unchanged());
  EXPECT_EQ(testkit::folder_names(s.dir.path()),
            (std::vector<std::string>{"asp.fits", "bg.fits", "evt.fits", "gti.fits", "run.par"}));
}

}  // namespace

// ---- The list is re-projected a block of rows at a time ----

namespace {

// The rows a run moves in one block of the list at path: raw blocks when
// every column is stored plainly, cfitsio's own blocks otherwise.
long long block_rows(const std::string& path, bool raw) {
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
  long optimal = 0;
  fits_get_rowsize(f, &optimal, &status);
  const long long rows = raw ? util::RowBlocks::rows_per_block(f) : optimal;
  int cs = 0;
  fits_close_file(f, &cs);
  EXPECT_EQ(status, 0);
  return rows;
}

// n events over chips known and unknown, with undefined CCD_IDs (TNULLn
// 99) and CHIPX values (TNULLn 1500).
testkit::BackgroundEvents many_events(long long n) {
  testkit::BackgroundEvents b;
  const double ccds[] = {7, 7, 3, 6, 99, 2, 7, 10, 5, 8, -1};
  for (long long k = 0; k < n; ++k) {
    b.ccd.push_back(ccds[k % 11]);
    b.chipx.push_back(k % 13 == 4 ? 1500 : static_cast<double>(1 + (k * 37) % 1024));
    b.chipy.push_back(static_cast<double>(1 + (k * 91 + 5) % 1024));
  }
  b.keys = {{"TNULL" + std::to_string(testkit::background_column(b, "ccd_id")), 99LL, ""},
            {"TNULL" + std::to_string(testkit::background_column(b, "chipx")), 1500LL, ""}};
  return b;
}

// The events as the run reads them: undefined values as -1.
testkit::BackgroundEvents as_read(testkit::BackgroundEvents b) {
  for (double& ccd : b.ccd)
    if (ccd == 99) ccd = -1;
  for (double& x : b.chipx)
    if (x == 1500) x = -1;
  return b;
}

struct BlockCase {
  const char* name;
  bool raw;           // plainly stored columns (raw blocks) or not (cfitsio's blocks)
  int blocks, extra;  // rows = blocks x the rows of a block + extra
  bool doubles = false;  // the coordinates written into 64-bit reals
};

std::map<std::string, std::string> block_forms(const BlockCase& c) {
  std::map<std::string, std::string> forms;
  if (!c.raw) forms["ccd_id"] = "1J";
  if (c.doubles)
    for (const char* name : {"detx", "dety", "x", "y"}) forms[name] = "1D";
  return forms;
}

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class QuietfillBlocks : public ::testing::TestWithParam<BlockCase> {};

// Every row gets what a plain row-by-row re-projection gives it, the random
// numbers running on across the blocks, whatever the number of rows.
TEST_P(QuietfillBlocks, EveryRowAsRowByRow) {
  const BlockCase& c = GetParam();
  Scene s;
  s.events = many_events(1);
  s.events.tforms = block_forms(c);
  s.write();
  const long long block = block_rows(s.bg, c.raw);
  ASSERT_GT(block, 100);
  s.events = many_events(c.blocks * block + c.extra);
  s.events.tforms = block_forms(c);
  s.write();
  ASSERT_EQ(block_rows(s.bg, c.raw), block);
  Lines p = s.params;
  p.push_back({"bg_x_shift", "1.23"});
  const auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kBanner + " Will shift background sky coords by    1.23    0.00 arcsec\n");
  expect_coordinates(s.bg, expected(s.aspect, as_read(s.events), 1.23f, 0.0f));
  EXPECT_EQ(testkit::card_value(s.bg, "EVENTS", "TCTYP6"), "'RA---TAN'");
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QuietfillBlocks,
    ::testing::Values(BlockCase{"NoRow", true, 0, 0}, BlockCase{"OneRow", true, 0, 1},
                      BlockCase{"OneBlockLessARow", true, 1, -1}, BlockCase{"OneBlock", true, 1, 0},
                      BlockCase{"OneBlockAndARow", true, 1, 1},
                      BlockCase{"TwoBlocksAndSome", true, 2, 7},
                      BlockCase{"DoublesOneBlockAndARow", true, 1, 1, true},
                      BlockCase{"CfitsioOneRow", false, 0, 1},
                      BlockCase{"CfitsioOneBlockAndARow", false, 1, 1},
                      BlockCase{"CfitsioThreeBlocksLessSome", false, 3, -5}),
    [](const ::testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

// A list of several of cfitsio's blocks whose CHIPX cannot be read as a
// 16-bit value in its last row.
void unreadable_last_row(Scene& s) {
  s.events = many_events(1);
  s.events.tforms = {{"chipx", "1J"}};
  s.write();
  const long long block = block_rows(s.bg, false);
  s.events = many_events(3 * block + 2);
  s.events.tforms = {{"chipx", "1J"}};
  s.events.chipx.back() = 40000;
  s.write();
}

// What the run says keeps the order it has when the chip coordinates are read
// whole before anything else: a row that cannot be read, however late in the
// list, is reported before the shift line, and instead of a use_time refusal.
TEST(QuietfillBlocksOrder, UnreadableRowIsReportedFirst) {
  for (const bool use_time : {false, true}) {
    Scene s;
    unreadable_last_row(s);
    const testkit::FileSnapshot before({s.bg});
    Lines p = s.params;
    p.push_back({"bg_x_shift", "4.92"});
    if (use_time) p.push_back({"use_time", "yes"});
    const auto r = s.run(p);
    EXPECT_EQ(r.status, 1) << use_time;
    ASSERT_EQ(r.out.rfind(kBanner + " fitsio error <", 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, "> on file\n   " + s.bg + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Will shift")) << r.out;
    EXPECT_FALSE(contains(r.out, "use_time")) << r.out;
    EXPECT_TRUE(before.Unchanged());
  }
}

// A write that fails comes after the shift line, as it did when the columns
// were written whole after the events were computed; and a row that cannot
// be read later in the list still comes first.
TEST(QuietfillBlocksOrder, FailedWriteComesAfterTheShift) {
  for (const bool unreadable_later : {false, true}) {
    Scene s;
    unreadable_last_row(s);
    if (!unreadable_later) s.events.chipx.back() = 100;
    // Sky positions a 16-bit column cannot hold.
    s.events.tforms["x"] = "1I";
    for (double& v : s.aspect.xoff) v = 1e6;
    s.write();
    const testkit::FileSnapshot before({s.bg});
    Lines p = s.params;
    p.push_back({"bg_x_shift", "4.92"});
    const auto r = s.run(p);
    EXPECT_EQ(r.status, 1);
    const std::string shift = " Will shift background sky coords by    4.92    0.00 arcsec\n";
    const std::string start =
        unreadable_later ? kBanner + " fitsio error <" : kBanner + shift + " fitsio error <";
    EXPECT_EQ(r.out.rfind(start, 0), 0u) << unreadable_later << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "> on file\n   " + s.bg + "\n")) << r.out;
    EXPECT_TRUE(before.Unchanged());
  }
}

}  // namespace
