// Polyline energy kernels over a flat point buffer.
#include "fields/halvane_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "common/interrupt.hpp"
#include "common/simd2.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

// Segment vector t_i = P_((i+1) mod N) - P_i.
inline void segment(const double* p, std::size_t N, std::size_t i, double t[3]) {
    // The last vertex's successor is vertex 0, so segment N-1 is the closing segment back to P_0;
    // with N = 4, i = 3 gives t = P_0 - P_3.
    const std::size_t n = (i + 1 == N) ? 0 : i + 1;
    t[0] = p[3 * n] - p[3 * i];
    t[1] = p[3 * n + 1] - p[3 * i + 1];
    t[2] = p[3 * n + 2] - p[3 * i + 2];
}

// The linear measures run over the vertices in blocks of this many (a power of two) with a
// chance to poll for Ctrl-C between blocks; the terms are still added in vertex order.
constexpr std::size_t kLinearBlock = 4096;

}  // namespace

// Sums 2 (t_i . t_j) / sqrt(|P_j - P_i|^2 + a^2) over pairs i < j, where i covers the open
// segments 0..N-2 and j covers 1..N-1, including the closing segment; each pair is counted once
// and doubled, and i = j is left out.
double trefoil_neumann_self_energy(const double* points, std::size_t N, double a) {
    using namespace simd;
    // Fewer than two points have no segment pair, so the sum is zero.
    if (N < 2) return 0.0;
    const double a2 = a * a;
    const V2 va2 = set1(a2), two = set1(2.0);
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        // Each row is charged its N - i pairs, so longer rows count for more toward the next poll.
        pacer.add(N - i);
        const double* pi = points + 3 * i;
        const double tix = pi[3] - pi[0], tiy = pi[4] - pi[1], tiz = pi[5] - pi[2];
        const V2 vxi = set1(pi[0]), vyi = set1(pi[1]), vzi = set1(pi[2]);
        const V2 vtix = set1(tix), vtiy = set1(tiy), vtiz = set1(tiz);
        std::size_t j = i + 1;
        // Two pairs per step while both segments j and j+1 end inside the buffer; the
        // terms still enter the sum one at a time, in pair order.
        for (; j + 2 < N; j += 2) {
            // The first loads hold points j and j+1, the second j+1 and j+2, so tx is segments j
            // and j+1 taken without wrap. Example with N = 6 and i = 0: the steps cover j = 1,2
            // and 3,4, and j = 5 falls to the tail.
            V2 x0, y0, z0, x1, y1, z1;
            load_points2(points + 3 * j, x0, y0, z0);
            load_points2(points + 3 * j + 3, x1, y1, z1);
            const V2 tx = x1 - x0, ty = y1 - y0, tz = z1 - z0;
            const V2 rx = x0 - vxi, ry = y0 - vyi, rz = z0 - vzi;
            const V2 dot = tx * vtix + ty * vtiy + tz * vtiz;
            const V2 term = (dot / sqrt(rx * rx + ry * ry + rz * rz + va2)) * two;
            // The low lane and then the high lane are added to the scalar sum separately, so the
            // result matches adding the terms one at a time in j order.
            sum += lo(term);
            sum += hi(term);
        }
        // At most one or two partners remain; segment() makes j = N-1 use the closing segment P_0
        // - P_(N-1).
        for (; j < N; ++j) {
            double tj[3];
            segment(points, N, j, tj);
            const double rx = points[3 * j] - pi[0];
            const double ry = points[3 * j + 1] - pi[1];
            const double rz = points[3 * j + 2] - pi[2];
            const double dot = tj[0] * tix + tj[1] * tiy + tj[2] * tiz;
            sum += (dot / std::sqrt(rx * rx + ry * ry + rz * rz + a2)) * 2.0;
        }
    }
    return sum;
}

// Adds (2a / d)^12 over vertex pairs at cyclic index distance of at least 2, each pair once, where
// d is their distance; pairs with 2a/d <= 0.1 add nothing. Example with a = 0.05: d = 0.5 gives s
// = 0.2 and adds about 4.1e-9, while d = 1 gives s = 0.1 and adds nothing.
double trefoil_core_repulsion(const double* points, std::size_t N, double a) {
    using namespace simd;
    // With fewer than three points, no pair is two steps apart.
    if (N < 3) return 0.0;
    const double two_a = a + a;
    const V2 vtwo_a = set1(two_a), floor = set1(1e-30), cut = set1(0.1);
    double sum = 0.0;
    // Pairs (i, j) with cyclic index distance >= 2: j from i+2, and for i = 0 the pair
    // (0, N-1) is adjacent through the closing segment.
    InterruptPacer pacer;
    for (std::size_t i = 0; i + 2 < N; ++i) {
        pacer.add(N - i);
        const double* pi = points + 3 * i;
        const V2 vxi = set1(pi[0]), vyi = set1(pi[1]), vzi = set1(pi[2]);
        const std::size_t j_end = (i == 0) ? N - 1 : N;  // one past the last partner
        std::size_t j = i + 2;
        for (; j + 1 < j_end; j += 2) {
            V2 x, y, z;
            load_points2(points + 3 * j, x, y, z);
            const V2 dx = x - vxi, dy = y - vyi, dz = z - vzi;
            const V2 d = sqrt(dz * dz + (dx * dx + dy * dy));
            // The 1e-30 floor keeps coincident points from dividing by zero; such a pair gives s =
            // 2a/1e-30, whose twelfth power can overflow to infinity.
            const V2 s = vtwo_a / max_floor(d, floor);
            // As the tests below use it, bit 1 marks the low lane and bit 2 the high lane; pow
            // stays scalar and the lanes enter in j order.
            const int hit = greater_mask(s, cut);
            if (hit != 0) {
                if (hit & 1) sum = std::pow(lo(s), 12) + sum;
                if (hit & 2) sum = std::pow(hi(s), 12) + sum;
            }
        }
        for (; j < j_end; ++j) {
            const double dx = points[3 * j] - pi[0];
            const double dy = points[3 * j + 1] - pi[1];
            const double dz = points[3 * j + 2] - pi[2];
            const double d = std::sqrt(dz * dz + (dx * dx + dy * dy));
            const double s = two_a / std::max(d, 1e-30);
            if (s > 0.1) sum = std::pow(s, 12) + sum;
        }
    }
    return sum;
}

// Length of the closed polyline over all N segments, including the closing one. Example: four
// corners of a unit square give 4, and two points give twice their distance.
double trefoil_polyline_length(const double* points, std::size_t N) {
    if (N < 2) return 0.0;
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i0 = 0; i0 < N; i0 += kLinearBlock) {
        const std::size_t end = std::min(N, i0 + kLinearBlock);
        for (std::size_t i = i0; i < end; ++i) {
            double t[3];
            segment(points, N, i, t);
            sum += std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        }
        pacer.add(end - i0);
    }
    return sum;
}

// Over the same pairs as the Neumann sum, adds 2 ((t_i x t_j) . (P_j - P_i)) / (|P_j - P_i|^2 +
// a^2)^(3/2), then divides by 4 pi. For j = i+1, P_j - P_i is t_i itself, so the triple product
// vanishes up to rounding.
double trefoil_writhe_reg(const double* points, std::size_t N, double a) {
    using namespace simd;
    if (N < 2) return 0.0;
    const double a2 = a * a;
    const V2 va2 = set1(a2), two = set1(2.0);
    double sum = 0.0;
    InterruptPacer pacer;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        pacer.add(N - i);
        const double* pi = points + 3 * i;
        const double tix = pi[3] - pi[0], tiy = pi[4] - pi[1], tiz = pi[5] - pi[2];
        const V2 vxi = set1(pi[0]), vyi = set1(pi[1]), vzi = set1(pi[2]);
        const V2 vtix = set1(tix), vtiy = set1(tiy), vtiz = set1(tiz);
        std::size_t j = i + 1;
        for (; j + 2 < N; j += 2) {
            V2 x0, y0, z0, x1, y1, z1;
            load_points2(points + 3 * j, x0, y0, z0);
            load_points2(points + 3 * j + 3, x1, y1, z1);
            const V2 tx = x1 - x0, ty = y1 - y0, tz = z1 - z0;
            const V2 rx = x0 - vxi, ry = y0 - vyi, rz = z0 - vzi;
            const V2 cx = vtiy * tz - vtiz * ty;
            const V2 cy = vtiz * tx - vtix * tz;
            const V2 cz = vtix * ty - vtiy * tx;
            // Grouped as in the scalar tail (z first, then x and y, then a^2), so both paths round
            // alike.
            const V2 u = sqrt(rz * rz + (rx * rx + ry * ry) + va2);
            const V2 term = ((cx * rx + cy * ry) + cz * rz) * two / (u * (u * u));
            sum += lo(term);
            sum += hi(term);
        }
        for (; j < N; ++j) {
            double tj[3];
            segment(points, N, j, tj);
            const double rx = points[3 * j] - pi[0];
            const double ry = points[3 * j + 1] - pi[1];
            const double rz = points[3 * j + 2] - pi[2];
            const double cx = tiy * tj[2] - tiz * tj[1];
            const double cy = tiz * tj[0] - tix * tj[2];
            const double cz = tix * tj[1] - tiy * tj[0];
            const double u = std::sqrt(rz * rz + (rx * rx + ry * ry) + a2);
            sum += ((cx * rx + cy * ry) + cz * rz) * 2.0 / (u * (u * u));
        }
    }
    return sum / kFourPi;
}

// Over every vertex and its cyclic neighbours, sums kappa^2 weighted by the mean of the two
// adjacent segment lengths, with kappa = 2 |A x B| / (|A| |B| |C|). Example: a unit-square corner
// has |A x B| = 1, |A| = |B| = 1 and |C| = sqrt 2, so kappa^2 = 2 and the term is 2; the whole
// square gives 8.
double trefoil_curvature_penalty_menger(const double* points, std::size_t N) {
    using namespace simd;
    // With N = 2, both vertices see C = 0, so the result is 0.
    if (N < 2) return 0.0;
    double sum = 0.0;
    auto vertex = [&](std::size_t i) {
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
        // A side of length at most 1e-20 leaves the vertex's kappa^2 at zero instead of dividing
        // by it; collinear points reach zero through the cross product.
        if (l1 > 1e-20 && l2 > 1e-20 && l3 > 1e-20) {
            const double cx = A[1] * B[2] - A[2] * B[1];
            const double cy = A[2] * B[0] - A[0] * B[2];
            const double cz = A[0] * B[1] - A[1] * B[0];
            const double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
            const double kappa = (cross * 2.0) / (l3 * (l1 * l2));
            kappa2 = kappa * kappa;
        }
        sum += ((l1 + l2) * 0.5) * kappa2;
    };
    // Vertex 0 and the last vertices wrap around the buffer; the rest go two at a time,
    // each lane a vertex, their terms added in vertex order.
    vertex(0);
    // The vector loop runs over odd i while i + 2 < N, so next neighbour P_(i+2) lies in the
    // buffer without wrap. The tail takes the rest, including vertex N-1, whose next neighbour is
    // P_0.
    std::size_t i = 1;
    const V2 guard = set1(1e-20), half = set1(0.5), two = set1(2.0);
    InterruptPacer pacer;
    for (; i + 2 < N; i += 2) {
        // Charged once per block of vertices (i takes the odd values), four square roots and
        // two divisions per vertex pair.
        if (i % kLinearBlock == 1) pacer.add(4 * kLinearBlock);
        V2 xp, yp, zp, x, y, z, xn, yn, zn;
        load_points2(points + 3 * (i - 1), xp, yp, zp);
        load_points2(points + 3 * i, x, y, z);
        load_points2(points + 3 * (i + 1), xn, yn, zn);
        const V2 ax = x - xp, ay = y - yp, az = z - zp;
        const V2 bx = xn - x, by = yn - y, bz = zn - z;
        const V2 cx3 = xn - xp, cy3 = yn - yp, cz3 = zn - zp;
        const V2 l1 = sqrt(ax * ax + ay * ay + az * az);
        const V2 l2 = sqrt(bx * bx + by * by + bz * bz);
        const V2 l3 = sqrt(cx3 * cx3 + cy3 * cy3 + cz3 * cz3);
        const V2 cx = ay * bz - az * by;
        const V2 cy = az * bx - ax * bz;
        const V2 cz = ax * by - ay * bx;
        const V2 kappa = (sqrt(cx * cx + cy * cy + cz * cz) * two) / (l3 * (l1 * l2));
        // kappa^2 is kept only in lanes where all three lengths exceed 1e-20 and is zero
        // elsewhere, as in the scalar test; a lane's division by a tiny length is thus discarded.
        const V2 kappa2 = keep_if_all_greater(kappa * kappa, l1, l2, l3, guard);
        const V2 term = ((l1 + l2) * half) * kappa2;
        sum += lo(term);
        sum += hi(term);
    }
    // Vertices left over after the pairs go through the scalar path one by one, still in vertex
    // order.
    for (; i < N; ++i) vertex(i);
    return sum;
}

}  // namespace orv
