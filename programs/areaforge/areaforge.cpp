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

// What the run is asked for: the switches that decide which inputs are
// required, then the names of the inputs and of the output.
struct RunRequest {
  bool update = false;         // ANCRFILE is set in the spectrum
  std::string rmfpos;          // an explicit chip position instead of a map
  std::string wmap_name;       // a weight map of its own, else the spectrum's
  bool explicit_pos = false;
  bool have_wmap = false;
  bool need_spectrum = false;
  std::string phafile;
  std::string out;
  std::string respname;        // the response that gives the energy grid
  bool debug = false;
};

// The weight map: its size, HDU and linear WCS, and where it is read.
struct WeightMap {
  int nx = 1, ny = 1;
  int hdu = 1;
  wmap::WcsRecord wcs;
  util::FitsFile file;         // the map's own file, when it has one
  fitsfile* unit = nullptr;    // that file or the spectrum; none for an explicit position
  std::string name;
};

// Which inputs are needed, and their names; a missing required name stops
// the run with the usage line.
RunRequest read_run_request() {
  RunRequest rq;
  rq.update = !params::nopar_("updateheader");
  rq.rmfpos = par("rmfpos");
  rq.wmap_name = par("wmap");
  rq.explicit_pos = params::defined_(rq.rmfpos);
  rq.have_wmap = params::defined_(rq.wmap_name);
  rq.need_spectrum = rq.update || !(rq.have_wmap || rq.explicit_pos);
  if (rq.need_spectrum) {
    rq.phafile = par("phafile");
    if (!params::defined_(rq.phafile)) usage_();
  }
  rq.out = par("o");
  if (!params::defined_(rq.out)) usage_();
  rq.respname = par("respfile");
  if (!params::defined_(rq.respname)) rq.respname = par("ref_pi_rmf");
  rq.debug = params::defpar_("debug");
  return rq;
}

// The weight map's image and WCS, from its own file or from the spectrum's
// primary array; an explicit position is one detector pixel.
void open_weight_map(const RunRequest& rq, fitsfile* spectrum, WeightMap& map) {
  map.wcs.cdelt1 = map.wcs.cdelt2 = 1.0f;  // explicit position: one detector pixel
  if (rq.explicit_pos) return;
  int status = 0;
  if (rq.have_wmap) {
    map.file = util::FitsFile::open(rq.wmap_name, READONLY, status);
    if (status != 0) util::exit_fitsio_(rq.wmap_name, status);
    map.unit = map.file;
    map.name = rq.wmap_name;
  } else {
    map.unit = spectrum;
    map.name = rq.phafile;
  }
  int bitpix = 0, naxis = 0;
  long naxes[10] = {0};
  fits_get_img_param(map.unit, 10, &bitpix, &naxis, naxes, &status);
  if (status != 0 || naxis != 2 || naxes[0] <= 0 || naxes[1] <= 0)
    util::exiterror_("no 2d image in " + map.name);
  // The map is indexed with 32-bit integers.
  if (naxes[0] > INT_MAX / naxes[1])
    util::exiterror_("weight map too large in " + map.name);
  // The map is sized by its header: the header must agree with the file.
  if (!util::hdu_data_in_file(map.unit))
    util::exiterror_("the image of " + map.name + " declares " + std::to_string(naxes[0]) + " x " +
                     std::to_string(naxes[1]) + " pixels, more than its file holds");
  map.nx = static_cast<int>(naxes[0]);
  map.ny = static_cast<int>(naxes[1]);
  fits_get_hdu_num(map.unit, &map.hdu);
  if (rq.debug)
    util::say_out((util::FreeLine() << " WMAP contains " << map.nx << " by " << map.ny << " image").str());
  wmap::read_det_lin_wcs_(map.unit, map.name, map.wcs);
}

// Moves to the spectrum's SPECTRUM extension.
void move_to_spectrum_extension(fitsfile* f, const std::string& phafile) {
  char spectrum_ext[] = "SPECTRUM";
  int status = 0;
  fits_movnam_hdu(f, ANY_HDU, spectrum_ext, 0, &status);
  if (status != 0) util::exit_fitsio_("SPECTRUM, " + phafile, status);
}

// The energy grid: from engrid (or egrid), else from the response named by
// respfile (or ref_pi_rmf), else from the one the spectrum's RESPFILE names.
void read_energy_grid(const RunRequest& rq, fitsfile* spectrum, ArfState& st) {
  std::string grid_spec = par("engrid");
  if (!params::defined_(grid_spec)) grid_spec = par("egrid");
  if (params::defined_(grid_spec)) {
    make_energy_grid_(grid_spec, st.ne, st.elo, st.ehi, kMaxEnergyBins);
    check_energy_grid(st.elo, st.ehi, st.ne, grid_spec);
    return;
  }
  std::string resp = rq.respname;
  if (!params::defined_(resp)) {
    if (!spectrum)
      util::exiterror_("no engrid nor respfile is set in the command line");
    int status = 0;
    std::string value;
    if (!util::read_long_string_key(spectrum, "RESPFILE", value, status)) {
      if (status == 0) status = KEY_NO_EXIST;
      util::exit_fitsio_("RESPFILE, " + rq.phafile, status);
    }
    resp = std::string(util::significant(value));
    if (resp == "NONE" || resp == "none")
      util::exiterror_("no engrid nor respfile is set either in the command line or in " + rq.phafile);
  }
  grid_from_response(resp, st);
  check_energy_grid(st.elo, st.ehi, st.ne, resp);
}

// The ARF itself, averaged over the weight map; the map's own file is
// closed after.
void compute_arf(const RunRequest& rq, ArfState& st, WeightMap& map) {
  st.arf.assign(static_cast<std::size_t>(st.ne), 0.0f);
  std::vector<float> values(static_cast<std::size_t>(map.nx) * static_cast<std::size_t>(map.ny), 0.0f);
  calc_arf_(st.elo.data(), st.ehi.data(), st.arf.data(), st.ne, map.unit, map.hdu, map.nx, map.ny,
            map.wcs, values.data(), rq.rmfpos);
  if (map.file) {
    const int status = map.file.close();
    if (status != 0) util::exit_fitsio_(rq.wmap_name, status);
  }
}

// The ARF file, written beside its name and closed whole, its SPECRESP
// extension followed by the registry's keywords; it takes its name only at
// commit. Never over a file the run has read (every reader records its
// file, the text tables included, whatever the spelling of its name).
util::NewFitsFile write_arf_file(const RunRequest& rq, bool with_spectrum, ArfState& st) {
  int status = 0;
  util::NewFitsFile arf = util::NewFitsFile::create(rq.out, status);
  if (status != 0) util::exit_fitsio_(rq.out, status);
  fits_create_img(arf, BYTE_IMG, 0, nullptr, &status);
  fits_set_hdustruc(arf, &status);
  if (status != 0) util::exit_fitsio_(rq.out, status);

  int ierr = 0;
  ArfHeader header;
  header.phafile = with_spectrum ? rq.phafile : "none";
  wtarf1_(arf, rq.debug ? 10 : 0, header, st.ne, st.ne, st.elo.data(), st.ehi.data(), st.arf.data(),
          ierr);
  status = ierr;

  if (status == 0 && !params::nopar_("savecal")) write_out_optional_keys_(arf, rq.out);

  // A writer error or a file that is not whole stops the run.
  if (status == 0) status = arf.finish();
  if (status != 0) util::exit_fitsio_(rq.out, status);
  return arf;
}

// ANCRFILE on the copy of the spectrum, made whole before the ARF takes its
// name: once the ARF is in place only a rename is left.
util::FitsFile set_ancrfile_on_copy(const RunRequest& rq, util::FitsUpdate& spectrum_update) {
  int status = 0;
  util::FitsFile copy = spectrum_update.open(status);
  if (status != 0) util::exit_fitsio_("SPECTRUM, " + rq.phafile, status);
  move_to_spectrum_extension(copy, rq.phafile);
  util::say_out((util::FreeLine() << "UPDATING PHA HEADER KEYWORD ANCRFILE").str());
  util::update_long_string_key(copy, "ANCRFILE", rq.out, "ARF", status);
  // Every checksum the spectrum carries is brought up to date.
  if (status == 0) status = spectrum_update.finish(copy);
  if (status != 0) util::exit_fitsio_(rq.phafile, status);
  return copy;
}

}  // namespace

void usage_() {
  util::say_err("Usage: areaforge phafile=phafile o=arffile");
  util::stop(1);
}

void areaforge_(int /*argc*/, char** /*argv*/) {
  ArfState& st = arf_state();
  // The registry starts with the program's own entry.
  calib::restart_calcomments("CREATOR", "areaforge", "");

  const RunRequest rq = read_run_request();

  // The spectrum. Its header is updated on a copy, made now so that a name
  // that cannot be updated (a row filter, say) stops the run before any work,
  // and put in place of the spectrum only after the ARF is.
  int status = 0;
  util::FitsFile spectrum;
  std::optional<util::FitsUpdate> spectrum_update;
  if (rq.need_spectrum && rq.update) spectrum_update.emplace(rq.phafile);
  if (rq.need_spectrum) {
    spectrum = util::FitsFile::open(rq.phafile, READONLY, status);
    if (status != 0) util::exit_fitsio_(rq.phafile, status);
  }

  WeightMap map;
  open_weight_map(rq, spectrum, map);
  if (spectrum) move_to_spectrum_extension(spectrum, rq.phafile);
  read_energy_grid(rq, spectrum, st);
  compute_arf(rq, st, map);
  util::NewFitsFile arf = write_arf_file(rq, static_cast<bool>(spectrum), st);

  if (spectrum) {
    status = spectrum.close();
    if (status != 0) util::exit_fitsio_(rq.phafile, status);
  }
  util::FitsFile copy;
  if (spectrum_update) copy = set_ancrfile_on_copy(rq, *spectrum_update);
  status = arf.commit();
  if (status != 0) util::exit_fitsio_(rq.out, status);
  if (spectrum_update) {
    status = spectrum_update->commit(copy);
    if (status != 0) util::exit_fitsio_(rq.phafile, status);
  }
}

}  // namespace areaforge
