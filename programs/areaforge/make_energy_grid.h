#pragma once
// Energy grids of the effective-area calculator: a range emin:emax:de, or a
// text file of bin edges; and the check that a grid can be written as an
// OGIP energy axis.
#include <string>
#include <string_view>
#include <vector>

namespace areaforge {

// The largest grid the calculator handles.
inline constexpr int kMaxEnergyBins = 200000;

// Builds the grid from a specification: "emin:emax:de" (or with commas), or
// "file[,emin=x][,emax=y]". elo and ehi are resized to the bins built.
// Stops the run (status 1) on a bad step, too many bins or an unusable file.
void make_energy_grid_(std::string_view spec, int& ne, std::vector<float>& elo,
                       std::vector<float>& ehi, int max_bins);

// Reads bin edges (one number per line) from a text file, keeping those in
// [emin, emax] in file order. elo and ehi are resized to the bins built.
void load_energy_grid_(std::string_view file, double emin, double emax, std::vector<float>& elo,
                       std::vector<float>& ehi, int& ne, int max_bins);

// Stops the run unless every edge is an energy of 0 to 1000 keV, every bin
// has ehi > elo and the lower edges ascend strictly. source names the grid's origin in the message.
void check_energy_grid(const std::vector<float>& elo, const std::vector<float>& ehi, int ne,
                       std::string_view source);

}  // namespace areaforge
