#pragma once
// Two-dimensional swirl force field on a res x res grid over the unit square centred on
// the origin, computed in single precision.
#include <array>
#include <vector>

namespace orv {

// Pair of grid point (i, j) at index i*res + j. res <= 0 gives res*res zero pairs;
// |res| > 46340 (res*res beyond 32-bit range) is refused with std::invalid_argument.
std::vector<std::array<float, 2>> compute_swirl_field(int res, float time);

}  // namespace orv
