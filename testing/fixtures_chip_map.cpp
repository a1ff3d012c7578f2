/*
 * Writes calibration files whose contents follow from short formulas, checks a written map with
 * fitsverify and loads it for comparison. The value functions (vignetting, area, QE) fill the
 * varying files and can be called again by a test to work out what to expect at a given energy,
 * angle or chip. Each writer returns the path it wrote, and the functions ending in _args put
 * those paths into name=value parameters for a run. TempDir supplies the folder, so a second call
 * with the same folder and default names writes to the same paths.
 */
#include "testing/fixtures_chip_map.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"
#include "testing/fixtures_gti.h"

namespace testkit::chip_map {

::testing::AssertionResult ChipMapVerifies(const std::string& path) {
  if (!file_exists(path)) return ::testing::AssertionFailure() << path << " does not exist";
  const RunResult r = run({"fitsverify", path});
  static const std::regex summary(R"(found\s+(\d+)\s+warning\(s\)\s+and\s+(\d+)\s+error\(s\))");
  std::smatch m;
  if (!std::regex_search(r.out, m, summary))
    return ::testing::AssertionFailure() << "no fitsverify summary for " << path << ":\n"
                                         << r.out << r.err;
  const int warnings = std::stoi(m[1].str()), errors = std::stoi(m[2].str());
  static const char* const kAllowed[] = {
      "*** Warning: Some CRVALi keywords appear to be missing; expected 2.",
      "*** Warning: Some CTYPEi keywords appear to be missing; expected 2."};
  // Counts the warning lines that match the list exactly. The total must equal the count in the
  // summary, so a warning printed in some other form, which the loop skips, still fails the check.
  int allowed = 0;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("*** Warning", 0) != 0) continue;
    bool ok = false;
    for (const char* a : kAllowed) ok = ok || line == a;
    if (!ok) return ::testing::AssertionFailure() << "fitsverify warning in " << path << ": " << line;
    ++allowed;
  }
  if (errors != 0 || warnings != allowed)
    return ::testing::AssertionFailure() << "fitsverify errors or warnings in " << path << ":\n"
                                         << r.out;
  return ::testing::AssertionSuccess();
}

// A single status runs through the CFITSIO calls: once it is set, later reads do nothing, so one
// check at the end covers them. That check is non-fatal, and the caller still gets a map, with
// zero sizes and no pixels if the open failed.
ChipMap read_chip_map(const std::string& path) {
  ChipMap m;
  int status = 0;
  fitsfile* f = nullptr;
  fits_open_file(&f, path.c_str(), READONLY, &status);
  long axes[2] = {0, 0};
  fits_get_img_size(f, 2, axes, &status);
  m.nx = axes[0];
  m.ny = axes[1];
  int nkeys = 0;
  fits_get_hdrspace(f, &nkeys, nullptr, &status);
  for (int k = 1; k <= nkeys && status == 0; ++k) {
    char card[FLEN_CARD], name[FLEN_KEYWORD], value[FLEN_VALUE], comment[FLEN_COMMENT];
    fits_read_record(f, k, card, &status);
    fits_read_keyn(f, k, name, value, comment, &status);
    m.cards.emplace_back(card);
    // A keyword that occurs more than once keeps its last value here, while names and cards hold
    // each occurrence.
    m.keys[name] = value;
    if (std::string(name) != "COMMENT") m.names.emplace_back(name);
  }
  m.v.resize(static_cast<std::size_t>(m.nx * m.ny));
  int anynul = 0;
  fits_read_img(f, TFLOAT, 1, m.nx * m.ny, nullptr, m.v.data(), &anynul, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0) << path;
  return m;
}

// Pixel i covers bin DET pixels, and the result is their mean. With bin 4, pixel 1 covers 1 to 4
// and gives 4 + 0.5 - 2 = 2.5; with bin 1 the result is i itself.
float det_centre(int i, int bin) {
  const float b = static_cast<float>(bin);
  return static_cast<float>(i) * b + 0.5f - b * 0.5f;
}

std::string write_flat_area(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  write_axaf_axeffa(path, {0.05, 7.5}, {7.5, 15.0}, {100.0, 100.0});
  return path;
}

std::string write_flat_vignet(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  VignetBlock b;
  b.energ_lo = {0.05, 7.5};
  b.energ_hi = {7.5, 15.0};
  b.theta = {0, 20, 40, 80};
  b.phi = {0, 90, 180, 270};
  // One value per energy, theta and phi combination, here 2 * 4 * 4 = 32. The size must follow the
  // three axes if they change.
  b.vignet.assign(b.energ_lo.size() * b.theta.size() * b.phi.size(), 1.0);
  write_axaf_vignet(path, {b});
  return path;
}

std::string write_constant_qe(const TempDir& dir, const std::function<double(int)>& qe,
                              const std::string& name) {
  std::vector<QeCurve> curves;
  for (int ccd = 0; ccd < 10; ++ccd) {
    QeCurve c;
    c.ccd_id = ccd;
    // Two equal end points are enough, since linear interpolation between them gives the same QE
    // throughout.
    c.energy = {0.0, 15.0};
    c.qe = {qe(ccd), qe(ccd)};
    curves.push_back(c);
  }
  const std::string path = dir.file(name);
  write_axaf_qe(path, curves);
  return path;
}

std::vector<std::string> unit_calibration_args(const TempDir& dir) {
  return {"ccd_qe=1", "hrma_onaxis_area=" + write_flat_area(dir),
          "hrma_vignetting=" + write_flat_vignet(dir)};
}

double varying_vignet_value(double e, double theta, double phi) {
  const double pi = 3.14159265358979;
  return (1.0 - theta / 60.0 * (0.6 + 0.04 * e)) *
         (1.0 + 0.1 * std::cos(phi * pi / 180.0) + 0.05 * std::sin(2.0 * phi * pi / 180.0));
}

std::string write_varying_vignet(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  VignetBlock b;
  // The 24 bins run from 0.05 to 12.05 keV, and the values are taken at bin middles, 0.3 to 11.8
  // keV.
  for (int i = 0; i < 24; ++i) {
    b.energ_lo.push_back(0.05 + 0.5 * i);
    b.energ_hi.push_back(0.55 + 0.5 * i);
  }
  for (int t = 0; t <= 8; ++t) b.theta.push_back(5.0 * t);
  for (int f = 0; f < 12; ++f) b.phi.push_back(30.0 * f);
  // Energy fastest, then angle, then azimuth.
  for (double phi : b.phi)
    for (double theta : b.theta)
      for (std::size_t i = 0; i < b.energ_lo.size(); ++i)
        b.vignet.push_back(
            varying_vignet_value(0.5 * (b.energ_lo[i] + b.energ_hi[i]), theta, phi));
  write_axaf_vignet(path, {b});
  return path;
}

double sloped_area_value(double e) { return 200.0 + 80.0 * e; }

std::string write_sloped_area(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  std::vector<double> lo, hi, a;
  for (int i = 0; i < 60; ++i) {
    lo.push_back(0.05 + 0.25 * i);
    hi.push_back(0.30 + 0.25 * i);
    // The area belongs to the middle of the bin: the first bin, 0.05 to 0.30 keV, gets 200 + 80 *
    // 0.175 = 214.
    a.push_back(sloped_area_value(0.5 * (lo.back() + hi.back())));
  }
  write_axaf_axeffa(path, lo, hi, a);
  return path;
}

// The cap at 0.95 is reached at 12.5 keV on CCD 0 and already at 9.5 keV on CCD 9. From 12.5 keV
// up all ten chips have the same QE, so a mix-up of chips shows only below that.
double sloped_qe_value(double e, int ccd) { return std::min(0.95, 0.2 + 0.02 * ccd + 0.06 * e); }

std::string write_sloped_qe(const TempDir& dir, const std::string& name) {
  std::vector<QeCurve> curves;
  for (int ccd = 0; ccd < 10; ++ccd) {
    QeCurve c;
    c.ccd_id = ccd;
    for (int i = 0; i <= 30; ++i) {
      c.energy.push_back(0.5 * i);
      c.qe.push_back(sloped_qe_value(0.5 * i, ccd));
    }
    curves.push_back(c);
  }
  const std::string path = dir.file(name);
  write_axaf_qe(path, curves);
  return path;
}

std::vector<std::string> varying_calibration_args(const TempDir& dir) {
  return {"ccd_qe=" + write_sloped_qe(dir), "hrma_onaxis_area=" + write_sloped_area(dir),
          "hrma_vignetting=" + write_varying_vignet(dir)};
}

std::vector<std::string> contamination_on_args(const TempDir& dir, double days,
                                               const std::vector<std::pair<double, double>>& curve) {
  const std::string gti = dir.file("cont_gti.fits");
  gti::write_gti_file(gti, {days * 86400.0}, {days * 86400.0 + 1000.0});
  const std::string qc = dir.write("qe_cont.txt", qe_cont_text(curve));
  return {"gtifile=" + gti, "qe_cont=" + qc};
}

}  // namespace testkit::chip_map
