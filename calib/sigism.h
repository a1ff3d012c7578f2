#pragma once
// Interstellar photo-absorption cross-section (Morrison & McCammon 1983 fit).

namespace calib {

// Cross-section in cm^2 per hydrogen atom at e (eV).
float sigism_(float e);

}  // namespace calib
