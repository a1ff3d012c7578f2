// quiltgen: the chip map of the first chip-map maker, written in the same
// layout as quiltgen2's.
#include <cstdio>
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/hrma_onaxis.h"
#include "geometry/chipnames.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen/quiltgen.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quiltgen {

namespace {

void out_line(const util::FreeLine& l) { util::say_out(l.str()); }

// Flushing stdout first keeps lines already printed ahead of the usage text on stderr. The
// function does not return, so driver can go on after the call as if the parameter were there.
[[noreturn]] void usage_() {
  std::fflush(stdout);
  util::say_err("Usage: quiltgen o=outfile chips=chiplist bin=bin -or- refimg=img");
  util::stop(1);
}

// Given and not a no-word.
bool switched_on(const char* name) {
  return params::defpar_(name) && !params::nopar_(name);
}

}  // namespace

// Averages the energy over a 0.02 keV grid. Each point weighs the on-axis area times the
// spectrum's counts per keV, and the second pass multiplies in the CTI factor. With a flat area
// and one bin from 1.0 to 1.1 keV, emin 1.0 and emax 1.09 give the points 1.02 to 1.10 and the
// average 1.06.
float calc_corr_cti_eaverage_(float emin, float emax, const Spectrum& spec) {
  const std::vector<float> grid = quiltgen2::energy_grid_002(emin, emax);
  std::vector<float> weight(grid.size(), 0.0f);
  double total = 0.0;
  for (std::size_t m = 0; m < grid.size(); ++m) {
    const float a = calib::hrma_onaxis_ea_(grid[m]);
    for (int b = 0; b < spec.n(); ++b) {
      const std::size_t k = static_cast<std::size_t>(b);
      // Both edges count as inside, so a point on the edge shared by two bins matches both; the
      // break below gives it to the first one alone. A point in no bin keeps weight 0.
      if (spec.elo[k] <= grid[m] && grid[m] <= spec.ehi[k]) {
        const float width = spec.ehi[k] - spec.elo[k];
        // A bin of no width holds no spectrum density, not an infinite one.
        if (width > 0.0f) weight[m] = a * 0.02f * spec.counts[k] / width;
        break;
      }
    }
    total += weight[m];
  }
  // Written as a negation so that a NaN total stops the run too, not only a zero or negative one.
  if (!(total > 0.0)) util::exiterror_("Zero normalization for onaxis spectrum");
  double num = 0.0, den = 0.0;
  for (std::size_t m = 0; m < grid.size(); ++m) {
    if (weight[m] == 0.0f) continue;
    // The factor is taken at one fixed place, CCD 3 at chip position (512, 1000), so a single
    // average energy serves all chips of the map.
    const float c = calib::ccd_qe_corr_(grid[m], 3, 512.0f, 1000.0f);
    num += static_cast<double>(c) * grid[m] * weight[m];
    den += static_cast<double>(c) * weight[m];
  }
  // No CTI weight anywhere would leave the average undefined.
  if (!(den > 0.0)) util::exiterror_("Zero normalization for onaxis spectrum");
  const float eavg = static_cast<float>(num / den);
  out_line(util::FreeLine() << "AVERAGE ENERGY FOR CTI CORRECTION = " << eavg);
  return eavg;
}

// Runs the map through its stages in a fixed order: the pixel factors, the polygon fill,
// vignetting, rotation and the writer. driver must have filled the setup, with one norm for each
// CCD, before this is called.
void make_chip_mask_0_(Setup& s) {
  quiltgen2::MapSetup& m = s.map;
  PixelFactors f;
  // noqe shuts off both corrections by being given at all; unlike the two switches inside, it is
  // not tested for a no-word.
  if (!params::defpar_("noqe")) {
    if (switched_on("correct_qe_cti")) {
      out_line(util::FreeLine() << "I WILL CORRECT FOR THE CTI DROP IN QE");
      f.cti = true;
    }
    if (switched_on("correct_qeu")) {
      out_line(util::FreeLine() << "I WILL APPLY THE QEU MAP");
      f.qeu = true;
    }
  }
  f.cont_on = s.cont_on;
  f.cont_spatial = s.cont_spatial;
  // Computed only when a factor needs it, because the averaging stops the run on an empty
  // spectrum. A plain map without refspec must therefore not get here, while correct_qe_cti
  // without refspec ends with that error.
  if (f.cti || f.qeu) f.eavg = calc_corr_cti_eaverage_(m.emin, m.emax, m.spec);

  const std::size_t npix = static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.ny);
  std::vector<float> map(npix), chipval(npix);
  make_chip_mask_(map.data(), m.nx, m.ny, m.bin, static_cast<int>(m.ccds.size()), m.ccds, m.norms,
                  m.offset, f, chipval.data(), m.subarray, m.firstrow, m.nrows, m.chipmode);
  // The chip values served the fill alone: the vignetting grid, the
  // rotation's work lines and the writer's buffers take the room they held.
  std::vector<float>().swap(chipval);
  if (m.mirror)
    quiltgen2::mult_chip_mask_vign_(map.data(), m.nx, m.ny, m.bin, m.spec, m.emin, m.emax,
                                    m.chipmode ? m.ccds.back() : -1);
  // A map in chip coordinates is never rotated, even when useroll is set.
  if (m.useroll && !m.chipmode) {
    out_line(util::FreeLine() << " Rotate chip mask by " << m.roll << " degrees");
    // The map turns about the pixel its CRPIX keywords name.
    const float c = quiltgen2::crpix_of_bin(m.bin);
    quiltgen2::rotate_img_main_(map.data(), m.nx, m.ny, c, c, -m.roll, 0.0f, 3);
  }
  quiltgen2::write_chip_map(m, map);
}

// Reads the parameters into the setup, then hands it to make_chip_mask_0_. The order matters: the
// geometry parameters depend on useroll and the subarray switch, and the choice of norms depends
// on whether a spectrum was read.
void driver(int, char**) {
  Setup s;
  quiltgen2::MapSetup& m = s.map;
  m.outfile = std::string(util::significant(params::get_cl_par_("o")));
  if (!params::defined_(m.outfile)) usage_();
  const std::string chips = util::cut_to_width(params::get_cl_par_("chips"), 80);
  if (!params::defined_(chips)) usage_();
  quiltgen2::refuse_unusable_output_(m.outfile);

  int nchips = 0;
  geometry::form_chip_list_(chips, nchips, m.ccds);
  if (nchips < 1) util::exiterror_("chips=" + chips + " names no chip");
  for (int n = 1; n <= nchips; ++n)
    out_line(util::FreeLine() << "Chip #" << n << "   is CCD#"
                              << m.ccds[static_cast<std::size_t>(n - 1)]);

  m.chipmode = params::yespar_("inchip");
  const std::string cont(util::significant(params::get_cl_par_("correct_acis_contamination")));
  if (params::defined_(cont)) {
    // A yes-word and "spatial" exclude each other; any other value leaves both flags off without a
    // message.
    if (util::yes_(cont)) {
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = ON");
      s.cont_on = true;
    } else if (cont == "spatial") {
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = SPATIAL");
      s.cont_spatial = true;
    }
  }

  if (m.chipmode) {
    m.nx = m.ny = quiltgen2::kMapSize;
    m.bin = 1;
  } else {
    quiltgen2::read_bin_factor_(m.bin, m.pixsize);
    m.nx = quiltgen2::kDetSize / m.bin;
    // Rounds the map size up so that the last partial bin is kept: a plane of 10 pixels with bin 4
    // gives 2, and as 4 * 2 < 10 it becomes 3.
    if (m.bin * m.nx < quiltgen2::kDetSize) m.nx += 1;
    m.ny = m.nx;
  }

  m.useroll = params::yespar_("useroll");
  m.subarray = !params::defpar_("nosubarray");
  // Either spelling, nosubarray or nosubarrays, switches the subarray off.
  if (m.subarray) m.subarray = !params::defpar_("nosubarrays");

  geometry::read_pixlib_pars_work_(m.aimpoint, m.fpsys, m.useroll ? 1 : 0, m.roll,
                                   m.subarray ? 1 : 0, m.firstrow, m.nrows);
  m.aimpoint = std::string(util::significant(util::cut_to_width(m.aimpoint, 200)));
  m.fpsys = std::string(util::significant(util::cut_to_width(m.fpsys, 80)));
  // Starts the geometry with the trimmed names; the conversions between chip and DET coordinates
  // in the fill rely on it.
  geometry::ini_pixlib_(m.aimpoint, m.fpsys);
  quiltgen2::check_event_list_rows_();

  bool have_spec = false;
  const std::string refspec(util::significant(params::get_cl_par_("refspec")));
  if (params::defined_(refspec)) {
    quiltgen2::read_spec_table_(refspec, m.spec);
    // With a reference spectrum both band limits are required, and each is tested before it is
    // read so that the message names the one left out.
    if (!params::defined_(params::get_cl_par_("emin"))) util::exiterror_("emin=?");
    params::get_parameter_value_("emin", m.emin, "e");
    if (!params::defined_(params::get_cl_par_("emax"))) util::exiterror_("emax=?");
    params::get_parameter_value_("emax", m.emax, "e");
    have_spec = true;
  }
  // Without refspec both stay false whatever the no-switches say, so vignetting is skipped and the
  // norms cannot come from the QE.
  m.mirror = have_spec && !params::defpar_("nomirror");
  m.qe = have_spec && !params::defpar_("noqe");

  std::string refchip = "I3";
  if (m.qe) {
    const std::string a(util::significant(params::get_cl_par_("refccd")));
    const std::string b(util::significant(params::get_cl_par_("refchip")));
    // refccd wins over refchip when both are given, and I3 stands when neither is.
    if (params::defined_(a))
      refchip = util::cut_to_width(a, 200);
    else if (params::defined_(b))
      refchip = util::cut_to_width(b, 200);
  }

  const std::string maskval(
      util::significant(util::cut_to_width(params::get_cl_par_("maskval"), 80)));
  if (maskval == "chipid" || maskval == "ccdid" || maskval == "ccd") {
    m.offset = -1.0f;
    // Each chip's norm is its own CCD number, 7 giving 7.0, and the QE norms are bypassed.
    for (int ccd : m.ccds) m.norms.push_back(static_cast<float>(ccd));
  } else {
    m.offset = 0.0f;
    // Mirror and QE together use the shared norms, QE without the mirror uses the QE tables alone,
    // and anything else, such as mirror with noqe, takes the norms from parameters.
    if (m.qe && m.mirror) {
      quiltgen2::setup_chip_norms_(nchips, m.ccds, m.norms, refchip, m.spec, m.emin, m.emax);
    } else if (m.qe) {
      setup_chip_norms_qe_(nchips, m.ccds, m.norms, refchip, m.spec, m.emin, m.emax);
    } else {
      quiltgen2::chip_norms_from_parameters(m.ccds, m.norms);
    }
  }

  out_line(util::FreeLine() << "Chipmask values: ");
  // Indexes the norms by the CCD list, so whichever branch filled them must have left one norm for
  // each CCD, in the same order.
  for (std::size_t k = 0; k < m.ccds.size(); ++k)
    out_line(util::FreeLine() << "  CCD#" << m.ccds[k] << " -> " << m.norms[k]);
  out_line(util::FreeLine() << std::string(37, '-'));

  // Repeats the check made at the start, since the output may have changed while the tables were
  // read; the fill is not begun for a file that cannot be written.
  quiltgen2::refuse_unusable_output_(m.outfile);
  make_chip_mask_0_(s);
}

}  // namespace quiltgen
