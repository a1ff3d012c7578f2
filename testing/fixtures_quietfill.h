#pragma once
// Fixture builders for the background event-list maker: aspect-offset tables
// with the six columns it reads, and background event lists.
#include <optional>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit {

struct AspectRecords {
  std::vector<double> time, xoff, yoff, roll, stf_y, stf_z;
  std::optional<std::string> creator;  // CREATOR of the primary HDU
  double ra_nom = 83.6, dec_nom = 22.0, roll_nom = 30.0;
};
// Empty primary (with CREATOR when given), then ASPOFF.
void write_quietfill_aspect(const std::string& path, const AspectRecords& a);

struct BackgroundEvents {
  std::vector<double> ccd, chipx, chipy;
  int fillers = 0;          // extra columns before ccd_id (x is column 6 + fillers)
  bool with_y = true;       // false: no y column
};
// EVENTS with [fillers] ccd_id, chipx, chipy (1I), detx, dety, x, y (1E, all 0).
void write_background(const std::string& path, const BackgroundEvents& b);

// The whole of a file, for before/after comparisons.
std::string file_bytes(const std::string& path);

}  // namespace testkit
