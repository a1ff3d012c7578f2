/*
 * Draws synthetic blank-sky events and tabulates the dither path, writing one FITS file for each.
 * Events are built fully in memory first, because the table is created with its final row count.
 * Columns then go out one at a time through typed buffers, by column numbers that must match the
 * order of the names given to table(). Both writers put the mission keywords in the primary header
 * and again in the table's.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "testing/demogen/demogen_files.h"
#include "testing/demogen/demogen_observation.h"

namespace demogen {

// ---- the background maker's inputs ----

// A blank-sky field observed with another pointing and roll, without dither:
// its sky columns are those of that field until the background maker
// re-projects them.
void write_background(const std::string& path, long nrows, std::uint64_t seed) {
  // The xor gives this list another random stream than make_events(), which seeds its generator
  // with the plain value.
  Rng r(seed ^ 0x5bd1e995u);
  // The dither amplitudes are zero, but the periods must not be: dither() divides by them.
  const Pointing blank{23.4567, -45.678, 291.0, 0.0, 0.0, 1000.0, 707.0, kTstart};
  const double weights[kNumActive] = {1, 1, 2.2, 1, 2.2, 1};
  auto flat = [](double e) { return 0.4 + 1.5 * std::exp(-e / 0.4); };
  const double fmax = spectrum_bound(flat, 0.2, 12.0);
  std::vector<Event> evs;
  for (long n = 0; n < nrows; ++n) {
    Event ev{};
    // The weights sum to 8.2, so a chip of weight 2.2 gets about 27% of the events.
    place_chip(r, 0.0, weights, ev);
    // Chip pixels are integers in the list; the detector and sky columns
    // follow from them.
    ev.chipx = std::clamp(std::round(ev.chipx), 1.0, 1024.0);
    ev.chipy = std::clamp(std::round(ev.chipy), 1.0, 1024.0);
    chip_to_det(kAimS3, ev.ccd, ev.chipx, ev.chipy, ev.detx, ev.dety);
    // place_chip() filled these columns from unrounded pixels and the observation's own pointing,
    // so both conversions are redone here, detector first.
    det_to_sky(blank, kTstart, ev.detx, ev.dety, ev.x, ev.y);
    ev.energy_ev = measured_energy(r, ev.ccd, ev.chipy, draw_energy(r, flat, fmax, 0.2, 12.0, false, ev.ccd, 0, 0));
    evs.push_back(ev);
  }
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.key("OBJECT", std::string("BLANK SKY"), "Source name");
  f.checksum();
  const long n = static_cast<long>(evs.size());
  f.table("EVENTS", {"CCD_ID", "CHIPX", "CHIPY", "DETX", "DETY", "X", "Y", "ENERGY", "PI"},
          {"1I", "1I", "1I", "1E", "1E", "1E", "1E", "1E", "1J"},
          {"", "pixel", "pixel", "pixel", "pixel", "pixel", "pixel", "eV", "chan"}, n);
  f.key("HDUCLASS", std::string("OGIP"));
  f.key("HDUCLAS1", std::string("EVENTS"));
  mission_keys(f);
  f.key("RA_NOM", blank.ra_nom, "[deg] Nominal RA");
  f.key("DEC_NOM", blank.dec_nom, "[deg] Nominal Dec");
  f.key("ROLL_NOM", blank.roll_deg, "[deg] Nominal Roll");
  f.comment("Synthetic blank-sky background: particle-like events on I2 I3 S1-S4.");
  // Each buffer's element type must agree with the cfitsio type code passed along with it.
  std::vector<short> s1(static_cast<std::size_t>(n));
  std::vector<float> f1(static_cast<std::size_t>(n));
  std::vector<int> i1(static_cast<std::size_t>(n));
  for (long k = 0; k < n; ++k) s1[k] = static_cast<short>(evs[k].ccd);
  f.column(1, TSHORT, 1, s1);
  for (long k = 0; k < n; ++k) s1[k] = static_cast<short>(evs[k].chipx);
  f.column(2, TSHORT, 1, s1);
  for (long k = 0; k < n; ++k) s1[k] = static_cast<short>(evs[k].chipy);
  f.column(3, TSHORT, 1, s1);
  // This order is that of columns 4 to 7: DETX, DETY, X, Y.
  const double Event::*cols[4] = {&Event::detx, &Event::dety, &Event::x, &Event::y};
  for (int c = 0; c < 4; ++c) {
    for (long k = 0; k < n; ++k) f1[k] = static_cast<float>(evs[k].*cols[c]);
    f.column(4 + c, TFLOAT, 1, f1);
  }
  for (long k = 0; k < n; ++k) f1[k] = static_cast<float>(evs[k].energy_ev);
  f.column(8, TFLOAT, 1, f1);
  // 1000 eV gives floor(68.49) + 1 = channel 69; energies outside the scale are clamped to 1 or
  // 1024.
  for (long k = 0; k < n; ++k) i1[k] = pi_of(evs[k].energy_ev);
  f.column(9, TINT, 1, i1);
  f.checksum();
}

// The observation's aspect offsets: one record a second, the dither offsets
// of the moment in sky pixels, no roll or SIM offsets.
void write_aspoff(const std::string& path) {
  Fits f(path);
  f.empty_primary();
  mission_keys(f);
  f.checksum();
  const long n = static_cast<long>(kDuration);
  f.table("ASPOFF", {"time", "x_offsets", "y_offsets", "roll_offsets", "stf_y", "stf_z"},
          {"1D", "1E", "1E", "1E", "1E", "1E"}, {"s", "pixel", "pixel", "deg", "mm", "mm"}, n);
  mission_keys(f);
  time_keys(f);
  f.key("RA_NOM", kPointing.ra_nom, "[deg] Nominal RA");
  f.key("DEC_NOM", kPointing.dec_nom, "[deg] Nominal Dec");
  f.key("ROLL_NOM", kPointing.roll_deg, "[deg] Nominal Roll");
  std::vector<double> t(static_cast<std::size_t>(n));
  std::vector<float> dx(t.size()), dy(t.size()), zero(t.size(), 0.0f);
  for (long k = 0; k < n; ++k) {
    // Times are mid-second: the first record is at kTstart + 0.5.
    t[k] = kTstart + 0.5 + static_cast<double>(k);
    double ox, oy;
    // The same function shifts the events in det_to_sky(), so these offsets agree with the sky
    // positions in the event list.
    dither(kPointing, t[k], ox, oy);
    dx[k] = static_cast<float>(ox);
    dy[k] = static_cast<float>(oy);
  }
  f.column(1, TDOUBLE, 1, t);
  f.column(2, TFLOAT, 1, dx);
  f.column(3, TFLOAT, 1, dy);
  f.column(4, TFLOAT, 1, zero);
  f.column(5, TFLOAT, 1, zero);
  f.column(6, TFLOAT, 1, zero);
  f.checksum();
}

}  // namespace demogen
