#pragma once
// Fixture builders for the first chip-map maker's tests: per-chip QE text
// tables for the table-QE norms and the inputs of contamination mode ON.
#include <string>
#include <vector>

#include "testing/testkit.h"

namespace testkit::quiltgen {

// A QE text table holding the points (energy keV, QE).
std::string write_qe_table(const TempDir& dir, const std::string& name,
                           const std::vector<double>& energy, const std::vector<double>& qe);

// The parameters of contamination mode ON: a GTI file of one interval
// starting day days after 1998.0 and a qe_cont curve of the given
// (energy, transmission) points.
std::vector<std::string> contamination_on_args(const TempDir& dir, double days,
                                               const std::vector<std::pair<double, double>>& curve);

}  // namespace testkit::quiltgen
