#pragma once
// What the two response assemblies share: the response buffers that the
// driver owns, the reference response, the weight map's values, the choice of
// the heaviest regions and the summing of weighted rows.
#include <fitsio.h>

#include <string>
#include <vector>

#include "respio/rmf_write.h"
#include "wmap/det_coords_to_chip.h"

namespace smearforge {

inline constexpr int kMaxChannels = 4096;
inline constexpr int kMaxEnergies = 2500;
inline constexpr int kMaxGroups = 100;
inline constexpr float kLowerThreshold = 1e-6f;

struct RmfBuffers {
  std::string chantype;
  int fchan = 1;
  int nchan = 0;
  int nenerg = 0;
  std::vector<float> energ_lo, energ_hi;  // kMaxEnergies
  std::vector<float> e_min, e_max;        // kMaxChannels
  std::vector<int> ngrp;                  // kMaxEnergies
  std::vector<int> f_chan, n_chan;        // kMaxEnergies x kMaxGroups
  std::vector<float> resp;                // kMaxChannels x kMaxEnergies, channel fastest
  float lo_thresh = 0.0f;
  RmfBuffers();
  // The grouped matrix and the channels as the RMF writers take them.
  respio::GroupedMatrix grouped() const;
  respio::ChannelBounds channel_bounds() const;
  float& at(int ch, int e) {
    return resp[static_cast<std::size_t>(ch - 1) +
                static_cast<std::size_t>(e - 1) * static_cast<std::size_t>(kMaxChannels)];
  }
};

// The weight map as the driver hands it over: the unit on which it is open,
// its size and WCS, and its buffer of nx x ny values (filled by the assembly).
struct MapInput {
  fitsfile* unit = nullptr;
  int nx = 0, ny = 0;
  wmap::WcsRecord wcs;
  std::vector<float>* map = nullptr;
};

// Reads the energy grid, channels and channel bounds of the response named
// by ref_pi_rmf; stops the run on failure.
void read_reference_response(RmfBuffers& b, int chatter);

// The energies of a response that the run takes whole (a ready-made
// matrix copied as the RMF): those of its matrix extension and its EBOUNDS
// that are there are checked as the response readers check them; one that
// no response can hold stops the run, naming the file, the extension, the
// column and the row.
void check_response_energies(const std::string& name);

// Reads the map's values from the primary array of its file. An infinite
// value stops the run; a NaN is an undefined pixel, which no weighting uses.
void read_map_values(MapInput& m);

// Starts the geometry layer from the pointing parameters.
void start_geometry();

// Sums over the map's weighted pixels (|w| > 0, so not 0 and not a NaN), j
// outer and i inner, of w, w x detx and w x dety, the detector position of
// each pixel with the STF offsets (dy, dz) added: w summed in 64 bits, the
// products formed in single precision. Their quotients are the map's
// weighted mean position.
struct WeightedSums {
  double w = 0.0, wx = 0.0, wy = 0.0;
};
WeightedSums weighted_position_sums(const MapInput& m, float dy, float dz);

// The larger of |cdelt1| and |cdelt2| (|cdelt2| when |cdelt1| is not a number).
float map_pixel_scale(const wmap::WcsRecord& w);

// The final threshold: the regions whose weight is greater than it hold at
// least 90 % of the total (or it has fallen to 1e-10).
// The weights are summed in 64 bits; weights or a total that are not finite
// stop the run (the search could not end).
double region_threshold(const double* weights, int n, double total);

// resp(ch, e) += (w x row(ch)) / total for ch = 1..nchan.
void add_row(RmfBuffers& b, int e, const float* row, double w, double total);

// The lowest Gaussian centre kept must leave a channel of the row (channels
// 1..nchan) above it; stops the run otherwise.
void check_eminrmf(float eminrmf, int nchan);

// Divides the matrix by the kept fraction and groups it. A kept fraction
// that is not above 0 (no region used) stops the run.
void finish_matrix(RmfBuffers& b, double kept, int chatter);

// A value as a message shows it ("nan", "-inf", "0.25").
std::string number_text(double v);

// The nearest integer, halves away from zero.
int nint(float v);

}  // namespace smearforge
