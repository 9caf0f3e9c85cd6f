#pragma once
// Biot-Savart velocities of filaments, grid vorticity and helicity invariants.
#include <cstddef>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

class BiotSavart {
public:
    // Closed curve (segment i joins P_i to P_(i+1) mod N), segment-midpoint rule.
    static std::vector<Vec3> computeVelocity(const Polyline& curve, const Polyline& points,
                                             double circulation);
    static std::vector<Vec3> computeVelocity(const Polyline& curve, const Polyline& points);
    // Negative of the periodic central-difference curl of a flat grid field.
    static std::vector<Vec3> computeVorticity(const std::vector<Vec3>& field,
                                              const std::array<int, 3>& dims, double h);
    static std::vector<Vec3> extractInterior(const std::vector<Vec3>& field,
                                             const std::array<int, 3>& dims, int margin);
    static HelicityInvariants computeInvariants(const std::vector<Vec3>& v,
                                                const std::vector<Vec3>& w,
                                                const std::vector<double>& r_sq);
    // Velocity at r from nodes X with line elements T (no closing segment implied).
    static Vec3 velocity(const Vec3& r, const Polyline& X, const std::vector<Vec3>& T,
                         double circulation);
};

// Self-energy of a filament for every cutoff in a[0..M) in one pass over the pairs.
std::vector<double> bs_cutoff_energy_scan(const double* X, const double* T, const double* ds,
                                          std::size_t N, const double* a, std::size_t M);

}  // namespace orv
