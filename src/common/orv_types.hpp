#pragma once
// Value types shared by every area of the core.
#include <array>
#include <tuple>
#include <vector>

namespace orv {

using Vec3 = std::array<double, 3>;
// Ordered points; each operation says whether it closes the curve.
using Polyline = std::vector<Vec3>;
// One closed filament per knot or link component.
using FilamentSet = std::vector<Polyline>;
// (H_charge, H_mass, a_mu)
using HelicityInvariants = std::tuple<double, double, double>;

}  // namespace orv
