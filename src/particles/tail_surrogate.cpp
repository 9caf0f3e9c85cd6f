// Tail-energy surrogate: kinetic energy of the induced flow on thin shells around every
// filament point, with softened midpoint Biot-Savart velocities.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "particles/ab_initio_mass.hpp"
#include "particles/particle_common.hpp"

namespace orv {

using particle_detail::seg_len;

// ---------------------------------------------------------------------------------------
// Tail-energy surrogate
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kRc = 1.40897017e-15;
constexpr double kLowestInner = 1.4230598717000001e-15;
constexpr double kLowestOuterBound = 1.5653658588700003e-15;
constexpr double kBsPrefactor = 7.705979316274285e-10;
constexpr double kSoftening = 1e-24;
constexpr double kEnergyFactor = 3.435e-07;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

inline double norm(const Vec3& a) { return std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]); }

// Half-width of the self-exclusion window in segments: ceil(e / ds), at least 1. Kept in
// range before the conversion to int; a NaN width excludes the minimum.
int exclusion_window(double e, double ds) {
    const double w = std::ceil(e / ds);
    if (!(w >= 1.0)) return 1;
    if (w >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(w);
}

// Per-filament data of one surrogate evaluation; the same values the formulas recompute.
struct SegmentCache {
    // Midpoints and segment vectors, one array per coordinate.
    std::vector<double> mx, my, mz, dx, dy, dz;
    std::size_t n = 0;
    double mean_ds = 1e-30;  // max(1e-30, L / n)
    bool active = false;     // at least two points
};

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
#if defined(__SSE2__)
    const __m128d X0 = _mm_set1_pd(x[0]);
    const __m128d X1 = _mm_set1_pd(x[1]);
    const __m128d X2 = _mm_set1_pd(x[2]);
    const __m128d soft = _mm_set1_pd(kSoftening);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d K = _mm_set1_pd(kBsPrefactor);
    for (; i + 2 <= cnt; i += 2) {
        const __m128d rx = _mm_sub_pd(X0, _mm_loadu_pd(mx + i));
        const __m128d ry = _mm_sub_pd(X1, _mm_loadu_pd(my + i));
        const __m128d rz = _mm_sub_pd(X2, _mm_loadu_pd(mz + i));
        const __m128d s = _mm_add_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(rx, rx), _mm_mul_pd(ry, ry)), _mm_mul_pd(rz, rz)),
            soft);
        const __m128d f = _mm_mul_pd(_mm_div_pd(one, _mm_mul_pd(s, _mm_sqrt_pd(s))), K);
        const __m128d ax = _mm_loadu_pd(lx + i);
        const __m128d ay = _mm_loadu_pd(ly + i);
        const __m128d az = _mm_loadu_pd(lz + i);
        _mm_storeu_pd(tx + i, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(ay, rz), _mm_mul_pd(az, ry)), f));
        _mm_storeu_pd(ty + i, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(az, rx), _mm_mul_pd(ax, rz)), f));
        _mm_storeu_pd(tz + i, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(ax, ry), _mm_mul_pd(ay, rx)), f));
    }
#endif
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

// Field points evaluated together: their sums are independent, so interleaving them keeps
// several additions in flight while each sum still runs in segment order.
constexpr std::size_t kBatch = 8;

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

// The velocities at ys[0..count) (count <= kBatch) of every cached filament, skipping the
// window of own point i0 on filament f0.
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

}  // namespace

void ParticleEvaluator::local_frame_at_index(std::size_t f, std::size_t i, Vec3& T, Vec3& N,
                                             Vec3& B) const {
    if (f >= filaments.size() || filaments[f].size() < 3) {
        T = Vec3{1.0, 0.0, 0.0};
        N = Vec3{0.0, 1.0, 0.0};
        B = Vec3{0.0, 0.0, 1.0};
        return;
    }
    const Polyline& P = filaments[f];
    const std::size_t n = P.size();
    const std::size_t ip = (i + 1) % n;
    const std::size_t im = (i % n + n - 1) % n;
    const Vec3 t{P[ip][0] - P[im][0], P[ip][1] - P[im][1], P[ip][2] - P[im][2]};
    const double l = norm(t);
    if (l < 1e-30) {
        T = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / l;
        T = Vec3{t[0] * inv, t[1] * inv, t[2] * inv};
    }
    const Vec3 a = std::fabs(T[2]) < 0.9 ? Vec3{0.0, 0.0, 1.0} : Vec3{0.0, 1.0, 0.0};
    N = cross(a, T);
    double nn = norm(N);
    if (nn < 1e-30) {
        N = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / nn;
        N = Vec3{N[0] * inv, N[1] * inv, N[2] * inv};
    }
    B = cross(T, N);
    nn = norm(B);
    if (nn < 1e-30) {
        B = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / nn;
        B = Vec3{B[0] * inv, B[1] * inv, B[2] * inv};
    }
    N = cross(B, T);
}

Vec3 ParticleEvaluator::induced_velocity_bs_surrogate(const Vec3& x, std::size_t f0,
                                                      std::size_t i0, double exclusion) const {
    Vec3 v;
    surrogate_velocities(build_segment_caches(filaments), &x, 1, f0, i0, exclusion, &v);
    return v;
}

double ParticleEvaluator::compute_tail_energy_surrogate_J() const {
    const TailApproxConfig& cfg = tail_cfg;
    if (!cfg.enabled || filaments.empty()) {
        return 0.0;
    }
    if (cfg.radial_samples == INT_MAX) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    const int nr = std::max(1, cfg.radial_samples);
    const int na = std::max(1, cfg.azimuth_samples);

    double r_min, outer_bound;
    if (cfg.r_min_factor > 1.01) {
        r_min = cfg.r_min_factor * kRc;
        outer_bound = 1.1 * r_min;
    } else {
        r_min = kLowestInner;
        outer_bound = kLowestOuterBound;
    }
    const double r_max_try = kRc * cfg.r_max_factor;
    const double r_max = r_max_try > outer_bound ? r_max_try : outer_bound;
    std::vector<double> R(static_cast<std::size_t>(nr) + 1);
    for (int q = 0; q <= nr; ++q) {
        R[static_cast<std::size_t>(q)] =
            (static_cast<double>(q) / static_cast<double>(nr)) * (r_max - r_min) + r_min;
    }
    // Ring radii and annulus areas depend on the shell only.
    std::vector<double> rho(static_cast<std::size_t>(nr)), area(static_cast<std::size_t>(nr));
    for (std::size_t q = 0; q < static_cast<std::size_t>(nr); ++q) {
        rho[q] = (R[q] + R[q + 1]) * 0.5;
        area[q] = (R[q + 1] * R[q + 1] - R[q] * R[q]) * kPi;
    }
    std::vector<double> cphi(static_cast<std::size_t>(na)), sphi(static_cast<std::size_t>(na));
    for (int m = 0; m < na; ++m) {
        const double phi = ((static_cast<double>(m) + 0.5) * kTwoPi) / static_cast<double>(na);
        cphi[static_cast<std::size_t>(m)] = std::cos(phi);
        sphi[static_cast<std::size_t>(m)] = std::sin(phi);
    }

    const std::vector<SegmentCache> caches = build_segment_caches(filaments);
    double E = 0.0;
    for (std::size_t f = 0; f < filaments.size(); ++f) {
        const Polyline& P = filaments[f];
        const std::size_t n = P.size();
        if (n < 3) continue;
        std::vector<double> ds(n);
        double L = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            ds[j] = seg_len(P[j], P[(j + 1) % n]);
            L += ds[j];
        }
        const double e = (L / static_cast<double>(n)) * cfg.exclusion_ds_factor;
        for (std::size_t h = 0; h < n; ++h) {
            Vec3 T, N, B;
            local_frame_at_index(f, h, T, N, B);
            const Vec3& p = P[h];
            for (std::size_t q = 0; q < static_cast<std::size_t>(nr); ++q) {
                double t = 0.0;
                for (std::size_t m0 = 0; m0 < static_cast<std::size_t>(na); m0 += kBatch) {
                    const std::size_t cnt =
                        std::min(kBatch, static_cast<std::size_t>(na) - m0);
                    Vec3 ys[kBatch], vs[kBatch];
                    for (std::size_t i = 0; i < cnt; ++i) {
                        const double u = rho[q] * cphi[m0 + i];
                        const double w = rho[q] * sphi[m0 + i];
                        ys[i] = Vec3{u * N[0] + w * B[0] + p[0], u * N[1] + w * B[1] + p[1],
                                     u * N[2] + w * B[2] + p[2]};
                    }
                    surrogate_velocities(caches, ys, cnt, f, h, e, vs);
                    for (std::size_t i = 0; i < cnt; ++i) {
                        const Vec3& v = vs[i];
                        t = t + ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
                    }
                }
                E = ((t / static_cast<double>(na)) * kEnergyFactor) * (area[q] * ds[h]) + E;
            }
        }
    }
    return E;
}

}  // namespace orv
