#pragma once
// Softened midpoint Biot-Savart velocities of the tail surrogate: per-filament segment data
// and the velocity of every filament at a batch of field points.
#include <cstddef>
#include <vector>

#include "common/orv_types.hpp"

namespace orv {
namespace particle_detail {

// Per-filament data of one surrogate evaluation; the same values the formulas recompute.
struct SegmentCache {
    // Midpoints and segment vectors, one array per coordinate.
    std::vector<double> mx, my, mz, dx, dy, dz;
    std::size_t n = 0;
    double mean_ds = 1e-30;  // max(1e-30, L / n)
    bool active = false;     // at least two points
};

// Field points evaluated together: their sums are independent, so interleaving them keeps
// several additions in flight while each sum still runs in segment order.
constexpr std::size_t kBatch = 8;

// One cache per filament (inactive for fewer than two points).
std::vector<SegmentCache> build_segment_caches(const FilamentSet& fils);

// The velocities at ys[0..count) (count <= kBatch) induced by every cached filament: for
// each filament in order, its segments in increasing index, leaving out the segments of
// filament f0 whose cyclic index distance from point i0 is within the exclusion window
// (exclusion / mean segment length, rounded up, at least 1).
void surrogate_velocities(const std::vector<SegmentCache>& caches, const Vec3* ys,
                          std::size_t count, std::size_t f0, std::size_t i0, double exclusion,
                          Vec3* vs);

}  // namespace particle_detail
}  // namespace orv
