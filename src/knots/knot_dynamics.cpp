// Knot invariants of sampled curves.
#include "knots/knot_dynamics.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>

#include "fields/biot_savart.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kFourPi = 12.566370614359172;
// Pairs of points closer than this are treated as coincident and left out of the Gauss sums.
constexpr double kNearCoincident = 1e-6;
constexpr double kPi = 3.141592653589793;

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
#if defined(__SSE2__)
    // Two pairs per step with the same operations in the same order as gauss_term, so each
    // lane rounds exactly as the scalar code does (SSE2 has no fused multiply-add).
    const __m128d ax = _mm_set1_pd(ti[0]), ay = _mm_set1_pd(ti[1]), az = _mm_set1_pd(ti[2]);
    const __m128d px = _mm_set1_pd(pi[0]), py = _mm_set1_pd(pi[1]), pz = _mm_set1_pd(pi[2]);
    const __m128d cutoff = _mm_set1_pd(kNearCoincident);
    const __m128d negzero = _mm_set1_pd(-0.0);
    for (; k + 1 < n; k += 2) {
        const Vec3& q0 = q[k];
        const Vec3& q1 = q[k + 1];
        const Vec3& q2 = q[k + 2];
        const __m128d x0 = _mm_set_pd(q1[0], q0[0]), x1 = _mm_set_pd(q2[0], q1[0]);
        const __m128d y0 = _mm_set_pd(q1[1], q0[1]), y1 = _mm_set_pd(q2[1], q1[1]);
        const __m128d z0 = _mm_set_pd(q1[2], q0[2]), z1 = _mm_set_pd(q2[2], q1[2]);
        const __m128d bx = _mm_sub_pd(x1, x0), by = _mm_sub_pd(y1, y0), bz = _mm_sub_pd(z1, z0);
        const __m128d rx = _mm_sub_pd(px, x0), ry = _mm_sub_pd(py, y0), rz = _mm_sub_pd(pz, z0);
        const __m128d cx = _mm_sub_pd(_mm_mul_pd(ay, bz), _mm_mul_pd(az, by));
        const __m128d cy = _mm_sub_pd(_mm_mul_pd(az, bx), _mm_mul_pd(ax, bz));
        const __m128d cz = _mm_sub_pd(_mm_mul_pd(ax, by), _mm_mul_pd(ay, bx));
        const __m128d d2 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(rx, rx), _mm_mul_pd(ry, ry)),
                                      _mm_mul_pd(rz, rz));
        const __m128d d = _mm_sqrt_pd(d2);
        const __m128d num = _mm_add_pd(_mm_add_pd(_mm_mul_pd(cx, rx), _mm_mul_pd(cy, ry)),
                                       _mm_mul_pd(cz, rz));
        const __m128d term = _mm_div_pd(num, _mm_mul_pd(_mm_mul_pd(d, d), d));
        const __m128d skip = _mm_cmplt_pd(d, cutoff);
        _mm_storeu_pd(out + k, _mm_or_pd(_mm_and_pd(skip, negzero), _mm_andnot_pd(skip, term)));
    }
#endif
    for (; k < n; ++k) {
        out[k] = gauss_term(ti[0], ti[1], ti[2], q[k + 1][0] - q[k][0], q[k + 1][1] - q[k][1],
                            q[k + 1][2] - q[k][2], pi[0] - q[k][0], pi[1] - q[k][1],
                            pi[2] - q[k][2]);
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

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

double KnotDynamics::compute_writhe(const Polyline& X) {
    const std::size_t N = X.size();
    if (N < 2) {
        return 0.0;
    }
    const std::size_t S = N - 1;  // segments of the open polyline
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < S; ++i) {
        const Vec3 ti = sub(X[i + 1], X[i]);
        sum = gauss_row(X.data(), i + 1, S, X[i], ti, sum);
    }
    return sum / kTwoPi;
}

int KnotDynamics::compute_linking_number(const Polyline& X, const Polyline& Y) {
    if (X.size() < 2 || Y.size() < 2) {
        return 0;
    }
    const std::size_t SY = Y.size() - 1;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < X.size(); ++i) {
        const Vec3 si = sub(X[i + 1], X[i]);
        sum = gauss_row(Y.data(), 0, SY, X[i], si, sum);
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
    for (std::size_t i = 1; i + 1 < N; ++i) {
        const Vec3 dU = {(U[i + 1][0] - U[i - 1][0]) * 0.5, (U[i + 1][1] - U[i - 1][1]) * 0.5,
                         (U[i + 1][2] - U[i - 1][2]) * 0.5};
        sum += dot(cross(T[i], dU), U[i]);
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
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 5; j < N; ++j) {
            const Vec3 r = sub(X[i], X[j]);
            const double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            if (threshold > d) {
                out.emplace_back(static_cast<int>(i), static_cast<int>(j));
            }
        }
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
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < N; ++j) {
            if (i == j) {
                continue;
            }
            const Vec3 R = sub(X[i], X[j]);
            const double d = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
            if (d < kNearCoincident) {
                continue;
            }
            sum += dot(cross(T[i], T[j]), R) / (d * d * d);
        }
    }
    return (ds * ds * sum) / kFourPi;
}

KnotDynamics::FourierResult KnotDynamics::evaluate_fourier_series(
    const std::vector<std::array<double, 6>>& rows, const std::vector<double>& s) {
    FourierResult res;
    res.positions.reserve(s.size());
    res.tangents.reserve(s.size());
    const std::size_t K = rows.size();
    for (const double t : s) {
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
        throw std::length_error("cannot create std::vector larger than max_size()");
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
    const int inner = N - 2 * m;
    if (inner > 0) {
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
    out.L = length_exact(block, m);
    out.bending_energy = bending_energy_exact(block, m, 1e-12);
    out.min_self_distance = min_self_distance_sampled(P, exclude_window);
    out.writhe = KnotDynamics::compute_writhe(P);
    out.mode_energy = mode_energies(block);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Random projections

namespace {

struct Frame {
    Vec3 d, u, v;
};

// Viewing direction from three normal deviates, drawn in order, and the plane basis (u, v).
// The two callers differ in the guard constants and in the rule that picks the auxiliary axis.
template <class Dist>
Frame random_frame(std::mt19937& gen, Dist& normal, double eps, bool x_axis_when_small) {
    const double g1 = normal(gen);
    const double g2 = normal(gen);
    const double g3 = normal(gen);
    const double r = std::sqrt(g1 * g1 + g2 * g2 + g3 * g3) + eps;
    Frame f;
    f.d = {g1 / r, g2 / r, g3 / r};
    const bool use_x = x_axis_when_small ? std::abs(f.d[0]) < 0.9 : !(std::abs(f.d[0]) > 0.9);
    // d x (1,0,0) and d x (0,1,0), written out.
    const Vec3 da = use_x ? Vec3{0.0, f.d[2], -f.d[1]} : Vec3{-f.d[2], 0.0, f.d[0]};
    const double n = std::sqrt(da[0] * da[0] + da[1] * da[1] + da[2] * da[2]) + eps;
    f.u = {da[0] / n, da[1] / n, da[2] / n};
    f.v = cross(f.d, f.u);
    return f;
}

inline double orient(double px, double py, double qx, double qy, double rx, double ry) {
    return (qx - px) * (ry - py) - (qy - py) * (rx - px);
}

struct Crossing {
    std::size_t i, j;
    double t, w;
    bool i_deeper;
};

struct Event {
    double s;
    std::size_t crossing;
    bool deeper;
    int in_label;
    int out_label;
};

// P holds M plane points as x0, y0, x1, y1, ...; depth the M depths.
PDCode build_pd_from_projection(const std::vector<double>& P, const std::vector<double>& depth,
                                double min_angle_deg, double depth_tol) {
    const std::size_t M = depth.size();
    std::vector<Crossing> crossings;
    for (std::size_t i = 0; i < M; ++i) {
        const std::size_t i1 = (i + 1) % M;
        const double Ax = P[2 * i], Ay = P[2 * i + 1];
        const double Bx = P[2 * i1], By = P[2 * i1 + 1];
        for (std::size_t j = i + 2; j < M; ++j) {
            if (i == 0 && j == M - 1) {
                continue;  // the closing segment shares the first point
            }
            const std::size_t j1 = (j + 1) % M;
            const double Cx = P[2 * j], Cy = P[2 * j + 1];
            const double Dx = P[2 * j1], Dy = P[2 * j1 + 1];
            const double den = (Ax - Bx) * (Cy - Dy) - (Ay - By) * (Cx - Dx);
            if (std::abs(den) < 1e-12) {
                continue;
            }
            const double t = ((Cy - Dy) * (Ax - Cx) - (Cx - Dx) * (Ay - Cy)) / den;
            if (t <= 1e-12 || t >= 0.999999999999) {
                continue;
            }
            const double w = ((Ay - By) * (Ax - Cx) - (Ax - Bx) * (Ay - Cy)) / den;
            if (w <= 1e-12 || w >= 0.999999999999) {
                continue;
            }
            const double zi = depth[i] + (depth[i1] - depth[i]) * t;
            const double zj = depth[j] + (depth[j1] - depth[j]) * w;
            if (depth_tol > std::abs(zi - zj)) {
                continue;
            }
            double c = ((Dx - Cx) * (Bx - Ax) + (Dy - Cy) * (By - Ay)) /
                       ((std::hypot(Bx - Ax, By - Ay) + 1e-18) *
                        (std::hypot(Dx - Cx, Dy - Cy) + 1e-18));
            if (c > -1.0 && c < 1.0) {
                c = std::abs(c);
            } else {
                c = 1.0;
            }
            const double angle = std::acos(c) * 180.0 / kPi;
            if (min_angle_deg > angle) {
                continue;
            }
            crossings.push_back({i, j, t, w, zi > zj});
        }
    }
    if (crossings.empty()) {
        throw std::runtime_error("No crossings detected (projection not generic).");
    }

    const std::size_t n = crossings.size();
    const double Md = static_cast<double>(M);
    std::vector<Event> events;
    events.reserve(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
        const Crossing& cr = crossings[k];
        events.push_back({(static_cast<double>(cr.i) + cr.t) / Md, k, cr.i_deeper, 0, 0});
        events.push_back({(static_cast<double>(cr.j) + cr.w) / Md, k, !cr.i_deeper, 0, 0});
    }
    // Positions that are not numbers (from non-finite coordinates) are ordered last so that
    // the comparison stays a strict weak order, which the sort needs to stay in bounds.
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.s < b.s || (std::isnan(b.s) && !std::isnan(a.s));
    });

    const std::size_t n_events = events.size();
    if (n_events > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error("PD validation failed (labels must appear exactly twice).");
    }
    const int two_n = static_cast<int>(n_events);
    // Position in `events` of the shallower and the deeper passage of every crossing.
    std::vector<std::size_t> shallow(n, n_events), deep(n, n_events);
    for (std::size_t e = 0; e < n_events; ++e) {
        Event& ev = events[e];
        ev.out_label = static_cast<int>(e) + 1;
        ev.in_label = e == 0 ? two_n : static_cast<int>(e);
        (ev.deeper ? deep : shallow)[ev.crossing] = e;
    }

    PDCode code;
    code.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (shallow[k] == n_events || deep[k] == n_events) {
            continue;
        }
        const Event& lo = events[shallow[k]];
        const Event& hi = events[deep[k]];
        const std::array<int, 4> entry = {lo.in_label, hi.in_label, lo.out_label, hi.out_label};
        if (entry[0] > 0 && entry[1] > 0 && entry[2] > 0 && entry[3] > 0) {
            code.push_back(entry);
        }
    }

    std::vector<int> count(n_events + 1, 0);
    for (const auto& entry : code) {
        for (const int label : entry) {
            if (label >= 1 && label <= two_n) {
                ++count[static_cast<std::size_t>(label)];
            }
        }
    }
    for (std::size_t label = 1; label <= n_events; ++label) {
        if (count[label] != 2) {
            throw std::runtime_error("PD validation failed (labels must appear exactly twice).");
        }
    }
    return code;
}

}  // namespace

int KnotDynamics::estimate_crossing_number(const Polyline& points, int directions, int seed) {
    const std::size_t M = points.size();
    // M*M as the starting value; saturated so that huge inputs cannot overflow an int.
    const long long start = static_cast<long long>(M) * static_cast<long long>(M);
    long long result = std::min<long long>(start, INT_MAX);

    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    std::normal_distribution<double> normal;
    std::vector<double> P(2 * M);
    for (int dir = 0; dir < directions; ++dir) {
        const Frame f = random_frame(gen, normal, 1e-12, false);
        for (std::size_t k = 0; k < M; ++k) {
            P[2 * k] = dot(points[k], f.u);
            P[2 * k + 1] = dot(points[k], f.v);
        }
        long long count = 0;
        for (std::size_t i = 0; i < M; ++i) {
            const std::size_t i1 = (i + 1) % M;
            const double Ax = P[2 * i], Ay = P[2 * i + 1];
            const double Bx = P[2 * i1], By = P[2 * i1 + 1];
            for (std::size_t j = i + 2; j < M; ++j) {
                if (i == 0 && j == M - 1) {
                    continue;
                }
                const std::size_t j1 = (j + 1) % M;
                const double Cx = P[2 * j], Cy = P[2 * j + 1];
                const double Dx = P[2 * j1], Dy = P[2 * j1 + 1];
                if (orient(Ax, Ay, Bx, By, Cx, Cy) * orient(Ax, Ay, Bx, By, Dx, Dy) < 0 &&
                    orient(Cx, Cy, Dx, Dy, Bx, By) * orient(Cx, Cy, Dx, Dy, Ax, Ay) < 0) {
                    ++count;
                }
            }
        }
        result = std::min(result, count);
    }
    return static_cast<int>(result);
}

PDCode KnotDynamics::pd_from_curve(const Polyline& points, int tries, unsigned int seed,
                                   double min_angle_deg, double depth_tol) {
    const std::size_t M = points.size();
    if (M < 4) {
        throw std::invalid_argument("pd_from_curve: need at least 4 points");
    }
    std::mt19937 gen(static_cast<std::uint32_t>(seed));
    PDCode best;
    long long best_count = -1;
    std::vector<double> P(2 * M);
    std::vector<double> depth(M);
    for (int attempt = 0; attempt < tries; ++attempt) {
        // A fresh distribution per try: a deviate kept in reserve does not carry over.
        std::normal_distribution<double> normal;
        const Frame f = random_frame(gen, normal, 1e-18, true);
        for (std::size_t k = 0; k < M; ++k) {
            P[2 * k] = dot(points[k], f.u);
            P[2 * k + 1] = dot(points[k], f.v);
            depth[k] = dot(points[k], f.d);
        }
        try {
            PDCode code = build_pd_from_projection(P, depth, min_angle_deg, depth_tol);
            const long long count = static_cast<long long>(code.size());
            if (count > best_count) {
                best = std::move(code);
                best_count = count;
            }
        } catch (...) {
            // This projection gave no usable code; the next direction may.
        }
    }
    if (best_count < 0) {
        throw std::runtime_error("Failed to extract PD from any projection.");
    }
    return best;
}

}  // namespace orv
