#pragma once
// One vortex filament stepped forward under its own Biot-Savart velocity.
#include "common/orv_types.hpp"

namespace orv {

class TimeEvolution {
public:
    // tangents must hold at least as many vectors as positions (std::invalid_argument
    // otherwise): the first step uses them as the line elements of the nodes.
    TimeEvolution(Polyline positions, Polyline tangents, double gamma);

    // `steps` explicit Euler steps of size dt; nothing happens for steps <= 0. Each step
    // gathers every velocity before any point moves, then refreshes the tangents as unit
    // central differences of the moved points (ends copied). A filament of fewer than two
    // points has no tangents to refresh: std::invalid_argument.
    void evolve(double dt, int steps);

    const Polyline& get_positions() const { return positions; }
    const Polyline& get_tangents() const { return tangents; }

private:
    Polyline positions;
    Polyline tangents;
    double gamma;
};

}  // namespace orv
