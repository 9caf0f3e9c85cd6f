#pragma once
// Core-plus-fluid mass of one closed vortex filament.
#include "common/orv_types.hpp"

namespace orv {

// Core mass (line density times length) and fluid mass (regularised Neumann double sum
// scaled by chi_spin^2 / c^2) of the closed polyline `points` (metres), in kilograms.
void compute_orv_mass(const Polyline& points, double chi_spin, double& core_mass,
                      double& fluid_mass);

}  // namespace orv
