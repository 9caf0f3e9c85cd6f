#pragma once
// Point-dipole and wire fields with unit permeability (only the factor 1/(4 pi)).
#include <cstddef>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

class FieldKernels {
public:
    // Field at offset r (from the dipole to the field point) of a point dipole of moment m:
    // (3 (r.m) r / |r|^6 - m / |r|^3) / (4 pi); zero for |r| < 1e-12. The first term has one
    // power of |r| more than the textbook dipole's |r|^5, so the two agree only at |r| = 1.
    static Vec3 dipole_field_at_point(const Vec3& r, const Vec3& m);

    // Adds the field of the open polyline `wire` (segment s joins point s to s+1, taken at
    // its midpoint) carrying `current` to (Bx, By, Bz) at the n grid points (X[k], Y[k], Z[k]).
    // Grid points closer than 1e-12 to a midpoint get nothing from that segment. The outputs
    // are accumulated into, never cleared; they must not overlap the inputs.
    static void biot_savart_wire_grid(const double* X, const double* Y, const double* Z,
                                      std::size_t n, const Polyline& wire, double current,
                                      double* Bx, double* By, double* Bz);

    // Adds the fields of the point dipoles (pos[p], mom[p]) to (Bx, By, Bz) at the n grid
    // points, dipoles in list order for each grid point, with the expression of
    // dipole_field_at_point. mom has at least pos.size() entries; the outputs are accumulated
    // into and must not overlap the inputs.
    static void dipole_field_grid(const double* X, const double* Y, const double* Z, std::size_t n,
                                  const std::vector<Vec3>& pos, const std::vector<Vec3>& mom,
                                  double* Bx, double* By, double* Bz);

    // Sets (Ax, Ay, Az)[j], j < grid.size(), to the vector potential of the open polyline
    // `wire` carrying `current` (segments at their midpoints, as biot_savart_wire_grid) at
    // grid[j]; midpoints closer than 1e-12 to a grid point are skipped.
    static void wire_vector_potential(const Polyline& wire, const Polyline& grid, double current,
                                      double* Ax, double* Ay, double* Az);
};

}  // namespace orv
