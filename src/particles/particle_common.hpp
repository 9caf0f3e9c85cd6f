#pragma once
// Constants and helpers shared by the particle evaluator's source files.
#include "common/orv_types.hpp"
#include "common/vec3_math.hpp"

namespace orv {
namespace particle_detail {

// Length unit of the relaxed particle (metres): the radius the relaxation rescales to.
constexpr double kRe = 2.81794034e-15;

}  // namespace particle_detail
}  // namespace orv
