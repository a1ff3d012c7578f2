#include "programs/areaforge/areaforge.h"

#include <fitsio.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "calib/calcomments.h"
#include "calib/finite.h"
#include "params/params.h"
#include "programs/areaforge/calc_arf.h"
#include "programs/areaforge/make_energy_grid.h"
#include "programs/areaforge/write_out_opt_keys.h"
#include "programs/areaforge/writearf.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"
#include "wmap/det_coords_to_chip.h"

namespace areaforge {

namespace {

std::string par(const char* name) { return std::string(util::significant(params::get_cl_par_(name))); }

// The grid from a response: its SPECRESP MATRIX extension, else MATRIX.
void grid_from_response(const std::string& name, ArfState& st) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) util::exit_fitsio_(name, status);
  util::move_to_response_matrix(f, status);
  if (status != 0) util::exit_fitsio_("SPECRESP, " + name, status);
  long nrows = 0;
  fits_read_key_lng(f, "NAXIS2", &nrows, nullptr, &status);
  if (status != 0) util::exit_fitsio_("NAXIS2, " + name, status);
  if (nrows > kMaxEnergyBins) util::exiterror_("too large nchan in calc_arf");
  if (nrows < 1) util::exiterror_("no energy grid in the response " + name + ": it has no rows");
  const int ne = static_cast<int>(nrows);
  st.elo.assign(static_cast<std::size_t>(ne), 0.0f);
  st.ehi.assign(static_cast<std::size_t>(ne), 0.0f);
  struct Column {
    const char* name;
    std::vector<float>& values;
  } columns[] = {{"ENERG_LO", st.elo}, {"ENERG_HI", st.ehi}};
  for (Column& c : columns) {
    int col = 0;
    float nullval = 0.0f;
    int anynul = 0;
    fits_get_colnum(f, CASEINSEN, const_cast<char*>(c.name), &col, &status);
    fits_read_col(f, TFLOAT, col, 1, 1, ne, &nullval, c.values.data(), &anynul, &status);
    if (status != 0) util::exit_fitsio_(std::string(c.name) + ", " + name, status);
    // The edges become the ARF's energy axis and the energies of every
    // calibration lookup.
    calib::require_energies(c.values.data(), c.values.size(), c.name, "the response " + name);
  }
  status = f.close();
  if (status != 0) util::exit_fitsio_(name, status);
  st.ne = ne;
}

}  // namespace

void usage_() {
  util::say_err("Usage: areaforge phafile=phafile o=arffile");
  util::stop(1);
}

void areaforge_(int /*argc*/, char** /*argv*/) {
  ArfState& st = arf_state();
  // 1. The registry starts with the program's own entry.
  calib::restart_calcomments("CREATOR", "areaforge", "");

  // 2-4. Which inputs are needed.
  const bool update = !params::nopar_("updateheader");
  const std::string rmfpos = par("rmfpos");
  const std::string wmap_name = par("wmap");
  const bool explicit_pos = params::defined_(rmfpos);
  const bool have_wmap = params::defined_(wmap_name);
  const bool need_spectrum = update || !(have_wmap || explicit_pos);
  std::string phafile;
  if (need_spectrum) {
    phafile = par("phafile");
    if (!params::defined_(phafile)) usage_();
  }
  const std::string out = par("o");
  if (!params::defined_(out)) usage_();
  std::string respname = par("respfile");
  if (!params::defined_(respname)) respname = par("ref_pi_rmf");
  const bool debug = params::defpar_("debug");

  // 5. The spectrum. Its header is updated on a copy, made now so that a name
  // that cannot be updated (a row filter, say) stops the run before any work,
  // and put in place of the spectrum only after the ARF is.
  int status = 0;
  util::FitsFile spectrum;
  std::optional<util::FitsUpdate> spectrum_update;
  if (need_spectrum && update) spectrum_update.emplace(phafile);
  if (need_spectrum) {
    spectrum = util::FitsFile::open(phafile, READONLY, status);
    if (status != 0) util::exit_fitsio_(phafile, status);
  }

  // 6. The weight map.
  int nx = 1, ny = 1;
  int map_hdu = 1;
  wmap::WcsRecord wcs;
  wcs.cdelt1 = wcs.cdelt2 = 1.0f;  // explicit position: one detector pixel
  util::FitsFile wmap_file;
  fitsfile* map_unit = nullptr;
  std::string map_name;
  if (!explicit_pos) {
    if (have_wmap) {
      wmap_file = util::FitsFile::open(wmap_name, READONLY, status);
      if (status != 0) util::exit_fitsio_(wmap_name, status);
      map_unit = wmap_file;
      map_name = wmap_name;
    } else {
      map_unit = spectrum;
      map_name = phafile;
    }
    int bitpix = 0, naxis = 0;
    long naxes[10] = {0};
    fits_get_img_param(map_unit, 10, &bitpix, &naxis, naxes, &status);
    if (status != 0 || naxis != 2 || naxes[0] <= 0 || naxes[1] <= 0)
      util::exiterror_("no 2d image in " + map_name);
    // The map is indexed with 32-bit integers.
    if (naxes[0] > INT_MAX / naxes[1])
      util::exiterror_("weight map too large in " + map_name);
    // The map is sized by its header: the header must agree with the file.
    if (!util::hdu_data_in_file(map_unit))
      util::exiterror_("the image of " + map_name + " declares " + std::to_string(naxes[0]) + " x " +
                       std::to_string(naxes[1]) + " pixels, more than its file holds");
    nx = static_cast<int>(naxes[0]);
    ny = static_cast<int>(naxes[1]);
    fits_get_hdu_num(map_unit, &map_hdu);
    if (debug) util::say_out((util::FreeLine() << " WMAP contains " << nx << " by " << ny << " image").str());
    wmap::read_det_lin_wcs_(map_unit, map_name, wcs);
  }

  // 7. The spectrum's SPECTRUM extension.
  char spectrum_ext[] = "SPECTRUM";
  if (spectrum) {
    fits_movnam_hdu(spectrum, ANY_HDU, spectrum_ext, 0, &status);
    if (status != 0) util::exit_fitsio_("SPECTRUM, " + phafile, status);
  }

  // 8. The energy grid.
  std::string grid_spec = par("engrid");
  if (!params::defined_(grid_spec)) grid_spec = par("egrid");
  if (params::defined_(grid_spec)) {
    make_energy_grid_(grid_spec, st.ne, st.elo, st.ehi, kMaxEnergyBins);
    check_energy_grid(st.elo, st.ehi, st.ne, grid_spec);
  } else {
    std::string resp = respname;
    if (!params::defined_(resp)) {
      if (!spectrum)
        util::exiterror_("no engrid nor respfile is set in the command line");
      std::string value;
      if (!util::read_long_string_key(spectrum, "RESPFILE", value, status)) {
        if (status == 0) status = KEY_NO_EXIST;
        util::exit_fitsio_("RESPFILE, " + phafile, status);
      }
      resp = std::string(util::significant(value));
      if (resp == "NONE" || resp == "none")
        util::exiterror_("no engrid nor respfile is set either in the command line or in " + phafile);
    }
    grid_from_response(resp, st);
    check_energy_grid(st.elo, st.ehi, st.ne, resp);
  }
  const int ne = st.ne;

  // 9. The computation.
  st.arf.assign(static_cast<std::size_t>(ne), 0.0f);
  std::vector<float> map(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny), 0.0f);
  calc_arf_(st.elo.data(), st.ehi.data(), st.arf.data(), ne, map_unit, map_hdu, nx, ny, wcs,
            map.data(), rmfpos);
  if (wmap_file) {
    status = wmap_file.close();
    if (status != 0) util::exit_fitsio_(wmap_name, status);
  }

  // 10. The output, written beside its name and put in place only when whole;
  // never over a file the run has read (every reader records its file, the
  // text tables included, whatever the spelling of its name).
  util::NewFitsFile arf = util::NewFitsFile::create(out, status);
  if (status != 0) util::exit_fitsio_(out, status);
  fits_create_img(arf, BYTE_IMG, 0, nullptr, &status);
  fits_set_hdustruc(arf, &status);
  if (status != 0) util::exit_fitsio_(out, status);

  // 11. The ARF extension.
  int ierr = 0;
  ArfHeader header;
  header.phafile = spectrum ? phafile : "none";
  wtarf1_(arf, debug ? 10 : 0, header, ne, ne, st.elo.data(), st.ehi.data(), st.arf.data(), ierr);
  status = ierr;

  // 12. The registry.
  if (status == 0 && !params::nopar_("savecal")) write_out_optional_keys_(arf, out);

  // 13. Close; a writer error or a file that is not whole stops the run.
  if (status == 0) status = arf.finish();
  if (status != 0) util::exit_fitsio_(out, status);

  // 14. ANCRFILE, on the copy of the spectrum, made whole before the ARF
  // takes its name: once the ARF is in place only a rename is left.
  if (spectrum) {
    status = spectrum.close();
    if (status != 0) util::exit_fitsio_(phafile, status);
  }
  util::FitsFile copy;
  if (spectrum_update) {
    copy = spectrum_update->open(status);
    fits_movnam_hdu(copy, ANY_HDU, spectrum_ext, 0, &status);
    if (status != 0) util::exit_fitsio_("SPECTRUM, " + phafile, status);
    util::say_out((util::FreeLine() << "UPDATING PHA HEADER KEYWORD ANCRFILE").str());
    util::update_long_string_key(copy, "ANCRFILE", out, "ARF", status);
    // Every checksum the spectrum carries is brought up to date.
    if (status == 0) status = spectrum_update->finish(copy);
    if (status != 0) util::exit_fitsio_(phafile, status);
  }
  status = arf.commit();
  if (status != 0) util::exit_fitsio_(out, status);
  if (spectrum_update) {
    status = spectrum_update->commit(copy);
    if (status != 0) util::exit_fitsio_(phafile, status);
  }
}

}  // namespace areaforge
