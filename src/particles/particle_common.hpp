#pragma once
// Constants and helpers shared by the particle evaluator's source files.
#include <cmath>

#include "common/orv_types.hpp"

namespace orv {
namespace particle_detail {

constexpr double kRe = 2.81794034e-15;

inline double seg_len(const Vec3& a, const Vec3& b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dz = b[2] - a[2];
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

}  // namespace particle_detail
}  // namespace orv
