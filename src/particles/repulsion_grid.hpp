#pragma once
// Repulsion of the relaxation. Every pair of points whose squared distance lies strictly
// between the near and the far cut-off pushes its points apart with a force of fixed
// magnitude; a point's own neighbours and the point itself never repel it. The terms of a
// point are added in ascending index of its partner, whichever way the partners are found.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/interrupt.hpp"
#include "common/orv_types.hpp"

namespace orv {
namespace particle_detail {

constexpr double kRepulsion = 200.0;
constexpr double kNearCut = 1e-08;
constexpr double kFarCut = 0.04000000000000001;

// The points of the whole filament set in (filament, point) order and, for each, the
// indices of its two cyclic neighbours on its own filament.
struct PointCloud {
    const std::vector<Vec3>& X;
    const std::vector<std::size_t>& prev;
    const std::vector<std::size_t>& next;
};

// G[g] += the repulsion of every other point, visiting all points in ascending index. The
// budget is charged per pair test and may throw an interrupt between points.
void add_repulsion_all_pairs(const PointCloud& pts, std::vector<Vec3>& G, InterruptPacer& budget);

// The same sums, visiting only the points of the 27 cells around each point of a grid whose
// cells are at least as wide as the far cut-off. The buffers are kept between calls, so a
// relaxation allocates them once.
class RepulsionGrid {
public:
    // False, with G untouched, when the coordinates allow no grid (non-finite or too many
    // points); the caller then falls back to add_repulsion_all_pairs. The budget is charged
    // per candidate tested and may throw an interrupt between points.
    bool add_repulsion(const PointCloud& pts, std::vector<Vec3>& G, InterruptPacer& budget);

    // One repulsion term of point g, and the index of the partner that gave it.
    struct Hit {
        std::uint32_t index;
        double gx, gy, gz;
    };

private:
    bool lay_out(const std::vector<Vec3>& X);
    std::uint32_t cell_coord(double v, int d) const;
    std::size_t cell_of(std::size_t g) const;
    void sort_into_cells(const std::vector<Vec3>& X);
    // Adds the terms of point g to f; returns the number of candidates tested.
    std::size_t add_partners_of(std::size_t g, const PointCloud& pts, Vec3& f);

    // Grid origin, inverse cell width and number of cells along each axis.
    double lo_[3] = {0.0, 0.0, 0.0};
    double inv_h_ = 0.0;
    std::uint32_t dims_[3] = {0, 0, 0};
    // Cell coordinates of every point; points sorted by cell (ascending index within a cell)
    // with their coordinates copied alongside; the first sorted slot of every cell.
    std::vector<std::uint32_t> cx_, cy_, cz_, cell_start_, fill_, sorted_idx_;
    std::vector<double> sx_, sy_, sz_;
    std::vector<Hit> hits_;
};

}  // namespace particle_detail
}  // namespace orv
