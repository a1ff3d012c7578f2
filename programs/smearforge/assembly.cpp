#include "programs/smearforge/assembly.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

#include "geometry/read_pixlib_pars.h"
#include "params/params.h"
#include "respio/rmf_read.h"
#include "respio/rmf_write.h"
#include "util/fits.h"
#include "util/messages.h"
#include "util/strings.h"
#include "wmap/pixel_walk.h"
#include "wmap/weights.h"

namespace smearforge {

RmfBuffers::RmfBuffers()
    : energ_lo(kMaxEnergies, 0.0f),
      energ_hi(kMaxEnergies, 0.0f),
      e_min(kMaxChannels, 0.0f),
      e_max(kMaxChannels, 0.0f),
      ngrp(kMaxEnergies, 0),
      f_chan(static_cast<std::size_t>(kMaxEnergies) * kMaxGroups, 0),
      n_chan(static_cast<std::size_t>(kMaxEnergies) * kMaxGroups, 0),
      resp(static_cast<std::size_t>(kMaxChannels) * kMaxEnergies, 0.0f) {}

respio::GroupedMatrix RmfBuffers::grouped() const {
  return {.fchan = fchan,
          .maxchan = kMaxChannels,
          .nchan = nchan,
          .maxen = kMaxEnergies,
          .nenerg = nenerg,
          .energ_lo = energ_lo.data(),
          .energ_hi = energ_hi.data(),
          .maxgrp = kMaxGroups,
          .ngrp = ngrp.data(),
          .f_chan = f_chan.data(),
          .n_chan = n_chan.data(),
          .fmatrix = resp.data(),
          .lo_thresh = lo_thresh};
}

respio::ChannelBounds RmfBuffers::channel_bounds() const {
  return {.fchan = fchan, .nchan = nchan, .e_min = e_min.data(), .e_max = e_max.data()};
}

void read_reference_response(RmfBuffers& b, int chatter) {
  const std::string ref = params::get_cl_par_("ref_pi_rmf");
  if (!params::defined_(ref)) util::exiterror_("ref_pi_rmf=?");
  const std::string name(util::significant(ref));
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status != 0) util::exit_fitsio_(name, status);
  char ebounds[] = "EBOUNDS";
  util::move_to_response_matrix(f, status);
  if (status != 0) util::exit_fitsio_("SPECRESP MATRIX, " + name, status);
  // Of the header only the channel type is taken: EBOUNDS, read last, gives it.
  respio::ResponseHeader header;
  int ierr = 0;
  std::string fault;
  respio::rdrmf3_info_(f, chatter, header, b.nchan, kMaxEnergies, b.nenerg, b.energ_lo.data(), b.energ_hi.data(),
                       ierr, &fault);
  // An energy the reader refuses would be copied into the RMF.
  if (ierr == respio::kReadBadEnergy) util::exiterror_("MATRIX, " + name + ": " + fault);
  // The reader has no FITS status of its own to report; its messages are out.
  if (ierr == respio::kReadTooLarge)
    util::exiterror_("MATRIX, " + name + ": more than " + std::to_string(kMaxEnergies) + " energy bins");
  if (ierr != respio::kReadOk) util::exit_fitsio_("MATRIX, " + name, ierr);
  if (b.nenerg < 1) util::exiterror_("MATRIX, " + name + ": no energy bins");
  fits_movnam_hdu(f, ANY_HDU, ebounds, 0, &status);
  if (status != 0) util::exit_fitsio_("EBOUNDS, " + name, status);
  std::vector<int> channel(kMaxChannels, 0);
  respio::rdebd3_(f, chatter, kMaxChannels, header, b.fchan, b.nchan, channel.data(), b.e_min.data(), b.e_max.data(),
                  ierr, &fault);
  b.chantype = header.chantype;
  if (ierr == respio::kReadBadEnergy) util::exiterror_("EBOUNDS, " + name + ": " + fault);
  // The buffers hold 4096 channels: a larger response is refused rather
  // than its channel count taken past them.
  if (ierr == respio::kReadTooLarge || b.nchan > kMaxChannels)
    util::exiterror_("EBOUNDS, " + name + ": more than 4096 channels");
  // Without its channels and their energies the RMF would be written with
  // channel energies of 0.
  if (ierr != respio::kReadOk) {
    ffpmsg("the channels and their energies cannot be read from EBOUNDS");
    util::exit_fitsio_("EBOUNDS, " + name, ierr);
  }
  if (b.nchan < 1) util::exiterror_("EBOUNDS, " + name + ": no channels");
}

namespace {

// The named 32-bit real column of the current HDU, or nothing when the
// table has no such column or it cannot be read.
std::optional<std::vector<float>> float_column(fitsfile* f, const char* column) {
  int status = 0, col = 0;
  long rows = 0;
  fits_get_num_rows(f, &rows, &status);
  fits_get_colnum(f, CASEINSEN, const_cast<char*>(column), &col, &status);
  std::vector<float> v(static_cast<std::size_t>(std::max(rows, 0L)), 0.0f);
  float nul = 0.0f;
  int anynul = 0;
  if (status == 0 && rows > 0) fits_read_col(f, TFLOAT, col, 1, 1, rows, &nul, v.data(), &anynul, &status);
  if (status != 0) return std::nullopt;
  return v;
}

}  // namespace

void check_response_energies(const std::string& name) {
  int status = 0;
  util::FitsFile f = util::FitsFile::open(name, READONLY, status);
  if (status == 0) util::move_to_response_matrix(f, status);
  if (status == 0) {
    const auto lo = float_column(f, "ENERG_LO"), hi = float_column(f, "ENERG_HI");
    if (lo && hi && lo->size() == hi->size())
      if (const std::string fault = respio::energy_grid_fault(lo->data(), hi->data(), static_cast<long>(lo->size()));
          !fault.empty())
        util::exiterror_("MATRIX, " + name + ": " + fault);
  }
  status = 0;
  char ebounds[] = "EBOUNDS";
  if (f) fits_movnam_hdu(f, ANY_HDU, ebounds, 0, &status);
  if (f && status == 0)
    for (const char* column : {"E_MIN", "E_MAX"})
      if (const auto v = float_column(f, column))
        if (const std::string fault = respio::energy_column_fault(column, v->data(), static_cast<long>(v->size()));
            !fault.empty())
          util::exiterror_("EBOUNDS, " + name + ": " + fault);
  fits_clear_errmsg();
}

void read_map_values(MapInput& m) {
  int status = 0;
  char fname[FLEN_FILENAME] = {0};
  fits_file_name(m.unit, fname, &status);
  const std::string name = fname;
  int hdutype = 0;
  fits_movabs_hdu(m.unit, 1, &hdutype, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  // The primary array must hold the nx x ny values the header reading gave.
  int bitpix = 0, naxis = 0;
  long naxes[10] = {0};
  fits_get_img_param(m.unit, 10, &bitpix, &naxis, naxes, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  if (naxis != 2 || naxes[0] != m.nx || naxes[1] != m.ny)
    util::exiterror_("no " + std::to_string(m.nx) + " x " + std::to_string(m.ny) +
                     " image in the primary array of " + name);
  m.map->assign(static_cast<std::size_t>(m.nx) * static_cast<std::size_t>(m.ny), 0.0f);
  int anynul = 0;
  fits_read_2d_flt(m.unit, 0, 0.0f, m.nx, m.nx, m.ny, m.map->data(), &anynul, &status);
  if (status != 0) util::exit_fitsio_(name, status);
  // An infinite weight would dominate every region and leave no fraction
  // to compute.
  wmap::require_finite_weights(m.map->data(), m.nx, m.ny, name);
}

void start_geometry() {
  std::string aimpoint, fpsys;
  float roll = 0.0f;
  geometry::read_pixlib_pars_(aimpoint, fpsys, 0, roll);
  geometry::ini_pixlib_(aimpoint, fpsys);
}

WeightedSums weighted_position_sums(const MapInput& m, float dy, float dz) {
  WeightedSums s;
  wmap::for_each_weighted_pixel(m.map->data(), m.nx, m.ny, m.wcs, dy, dz, [&s](const wmap::WeightedPixel& p) {
    s.w += p.w;
    s.wx += p.w * p.detx;
    s.wy += p.w * p.dety;
  });
  return s;
}

float map_pixel_scale(const wmap::WcsRecord& w) {
  const float a = std::fabs(w.cdelt1), b = std::fabs(w.cdelt2);
  if (std::isnan(a)) return b;
  return a > b ? a : b;
}

double region_threshold(const double* weights, int n, double total) {
  double wmax = 0.0;
  for (int i = 0; i < n; ++i)
    if (weights[i] > wmax) wmax = weights[i];
  // With a finite start the halving falls below 1e-10 in at most some
  // thousand steps: the search ends whatever the weights hold.
  if (!std::isfinite(wmax) || !std::isfinite(total))
    util::exiterror_("region weights that are not finite numbers: largest " + number_text(wmax) + ", total " +
                     number_text(total));
  double t = 2.0 * static_cast<double>(0.1f) * wmax;
  const double target = static_cast<double>(0.9f) * total;
  double kept = 0.0;
  while (target > kept && t > static_cast<double>(1e-10f)) {
    t = t / 2.0;
    kept = 0.0;
    for (int i = 0; i < n; ++i)
      if (weights[i] > t) kept += weights[i];
  }
  return t;
}

void add_row(RmfBuffers& b, int e, const float* row, double w, double total) {
  float* col = &b.at(1, e);
  // Within the 32-bit range the weighted value is formed in single
  // precision, as a 32-bit weight gives it; a larger weight in 64 bits.
  const float wf = static_cast<float>(w);
  if (std::isfinite(wf)) {
    for (int ch = 1; ch <= b.nchan; ++ch)
      col[ch - 1] = static_cast<float>(col[ch - 1] + static_cast<double>(wf * row[ch]) / total);
  } else {
    for (int ch = 1; ch <= b.nchan; ++ch)
      col[ch - 1] = static_cast<float>(col[ch - 1] + (w * static_cast<double>(row[ch])) / total);
  }
}

void check_eminrmf(float eminrmf, int nchan) {
  // Every Gaussian centred at or below it is left out: from the last
  // channel up none of the row's channels could receive a line.
  if (!(eminrmf < static_cast<float>(nchan)))
    util::exiterror_("eminrmf " + number_text(eminrmf) + " leaves out every Gaussian centred on the " +
                     std::to_string(nchan) + " channels of the row");
}

void finish_matrix(RmfBuffers& b, double kept, int chatter) {
  // No region used: dividing by the kept fraction would fill the matrix with
  // NaNs and infinities.
  if (!(kept > 0.0)) util::exiterror_("no weight in any response region");
  for (int e = 1; e <= b.nenerg; ++e) {
    float* col = &b.at(1, e);
    for (int ch = 1; ch <= b.nchan; ++ch) col[ch - 1] = static_cast<float>(col[ch - 1] / kept);
  }
  b.lo_thresh = kLowerThreshold;
  int ierr = 0;
  respio::grprmf_(chatter, kMaxChannels, b.nchan, kMaxEnergies, b.nenerg, b.resp.data(), kLowerThreshold,
                  kMaxGroups, b.fchan, b.ngrp.data(), b.f_chan.data(), b.n_chan.data(), ierr);
}

std::string number_text(double v) {
  std::ostringstream o;
  o << v;
  return o.str();
}

int nint(float v) { return static_cast<int>(std::lround(v)); }

}  // namespace smearforge
