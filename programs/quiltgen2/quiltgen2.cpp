// quiltgen2: the chip map, a 32-bit image of the DET plane (or of one chip)
// holding the relative efficiency of the chips drawn there.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/chipnames.h"
#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "programs/quiltgen2/quiltgen2.h"
#include "util/finite_check.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/strings.h"

namespace quiltgen2 {

namespace {

void out_line(const util::FreeLine& l) { util::say_out(l.str()); }

// Standard output is flushed first so that what the run has already printed comes out ahead of the
// usage text.
[[noreturn]] void usage_() {
  std::fflush(stdout);
  util::say_err("Usage: quiltgen o=outfile chips=chiplist bin=bin -or- refimg=img");
  util::stop(1);
}

}  // namespace

// Puts the three process-wide states back to their defaults. The outline that a subarray clamped
// in place is a whole chip again, and the switches and tables read once per process are read
// afresh.
void reset_for_tests() {
  chip_mask_state() = ChipMaskState();
  ccd_qe2_state() = CcdQe2State();
  mekal_state() = MekalState();
}

void refuse_unusable_output_(const std::string& out) {
  util::refuse_directory_output(out);
  util::refuse_output_over_inputs(out);
}

// Runs after the pixlib set-up in driver and before any spectrum is read, so an empty selection
// stops the run early. Without an evtfile parameter there is nothing to check.
void check_event_list_rows_() {
  const std::string evt(util::significant(params::get_cl_par_("evtfile")));
  if (!params::defined_(evt)) return;
  fitsfile* unit = nullptr;
  geometry::read_pixlib_pars_move_to_evt_(evt, unit);
  util::FitsFile f(unit);
  int status = 0, hdutype = 0;
  long nrows = 0;
  fits_get_hdu_type(f, &hdutype, &status);
  // Only a table has rows to count. An image HDU keeps nrows at 0 and passes, which is why the
  // test below looks at the HDU type again.
  if (status == 0 && hdutype != IMAGE_HDU) fits_get_num_rows(f, &nrows, &status);
  if (status != 0) util::exit_fitsio_(evt, status);
  // A row filter that selects nothing leaves keywords whose observation is gone.
  if (hdutype != IMAGE_HDU && nrows < 1)
    util::exiterror_("the event list " + evt + " holds no events (a row filter that selects none?)");
}

// Map pixel i covers DET pixels (i-1)*bin+1 to i*bin, so its centre lies at DET (i-0.5)*bin+0.5.
// Solving that for DET 4096 gives this formula. Bin 1 gives 4096 and bin 8 gives 512 + 0.5 -
// 0.0625 = 512.4375.
float crpix_of_bin(int bin) {
  const float b = static_cast<float>(bin);
  return 4096.0f / b + 0.5f - 0.5f / b;
}

void write_chip_map(const MapSetup& m, const std::vector<float>& map) {
  // A product never carries a value that is not a number: the map is
  // refused before any file is made (the output layer checks the file once
  // more when it is finished).
  const std::size_t p = util::first_not_finite(map.data(), map.size());
  // An index equal to the map size means that every value is finite.
  if (p < map.size()) {
    // The map is stored row by row from index 0, while the message counts pixels from 1. With nx =
    // 1024, index 1025 is pixel (2, 2).
    const long i = static_cast<long>(p % static_cast<std::size_t>(m.nx)) + 1;
    const long j = static_cast<long>(p / static_cast<std::size_t>(m.nx)) + 1;
    util::exiterror_(util::not_finite_message(
        "the chip map", "at pixel (" + std::to_string(i) + ", " + std::to_string(j) + ")",
        m.outfile, false));
  }
  // CFITSIO calls do nothing once status is nonzero, so the calls below run without a check after
  // each one, and the first error is the one reported at the end.
  int status = 0;
  util::NewFitsFile f = util::NewFitsFile::create(m.outfile, status);
  long naxes[2] = {m.nx, m.ny};
  if (f) {
    fits_write_grphdr(f, 1, FLOAT_IMG, 2, naxes, 0, 1, 0, &status);
    fits_write_key_lng(f, "BINFACT", m.bin, "Bin factor in DET coordinates", &status);
    // The keywords CHIP1, CHIP2 and so on follow the order of the chip list. The number in the
    // name is the place in that list and the value is the CCD.
    for (std::size_t k = 0; k < m.ccds.size(); ++k) {
      const std::string key = "CHIP" + std::to_string(k + 1);
      fits_write_key_lng(f, key.c_str(), m.ccds[k], "Chips the mask is made for", &status);
    }
    // A chip-mode map is in chip pixels, so the keywords that tie a map to the DET plane and the
    // sky are left out.
    if (!m.chipmode) {
      fits_write_key_str(f, "AIMPOINT", m.aimpoint.c_str(), "Aim point", &status);
      fits_write_key_str(f, "FPSYS", m.fpsys.c_str(), "CXC FP coordinate system", &status);
      if (m.useroll)
        fits_write_key_flt(f, "ROLL_AV", m.roll, 5, "Roll angle for map generation", &status);
      // The same function supplies the centre of rotation in make_chip_mask_0_. The two must
      // agree, or the header would name a pixel about which the map was not turned.
      const float crpix = crpix_of_bin(m.bin);
      fits_write_key_fixflt(f, "CRPIX1", crpix, 5, "X-reference point for mask rotation", &status);
      fits_write_key_fixflt(f, "CRPIX2", crpix, 5, "Y-reference point for mask rotation", &status);
      fits_write_key_flt(f, "CDELT1", -m.pixsize, 10, "mask pixel size (degrees)", &status);
      fits_write_key_flt(f, "CDELT2", m.pixsize, 10, "mask pixel size (degrees)", &status);
    }
    // The cast is there because the CFITSIO prototype takes a non-const pointer. The pixels are
    // only read.
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(map.size()), const_cast<float*>(map.data()),
                   &status);
    // The file is committed only after every write has succeeded. The result of the commit goes
    // into status too, so a failure at that last step also ends in the error exit below.
    if (status == 0)
      status = f.commit();
    else
      f.discard();
  }
  if (status != 0) util::exit_fitsio_(m.outfile, status);
}

// Draws the chips, weights them, rotates the map if asked and writes it. The weighting must come
// before the rotation, because it finds the detector position of a value from its pixel indices.
void make_chip_mask_0_(MapSetup& m) {
  const std::size_t npix = static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.ny);
  // No chip-value plane: the position codes give each pixel's chip value.
  std::vector<float> map(npix);
  std::vector<int> poscode(npix);
  const int nchips = static_cast<int>(m.ccds.size());
  // Without the QE weighting, the mirror vignetting is a second pass over the finished mask. With
  // it, weight_chip_mask_qe_ is given the mirror switch and the spectrum, and no second pass
  // follows.
  if (!m.qe) {
    make_chip_mask2_(map.data(), nullptr, poscode.data(), m.nx, m.ny, m.bin, nchips, m.ccds,
                     m.norms, m.offset, m.subarray, m.firstrow, m.nrows, m.chipmode);
    // The chip-mode call takes the last CCD in the list, the chip drawn last, and so needs a list
    // that is not empty. The driver has refused an empty one by then.
    if (m.mirror)
      mult_chip_mask_vign_(map.data(), m.nx, m.ny, m.bin, m.spec, m.emin, m.emax,
                           m.chipmode ? m.ccds.back() : -1);
  } else {
    weight_chip_mask_qe_(map.data(), nullptr, poscode.data(), m.nx, m.ny, m.bin, nchips,
                         m.ccds, m.norms, m.offset, m.subarray, m.firstrow, m.nrows, m.chipmode,
                         m.mirror, m.spec, m.emin, m.emax);
  }
  // The position codes have done their work: the rotation's work lines and
  // the writer's buffers take the room they held, not more.
  std::vector<int>().swap(poscode);
  // A chip-mode map is never turned, even with useroll set, since the roll belongs to the DET
  // plane.
  if (m.useroll && !m.chipmode) {
    out_line(util::FreeLine() << " Rotate chip mask by " << m.roll << " degrees");
    // The map turns about the pixel its CRPIX keywords name.
    const float c = crpix_of_bin(m.bin);
    rotate_img_main_(map.data(), m.nx, m.ny, c, c, -m.roll, 0.0f, 3);
  }
  write_chip_map(m, map);
}

// Fills one MapSetup from the parameters and hands it to make_chip_mask_0_. The order matters: the
// chip list comes before the norms, the pixlib parameters before ini_pixlib_, and the spectrum
// before the norms that are worked out from it.
void driver(int, char**) {
  MapSetup m;
  m.outfile = std::string(util::significant(params::get_cl_par_("o")));
  if (!params::defined_(m.outfile)) usage_();
  const std::string chips = util::cut_to_width(params::get_cl_par_("chips"), 80);
  if (!params::defined_(chips)) usage_();
  refuse_unusable_output_(m.outfile);

  int nchips = 0;
  geometry::form_chip_list_(chips, nchips, m.ccds);
  if (nchips < 1) util::exiterror_("chips=" + chips + " names no chip");
  for (int n = 1; n <= nchips; ++n)
    out_line(util::FreeLine() << "Chip #" << n << "   is CCD#" << m.ccds[static_cast<std::size_t>(n - 1)]);

  m.chipmode = params::yespar_("inchip");
  // The setting is only echoed here, and a value other than these prints nothing.
  const std::string cont(util::significant(params::get_cl_par_("correct_acis_contamination")));
  if (params::defined_(cont)) {
    if (util::yes_(cont))
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = ON");
    else if (cont == "spatial")
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = SPATIAL");
    else if (cont == "caldb")
      out_line(util::FreeLine() << "OBF_CONTAMINATION+CORRECTION = CALDB");
  }

  // In chip mode the bin parameter is not read and pixsize stays 0. The writer does not use it in
  // that mode.
  if (m.chipmode) {
    m.nx = m.ny = kMapSize;
    m.bin = 1;
  } else {
    read_bin_factor_(m.bin, m.pixsize);
    // The side is rounded up so that the map covers the whole plane. Bin 3 gives 2730, which
    // reaches only 8190, so one more pixel makes it 2731. Bin 8 divides evenly and stays at 1024.
    m.nx = kDetSize / m.bin;
    if (m.bin * m.nx < kDetSize) m.nx += 1;
    m.ny = m.nx;
  }

  m.useroll = params::yespar_("useroll");
  // The subarray cut is on by default, and either spelling of the switch turns it off.
  m.subarray = !params::defpar_("nosubarray");
  if (m.subarray) m.subarray = !params::defpar_("nosubarrays");

  geometry::read_pixlib_pars_work_(m.aimpoint, m.fpsys, m.useroll ? 1 : 0, m.roll,
                                   m.subarray ? 1 : 0, m.firstrow, m.nrows);
  m.aimpoint = util::cut_to_width(m.aimpoint, 200);
  m.fpsys = util::cut_to_width(m.fpsys, 80);
  m.aimpoint = std::string(util::significant(m.aimpoint));
  m.fpsys = std::string(util::significant(m.fpsys));
  geometry::ini_pixlib_(m.aimpoint, m.fpsys);
  check_event_list_rows_();

  std::string specname = params::kUndefined;
  const std::string refspec(util::significant(params::get_cl_par_("refspec")));
  // A spectrum read from a table has no band of its own, so emin and emax are both required with
  // it. In the other branch form_refspec_ receives them to fill in.
  if (params::defined_(refspec)) {
    read_spec_table_(refspec, m.spec);
    specname = refspec;
    if (!params::defined_(params::get_cl_par_("emin"))) util::exiterror_("emin=?");
    params::get_parameter_value_("emin", m.emin, "e");
    if (!params::defined_(params::get_cl_par_("emax"))) util::exiterror_("emax=?");
    params::get_parameter_value_("emax", m.emax, "e");
  } else {
    form_refspec_(specname, m.emin, m.emax, m.spec, kMaxSpecBins);
  }
  // The name doubles as the flag: it stays undefined unless a table was read or form_refspec_ set
  // it.
  const bool have_spec = specname != params::kUndefined;

  m.mirror = !params::defpar_("nomirror");
  m.qe = !params::defpar_("noqe");
  // A run can do without a spectrum only when both weightings are off. With either one on, there
  // must be a spectrum to average over.
  if (!have_spec && !(params::defpar_("noqe") && params::defpar_("nomirror")))
    util::exiterror_("refspec=? or T=?");

  std::string refchip = "I3";
  // refccd wins over refchip, and I3 stands when neither is given. The name matters only for norms
  // from the spectrum, which need the QE weighting on.
  if (m.qe) {
    const std::string a(util::significant(params::get_cl_par_("refccd")));
    const std::string b(util::significant(params::get_cl_par_("refchip")));
    if (params::defined_(a))
      refchip = util::cut_to_width(a, 200);
    else if (params::defined_(b))
      refchip = util::cut_to_width(b, 200);
  }

  const std::string maskval(util::significant(util::cut_to_width(params::get_cl_par_("maskval"), 80)));
  // Here each chip's norm is its own CCD number, and neither the spectrum nor the chipnorm
  // parameters are consulted for it.
  if (maskval == "chipid" || maskval == "ccdid" || maskval == "ccd") {
    m.offset = -1.0f;
    for (int ccd : m.ccds) m.norms.push_back(static_cast<float>(ccd));
  } else {
    m.offset = 0.0f;
    // Norms are relative counts only when there is a spectrum and the QE is in use. Otherwise they
    // come from the command line.
    if (!have_spec || params::defpar_("noqe")) {
      chip_norms_from_parameters(m.ccds, m.norms);
    } else {
      setup_chip_norms_(nchips, m.ccds, m.norms, refchip, m.spec, m.emin, m.emax);
    }
  }

  out_line(util::FreeLine() << "Chipmask values: ");
  for (std::size_t k = 0; k < m.ccds.size(); ++k)
    out_line(util::FreeLine() << "  CCD#" << m.ccds[k] << " -> " << m.norms[k]);
  out_line(util::FreeLine() << std::string(37, '-'));

  // Checked a second time because more inputs, such as the reference spectrum, have been read
  // since the first check, and the output must not overwrite one of them.
  refuse_unusable_output_(m.outfile);
  make_chip_mask_0_(m);
}

}  // namespace quiltgen2
