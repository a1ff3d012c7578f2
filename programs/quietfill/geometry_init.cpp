// This program's start-up of the geometry layer: a failing step is reported
// and returned instead of stopping the run.
#include <cstdio>
#include <string>

#include "platform/pixlib/pixlib.h"
#include "programs/quietfill/quietfill.h"
#include "util/format.h"
#include "util/messages.h"
#include "util/strings.h"

namespace quietfill {

// Brings pixlib up in a fixed order (library, detector, focal-plane system, aimpoint) and returns
// at the first step with a non-zero status, so chip2det_ should be called only after ini_pixlib_
// has returned 0. The announcement goes to standard error without a line end, and OK or an ERROR
// text finishes it. aimpoint_text makes the comma-separated text that ini_pixlib_ parses back into
// three numbers, and column_key builds numbered keyword names.
int ini_pixlib_(std::string_view aimpoint, std::string_view fpsys) {
  const std::string aim(util::significant(util::cut_to_width(aimpoint, 80)));
  const std::string sys(util::significant(util::cut_to_width(fpsys, 80)));
  // Buffered standard output goes out first, so that earlier messages stay ahead of these when
  // both streams share one destination.
  std::fflush(stdout);
  util::say_err(" Initializing pixlib for aimpoint " + aim);
  const std::string tail = " and fpsys " + sys + " ... ";
  std::fwrite(tail.data(), 1, tail.size(), stderr);
  if (pixlib::pix_init_pixlib("chandra", "geom") != 0) {
    util::say_err(" ERROR: could not initialize pixlib");
    return 1;
  }
  if (pixlib::pix_set_detector("ACIS") != 0) {
    util::say_err(" ERROR: could not initialize pixlib for ACIS");
    return 1;
  }
  if (pixlib::pix_set_fpsys(sys.c_str()) != 0) {
    util::say_err(" ERROR: could not initialize pixlib for " + sys);
    return 1;
  }
  double x = 0, y = 0, z = 0;
  short status;
  // A text such as -0.7823,0.0000,-237.4997 yields three numbers and is set by value; anything
  // else is handed to pixlib as text.
  if (std::sscanf(aim.c_str(), "%lf,%lf,%lf", &x, &y, &z) == 3)
    status = pixlib::pix_set_aimpoint_by_value(x, y, z);
  else
    status = pixlib::pix_set_aimpoint(aim.c_str());
  if (status != 0) {
    util::say_err(" ERROR: could not initialize pixlib for aim point " + aim);
    return 1;
  }
  util::say_err("OK");
  return 0;
}

int chip2det_(float chipx, float chipy, short ccd, float& detx, float& dety) {
  double fpc[2];
  const double xy[2] = {chipx, chipy};
  // A CCD id from the file is used as a chip index only when it names a chip.
  if (ccd >= 0 && ccd <= 9 && pixlib::pix_chip_to_fpc(ccd, xy, fpc) == 0) {
    detx = static_cast<float>(fpc[0]);
    dety = static_cast<float>(fpc[1]);
    return 0;
  }
  detx = -1.0f;
  dety = -1.0f;
  return 1;
}

std::string aimpoint_text(float sim_x, float sim_y, float sim_z) {
  std::string t = util::fmt_f(sim_x, 9, 4) + "," + util::fmt_f(sim_y, 9, 4) + "," +
                  util::fmt_f(sim_z, 9, 4);
  // Width 9 pads short numbers: 0.0000 arrives with three leading blanks.
  util::rmblanks_(t);
  return t;
}

std::string column_key(std::string_view root, int column) {
  return std::string(root) + std::to_string(column);
}

}  // namespace quietfill
