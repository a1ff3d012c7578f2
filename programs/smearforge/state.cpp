/*
 * Keeps one SmearState per process, built on first use and replaced whole on reset.
 */
#include "programs/smearforge/state.h"

namespace smearforge {

namespace {
SmearState& holder() {
  static SmearState s;
  return s;
}
}  // namespace

SmearState& state() { return holder(); }

void reset_for_tests() { holder() = SmearState(); }

}  // namespace smearforge
