#include "programs/smearforge/smearforge.h"

#include <fitsio.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/assembly.h"
#include "programs/smearforge/calc_rmf.h"
#include "programs/smearforge/singlefef.h"
#include "respio/rmf_write.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/run_files.h"
#include "util/strings.h"
#include "wmap/det_coords_to_chip.h"

namespace smearforge {

namespace {
std::string par(const char* name) { return std::string(util::significant(params::get_cl_par_(name))); }
}  // namespace

void usage_() {
  util::say_err("Usage: smearforge phafile=phafile o=rmffile fptemp=focal_plane_T");
  util::stop(1);
}

void smearforge_(int /*argc*/, char** /*argv*/) {
  // 1-2.
  const std::string phafile = par("phafile");
  if (!params::defined_(phafile)) usage_();
  const std::string out = par("o");
  if (!params::defined_(out)) usage_();
  const bool debug = params::defpar_("debug");

  // 3. The spectrum, read-only: RESPFILE is set on a copy that replaces it
  // only once the RMF is whole, so a run that fails leaves it as it was.
  const bool update = !params::nopar_("updateheader");
  int status = 0;
  util::FitsFile spectrum = util::FitsFile::open(phafile, READONLY, status);
  if (status != 0) util::exit_fitsio_(phafile, status);

  // 4. The weight map.
  const std::string wmap_name = par("wmap");
  util::FitsFile wmap_file;
  fitsfile* map_unit = spectrum;
  std::string map_name = phafile;
  if (params::defined_(wmap_name)) {
    wmap_file = util::FitsFile::open(wmap_name, READONLY, status);
    if (status != 0) util::exit_fitsio_(wmap_name, status);
    map_unit = wmap_file;
    map_name = wmap_name;
  }
  const bool psu = params::yespar_("PSUcorrRMF");
  // The ready-made matrices replace every FEF: with both, the FEF would be
  // read for nothing and the matrix named in RESPFILE would be the sum.
  if (psu && params::defined_(par("fef")))
    util::exiterror_("fef and PSUcorrRMF=yes cannot be used together: the ready-made matrices take the place of the FEF");
  // The event list names the observation even when the pointing is given as
  // parameters and the list is not opened: an RMF over it is refused too.
  if (const std::string v = par("evtfile"); params::defined_(v)) util::note_input(v);
  // The RMF must not replace the spectrum or the map it is made from.
  util::refuse_output_over_inputs(out);

  // 5-7. The map's header and WCS.
  int bitpix = 0, naxis = 0;
  long naxes[10] = {0};
  fits_get_img_param(map_unit, 10, &bitpix, &naxis, naxes, &status);
  if (status != 0) util::exit_fitsio_(map_name, status);
  if (naxis != 2 || naxes[0] == 0 || naxes[1] == 0) util::exiterror_("no 2d image in " + map_name);
  if (naxes[0] > INT_MAX / naxes[1]) util::exiterror_("weight map too large in " + map_name);
  // A file cut short must not size the map buffer by what its header declares.
  if (!util::hdu_data_in_file(map_unit))
    util::exiterror_("the " + std::to_string(naxes[0]) + " x " + std::to_string(naxes[1]) +
                     " weight map of " + map_name + " lies beyond the end of the file");
  MapInput m;
  m.unit = map_unit;
  m.nx = static_cast<int>(naxes[0]);
  m.ny = static_cast<int>(naxes[1]);
  if (debug) util::say_out((util::FreeLine() << " WMAP contains " << m.nx << " by " << m.ny << " image").str());
  wmap::read_det_lin_wcs_(map_unit, map_name, m.wcs);

  // 9 first. The spectrum must have its SPECTRUM extension in every mode; it
  // is checked before the assembly, since a ready-made matrix takes the
  // output's name inside it.
  char spectrum_ext[] = "SPECTRUM";
  fits_movnam_hdu(spectrum, ANY_HDU, spectrum_ext, 0, &status);
  if (status != 0) util::exit_fitsio_("SPECTRUM, " + phafile, status);

  // 11 first. RESPFILE names the output, known from the start: it is set on a
  // copy of the spectrum that is made whole before any RMF is made (a
  // ready-made one takes its name inside the assembly), so that a copy that
  // cannot be written changes neither file, and once the RMF is in place
  // only a rename is left.
  std::optional<util::FitsUpdate> respfile;
  util::FitsFile respfile_copy;
  if (update) {
    respfile.emplace(phafile);
    respfile_copy = respfile->open(status);
    if (status != 0) util::exit_fitsio_(phafile, status);
    fits_movnam_hdu(respfile_copy, ANY_HDU, spectrum_ext, 0, &status);
    if (status != 0) util::exit_fitsio_("SPECTRUM, " + phafile, status);
    util::update_long_string_key(respfile_copy, "RESPFILE", out, "response file", status);
    if (status == 0) status = respfile->finish(respfile_copy);
    if (status != 0) util::exit_fitsio_(phafile, status);
  }

  // 8. The assembly.
  std::vector<float> map;
  m.map = &map;
  RmfBuffers b;
  if (params::defined_(par("fef"))) {
    calc_rmf_singlefef_(b, m);
  } else {
    calc_rmf_(b, m);
  }

  // 10. The RMF, written beside its name; it replaces an earlier file only
  // when whole.
  util::NewFitsFile rmf;
  if (!psu) {
    rmf = util::NewFitsFile::create(out, status);
    if (status != 0) util::exit_fitsio_(out, status);
    long no_axes[1] = {0};
    fits_create_img(rmf, BYTE_IMG, 0, no_axes, &status);
    int extend = 1;
    fits_update_key(rmf, TLOGICAL, "EXTEND", &extend, "FITS dataset may contain extensions", &status);
    if (status != 0) util::exit_fitsio_(out, status);
    const int chatter = debug ? 100 : 1;
    // The suite's RMF header, with the channel type of the reference.
    respio::ResponseHeader header;
    header.chantype = b.chantype;
    int ierr = 0;
    respio::wtrmf3_(rmf, chatter, header, b.grouped(), ierr);
    // A writer that failed leaves no usable RMF: the run must not end as a success.
    if (ierr != 0) util::exiterror_("the MATRIX extension could not be written to " + out);
    respio::wtebd3_(rmf, chatter, header, b.channel_bounds(), ierr);
    if (ierr != 0) util::exiterror_("the EBOUNDS extension could not be written to " + out);
  }

  status = spectrum.close();
  if (status != 0) util::exit_fitsio_(phafile, status);
  if (!psu) {
    status = rmf.commit();
    if (status != 0) util::exit_fitsio_(out, status);
  }
  // 12.
  if (update) {
    util::say_out("Updating pha header keyword RESPFILE");
    status = respfile->commit(respfile_copy);
    if (status != 0) util::exit_fitsio_(phafile, status);
  }
}

}  // namespace smearforge
