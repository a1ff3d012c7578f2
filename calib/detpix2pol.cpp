/*
 * Turns a detector position into polar coordinates about the optical axis: the pixel distance
 * times the scale gives theta, and atan2 gives phi. The axis and the scale are read on the first
 * call and kept in static state until it is reset.
 */
#include "calib/detpix2pol.h"

#include <cmath>

#include "calib/finite.h"
#include "params/params.h"
#include "util/format.h"
#include "util/messages.h"

namespace calib {

Detpix2polState& detpix2pol_state() {
  static Detpix2polState state;
  return state;
}

void reset_detpix2pol_for_tests() { detpix2pol_state() = Detpix2polState{}; }

void detpix2pol_acis_(float detx, float dety, float& theta, float& phi) {
  Detpix2polState& s = detpix2pol_state();
  if (!s.initialised) {
    params::get_pv_default_("optaxis_detx", s.optaxis_detx, 4096.5f, "e");
    params::get_pv_default_("optaxis_dety", s.optaxis_dety, 4096.5f, "e");
    params::get_pv_default_("detpixscale", s.pixscale, 0.4912f, "e");
    require_finite_parameter("optaxis_detx", s.optaxis_detx);
    require_finite_parameter("optaxis_dety", s.optaxis_dety);
    require_finite_parameter("detpixscale", s.pixscale);
    util::say_err((util::FreeLine() << " detpix2pol_acis: using optical axis center at "
                                    << s.optaxis_detx << s.optaxis_dety)
                      .str());
    util::say_err((util::FreeLine() << "                  and detx,y scale of " << s.pixscale
                                    << " arcsec per pixel")
                      .str());
    s.initialised = true;
  }
  const float dx = detx - s.optaxis_detx;
  const float dy = dety - s.optaxis_dety;
  // The scale is in arcsec per pixel, hence the 60. Offsets of 300 and 400 pixels give 500 *
  // 0.4912 / 60, about 4.09 arcmin.
  theta = std::sqrt(dx * dx + dy * dy) * s.pixscale / 60.0f;
  // So close to the axis the direction means nothing, so phi gets a fixed value.
  if (theta < 0.001f) {
    phi = 90.0f;
  } else {
    phi = std::atan2(dy, dx) * 180.0f / 3.1415927f;
    // atan2 gives negative angles for dy below 0: -90 becomes 270.
    if (phi < 0.0f) phi = phi + 360.0f;
  }
}

}  // namespace calib
