#pragma once
// The files that demogen writes, one routine a file.
#include <cstdint>
#include <string>
#include <vector>

#include "testing/demogen/demogen_observation.h"

namespace demogen {

// The calibration set (demogen_calib.cpp): acis_qe.fits, hrma_axeffa.fits
// and hrma_vignet.fits.
void write_qe(const std::string& path);
void write_axeffa(const std::string& path);
void write_vignet(const std::string& path);

// The observation (demogen_observation.cpp): the event list and the
// relative exposure map.
void write_events(const std::string& path, const std::vector<Event>& evs);
void write_expmap(const std::string& path);

// The point source's spectrum with its weight map (demogen_spectrum.cpp).
void write_spectrum(const std::string& path, const std::vector<Event>& evs);

// The background maker's inputs (demogen_background.cpp): a blank-sky
// event list and the observation's aspect offsets.
void write_background(const std::string& path, long nrows, std::uint64_t seed);
void write_aspoff(const std::string& path);

// Event islands (demogen_islands.cpp): the 5x5 list and its 3x3 twin.
void write_islands(const std::string& path5, const std::string& path3, long nrows,
                   std::uint64_t seed);

}  // namespace demogen
