// Kernels of the tail surrogate. The terms of a block of segments are formed several at a
// time (four with AVX where the processor has it, otherwise two) with element-wise IEEE
// operations and no fused multiply-add, then added one by one in segment order: the same
// bits as a plain scalar loop.
#include "particles/tail_kernels.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "common/simd2.hpp"
#include "particles/particle_common.hpp"

namespace orv {
namespace particle_detail {

namespace {

constexpr double kBsPrefactor = 7.705979316274285e-10;
constexpr double kSoftening = 1e-24;

// Half-width of the self-exclusion window in segments: ceil(e / ds), at least 1. Kept in
// range before the conversion to int; a NaN width excludes the minimum.
int exclusion_window(double e, double ds) {
    const double w = std::ceil(e / ds);
    if (!(w >= 1.0)) return 1;
    if (w >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(w);
}

// The terms of segments [j0, j0 + cnt) at x, written to t[0..cnt), t[64..), t[128..).
// Element-wise IEEE operations only, so the packed and the scalar path give the same bits.
inline void segment_terms(const SegmentCache& sc, std::size_t j0, std::size_t cnt, const Vec3& x,
                          double* t) {
    const double* mx = sc.mx.data() + j0;
    const double* my = sc.my.data() + j0;
    const double* mz = sc.mz.data() + j0;
    const double* lx = sc.dx.data() + j0;
    const double* ly = sc.dy.data() + j0;
    const double* lz = sc.dz.data() + j0;
    double* tx = t;
    double* ty = t + 64;
    double* tz = t + 128;
    std::size_t i = 0;
    {
        using namespace simd;
        const V2 X0 = set1(x[0]);
        const V2 X1 = set1(x[1]);
        const V2 X2 = set1(x[2]);
        const V2 soft = set1(kSoftening);
        const V2 one = set1(1.0);
        const V2 K = set1(kBsPrefactor);
        for (; i + 2 <= cnt; i += 2) {
            const V2 rx = X0 - loadu(mx + i);
            const V2 ry = X1 - loadu(my + i);
            const V2 rz = X2 - loadu(mz + i);
            const V2 s = ((rx * rx + ry * ry) + rz * rz) + soft;
            const V2 f = (one / (s * sqrt(s))) * K;
            const V2 ax = loadu(lx + i);
            const V2 ay = loadu(ly + i);
            const V2 az = loadu(lz + i);
            storeu(tx + i, (ay * rz - az * ry) * f);
            storeu(ty + i, (az * rx - ax * rz) * f);
            storeu(tz + i, (ax * ry - ay * rx) * f);
        }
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORV_HAVE_AVX_PATH 1
// The same terms four at a time, for processors with AVX (chosen at run time). No fused
// multiply-add is enabled here, so every operation rounds exactly as in the scalar path.
__attribute__((target("avx"))) void segment_terms_avx(const SegmentCache& sc, std::size_t j0,
                                                      std::size_t cnt, const Vec3& x,
                                                      double* t) {
    const double* mx = sc.mx.data() + j0;
    const double* my = sc.my.data() + j0;
    const double* mz = sc.mz.data() + j0;
    const double* lx = sc.dx.data() + j0;
    const double* ly = sc.dy.data() + j0;
    const double* lz = sc.dz.data() + j0;
    const __m256d X0 = _mm256_set1_pd(x[0]);
    const __m256d X1 = _mm256_set1_pd(x[1]);
    const __m256d X2 = _mm256_set1_pd(x[2]);
    const __m256d soft = _mm256_set1_pd(kSoftening);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d K = _mm256_set1_pd(kBsPrefactor);
    std::size_t i = 0;
    for (; i + 4 <= cnt; i += 4) {
        const __m256d rx = _mm256_sub_pd(X0, _mm256_loadu_pd(mx + i));
        const __m256d ry = _mm256_sub_pd(X1, _mm256_loadu_pd(my + i));
        const __m256d rz = _mm256_sub_pd(X2, _mm256_loadu_pd(mz + i));
        const __m256d s = _mm256_add_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(rx, rx), _mm256_mul_pd(ry, ry)),
                          _mm256_mul_pd(rz, rz)),
            soft);
        const __m256d f =
            _mm256_mul_pd(_mm256_div_pd(one, _mm256_mul_pd(s, _mm256_sqrt_pd(s))), K);
        const __m256d ax = _mm256_loadu_pd(lx + i);
        const __m256d ay = _mm256_loadu_pd(ly + i);
        const __m256d az = _mm256_loadu_pd(lz + i);
        _mm256_storeu_pd(t + i, _mm256_mul_pd(
                                    _mm256_sub_pd(_mm256_mul_pd(ay, rz), _mm256_mul_pd(az, ry)), f));
        _mm256_storeu_pd(t + 64 + i,
                         _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(az, rx), _mm256_mul_pd(ax, rz)), f));
        _mm256_storeu_pd(t + 128 + i,
                         _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(ax, ry), _mm256_mul_pd(ay, rx)), f));
    }
    if (i < cnt) {
        // The tail of the block through the portable path, into the same slots.
        double tail[192];
        segment_terms(sc, j0 + i, cnt - i, x, tail);
        for (std::size_t r = 0; r < cnt - i; ++r) {
            t[i + r] = tail[r];
            t[64 + i + r] = tail[64 + r];
            t[128 + i + r] = tail[128 + r];
        }
    }
}

bool cpu_has_avx() {
    static const bool has = __builtin_cpu_supports("avx");
    return has;
}
#endif

// vs[q] += sum over segments j in [b, e) of the softened midpoint Biot-Savart term at ys[q],
// added in increasing j. The terms of a block of segments are formed first (independently of
// one another) and then added one by one in order.
inline void add_segments(const SegmentCache& sc, std::size_t b, std::size_t e, const Vec3* ys,
                         std::size_t count, Vec3* vs) {
    alignas(16) double t[kBatch * 192];
    for (std::size_t j0 = b; j0 < e; j0 += 64) {
        const std::size_t cnt = std::min<std::size_t>(64, e - j0);
#if defined(ORV_HAVE_AVX_PATH)
        if (cpu_has_avx()) {
            for (std::size_t q = 0; q < count; ++q) {
                segment_terms_avx(sc, j0, cnt, ys[q], t + q * 192);
            }
        } else
#endif
        {
            for (std::size_t q = 0; q < count; ++q) {
                segment_terms(sc, j0, cnt, ys[q], t + q * 192);
            }
        }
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
        double L = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const Vec3& a = P[j];
            const Vec3& b = P[(j + 1) % n];
            L += seg_len(a, b);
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
        const std::size_t lo_end = i0 > w ? i0 - w : 0;                       // j < lo_end
        const std::size_t lo_begin = i0 + w >= n ? i0 + w - n + 1 : 0;        // j >= lo_begin
        const std::size_t hi_begin = i0 + w + 1;                              // j >= hi_begin
        const std::size_t hi_end = std::min(n, i0 + n - w);                   // j < hi_end
        if (lo_begin < lo_end) add_segments(sc, lo_begin, lo_end, ys, count, vs);
        if (hi_begin < hi_end) add_segments(sc, hi_begin, hi_end, ys, count, vs);
    }
}

}  // namespace particle_detail
}  // namespace orv
