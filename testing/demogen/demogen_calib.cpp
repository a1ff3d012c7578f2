// The calibration set: the CCD quantum efficiency, the mirror's on-axis
// effective area and its vignetting, in the observatory's layouts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "testing/demogen/demogen_files.h"
#include "testing/demogen/demogen_fits.h"
#include "testing/demogen/demogen_model.h"

namespace demogen {
namespace {

// Energies in keV, ascending, shared by the tables of all the CCDs.
std::vector<double> qe_energy_grid() {
  // Dense where the curves have structure; each edge gets a point just below
  // and just above it, never two equal energies.
  std::vector<double> e;
  // The tolerance stops accumulated rounding from adding a point just under 3.0, where the next
  // loop starts; in that loop it lets the end point 12.5 in.
  for (double x = 0.100; x < 3.0 - 1e-9; x += 0.005) e.push_back(x);
  for (double x = 3.0; x <= 12.5 + 1e-9; x += 0.02) e.push_back(x);
  for (double edge : {0.284, 0.41, 0.532, 1.5596, 1.839}) {
    // The edge at 1.839 becomes 1.8388 and 1.8392, so a reader that interpolates sees the jump
    // within 0.4 eV. The energies must stay equal to the edge constants of the model.
    e.push_back(edge - 0.0002);
    e.push_back(edge + 0.0002);
  }
  // Rounding to 1e-5 keV removes the error built up by repeated addition, so the tolerance of 1e-6
  // below merges only points that round to the same value.
  for (auto& x : e) x = std::round(x * 1e5) / 1e5;
  // std::unique compares neighbours only, so the sort has to come first.
  std::sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end(),
                      [](double a, double b) { return std::fabs(a - b) < 1e-6; }),
          e.end());
  return e;
}

}  // namespace

// Writes one table extension per CCD, in order of CCD number, with the curve taken from ccd_qe()
// on the common grid.
void write_qe(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.key("CONTENT", std::string("CDB_ACIS_QE"), "Data product identification");
  f.checksum();
  const std::vector<double> grid = qe_energy_grid();
  for (int ccd = 0; ccd < kNumCcds; ++ccd) {
    std::vector<float> e, qe, sys;
    for (double x : grid) {
      const double q = ccd_qe(ccd, x);
      e.push_back(static_cast<float>(x));
      qe.push_back(static_cast<float>(q));
      // The lower limit is 3% under the curve: a QE of 0.80 gives 0.776.
      sys.push_back(static_cast<float>(q * 0.97));
    }
    f.table("AXAF_QE", {"ENERGY", "QE", "SYS_MIN"}, {"1E", "1E", "1E"}, {"keV", "", ""},
            static_cast<long>(e.size()));
    // Extension versions count from 1 and CCDs from 0: CCD 7 has EXTVER 8 and the name AXAF_QE8,
    // but DETNAM ACIS-7 and CCD_ID 7.
    f.key("EXTVER", ccd + 1);
    f.key("HDUNAME", "AXAF_QE" + std::to_string(ccd + 1), "ASCDM block name");
    f.key("CONTENT", std::string("CDB_ACIS_QE"), "Data product identification");
    f.key("HDUCLASS", std::string("ASC"));
    f.key("HDUCLAS1", std::string("DETCHAR"));
    f.key("HDUCLAS2", std::string("QE"));
    f.key("HDUCLAS3", std::string("MEAN"));
    mission_keys(f);
    f.key("DETNAM", "ACIS-" + std::to_string(ccd), "Detector name");
    f.key("CCD_ID", ccd);
    // The same split at CCD 4 selects the filter's aluminium thickness in model_of().
    f.key("FILTER", std::string(ccd < 4 ? "UVIS_ACISI" : "UVIS_ACISS"));
    f.key("CCLS0001", std::string("BCF"));
    f.key("CDTP0001", std::string("DATA"));
    f.key("CCNM0001", std::string("QE"));
    f.key("CBD10001", "CCD_ID(" + std::to_string(ccd) + ")");
    f.key("CVSD0001", std::string("1999-07-23T00:00:00"), "Calibration Validity Start Date");
    f.key("CVST0001", std::string("00:00:00"));
    f.key("CDES0001", std::string("Mean quantum efficiency (synthetic)"));
    // The depths are nominal; model_of() shifts them by up to 4 um from chip to chip.
    f.comment(is_back_illuminated(ccd) ? "Back-illuminated chip: 45 um depletion, thin back surface"
                                       : "Front-illuminated chip: 76 um depletion, gate structure");
    f.column(1, TFLOAT, 1, e);
    f.column(2, TFLOAT, 1, qe);
    f.column(3, TFLOAT, 1, sys);
    f.checksum();
  }
}

// Each of the five rows holds a whole curve as vector cells, so the energy grid is repeated in
// each row.
void write_axeffa(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.checksum();
  // 0.085..12.0 keV in 0.005 keV bins, as the energy grid of the mirror file.
  const double lo = 0.085, de = 0.005;
  // 11.915 / 0.005 is 2383 bins; the quotient may fall just below that in floating point, and
  // truncation would then lose the last bin.
  const int n = static_cast<int>(std::lround((12.0 - lo) / de));
  const std::string rep = std::to_string(n);
  f.table("AXAF_AXEFFA", {"SHELL", "ENERG_LO", "ENERG_HI", "EFFAREA"},
          {"4A", rep + "E", rep + "E", rep + "E"}, {"", "keV", "keV", "cm**2"}, 5);
  f.key("HDUCLASS", std::string("ASC"));
  f.key("HDUCLAS1", std::string("RESPONSE"));
  f.key("HDUCLAS2", std::string("EFFAREA"));
  mission_keys(f);
  f.key("DETNAM", std::string("HRMA"));
  f.key("CCLS0001", std::string("BCF"));
  f.key("CDTP0001", std::string("DATA"));
  f.key("CCNM0001", std::string("AXEFFA"));
  f.key("CDES0001", std::string("HRMA on-axis effective area (synthetic)"));
  f.comment("Row 1 holds the whole mirror (SHELL 1111); rows 2-5 the four shells.");
  static const char* kShells[5] = {"1111", "1000", "0100", "0010", "0001"};
  for (int row = 1; row <= 5; ++row) {
    std::vector<float> elo(n), ehi(n), area(n);
    for (int i = 0; i < n; ++i) {
      // Edges come from the index, not from a running sum, so the upper edge of one bin equals the
      // lower edge of the next. The area is taken at mid-bin: 0.0875 keV for the first.
      elo[i] = static_cast<float>(lo + de * i);
      ehi[i] = static_cast<float>(lo + de * (i + 1));
      const double mid = lo + de * (i + 0.5);
      const double a = hrma_area(mid);
      // Row 2 is shell 1. The four fractions sum to one at any energy, so rows 2 to 5 add up to
      // row 1 within float rounding.
      area[i] = static_cast<float>(row == 1 ? a : a * shell_fraction(row - 1, mid));
    }
    // For TSTRING cfitsio expects an array of char pointers, hence the address of this one below.
    char* s = const_cast<char*>(kShells[row - 1]);
    fits_write_col(f.f, TSTRING, 1, row, 1, 1, &s, &f.status);
    fits_write_col(f.f, TFLOAT, 2, row, 1, n, elo.data(), &f.status);
    fits_write_col(f.f, TFLOAT, 3, row, 1, n, ehi.data(), &f.status);
    fits_write_col(f.f, TFLOAT, 4, row, 1, n, area.data(), &f.status);
    // One check covers the four writes, since cfitsio calls do nothing once the status is nonzero.
    f.check("AXAF_AXEFFA row");
  }
  f.checksum();
}

// Each extension is a single row: four axis vectors and a cube of 120 x 31 x 13 = 48360 values.
void write_vignet(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.checksum();
  constexpr int ne = 120, nth = 31, nphi = 13;  // 0.1..12 keV, 0..30', 0..360 deg
  std::vector<float> elo(ne), ehi(ne), theta(nth), phi(nphi);
  for (int i = 0; i < ne; ++i) {
    // Bin centres run from 0.1 to 12.0 keV, the edges from 0.05 to 12.05.
    elo[i] = static_cast<float>(0.05 + 0.1 * i);
    ehi[i] = static_cast<float>(0.15 + 0.1 * i);
  }
  for (int i = 0; i < nth; ++i) theta[i] = static_cast<float>(i);
  // Both 0 and 360 degrees are present, so interpolation in azimuth needs no wrap-around.
  for (int i = 0; i < nphi; ++i) phi[i] = static_cast<float>(30 * i);
  // An outer-shell extension first: a reader must pick the whole-mirror one.
  int extver = 0;
  for (const char* shell : {"1000", "1111"}) {
    // In vignetting() 0 stands for the whole mirror and the single shells count from 1.
    const int s = std::strcmp(shell, "1111") == 0 ? 0 : 1;
    f.table("AXAF_VIGNET", {"ENERG_LO", "ENERG_HI", "THETA", "PHI", "VIGNET"},
            {std::to_string(ne) + "E", std::to_string(ne) + "E", std::to_string(nth) + "E",
             std::to_string(nphi) + "E", std::to_string(ne * nth * nphi) + "E"},
            {"keV", "keV", "arcmin", "deg", ""}, 1);
    // FITS arrays vary fastest along the first axis, so energy comes first here and is the
    // innermost loop below.
    long dims[3] = {ne, nth, nphi};
    fits_write_tdim(f.f, 5, 3, dims, &f.status);
    f.check("TDIM5");
    f.key("EXTVER", ++extver);
    f.key("SHELL", std::string(shell), "mirror shells (1 = included)");
    f.key("HDUCLASS", std::string("ASC"));
    f.key("HDUCLAS1", std::string("RESPONSE"));
    f.key("HDUCLAS2", std::string("VIGNET"));
    mission_keys(f);
    f.key("DETNAM", std::string("HRMA"));
    f.key("CCNM0001", std::string("VIGNET"));
    f.key("CDES0001", std::string("HRMA vignetting (synthetic)"));
    std::vector<float> v(static_cast<std::size_t>(ne) * nth * nphi);
    // The running index equals ie + ne * (it + nth * ip): ie 5, it 2, ip 1 lands at 5 + 120 * 33 =
    // 3965.
    std::size_t k = 0;
    for (int ip = 0; ip < nphi; ++ip)
      for (int it = 0; it < nth; ++it)
        for (int ie = 0; ie < ne; ++ie)
          v[k++] = static_cast<float>(vignetting(0.5 * (elo[ie] + ehi[ie]), theta[it], phi[ip], s));
    f.column(1, TFLOAT, 1, elo);
    f.column(2, TFLOAT, 1, ehi);
    f.column(3, TFLOAT, 1, theta);
    f.column(4, TFLOAT, 1, phi);
    f.column(5, TFLOAT, 1, v);
    f.checksum();
  }
}

}  // namespace demogen
