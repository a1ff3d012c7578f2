#pragma once
// Fixture builders for the geometry and weight-map tests: event lists with
// pointing keywords, aspect-offset (ASPOFF) tables and weight-map images
// with a linear WCS. GTI tables are in testing/fixtures_gti.h.
#include <optional>
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit {

// The pointing keywords of an event file; an empty optional leaves the
// keyword out.
struct PointingKeys {
  std::optional<double> sim_x, sim_y, sim_z;
  std::optional<std::string> acsys3;
  std::optional<double> roll_nom;
  std::optional<long long> firstrow, nrows;
};

// The I1 aim point (ai1) with ACSYS3 'DET:ASC-FP-1.1', ROLL_NOM 123.25 and a
// 128-row subarray starting at row 257.
PointingKeys ai1_pointing();
std::vector<Key> pointing_keys(const PointingKeys& p);

// An event list (EVENTS table with a TIME and CCD_ID column) carrying the
// pointing keywords, in the extension extname.
void write_pointed_event_list(const std::string& path, const PointingKeys& p,
                              const std::string& extname = "EVENTS");

// An aspect-offset table: TIME, STF_Y, STF_Z (and ROLL) columns, HDUCLAS2
// unless hduclas2 is empty, in the extension extname.
struct AspoffTable {
  std::vector<double> time, stf_y, stf_z;
  std::optional<std::string> hduclas2 = std::string("ASPOFF");
  std::string extname = "ASPOFF";
  std::string y_name = "STF_Y", z_name = "STF_Z";
};
void write_aspoff(const std::string& path, const AspoffTable& t);

// The keywords of a weight map's WCS. Linear set: CTYPE1 DETX-LIN,
// CTYPE2 DETY-LIN, CRVAL/CRPIX/CDELT 1 and 2, CROTA2 when given. Physical set:
// the same with the P suffix and the axis types given.
struct WmapWcs {
  double crval1 = 4096.5, crval2 = 4096.5;
  double crpix1 = 1, crpix2 = 1;
  double cdelt1 = 1, cdelt2 = 1;
  std::optional<double> crota2;
};
std::vector<Key> wmap_linear_keys(const WmapWcs& w);
std::vector<Key> wmap_physical_keys(const WmapWcs& w, const std::string& ctype1p = "DETX",
                                    const std::string& ctype2p = "DETY");
// A weight map (32-bit reals, all weights 1 unless data is given) in the
// primary HDU with the keywords.
void write_wmap(const std::string& path, long nx, long ny, const std::vector<Key>& keys,
                std::vector<double> data = {});

}  // namespace testkit
