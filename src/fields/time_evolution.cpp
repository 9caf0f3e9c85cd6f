#include "fields/time_evolution.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include "common/interrupt.hpp"
#include "fields/biot_savart.hpp"
#include "fields/frenet_helicity.hpp"

namespace orv {

TimeEvolution::TimeEvolution(Polyline positions_, Polyline tangents_, double gamma_)
    : positions(std::move(positions_)), tangents(std::move(tangents_)), gamma(gamma_) {
    if (tangents.size() < positions.size()) {
        throw std::invalid_argument(
            "initial_tangents must hold at least as many vectors as initial_positions (got " +
            std::to_string(tangents.size()) + " for " + std::to_string(positions.size()) +
            " positions)");
    }
}

void TimeEvolution::evolve(double dt, int steps) {
    if (steps <= 0) return;
    const std::size_t n = positions.size();
    if (n < 2) {
        throw std::invalid_argument("evolve needs a filament of at least two points (got " +
                                    std::to_string(n) + ")");
    }
    Polyline velocity(n), normals, binormals;
    // An interrupt lands between velocity evaluations, before any point of the step has
    // moved, so the state stays that of the last completed step.
    InterruptPacer pacer;
    for (int step = 0; step < steps; ++step) {
        for (std::size_t i = 0; i < n; ++i) {
            pacer.add(n);
            velocity[i] = BiotSavart::velocity(positions[i], positions, tangents, gamma);
        }
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) positions[i][c] = velocity[i][c] * dt + positions[i][c];
        }
        // The points have moved: the frames must follow without a chance to stop half-way.
        FrenetHelicity::refresh_frenet_frames(positions, tangents, normals, binormals);
    }
}

}  // namespace orv
