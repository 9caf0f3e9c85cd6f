/*
 * Computes one scalar potential per point from positions and per-point vorticity, in a
 * Gaussian-smoothed and a softened direct form, and one time-dilation factor per velocity vector,
 * in a floored square-root and an unclamped linear form. Both potentials are all-pairs O(n^2)
 * sums: each checks the vorticity length before allocating, skips the self pair and charges the
 * pacer n terms per outer point. The dilation maps are elementwise and run through for_blocks. The
 * two free functions forward to the Gaussian potential and the square-root map.
 */
#include "fields/potential_timefield.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

// sqrt(1 - 0.999999) as a double: the factor given to speeds at or above C_e.
constexpr double kDilationFloor = 0.0010000000000143778;

// Both potentials read w_j for every point j; a shorter list would be read past its end.
void require_vorticity_for_every_point(const std::vector<Vec3>& positions,
                                       const std::vector<Vec3>& vorticity) {
    if (vorticity.size() < positions.size()) {
        throw std::invalid_argument(
            "vorticity must hold at least as many vectors as positions (got " +
            std::to_string(vorticity.size()) + " for " + std::to_string(positions.size()) +
            " positions)");
    }
}

// Runs body(i) for every i < n in order, in blocks with a chance to poll for Ctrl-C
// between them.
template <class Body>
void for_blocks(std::size_t n, Body body) {
    constexpr std::size_t kBlock = 4096;
    InterruptPacer pacer;
    // With 4096-point blocks and the pacer's 2^18-term budget, a long list polls once every 64
    // full blocks; a list shorter than the budget never polls.
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t end = std::min(n, i0 + kBlock);
        for (std::size_t i = i0; i < end; ++i) body(i);
        pacer.add(end - i0);
    }
}

}  // namespace

std::vector<double> TimeField::compute_gravitational_potential_gradient(
    const std::vector<Vec3>& positions, const std::vector<Vec3>& vorticity, double epsilon) {
    require_vorticity_for_every_point(positions, vorticity);
    const std::size_t n = positions.size();
    std::vector<double> result(n);
    // width is 2 eps^2, so eps = 0.5 gives 0.5 and a pair 0.5 apart weighs exp(-0.25/0.5), about
    // 0.61. eps = 0 makes width 0: distinct points then weigh exp(-inf) = 0, and two coincident
    // points give 0/0, a NaN that spreads into the sum.
    const double width = (epsilon + epsilon) * epsilon;
    InterruptPacer pacer;
    for (std::size_t i = 0; i < n; ++i) {
        // Charged before the inner loop, n terms per row: with n = 1000 the poll falls on the
        // 263rd row, and a throw discards result as a whole.
        pacer.add(n);
        const Vec3& p = positions[i];
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double dx = p[0] - positions[j][0];
            const double dy = p[1] - positions[j][1];
            const double dz = p[2] - positions[j][2];
            const double d2 = dx * dx + dy * dy + dz * dz;
            const double c = std::exp(-d2 / width);
            sx += c * vorticity[j][0];
            sy += c * vorticity[j][1];
            sz += c * vorticity[j][2];
        }
        // Squared length of the weighted sum, halved and negated, so every finite value is at most
        // zero.
        result[i] = (sx * sx + sy * sy + sz * sz) * -0.5;
    }
    return result;
}

std::vector<double> TimeField::compute_time_dilation_map_sqrt(const std::vector<Vec3>& tangents,
                                                              double C_e) {
    std::vector<double> result(tangents.size());
    const double c2 = C_e * C_e;
    for_blocks(tangents.size(), [&](std::size_t i) {
        const Vec3& v = tangents[i];
        // C_e = 0 makes c2 zero: a nonzero v gives q = inf and takes the floor, while v = 0 gives
        // 0/0 and a NaN result.
        const double q = (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / c2;
        // Written as q >= 1 so that a NaN q falls through to sqrt and stays NaN.
        result[i] = (q >= 1.0) ? kDilationFloor : std::sqrt(1.0 - q);
    });
    return result;
}

std::vector<double> TimeField::compute_gravitational_potential_direct(
    const std::vector<Vec3>& positions, const std::vector<Vec3>& vorticity, double epsilon) {
    require_vorticity_for_every_point(positions, vorticity);
    const std::size_t n = positions.size();
    std::vector<double> result(n);
    // With eps nonzero this keeps the denominator positive even for coincident points; with eps =
    // 0 such a pair divides by zero.
    const double soft = epsilon * epsilon;
    InterruptPacer pacer;
    for (std::size_t i = 0; i < n; ++i) {
        pacer.add(n);
        const Vec3& p = positions[i];
        double sum = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const Vec3& w = vorticity[j];
            const double dx = p[0] - positions[j][0];
            const double dy = p[1] - positions[j][1];
            const double dz = p[2] - positions[j][2];
            // Example: w_j = (0, 0, 1), p_i - p_j = (0, 0, 1) and eps = 0 give 1/1 = 1, so that
            // pair alone sets result[i] to -1/(4 pi), about -0.080.
            sum += (w[2] * dz + (w[0] * dx + w[1] * dy)) /
                   std::pow(dx * dx + dy * dy + dz * dz + soft, 1.5);
        }
        result[i] = sum * -kInvFourPi;
    }
    return result;
}

std::vector<double> TimeField::compute_time_dilation_map_linear(const std::vector<Vec3>& tangents,
                                                                double C_e) {
    std::vector<double> result(tangents.size());
    const double c2 = C_e * C_e;
    for_blocks(tangents.size(), [&](std::size_t i) {
        const Vec3& v = tangents[i];
        // No floor: |v| = 2 C_e gives 1 - 4 = -3, and C_e = 0 gives -inf for a nonzero v or NaN
        // for v = 0.
        result[i] = 1.0 - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / c2;
    });
    return result;
}

std::vector<double> compute_gravitational_potential(const std::vector<Vec3>& positions,
                                                    const std::vector<Vec3>& vorticity,
                                                    double epsilon) {
    return TimeField::compute_gravitational_potential_gradient(positions, vorticity, epsilon);
}

std::vector<double> compute_time_dilation_map(const std::vector<Vec3>& tangents, double C_e) {
    return TimeField::compute_time_dilation_map_sqrt(tangents, C_e);
}

}  // namespace orv
