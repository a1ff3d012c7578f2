/*
 * Writes small calibration inputs into a test's temporary directory and returns either the file's
 * path or ready name=value arguments for a run.
 */
#include "testing/fixtures_quiltgen.h"

#include "testing/fixtures_calib.h"
#include "testing/fixtures_calib_qe.h"

namespace testkit::quiltgen {

std::string write_qe_table(const TempDir& dir, const std::string& name,
                           const std::vector<double>& energy, const std::vector<double>& qe) {
  return dir.write(name, qdp_qe_text(energy, qe));
}

std::vector<std::string> contamination_on_args(const TempDir& dir, double days,
                                               const std::vector<std::pair<double, double>>& curve) {
  const std::string gti = dir.file("cont_gti.fits");
  // GTI times are in seconds: days = 2 gives one interval from 172800 to 173800.
  write_gti_file(gti, {days * 86400.0}, {days * 86400.0 + 1000.0});
  const std::string qc = dir.write("qe_cont.txt", qe_cont_text(curve));
  return {"gtifile=" + gti, "qe_cont=" + qc};
}

}  // namespace testkit::quiltgen
