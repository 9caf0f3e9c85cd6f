// Tail-energy surrogate: kinetic energy of the induced flow on thin shells around every
// filament point, with softened midpoint Biot-Savart velocities. The evaluator's per-point
// velocity below defines them; the lane kernels of tail_kernels.cpp give the same bits
// faster, and the scalar path (ORV_SIMD_LANES=1) calls the per-point velocity itself.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"
#include "common/vector_length.hpp"
#include "particles/ab_initio_mass.hpp"
#include "particles/particle_common.hpp"
#include "particles/tail_kernels.hpp"

namespace orv {

namespace {

using particle_detail::build_segment_caches;
using particle_detail::exclusion_window;
using particle_detail::kBatch;
using particle_detail::kBsPrefactor;
using particle_detail::kSoftening;
using particle_detail::SegmentCache;
using particle_detail::surrogate_lanes;
using particle_detail::surrogate_velocities;

// The configuration's radius factors are multiples of kRc: r_min_factor and r_max_factor are both
// scaled by it in shell_layout.
constexpr double kRc = 1.40897017e-15;
constexpr double kLowestInner = 1.4230598717000001e-15;
constexpr double kLowestOuterBound = 1.5653658588700003e-15;
constexpr double kEnergyFactor = 3.435e-07;

// What depends on the configuration only: ring radius and annulus area of every shell, and
// the cosine and sine of every azimuth.
struct ShellLayout {
    std::vector<double> rho, area, cphi, sphi;
};

// Builds nr shells between r_min and r_max from nr + 1 evenly spaced edges R. Each shell keeps its
// mid radius and its annulus area pi (R[q+1]^2 - R[q]^2). For example, nr = 2 with edges 1, 2, 3
// (in any unit) gives rho 1.5 and 2.5 and areas 3 pi and 5 pi.
ShellLayout shell_layout(const ParticleEvaluator::TailApproxConfig& cfg, int nr, int na) {
    double r_min, outer_bound;
    // A factor of 1.01 or less, or NaN, fails this test and selects the fixed lowest inner radius
    // and its matching outer bound.
    if (cfg.r_min_factor > 1.01) {
        r_min = cfg.r_min_factor * kRc;
        outer_bound = 1.1 * r_min;
    } else {
        r_min = kLowestInner;
        outer_bound = kLowestOuterBound;
    }
    const double r_max_try = kRc * cfg.r_max_factor;
    // r_max never falls below outer_bound, so the shells keep a positive total width. A NaN
    // r_max_try fails the comparison and also yields outer_bound.
    const double r_max = r_max_try > outer_bound ? r_max_try : outer_bound;
    std::vector<double> R(static_cast<std::size_t>(nr) + 1);
    for (int q = 0; q <= nr; ++q) {
        R[static_cast<std::size_t>(q)] =
            (static_cast<double>(q) / static_cast<double>(nr)) * (r_max - r_min) + r_min;
    }
    ShellLayout out;
    out.rho.resize(static_cast<std::size_t>(nr));
    out.area.resize(static_cast<std::size_t>(nr));
    for (std::size_t q = 0; q < static_cast<std::size_t>(nr); ++q) {
        out.rho[q] = (R[q] + R[q + 1]) * 0.5;
        out.area[q] = (R[q + 1] * R[q + 1] - R[q] * R[q]) * kPi;
    }
    out.cphi.resize(static_cast<std::size_t>(na));
    out.sphi.resize(static_cast<std::size_t>(na));
    for (int m = 0; m < na; ++m) {
        // The samples sit at the centres of na equal sectors. For example, na = 4 puts them at 45,
        // 135, 225 and 315 degrees.
        const double phi = ((static_cast<double>(m) + 0.5) * kTwoPi) / static_cast<double>(na);
        out.cphi[static_cast<std::size_t>(m)] = std::cos(phi);
        out.sphi[static_cast<std::size_t>(m)] = std::sin(phi);
    }
    return out;
}

// One surrogate evaluation: the shell layout, and either the segment data of every filament
// for the lane kernels or, on the scalar path, the evaluator whose own per-point velocity
// is taken.
struct TailContext {
    std::vector<SegmentCache> caches;
    ShellLayout shells;
    const ParticleEvaluator* scalar = nullptr;
    std::size_t total_segments = 0;  // segments visited per field point, at most
};

// Sum of |v|^2 over the azimuth samples of ring q around point h of filament f (position p,
// frame N, B), in sample order. Charges the budget per batch of field points.
double ring_speed_squared_sum(const TailContext& ctx, std::size_t q, const Vec3& p, const Vec3& N,
                              const Vec3& B, std::size_t f, std::size_t h, double exclusion,
                              InterruptPacer& budget) {
    const ShellLayout& sh = ctx.shells;
    const std::size_t na = sh.cphi.size();
    double t = 0.0;
    // On the scalar path there is one evaluator call per sample, and t is summed in sample order
    // m. The batched branch below adds in that same order, so both paths build the same sum.
    if (ctx.scalar != nullptr) {
        for (std::size_t m = 0; m < na; ++m) {
            const double u = sh.rho[q] * sh.cphi[m];
            const double w = sh.rho[q] * sh.sphi[m];
            const Vec3 y{u * N[0] + w * B[0] + p[0], u * N[1] + w * B[1] + p[1],
                         u * N[2] + w * B[2] + p[2]};
            const Vec3 v = ctx.scalar->induced_velocity_bs_surrogate(y, f, h, exclusion);
            t = t + ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
            // Each call also measures every filament again: two units per segment.
            budget.add(2 * ctx.total_segments);
        }
        return t;
    }
    // Samples are processed in batches of at most kBatch. For example, na = 20 gives batches of 8,
    // 8 and 4. surrogate_velocities zeroes vs itself, so no reset is needed between batches.
    for (std::size_t m0 = 0; m0 < na; m0 += kBatch) {
        const std::size_t cnt = std::min(kBatch, na - m0);
        Vec3 ys[kBatch], vs[kBatch];
        for (std::size_t i = 0; i < cnt; ++i) {
            const double u = sh.rho[q] * sh.cphi[m0 + i];
            const double w = sh.rho[q] * sh.sphi[m0 + i];
            ys[i] = Vec3{u * N[0] + w * B[0] + p[0], u * N[1] + w * B[1] + p[1],
                         u * N[2] + w * B[2] + p[2]};
        }
        surrogate_velocities(ctx.caches, ys, cnt, f, h, exclusion, vs);
        for (std::size_t i = 0; i < cnt; ++i) {
            const Vec3& v = vs[i];
            t = t + ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
        }
        // One unit per segment per field point, which is half the scalar path's charge because the
        // caches are not rebuilt for each point.
        budget.add(cnt * ctx.total_segments);
    }
    return t;
}

}  // namespace

void ParticleEvaluator::local_frame_at_index(std::size_t f, std::size_t i, Vec3& T, Vec3& N,
                                             Vec3& B) const {
    // An out-of-range filament or one with fewer than three points gets the fixed axis frame.
    if (f >= filaments.size() || filaments[f].size() < 3) {
        T = Vec3{1.0, 0.0, 0.0};
        N = Vec3{0.0, 1.0, 0.0};
        B = Vec3{0.0, 0.0, 1.0};
        return;
    }
    const Polyline& P = filaments[f];
    const std::size_t n = P.size();
    const std::size_t ip = (i + 1) % n;
    // Written so that i = 0 does not wrap the unsigned subtraction: with n = 5, i = 0 gives im =
    // 4. The tangent is the central difference P[i+1] - P[i-1].
    const std::size_t im = (i % n + n - 1) % n;
    const Vec3 t{P[ip][0] - P[im][0], P[ip][1] - P[im][1], P[ip][2] - P[im][2]};
    const double l = norm(t);
    if (l < 1e-30) {
        T = Vec3{1.0, 0.0, 0.0};
    } else {
        const double inv = 1.0 / l;
        T = Vec3{t[0] * inv, t[1] * inv, t[2] * inv};
    }
    // The reference axis is z unless T is within roughly 26 degrees of it (|T_z| >= 0.9), in which
    // case it is y. This keeps a x T well away from zero length.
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
    // N is re-derived from B and T. When no fallback fired, T and B are perpendicular unit
    // vectors, so N is a unit vector completing a right-handed orthonormal frame.
    N = cross(B, T);
}

// The reference definition of the velocity. Each segment j runs from P[j] to P[(j+1) % n], and its
// term is (dl x r) times kBsPrefactor / (|r|^2 + kSoftening)^1.5, with r measured from the
// segment's midpoint. On filament f0, segments within cyclic distance w of i0 are skipped: for n =
// 10, i0 = 0 and w = 1, segments 0, 1 and 9 are dropped and 2 through 8 are kept.
Vec3 ParticleEvaluator::induced_velocity_bs_surrogate(const Vec3& x, std::size_t f0, std::size_t i0,
                                                      double e) const {
    Vec3 v{0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < filaments.size(); ++k) {
        const Polyline& P = filaments[k];
        const std::size_t n = P.size();
        if (n < 2) continue;
        const double L = closed_polyline_length(P);
        const double ds = std::max(1e-30, L / static_cast<double>(n));
        const bool own = k == f0;
        // w is only read on the own filament; elsewhere it stays 0 and is not used.
        const std::size_t w = own ? static_cast<std::size_t>(exclusion_window(e, ds)) : 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (own) {
                // Cyclic index distance; past the filament's end (i0 >= n) every segment is
                // within the window.
                const std::size_t d = j > i0 ? j - i0 : i0 - j;
                if (std::min(d, n > d ? n - d : 0) <= w) continue;
            }
            const Vec3& a = P[j];
            const Vec3& b = P[(j + 1) % n];
            const Vec3 dl{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const Vec3 r{x[0] - (a[0] + b[0]) * 0.5, x[1] - (a[1] + b[1]) * 0.5,
                         x[2] - (a[2] + b[2]) * 0.5};
            const double s = ((r[0] * r[0] + r[1] * r[1]) + r[2] * r[2]) + kSoftening;
            const double g = (1.0 / (s * std::sqrt(s))) * kBsPrefactor;
            const Vec3 c = cross(dl, r);
            v[0] += c[0] * g;
            v[1] += c[1] * g;
            v[2] += c[2] * g;
        }
    }
    return v;
}

// For every point h of each filament with at least three points, and every shell q, the mean |v|^2
// over the ring is scaled by kEnergyFactor, the shell area and ds[h]. Filaments with exactly two
// points still induce velocity but get no shells of their own.
double ParticleEvaluator::compute_tail_energy_surrogate_J() const {
    const TailApproxConfig& cfg = tail_cfg;
    if (!cfg.enabled || filaments.empty()) {
        return 0.0;
    }
    // With nr equal to INT_MAX, the int loop q <= nr in shell_layout could never stop, so that
    // value is refused before any work.
    if (cfg.radial_samples == INT_MAX) {
        throw_vector_too_long();
    }
    // Zero or negative sample counts are raised to one.
    const int nr = std::max(1, cfg.radial_samples);
    const int na = std::max(1, cfg.azimuth_samples);

    TailContext ctx;
    ctx.shells = shell_layout(cfg, nr, na);
    // A lane count of 1 selects the evaluator's own per-point velocity, and the segment caches are
    // then left empty.
    if (surrogate_lanes() == 1) {
        ctx.scalar = this;
    } else {
        ctx.caches = build_segment_caches(filaments);
    }
    // Counts the segments of every filament with two or more points, before any exclusion, which
    // is why this is an upper bound per field point.
    for (const Polyline& P : filaments) {
        if (P.size() >= 2) ctx.total_segments += P.size();
    }
    InterruptPacer budget(kModelTermsPerPoll);
    double E = 0.0;
    for (std::size_t f = 0; f < filaments.size(); ++f) {
        const Polyline& P = filaments[f];
        const std::size_t n = P.size();
        if (n < 3) continue;
        std::vector<double> ds(n);
        for (std::size_t j = 0; j < n; ++j) {
            ds[j] = dist(P[j], P[(j + 1) % n]);
        }
        const double L = closed_polyline_length(P);
        // The window becomes ceil(e / ds) segments, with the same mean ds as here. For example, an
        // exclusion_ds_factor of 2.5 excludes 3 segments on each side of h.
        const double e = (L / static_cast<double>(n)) * cfg.exclusion_ds_factor;
        for (std::size_t h = 0; h < n; ++h) {
            Vec3 T, N, B;
            local_frame_at_index(f, h, T, N, B);
            for (std::size_t q = 0; q < static_cast<std::size_t>(nr); ++q) {
                const double t = ring_speed_squared_sum(ctx, q, P[h], N, B, f, h, e, budget);
                const double area = ctx.shells.area[q];
                // The added term is written on the left, so the evaluation order is fixed. t / na
                // is the ring's mean squared speed.
                E = ((t / static_cast<double>(na)) * kEnergyFactor) * (area * ds[h]) + E;
            }
        }
    }
    return E;
}

}  // namespace orv
