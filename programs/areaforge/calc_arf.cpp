#include "programs/areaforge/calc_arf.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "calib/calcomments.h"
#include "calib/ccd_qe.h"
#include "calib/detpix2pol.h"
#include "calib/finite.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "calib/sigism.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/areaforge/make_energy_grid.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/run_files.h"
#include "util/strings.h"
#include "wmap/get_stf_offset.h"
#include "wmap/pixel_walk.h"
#include "wmap/weights.h"

namespace areaforge {

// Replaces the whole object, the driver's elo, ehi and arf included, so pointers taken into those
// vectors earlier must not be used afterwards.
void ArfState::reset_for_tests() { *this = ArfState{}; }

ArfState& arf_state() {
  static ArfState s;
  return s;
}

namespace {

// Nearest integer, halves away from zero.
long nearest(double x) { return std::lround(x); }

// The place where the factors are evaluated: chip coordinates go to ccd_qe_, detector coordinates
// to detpix2pol_acis_. The 4096 defaults stay in force when rmfpos holds only three numbers.
struct Position {
  int ccd = 0;
  float chipx = 0, chipy = 0;
  float detx = 4096.0f, dety = 4096.0f;
};

// True when the first free-format item of text is an integer item: an
// optional sign and decimal digits.
bool first_item_is_integer(std::string_view text) {
  const std::size_t b = text.find_first_not_of(" \t,");
  if (b == std::string_view::npos) return false;
  std::string_view item = text.substr(b);
  // For " 7,512" the item is "7". "7.0" fails the digit test because of its point, and a lone sign
  // fails because nothing is left after it.
  item = item.substr(0, item.find_first_of(" \t,"));
  if (!item.empty() && (item[0] == '+' || item[0] == '-')) item.remove_prefix(1);
  return !item.empty() && item.find_first_not_of("0123456789") == std::string_view::npos;
}

// The explicit position: "ccd chipx chipy [detx dety]", blanks or commas.
Position read_rmfpos(std::string_view text) {
  const std::string t(util::significant(text));
  const bool five = util::splitwords_char_(t, ',').size() == 5 || util::splitwords_(t).size() == 5;
  std::vector<double> v;
  // The integer test works on the text because read_free_numbers yields doubles, in which 7.0 and
  // 7 look the same.
  if (!first_item_is_integer(t) || !util::read_free_numbers(t, five ? 5 : 3, v))
    util::exiterror_("cannot read the position rmfpos=" + t);
  Position p;
  // A long digit string passes the text test, so the range must be checked before the cast to int,
  // which is undefined for a value that does not fit.
  if (!(v[0] >= 0.0 && v[0] <= 9.0 && v[0] == std::floor(v[0])))
    util::exiterror_("rmfpos: the CCD must be an integer 0..9 in " + t);
  p.ccd = static_cast<int>(v[0]);
  p.chipx = static_cast<float>(v[1]);
  p.chipy = static_cast<float>(v[2]);
  if (five) {
    p.detx = static_cast<float>(v[3]);
    p.dety = static_cast<float>(v[4]);
  }
  // Checked after the narrowing, since a finite double such as 1e40 has no finite float
  // counterpart.
  for (float c : {p.chipx, p.chipy, p.detx, p.dety}) calib::require_finite_parameter("rmfpos", c);
  return p;
}

// The mirror contamination table: pairs (keV, factor) until the end of the
// file or the first line that does not read as two numbers.
void read_hrmacont(const std::string& file, std::vector<float>& e, std::vector<float>& f) {
  std::ifstream in(file);
  if (!in) util::exiterror_("cannot open the HRMA contamination file " + file);
  util::note_input(file);
  e.clear();
  f.clear();
  const std::string table = "the HRMA contamination table " + file;
  std::vector<double> v;
  while (util::read_free_record(in, 2, v)) {
    if (static_cast<int>(e.size()) >= kMaxHrmaContPoints)
      util::exiterror_("more than " + std::to_string(kMaxHrmaContPoints) +
                       " points in the HRMA contamination file " + file);
    const float energy = static_cast<float>(v[0]), factor = static_cast<float>(v[1]);
    const long row = static_cast<long>(e.size()) + 1;
    calib::require_energy(energy, "1 (energy)", row, table);
    calib::require_finite(factor, "2 (factor)", row, table);
    e.push_back(energy);
    f.push_back(factor);
  }
  // The factor is interpolated between points.
  if (e.size() < 2) util::exiterror_("fewer than 2 points in the HRMA contamination file " + file);
}

// The choices that set-up steps 1 to 5 make, in their order: the redshift
// and un-absorption, the chip mode and the factors that are switched off.
struct ArfSwitches {
  float z = 0.0f;
  double nh = 0.0;
  bool chip_mode = false;
  int ccd_id = 0;
  bool vignetting = true, qe = true, mirror = true;
};

ArfSwitches read_switches(const wmap::WcsRecord& wcs) {
  ArfSwitches sw;
  // 1. Redshift and un-absorption.
  params::get_pv_default_("shift_from_zd", sw.z, 0.0f, "e");
  calib::require_finite_parameter("shift_from_zd", sw.z);
  // A redshift of -1 or less makes 1 + z zero or negative: no energy to divide.
  if (!(sw.z > -1.0f)) util::exiterror_("shift_from_zd must be greater than -1");
  if (sw.z != 0.0f) calib::append_calcomment("ARF_Z", util::free_number(sw.z), "%fun-redshift from this z");
  params::get_pv_default_("unabsorb", sw.nh, 0.0, "d");
  calib::require_finite_parameter("unabsorb", sw.nh);
  if (sw.nh != 0.0) calib::append_calcomment("ARF_NH", util::free_number(sw.nh), "%eun-absorb from this nH");

  // 2. Chip mode.
  sw.chip_mode = params::yespar_("wmap_in_chip");
  if (sw.chip_mode) {
    params::get_parameter_value_("ccd_id", sw.ccd_id, "j");
    if (sw.ccd_id < 0 || sw.ccd_id > 9)
      util::exiterror_("ccd_id must be 0..9, not " + std::to_string(sw.ccd_id));
  }

  // 3. The map's bin size for the QE-uniformity code.
  params::set_default_par_("wmap_xbin", util::fmt_i(nearest(wcs.cdelt1), 5));

  // 4. Switches.
  if (params::defpar_("novignetting")) {
    util::say_err((util::FreeLine() << "I WILL NOT USE VIGNETTING!").str());
    calib::append_calcomment("HRMAVIGN", "no", "NO VIGNETTING APPLIED!");
    sw.vignetting = false;
  }
  if (params::defpar_("noqe")) {
    util::say_err((util::FreeLine() << "I WILL NOT USE CCD QE!").str());
    calib::append_calcomment("CCDQE", "none", "NO CCD QE!");
    sw.qe = false;
  }
  if (params::defpar_("nomirror")) {
    util::say_err((util::FreeLine() << "I WILL NOT USE HRMA AREA!").str());
    calib::append_calcomment("HRMA_A", "no", "NO MIRROR AREA APPLIED!");
    sw.mirror = false;
  }

  // 5. Vignetting needs DET positions.
  if (sw.vignetting && sw.chip_mode) util::exiterror_("vignetting and wmap in chip are incompatible");
  return sw;
}

// 8. The map, read from the HDU whose size and WCS the caller read; in
// explicit-position mode the one position of weight 1.
void read_weights(fitsfile* wmap_unit, int map_hdu, int nx, int ny, float* map, bool explicit_pos) {
  if (explicit_pos) {
    map[0] = 1.0f;
    return;
  }
  const long npix = static_cast<long>(nx) * static_cast<long>(ny);
  char fname[FLEN_FILENAME] = {0};
  int status = 0;
  fits_file_name(wmap_unit, fname, &status);
  const std::string name(fname);
  fits_movabs_hdu(wmap_unit, map_hdu, nullptr, &status);
  float nullval = 0.0f;
  int anynul = 0;
  fits_read_img(wmap_unit, TFLOAT, 1, npix, &nullval, map, &anynul, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  // An infinite weight would make the total, and every bin, not a number.
  wmap::require_finite_weights(map, nx, ny, name);
}

// 10-11. The mirror table: the on-axis area averaged over five energies of
// each bin, times the mirror contamination when hrmacont names a table; 1
// with the mirror off.
void fill_mirror_table(ArfState& st, const float* elo, const float* ehi, int ne, float zp1, bool mirror) {
  st.mirror.assign(static_cast<std::size_t>(ne), 1.0f);
  if (!mirror) return;
  const std::string hrmacont(util::significant(params::get_cl_par_("hrmacont")));
  const bool cont = params::defined_(hrmacont);
  if (cont) {
    const std::string trimmed(util::trim(hrmacont));
    util::say_err((util::FreeLine() << "HRMA CONTAMINATION CORRECTION:" << trimmed).str());
    calib::append_calcomment("HRMACONT", hrmacont, "HRMA contamination correction");
    read_hrmacont(trimmed, st.cont_e, st.cont_f);
  }
  const int ncont = static_cast<int>(st.cont_e.size());
  for (int k = 0; k < ne; ++k) {
    double sum = 0.0;
    for (int m = 0; m <= 4; ++m) {
      const float em = (elo[k] + static_cast<float>(m) * (ehi[k] - elo[k]) * 0.25f) / zp1;
      float a = calib::hrma_onaxis_ea_(em);
      if (cont) {
        float factor = 0.0f;
        util::lin_interpolate_(st.cont_e.data(), st.cont_f.data(), ncont, em, factor);
        a = a * factor;
      }
      sum = sum + a;
    }
    st.mirror[static_cast<std::size_t>(k)] = static_cast<float>(sum / 5.0);
  }
}

// 12. Galactic absorption of the mirror table, for nH above 1e10, at the
// mid-energies.
void apply_absorption(ArfState& st, int ne, double nh) {
  if (!(nh > 1e10)) return;
  util::say_err((util::FreeLine() << "Multiply Area by Galactic absorption with nH=" << nh).str());
  for (int k = 0; k < ne; ++k) {
    const float sigma = calib::sigism_(1000.0f * st.e[static_cast<std::size_t>(k)]);
    const float tau = static_cast<float>(static_cast<double>(sigma) * nh);
    float& a = st.mirror[static_cast<std::size_t>(k)];
    if (tau < 50.0f)
      a = a * std::exp(-tau);
    else
      a = 0.0f;
  }
}

// 14-16. The weighted sum over the map's positions into arf; returns the
// total weight. A pixel whose DET position is on no chip keeps its weight in
// the total and adds nothing.
double accumulate_positions(const ArfState& st, const ArfSwitches& sw, float* arf, int ne, int nx,
                            int ny, const wmap::WcsRecord& wcs, const float* map, float dy, float dz,
                            bool explicit_pos, const std::string& rmfpos) {
  Position fixed;
  if (explicit_pos) fixed = read_rmfpos(rmfpos);
  const float scale = std::max(std::fabs(wcs.cdelt1), std::fabs(wcs.cdelt2));
  const float* e = st.e.data();
  const float* mirror_area = st.mirror.data();
  // The vignetting of a pixel at every grid energy, value for value what the
  // routine gives energy after energy; the energy brackets are found once
  // for all pixels.
  calib::VignettingBand band(st.e);
  std::vector<float> vign(static_cast<std::size_t>(ne), 1.0f);
  // In chip mode the map's positions are chip coordinates of ccd_id.
  const wmap::ChipFinder chips =
      sw.chip_mode ? wmap::ChipFinder::on_chip(sw.ccd_id) : wmap::ChipFinder::on_detector(scale);

  double total = 0.0;
  wmap::for_each_weighted_pixel(map, nx, ny, wcs, dy, dz, [&](const wmap::WeightedPixel& px) {
    const float w = px.w;
    total = total + w;
    Position p;
    float theta = 0.0f, phi = 0.0f;
    if (explicit_pos) {
      p = fixed;
      if (sw.vignetting) calib::detpix2pol_acis_(p.detx, p.dety, theta, phi);
    } else {
      p.detx = px.detx;
      p.dety = px.dety;
      // The off-axis angles come before the chip: the first call of each
      // speaks, and in this order.
      if (sw.vignetting) calib::detpix2pol_acis_(p.detx, p.dety, theta, phi);
      if (sw.chip_mode || sw.qe) {
        const wmap::ChipPlace c = chips.at(px);
        p.chipx = c.chipx;
        p.chipy = c.chipy;
        p.ccd = c.ccd;
        if (p.ccd < 0) {
          util::say_err(
              (util::FreeLine() << " ! detx,dety,i,j,size=" << p.detx << p.dety << px.i << px.j << scale).str());
          return;
        }
      }
    }
    for (int k = 0; k < ne; ++k) {
      float v = mirror_area[k];
      if (sw.qe) v = v * calib::ccd_qe_(e, k + 1, ne, p.chipx, p.chipy, p.ccd);
      if (sw.vignetting) {
        // Taken where the routine's first call of the pixel would come, so
        // that the tables load, and speak, in the same order.
        if (k == 0) band.evaluate(theta, phi, vign.data());
        v = v * vign[static_cast<std::size_t>(k)];
      }
      arf[k] = arf[k] + v * w;
    }
  });
  return total;
}

// 17. Normalisation, by a total above 0 only. A map that sums to 0 or below
// is returned as accumulated, and the user is told.
void normalise(float* arf, int ne, double total) {
  if (total > 0.0) {
    for (int k = 0; k < ne; ++k) arf[k] = static_cast<float>(arf[k] / total);
    return;
  }
  const std::string sum = total < 0.0 ? "a negative total (" + util::free_number(total) + ")" : "0";
  util::say_err((util::FreeLine() << "WARNING: the weights of the map sum to " + sum +
                                         "; the ARF is not normalised")
                    .str());
}

}  // namespace

void calc_arf_(const float* elo, const float* ehi, float* arf, int ne, fitsfile* wmap_unit,
               int map_hdu, int nx, int ny, const wmap::WcsRecord& wcs, float* map,
               std::string_view rmfpos_in) {
  ArfState& st = arf_state();
  const std::string rmfpos(util::significant(rmfpos_in));
  const bool explicit_pos = params::defined_(rmfpos);

  // 1-5. Redshift, un-absorption, chip mode and switches.
  const ArfSwitches sw = read_switches(wcs);

  // 6. STF offsets.
  float dy = 0.0f, dz = 0.0f;
  if (!sw.chip_mode) wmap::stf_offsets_(dy, dz);

  // 7. Capacity.
  if (ne > kMaxEnergyBins) util::exiterror_("too large nchan in calc_arf");
  if (ne < 0 || nx < 1 || ny < 1) util::exiterror_("calc_arf: empty energy grid or weight map");

  // 8. The map.
  read_weights(wmap_unit, map_hdu, nx, ny, map, explicit_pos);

  // 9. Mid-energies.
  st.e.assign(static_cast<std::size_t>(ne), 0.0f);
  const float zp1 = 1.0f + sw.z;
  for (int k = 0; k < ne; ++k) {
    st.e[static_cast<std::size_t>(k)] = (elo[k] + ehi[k]) * 0.5f / zp1;
    arf[k] = 0.0f;
  }

  // 10-12. Mirror table and Galactic absorption.
  fill_mirror_table(st, elo, ehi, ne, zp1, sw.mirror);
  apply_absorption(st, ne, sw.nh);

  // 13. Geometry start-up.
  if (!sw.chip_mode) {
    std::string aimpoint, fpsys;
    float roll = 0.0f;
    geometry::read_pixlib_pars_(aimpoint, fpsys, 0, roll);
    geometry::ini_pixlib_(aimpoint, fpsys);
  }

  // 14-16. Accumulation over the map.
  const double total = accumulate_positions(st, sw, arf, ne, nx, ny, wcs, map, dy, dz, explicit_pos, rmfpos);

  // 17. Normalisation.
  normalise(arf, ne, total);
}

}  // namespace areaforge
