/*
 * Scans a weight map in storage order and stops with an error at the first infinite pixel.
 */
#include "wmap/weights.h"

#include <cmath>
#include <cstddef>
#include <sstream>

#include "util/messages.h"

namespace wmap {

void require_finite_weights(const float* map, long nx, long ny, const std::string& name) {
  // If nx or ny is 0, n is 0 and the division by nx below is never reached.
  const std::size_t n = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isinf(map[k])) [[likely]]
      continue;
    // Pixel numbers are 1-based, so k = 0 is (1, 1).
    const std::size_t i = k % static_cast<std::size_t>(nx) + 1, j = k / static_cast<std::size_t>(nx) + 1;
    std::ostringstream value;
    value << static_cast<double>(map[k]);
    util::exiterror_("weight map " + name + ", pixel (" + std::to_string(i) + ", " + std::to_string(j) +
                     "): " + value.str() + " is not a finite weight");
  }
}

}  // namespace wmap
