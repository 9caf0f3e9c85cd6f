#pragma once
// Constants and helpers shared by the particle evaluator's source files.
#include "common/orv_types.hpp"
#include "common/vec3_math.hpp"

namespace orv {
namespace particle_detail {

// Length unit of the relaxed particle (metres): the radius the relaxation rescales to.
constexpr double kRe = 2.81794034e-15;

// Length of the segment from a to b: sqrt((dx^2 + dy^2) + dz^2).
inline double seg_len(const Vec3& a, const Vec3& b) {
    return norm(Vec3{b[0] - a[0], b[1] - a[1], b[2] - a[2]});
}

}  // namespace particle_detail
}  // namespace orv
