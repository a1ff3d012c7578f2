// The main job's fit: an absorbed power law folded through a spectrum's ARF
// and RMF. On a spectrum that holds exactly the counts of a known source, it
// must give back that source's index and column density, absorbed with the
// standard cross-section (the one fitting packages use).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "calib/sigism.h"
#include "testing/testkit.h"

namespace {

using testkit::Col;
using testkit::Key;
using testkit::TableHdu;

const std::string kSpecfit = testkit::program_path("testing/specfit/specfit");

// A response of n bins of width de from e0 keV, one channel per bin: a
// diagonal RMF, a flat ARF of area cm^2, and a spectrum of the source's
// expected counts (the photon flux integrated finely over each bin).
struct Observation {
  std::string pha, arf, rmf;
};

Observation write_observation(const testkit::TempDir& dir, double index, double nh22) {
  const int n = 1070;
  const double e0 = 0.3, de = 0.01, area = 400.0, exposure = 1.0e6, norm = 0.01;
  std::vector<double> lo, hi, chan, counts, one, ngrp, areas;
  for (int i = 0; i < n; ++i) {
    const double a = e0 + de * i, b = a + de;
    double ph = 0;
    const int steps = 200;
    for (int k = 0; k < steps; ++k) {
      const double e = a + (k + 0.5) * (b - a) / steps;
      const double sigma = static_cast<double>(calib::sigism_(static_cast<float>(1000.0 * e)));
      ph += std::pow(e, -index) * std::exp(-nh22 * 1e22 * sigma) * (b - a) / steps;
    }
    lo.push_back(a);
    hi.push_back(b);
    chan.push_back(i + 1);
    counts.push_back(std::round(norm * ph * area * exposure));
    one.push_back(1);
    ngrp.push_back(1);
    areas.push_back(area);
  }
  Observation o{dir.file("src.pha"), dir.file("src.arf"), dir.file("src.rmf")};
  testkit::write_fits(o.pha, {}, {TableHdu{"SPECTRUM",
                                           {Col{"CHANNEL", "1J", "", chan, {}}, Col{"COUNTS", "1J", "count", counts, {}}},
                                           {Key{"EXPOSURE", exposure, ""}}}});
  testkit::write_fits(o.arf, {}, {TableHdu{"SPECRESP",
                                           {Col{"ENERG_LO", "1E", "keV", lo, {}}, Col{"ENERG_HI", "1E", "keV", hi, {}},
                                            Col{"SPECRESP", "1E", "cm**2", areas, {}}},
                                           {}}});
  testkit::write_fits(o.rmf, {},
                      {TableHdu{"MATRIX",
                                {Col{"ENERG_LO", "1E", "keV", lo, {}}, Col{"ENERG_HI", "1E", "keV", hi, {}},
                                 Col{"N_GRP", "1I", "", ngrp, {}}, Col{"F_CHAN", "1J", "", chan, {}},
                                 Col{"N_CHAN", "1J", "", one, {}}, Col{"MATRIX", "1E", "", one, {}}},
                                {}},
                       TableHdu{"EBOUNDS",
                                {Col{"CHANNEL", "1J", "", chan, {}}, Col{"E_MIN", "1E", "keV", lo, {}},
                                 Col{"E_MAX", "1E", "keV", hi, {}}},
                                {}}});
  return o;
}

// The value after "label" in specfit's report.
double reported(const std::string& out, const std::string& label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return NAN;
  return std::atof(out.c_str() + at + label.size());
}

// specfit on a source of index 1.8 behind nh22, checked against the truth
// index 1.8, NH 0.3.
testkit::RunResult fit_source(double nh22) {
  testkit::TempDir dir;
  const Observation o = write_observation(dir, 1.8, nh22);
  return testkit::run({kSpecfit, o.pha, o.arf, o.rmf, "0.5", "8", "1.8", "0.3"});
}

TEST(Specfit, GivesBackTheSourceAbsorbedWithTheStandardCrossSection) {
  const auto r = fit_source(0.3);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NEAR(reported(r.out, "photon index "), 1.8, 0.005) << r.out;
  EXPECT_NEAR(reported(r.out, "NH "), 0.3, 0.003) << r.out;
  EXPECT_NE(r.out.find("both within their 1 sigma errors of the truth"), std::string::npos) << r.out;
}

// A source far from the stated truth fails the check with status 3.
TEST(Specfit, StopsWithStatusThreeWhenTheFitMissesTheTruth) {
  const auto r = fit_source(0.6);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NEAR(reported(r.out, "NH "), 0.6, 0.006) << r.out;
}

}  // namespace
