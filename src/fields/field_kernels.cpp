#include "fields/field_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/interrupt.hpp"
#include "common/simd_lanes.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

constexpr double kCutoff = 1e-12;
// Grid points are visited in blocks small enough that the block's coordinates and field
// values stay in L1 while every segment passes over them. Each grid value still receives
// the segments in order, so the sums are those of the plain segment-outer loop.
constexpr std::size_t kBlock = 512;
// Sources (segments, dipoles) reach the vector code in chunks of this many, so that a long
// call can be interrupted between chunks; again each grid value sees them in order.
constexpr std::size_t kSourceChunk = 1024;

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

// One block of grid points and where its field values accumulate.
struct GridBlock {
    const double* x;
    const double* y;
    const double* z;
    std::size_t len;
    double* bx;
    double* by;
    double* bz;
};

// The compiler will not vectorise the plain loops (the sqrt keeps an errno path and the
// division may trap), so they are spelled out over L::kLanes grid points at a time. The
// operations and their order are those of the scalar loop that finishes each row, so every
// lane gets the bits of the formula and the sums agree bit for bit whatever the width.
template <class L>
inline void wire_block(const GridBlock& g, const Vec3* mid, const Vec3* dl, std::size_t count,
                       double f) {
    using V = typename L::V;
    constexpr std::size_t W = L::kLanes;
    const double* __restrict__ x = g.x;
    const double* __restrict__ y = g.y;
    const double* __restrict__ z = g.z;
    double* __restrict__ bx = g.bx;
    double* __restrict__ by = g.by;
    double* __restrict__ bz = g.bz;
    const std::size_t len = g.len;
    const V vf = L::set1(f), one = L::set1(1.0), cut = L::set1(kCutoff);
    for (std::size_t s = 0; s < count; ++s) {
        const double mx = mid[s][0], my = mid[s][1], mz = mid[s][2];
        const double lx = dl[s][0], ly = dl[s][1], lz = dl[s][2];
        const V vmx = L::set1(mx), vmy = L::set1(my), vmz = L::set1(mz);
        const V vlx = L::set1(lx), vly = L::set1(ly), vlz = L::set1(lz);
        std::size_t k = 0;
        for (; k + W <= len; k += W) {
            const V rx = L::load(x + k) - vmx;
            const V ry = L::load(y + k) - vmy;
            const V rz = L::load(z + k) - vmz;
            const V q = rx * rx + ry * ry + rz * rz;
            const V d = sqrt(q);
            const V c = one / (q * d);
            const typename L::M keep = L::not_less(d, cut);  // NaN is kept, as below
            L::add_where(bx + k, keep, (rz * vly - ry * vlz) * vf * c);
            L::add_where(by + k, keep, (vlz * rx - rz * vlx) * vf * c);
            L::add_where(bz + k, keep, (ry * vlx - rx * vly) * vf * c);
        }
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

template <class L>
inline void dipole_block(const GridBlock& g, const Vec3* pos, const Vec3* mom, std::size_t count) {
    using V = typename L::V;
    constexpr std::size_t W = L::kLanes;
    const double* __restrict__ x = g.x;
    const double* __restrict__ y = g.y;
    const double* __restrict__ z = g.z;
    double* __restrict__ bx = g.bx;
    double* __restrict__ by = g.by;
    double* __restrict__ bz = g.bz;
    const std::size_t len = g.len;
    const V three = L::set1(3.0), one = L::set1(1.0);
    const V kf = L::set1(kInvFourPi), cut = L::set1(kCutoff);
    for (std::size_t p = 0; p < count; ++p) {
        const double px = pos[p][0], py = pos[p][1], pz = pos[p][2];
        const double mx = mom[p][0], my = mom[p][1], mz = mom[p][2];
        const V vpx = L::set1(px), vpy = L::set1(py), vpz = L::set1(pz);
        const V vmx = L::set1(mx), vmy = L::set1(my), vmz = L::set1(mz);
        std::size_t k = 0;
        for (; k + W <= len; k += W) {
            const V rx = L::load(x + k) - vpx;
            const V ry = L::load(y + k) - vpy;
            const V rz = L::load(z + k) - vpz;
            const V q = rx * rx + ry * ry + rz * rz;
            const V d = sqrt(q);
            const V g3 = (rx * vmx + ry * vmy + rz * vmz) / d * three / d / d;
            const V c = one / (q * d);
            const typename L::M keep = L::not_less(d, cut);
            L::add_where(bx + k, keep, (g3 * rx - vmx) * kf * c);
            L::add_where(by + k, keep, (g3 * ry - vmy) * kf * c);
            L::add_where(bz + k, keep, (g3 * rz - vmz) * kf * c);
        }
        for (; k < len; ++k) {
            const double rx = x[k] - px;
            const double ry = y[k] - py;
            const double rz = z[k] - pz;
            const double q = rx * rx + ry * ry + rz * rz;
            const double d = std::sqrt(q);
            if (d < kCutoff) continue;
            const double g3 = ((rx * mx + ry * my + rz * mz) / d) * 3.0 / d / d;
            const double c = 1.0 / (q * d);
            bx[k] += (g3 * rx - mx) * kInvFourPi * c;
            by[k] += (g3 * ry - my) * kInvFourPi * c;
            bz[k] += (g3 * rz - mz) * kInvFourPi * c;
        }
    }
}

// One entry per lane set: each carries its instruction set, the bodies are shared.
using WireFn = void (*)(const GridBlock&, const Vec3*, const Vec3*, std::size_t, double);
using DipoleFn = void (*)(const GridBlock&, const Vec3*, const Vec3*, std::size_t);

ORV_LANES2_ENTRY void wire_block2(const GridBlock& g, const Vec3* mid, const Vec3* dl,
                                  std::size_t count, double f) {
    wire_block<simd::Lanes2>(g, mid, dl, count, f);
}
ORV_LANES2_ENTRY void dipole_block2(const GridBlock& g, const Vec3* pos, const Vec3* mom,
                                    std::size_t count) {
    dipole_block<simd::Lanes2>(g, pos, mom, count);
}
#if ORV_HAVE_WIDE_LANES
ORV_LANES4_ENTRY void wire_block4(const GridBlock& g, const Vec3* mid, const Vec3* dl,
                                  std::size_t count, double f) {
    wire_block<simd::Lanes4>(g, mid, dl, count, f);
}
ORV_LANES4_ENTRY void dipole_block4(const GridBlock& g, const Vec3* pos, const Vec3* mom,
                                    std::size_t count) {
    dipole_block<simd::Lanes4>(g, pos, mom, count);
}
ORV_LANES8_ENTRY void wire_block8(const GridBlock& g, const Vec3* mid, const Vec3* dl,
                                  std::size_t count, double f) {
    wire_block<simd::Lanes8>(g, mid, dl, count, f);
}
ORV_LANES8_ENTRY void dipole_block8(const GridBlock& g, const Vec3* pos, const Vec3* mom,
                                    std::size_t count) {
    dipole_block<simd::Lanes8>(g, pos, mom, count);
}
#endif

template <class Fn>
Fn widest(Fn two, [[maybe_unused]] Fn four, [[maybe_unused]] Fn eight) {
#if ORV_HAVE_WIDE_LANES
    switch (simd::widest_lanes()) {
        case 8:
            return eight;
        case 4:
            return four;
        default:
            break;
    }
#endif
    return two;
}

#if ORV_HAVE_WIDE_LANES
#define ORV_WIDEST(name) widest(name##2, name##4, name##8)
#else
#define ORV_WIDEST(name) widest(name##2, name##2, name##2)
#endif

// Runs `block` over every grid block and every chunk of sources, polling for Ctrl-C in
// between; the outputs of an interrupted call are left partly summed.
template <class Run>
void over_blocks(const double* X, const double* Y, const double* Z, std::size_t n, double* Bx,
                 double* By, double* Bz, std::size_t sources, Run run) {
    InterruptPacer pacer;
    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const GridBlock g{X + k0,  Y + k0,  Z + k0, std::min(kBlock, n - k0),
                          Bx + k0, By + k0, Bz + k0};
        for (std::size_t s0 = 0; s0 < sources; s0 += kSourceChunk) {
            const std::size_t count = std::min(kSourceChunk, sources - s0);
            run(g, s0, count);
            pacer.add(g.len * count);
        }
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
    if (n == 0) return;
    const double f = current * kInvFourPi;
    const WireFn block = ORV_WIDEST(wire_block);
    over_blocks(X, Y, Z, n, Bx, By, Bz, mid.size(),
                [&](const GridBlock& g, std::size_t s0, std::size_t count) {
                    block(g, mid.data() + s0, dl.data() + s0, count, f);
                });
}

void FieldKernels::dipole_field_grid(const double* X, const double* Y, const double* Z,
                                     std::size_t n, const std::vector<Vec3>& pos,
                                     const std::vector<Vec3>& mom, double* Bx, double* By,
                                     double* Bz) {
    const DipoleFn block = ORV_WIDEST(dipole_block);
    over_blocks(X, Y, Z, n, Bx, By, Bz, pos.size(),
                [&](const GridBlock& g, std::size_t p0, std::size_t count) {
                    block(g, pos.data() + p0, mom.data() + p0, count);
                });
}

void FieldKernels::wire_vector_potential(const Polyline& wire, const Polyline& grid, double current,
                                         double* Ax, double* Ay, double* Az) {
    std::fill(Ax, Ax + grid.size(), 0.0);
    std::fill(Ay, Ay + grid.size(), 0.0);
    std::fill(Az, Az + grid.size(), 0.0);
    if (wire.size() < 2) return;
    std::vector<Vec3> mid, dl;
    segment_midpoints(wire, mid, dl);
    const std::size_t S = mid.size();
    const double f = current * kInvFourPi;
    InterruptPacer pacer;
    for (std::size_t j = 0; j < grid.size(); ++j) {
        pacer.add(S);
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
