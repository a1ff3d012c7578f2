/*
 * Keeps gain curves by CCD in shared state and turns pulse heights into fractional PI positions.
 * The path is file name, load, region lookup, then conversion: loadgain_ fills the per-CCD lists,
 * find_gain_region returns a place in them, and the caller hands that region's curve to
 * pha_to_pi_float_. Loading has to come first, because a lookup in empty lists finds nothing. The
 * curves are sorted once at load, so the conversion can interpolate them as they stand.
 */
#include "programs/smearforge/gain.h"

#include <fitsio.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/assembly.h"
#include "util/fits.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/numerics.h"
#include "util/strings.h"

namespace smearforge {

void determine_gain_file_(std::string& name) {
  const std::string v = params::get_cl_par_("gainfile");
  if (!params::defined_(v)) util::exiterror_("gainfile=?");
  name = std::string(util::significant(v));
}

void loadgain_(const std::string& filename) {
  GainTables& g = state().gain;
  std::fputs(("Load GAIN file: " + std::string(util::significant(filename))).c_str(), stdout);
  int status = 0;
  util::FitsFile f = util::FitsFile::open(filename, READONLY, status);
  if (status != 0) util::exit_fitsio_(filename, status);
  char extname[] = "AXAF_DETGAIN";
  fits_movnam_hdu(f, ANY_HDU, extname, 0, &status);
  if (status != 0) util::exit_fitsio_(filename, status);
  long nrows = 0;
  fits_get_num_rows(f, &nrows, &status);
  if (status != 0) util::exit_fitsio_(filename, status);
  if (nrows > kMaxGainRows) {
    util::say_out((util::FreeLine() << nrows << kMaxGainRows).str());
    util::exiterror_("increase array size in loadgain");
  }
  const int n = static_cast<int>(nrows);
  const std::size_t nz = static_cast<std::size_t>(n);
  const char* int_names[] = {"CCD_ID", "CHIPX_MIN", "CHIPX_MAX", "CHIPY_MIN", "CHIPY_MAX", "NPOINTS"};
  // Entries 0 to 5 follow the order of int_names, 6 is PHA and 7 is ENERGY; the reads below rely
  // on these positions. CFITSIO calls do nothing once status is positive, so one check after the
  // group reports the first failure.
  int cols[8] = {0};
  for (int c = 0; c < 6; ++c) fits_get_colnum(f, CASEINSEN, const_cast<char*>(int_names[c]), &cols[c], &status);
  char pha_name[] = "PHA", energy_name[] = "ENERGY";
  fits_get_colnum(f, CASEINSEN, pha_name, &cols[6], &status);
  fits_get_colnum(f, CASEINSEN, energy_name, &cols[7], &status);
  if (status != 0) util::exit_fitsio_(filename, status);
  std::vector<std::vector<short>> iv(6, std::vector<short>(nz, 0));
  for (int c = 0; c < 6; ++c) {
    // A null value of 0 tells CFITSIO not to look for undefined elements. With the same setting on
    // the float columns below, a NaN in the file arrives unchanged and is caught by the finite
    // check.
    short nul = 0;
    int anynul = 0;
    if (n > 0) fits_read_col(f, TSHORT, cols[c], 1, 1, n, &nul, iv[static_cast<std::size_t>(c)].data(), &anynul, &status);
  }
  if (status != 0) util::exit_fitsio_(filename, status);
  // The vector columns' widths: a point count beyond them would read the
  // next row's values.
  long repeat[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    int typecode = 0;
    long width = 0;
    fits_get_coltype(f, cols[6 + c], &typecode, &repeat[c], &width, &status);
  }
  if (status != 0) util::exit_fitsio_(filename, status);
  std::vector<std::vector<float>> pha(nz), energy(nz);
  for (std::size_t r = 0; r < nz; ++r) {
    const int np = iv[5][r];
    if (np > kMaxGainPoints) util::exiterror_("increase array-2 size in loadgain");
    if (np < 0 || np > repeat[0] || np > repeat[1])
      util::exiterror_("NPOINTS " + std::to_string(np) + " of row " + std::to_string(r + 1) +
                       " does not fit the PHA and ENERGY columns of " + filename);
    pha[r].assign(static_cast<std::size_t>(np), 0.0f);
    energy[r].assign(static_cast<std::size_t>(np), 0.0f);
    float nul = 0.0f;
    int anynul = 0;
    // After a failed read the loop still checks the remaining counts but reads nothing more; the
    // error is reported behind the loop.
    if (np > 0 && status == 0) {
      fits_read_col(f, TFLOAT, cols[6], static_cast<LONGLONG>(r + 1), 1, np, &nul, pha[r].data(), &anynul, &status);
      fits_read_col(f, TFLOAT, cols[7], static_cast<LONGLONG>(r + 1), 1, np, &nul, energy[r].data(), &anynul, &status);
    }
  }
  if (status != 0) util::exit_fitsio_(filename, status);
  status = f.close();
  if (status != 0) util::exit_fitsio_(filename, status);
  // A point that is not a number would leave every PI row of its region empty.
  for (std::size_t r = 0; r < nz; ++r)
    for (std::size_t p = 0; p < pha[r].size(); ++p)
      for (const auto& [column, v] : {std::pair{"PHA", pha[r][p]}, std::pair{"ENERGY", energy[r][p]}})
        if (!std::isfinite(v))
          util::exiterror_("gain file " + filename + ", column " + column + ", row " + std::to_string(r + 1) +
                           ": " + number_text(v) + " is not a finite number");

  // Old regions are dropped only once the new file has been read and its points checked, so a
  // second load replaces the lists instead of appending to them.
  for (auto& v : g.regions) v.clear();
  for (std::size_t r = 0; r < nz; ++r) {
    const int c = iv[0][r];
    if (c < 0 || c >= kCcds)
      util::exiterror_("CCD_ID " + std::to_string(c) + " of row " + std::to_string(r + 1) +
                       " is not 0..9 in " + filename);
    // Regions are appended in row order, which decides the winner in find_gain_region when
    // rectangles overlap.
    auto& list = g.regions[static_cast<std::size_t>(c)];
    if (static_cast<int>(list.size()) + 1 > kMaxGainRegions) util::exiterror_("too many regions in loadgain");
    GainRegion reg;
    reg.xmin = iv[1][r];
    reg.xmax = iv[2][r];
    reg.ymin = iv[3][r];
    reg.ymax = iv[4][r];
    reg.npoints = iv[5][r];
    if (reg.npoints > kMaxGainPoints) util::exiterror_("too many energy points in loadgain");
    reg.pha = pha[r];
    reg.energy = energy[r];
    // Each energy moves along with its pulse height, so the pairs stay matched while the curve
    // becomes ascending for the interpolation.
    if (reg.npoints > 0) util::sort2_(reg.npoints, reg.pha.data(), reg.energy.data());
    list.push_back(std::move(reg));
  }
  g.loaded = true;
  util::say_out((util::FreeLine() << "OK").str());
}

void pha_to_pi_float_(const float* pha, const float* energy, int n, int i, float& p1, float& p2,
                      float& p3) {
  SmearState& st = state();
  // The width is read on first use and kept in the state, so this per-channel routine asks for the
  // parameter once per run.
  if (!st.pi_width_read) {
    params::get_pv_default_("pi_channel_width", st.pi_channel_width, 14.6f, "e");
    st.pi_width_read = true;
  }
  float e1 = 0, e2 = 0, e3 = 0;
  const float x = static_cast<float>(i);
  // The half steps are the edges of channel i: for i = 100 the curve is taken at 99.5, 100 and
  // 100.5. The upper edge of one channel is the lower edge of the next, so neighbours join without
  // a gap. At 14.6 eV per channel, an energy of 1460 eV gives position 100.
  util::lin_interpolate_(pha, energy, n, x - 0.5f, e1);
  util::lin_interpolate_(pha, energy, n, x, e2);
  util::lin_interpolate_(pha, energy, n, x + 0.5f, e3);
  p1 = e1 / st.pi_channel_width;
  p2 = e2 / st.pi_channel_width;
  p3 = e3 / st.pi_channel_width;
}

int find_gain_region(int ccd, int x, int y) {
  if (ccd < 0 || ccd >= kCcds) return 0;
  const auto& list = state().gain.regions[static_cast<std::size_t>(ccd)];
  for (std::size_t g = 0; g < list.size(); ++g) {
    const GainRegion& r = list[g];
    // All four borders belong to the rectangle. The index is returned plus one so that 0 stays
    // free to mean no match; callers subtract one before indexing.
    if (r.xmin <= x && x <= r.xmax && r.ymin <= y && y <= r.ymax) return static_cast<int>(g) + 1;
  }
  return 0;
}

}  // namespace smearforge
