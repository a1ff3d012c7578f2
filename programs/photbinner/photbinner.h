#pragma once
// The region spectrum extractor: one spectrum and detector-bin weight map
// per region of a region image, from an event list.
//
// Given a region image (positive values name regions) with its sky WCS and
// the named parameters, the run carries each event's sky position through
// world coordinates onto the image, and writes for every region with events
// in the detector-map energy window one file: the weight map as its primary
// array and the spectrum as its SPECTRUM extension. Every message goes to
// standard error. A fatal error ends the run (util::ProgramExit, status 1).
// The files are written beside their names and take them only when all are
// whole, so a run that fails before then leaves every earlier file of those
// names as it was.
#include <fitsio.h>

#include <string>
#include <string_view>
#include <vector>

namespace photbinner {

inline constexpr int kMaxRegionValue = 64000;
inline constexpr int kMaxRegions = 2100;
inline constexpr int kMaxSpecChannels = 16384;
inline constexpr int kMaxGti = 10000;
inline constexpr int kChunkRows = 16384;
inline constexpr std::size_t kListStep = 131072;

// Extracts the spectra of the regions of image (nx x ny, first axis fastest)
// whose WCS is given. No output replaces a file the run has read (the
// readers record their files, util/run_files.h).
void photbinner_1_(const short* image, int nx, int ny, double crval1, double crval2,
                   double crpix1, double crpix2, double cdelt1, double cdelt2, double crota2,
                   std::string_view ctype);

// ---- helpers ----
// TLMIN<col> and TLMAX<col> of the open table, else default_tlmin and 1024.
void get_col_range_(fitsfile* f, int col, int& tlmin, int& tlmax, int default_tlmin);
// Each of the na x nb values becomes the square root of itself, or 0 where
// it is not above 0 (or not a number).
void sqrt_data_(float* a, int na, int nb);
// Column k (1-based) of the na x nb array a: channels first_channel onwards
// and their values.
void extract_spec_arrays_(const float* a, int na, int k, int* channels, float* values,
                          int first_channel);
// Over the count listed events (bin x, bin y, region index): the extreme
// bins of region k's, and its weight map of nx x ny bins from (xmin, ymin).
void find_reg_boundaries_(const int* bx, const int* by, const int* idx, std::size_t count, int k,
                          int& xmin, int& xmax, int& ymin, int& ymax);
void make_specreg_image_(const int* bx, const int* by, const int* idx, std::size_t count, int k,
                         std::vector<int>& image, int nx, int ny, int xmin, int ymin);

// The program: region image and WCS from the parameters, then extraction.
void driver(int argc, char** argv);
void get_image_size_(std::string_view filename, fitsfile* f, int& nx, int& ny);
void read_par_wcs_keys_(std::string_view filename, double& crval1, double& crval2,
                        double& crpix1, double& crpix2, double& cdelt1, double& cdelt2,
                        double& crota2, std::string& ctype);

}  // namespace photbinner
