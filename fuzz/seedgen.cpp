// Writes the binary (FITS) seeds of the fuzz targets with the test kit's
// builders: seedgen <folder> makes <folder>/<target>/<seed>.fits. The text
// seeds are kept by hand in fuzz/corpus/<target>/.
#include <fitsio.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "testing/fits_read.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_flaresieve.h"
#include "testing/fixtures_gti.h"
#include "testing/fixtures_islandtools.h"
#include "testing/fixtures_response.h"
#include "testing/fixtures_smearforge.h"
#include "testing/testkit.h"

namespace {

// Set once by main before any builder runs; seed() puts it in front of each path, so calling
// seed() earlier would aim at the root folder.
std::string out_dir;

// Makes the target's folder on each call and ignores the result, so a folder that already exists
// does no harm. The same arguments give the same path, which lets events() reopen a file it has
// just written.
std::string seed(const std::string& target, const std::string& name) {
  const std::string dir = out_dir + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  return dir + "/" + name;
}

// Gives an empty string when the file cannot be opened. Binary mode keeps the FITS bytes
// unchanged.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Adds what the light-curve cleaner reads to an island list: a TIME column
// and the TSTART and INSTRUME keywords of its EVENTS table.
void add_times(const std::string& path, double t0, double step) {
  // One status runs through the cfitsio calls: after a failure the later ones do nothing and pass
  // it on, so the single test at the end covers them.
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, path.c_str(), READWRITE, &status);
  // Version 0 matches the extension by name and type alone.
  fits_movnam_hdu(f, BINARY_TBL, const_cast<char*>("EVENTS"), 0, &status);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  int ncols = 0;
  fits_get_num_cols(f, &ncols, &status);
  fits_insert_col(f, ncols + 1, const_cast<char*>("TIME"), const_cast<char*>("1D"), &status);
  for (long r = 1; r <= nrows; ++r) {
    // Rows count from 1, so the first gets t0 itself; with t0 1000 and step 450, row 4 gets 2350.
    double t = t0 + step * static_cast<double>(r - 1);
    fits_write_col(f, TDOUBLE, ncols + 1, r, 1, 1, &t, &status);
  }
  fits_update_key_dbl(f, "TSTART", t0, -15, "start time", &status);
  fits_update_key_str(f, "INSTRUME", const_cast<char*>("ACIS"), "instrument", &status);
  fits_close_file(f, &status);
  // Records the failure without stopping, so the remaining seeds are still written; main turns it
  // into exit status 1.
  if (status != 0) ADD_FAILURE() << "seedgen: cfitsio status " << status << " adding times to " << path;
}

void events() {
  using testkit::IslandEvent;
  std::vector<IslandEvent> ev5, ev3;
  // The varying pixel takes 0, 30, 60 and 90 and the shifted bit 1, 2, 4 and 8, so the events
  // differ from one another.
  for (int i = 0; i < 4; ++i) {
    ev5.push_back({testkit::island(5, 3 + i, {{3, 3, 200}, {1, 5, 30 * i}}), 7, 1u << i, i, i});
    ev3.push_back({testkit::island(3, 2 + i, {{2, 2, 150}}), 3, 0, 0, 0});
  }
  testkit::write_island_list(seed("events", "islands5x5.fits"), ev5, {});
  // Has to follow the write, since add_times opens an existing file for update.
  add_times(seed("events", "islands5x5.fits"), 1000.0, 450.0);
  testkit::IslandListOptions o3;
  // Nine 32-bit integers a row, one for each pixel of a 3x3 island.
  o3.phas_tform = "9J";
  testkit::write_island_list(seed("events", "islands3x3.fits"), ev3, o3);
  add_times(seed("events", "islands3x3.fits"), 5000.0, 120.0);

  testkit::FlareEvents fl;
  for (int i = 0; i < 40; ++i) {
    // Times run from 1000 to 2462.5. Three of them (2012.5, 2050 and 2087.5) fall in the gap
    // between the two good-time intervals set below, so the seed has events both inside and
    // outside.
    fl.times.push_back(1000.0 + 37.5 * i);
    fl.ccd.push_back(i % 3 == 0 ? 6 : 7);
  }
  fl.tstart = 1000.0;
  fl.gti = {{1000.0, 2000.0}, {2100.0, 2600.0}};
  testkit::write_flare_event_list(seed("events", "timed.fits"), fl);
}

void images() {
  std::vector<double> px(12 * 9);
  // Cycles through 0, 2, 4, 1, 3: small whole numbers that the 16-bit image holds as exactly as
  // the float one.
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<double>((i * 7) % 5);
  testkit::write_image(seed("image", "float.fits"), 12, 9, px, {}, -32);
  testkit::write_image(seed("image", "short.fits"), 12, 9, px,
                       testkit::linear_wcs_keys(1, "DETX", 4096.5, 6.5, 8.0), 16);
  // The value count must equal the product of the axes, 4 * 3 * 2 = 24.
  testkit::write_image_nd(seed("image", "cube.fits"), {4, 3, 2}, std::vector<float>(24, 1.0f));
}

void calibration() {
  std::vector<double> e, qe;
  for (int i = 1; i <= 12; ++i) {
    // Energies grow quadratically from 0.1 to 14.4, so the grid is unevenly spaced, while the
    // efficiency falls linearly from 0.85 to 0.3.
    e.push_back(0.1 * i * i);
    qe.push_back(0.9 - 0.05 * i);
  }
  testkit::write_axaf_qe(seed("calib", "qe.fits"), {{7, e, qe}, {3, e, qe}});
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    std::ofstream(seed("calib", "qe.qdp")) << testkit::qdp_qe_text(e, qe);
  }
  std::vector<double> lo, hi, area;
  for (int i = 0; i < 10; ++i) {
    // Each bin ends where the next begins: 0.1 to 1.1, 1.1 to 2.1, up to 10.1.
    lo.push_back(0.1 + i);
    hi.push_back(1.1 + i);
    area.push_back(600.0 - 40.0 * i);
  }
  testkit::write_axaf_axeffa(seed("calib", "axeffa.fits"), lo, hi, area);
  {
    std::ofstream(seed("calib", "onaxis.rdb")) << testkit::rdb_onaxis_text(lo, area);
  }
  testkit::VignetBlock v;
  v.energ_lo = {0.1, 2.0, 6.0};
  v.energ_hi = {2.0, 6.0, 10.0};
  v.theta = {0.0, 5.0, 10.0, 20.0};
  v.phi = {0.0, 180.0};
  // Energy varies fastest, then theta, then phi, giving 3 * 4 * 2 = 24 values. The last one (p 1,
  // t 3, k 2) is 1 - 0.02 * 9 - 0.01 = 0.81.
  for (std::size_t p = 0; p < v.phi.size(); ++p)
    for (std::size_t t = 0; t < v.theta.size(); ++t)
      for (std::size_t k = 0; k < v.energ_lo.size(); ++k)
        v.vignet.push_back(1.0 - 0.02 * static_cast<double>(t * (k + 1)) - 0.01 * static_cast<double>(p));
  testkit::write_axaf_vignet(seed("calib", "vignet.fits"), {v});
  // Axes that cannot be interpolated: two equal angles, and energies that
  // are not finite.
  testkit::VignetBlock flat = v;
  flat.theta = {0.0, 0.0};
  // Keeps the value count in step with the shortened theta axis: 3 * 2 * 2 = 12, the first 12 of
  // the original 24.
  flat.vignet.resize(flat.energ_lo.size() * flat.theta.size() * flat.phi.size());
  testkit::write_axaf_vignet(seed("calib", "vignet_equal_theta.fits"), {flat});
  testkit::VignetBlock inf_energy = v;
  inf_energy.energ_hi.back() = std::numeric_limits<double>::infinity();
  testkit::write_axaf_vignet(seed("calib", "vignet_inf_energy.fits"), {inf_energy});
  {
    std::vector<double> hi_inf = hi;
    // Spoils a bin in the middle of the grid; the neighbours stay finite. The copy leaves hi as it
    // was.
    hi_inf[4] = std::numeric_limits<double>::infinity();
    testkit::write_axaf_axeffa(seed("calib", "axeffa_inf_energy.fits"), lo, hi_inf, area);
    std::vector<double> e_inf = e;
    e_inf.back() = -std::numeric_limits<double>::infinity();
    testkit::write_axaf_qe(seed("calib", "qe_inf_energy.fits"), {{7, e_inf, qe}});
  }
  std::vector<testkit::VignetRow> rows;
  for (double en : {0.5, 3.0})
    for (double th : {0.0, 10.0})
      for (double ph : {0.0, 90.0}) rows.push_back({en, th, ph, 500.0 - 10.0 * th});
  {
    std::ofstream(seed("calib", "vignet.rdb")) << testkit::rdb_vignet_text(rows);
  }
}

void fefs() {
  namespace sf = testkit::smearforge;
  std::vector<sf::FefRow> rows;
  // Each row carries two triples, matching the g1 and g2 of the model expression and the 2 passed
  // with it.
  for (int i = 0; i < 4; ++i)
    rows.push_back({0.5 + 2.0 * i, {{0.1 + 0.02 * i, 0.5 + 2.0 * i, 1.0}, {0.3, 0.4 + 2.0 * i, 0.05}}});
  sf::write_region_fef(seed("fef", "region.fits"), "(b1*(g1+g2))", 2, rows);
  std::vector<sf::MultiFefRow> multi;
  for (int r = 1; r <= 2; ++r)
    for (double en : {1.0, 5.0})
      multi.push_back({r, 7, 1, 512 * r, 1, 1024, en, {{0.12 * en, en, 1.0}, {0.4, 0.9 * en, 0.02}}});
  sf::write_multi_fef(seed("fef", "multi.fits"), multi);
  // Within a row the two lists have equal length and are proportional: a factor of 3.65 in the
  // first row and 3.75 in the second.
  sf::write_gain(seed("fef", "gain.fits"),
                 {{7, 1, 1024, 1, 1024, {0, 1000, 2000, 4000}, {0, 3650, 7300, 14600}},
                  {3, 1, 512, 1, 1024, {0, 4000}, {0, 15000}}});
}

void responses() {
  namespace rp = testkit::response;
  const int nchan = 8;
  rp::MatrixHdu m;
  for (int i = 0; i < 6; ++i) {
    rp::MatrixRow r;
    r.elo = 0.5f * static_cast<float>(i + 1);
    // Steps of 0.5 are exact in float, so each upper edge equals the next lower edge with no
    // rounding gap.
    r.ehi = r.elo + 0.5f;
    // Rows 2 and 5 get two groups, channels 1-2 and 5-6; the others get one group of three
    // starting at 1 + i % 4, so row 3 covers 4-6. All stay within the 8 channels, and the value
    // count below is the sum of the group lengths, 4 or 3.
    r.ngrp = i % 3 == 2 ? 2 : 1;
    r.fchan = r.ngrp == 2 ? std::vector<int>{1, 5} : std::vector<int>{1 + i % 4};
    r.nchan = r.ngrp == 2 ? std::vector<int>{2, 2} : std::vector<int>{3};
    r.values.assign(r.ngrp == 2 ? 4 : 3, 0.25f);
    m.rows.push_back(r);
  }
  m.keys = rp::matrix_keys(nchan);
  rp::EboundsHdu e;
  e.nchan = nchan;
  e.keys = rp::ebounds_keys(nchan);
  rp::write_response_file(seed("response", "variable.rmf"), &m, &e);
  // The same m and e are changed and written again, so whatever is not set here carries over from
  // variable.rmf.
  m.variable = false;
  m.extname = "SPECRESP MATRIX";
  e.tlmin = 0;
  e.fchan = 0;
  rp::write_response_file(seed("response", "fixed.rmf"), &m, &e);
  // Energies that no response can hold, for the readers' checks to refuse:
  // infinities and a NaN, absurd finite values, a grid whose bins fall.
  m.variable = true;
  // Undoes the settings of fixed.rmf. The cells listed below name the extension MATRIX, which the
  // files would otherwise not contain.
  m.extname = "MATRIX";
  e.tlmin = 1;
  e.fchan = 1;
  const float inf = std::numeric_limits<float>::infinity();
  // Each cell is an extension, a column, a row and the value to put there. In falling-grid.rmf
  // 0.25 lies below 0.5, the lowest edge built above, so the lower edges drop partway through the
  // grid.
  const struct {
    const char* name;
    std::vector<std::tuple<const char*, const char*, long, float>> cells;
  } bad[] = {
      {"inf-energies.rmf", {{"MATRIX", "ENERG_HI", 3, inf}, {"EBOUNDS", "E_MIN", 1, -inf},
                            {"EBOUNDS", "E_MAX", 0, std::numeric_limits<float>::quiet_NaN()}}},
      {"absurd-energies.rmf", {{"MATRIX", "ENERG_LO", 1, 1e38f}, {"EBOUNDS", "E_MAX", 4, -1e38f}}},
      {"falling-grid.rmf", {{"MATRIX", "ENERG_LO", 4, 0.25f}, {"EBOUNDS", "E_MIN", 0, 1000.0f}}},
  };
  for (const auto& b : bad) {
    const std::string path = seed("response", b.name);
    // Writes a fresh file before patching it on disk, so one entry's bad cells do not reach the
    // next.
    rp::write_response_file(path, &m, &e);
    for (const auto& [ext, column, row, value] : b.cells) testkit::set_float_cell(path, ext, column, row, value);
  }
}

// The GTI reader's FITS form, after its key-value file.
void kvpar_gti() {
  // The builder writes to a path, so the table goes through a temporary file that is removed once
  // its bytes are in the seed.
  const std::string gti = seed("kvpar", "gti-table.tmp");
  testkit::gti::write_gti_fits(gti, {{100.0, 200.0}, {250.0, 400.5}});
  // The "%%" line is where kvpar_fuzzer splits the input. It takes at most two parts, so the
  // table's bytes after that line stay whole whatever they contain.
  std::ofstream(seed("kvpar", "gti-table.seed"), std::ios::binary)
      << "gti_file = @GTI@\nnum_datafiles = 1\n%%\n" << bytes_of(gti);
  std::remove(gti.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: seedgen <folder>\n");
    // Wrong usage gives 2, to tell it from the 1 of a seed that could not be built.
    return 2;
  }
  // Must precede the builders, which form their paths from it. Only the last folder of the path is
  // created, so its parent has to exist.
  out_dir = argv[1];
  ::mkdir(out_dir.c_str(), 0755);
  events();
  images();
  calibration();
  fefs();
  responses();
  kvpar_gti();
  return ::testing::Test::HasFailure() ? 1 : 0;
}
