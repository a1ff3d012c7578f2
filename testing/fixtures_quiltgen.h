#pragma once
// Fixture builders for the first chip-map maker's tests: per-chip QE text
// tables for the table-QE norms. What both chip-map makers' tests use is in
// testing/fixtures_chip_map.h.
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit::quiltgen {

// A QE text table holding the points (energy keV, QE).
std::string write_qe_table(const TempDir& dir, const std::string& name,
                           const std::vector<double>& energy, const std::vector<double>& qe);

}  // namespace testkit::quiltgen
