// Spectral weighting of the chip map: the position-dependent QE with its
// per-CCD cache of the tabulated QE, the QE-weighting loop and the
// spectrum-weighted mirror vignetting.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "calib/ccd_qe.h"
#include "calib/contamination.h"
#include "calib/detpix2pol.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "calib/qeu.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quiltgen2 {

namespace {

void out_line(const util::FreeLine& l) { util::say_out(l.str()); }

// On means defined and not a form of no, so a word such as the "new" of correct_qe_cti also
// switches its correction on.
bool given_not_no(std::string_view name) {
  return params::defined_(params::get_cl_par_(name)) && !params::nopar_(name);
}

int nearest(float v) { return static_cast<int>(std::lround(v)); }

// A correction read as a 32-bit real must be a finite number: an overflow
// (1e308) or an "inf" would turn every QE it touches into one.
void require_finite(std::string_view name, float v) {
  if (!std::isfinite(v))
    util::exiterror_("Bad value of parameter " + std::string(name) + ": " +
                     std::string(util::significant(params::get_cl_par_(name))) +
                     " (not a finite 32-bit real)");
}

// CCDs 5 and 7 are the back-illuminated chips; the low-energy factor and the dead-area division
// leave them alone.
bool front_illuminated(int ccd) { return ccd != 5 && ccd != 7; }

// Fills the shared state from the parameters. ccd_qe2_ calls it once, before its first lookup, so
// a parameter changed later has no effect. The numeric defaults are neutral: dead area 0 divides
// by 1, and a low-energy factor of 1 changes nothing.
void read_switches(CcdQe2State& s) {
  if (given_not_no("correct_qe_cti")) {
    out_line(util::FreeLine() << "I WILL CORRECT FOR THE CTI DROP IN QE");
    s.corrcti = true;
    if (util::significant(params::get_cl_par_("correct_qe_cti")) == "new") {
      s.newcti = true;
      out_line(util::FreeLine() << "USING NEW RELATIONS BASED ON JULY 2000 DATA");
    }
  }
  if (given_not_no("correct_qeu")) {
    out_line(util::FreeLine() << "I WILL USE THE QEU MAP");
    s.corrqeu = true;
  }
  params::get_pv_default_("dead_area_cor", s.dead_area, 0.0f, "e");
  require_finite("dead_area_cor", s.dead_area);
  if (s.dead_area != 0.0f) {
    // Flushing stdout before writing to stderr keeps the messages in order when both streams go to
    // the same place.
    std::fflush(stdout);
    util::say_err((util::FreeLine() << "DEAD AREA CORRECTION AT CHIPY=1024 IN FI:" << s.dead_area).str());
  }
  params::get_pv_default_("ccd_qe_lowecor", s.lowecor, 1.0f, "e");
  require_finite("ccd_qe_lowecor", s.lowecor);
  if (s.lowecor != 1.0f) {
    out_line(util::FreeLine() << "I WILL MULTIPLY QE in FI chips below 1.832 keV by " << s.lowecor);
    // The energy limit is read just when the factor differs from 1; otherwise the limit left in
    // the state does no harm, since the product is then by 1.
    params::get_pv_default_("e_qe_lowecor", s.elowecor, 1.832f, "e");
    require_finite("e_qe_lowecor", s.elowecor);
  }
  // The three contamination modes exclude each other: at most one flag is set here, and a defined
  // value that matches none of the branches leaves them off.
  const std::string cont(util::significant(params::get_cl_par_("correct_acis_contamination")));
  if (params::defined_(cont)) {
    if (util::yes_(cont)) {
      s.cont_on = true;
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = ON");
    } else if (cont == "spatial") {
      s.cont_spatial = true;
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = SPATIAL");
    } else if (cont == "caldb") {
      s.cont_caldb = true;
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = CALDB");
    }
  }
  // This switch acts while the cache of CCD 7 is being filled, so it must be known before the
  // first lookup on that chip.
  s.tweak_s3 = params::yespar_("tweak_s3_qe");
  out_line(util::FreeLine() << (s.tweak_s3 ? "S3_QE_TWEAK=ON" : "S3_QE_TWEAK=OFF"));
}

// Prints k as a rounded percentage of total, which must not be zero; 128 of 512 gives 25. A tail
// ending in a carriage return lets the next call overwrite the line.
void progress(std::FILE* stream, long long k, long long total, const char* tail) {
  const int pct = static_cast<int>(std::lround(static_cast<double>(k) * 100.0 / static_cast<double>(total)));
  const std::string text = util::fmt_i(pct, 3) + tail;
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

// Centre of map pixel i, which spans DET pixels (i-1)*bin+1 to i*bin. With bin 4, pixel 1 covers
// 1..4 and its centre is 4 + 0.5 - 2 = 2.5; with bin 1 the result is i itself.
float det_centre(int i, int bin) {
  const float b = static_cast<float>(bin);
  return static_cast<float>(i) * b + 0.5f - b * 0.5f;
}

}  // namespace

// One state for the whole process, created on first use; ccd_qe2_ fills it and ccd_qe2_band_ reads
// it.
CcdQe2State& ccd_qe2_state() {
  static CcdQe2State s;
  return s;
}

// Gives the tabulated QE (qe0) and the corrected QE (qe) for energy number ie, counted from 1, at
// one chip position. The cached QE is found by index and not by energy, while the corrections use
// e[ie - 1], so callers must pass the same energies for a CCD throughout the run.
void ccd_qe2_(const float* e, int ie, int ne, float chipx, float chipy, int ccd, float& qe0,
              float& qe) {
  CcdQe2State& s = ccd_qe2_state();
  if (!s.initialised) {
    read_switches(s);
    s.initialised = true;
  }
  // Checked before ccd is used as an index into the per-CCD cache.
  if (ccd < 0 || ccd > 9) util::exiterror_("ccd_qe2: CCD " + std::to_string(ccd) + " is not 0..9");
  const std::size_t c = static_cast<std::size_t>(ccd);
  // The first call for a CCD tabulates its QE at all ne energies, whatever ie is. A separate flag
  // marks this as done, so an empty table is not built again; the index check below then refuses
  // any ie.
  if (!s.loaded[c]) {
    std::vector<float>& cache = s.qe0[c];
    cache.resize(static_cast<std::size_t>(std::max(ne, 0)));
    for (int i = 0; i < ne; ++i) {
      const float ei = e[i];
      // Above 3.5 the curve is read at ei / 1.05, so 4.2 takes the QE of 4.0. Up to 3.5 it is
      // scaled by a factor that falls with energy and is held at 1 or more: 1.05 at 1 keV, about
      // 1.002 at 2 keV, and 1 from roughly 2.05 keV. Energies must be positive for the logarithm.
      // As the result is cached, the tweak shows in qe0 as well as in qe.
      if (ccd == 7 && s.tweak_s3) {
        cache[static_cast<std::size_t>(i)] =
            ei > 3.5f ? calib::ccd_qe_main_(ei / 1.05f, 7)
                      : calib::ccd_qe_main_(ei, 7) * std::max(1.0f, 1.05f - 0.16f * std::log10(ei));
      } else {
        cache[static_cast<std::size_t>(i)] = calib::ccd_qe_main_(ei, ccd);
      }
    }
    s.loaded[c] = true;
  }
  // The cache holds the energies of the first call for this CCD.
  if (ie < 1 || ie > static_cast<int>(s.qe0[c].size()))
    util::exiterror_("ccd_qe2: energy index outside the cached energies of CCD " +
                     std::to_string(ccd));
  const float en = e[ie - 1];
  qe0 = s.qe0[c][static_cast<std::size_t>(ie - 1)];
  // From here qe gathers the corrections as plain factors, while qe0 stays free of them so that
  // callers can use it as the reference.
  qe = qe0;
  if (s.corrcti) {
    qe = qe * (s.newcti ? calib::ccd_qe_corr_jul2000_(en, ccd, chipx, chipy)
                        : calib::ccd_qe_corr_(en, ccd, chipx, chipy));
  }
  // The map takes whole chip pixels, so the position is rounded to the nearest one, halves going
  // up: 10.5 becomes 11.
  if (s.corrqeu) qe = qe * calib::ccd_qe_qeu_(en, ccd, nearest(chipx), nearest(chipy));
  // The limit itself is excluded: an energy equal to elowecor is not scaled.
  if (front_illuminated(ccd) && en < s.elowecor) qe = qe * s.lowecor;
  // The first two variants depend on chip position, the last one on energy alone.
  if (s.cont_spatial)
    qe = qe * calib::corrarf_spatial_(en, ccd, nearest(chipx), nearest(chipy));
  else if (s.cont_caldb)
    qe = qe * calib::corrarf_caldb_(en, ccd, nearest(chipx), nearest(chipy));
  else if (s.cont_on)
    qe = qe * calib::corrarf_(en);
  // The constant is 1/2048, so the loss grows linearly with chipy from half of dead_area at 0 to
  // the full value at 1024. With dead_area 0.04 the QE is divided by 1.02 at chipy 0 and by 1.04
  // at chipy 1024.
  if (front_illuminated(ccd)) qe = qe / (1.0f + s.dead_area * (1024.0f + chipy) * 0.00048828125f);
}

// Outputs are counted from the start of the band: qe0[0] and qe[0] belong to energy bfirst, and
// both arrays need blast - bfirst + 1 places. An empty band leaves them untouched.
void ccd_qe2_band_(const float* e, int bfirst, int blast, int ne, float chipx, float chipy,
                   int ccd, float* qe0, float* qe) {
  // ccd_qe2_ for each energy index in turn, its checks made once.
  if (bfirst > blast) return;
  float q0 = 0.0f, q = 0.0f;
  // The first energy goes through the full function because that reads the switches, checks ccd
  // and bfirst, and fills the cache; the state read below is valid only after it.
  ccd_qe2_(e, bfirst, ne, chipx, chipy, ccd, q0, q);
  qe0[0] = q0;
  qe[0] = q;
  if (blast > ne)
    util::exiterror_("ccd_qe2: energy index outside the cached energies of CCD " +
                     std::to_string(ccd));
  const CcdQe2State& s = ccd_qe2_state();
  const std::vector<float>& cache = s.qe0[static_cast<std::size_t>(ccd)];
  // The cache has the length of the first call for this CCD, which may differ from the present ne,
  // so it needs a test of its own.
  if (static_cast<int>(cache.size()) < blast)
    util::exiterror_("ccd_qe2: energy index outside the cached energies of CCD " +
                     std::to_string(ccd));
  // Must list each correction that ccd_qe2_ applies after the cache lookup; one left out would be
  // skipped for every energy but the first. The S3 tweak is not listed because the cached values
  // already contain it.
  const bool plain = !s.corrcti && !s.corrqeu && !s.cont_on && !s.cont_spatial && !s.cont_caldb &&
                     !(front_illuminated(ccd) && (s.lowecor != 1.0f || s.dead_area != 0.0f));
  for (int ie = bfirst + 1; ie <= blast; ++ie) {
    const std::size_t k = static_cast<std::size_t>(ie - bfirst);
    if (plain) {
      // No correction applies: the value is the cached one (on a back-
      // illuminated CCD nothing divides it; elsewhere the division is by 1).
      qe0[k] = cache[static_cast<std::size_t>(ie - 1)];
      qe[k] = qe0[k];
    } else {
      ccd_qe2_(e, ie, ne, chipx, chipy, ccd, qe0[k], qe[k]);
    }
  }
}

// Position on the DET plane of the centre of map pixel (i, j), for the off-axis angle of the
// mirror vignetting. ccd matters in chip mode alone.
void pixel_det_position_(int i, int j, int bin, bool chipmode, int ccd, float& x, float& y) {
  if (chipmode) {
    // Map pixel (i, j) is chip pixel (i, j): its place on the DET plane is
    // where the geometry puts that pixel, not (i, j) itself.
    geometry::chip2det_(static_cast<float>(i), static_cast<float>(j), static_cast<short>(ccd), x, y);
    // Written as a negated comparison so that a NaN coordinate is refused along with zero and
    // negative ones.
    if (!(x > 0.0f) || !(y > 0.0f))
      util::exiterror_("Could not convert chip coordinates " + std::to_string(i) + " " +
                       std::to_string(j) + " of CCD " + std::to_string(ccd) +
                       " to DET coordinates");
  } else {
    x = det_centre(i, bin);
    y = det_centre(j, bin);
  }
}

// Multiplies the map by the mirror vignetting averaged over the spectrum. The average is worked
// out on a coarse grid of nodes 16 DET pixels apart, and just for nodes that a positive map pixel
// needs; each pixel then combines four nodes linearly in x and y. A negative chip_ccd means a DET
// map, otherwise the map is that chip in chip pixels.
void mult_chip_mask_vign_(float* map, int nx, int ny, int bin, const Spectrum& spec, float emin,
                          float emax, int chip_ccd) {
  const bool chipmode = chip_ccd >= 0;
  const std::vector<float> grid = energy_grid_002(emin, emax);
  std::vector<double> weight(grid.size(), 0.0);
  double total = 0.0;
  for (std::size_t m = 0; m < grid.size(); ++m) {
    const float a = calib::hrma_onaxis_ea_(grid[m]);
    float sm = 0.0f;
    for (int b = 0; b < spec.n(); ++b) {
      // Both edges are inclusive, so an energy on the edge shared by two bins goes to the earlier
      // one through the break. An energy in no bin keeps weight 0.
      if (spec.elo[static_cast<std::size_t>(b)] <= grid[m] &&
          grid[m] <= spec.ehi[static_cast<std::size_t>(b)]) {
        // The weight is on-axis area times counts; the constant 0.02 cancels when the sum is
        // divided by total.
        sm = a * 0.02f * spec.counts[static_cast<std::size_t>(b)];
        break;
      }
    }
    weight[m] = sm;
    total += sm;
  }
  // Guards the division by total below; the negated test also stops on NaN and on an empty energy
  // grid.
  if (!(total > 0.0)) util::exiterror_("Zero normalization for onaxis spectrum");
  out_line(util::FreeLine() << "calculate vignetting grid");

  const int nn = kVignNodes;
  std::vector<float> node(static_cast<std::size_t>(nn) * nn, 0.0f);
  // Node access counted from 1, with c running fastest. It does no range check, so callers must
  // keep c and d within 1..nn.
  auto v = [&node, nn](int c, int d) -> float& {
    return node[static_cast<std::size_t>(c - 1) + static_cast<std::size_t>(d - 1) * nn];
  };
  // First pass: marks with 1 the four nodes that each positive pixel will read, so the costly
  // vignetting sum is skipped elsewhere.
  for (int j = 1; j <= ny; ++j) {
    for (int i = 1; i <= nx; ++i) {
      if (!(map[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * nx] > 0.0f))
        continue;
      float x, y;
      pixel_det_position_(i, j, bin, chipmode, chip_ccd, x, y);
      // The second pass must truncate in the same way, or it would read nodes that were never
      // marked. A pixel at x = 100 uses nodes 6 and 7.
      const int c = static_cast<int>(x / 16.0f), d = static_cast<int>(y / 16.0f);
      for (int cc = c; cc <= c + 1; ++cc)
        for (int dd = d; dd <= d + 1; ++dd) v(std::min(std::max(cc, 1), nn), std::min(std::max(dd, 1), nn)) = 1.0f;
    }
  }
  for (int c = 1; c <= nn; ++c) {
    progress(stdout, c, nn, "% done\r");
    for (int d = 1; d <= nn; ++d) {
      // Nodes hold exactly 0 or 1 at this point, so the threshold merely separates unmarked from
      // marked ones.
      if (!(v(c, d) > 0.01f)) {
        v(c, d) = 0.0f;
        continue;
      }
      float theta = 0, phi = 0;
      // Node c stands at the centre of its block of 16 DET pixels: node 1 covers 1..16 and lies at
      // 8.5.
      calib::detpix2pol_acis_(16.0f * static_cast<float>(c) - 7.5f,
                              16.0f * static_cast<float>(d) - 7.5f, theta, phi);
      double sum = 0.0;
      for (std::size_t m = 0; m < grid.size(); ++m)
        sum += static_cast<double>(calib::hrma_vignetting_(grid[m], theta, phi)) * weight[m];
      // Dividing by the summed weights makes this a mean, so a vignetting of 1 at each energy
      // would give 1.
      v(c, d) = static_cast<float>(sum / total);
    }
  }
  out_line(util::FreeLine() << "done");
  out_line(util::FreeLine() << "Correct for mirror vignetting");
  for (int i = 1; i <= nx; ++i) {
    progress(stdout, i, nx, "% done\r");
    for (int j = 1; j <= ny; ++j) {
      float& p = map[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * nx];
      if (!(p > 0.0f)) continue;
      float x, y;
      pixel_det_position_(i, j, bin, chipmode, chip_ccd, x, y);
      const int c = static_cast<int>(x / 16.0f);
      const int d = static_cast<int>(y / 16.0f);
      // Nodes c + 1 and d + 1 are read too, hence the upper limit nn - 1. A pixel outside the
      // range is set to zero; x below 16, for example, gives c = 0.
      if (c >= 1 && c <= nn - 1 && d >= 1 && d <= nn - 1) {
        const float fx = (16.0f * static_cast<float>(c + 1) - 7.5f - x) / 16.0f;
        const float fy = (16.0f * static_cast<float>(d + 1) - 7.5f - y) / 16.0f;
        p = p * (fx * ((1.0f - fy) * v(c, d + 1) + fy * v(c, d)) +
                 (1.0f - fx) * (fy * v(c + 1, d) + (1.0f - fy) * v(c + 1, d + 1)));
      } else {
        p = 0.0f;
      }
    }
  }
  out_line(util::FreeLine() << "done");
}

// Draws the chip mask, then multiplies each covered pixel by sum(counts * area * corrected QE *
// vignetting) / sum(counts * area * tabulated QE) over the band. Without corrections and mirror
// that ratio is 1 up to rounding.
void weight_chip_mask_qe_(float* map, float* chipval, int* poscode, int nx, int ny, int bin,
                          int nchips, const std::vector<int>& ccds,
                          const std::vector<float>& norms, float offset, bool subarray,
                          int firstrow, int nrows, bool chipmode, bool mirror,
                          const Spectrum& spec, float emin, float emax) {
  // These two lines just announce the corrections; the switches that apply them are read in
  // ccd_qe2_.
  if (given_not_no("correct_qe_cti")) out_line(util::FreeLine() << "I WILL CORRECT FOR THE CTI DROP IN QE");
  if (given_not_no("correct_qeu")) out_line(util::FreeLine() << "I WILL APPLY THE QEU MAP");
  // Has to run first: it fills poscode, from which the loop below takes the CCD and chip position
  // of each pixel.
  make_chip_mask2_(map, chipval, poscode, nx, ny, bin, nchips, ccds, norms, offset, subarray,
                   firstrow, nrows, chipmode);
  const int nb = spec.n();
  std::vector<float> e(static_cast<std::size_t>(nb)), area(static_cast<std::size_t>(nb));
  int bmin = nb, bmax = 1;
  bool any = false;
  for (int b = 1; b <= nb; ++b) {
    const float eb = (spec.elo[static_cast<std::size_t>(b - 1)] + spec.ehi[static_cast<std::size_t>(b - 1)]) * 0.5f;
    e[static_cast<std::size_t>(b - 1)] = eb;
    // A bin belongs to the band by its centre, not by overlap. The bins from bmin to bmax are then
    // used as one run, which matches this test when the bin energies are in order.
    if (eb >= emin && eb <= emax) {
      if (!any) bmin = b;
      bmax = b;
      any = true;
    }
  }
  if (bmin > bmax)
    util::exiterror_("No bin of the reference spectrum has its centre in the band emin..emax");
  for (int b = 1; b <= nb; ++b)
    area[static_cast<std::size_t>(b - 1)] = calib::hrma_onaxis_ea_(e[static_cast<std::size_t>(b - 1)]);
  params::set_default_par_("wmap_xbin", util::fmt_i(bin, 5));

  // Widened before multiplying, so that a large map does not overflow an int.
  const long long total = static_cast<long long>(nx) * ny;
  const int nband = bmax - bmin + 1;
  // Offset between the two index schemes below: e, area and counts cover the full spectrum, while
  // vig, q0 and q start at the band's first bin.
  const std::size_t b0 = static_cast<std::size_t>(bmin - 1);
  // Per pixel the work is the vignetting and the corrected QE at the band's
  // energies; what depends on the energies alone is found once.
  calib::VignettingBand vignetting(
      std::vector<float>(e.begin() + static_cast<std::ptrdiff_t>(b0),
                         e.begin() + static_cast<std::ptrdiff_t>(b0 + static_cast<std::size_t>(nband))));
  // Starts at 1 so that the sums need no special case when mirror is false.
  std::vector<float> vig(static_cast<std::size_t>(nband), 1.0f);
  std::vector<float> q0(static_cast<std::size_t>(nband)), q(static_cast<std::size_t>(nband));
  // The denominator holds the tabulated QE only: one value per CCD.
  std::array<bool, 10> have_den{};
  std::array<float, 10> den_of{};
  for (long long k = 1; k <= total; ++k) {
    const std::size_t p = static_cast<std::size_t>(k - 1);
    // Pixels that no chip covers keep the value the mask gave them, which is the offset.
    if (poscode[p] != -1) {
      int ccd, cx, cy;
      poscode_to_chip_(poscode[p], ccd, cx, cy);
      // The first map index runs fastest and both count from 1: with nx = 512, p = 513 is pixel
      // (2, 2).
      const int i = static_cast<int>(p % static_cast<std::size_t>(nx)) + 1;
      const int j = static_cast<int>(p / static_cast<std::size_t>(nx)) + 1;
      if (mirror) {
        float x, y;
        pixel_det_position_(i, j, bin, chipmode, ccd, x, y);
        float theta = 0, phi = 0;
        calib::detpix2pol_acis_(x, y, theta, phi);
        vignetting.evaluate(theta, phi, vig.data());
      }
      ccd_qe2_band_(e.data(), bmin, bmax, nb, static_cast<float>(cx), static_cast<float>(cy), ccd,
                    q0.data(), q.data());
      const std::size_t c = static_cast<std::size_t>(ccd);
      // Found at the first pixel met on each CCD, since q0 is not known before the band call. q0
      // does not depend on position, so it does not matter which pixel comes first.
      if (!have_den[c]) {
        float den = 0.0f;
        for (int b = bmin; b <= bmax; ++b) {
          const std::size_t bi = static_cast<std::size_t>(b - 1);
          den += area[bi] * spec.counts[bi] * q0[bi - b0];
        }
        // Stops on a zero, negative, NaN or infinite sum before it can divide a pixel.
        if (!(den > 0.0f) || !std::isfinite(den))
          util::exiterror_("The reference spectrum gives no counts on CCD " + std::to_string(ccd) +
                           " in the band " + util::free_number(emin) + ".." +
                           util::free_number(emax) +
                           " keV (tabulated QE x on-axis area x counts sum to " +
                           util::free_number(den) + ")");
        den_of[c] = den;
        have_den[c] = true;
      }
      float num = 0.0f;
      for (int b = bmin; b <= bmax; ++b) {
        const std::size_t bi = static_cast<std::size_t>(b - 1);
        num += vig[bi - b0] * spec.counts[bi] * q[bi - b0] * area[bi];
      }
      const float v = num * map[p] / den_of[c];
      if (!std::isfinite(v))
        util::exiterror_("The QE weighting of chip pixel (" + std::to_string(cx) + ", " +
                         std::to_string(cy) + ") of CCD " + std::to_string(ccd) +
                         " is not a finite number: check the QE corrections (ccd_qe_lowecor, "
                         "dead_area_cor) and the calibration inputs");
      map[p] = v;
    }
    if (k % 1000 == 0) {
      std::fflush(stdout);
      const int pct = static_cast<int>(std::lround(static_cast<double>(k) * 100.0 / static_cast<double>(total)));
      const std::string text = "\r" + util::fmt_i(pct, 3) + "% ";
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    }
  }
  std::fflush(stdout);
  // Ends the progress line, which is rewritten in place with carriage returns.
  util::say_err("");
}

}  // namespace quiltgen2
