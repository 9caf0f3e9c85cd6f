// Knot invariants of sampled curves. The pair sums poll for Ctrl-C between rows of the outer
// index, in proportion to the pairs done; a row is finished before a poll, so a completed
// call adds its terms in the same order whether or not it was polled.
#include "knots/knot_dynamics.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "common/interrupt.hpp"
#include "common/simd2.hpp"
#include "common/vec3_math.hpp"
#include "common/vector_length.hpp"
#include "fields/biot_savart.hpp"

namespace orv {

namespace {

// Pairs of points closer than this are treated as coincident and left out of the Gauss sums.
constexpr double kNearCoincident = 1e-6;

// Terms of a Gauss sum are computed in blocks into a small stack buffer and then added one by
// one in pair order. Splitting the independent arithmetic from the serial sum lets the
// compiler vectorise the former while the rounding of the sum stays that of the plain loop.
// A skipped pair contributes -0.0, which is an exact identity under addition.
constexpr std::size_t kTermBlock = 128;

inline double gauss_term(double ax, double ay, double az, double bx, double by, double bz,
                         double rx, double ry, double rz) {
    const double cx = ay * bz - az * by;
    const double cy = az * bx - ax * bz;
    const double cz = ax * by - ay * bx;
    const double d = std::sqrt(rx * rx + ry * ry + rz * rz);
    const double term = (cx * rx + cy * ry + cz * rz) / (d * d * d);
    return d < kNearCoincident ? -0.0 : term;
}

// Terms for segments j0 .. j0+n-1 of Q against the fixed segment (pi, ti), written to out.
// Q must hold points up to index j0+n.
inline void gauss_terms(const Vec3* Q, std::size_t j0, std::size_t n, const Vec3& pi,
                        const Vec3& ti, double* out) {
    const Vec3* q = Q + j0;
    std::size_t k = 0;
    // Two pairs per step with the same operations in the same order as gauss_term, so each
    // lane rounds exactly as the scalar code does (no fused multiply-add on either path).
    using simd::V2;
    const V2 ax = simd::set1(ti[0]), ay = simd::set1(ti[1]), az = simd::set1(ti[2]);
    const V2 px = simd::set1(pi[0]), py = simd::set1(pi[1]), pz = simd::set1(pi[2]);
    const V2 cutoff = simd::set1(kNearCoincident);
    const V2 negzero = simd::set1(-0.0);
    for (; k + 1 < n; k += 2) {
        const Vec3& q0 = q[k];
        const Vec3& q1 = q[k + 1];
        const Vec3& q2 = q[k + 2];
        const V2 x0 = simd::set2(q0[0], q1[0]), x1 = simd::set2(q1[0], q2[0]);
        const V2 y0 = simd::set2(q0[1], q1[1]), y1 = simd::set2(q1[1], q2[1]);
        const V2 z0 = simd::set2(q0[2], q1[2]), z1 = simd::set2(q1[2], q2[2]);
        const V2 bx = x1 - x0, by = y1 - y0, bz = z1 - z0;
        const V2 rx = px - x0, ry = py - y0, rz = pz - z0;
        const V2 cx = ay * bz - az * by;
        const V2 cy = az * bx - ax * bz;
        const V2 cz = ax * by - ay * bx;
        const V2 d = simd::sqrt((rx * rx + ry * ry) + rz * rz);
        const V2 num = (cx * rx + cy * ry) + cz * rz;
        const V2 term = num / ((d * d) * d);
        simd::storeu(out + k, simd::select_less(d, cutoff, negzero, term));
    }
    for (; k < n; ++k) {
        out[k] =
            gauss_term(ti[0], ti[1], ti[2], q[k + 1][0] - q[k][0], q[k + 1][1] - q[k][1],
                       q[k + 1][2] - q[k][2], pi[0] - q[k][0], pi[1] - q[k][1], pi[2] - q[k][2]);
    }
}

// Sum over segments j in [j_begin, j_end) of the open polyline Q of the Gauss term with the
// fixed segment (pi, ti), added to `sum` in increasing j.
inline double gauss_row(const Vec3* Q, std::size_t j_begin, std::size_t j_end, const Vec3& pi,
                        const Vec3& ti, double sum) {
    double buf[kTermBlock];
    for (std::size_t j0 = j_begin; j0 < j_end; j0 += kTermBlock) {
        const std::size_t n = std::min(kTermBlock, j_end - j0);
        gauss_terms(Q, j0, n, pi, ti, buf);
        for (std::size_t k = 0; k < n; ++k) {
            sum += buf[k];
        }
    }
    return sum;
}

}  // namespace

double KnotDynamics::compute_writhe(const Polyline& X) {
    const std::size_t N = X.size();
    if (N < 2) {
        return 0.0;
    }
    const std::size_t S = N - 1;  // segments of the open polyline
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i = 0; i + 1 < S; ++i) {
        const Vec3 ti = X[i + 1] - X[i];
        sum = gauss_row(X.data(), i + 1, S, X[i], ti, sum);
        pacer.add(S - i);
    }
    return sum / kTwoPi;
}

int KnotDynamics::compute_linking_number(const Polyline& X, const Polyline& Y) {
    if (X.size() < 2 || Y.size() < 2) {
        return 0;
    }
    const std::size_t SY = Y.size() - 1;
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i = 0; i + 1 < X.size(); ++i) {
        const Vec3 si = X[i + 1] - X[i];
        sum = gauss_row(Y.data(), 0, SY, X[i], si, sum);
        pacer.add(SY + 1);
    }
    const double lk = std::round(sum / kFourPi);  // halves away from zero
    // A non-finite sum (non-finite coordinates) or one beyond int has no integer answer;
    // report it instead of returning an arbitrary value.
    if (!(lk >= static_cast<double>(INT_MIN) && lk <= static_cast<double>(INT_MAX))) {
        throw std::invalid_argument(
            "compute_linking_number: the Gauss sum is not finite or out of range");
    }
    return static_cast<int>(lk);
}

double KnotDynamics::compute_twist(const std::vector<Vec3>& T, const std::vector<Vec3>& U) {
    const std::size_t N = T.size();
    if (U.size() < N) {
        throw std::invalid_argument(
            "compute_twist: the second list must have at least as many entries as the first");
    }
    if (N < 3) {
        return 0.0;
    }
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i = 1; i + 1 < N; ++i) {
        const Vec3 dU = {(U[i + 1][0] - U[i - 1][0]) * 0.5, (U[i + 1][1] - U[i - 1][1]) * 0.5,
                         (U[i + 1][2] - U[i - 1][2]) * 0.5};
        sum += dot(cross(T[i], dU), U[i]);
        // A term costs about as much as a few pair terms.
        pacer.add(4);
    }
    return sum / kTwoPi;
}

double KnotDynamics::compute_centerline_helicity(const Polyline& X,
                                                 const std::vector<Vec3>& /*second*/) {
    return compute_writhe(X);
}

std::vector<std::pair<int, int>> KnotDynamics::detect_reconnection_candidates(const Polyline& X,
                                                                              double threshold) {
    std::vector<std::pair<int, int>> out;
    const std::size_t N = X.size();
    InterruptPacer pacer;
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 5; j < N; ++j) {
            const Vec3 r = X[i] - X[j];
            const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            if (threshold > d) {
                out.emplace_back(static_cast<int>(i), static_cast<int>(j));
            }
        }
        pacer.add(N - i);
    }
    return out;
}

double KnotDynamics::writhe_gauss_curve(const Polyline& X, const std::vector<Vec3>& T) {
    const std::size_t N = X.size();
    if (T.size() < N) {
        throw std::invalid_argument(
            "writhe_gauss_curve: the tangent list must have at least as many entries as the "
            "points");
    }
    const double ds = kTwoPi / static_cast<double>(N);
    // Element pointers held in locals: the compiler cannot tell that the poll leaves the
    // vectors alone, and would otherwise reload their data pointers for every pair.
    const Vec3* const x = X.data();
    const Vec3* const t = T.data();
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            if (i == j) {
                continue;
            }
            const Vec3 R = x[i] - x[j];
            const double d = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
            if (d < kNearCoincident) {
                continue;
            }
            sum += dot(cross(t[i], t[j]), R) / (d * d * d);
        }
        pacer.add(N);
    }
    return (ds * ds * sum) / kFourPi;
}

KnotDynamics::FourierResult KnotDynamics::evaluate_fourier_series(
    const std::vector<std::array<double, 6>>& rows, const std::vector<double>& s) {
    FourierResult res;
    res.positions.reserve(s.size());
    res.tangents.reserve(s.size());
    const std::size_t K = rows.size();
    // A row (a sine, a cosine and a dozen products) costs about four cheap terms.
    InterruptPacer pacer;
    for (const double t : s) {
        pacer.add(4 * K + 4);
        Vec3 pos = {0.0, 0.0, 0.0};
        Vec3 tan = {0.0, 0.0, 0.0};
        for (std::size_t i = 0; i < K; ++i) {
            const std::array<double, 6>& r = rows[i];
            const double fi = static_cast<double>(i);
            const double arg = fi * t;
            const double c = std::cos(arg);
            const double sn = std::sin(arg);
            pos[0] += r[0] * c + r[1] * sn;
            pos[1] += r[2] * c + r[3] * sn;
            pos[2] += r[4] * c + r[5] * sn;
            if (i >= 1) {
                tan[0] += fi * (r[1] * c - r[0] * sn);
                tan[1] += fi * (r[3] * c - r[2] * sn);
                tan[2] += fi * (r[5] * c - r[4] * sn);
            }
        }
        res.positions.push_back(pos);
        res.tangents.push_back(tan);
    }
    return res;
}

std::vector<Vec3> KnotDynamics::compute_biot_savart_velocity_grid(
    const Polyline& curve, const std::vector<Vec3>& grid_points) {
    return BiotSavart::computeVelocity(curve, grid_points);
}

std::vector<Vec3> KnotDynamics::compute_vorticity_grid(const std::vector<Vec3>& velocity,
                                                       const std::array<int, 3>& shape,
                                                       double spacing) {
    return BiotSavart::computeVorticity(velocity, shape, spacing);
}

std::vector<Vec3> KnotDynamics::extract_interior_field(const std::vector<Vec3>& field,
                                                       const std::array<int, 3>& shape,
                                                       int margin) {
    return BiotSavart::extractInterior(field, shape, margin);
}

HelicityInvariants KnotDynamics::compute_helicity_invariants(const std::vector<Vec3>& v_sub,
                                                             const std::vector<Vec3>& w_sub,
                                                             const std::vector<double>& r_sq) {
    return BiotSavart::computeInvariants(v_sub, w_sub, r_sq);
}

HelicityInvariants KnotDynamics::compute_helicity_from_fourier_block(const FourierBlock& block,
                                                                     int grid_size, double spacing,
                                                                     int interior_margin,
                                                                     int nsamples) {
    if (nsamples < 0) {
        throw_vector_too_long();
    }
    // The interior extraction stays inside the grid only for a non-negative margin.
    if (interior_margin < 0) {
        throw std::invalid_argument(
            "compute_helicity_from_fourier_block: interior_margin must be non-negative");
    }
    const int N = grid_size;
    // The grid kernels index in 32-bit ints: N^3 must stay below 2^31.
    if (N > 1290) {
        throw std::invalid_argument("compute_helicity_from_fourier_block: grid_size too large");
    }
    const double h = spacing;
    const int m = interior_margin;

    std::vector<double> s(static_cast<std::size_t>(nsamples));
    for (int i = 0; i < nsamples; ++i) {
        s[static_cast<std::size_t>(i)] =
            (static_cast<double>(i) * kTwoPi) / static_cast<double>(nsamples - 1);
    }
    const Polyline points = FourierKnot::center_points(FourierKnot::evaluate(block, s));

    const int g = N / 2;
    Polyline grid;
    if (N > 0) {
        const std::size_t n = static_cast<std::size_t>(N);
        grid.reserve(n * n * n);
        for (int a = -g; a <= N - g - 1; ++a) {
            for (int b = -g; b <= N - g - 1; ++b) {
                for (int c = -g; c <= N - g - 1; ++c) {
                    grid.push_back({static_cast<double>(a) * h, static_cast<double>(b) * h,
                                    static_cast<double>(c) * h});
                }
            }
        }
    }
    const std::array<int, 3> dims = {N, N, N};
    const std::vector<Vec3> v = BiotSavart::computeVelocity(points, grid);
    const std::vector<Vec3> w = BiotSavart::computeVorticity(v, dims, h);
    const std::vector<Vec3> v_sub = BiotSavart::extractInterior(v, dims, m);
    const std::vector<Vec3> w_sub = BiotSavart::extractInterior(w, dims, m);

    std::vector<double> r_sq;
    // Extents in 64 bits: 2m overflows an int for margins from 2^30 on. An interior of no
    // points leaves all three lists empty.
    const long long inner = static_cast<long long>(N) - 2LL * static_cast<long long>(m);
    if (inner > 0) {
        // Here m < N/2 <= 645, so every bound below fits an int.
        const std::size_t n = static_cast<std::size_t>(inner);
        r_sq.reserve(n * n * n);
        for (int a = m - g; a <= N - g - m - 1; ++a) {
            const double x = static_cast<double>(a) * h;
            for (int b = m - g; b <= N - g - m - 1; ++b) {
                const double y = static_cast<double>(b) * h;
                for (int c = m - g; c <= N - g - m - 1; ++c) {
                    const double z = static_cast<double>(c) * h;
                    r_sq.push_back((x * x + y * y) + z * z);
                }
            }
        }
    }
    return BiotSavart::computeInvariants(v_sub, w_sub, r_sq);
}

FourierKnot::GeometricDescriptors FourierKnot::describe_fourier_block(const FourierBlock& block,
                                                                      int nsamples,
                                                                      int exclude_window) {
    // Sampled quantities use n points over [0, 2pi) without the end point; the two integrals
    // use m parameters.
    const int n = std::max(nsamples, 64);
    std::vector<double> s(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        s[static_cast<std::size_t>(i)] = (static_cast<double>(i) * kTwoPi) / static_cast<double>(n);
    }
    const Polyline P = evaluate(block, s);
    // 4n, saturated: n can be as large as INT_MAX.
    const int m = n > INT_MAX / 4 ? INT_MAX : std::max(4 * n, 512);

    GeometricDescriptors out;
    // Length and bending energy share their parameters (m >= 512 is above both minimums), so
    // one evaluation of the first two derivatives serves both sums.
    const FourierKnot::LengthAndBending lb = length_and_bending_exact(block, m, 1e-12);
    out.L = lb.length;
    out.bending_energy = lb.bending_energy;
    out.min_self_distance = min_self_distance_sampled(P, exclude_window);
    out.writhe = KnotDynamics::compute_writhe(P);
    out.mode_energy = mode_energies(block);
    return out;
}

}  // namespace orv
