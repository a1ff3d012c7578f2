// Calibration tables: the CCD quantum efficiency (AXAF_QE or a QDP text
// table), the mirror's on-axis area (AXAF_AXEFFA or RDB) and vignetting
// (AXAF_VIGNET or RDB), each read and then used the way the programs use it.
//
// Input: the file (FITS or text), named by every file parameter at once. The
// seeds include axes that cannot be interpolated (two equal angles) and
// energies that are not finite, which the readers must refuse.
#include <string>
#include <vector>

#include "calib/ccd_qe.h"
#include "calib/hrma_onaxis.h"
#include "calib/hrma_vignet.h"
#include "fuzz/fuzz_support.h"
#include "util/program_exit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!fuzz::fits_headers_standard(fuzz::as_text(data, size))) return -1;
  fuzz::reset_common();
  const std::string path = fuzz::write_file("calib.dat", fuzz::as_text(data, size));
  util::set_process_arguments({"fuzzprog", "ccd_qe=" + path, "hrma_onaxis_area=" + path,
                               "hrma_vignetting=" + path});

  for (int ccd : {7, 3}) {
    fuzz::refusal([&] {
      int n = 0;
      std::vector<float> e, qe;
      calib::read_ccd_qe_(path, n, e, qe, ccd);
      if (n < 0 || static_cast<std::size_t>(n) != e.size() || e.size() != qe.size())
        fuzz::finding("the QE table's point count disagrees with its columns");
    });
  }
  fuzz::refusal([&] {
    for (float e : {0.05f, 1.0f, 7.5f, 20.0f}) calib::ccd_qe_main_(e, 7);
  });

  fuzz::refusal([&] {
    for (float e : {0.01f, 1.5f, 9.0f, 100.0f}) calib::hrma_onaxis_ea_(e);
  });

  fuzz::refusal([&] {
    for (float e : {0.3f, 1.5f, 8.0f})
      for (float theta : {0.0f, 2.5f, 14.0f, 60.0f})
        for (float phi : {0.0f, 45.0f, 359.0f}) calib::hrma_vignetting_(e, theta, phi);
  });
  return 0;
}
