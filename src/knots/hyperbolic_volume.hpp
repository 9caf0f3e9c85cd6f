#pragma once
// Hyperbolic volume of a knot or link from its planar-diagram code. The library has no solver
// of its own: the volume comes from a solver the caller supplies (the Python layer hands the
// code to an outside module).
#include <functional>

#include "knots/knot_dynamics.hpp"

namespace orv {

// Outside Python module and function that compute the volume.
inline constexpr const char* kHyperbolicVolumeModule = "orv_hypvol_no_deps";
inline constexpr const char* kHyperbolicVolumeFunction = "hyperbolic_volume_from_pd";

using HyperbolicVolumeSolver = std::function<double(const PDCode&)>;

// The solver's answer for `pd`, passed on unchanged; throws std::invalid_argument when no
// solver is given.
double hyperbolic_volume_from_pd(const PDCode& pd, const HyperbolicVolumeSolver& solver);

}  // namespace orv
