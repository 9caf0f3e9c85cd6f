#pragma once
// Knot invariants of sampled curves: Gauss sums, twist, close approaches, Fourier rows,
// grid helicity, and the random-projection crossing count and planar-diagram code.
#include <array>
#include <utility>
#include <vector>

#include "common/orv_types.hpp"
#include "knots/fourier_knot.hpp"

namespace orv {

// One entry per crossing: [in on the strand of smaller depth, in on the strand of greater
// depth, out on the strand of smaller depth, out on the strand of greater depth], the depth
// being p.d along the projection direction d; arcs are numbered 1..2n along the curve. Seen
// from the side d points to, the strand of greater depth is the nearer one and passes over,
// so an entry reads [under-in, over-in, under-out, over-out].
using PDCode = std::vector<std::array<int, 4>>;

class KnotDynamics {
public:
    // Positions and (unnormalised) parameter derivatives, one per parameter value.
    struct FourierResult {
        std::vector<Vec3> positions;
        std::vector<Vec3> tangents;
    };

    // Gauss double sum over the open polyline's segments (no closing segment).
    static double compute_writhe(const Polyline& X);
    static int compute_linking_number(const Polyline& X, const Polyline& Y);
    // Throws std::invalid_argument when U is shorter than T.
    static double compute_twist(const std::vector<Vec3>& T, const std::vector<Vec3>& U);
    // The writhe of X; the second list is accepted for interface compatibility and not read.
    static double compute_centerline_helicity(const Polyline& X, const std::vector<Vec3>& second);
    static std::vector<std::pair<int, int>> detect_reconnection_candidates(const Polyline& X,
                                                                           double threshold);
    // Throws std::invalid_argument when T is shorter than X.
    static double writhe_gauss_curve(const Polyline& X, const std::vector<Vec3>& T);
    // Row i carries harmonic i (row 0 is the constant term).
    static FourierResult evaluate_fourier_series(const std::vector<std::array<double, 6>>& rows,
                                                 const std::vector<double>& s);

    static std::vector<Vec3> compute_biot_savart_velocity_grid(
        const Polyline& curve, const std::vector<Vec3>& grid_points);
    static std::vector<Vec3> compute_vorticity_grid(const std::vector<Vec3>& velocity,
                                                    const std::array<int, 3>& shape,
                                                    double spacing);
    static std::vector<Vec3> extract_interior_field(const std::vector<Vec3>& field,
                                                    const std::array<int, 3>& shape, int margin);
    static HelicityInvariants compute_helicity_invariants(const std::vector<Vec3>& v_sub,
                                                          const std::vector<Vec3>& w_sub,
                                                          const std::vector<double>& r_sq);
    // Throws std::length_error for nsamples < 0 and std::invalid_argument for
    // interior_margin < 0 or a grid too large for 32-bit grid indexing.
    static HelicityInvariants compute_helicity_from_fourier_block(const FourierBlock& block,
                                                                  int grid_size, double spacing,
                                                                  int interior_margin,
                                                                  int nsamples);

    // Smallest projected crossing count over random viewing directions.
    static int estimate_crossing_number(const Polyline& points, int directions, int seed);
    // Code of the projection with the most crossings among `tries` random directions. A
    // projection in which a crossing falls below the angle or depth tolerance is not generic
    // (the code would not be a planar diagram) and counts as a failed try.
    static PDCode pd_from_curve(const Polyline& points, int tries, unsigned int seed,
                                double min_angle_deg, double depth_tol);
};

}  // namespace orv
