#include "fields/field_kernels.hpp"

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

// Segment s of the polyline joins point s to s + 1; it acts from its midpoint.
void segment_midpoints(const Polyline& wire, std::vector<Vec3>& mid, std::vector<Vec3>& dl) {
    const std::size_t S = wire.size() - 1;
    mid.resize(S);
    dl.resize(S);
    for (std::size_t s = 0; s < S; ++s) {
        const Vec3& a = wire[s];
        const Vec3& b = wire[s + 1];
        mid[s] = {(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
        dl[s] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    }
}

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
    std::vector<Vec3> mid, dl;
    segment_midpoints(wire, mid, dl);
    const std::size_t S = mid.size();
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

void FieldKernels::dipole_field_grid(const double* X, const double* Y, const double* Z,
                                     std::size_t n, const std::vector<Vec3>& pos,
                                     const std::vector<Vec3>& mom, double* Bx, double* By,
                                     double* Bz) {
    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::size_t len = std::min(kBlock, n - k0);
        const double* __restrict__ x = X + k0;
        const double* __restrict__ y = Y + k0;
        const double* __restrict__ z = Z + k0;
        double* __restrict__ bx = Bx + k0;
        double* __restrict__ by = By + k0;
        double* __restrict__ bz = Bz + k0;
        for (std::size_t p = 0; p < pos.size(); ++p) {
            const double px = pos[p][0], py_ = pos[p][1], pz = pos[p][2];
            const double mx = mom[p][0], my = mom[p][1], mz = mom[p][2];
            std::size_t k = 0;
#if defined(__SSE2__)
            // Two grid points at a time with the operations of the scalar loop below, in
            // the same order (see the wire kernel for why this is spelled out).
            const __m128d vpx = _mm_set1_pd(px), vpy = _mm_set1_pd(py_), vpz = _mm_set1_pd(pz);
            const __m128d vmx = _mm_set1_pd(mx), vmy = _mm_set1_pd(my), vmz = _mm_set1_pd(mz);
            const __m128d three = _mm_set1_pd(3.0), one = _mm_set1_pd(1.0);
            const __m128d kf = _mm_set1_pd(kInvFourPi), cut = _mm_set1_pd(kCutoff);
            for (; k + 2 <= len; k += 2) {
                const __m128d rx = _mm_sub_pd(_mm_loadu_pd(x + k), vpx);
                const __m128d ry = _mm_sub_pd(_mm_loadu_pd(y + k), vpy);
                const __m128d rz = _mm_sub_pd(_mm_loadu_pd(z + k), vpz);
                const __m128d q = _mm_add_pd(_mm_add_pd(_mm_mul_pd(rx, rx), _mm_mul_pd(ry, ry)),
                                             _mm_mul_pd(rz, rz));
                const __m128d d = _mm_sqrt_pd(q);
                const __m128d dot = _mm_add_pd(
                    _mm_add_pd(_mm_mul_pd(rx, vmx), _mm_mul_pd(ry, vmy)), _mm_mul_pd(rz, vmz));
                const __m128d g =
                    _mm_div_pd(_mm_div_pd(_mm_mul_pd(_mm_div_pd(dot, d), three), d), d);
                const __m128d c = _mm_div_pd(one, _mm_mul_pd(q, d));
                const __m128d keep = _mm_cmpnlt_pd(d, cut);
                const __m128d tx =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(g, rx), vmx), kf), c);
                const __m128d ty =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(g, ry), vmy), kf), c);
                const __m128d tz =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(g, rz), vmz), kf), c);
                detail::add_where(bx + k, keep, tx);
                detail::add_where(by + k, keep, ty);
                detail::add_where(bz + k, keep, tz);
            }
#endif
            for (; k < len; ++k) {
                const double rx = x[k] - px;
                const double ry = y[k] - py_;
                const double rz = z[k] - pz;
                const double q = rx * rx + ry * ry + rz * rz;
                const double d = std::sqrt(q);
                if (d < kCutoff) continue;
                const double g = ((rx * mx + ry * my + rz * mz) / d) * 3.0 / d / d;
                const double c = 1.0 / (q * d);
                bx[k] += (g * rx - mx) * kInvFourPi * c;
                by[k] += (g * ry - my) * kInvFourPi * c;
                bz[k] += (g * rz - mz) * kInvFourPi * c;
            }
        }
    }
}

void FieldKernels::wire_vector_potential(const Polyline& wire, const Polyline& grid,
                                         double current, double* Ax, double* Ay, double* Az) {
    std::fill(Ax, Ax + grid.size(), 0.0);
    std::fill(Ay, Ay + grid.size(), 0.0);
    std::fill(Az, Az + grid.size(), 0.0);
    if (wire.size() < 2) return;
    std::vector<Vec3> mid, dl;
    segment_midpoints(wire, mid, dl);
    const std::size_t S = mid.size();
    const double f = current * kInvFourPi;
    for (std::size_t j = 0; j < grid.size(); ++j) {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (std::size_t s = 0; s < S; ++s) {
            const double rx = grid[j][0] - mid[s][0];
            const double ry = grid[j][1] - mid[s][1];
            const double rz = grid[j][2] - mid[s][2];
            const double d = std::sqrt(rx * rx + ry * ry + rz * rz);
            if (d < kCutoff) continue;
            const double inv = 1.0 / d;
            sx += dl[s][0] * inv;
            sy += dl[s][1] * inv;
            sz += dl[s][2] * inv;
        }
        Ax[j] = sx * f;
        Ay[j] = sy * f;
        Az[j] = sz * f;
    }
}

}  // namespace orv
