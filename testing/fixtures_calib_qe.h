#pragma once
// Fixture builders for the CCD QE, mirror on-axis area and vignetting
// calibration inputs, in their FITS layouts and their text forms.
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit {

// One AXAF_QE extension: the QE curve of one CCD.
struct QeCurve {
  int ccd_id = 0;
  std::vector<double> energy;  // keV
  std::vector<double> qe;
  bool with_ccd_id = true;     // false: leave the CCD_ID keyword out
  std::string extname = "AXAF_QE";
};

// A QE calibration file: empty primary, one binary table per curve with
// columns ENERGY (keV), QE and SYS_MIN, and the CCD_ID keyword.
void write_axaf_qe(const std::string& path, const std::vector<QeCurve>& curves);

// A QDP-like QE text table: the header line holds the given words (by default
// "Energy(keV) QE*Filt_trans"), then one line per point with the values in the
// columns named by energy_col and qe_col (1-based; other columns are 0).
std::string qdp_qe_text(const std::vector<double>& energy, const std::vector<double>& qe,
                        const std::vector<std::string>& header = {"Energy(keV)", "QE*Filt_trans"},
                        int energy_col = 1, int qe_col = 2);

// A QE tweak table: one "energy factor" line per point.
std::string tweak_text(const std::vector<double>& energy, const std::vector<double>& factor);

// An on-axis area file: empty primary, AXAF_AXEFFA with one row of vector
// columns ENERG_LO, ENERG_HI (keV) and EFFAREA (cm^2).
void write_axaf_axeffa(const std::string& path, const std::vector<double>& energ_lo,
                       const std::vector<double>& energ_hi, const std::vector<double>& effarea);

// An RDB on-axis table: header "energy ea_hrma" (or the given words), the
// column-definition line, then the points.
std::string rdb_onaxis_text(const std::vector<double>& energy, const std::vector<double>& area,
                            const std::vector<std::string>& header = {"energy", "ea_hrma"});

// One AXAF_VIGNET extension. vignet is energy fastest, then theta, then phi.
struct VignetBlock {
  std::string shell = "1111";
  std::vector<double> energ_lo, energ_hi, theta, phi, vignet;
  std::string extname = "AXAF_VIGNET";
};

// A vignetting file: empty primary, then one binary table per block with one
// row of vector columns ENERG_LO, ENERG_HI, THETA, PHI and VIGNET.
void write_axaf_vignet(const std::string& path, const std::vector<VignetBlock>& blocks);

// One row of an RDB vignetting table.
struct VignetRow {
  double energy, theta, phi, aeff;
};

// An RDB vignetting table: header "energy theta phi aeff" (or the given
// words, which name the column order), the definition line, then the rows.
std::string rdb_vignet_text(const std::vector<VignetRow>& rows,
                            const std::vector<std::string>& header = {"energy", "theta", "phi",
                                                                      "aeff"});

// A full RDB vignetting grid (theta 0,2,5..25; phi 0..330; energies 0.1*k for
// k = 1..nenergy) with aeff = onaxis(E) * value(E, theta, phi).
std::vector<VignetRow> rdb_vignet_grid(int nenergy, double (*value)(double e, double theta,
                                                                    double phi));

// The QE curve of one CCD as an AXAF_QE file holds it (the first such
// extension with that CCD_ID); fails the test when there is none.
QeCurve read_axaf_qe_curve(const std::string& path, int ccd);

// A curve linearly interpolated at e (keV); 0 outside its energies, as the
// tabulated QE of a chip is.
double interpolate_curve(const QeCurve& c, double e);

}  // namespace testkit
