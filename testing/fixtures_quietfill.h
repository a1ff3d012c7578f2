#pragma once
// Fixture builders for the background event-list maker: aspect-offset tables
// with the six columns it reads, and background event lists.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit {

struct AspectRecords {
  std::vector<double> time, xoff, yoff, roll, stf_y, stf_z;
  std::optional<std::string> creator;  // CREATOR of the primary HDU
  double ra_nom = 83.6, dec_nom = 22.0, roll_nom = 30.0;
  std::map<std::string, std::string> tforms;  // another TFORM for a column ("x_offsets" -> "2E")
};
// Empty primary (with CREATOR when given), then ASPOFF.
void write_quietfill_aspect(const std::string& path, const AspectRecords& a);
// The ASPOFF table alone.
TableHdu quietfill_aspect_table(const AspectRecords& a);

struct BackgroundEvents {
  std::vector<double> ccd, chipx, chipy;
  int fillers = 0;          // extra columns before ccd_id (x is column 6 + fillers)
  bool with_y = true;       // false: no y column
  // Another TFORM for a column ("x" -> "1B", "detx" -> "8A", "ccd_id" -> "2I"):
  // text columns hold the numbers as text, vector columns repeat each value.
  std::map<std::string, std::string> tforms;
  std::vector<Key> keys;    // more EVENTS keywords (TNULLn, pointing keywords)
  std::vector<Hdu> more;    // further extensions after EVENTS
};
// EVENTS with [fillers] ccd_id, chipx, chipy (1I), detx, dety, x, y (1E, all 0).
void write_background(const std::string& path, const BackgroundEvents& b);
// The column number of a column of write_background's EVENTS table.
int background_column(const BackgroundEvents& b, const std::string& name);

}  // namespace testkit
