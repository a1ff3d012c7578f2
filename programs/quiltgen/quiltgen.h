#pragma once
// The first chip-map maker: chip maps like quiltgen2's, with the CTI,
// QE-uniformity and contamination factors taken at one average energy of the
// reference spectrum, and chip norms from the QE tables alone for runs
// without the mirror.
#include <string>
#include <vector>

#include "programs/quiltgen2/quiltgen2.h"

namespace quiltgen {

using quiltgen2::Spectrum;

// Which per-pixel factors the fill multiplies in.
struct PixelFactors {
  bool cti = false, qeu = false;
  bool cont_on = false, cont_spatial = false;
  float eavg = 0.0f;  // keV
};

void fill_poly_(const float* px, const float* py, int nvert, float value, float* map,
                float* chipval, int nx, int ny, int bin, const PixelFactors& f, bool chipmode,
                int ccd);
void make_chip_mask_(float* map, int nx, int ny, int bin, int nchips, const std::vector<int>& ccds,
                     const std::vector<float>& norms, float offset, const PixelFactors& f,
                     float* chipval, bool subarray, int firstrow, int nrows, bool chipmode);

// ---- Table-QE chip norms ----
float setup_chip_norms_qe_avqe_(const std::vector<float>& e, const std::vector<float>& qe, int n,
                                float lo, float hi);
void setup_chip_norms_qe_corcounts_(const Spectrum& spec, float emin, float emax,
                                    const std::vector<float>& eref,
                                    const std::vector<float>& qeref, int nref,
                                    std::vector<float>& corrected);
float setup_chip_norms_qe_modcounts_(const Spectrum& spec, const std::vector<float>& corrected,
                                     float emin, float emax, const std::vector<float>& e,
                                     const std::vector<float>& qe, int n);
void setup_chip_norms_qe_(int nchips, const std::vector<int>& ccds, std::vector<float>& norms,
                          const std::string& refchip, const Spectrum& spec, float emin,
                          float emax);

// ---- Driver ----
float calc_corr_cti_eaverage_(float emin, float emax, const Spectrum& spec);
struct Setup {
  quiltgen2::MapSetup map;
  bool cont_on = false, cont_spatial = false;
};
void make_chip_mask_0_(Setup& s);
void driver(int argc, char** argv);

}  // namespace quiltgen
