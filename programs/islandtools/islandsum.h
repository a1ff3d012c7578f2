#pragma once
// islandsum: the average 3x3 pulse-height island of an event list as a 3x3 image.
#include <array>
#include <cstdint>

namespace islandsum {

inline constexpr int kIslandPixels = 9;

// sum(i, j) / total, total the grand sum in double precision, 1 when below 1
// (or not a number).
std::array<float, kIslandPixels> normalise(const std::array<std::int64_t, kIslandPixels>& sum);

void driver(int argc, char** argv);

}  // namespace islandsum
