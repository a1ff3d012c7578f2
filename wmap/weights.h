#pragma once
// The check that a weight map's pixels can weight a response.
#include <string>

namespace wmap {

// Stops (exit status 1) at the first pixel of the nx x ny map (first index
// fastest) whose weight is infinite: "weight map <name>, pixel (i, j): inf is
// not a finite weight". Such a weight would swamp every other and leave no
// share to compute. A weight that is not a number is left for the caller,
// which skips it like a weight of 0.
void require_finite_weights(const float* map, long nx, long ny, const std::string& name);

}  // namespace wmap
