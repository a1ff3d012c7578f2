// weightstamp against a plain per-event loop over the same calibration
// routines and the FITS library's own WCS conversions: EFF and EFFINV must
// agree bit for bit for every row, with the QE, the vignetting and an
// exposure map, over events on and off the map and with unusable values.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_vignet.h"
#include "params/params.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_weightstamp.h"
#include "testing/reset/reset_state.h"
#include "testing/testkit.h"
#include "util/program_exit.h"

namespace {

using testkit::StampEvent;

const std::string kProgram = testkit::program_path("programs/weightstamp/weightstamp");

// QE curves that differ from chip to chip and are not linear in energy.
void write_qe(const std::string& path) {
  std::vector<testkit::QeCurve> curves;
  for (int ccd = 0; ccd < 10; ++ccd) {
    testkit::QeCurve c;
    c.ccd_id = ccd;
    for (int i = 0; i <= 60; ++i) {
      const double e = 0.2 * i;
      c.energy.push_back(e);
      c.qe.push_back(0.05 + 0.9 * std::exp(-std::pow((e - 1.5 - 0.1 * ccd) / 3.0, 2)));
    }
    curves.push_back(c);
  }
  testkit::write_axaf_qe(path, curves);
}

void write_vignetting(const std::string& path) {
  testkit::VignetBlock b;
  for (int k = 0; k < 12; ++k) {
    b.energ_lo.push_back(0.5 + k - 0.5);
    b.energ_hi.push_back(0.5 + k + 0.5);
  }
  b.theta = {0, 1, 2, 4, 6, 8, 10, 12, 15, 20, 25, 30};
  b.phi = {0, 45, 90, 135, 180, 225, 270, 315};
  for (double p : b.phi)
    for (double t : b.theta)
      for (std::size_t k = 0; k < b.energ_lo.size(); ++k) {
        const double e = 0.5 * (b.energ_lo[k] + b.energ_hi[k]);
        b.vignet.push_back(1.0 - t * (0.008 + 0.002 * e) * (1.0 + 0.05 * std::sin(p * M_PI / 180)));
      }
  testkit::write_axaf_vignet(path, {b});
}

// One status runs through both calls: CFITSIO does nothing once it is set, so a missing column is
// still caught by the single check at the end. The null value pointer turns off null checking, and
// a NaN in the column arrives as NaN.
template <typename T>
std::vector<T> read_column(fitsfile* f, const char* name, int type, long n) {
  int status = 0, col = 0, anynul = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
  std::vector<T> v(static_cast<std::size_t>(n));
  if (n > 0) fits_read_col(f, type, col, 1, 1, n, nullptr, v.data(), &anynul, &status);
  EXPECT_EQ(status, 0) << name;
  return v;
}

// Comparing bit patterns is stricter than ==, since +0 and -0 differ, and it lets two identical
// NaNs count as equal. The copy through memcpy avoids reading a float through an integer pointer.
std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(WeightstampExact, EveryRowMatchesAPlainLoopBitForBit) {
  testkit::TempDir dir;
  const std::string events = dir.file("events.fits"), qe = dir.file("qe.fits"),
                    vig = dir.file("vignet.fits"), map = dir.file("exp.fits");
  write_qe(qe);
  write_vignetting(vig);

  // A 64 x 64 map of 16-pixel bins with zero, negative and varied values.
  constexpr long nmap = 64;
  constexpr double bin = 16;
  std::vector<double> mv(nmap * nmap);
  for (long j = 0; j < nmap; ++j)
    for (long i = 0; i < nmap; ++i)
      mv[static_cast<std::size_t>(j * nmap + i)] =
          (i == 7 && j == 9) ? 0.0 : (i == 40 && j == 3) ? -2.5 : 300.0 + 1.7 * i - 0.9 * j + 0.01 * i * j;
  testkit::write_stamp_exposure_map(map, nmap, nmap, mv, bin);

  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  constexpr int n = 40000;
  std::vector<StampEvent> evs(n);
  const double half = 0.5 * nmap * bin;
  for (int k = 0; k < n; ++k) {
    StampEvent& e = evs[static_cast<std::size_t>(k)];
    e.ccd = static_cast<int>(u(rng) * 10);
    e.chipx = 1 + static_cast<int>(u(rng) * 1024);
    e.chipy = 1 + static_cast<int>(u(rng) * 1024);
    e.detx = 4096.5 + (u(rng) - 0.5) * 6000;
    e.dety = 4096.5 + (u(rng) - 0.5) * 6000;
    // Mostly on the map, some beyond its edges.
    e.x = 4096.5 + (u(rng) - 0.5) * 2.4 * half;
    e.y = 4096.5 + (u(rng) - 0.5) * 2.4 * half;
    e.energy = 14000 * u(rng) - 500;
    switch (k % 53) {
      case 1: e.ccd = 10; break;
      case 2: e.ccd = -1; break;
      case 3: e.energy = std::numeric_limits<double>::quiet_NaN(); break;
      case 4: e.energy = 0.5; break;
      case 5: e.energy = 15000; break;
      case 6: e.x = 4096.5 + 1e7; break;
      // Whatever the columns held before is of no account.
      case 7: e.eff = std::numeric_limits<double>::quiet_NaN(); break;
      case 8: e.effinv = 7; break;
      default: break;
    }
  }
  // Events on the zero and the negative map pixels.
  evs[10].x = testkit::stamp_map_sky(8, bin);
  evs[10].y = testkit::stamp_map_sky(10, bin);
  evs[11].x = testkit::stamp_map_sky(41, bin);
  evs[11].y = testkit::stamp_map_sky(4, bin);
  testkit::write_stamp_event_list(events, evs);

  testkit::RunOptions o;
  const auto r = testkit::run({kProgram, "evtfile=" + events, "ccd_qe=" + qe, "hrma_vignetting=" + vig,
                               "exposure_correction=" + map, "refccd=S3"},
                              o);
  ASSERT_EQ(r.status, 0) << r.err;

  // What the program read, in the types its row routine sees.
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, (events + "[EVENTS]").c_str(), READONLY, &status);
  ASSERT_EQ(status, 0);
  const auto ccd = read_column<int>(f, "CCD_ID", TINT, n);
  const auto chipx = read_column<int>(f, "CHIPX", TINT, n);
  const auto chipy = read_column<int>(f, "CHIPY", TINT, n);
  const auto detx = read_column<double>(f, "DETX", TDOUBLE, n);
  const auto dety = read_column<double>(f, "DETY", TDOUBLE, n);
  const auto xs = read_column<double>(f, "X", TDOUBLE, n);
  const auto ys = read_column<double>(f, "Y", TDOUBLE, n);
  const auto energy = read_column<float>(f, "ENERGY", TFLOAT, n);
  const auto eff = read_column<float>(f, "EFF", TFLOAT, n);
  const auto effinv = read_column<float>(f, "EFFINV", TFLOAT, n);
  int xcol = 0, ycol = 0;
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("X"), &xcol, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>("Y"), &ycol, &status);
  double t[7];
  char ttype[FLEN_VALUE] = "";
  fits_read_tbl_coord(f, xcol, ycol, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], ttype, &status);
  fits_close_file(f, &status);
  double m[7];
  char mtype[FLEN_VALUE] = "";
  fits_open_file(&f, map.c_str(), READONLY, &status);
  fits_read_img_coord(f, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], mtype, &status);
  std::vector<float> pix(nmap * nmap);
  long fpixel[2] = {1, 1};
  int anynul = 0;
  fits_read_pix(f, TFLOAT, fpixel, nmap * nmap, nullptr, pix.data(), &anynul, &status);
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);

  // The plain loop, with the calibration routines reading the same files.
  testkit::reset_all_state();
  util::set_process_arguments({"weightstamp", "ccd_qe=" + qe, "hrma_vignetting=" + vig});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::vector<float> egrid(12000), refqe(12000, 1.0f);
  for (int k = 0; k < 12000; ++k) egrid[static_cast<std::size_t>(k)] = static_cast<float>(k) / 1000.0f;
  for (int k = 1; k < 12000; ++k) refqe[static_cast<std::size_t>(k)] = calib::ccd_qe_main_(egrid[static_cast<std::size_t>(k)], 7);
  std::vector<float> want_eff(n), want_effinv(n);
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (ccd[k] < 0 || ccd[k] > 9 || std::isnan(energy[k])) {
      want_eff[k] = -1.0f;
      want_effinv[k] = 0.0f;
      continue;
    }
    int ie = energy[k] >= 11999.0f ? 11999 : energy[k] < 1.0f ? 1 : static_cast<int>(energy[k]);
    float e = calib::ccd_qe_(egrid.data(), ie, 12000, static_cast<float>(chipx[k]),
                             static_cast<float>(chipy[k]), ccd[k]);
    float theta = 0, phi = 0;
    calib::detpix2pol_acis_(static_cast<float>(detx[k]), static_cast<float>(dety[k]), theta, phi);
    e = e * calib::hrma_vignetting_(egrid[static_cast<std::size_t>(ie)], theta, phi);
    int st = 0;
    double xw = 0, yw = 0, px = 0, py = 0;
    fits_pix_to_world(xs[k], ys[k], t[0], t[1], t[2], t[3], t[4], t[5], t[6], ttype, &xw, &yw, &st);
    fits_world_to_pix(xw, yw, m[0], m[1], m[2], m[3], m[4], m[5], m[6], mtype, &px, &py, &st);
    const double ix = std::floor(px + 0.5), iy = std::floor(py + 0.5);
    if (st == 0 && ix >= 1 && ix <= nmap && iy >= 1 && iy <= nmap)
      e = e * pix[static_cast<std::size_t>((static_cast<long>(iy) - 1) * nmap + static_cast<long>(ix) - 1)];
    else
      e = -1.0f;
    want_eff[k] = e;
    want_effinv[k] = e > 0.0f ? refqe[static_cast<std::size_t>(ie)] / e : 0.0f;
  }
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();

  long bad = 0, off = 0, zero = 0, negative = 0;
  for (int i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (want_eff[k] == -1.0f) ++off;
    if (want_eff[k] == 0.0f) ++zero;
    if (want_eff[k] < 0.0f && want_eff[k] != -1.0f) ++negative;
    if (bits(eff[k]) != bits(want_eff[k]) || bits(effinv[k]) != bits(want_effinv[k])) {
      if (++bad <= 5)
        ADD_FAILURE() << "row " << i + 1 << ": EFF " << eff[k] << " EFFINV " << effinv[k] << ", loop "
                      << want_eff[k] << " " << want_effinv[k];
    }
  }
  EXPECT_EQ(bad, 0);
  // The cases the comparison is meant to cover are all there.
  EXPECT_GT(off, n / 20);
  EXPECT_GE(zero, 1);
  EXPECT_GE(negative, 1);
  EXPECT_TRUE(testkit::FitsVerifies(events));
}

}  // namespace

// ---- Rows moved as raw bytes against the FITS library's row iterator ----

namespace {

// What a run wrote into EFF and EFFINV, as the bits of the stored values.
std::vector<std::uint64_t> stamped_bits(const std::string& path) {
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, (path + "[EVENTS]").c_str(), READONLY, &status);
  long n = 0;
  fits_get_num_rows(f, &n, &status);
  std::vector<std::uint64_t> out;
  for (const char* name : {"EFF", "EFFINV"}) {
    int col = 0, type = 0;
    long repeat = 0, width = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(name), &col, &status);
    fits_get_coltype(f, col, &type, &repeat, &width, &status);
    if (type == TFLOAT) {
      const auto v = read_column<float>(f, name, TFLOAT, n);
      for (float x : v) out.push_back(bits(x));
    } else {
      const auto v = read_column<double>(f, name, TDOUBLE, n);
      for (double x : v) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        out.push_back(b);
      }
    }
  }
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  return out;
}

struct LayoutCase {
  const char* name;
  std::map<std::string, std::string> forms;  // of the list whose rows move as raw bytes
  std::string eff_form;
  std::vector<std::string> switches;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class WeightstampRawRows : public ::testing::TestWithParam<LayoutCase> {};

// The same events stamped twice: in a list whose columns are all stored
// plainly, whose rows move as raw bytes, and in the same list with CHIPX
// stored as unsigned 16-bit integers, which the row iterator hands over. EFF and
// EFFINV must agree bit for bit, chunk by chunk of the iterator's size, over
// the values the iterator treats as undefined (NaN and infinities, which it
// hands over as its null value and then also the values that equal it in
// the same chunk), the zeros and denormals it hands over as 0, and TNULLn.
TEST_P(WeightstampRawRows, SameBitsAsThroughTheRowIterator) {
  const LayoutCase& c = GetParam();
  testkit::TempDir dir;
  const std::string qe = dir.file("qe.fits"), vig = dir.file("vignet.fits"), map = dir.file("exp.fits");
  write_qe(qe);
  write_vignetting(vig);
  constexpr long nmap = 32;
  constexpr double bin = 32;
  std::vector<double> mv(nmap * nmap);
  for (std::size_t k = 0; k < mv.size(); ++k) mv[k] = 100.0 + static_cast<double>(k % 97);
  testkit::write_stamp_exposure_map(map, nmap, nmap, mv, bin);

  testkit::StampListOptions plain;
  plain.forms = c.forms;
  plain.forms["CCD_ID"] = plain.forms.count("CCD_ID") ? plain.forms["CCD_ID"] : "1I";
  plain.eff_form = plain.effinv_form = c.eff_form;
  plain.keys = {{"TNULL2", 99LL, ""}};
  const std::string probe = dir.file("probe.fits");
  testkit::write_stamp_event_list(probe, {StampEvent{}}, plain);
  long chunk = 0;
  {
    int status = 0;
    fitsfile* f = nullptr;
    fits_open_file(&f, (probe + "[EVENTS]").c_str(), READONLY, &status);
    fits_get_rowsize(f, &chunk, &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
  }
  ASSERT_GT(chunk, 10);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double null_value = FLOATNULLVALUE;
  const long n = 3 * chunk + 17;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<StampEvent> evs(static_cast<std::size_t>(n));
  for (long k = 0; k < n; ++k) {
    StampEvent& e = evs[static_cast<std::size_t>(k)];
    e.ccd = static_cast<int>(u(rng) * 10);
    e.chipx = 1 + static_cast<int>(u(rng) * 1024);
    e.chipy = 1 + static_cast<int>(u(rng) * 1024);
    e.detx = 4096.5 + (u(rng) - 0.5) * 3000;
    e.dety = 4096.5 + (u(rng) - 0.5) * 3000;
    // The map covers sky pixels 0.5 to nmap x bin + 0.5; a few events are off it.
    e.x = 0.5 + (1.1 * u(rng) - 0.05) * nmap * bin;
    e.y = 0.5 + (1.1 * u(rng) - 0.05) * nmap * bin;
    e.energy = 12000 * u(rng);
  }
  auto at = [&](long chunk_index, long row) -> StampEvent& {
    return evs[static_cast<std::size_t>(chunk_index * chunk + row)];
  };
  // Chunk 1: undefined values, and values equal to the null value beside them.
  at(0, 3).energy = nan;
  at(0, 9).energy = null_value;
  at(0, 9).x = at(0, 9).y = testkit::stamp_map_sky(16, bin);
  at(0, 11).detx = inf;
  at(0, 12).dety = -inf;
  at(0, 13).detx = 1e-40;
  at(0, 14).x = -0.0;
  at(0, 15).y = nan;
  at(0, chunk - 1).energy = 0.5e-40;
  // Chunk 2: the null value without an undefined value beside it.
  at(1, 0).energy = null_value;
  at(1, 0).x = at(1, 0).y = testkit::stamp_map_sky(16, bin);
  at(1, 1).detx = -0.0;
  at(1, 2).x = 1e-42;
  // Chunk 3: an infinite energy, undefined CCD_IDs (TNULLn) and CCD_IDs off
  // the table.
  at(2, chunk - 1).energy = -inf;
  at(2, 0).energy = null_value;
  at(2, 0).x = at(2, 0).y = testkit::stamp_map_sky(16, bin);
  at(2, 5).ccd = 99;
  at(2, 6).ccd = 12;
  // The last rows, after the last whole chunk.
  at(3, 16).energy = nan;

  const std::string raw = dir.file("raw.fits"), iterated = dir.file("iterated.fits");
  testkit::write_stamp_event_list(raw, evs, plain);
  // Unsigned 16-bit (TZERO 32768): the same values in rows of the same
  // length, which the iterator then hands over in the same chunks.
  testkit::StampListOptions other = plain;
  other.forms["CHIPX"] = "1U";
  testkit::write_stamp_event_list(iterated, evs, other);
  for (const std::string& list : {raw, iterated}) {
    std::vector<std::string> argv = {kProgram, "evtfile=" + list, "ccd_qe=" + qe, "hrma_vignetting=" + vig,
                                     "exposure_correction=" + map, "refccd=S3"};
    argv.insert(argv.end(), c.switches.begin(), c.switches.end());
    const auto r = testkit::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testkit::FitsVerifies(list));
  }
  const auto a = stamped_bits(raw), b = stamped_bits(iterated);
  ASSERT_EQ(a.size(), b.size());
  long bad = 0;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k] && ++bad <= 5)
      ADD_FAILURE() << (k < a.size() / 2 ? "EFF" : "EFFINV") << " of row " << k % (a.size() / 2) + 1;
  EXPECT_EQ(bad, 0);
  // The null value counts as undefined only beside an undefined value; most
  // events are on the map.
  const auto eff = testkit::read_stamp_column(raw, "EFF");
  EXPECT_EQ(eff[static_cast<std::size_t>(9)], -1.0f);
  EXPECT_NE(eff[static_cast<std::size_t>(chunk)], -1.0f);
  EXPECT_EQ(eff[static_cast<std::size_t>(2 * chunk)], -1.0f);
  EXPECT_LT(std::count(eff.begin(), eff.end(), -1.0f), n / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WeightstampRawRows,
    ::testing::Values(LayoutCase{"SixteenBitIntegersAndSingles", {}, "1E", {}},
                      LayoutCase{"ThirtyTwoBitIntegersAndDoubles",
                                 {{"CCD_ID", "1J"}, {"CHIPY", "1J"}, {"DETX", "1D"}, {"DETY", "1D"},
                                  {"X", "1D"}, {"Y", "1D"}},
                                 "1D",
                                 {}},
                      LayoutCase{"WithoutTheQe", {}, "1E", {"noqe=yes"}},
                      LayoutCase{"WithoutTheMirror", {{"DETX", "1D"}}, "1E", {"nomirror=yes"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

}  // namespace
