// The built program on small background lists, aspect tables and GTIs.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "geometry/read_pixlib_pars.h"
#include "programs/quietfill/quietfill.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_geometry.h"
#include "testing/fixtures_quietfill.h"
#include "testing/testkit.h"
#include "util/format.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

const std::string kBanner = "\n This is quietfill v280909\n\n";

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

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
    testkit::write_gti(gti, {100.0}, {200.0});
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

std::vector<float> read_float_col(const std::string& path, const char* name) {
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  int col = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  std::vector<float> v(static_cast<std::size_t>(n));
  if (n > 0) fits_read_col(f, TFLOAT, col, 1, 1, n, nullptr, v.data(), nullptr, &status);
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  EXPECT_EQ(status, 0) << name;
  return v;
}

// The value text of a keyword of EVENTS; "<absent>" when missing.
std::string key_text(const std::string& path, const std::string& key) {
  fitsfile* f = nullptr;
  int status = 0;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
  char value[FLEN_VALUE] = {0}, comment[FLEN_COMMENT] = {0};
  fits_read_keyword(f, key.c_str(), value, comment, &status);
  int cs = 0;
  if (f) fits_close_file(f, &cs);
  return status == 0 ? std::string(value) : std::string("<absent>");
}

struct Expected {
  std::vector<float> detx, dety, x, y;
};

// What the run must give: DET from the geometry layer, sky from the records
// inside the GTI drawn in the generator's order.
Expected expected(const testkit::AspectRecords& a, const testkit::BackgroundEvents& b,
                  float xshift_arcsec = 0, float yshift_arcsec = 0) {
  const auto p = testkit::ai1_pointing();
  geometry::ini_pixlib_(quietfill::aimpoint_text(static_cast<float>(*p.sim_x),
                                                 static_cast<float>(*p.sim_y),
                                                 static_cast<float>(*p.sim_z)),
                        *p.acsys3);
  struct Rec {
    float xo, yo, roll, sy, sz;
  };
  std::vector<Rec> good;
  const float roll_nom = static_cast<float>(a.roll_nom);
  for (std::size_t i = 0; i < a.time.size(); ++i)
    if (a.time[i] > 100.0 && a.time[i] < 200.0)
      good.push_back({static_cast<float>(a.xoff[i]), static_cast<float>(a.yoff[i]),
                      static_cast<float>(a.roll[i]) + roll_nom, static_cast<float>(a.stf_y[i]),
                      static_cast<float>(a.stf_z[i])});
  const float xs = xshift_arcsec / 0.492f, ys = yshift_arcsec / 0.492f;
  Expected e;
  std::int32_t iy = 111;
  for (std::size_t i = 0; i < b.ccd.size(); ++i) {
    float dx = -1.0f, dy = -1.0f;
    if (b.ccd[i] >= 0 && b.ccd[i] <= 9)
      geometry::chip2det_(static_cast<float>(b.chipx[i]), static_cast<float>(b.chipy[i]),
                          static_cast<short>(b.ccd[i]), dx, dy);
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
  EXPECT_EQ(read_float_col(bg, "detx"), e.detx);
  EXPECT_EQ(read_float_col(bg, "dety"), e.dety);
  EXPECT_EQ(read_float_col(bg, "x"), e.x);
  EXPECT_EQ(read_float_col(bg, "y"), e.y);
}

TEST(Quietfill, TenEventsThreeGoodRecords) {
  Scene s;
  s.write();
  const auto r = s.run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kBanner);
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
  for (const auto& [k, v] : keys) EXPECT_EQ(key_text(s.bg, k), v) << k;
}

TEST(Quietfill, RepeatableRuns) {
  Scene s;
  s.write();
  const std::string before = testkit::file_bytes(s.bg);
  ASSERT_EQ(s.run().status, 0);
  const std::string first = testkit::file_bytes(s.bg);
  testkit::write_background(s.bg, s.events);
  ASSERT_EQ(testkit::file_bytes(s.bg), before);
  ASSERT_EQ(s.run().status, 0);
  EXPECT_EQ(testkit::file_bytes(s.bg), first);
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
  EXPECT_EQ(r.out, kBanner + " Will shift background sky coords by    4.92    0.00 arcsec\n");
  const Expected e = expected(s.aspect, s.events, 4.92f, 0.0f);
  expect_coordinates(s.bg, e);
  const Expected plain = expected(s.aspect, s.events);
  for (std::size_t i = 0; i < e.x.size(); ++i) EXPECT_NEAR(e.x[i] - plain.x[i], 10.0f, 1e-3f);
}

TEST(Quietfill, ZeroShiftsWriteNothing) {
  Scene s;
  s.write();
  Lines p = s.params;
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
  EXPECT_EQ(key_text(s.bg, "TCTYP12"), "'RA---TAN'");
  EXPECT_EQ(key_text(s.bg, "TCRVL12"), "83.599998");
  EXPECT_EQ(key_text(s.bg, "TCRPX12"), "4096.5");
  EXPECT_EQ(key_text(s.bg, "TCDLT12"), "-1.3666667E-04");
  EXPECT_EQ(key_text(s.bg, "TCTYP13"), "'DEC--TAN'");
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

TEST(Quietfill, OffChipEventKeepsMinusOne) {
  Scene s;
  s.events.ccd[2] = 12;   // no such chip
  s.events.ccd[4] = -1;   // a null CCD_ID
  s.write();
  ASSERT_EQ(s.run().status, 0);
  const Expected e = expected(s.aspect, s.events);
  EXPECT_EQ(e.detx[2], -1.0f);
  EXPECT_EQ(e.dety[4], -1.0f);
  expect_coordinates(s.bg, e);
}

TEST(Quietfill, CreatorMissingOrOther) {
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
  const std::string before = testkit::file_bytes(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner +
                       "\n It appears that the aoff file has been processed by asp_apply_sim. "
                       "Quietfill\n now needs the original file, please change the aoff1_file "
                       "parameter.\n");
  EXPECT_EQ(testkit::file_bytes(s.bg), before);
}

TEST(Quietfill, UseTimeRefused) {
  Scene s;
  s.write();
  const std::string before = testkit::file_bytes(s.bg);
  Lines p = s.params;
  p.push_back({"use_time", "yes"});
  const auto r = s.run(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "  use_time not yet implemented\n");
  EXPECT_EQ(testkit::file_bytes(s.bg), before);
}

TEST(Quietfill, UseTimeWithoutEventsWritesKeywords) {
  Scene s;
  s.events = {};
  s.write();
  Lines p = s.params;
  p.push_back({"use_time", "y"});
  const auto r = s.run(p);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(key_text(s.bg, "TCTYP6"), "'RA---TAN'");
  EXPECT_TRUE(testkit::FitsVerifies(s.bg));
}

TEST(Quietfill, GeometryStartFailure) {
  Scene s;
  s.write();
  auto p = testkit::ai1_pointing();
  p.acsys3 = "DET:ASC-XX-9";
  testkit::write_pointed_event_list(s.evt, p);
  const std::string before = testkit::file_bytes(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + " (Check your CIAO setup)\n");
  EXPECT_EQ(r.err,
            " Initializing pixlib for aimpoint -0.7823,0.0000,-237.4997\n"
            " and fpsys DET:ASC-XX-9 ...  ERROR: could not initialize pixlib for DET:ASC-XX-9\n");
  EXPECT_EQ(testkit::file_bytes(s.bg), before);
}

TEST(Quietfill, NoRecordInsideTheGti) {
  Scene s;
  s.aspect.time = {100, 200, 250, 50, 300};
  s.write();
  const std::string before = testkit::file_bytes(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + "  Aspect file does not have any points inside GTI.\n");
  EXPECT_TRUE(contains(r.err, " POINTS : 0\n"));
  EXPECT_EQ(testkit::file_bytes(s.bg), before);
}

TEST(Quietfill, MissingParameters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"evt_file", " Please provide parameter evt_file.\n"},
      {"aoff1_file", " Please provide parameter aoff1_file.\n"},
      {"bg_file", " Please provide parameter bg_file.\n"}};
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
  const auto r = testkit::run({testkit::program_path("programs/quietfill/quietfill"),
                               dir.path() + "/none.par"},
                              opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner + " Cannot open or read parameter file.\n");
}

TEST(Quietfill, FitsErrorsNameTheFile) {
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
  const std::string before = testkit::file_bytes(s.bg);
  const auto r = s.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " fitsio error <named column not found> on file\n   " + s.bg + "\n"))
      << r.out;
  EXPECT_EQ(testkit::file_bytes(s.bg), before);
}

TEST(Quietfill, DefaultParameterFileName) {
  Scene s;
  s.write();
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
  EXPECT_EQ(key_text(s.bg, "TCTYP6"), "'RA---TAN'");
  EXPECT_EQ(key_text(s.bg, "ROLL_NOM"), "30.000000");
}

}  // namespace

namespace {

TEST(Quietfill, AspectRowsBeyondTheLimitAreIgnored) {
  Scene s;
  // Only the row after the limit lies inside the GTI.
  const std::size_t rows = static_cast<std::size_t>(quietfill::kMaxAsp) + 1;
  s.aspect.time.assign(rows, 50.0);
  s.aspect.time.back() = 150.0;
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
  const std::string before = testkit::file_bytes(s.bg);
  Lines p = s.params;
  for (auto& l : p)
    if (l.first == "gti_file") l.second = s.dir.path() + "/nogti";
  const auto r = s.run(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, " read_ggti: cannot open gti file, tried fits and ascii:\n")) << r.out;
  EXPECT_EQ(testkit::file_bytes(s.bg), before);
}

TEST(Quietfill, TextGtiAndNoGti) {
  Scene s;
  s.write();
  Lines p = s.params;
  for (auto& l : p)
    if (l.first == "gti_file") l.second = s.dir.write("gti.txt", "100 200\n");
  auto r = s.run(p);
  ASSERT_EQ(r.status, 0) << r.out;
  expect_coordinates(s.bg, expected(s.aspect, s.events));

  // Without a GTI file every record counts.
  Scene all;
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
