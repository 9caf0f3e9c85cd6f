// Polyline energy kernels over a flat point buffer.
#include "halvane_kernels.hpp"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// 4*pi, the divisor that normalises the writhe double sum.
constexpr double kFourPi = 12.566370614359172;

// Segment vector t_i = P_((i+1) mod N) - P_i.
inline void segment(const double* p, std::size_t N, std::size_t i, double t[3]) {
    // The last segment wraps back to point 0, so N points make a closed loop of N segments; for
    // example with N = 4, i = 3 joins P_3 to P_0.
    const std::size_t n = (i + 1 == N) ? 0 : i + 1;
    t[0] = p[3 * n] - p[3 * i];
    t[1] = p[3 * n + 1] - p[3 * i + 1];
    t[2] = p[3 * n + 2] - p[3 * i + 2];
}

}  // namespace

double trefoil_neumann_self_energy(const double* points, std::size_t N, double a) {
    if (N < 2) return 0.0;
    const double a2 = a * a;
    double sum = 0.0;
    // Each unordered pair i < j is visited once and its term doubled to stand for both orders; the
    // diagonal i == j is left out.
    for (std::size_t i = 0; i + 1 < N; ++i) {
        double ti[3];
        segment(points, N, i, ti);
        for (std::size_t j = i + 1; j < N; ++j) {
            double tj[3];
            segment(points, N, j, tj);
            // The separation is taken between the two segments' start points. A nonzero a keeps
            // the root positive when those points coincide.
            const double rx = points[3 * j] - points[3 * i];
            const double ry = points[3 * j + 1] - points[3 * i + 1];
            const double rz = points[3 * j + 2] - points[3 * i + 2];
            const double dot = tj[0] * ti[0] + tj[1] * ti[1] + tj[2] * ti[2];
            sum += (dot / std::sqrt(rx * rx + ry * ry + rz * rz + a2)) * 2.0;
        }
    }
    return sum;
}

double trefoil_core_repulsion(const double* points, std::size_t N, double a) {
    if (N < 3) return 0.0;
    const double two_a = a + a;
    double sum = 0.0;
    // A nonzero a keeps the root positive when points coincide.
    auto pair = [&](std::size_t i, std::size_t j) {
        const double dx = points[3 * j] - points[3 * i];
        const double dy = points[3 * j + 1] - points[3 * i + 1];
        const double dz = points[3 * j + 2] - points[3 * i + 2];
        const double d = std::sqrt(dz * dz + (dx * dx + dy * dy));
        // Flooring d at 1e-30 avoids division by zero for coincident points. The s > 0.1 test
        // keeps only pairs closer than 20a, since farther terms would be below 1e-12.
        const double s = two_a / std::max(d, 1e-30);
        if (s > 0.1) sum = std::pow(s, 12) + sum;
    };
    // Point N-1 is the cyclic neighbour of point 0, so j stops at N-2 here, and later rows start
    // at i+2. For example N = 5 gives the pairs (0,2), (0,3), (1,3), (1,4) and (2,4).
    for (std::size_t j = 2; j + 2 <= N; ++j) pair(0, j);
    for (std::size_t i = 1; i + 3 <= N; ++i) {
        for (std::size_t j = i + 2; j < N; ++j) pair(i, j);
    }
    return sum;
}

// Sums all N segment lengths, including the closing segment from P_{N-1} to P_0.
double trefoil_polyline_length(const double* points, std::size_t N) {
    if (N < 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        double t[3];
        segment(points, N, i, t);
        sum += std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    }
    return sum;
}

// This is a regularised discrete Gauss integral. Each pair adds (t_i x t_j) . r / (|r|^2 +
// a^2)^{3/2}, with r = P_j - P_i, doubled for the mirror pair; the total is then divided by 4 pi.
double trefoil_writhe_reg(const double* points, std::size_t N, double a) {
    if (N < 2) return 0.0;
    const double a2 = a * a;
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        double ti[3];
        segment(points, N, i, ti);
        for (std::size_t j = i + 1; j < N; ++j) {
            double tj[3];
            segment(points, N, j, tj);
            const double rx = points[3 * j] - points[3 * i];
            const double ry = points[3 * j + 1] - points[3 * i + 1];
            const double rz = points[3 * j + 2] - points[3 * i + 2];
            const double cx = ti[1] * tj[2] - ti[2] * tj[1];
            const double cy = ti[2] * tj[0] - ti[0] * tj[2];
            const double cz = ti[0] * tj[1] - ti[1] * tj[0];
            const double u = std::sqrt(rz * rz + (rx * rx + ry * ry) + a2);
            sum += ((cx * rx + cy * ry) + cz * rz) * 2.0 / (u * (u * u));
        }
    }
    return sum / kFourPi;
}

// Uses the Menger curvature at each vertex from its cyclic neighbours: 2|A x B| / (|A| |B| |C|),
// the reciprocal of the circumradius of the three points.
double trefoil_curvature_penalty_menger(const double* points, std::size_t N) {
    if (N < 2) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t ip = (i + N - 1) % N, in = (i + 1) % N;
        const double* P = points + 3 * i;
        const double* Pp = points + 3 * ip;
        const double* Pn = points + 3 * in;
        const double A[3] = {P[0] - Pp[0], P[1] - Pp[1], P[2] - Pp[2]};
        const double B[3] = {Pn[0] - P[0], Pn[1] - P[1], Pn[2] - P[2]};
        const double C[3] = {Pn[0] - Pp[0], Pn[1] - Pp[1], Pn[2] - Pp[2]};
        const double l1 = std::sqrt(A[0] * A[0] + A[1] * A[1] + A[2] * A[2]);
        const double l2 = std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
        const double l3 = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
        double kappa2 = 0.0;
        // A vertex with a near-zero side contributes zero curvature. This covers N = 2, where both
        // neighbours are the same point and C vanishes.
        if (l1 > 1e-20 && l2 > 1e-20 && l3 > 1e-20) {
            const double cx = A[1] * B[2] - A[2] * B[1];
            const double cy = A[2] * B[0] - A[0] * B[2];
            const double cz = A[0] * B[1] - A[1] * B[0];
            const double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
            const double kappa = (cross * 2.0) / (l3 * (l1 * l2));
            kappa2 = kappa * kappa;
        }
        // Weighting by half the two adjacent segment lengths makes the sum approximate the
        // integral of kappa^2 ds. For example, an equilateral triangle of side 1 has kappa =
        // sqrt(3) at each vertex and weight 1, so the sum is 9.
        sum += ((l1 + l2) * 0.5) * kappa2;
    }
    return sum;
}

}  // namespace orv
