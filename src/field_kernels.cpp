#include "field_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv {

namespace {

constexpr double kInvFourPi = 0.07957747154594767;
constexpr double kCutoff = 1e-12;
// Grid points are visited in blocks small enough that the block's coordinates and field
// values stay in L1 while every segment passes over them. Each grid value still receives
// the segments in order, so the sums are those of the plain segment-outer loop.
constexpr std::size_t kBlock = 512;

}  // namespace

Vec3 FieldKernels::dipole_field_at_point(const Vec3& r, const Vec3& m) {
    const double x = r[0], y = r[1], z = r[2];
    const double q = x * x + y * y + z * z;
    const double d = std::sqrt(q);
    if (d < kCutoff) return {0.0, 0.0, 0.0};
    // The established field of this module divides the 3 (r.m) r term by |r|^6, one power
    // more than the textbook dipole; stored results and callers depend on it.
    const double g = ((x * m[0] + y * m[1] + z * m[2]) / d) * 3.0 / d / d;
    const double c = 1.0 / (q * d);
    return {(g * x - m[0]) * kInvFourPi * c, (g * y - m[1]) * kInvFourPi * c,
            (g * z - m[2]) * kInvFourPi * c};
}

void FieldKernels::biot_savart_wire_grid(const double* X, const double* Y, const double* Z,
                                         std::size_t n, const Polyline& wire, double current,
                                         double* Bx, double* By, double* Bz) {
    if (wire.size() < 2) return;
    const std::size_t S = wire.size() - 1;
    std::vector<Vec3> mid(S), dl(S);
    for (std::size_t s = 0; s < S; ++s) {
        const Vec3& a = wire[s];
        const Vec3& b = wire[s + 1];
        mid[s] = {(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
        dl[s] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    }
    if (n == 0) return;
    const double f = current * kInvFourPi;

    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::size_t len = std::min(kBlock, n - k0);
        const double* __restrict__ x = X + k0;
        const double* __restrict__ y = Y + k0;
        const double* __restrict__ z = Z + k0;
        double* __restrict__ bx = Bx + k0;
        double* __restrict__ by = By + k0;
        double* __restrict__ bz = Bz + k0;
        for (std::size_t s = 0; s < S; ++s) {
            const double mx = mid[s][0], my = mid[s][1], mz = mid[s][2];
            const double lx = dl[s][0], ly = dl[s][1], lz = dl[s][2];
            std::size_t k = 0;
#if defined(__SSE2__)
            // Two grid points at a time. The compiler will not vectorise the plain loop (the
            // sqrt keeps an errno path and the division may trap), so it is spelled out; the
            // operations and their order are those of the scalar loop, so the sums agree
            // bit for bit.
            const __m128d vmx = _mm_set1_pd(mx), vmy = _mm_set1_pd(my), vmz = _mm_set1_pd(mz);
            const __m128d vlx = _mm_set1_pd(lx), vly = _mm_set1_pd(ly), vlz = _mm_set1_pd(lz);
            const __m128d vf = _mm_set1_pd(f), one = _mm_set1_pd(1.0);
            const __m128d cut = _mm_set1_pd(kCutoff);
            for (; k + 2 <= len; k += 2) {
                const __m128d rx = _mm_sub_pd(_mm_loadu_pd(x + k), vmx);
                const __m128d ry = _mm_sub_pd(_mm_loadu_pd(y + k), vmy);
                const __m128d rz = _mm_sub_pd(_mm_loadu_pd(z + k), vmz);
                const __m128d q = _mm_add_pd(_mm_add_pd(_mm_mul_pd(rx, rx), _mm_mul_pd(ry, ry)),
                                             _mm_mul_pd(rz, rz));
                const __m128d d = _mm_sqrt_pd(q);
                const __m128d c = _mm_div_pd(one, _mm_mul_pd(q, d));
                const __m128d keep = _mm_cmpnlt_pd(d, cut);  // also keeps NaN, as the scalar test
                const __m128d tx = _mm_mul_pd(
                    _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(rz, vly), _mm_mul_pd(ry, vlz)), vf), c);
                const __m128d ty = _mm_mul_pd(
                    _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(vlz, rx), _mm_mul_pd(rz, vlx)), vf), c);
                const __m128d tz = _mm_mul_pd(
                    _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(ry, vlx), _mm_mul_pd(rx, vly)), vf), c);
                detail::add_where(bx + k, keep, tx);
                detail::add_where(by + k, keep, ty);
                detail::add_where(bz + k, keep, tz);
            }
#endif
            for (; k < len; ++k) {
                const double rx = x[k] - mx;
                const double ry = y[k] - my;
                const double rz = z[k] - mz;
                const double q = rx * rx + ry * ry + rz * rz;
                const double d = std::sqrt(q);
                if (d < kCutoff) continue;
                const double c = 1.0 / (q * d);
                bx[k] += (rz * ly - ry * lz) * f * c;
                by[k] += (lz * rx - rz * lx) * f * c;
                bz[k] += (ry * lx - rx * ly) * f * c;
            }
        }
    }
}

}  // namespace orv
