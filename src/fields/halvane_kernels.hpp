#pragma once
// Measures of a closed polygonal filament stored as x0, y0, z0, x1, ... (N points; the
// segment after the last point closes the loop back to the first).
#include <cstddef>

namespace orv {

// Softened Neumann double sum over segment pairs, 2 * sum_{i<j} (t_i . t_j) / sqrt(|R|^2 + a^2).
double trefoil_neumann_self_energy(const double* points, std::size_t N, double a);
// Hard-core repulsion: sum over non-adjacent point pairs of (2a/d)^12 where 2a/d > 0.1.
double trefoil_core_repulsion(const double* points, std::size_t N, double a);
// Length of the closed polyline.
double trefoil_polyline_length(const double* points, std::size_t N);
// Writhe with the distance softened by a.
double trefoil_writhe_reg(const double* points, std::size_t N, double a);
// Menger-curvature penalty: sum over vertices of mean adjacent length times curvature^2.
double trefoil_curvature_penalty_menger(const double* points, std::size_t N);

}  // namespace orv
