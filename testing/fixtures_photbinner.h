#pragma once
// Small event lists and region images for the region spectrum extractor: the
// event list's sky pixels and the region image's pixels share one tangent
// plane, so sky pixel (x, y) falls on region pixel (x, y).
#include <string>
#include <utility>
#include <vector>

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

struct EventListOptions {
  int pi_tlmin = 1, pi_tlmax = 1024;
  int det_tlmin = 1, det_tlmax = 8192;
  bool weight_column = false;
  std::vector<std::pair<double, double>> gti = {{0.0, 1000.0}};
  bool gti_extension = true;
};

void write_events(const std::string& path, const std::vector<Event>& events,
                  const EventListOptions& options = {});

// A region image (16-bit by default) with the shared WCS in its header.
void write_region_image(const std::string& path, long nx, long ny, const std::vector<double>& values,
                        int bitpix = 16);

// The shared WCS as a text file of name = value lines.
std::string wcs_text(const std::string& ctype1 = "RA---TAN");

}  // namespace testkit::photbinner
