// Kernels of the tail surrogate. The terms of a block of segments are formed several at a
// time (four with AVX where the processor has it, otherwise two) with element-wise IEEE
// operations and no fused multiply-add, then added one by one in segment order: the same
// bits as the plain scalar loop of ParticleEvaluator::induced_velocity_bs_surrogate.
#include "particles/tail_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/simd_lanes.hpp"
#include "particles/particle_common.hpp"

namespace orv {
namespace particle_detail {

namespace {

// The terms of segments [j0, j0 + cnt) at x, written to t[0..cnt), t[64..), t[128..):
// L::kLanes segments at a time, the rest one by one. Element-wise IEEE operations only, so
// every lane width and the scalar rest give the same bits.
template <class L>
inline void segment_terms(const SegmentCache& sc, std::size_t j0, std::size_t cnt, const Vec3& x,
                          double* t) {
    using V = typename L::V;
    constexpr std::size_t W = L::kLanes;
    const double* mx = sc.mx.data() + j0;
    const double* my = sc.my.data() + j0;
    const double* mz = sc.mz.data() + j0;
    const double* lx = sc.dx.data() + j0;
    const double* ly = sc.dy.data() + j0;
    const double* lz = sc.dz.data() + j0;
    double* tx = t;
    double* ty = t + 64;
    double* tz = t + 128;
    const V X0 = L::set1(x[0]);
    const V X1 = L::set1(x[1]);
    const V X2 = L::set1(x[2]);
    const V soft = L::set1(kSoftening);
    const V one = L::set1(1.0);
    const V K = L::set1(kBsPrefactor);
    std::size_t i = 0;
    for (; i + W <= cnt; i += W) {
        const V rx = X0 - L::load(mx + i);
        const V ry = X1 - L::load(my + i);
        const V rz = X2 - L::load(mz + i);
        const V s = ((rx * rx + ry * ry) + rz * rz) + soft;
        const V f = (one / (s * sqrt(s))) * K;
        const V ax = L::load(lx + i);
        const V ay = L::load(ly + i);
        const V az = L::load(lz + i);
        L::store(tx + i, (ay * rz - az * ry) * f);
        L::store(ty + i, (az * rx - ax * rz) * f);
        L::store(tz + i, (ax * ry - ay * rx) * f);
    }
    for (; i < cnt; ++i) {
        const double rx = x[0] - mx[i];
        const double ry = x[1] - my[i];
        const double rz = x[2] - mz[i];
        const double s = ((rx * rx + ry * ry) + rz * rz) + kSoftening;
        const double f = (1.0 / (s * std::sqrt(s))) * kBsPrefactor;
        tx[i] = (ly[i] * rz - lz[i] * ry) * f;
        ty[i] = (lz[i] * rx - lx[i] * rz) * f;
        tz[i] = (lx[i] * ry - ly[i] * rx) * f;
    }
}

// The terms of one block of segments at ys[0..count), each point's into its own 192 slots
// of t. One entry per lane set: each carries its instruction set, the body is shared.
using TermsFn = void (*)(const SegmentCache&, std::size_t, std::size_t, const Vec3*, std::size_t,
                         double*);

ORV_LANES2_ENTRY void segment_terms2(const SegmentCache& sc, std::size_t j0, std::size_t cnt,
                                     const Vec3* ys, std::size_t count, double* t) {
    for (std::size_t q = 0; q < count; ++q) {
        segment_terms<simd::Lanes2>(sc, j0, cnt, ys[q], t + q * 192);
    }
}
#if ORV_HAVE_WIDE_LANES
ORV_LANES4_ENTRY void segment_terms4(const SegmentCache& sc, std::size_t j0, std::size_t cnt,
                                     const Vec3* ys, std::size_t count, double* t) {
    for (std::size_t q = 0; q < count; ++q) {
        segment_terms<simd::Lanes4>(sc, j0, cnt, ys[q], t + q * 192);
    }
}
#endif

TermsFn widest_segment_terms() {
#if ORV_HAVE_WIDE_LANES
    if (surrogate_lanes() == 4) return segment_terms4;
#endif
    return segment_terms2;
}

// vs[q] += sum over segments j in [b, e) of the softened midpoint Biot-Savart term at ys[q],
// added in increasing j. The terms of a block of segments are formed first (independently of
// one another) and then added one by one in order.
inline void add_segments(const SegmentCache& sc, std::size_t b, std::size_t e, const Vec3* ys,
                         std::size_t count, Vec3* vs) {
    static const TermsFn terms = widest_segment_terms();
    alignas(16) double t[kBatch * 192];
    for (std::size_t j0 = b; j0 < e; j0 += 64) {
        const std::size_t cnt = std::min<std::size_t>(64, e - j0);
        terms(sc, j0, cnt, ys, count, t);
        for (std::size_t i = 0; i < cnt; ++i) {
            for (std::size_t q = 0; q < count; ++q) {
                const double* tq = t + q * 192;
                vs[q][0] += tq[i];
                vs[q][1] += tq[64 + i];
                vs[q][2] += tq[128 + i];
            }
        }
    }
}

}  // namespace

// Four lanes wherever the processor runs them. Eight (AVX-512F) measured slower here: the
// divisions and square roots set the pace, and they are no cheaper per lane at that width.
std::size_t surrogate_lanes() {
    const std::size_t widest = simd::widest_lanes();
    if (widest == 1) return 1;
#if ORV_HAVE_WIDE_LANES
    if (widest >= 4) return 4;
#endif
    return 2;
}

std::vector<SegmentCache> build_segment_caches(const FilamentSet& fils) {
    std::vector<SegmentCache> out(fils.size());
    for (std::size_t k = 0; k < fils.size(); ++k) {
        const Polyline& P = fils[k];
        const std::size_t n = P.size();
        if (n < 2) continue;
        SegmentCache& sc = out[k];
        sc.active = true;
        sc.n = n;
        for (auto* arr : {&sc.mx, &sc.my, &sc.mz, &sc.dx, &sc.dy, &sc.dz}) arr->resize(n);
        const double L = closed_polyline_length(P);
        for (std::size_t j = 0; j < n; ++j) {
            const Vec3& a = P[j];
            const Vec3& b = P[(j + 1) % n];
            sc.dx[j] = b[0] - a[0];
            sc.dy[j] = b[1] - a[1];
            sc.dz[j] = b[2] - a[2];
            sc.mx[j] = (a[0] + b[0]) * 0.5;
            sc.my[j] = (a[1] + b[1]) * 0.5;
            sc.mz[j] = (a[2] + b[2]) * 0.5;
        }
        sc.mean_ds = std::max(1e-30, L / static_cast<double>(n));
    }
    return out;
}

void surrogate_velocities(const std::vector<SegmentCache>& caches, const Vec3* ys,
                          std::size_t count, std::size_t f0, std::size_t i0, double exclusion,
                          Vec3* vs) {
    for (std::size_t q = 0; q < count; ++q) vs[q] = Vec3{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < caches.size(); ++k) {
        const SegmentCache& sc = caches[k];
        if (!sc.active) continue;
        const std::size_t n = sc.n;
        if (k != f0) {
            add_segments(sc, 0, n, ys, count, vs);
            continue;
        }
        // Segment j is skipped when the cyclic distance between j and i0 is at most w.
        // The kept segments form at most two index ranges, visited in increasing order.
        const std::size_t w = static_cast<std::size_t>(exclusion_window(exclusion, sc.mean_ds));
        if (2 * w + 1 >= n || i0 >= n) {
            if (i0 >= n) {
                // No point i0 on this filament: only the cyclic distance rule applies.
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t d = j > i0 ? j - i0 : i0 - j;
                    if (std::min(d, n > d ? n - d : 0) <= w) continue;
                    add_segments(sc, j, j + 1, ys, count, vs);
                }
            }
            continue;
        }
        // Kept: j with w < |j - i0| and w < n - |j - i0|.
        // j < i0: i0 - j > w  -> j < i0 - w;  and n - (i0 - j) > w -> j > i0 + w - n.
        // j > i0: j - i0 > w  -> j > i0 + w;  and n - (j - i0) > w -> j < i0 + n - w.
        const std::size_t lo_end = i0 > w ? i0 - w : 0;                 // j < lo_end
        const std::size_t lo_begin = i0 + w >= n ? i0 + w - n + 1 : 0;  // j >= lo_begin
        const std::size_t hi_begin = i0 + w + 1;                        // j >= hi_begin
        const std::size_t hi_end = std::min(n, i0 + n - w);             // j < hi_end
        if (lo_begin < lo_end) add_segments(sc, lo_begin, lo_end, ys, count, vs);
        if (hi_begin < hi_end) add_segments(sc, hi_begin, hi_end, ys, count, vs);
    }
}

}  // namespace particle_detail
}  // namespace orv
