#pragma once
// Small event lists and region images for the region spectrum extractor: the
// event list's sky pixels and the region image's pixels share one tangent
// plane, so sky pixel (x, y) falls on region pixel (x, y).
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/testkit.h"

namespace testkit::photbinner {

inline constexpr double kRa = 180.0, kDec = 10.0, kRefPix = 50.0, kScale = 1.0e-4;

struct Event {
  double x, y;
  double detx, dety;
  int pi;
  double energy;
  int ccd = 7;
  double weight = 1.0;
};

// A sky WCS: reference value (degrees), reference pixel, increments (degrees
// per pixel), rotation (degrees) and projection code of both axes.
struct SkyWcs {
  double ra = kRa, dec = kDec;
  double refx = kRefPix, refy = kRefPix;
  double incx = -kScale, incy = kScale;
  double rot = 0.0;
  std::string proj = "TAN";
};

struct EventListOptions {
  int pi_tlmin = 1, pi_tlmax = 1024;
  int det_tlmin = 1, det_tlmax = 8192;
  bool weight_column = false;
  std::vector<std::pair<double, double>> gti = {{0.0, 1000.0}};
  bool gti_extension = true;
  SkyWcs wcs;
  std::string sky_form = "1E";  // form of the X and Y columns
  // Column WCS keywords left out (such as "TCRVL1").
  std::vector<std::string> drop_keys;
  // Further GTI extensions, each with a CCD_ID keyword, after the first one
  // (which gets first_gti_ccd as its CCD_ID when that is >= 0).
  int first_gti_ccd = -1;
  std::vector<std::pair<int, std::vector<std::pair<double, double>>>> chip_gtis;
  // Extra keywords of the EVENTS header and of the GTI extensions.
  std::vector<std::pair<std::string, double>> time_keys;
};

void write_events(const std::string& path, const std::vector<Event>& events,
                  const EventListOptions& options = {});

// A region image (16-bit by default) with the shared WCS in its header.
void write_region_image(const std::string& path, long nx, long ny, const std::vector<double>& values,
                        int bitpix = 16);
// The same with another WCS; with_wcs false writes no WCS keyword at all.
void write_region_image(const std::string& path, long nx, long ny, const std::vector<double>& values,
                        const SkyWcs& wcs, bool with_wcs = true, int bitpix = 16);

// A 100 x 100 region image: value 5 in the square x, y 10..19 and 900 in
// the square 30..39.
std::vector<double> two_squares();

// Runs the built photbinner in the folder cwd (also its HOME, for names
// under "~/") with the arguments; file_size_limit as in RunOptions.
RunResult run_photbinner(const std::string& cwd, const std::vector<std::string>& args,
                         long long file_size_limit = 0);

// One output of photbinner: its weight map (the primary array) and its
// SPECTRUM extension, each header's values by keyword.
struct Spectrum {
  std::vector<int> channel, counts;
  std::vector<float> err;  // empty without a STAT_ERR column
  std::map<std::string, std::string> keys, pkeys;  // SPECTRUM, primary
  std::vector<int> wmap;
  long wnx = 0, wny = 0;
};
// A file that cannot be read fails the calling test and gives 16384 counts
// of -1, which no test expects (so that indexing them is still safe).
Spectrum read_spectrum(const std::string& path);
// The sum of the counts.
int total(const Spectrum& s);

// The input of the light-curve cleaner as an observation's list has it:
// EVENTS with TIME and CCD_ID (every event on chip 7), then one GTI
// extension per chip in the order given, each with the chip as its CCD_ID
// and EXTVER (so that "[GTI,7]" names it) and HDUNAME "GTI7".
void write_timed_events(const std::string& path, const std::vector<double>& times,
                        const std::vector<std::pair<int, std::vector<std::pair<double, double>>>>& chip_gtis);

// The shared WCS as a text file of name = value lines.
std::string wcs_text(const std::string& ctype1 = "RA---TAN");
// Another WCS as such a text.
std::string wcs_text(const SkyWcs& wcs);

}  // namespace testkit::photbinner
