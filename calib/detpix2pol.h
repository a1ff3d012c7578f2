#pragma once
// Off-axis angle and azimuth of a detector (DET) position about the optical axis.

namespace calib {

// theta in arcmin, phi in degrees with 0 <= phi < 360 (90 on the axis itself).
// The first call reads optaxis_detx, optaxis_dety and detpixscale.
void detpix2pol_acis_(float detx, float dety, float& theta, float& phi);

struct Detpix2polState {
  bool initialised = false;
  float optaxis_detx = 4096.5f;
  float optaxis_dety = 4096.5f;
  float pixscale = 0.4912f;
};

Detpix2polState& detpix2pol_state();
void reset_detpix2pol_for_tests();

}  // namespace calib
