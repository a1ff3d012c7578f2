/*
 * Formats energy and QE points with qdp_qe_text and writes the text through the caller's TempDir,
 * returning that call's result.
 */
#include "testing/fixtures_quiltgen.h"

#include "testing/fixtures_calib_qe.h"

namespace testkit::quiltgen {

std::string write_qe_table(const TempDir& dir, const std::string& name,
                           const std::vector<double>& energy, const std::vector<double>& qe) {
  return dir.write(name, qdp_qe_text(energy, qe));
}

}  // namespace testkit::quiltgen
