/*
 * Gathers the weight of a map per region of a multi-region FEF file and sums the profiles of the
 * regions above a threshold into a response matrix. Each such region is copied into a FefTable,
 * interpolated at every matrix energy and evaluated as a row of channels, which may go through a
 * gain curve from PHA to PI before it is added. The FEF and gain tables live in state(), so they
 * must be loaded before a region or a gain curve is looked up.
 */
#include "programs/smearforge/singlefef.h"

#include <cmath>
#include <string>
#include <vector>

#include "params/params.h"
#include "programs/smearforge/fef.h"
#include "programs/smearforge/gain.h"
#include "programs/smearforge/profile.h"
#include "programs/smearforge/state.h"
#include "util/format.h"
#include "util/strings.h"
#include "util/messages.h"
#include "wmap/get_stf_offset.h"
#include "wmap/pixel_walk.h"

namespace smearforge {

namespace {
constexpr int kPhaChannels = 4096;
// Last index of the PI work row. pha_row_to_pi clears the row up to here whatever nchan is, so its
// buffer must hold kPiRow + 1 values.
constexpr int kPiRow = 100000;
}  // namespace

int fef_region_of(int ccd, int chipx, int chipy) {
  // cell() checks no bounds, so a position off the chip has to be turned away before the lookup.
  if (ccd < 0 || ccd >= kCcds || chipx < 1 || chipx > 1024 || chipy < 1 || chipy > 1024) return -1;
  FefData& d = state().fef;
  // Cells are 8 pixels wide and count from 1: chipx 8 gives cell 1, 9 gives cell 2 and 1024 gives
  // cell 128.
  return d.cell((chipx - 1) / 8 + 1, (chipy - 1) / 8 + 1, ccd);
}

// Each PHA channel is handled as two halves, from its lower edge to its centre and from there to
// its upper edge. Each half carries the full value v, and the final division by the sum removes
// this factor of two.
void pha_row_to_pi(const float* v_row, const float* gp, const float* ge, int n, int nchan, float* pi) {
  for (int k = 0; k <= kPiRow; ++k) pi[k] = 0.0f;
  // A PI position outside the row (a curve that runs below 0 or beyond the
  // row) has no channel to go to and is left out.
  auto add = [pi](int k, float x) {
    if (k >= 0 && k <= kPiRow) pi[k] += x;
  };
  for (int i = 1; i <= kPhaChannels; ++i) {
    const float v = v_row[i];
    float p1 = 0, p2 = 0, p3 = 0;
    pha_to_pi_float_(gp, ge, n, i, p1, p2, p3);
    // The limit of 1e9 keeps the conversions to int below, and the 1 added to them, in range. A
    // channel that fails the test adds nothing.
    if (!std::isfinite(p1) || !std::isfinite(p2) || !std::isfinite(p3) || std::fabs(p1) > 1e9f ||
        std::fabs(p3) > 1e9f || std::fabs(p2) > 1e9f)
      continue;
    // PI channel k spans positions k - 1 to k, so position 10.6 falls in channel 11.
    const int k1 = static_cast<int>(p1) + 1, k2 = static_cast<int>(p2) + 1, k3 = static_cast<int>(p3) + 1;
    if (k1 == k2) {
      add(k1, v);
    } else {
      // The half is shared out by length: p1 = 10.6 and p2 = 11.2 give channel 11 0.4/0.6 of v and
      // channel 12 0.2/0.6. The divisor is not 0 here, because different channels imply different
      // positions.
      add(k1, v * (static_cast<float>(k1) - p1) / (p2 - p1));
      add(k2, v * (p2 - static_cast<float>(k1)) / (p2 - p1));
    }
    if (k2 == k3) {
      add(k2, v);
    } else {
      add(k2, v * (static_cast<float>(k2) - p2) / (p3 - p2));
      add(k3, v * (p3 - static_cast<float>(k2)) / (p3 - p2));
    }
  }
  // Channel 0 and the channels above nchan are neither counted nor scaled.
  float sum = 0.0f;
  for (int ch = 1; ch <= nchan; ++ch) sum += pi[ch];
  // A PI row without counts in the matrix's channels stays 0.
  if (sum > 0.0f)
    for (int ch = 1; ch <= nchan; ++ch) pi[ch] = pi[ch] / sum;
}

void calc_rmf_singlefef_(RmfBuffers& b, MapInput& m) {
  SmearState& st = state();
  // 1. Start.
  const bool printgain = params::yespar_("printgain");
  const bool in_chip = params::yespar_("wmap_in_chip");
  int ccd_id = -1;
  float dy = 0.0f, dz = 0.0f;
  if (in_chip) {
    params::get_parameter_value_("ccd_id", ccd_id, "j");
    if (ccd_id < 0 || ccd_id >= kCcds) util::exiterror_("ccd_id " + std::to_string(ccd_id) + " is not 0..9");
  } else {
    wmap::stf_offsets_(dy, dz);
  }
  const int chatter = params::yespar_("debug") ? 10 : 0;
  std::fill(b.resp.begin(), b.resp.end(), 0.0f);

  // 2. The reference, the FEF file and the gains.
  int binfef = 1;
  params::get_pv_default_("binfef", binfef, 1, "j");
  // Widths and positions are divided by it: 0 or a negative factor leaves
  // no Gaussian on the row.
  if (binfef < 1) util::exiterror_("binfef must be a positive integer: " + std::to_string(binfef));
  read_reference_response(b, chatter);
  const std::string fef = params::get_cl_par_("fef");
  if (!params::defined_(fef)) util::exiterror_("fef=?");
  loadfefdata_(std::string(util::significant(fef)));
  const bool to_pi = params::yespar_("pha_fef_to_pi_rmf");
  if (to_pi) {
    std::string gainfile;
    determine_gain_file_(gainfile);
    loadgain_(gainfile);
  }
  FefData& d = st.fef;
  const int nreg = d.nregions;
  // Region weights in 64 bits: a 32-bit sum of large pixels overflows.
  std::vector<double> weight(static_cast<std::size_t>(std::max(nreg, 1)), 0.0);

  // 3. Geometry and the map's values.
  if (!in_chip) start_geometry();
  read_map_values(m);
  // A map in chip coordinates is on ccd_id; otherwise its DET positions go
  // through the geometry.
  const wmap::ChipFinder chips =
      in_chip ? wmap::ChipFinder::on_chip(ccd_id) : wmap::ChipFinder::on_detector(map_pixel_scale(m.wcs));

  // Gives -1 for a position in no region, so a caller must test the result before using it as an
  // index.
  auto region_of = [&](float x, float y) {
    const wmap::ChipPlace c = chips.at(x, y);
    return fef_region_of(c.ccd, nint(c.chipx), nint(c.chipy));
  };

  // 5. Weights.
  double total = 0.0;
  if (params::yespar_("one_fef_in_reg")) {
    const WeightedSums sums = weighted_position_sums(m, dy, dz);
    if (!(sums.w != 0.0)) util::exiterror_("total weight = 0");
    const int r = region_of(static_cast<float>(sums.wx / sums.w), static_cast<float>(sums.wy / sums.w));
    if (r < 1 || r > nreg) util::exiterror_("the weighted mean position of the map lies in no FEF region");
    // With one region of weight 1 in a total of 1, every row comes from that region alone.
    weight[static_cast<std::size_t>(r - 1)] = 1.0;
    total = 1.0;
  } else {
    wmap::for_each_weighted_pixel(m.map->data(), m.nx, m.ny, m.wcs, dy, dz, [&](const wmap::WeightedPixel& p) {
      total += p.w;
      // A position in no region keeps its weight in the total only.
      const int r = region_of(p.detx, p.dety);
      if (r >= 1 && r <= nreg) weight[static_cast<std::size_t>(r - 1)] += p.w;
    });
    // The negated test stops on a NaN total as well as on zero or a negative one.
    if (!(total > 0.0)) util::exiterror_("total weight = 0");
  }

  // 6. Threshold.
  const double t = region_threshold(weight.data(), nreg, total);

  // 7. Rows.
  float eminrmf = -1000000.0f;
  params::get_pv_default_("eminrmf", eminrmf, -1000000.0f, "e");
  // The Gaussians lie on the PHA row when they are turned into PI.
  check_eminrmf(eminrmf, to_pi ? kPhaChannels : b.nchan);
  util::say_out("Weight   Ireg   Done");
  FefTable table;
  // This sets the stride that at() uses, so it must come before the table is filled. The table is
  // reused for each region; rows left from a longer one lie beyond nfef and are not read.
  table.resize(kMaxRegionEnergies);
  std::vector<float> row(static_cast<std::size_t>(kPhaChannels) + 1, 0.0f);
  std::vector<float> pi(static_cast<std::size_t>(kPiRow) + 1, 0.0f);
  std::vector<float> fefrow(static_cast<std::size_t>(std::max(b.nchan, kPhaChannels)) + 1, 0.0f);
  double kept = 0.0;
  for (int r = 1; r <= nreg; ++r) {
    const double w = weight[static_cast<std::size_t>(r - 1)];
    // A weight equal to the threshold is skipped too.
    if (!(w > t)) continue;
    util::say_out(util::fmt_f(w / total, 6, 4) + "  " + util::fmt_i(r - 1, 5) + "  " +
                  util::fmt_f(100.0 * (kept + w / total), 5, 1) + "%");
    const int ne = d.nenergies[static_cast<std::size_t>(r - 1)];
    table.nfef = ne;
    for (int e = 1; e <= ne; ++e) {
      table.energy[static_cast<std::size_t>(e - 1)] = d.value(1, e, r);
      // Component 1 is no Gaussian: fill_in_matr_ takes its three fields as the first channel, the
      // last channel and a common scale.
      table.fwhm[table.at(e, 1)] = 0.0f;
      table.pos[table.at(e, 1)] = static_cast<float>(b.nchan);
      table.ampl[table.at(e, 1)] = 1.0f;
      for (int k = 1; k <= 10; ++k) {
        const std::size_t a = table.at(e, k + 1);
        // Gaussian k sits in values 3k - 1 to 3k + 1, so G1 uses 2 to 4 and G10 uses 29 to 31.
        // Width and position shrink by binfef, while the amplitude stays, as the row is normalised
        // later.
        table.fwhm[a] = d.value(2 + 3 * (k - 1), e, r) / static_cast<float>(binfef);
        table.pos[a] = d.value(3 + 3 * (k - 1), e, r) / static_cast<float>(binfef);
        table.ampl[a] = d.value(4 + 3 * (k - 1), e, r);
      }
    }
    const GainRegion* gain = nullptr;
    if (to_pi) {
      const auto& c = d.centre[static_cast<std::size_t>(r - 1)];
      const int ccd = c[2];
      // The region's centre picks one gain curve for the whole region.
      const int g = find_gain_region(ccd, c[0], c[1]);
      if (printgain) {
        util::say_out((util::FreeLine() << "gainreg=" << ccd << g).str());
      }
      if (g == 0) util::exiterror_("gain region not found");
      gain = &st.gain.regions[static_cast<std::size_t>(ccd)][static_cast<std::size_t>(g - 1)];
      if (printgain) {
        util::say_out((util::FreeLine() << ccd << gain->xmin << gain->xmax << gain->ymin << gain->ymax).str());
        for (int p = 0; p < gain->npoints; ++p)
          util::say_out(util::fmt_f(gain->energy[static_cast<std::size_t>(p)] / 1000.0f, 6, 3) + "  " +
                        util::fmt_f(gain->pha[static_cast<std::size_t>(p)], 6, 1));
      }
      // The interpolation needs a curve of two points at least.
      if (gain->npoints < 2)
        util::exiterror_("gain region " + std::to_string(g) + " of CCD " + std::to_string(ccd) +
                         " has fewer than two points");
    }
    Components c;
    for (int e = 1; e <= b.nenerg; ++e) {
      // The profile is taken at the middle of the energy bin.
      const float energy = 0.5f * (b.energ_lo[static_cast<std::size_t>(e - 1)] + b.energ_hi[static_cast<std::size_t>(e - 1)]);
      find_coeff_(energy, table, c);
      if (!to_pi) {
        fill_in_matr_(fefrow.data(), b.nchan, c, eminrmf);
        add_row(b, e, fefrow.data(), w, total);
      } else {
        // The Gaussians are still in PHA channels here, so the window must reach the end of the
        // PHA row; a limit of nchan could cut them off. find_coeff_ refills c at each energy, so
        // this is repeated.
        c.pos[0] = 4096.0f;
        fill_in_matr_(row.data(), kPhaChannels, c, eminrmf);
        pha_row_to_pi(row.data(), gain->pha.data(), gain->energy.data(), gain->npoints, b.nchan, pi.data());
        add_row(b, e, pi.data(), w, total);
      }
    }
    kept += w / total;
  }
  // kept is the share of the total weight that reached the matrix; weight in no region or in
  // skipped regions is missing from it.
  finish_matrix(b, kept, chatter);
}

}  // namespace smearforge
