#pragma once
// Softened midpoint Biot-Savart velocities of the tail surrogate: per-filament segment data
// and the velocity of every filament at a batch of field points.
#include <climits>
#include <cmath>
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

// Biot-Savart prefactor Gamma / (4 pi) of the surrogate, and the softening added to the
// squared distance.
constexpr double kBsPrefactor = 7.705979316274285e-10;
constexpr double kSoftening = 1e-24;

// Half-width of the self-exclusion window in segments: ceil(e / ds), at least 1. Kept in
// range before the conversion to int; a NaN width excludes the minimum.
inline int exclusion_window(double e, double ds) {
    const double w = std::ceil(e / ds);
    if (!(w >= 1.0)) return 1;
    if (w >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(w);
}

// Terms the kernels below form at once: 4 where AVX runs, otherwise 2; 1 when ORV_SIMD_LANES
// asks for the scalar path, which the surrogate then takes through the evaluator's own
// per-point velocity instead of these kernels. Every choice gives the same bits.
std::size_t surrogate_lanes();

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
