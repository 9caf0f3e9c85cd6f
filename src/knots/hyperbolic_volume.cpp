// Hyperbolic volume from a planar-diagram code, delegated to a supplied solver.
#include "knots/hyperbolic_volume.hpp"

#include <stdexcept>

namespace orv {

double hyperbolic_volume_from_pd(const PDCode& pd, const HyperbolicVolumeSolver& solver) {
    if (!solver) {
        throw std::invalid_argument("hyperbolic_volume_from_pd: no solver available");
    }
    return solver(pd);
}

}  // namespace orv
