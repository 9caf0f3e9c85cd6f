#pragma once
// A single closed vortex filament moved by its own Biot-Savart velocity.
#include <cstddef>
#include <string>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

class VortexKnotSystem {
public:
    explicit VortexKnotSystem(double circulation);

    // Central differences (P_{i+1} - P_{i-1}) / 2, cyclic, not normalised.
    void compute_tangents();
    void initialize_trefoil_knot(std::size_t resolution);
    void initialize_figure8_knot(std::size_t resolution);
    // Embedded .fseries data first, then the disk search.
    void initialize_knot_from_name(const std::string& knot_id, std::size_t resolution);
    // Forward Euler steps in the filament's own field.
    void evolve(double dt, std::size_t steps);

    const Polyline& get_positions() const { return positions; }
    const std::vector<Vec3>& get_tangents() const { return tangents; }

    // Path of the knot's file on disk; throws when no candidate opens.
    static std::string find_knot_file(const std::string& id);

    Polyline positions;
    std::vector<Vec3> tangents;
    double circulation;
};

}  // namespace orv
