/*
 * Keeps one process-wide QE state, built on first use and resettable.
 */
#include "calib/ccd_qe.h"

namespace calib {

CcdQeState& ccd_qe_state() {
  static CcdQeState state;
  return state;
}

void reset_ccd_qe_for_tests() { ccd_qe_state() = CcdQeState{}; }

}  // namespace calib
