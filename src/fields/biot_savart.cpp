// Biot-Savart velocities of filaments, grid vorticity and helicity invariants.
//
// Every loop below keeps, for each output value, the order of summation of the defining
// formula, so results are reproducible bit for bit against a plain scalar evaluation.
// Speed comes from blocking and from evaluating independent output values side by side,
// never from reassociating a sum.
#include "fields/biot_savart.hpp"

#include "common/interrupt.hpp"
#include "common/simd_lanes.hpp"
#include "common/vec3_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace orv {

namespace {

constexpr double kEightPi = 25.132741228718345;
// Added to |R|^3 (not to |R|^2) so a point on a segment midpoint gets a zero contribution.
constexpr double kVelocitySoftening = 1e-12;
// Nodes closer than this to the evaluation point are left out of `velocity`.
constexpr double kNodeExclusion = 1e-6;

// Points of the velocity evaluation are processed in blocks that stay in L1 cache while
// every segment of the curve passes over them (six doubles per point). A multiple of every
// lane count, so a padded block never outgrows its buffers.
constexpr std::size_t kPointBlock = 256;
// Segments reach the vector code in chunks of this many, so a long call can be interrupted
// between chunks; each point still sees the segments in curve order.
constexpr std::size_t kSegmentChunk = 1024;

// Linear passes (sums over a list, copies) run in blocks of this many entries with a
// chance to poll for Ctrl-C between blocks.
constexpr std::size_t kSumBlock = 4096;

// Appends `count` zero vectors in blocks, polling between them.
void append_zeros(std::vector<Vec3>& out, std::size_t count, InterruptPacer& pacer) {
    while (count > 0) {
        const std::size_t n = std::min(count, kSumBlock);
        out.insert(out.end(), n, Vec3{0.0, 0.0, 0.0});
        pacer.add(n);
        count -= n;
    }
}

// Saturates instead of wrapping (three factors up to 2^31 overflow 64 bits); callers only
// compare the result with a bound.
std::size_t grid_size(const std::array<int, 3>& dims) {
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) return 0;
    const std::size_t xy = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
    const auto z = static_cast<std::size_t>(dims[2]);
    if (xy > std::numeric_limits<std::size_t>::max() / z) {
        return std::numeric_limits<std::size_t>::max();
    }
    return xy * z;
}

// Grid index arithmetic is done in 32-bit ints; refuse grids whose size does not fit.
void require_grid(const char* who, std::size_t field_size, const std::array<int, 3>& dims) {
    const std::size_t n = grid_size(dims);
    if (n > static_cast<std::size_t>(2147483647)) {
        throw std::invalid_argument(std::string(who) +
                                    ": grid dimensions nx*ny*nz must stay below 2^31");
    }
    if (field_size < n) {
        throw std::invalid_argument(
            std::string(who) + ": field holds " + std::to_string(field_size) +
            " values but the grid dimensions need nx*ny*nz = " + std::to_string(n));
    }
}

// First index whose cutoff is not less than d. Written out rather than std::lower_bound
// because the cutoffs come unsorted from the caller and must still give a defined answer.
inline std::size_t first_not_less(const double* c, std::size_t m, double d) {
    std::size_t lo = 0, hi = m;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (c[mid] < d) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

}  // namespace

namespace {

// Velocity block buffers, padded with zero points up to a multiple of the lane count; a
// padding point gets computed and dropped. Each row is 64 bytes longer than the block, so
// the six rows start at different offsets modulo 4 KiB: otherwise a store to u[k] and the
// next load of p[k + lanes] look alike to the processor's memory disambiguation and the
// load waits for the store ("4K aliasing").
constexpr std::size_t kRow = kPointBlock + 8;
struct PointBlock {
    alignas(64) double px[kRow];
    alignas(64) double py[kRow];
    alignas(64) double pz[kRow];
    alignas(64) double ux[kRow];
    alignas(64) double uy[kRow];
    alignas(64) double uz[kRow];
    std::size_t padded;
};

// Segments outside, points inside: each point sees the segments in curve order. Every lane
// evaluates the scalar expression, so the width does not change a bit.
template <class L>
inline void velocity_block(PointBlock& b, const double* seg, std::size_t count) {
    using V = typename L::V;
    const V soft = L::set1(kVelocitySoftening);
    for (std::size_t i = 0; i < count; ++i) {
        const double* sg = seg + 6 * i;
        const V mx = L::set1(sg[0]), my = L::set1(sg[1]), mz = L::set1(sg[2]);
        const V lx = L::set1(sg[3]), ly = L::set1(sg[4]), lz = L::set1(sg[5]);
        for (std::size_t k = 0; k < b.padded; k += L::kLanes) {
            const V rx = L::load(b.px + k) - mx;
            const V ry = L::load(b.py + k) - my;
            const V rz = L::load(b.pz + k) - mz;
            const V q = rx * rx + ry * ry + rz * rz;
            // |R|^3 as q*sqrt(q) rather than pow(q, 1.5): within about one ulp of it
            // (the tests bound the difference) and it vectorises where pow does not.
            const V den = q * sqrt(q) + soft;
            L::store(b.ux + k, L::load(b.ux + k) + (ly * rz - lz * ry) / den);
            L::store(b.uy + k, L::load(b.uy + k) + (lz * rx - lx * rz) / den);
            L::store(b.uz + k, L::load(b.uz + k) + (lx * ry - ly * rx) / den);
        }
    }
}

using VelocityFn = void (*)(PointBlock&, const double*, std::size_t);

ORV_LANES2_ENTRY void velocity_block2(PointBlock& b, const double* seg, std::size_t count) {
    velocity_block<simd::Lanes2>(b, seg, count);
}
// No eight-lane entry: each pair costs three divisions and a square root and little else,
// so the divider sets the pace, and eight-lane divisions (AVX-512) bring no more results per
// cycle than four-lane ones; measured, they ran some 5% slower than four lanes.
#if ORV_HAVE_WIDE_LANES
ORV_LANES4_ENTRY void velocity_block4(PointBlock& b, const double* seg, std::size_t count) {
    velocity_block<simd::Lanes4>(b, seg, count);
}
#endif

}  // namespace

std::vector<Vec3> BiotSavart::computeVelocity(const Polyline& curve, const Polyline& points,
                                              double circulation) {
    const std::size_t M = points.size();
    std::vector<Vec3> result(M, Vec3{0.0, 0.0, 0.0});
    const std::size_t N = curve.size();
    if (N <= 1 || M == 0) return result;

    // Segment data once, structure-of-arrays, so the inner loop reads contiguous memory.
    std::vector<double> seg(6 * N);
    for (std::size_t i = 0; i < N; ++i) {
        const Vec3& a = curve[i];
        const Vec3& b = curve[(i + 1) % N];
        seg[6 * i + 0] = (a[0] + b[0]) * 0.5;
        seg[6 * i + 1] = (a[1] + b[1]) * 0.5;
        seg[6 * i + 2] = (a[2] + b[2]) * 0.5;
        seg[6 * i + 3] = b[0] - a[0];
        seg[6 * i + 4] = b[1] - a[1];
        seg[6 * i + 5] = b[2] - a[2];
    }

    VelocityFn run = velocity_block2;
    std::size_t lanes = 2;
#if ORV_HAVE_WIDE_LANES
    if (simd::widest_lanes() >= 4) {
        run = velocity_block4;
        lanes = 4;
    }
#endif
    const double f = circulation / kFourPi;
    PointBlock blk;
    InterruptPacer pacer;
    for (std::size_t start = 0; start < M; start += kPointBlock) {
        const std::size_t nb = std::min(kPointBlock, M - start);
        blk.padded = (nb + lanes - 1) / lanes * lanes;
        for (std::size_t k = 0; k < blk.padded; ++k) {
            const bool real = k < nb;
            blk.px[k] = real ? points[start + k][0] : 0.0;
            blk.py[k] = real ? points[start + k][1] : 0.0;
            blk.pz[k] = real ? points[start + k][2] : 0.0;
            blk.ux[k] = 0.0;
            blk.uy[k] = 0.0;
            blk.uz[k] = 0.0;
        }
        for (std::size_t i0 = 0; i0 < N; i0 += kSegmentChunk) {
            const std::size_t count = std::min(kSegmentChunk, N - i0);
            run(blk, seg.data() + 6 * i0, count);
            pacer.add(blk.padded * count);
        }
        for (std::size_t k = 0; k < nb; ++k) {
            result[start + k] = Vec3{blk.ux[k] * f, blk.uy[k] * f, blk.uz[k] * f};
        }
    }
    return result;
}

std::vector<Vec3> BiotSavart::computeVelocity(const Polyline& curve, const Polyline& points) {
    return computeVelocity(curve, points, 1.0);
}

std::vector<Vec3> BiotSavart::computeVorticity(const std::vector<Vec3>& field,
                                               const std::array<int, 3>& dims, double h) {
    // The result grows plane by plane rather than being zero-filled at once: a fill of a
    // large grid would be one long step that no poll can break.
    std::vector<Vec3> result;
    result.reserve(field.size());
    InterruptPacer pacer;
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    if (nx <= 0 || ny <= 0 || nz <= 0) {
        append_zeros(result, field.size(), pacer);
        return result;
    }
    require_grid("compute_vorticity", field.size(), dims);

    // Periodic neighbours without i - 1 + nx, which could overflow for a dimension near 2^31.
    const double D = h + h;
    const std::size_t plane = static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    auto at = [&](int a, int b, int c) -> const Vec3& { return field[(a * ny + b) * nz + c]; };
    for (int i = 0; i < nx; ++i) {
        pacer.add(plane);
        result.resize(result.size() + plane);
        const int ip = (i + 1 == nx) ? 0 : i + 1, im = (i == 0) ? nx - 1 : i - 1;
        for (int j = 0; j < ny; ++j) {
            const int jp = (j + 1 == ny) ? 0 : j + 1, jm = (j == 0) ? ny - 1 : j - 1;
            for (int k = 0; k < nz; ++k) {
                const int kp = (k + 1 == nz) ? 0 : k + 1, km = (k == 0) ? nz - 1 : k - 1;
                Vec3& w = result[(i * ny + j) * nz + k];
                w[0] = (at(i, j, kp)[1] - at(i, j, km)[1]) / D -
                       (at(i, jp, k)[2] - at(i, jm, k)[2]) / D;
                w[1] = (at(ip, j, k)[2] - at(im, j, k)[2]) / D -
                       (at(i, j, kp)[0] - at(i, j, km)[0]) / D;
                w[2] = (at(i, jp, k)[0] - at(i, jm, k)[0]) / D -
                       (at(ip, j, k)[1] - at(im, j, k)[1]) / D;
            }
        }
    }
    // Entries past the grid stay zero.
    append_zeros(result, field.size() - result.size(), pacer);
    return result;
}

std::vector<Vec3> BiotSavart::extractInterior(const std::vector<Vec3>& field,
                                              const std::array<int, 3>& dims, int margin) {
    if (margin < 0) {
        throw std::invalid_argument("extract_interior: margin must be >= 0, got " +
                                    std::to_string(margin));
    }
    require_grid("extract_interior", field.size(), dims);
    std::vector<Vec3> result;
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    const long long ex = static_cast<long long>(nx) - 2LL * margin;
    const long long ey = static_cast<long long>(ny) - 2LL * margin;
    const long long ez = static_cast<long long>(nz) - 2LL * margin;
    if (ex <= 0 || ey <= 0 || ez <= 0) return result;

    result.reserve(static_cast<std::size_t>(ex * ey * ez));
    InterruptPacer pacer;
    for (int i = margin; i < nx - margin; ++i) {
        for (int j = margin; j < ny - margin; ++j) {
            // In size_t: the grid holds nx*ny*nz values, which may exceed the range of int.
            const std::size_t row = (static_cast<std::size_t>(i) * static_cast<std::size_t>(ny) +
                                     static_cast<std::size_t>(j)) *
                                    static_cast<std::size_t>(nz);
            result.insert(result.end(), field.begin() + static_cast<std::ptrdiff_t>(row + margin),
                          field.begin() + static_cast<std::ptrdiff_t>(row + nz - margin));
            pacer.add(static_cast<std::size_t>(ez));
        }
    }
    return result;
}

HelicityInvariants BiotSavart::computeInvariants(const std::vector<Vec3>& v,
                                                 const std::vector<Vec3>& w,
                                                 const std::vector<double>& r_sq) {
    if (w.size() < v.size()) {
        throw std::invalid_argument("compute_invariants: w has " + std::to_string(w.size()) +
                                    " entries but v has " + std::to_string(v.size()) +
                                    "; w must be at least as long as v");
    }
    if (r_sq.size() < w.size()) {
        throw std::invalid_argument("compute_invariants: r_sq has " + std::to_string(r_sq.size()) +
                                    " entries but w has " + std::to_string(w.size()) +
                                    "; r_sq must be at least as long as w");
    }
    // Summed in index order; the blocks only mark where a poll may fall.
    InterruptPacer pacer;
    double h_charge = 0.0;
    for (std::size_t i0 = 0; i0 < v.size(); i0 += kSumBlock) {
        const std::size_t end = std::min(v.size(), i0 + kSumBlock);
        for (std::size_t i = i0; i < end; ++i) {
            h_charge += dot(v[i], w[i]);
        }
        pacer.add(end - i0);
    }
    double h_mass = 0.0;
    for (std::size_t i0 = 0; i0 < w.size(); i0 += kSumBlock) {
        const std::size_t end = std::min(w.size(), i0 + kSumBlock);
        for (std::size_t i = i0; i < end; ++i) {
            const double s = norm(w[i]);
            h_mass += s * s * r_sq[i];
        }
        pacer.add(end - i0);
    }
    const double a_mu = (h_charge / h_mass - 1.0) * 0.5;
    return HelicityInvariants{h_charge, h_mass, a_mu};
}

namespace {

// Nodes per chunk of the single-point velocity (a few tenths of a millisecond of work).
constexpr std::size_t kNodeChunk = std::size_t{1} << 16;

// Adds the contributions of nodes [j0, j1) to u, in node order. The running sums and the
// list addresses live in locals, which the compiler keeps in registers (a library call on
// the rare sqrt error path would otherwise make it reload them every node).
inline void add_node_velocities(const Vec3& r, const Vec3* X, const Vec3* T, double circulation,
                                std::size_t j0, std::size_t j1, Vec3& out) {
    const double r0 = r[0], r1 = r[1], r2 = r[2];
    double u0 = out[0], u1 = out[1], u2 = out[2];
    for (std::size_t j = j0; j < j1; ++j) {
        const double rx = r0 - X[j][0];
        const double ry = r1 - X[j][1];
        const double rz = r2 - X[j][2];
        const double d = std::sqrt(rx * rx + ry * ry + rz * rz);
        if (d > kNodeExclusion) {
            const double g = circulation / (d * d * d);
            const Vec3& t = T[j];
            u0 += ((t[1] * rz - t[2] * ry) * kInvFourPi) * g;
            u1 += ((t[2] * rx - t[0] * rz) * kInvFourPi) * g;
            u2 += ((t[0] * ry - t[1] * rx) * kInvFourPi) * g;
        }
    }
    out = Vec3{u0, u1, u2};
}

}  // namespace

Vec3 BiotSavart::velocity(const Vec3& r, const Polyline& X, const std::vector<Vec3>& T,
                          double circulation) {
    if (T.size() < X.size()) {
        throw std::invalid_argument("biot_savart_velocity: " + std::to_string(T.size()) +
                                    " line elements for " + std::to_string(X.size()) +
                                    " nodes; need at least one per node");
    }
    Vec3 u{0.0, 0.0, 0.0};
    // A filament of up to one chunk (the common case: callers that loop over many points
    // pace themselves) takes the plain loop; a longer one runs chunk by chunk, nodes still
    // in order, with a chance to poll between chunks.
    if (X.size() <= kNodeChunk) {
        add_node_velocities(r, X.data(), T.data(), circulation, 0, X.size(), u);
        return u;
    }
    InterruptPacer pacer;
    for (std::size_t j0 = 0; j0 < X.size(); j0 += kNodeChunk) {
        const std::size_t end = std::min(X.size(), j0 + kNodeChunk);
        add_node_velocities(r, X.data(), T.data(), circulation, j0, end, u);
        pacer.add(4 * (end - j0));
    }
    return u;
}

namespace {

// First index whose cutoff is not less than d, for a non-decreasing list: a fixed number
// of conditional moves. Any correct binary search gives the same index on sorted input.
inline std::size_t first_not_less_sorted(const double* c, std::size_t m, double d) {
    const double* base = c;
    std::size_t n = m;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = (base[half] < d) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - c) + (*base < d ? 1 : 0);
}

// Pairs are evaluated in chunks of this many partners j: first the distances and energies
// two at a time, then a scalar pass that adds them to the accumulators in pair order.
constexpr std::size_t kScanChunk = 256;

// The pair loop of the cutoff scan. `s` holds the M cutoffs at s[1..M] between the
// sentinels s[0] = -inf and s[M+1] = +inf. With sorted cutoffs the index k of the previous
// pair is tried first and then its neighbours (distances along a filament change slowly,
// so k mostly stays put or moves by one), before a full binary search; unsorted cutoffs
// always take the plain binary search, whose probe sequence then defines the answer.
template <bool Sorted>
void cutoff_pairs(const double* X, const double* T, const double* ds, std::size_t N,
                  const double* s, std::size_t M, double* acc) {
    using namespace simd;
    const double* cut = s + 1;
    double acc0 = acc[0];
    // acc[k] of the current k lives in a register while consecutive pairs share k.
    std::size_t k = 0;
    double run = acc[0];
    alignas(16) double dbuf[kScanChunk];
    alignas(16) double ebuf[kScanChunk];
    InterruptPacer pacer;
    for (std::size_t i = 0; i < N; ++i) {
        pacer.add(N);
        const double xi = X[3 * i], yi = X[3 * i + 1], zi = X[3 * i + 2];
        const double tix = T[3 * i], tiy = T[3 * i + 1], tiz = T[3 * i + 2];
        const double dsi = ds[i];
        const V2 vxi = set1(xi), vyi = set1(yi), vzi = set1(zi);
        const V2 vtix = set1(tix), vtiy = set1(tiy), vtiz = set1(tiz), vdsi = set1(dsi);
        for (std::size_t j0 = 0; j0 < N; j0 += kScanChunk) {
            const std::size_t nb = std::min(kScanChunk, N - j0);
            const double* Xj = X + 3 * j0;
            const double* Tj = T + 3 * j0;
            const double* dsj = ds + j0;
            std::size_t j = 0;
            for (; j + 1 < nb; j += 2) {
                V2 x, y, z, tx, ty, tz;
                load_points2(Xj + 3 * j, x, y, z);
                load_points2(Tj + 3 * j, tx, ty, tz);
                const V2 dx = x - vxi, dy = y - vyi, dz = z - vzi;
                const V2 d = sqrt(dx * dx + dy * dy + dz * dz);
                storeu(dbuf + j, d);
                storeu(ebuf + j, ((tx * vtix + ty * vtiy + tz * vtiz) / d) * vdsi * loadu(dsj + j));
            }
            for (; j < nb; ++j) {
                const double dx = Xj[3 * j] - xi, dy = Xj[3 * j + 1] - yi, dz = Xj[3 * j + 2] - zi;
                const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                dbuf[j] = d;
                ebuf[j] = ((Tj[3 * j] * tix + Tj[3 * j + 1] * tiy + Tj[3 * j + 2] * tiz) / d) *
                          dsi * dsj[j];
            }
            for (j = 0; j < nb; ++j) {
                const double d = dbuf[j];
                // d > 0 exactly when d^2 > 0: this drops the pair j == i, coincident
                // points and NaN distances.
                if (!(d > 0.0)) continue;
                std::size_t nk = k;
                if (Sorted) {
                    if (s[k + 1] < d) {
                        nk = !(s[k + 2] < d) ? k + 1 : first_not_less_sorted(cut, M, d);
                    } else if (!(s[k] < d)) {
                        nk = (s[k - 1] < d) ? k - 1 : first_not_less_sorted(cut, M, d);
                    }
                } else {
                    nk = first_not_less(cut, M, d);
                }
                if (nk != k) {
                    acc[k] = run;
                    k = nk;
                    run = acc[k];
                }
                if (k == 0) continue;
                const double e = ebuf[j];
                acc0 += e;
                run -= e;
            }
        }
    }
    acc[k] = run;
    acc[0] = acc0;  // after the line above: k may be 0, whose slot acc0 owns
}

}  // namespace

std::vector<double> bs_cutoff_energy_scan(const double* X, const double* T, const double* ds,
                                          std::size_t N, const double* a, std::size_t M) {
    std::vector<double> out(M, 0.0);
    if (M == 0) return out;
    std::vector<double> s(M + 2);
    s[0] = -std::numeric_limits<double>::infinity();
    std::copy(a, a + M, s.begin() + 1);
    s[M + 1] = std::numeric_limits<double>::infinity();
    std::vector<double> acc(M + 1, 0.0);

    bool sorted = true;  // NaN cutoffs fail the test and take the general search
    for (std::size_t m = 1; m < M; ++m) sorted = sorted && (s[m] <= s[m + 1]);
    if (sorted) {
        cutoff_pairs<true>(X, T, ds, N, s.data(), M, acc.data());
    } else {
        cutoff_pairs<false>(X, T, ds, N, s.data(), M, acc.data());
    }

    double run = 0.0;
    for (std::size_t m = 0; m < M; ++m) {
        run += acc[m];
        out[m] = run / kEightPi;
    }
    return out;
}

}  // namespace orv
