// Relaxation of the particle's filaments: damped spring, centring and repulsion forces, then a
// rescale of the whole set to the radius r_e.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "particles/ab_initio_mass.hpp"
#include "particles/particle_common.hpp"

namespace orv {

using particle_detail::kRe;

// ---------------------------------------------------------------------------------------
// Relaxation
// ---------------------------------------------------------------------------------------

namespace {

constexpr double kSpring = 25.0;
constexpr double kCentring = 15.0;
constexpr double kRepulsion = 200.0;
constexpr double kNearCut = 1e-08;
constexpr double kFarCut = 0.04000000000000001;
constexpr double kDamping = 0.7;
constexpr double kDegenerateRadius = 1e-12;
constexpr double kFallbackScale = 2.81794034e-09;

// Every repelling pair lies closer than sqrt(kFarCut) (0.2 and a few ulps); with cells a
// little wider than that, the partners of a point sit in its own and the adjacent cells.
constexpr double kCellSize = 0.2 * (1.0 + 1e-6);

struct Hit {
    std::uint32_t index;
    double gx, gy, gz;
};

// The filament set flattened in (filament, point) order, which is the order in which the
// repulsion terms of a point are added up.
class RelaxState {
public:
    explicit RelaxState(const FilamentSet& fils) {
        std::size_t total = 0;
        for (const Polyline& P : fils) total += P.size();
        X.reserve(total);
        prev.reserve(total);
        next.reserve(total);
        for (const Polyline& P : fils) {
            const std::size_t base = X.size();
            const std::size_t n = P.size();
            for (std::size_t j = 0; j < n; ++j) {
                X.push_back(P[j]);
                prev.push_back(base + (j + n - 1) % n);
                next.push_back(base + (j + 1) % n);
            }
        }
        V.assign(total, Vec3{0.0, 0.0, 0.0});
        G.assign(total, Vec3{0.0, 0.0, 0.0});
    }

    std::size_t size() const { return X.size(); }

    Vec3 centroid() const {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        for (const Vec3& p : X) {
            sx += p[0];
            sy += p[1];
            sz += p[2];
        }
        const double n = static_cast<double>(X.size());
        return Vec3{sx / n, sy / n, sz / n};
    }

    void step(double dt) {
        const Vec3 c = centroid();
        const std::size_t P = X.size();
        for (std::size_t g = 0; g < P; ++g) {
            const Vec3& p = X[g];
            const Vec3& a = X[prev[g]];
            const Vec3& b = X[next[g]];
            Vec3& f = G[g];
            for (int d = 0; d < 3; ++d) {
                f[d] = ((a[d] - p[d]) + (b[d] - p[d])) * kSpring + 0.0;
                f[d] = f[d] + (c[d] - p[d]) * kCentring;
            }
        }
        if (!repulsion_grid()) {
            repulsion_direct();
        }
        for (std::size_t g = 0; g < P; ++g) {
            for (int d = 0; d < 3; ++d) {
                V[g][d] = (G[g][d] * dt + V[g][d]) * kDamping;
                X[g][d] = V[g][d] * dt + X[g][d];
            }
        }
    }

    void rescale() {
        const Vec3 c = centroid();
        double r2max = 0.0;
        double coord_max = 0.0;
        for (const Vec3& p : X) {
            const double dx = p[0] - c[0];
            const double dy = p[1] - c[1];
            const double dz = p[2] - c[2];
            const double r2 = (dx * dx + dy * dy) + dz * dz;
            if (r2 > r2max) r2max = r2;
            for (int d = 0; d < 3; ++d) {
                const double a = std::fabs(p[d]);
                if (a > coord_max) coord_max = a;
            }
        }
        const double R = std::sqrt(r2max);
        // A set counts as having no extent when its radius is zero, or below the absolute
        // threshold and also negligible against its own coordinates (centroid rounding).
        // A set that is merely small, such as one already scaled to metres by an earlier
        // call, is scaled to r_e like any other.
        const bool degenerate =
            !(R > 0.0) || (R < kDegenerateRadius && R < kDegenerateRadius * coord_max);
        const double s = degenerate ? kFallbackScale : kRe / R;
        for (Vec3& p : X) {
            for (int d = 0; d < 3; ++d) {
                p[d] = (p[d] - c[d]) * s + c[d];
            }
        }
    }

    void write_back(FilamentSet& fils) const {
        std::size_t g = 0;
        for (Polyline& P : fils) {
            for (Vec3& p : P) p = X[g++];
        }
    }

private:
    // Adds the repulsion of every other point to G[g] in index order, exactly as the
    // all-pairs loop does.
    void repulsion_direct() {
        const std::size_t P = X.size();
        for (std::size_t g = 0; g < P; ++g) {
            const Vec3 p = X[g];
            Vec3& f = G[g];
            for (std::size_t m = 0; m < P; ++m) {
                if (m == g || m == prev[g] || m == next[g]) continue;
                const double dx = p[0] - X[m][0];
                const double dy = p[1] - X[m][1];
                const double dz = p[2] - X[m][2];
                const double s = dx * dx + dy * dy + dz * dz;
                if (s < kFarCut && s > kNearCut) {
                    const double r = std::sqrt(s);
                    f[0] += (dx / r) * kRepulsion;
                    f[1] += (dy / r) * kRepulsion;
                    f[2] += (dz / r) * kRepulsion;
                }
            }
        }
    }

    // Same sums as repulsion_direct, visiting only the points of the 27 cells around each
    // point. Returns false (and does nothing) when the coordinates do not allow a grid.
    bool repulsion_grid() {
        const std::size_t P = X.size();
        if (P >= static_cast<std::size_t>(UINT32_MAX)) return false;
        double lo[3], hi[3];
        for (int d = 0; d < 3; ++d) {
            lo[d] = X[0][d];
            hi[d] = X[0][d];
        }
        for (const Vec3& p : X) {
            for (int d = 0; d < 3; ++d) {
                if (!(p[d] >= lo[d])) lo[d] = p[d];
                if (!(p[d] <= hi[d])) hi[d] = p[d];
            }
        }
        for (int d = 0; d < 3; ++d) {
            if (!std::isfinite(lo[d]) || !std::isfinite(hi[d]) || !std::isfinite(hi[d] - lo[d])) {
                return false;
            }
        }
        // Cells no smaller than the cut-off; grown when the box would need too many, which
        // costs speed (more candidates) but never correctness.
        const double max_cells = std::min(16777216.0, std::max(64.0, 8.0 * static_cast<double>(P)));
        double h = kCellSize;
        double dimf[3];
        for (int iter = 0; iter < 64; ++iter) {
            double cells = 1.0;
            for (int d = 0; d < 3; ++d) {
                dimf[d] = std::floor((hi[d] - lo[d]) / h) + 1.0;
                cells *= dimf[d];
            }
            if (cells <= max_cells) break;
            h *= std::max(1.01, std::cbrt(cells / max_cells));
        }
        for (int d = 0; d < 3; ++d) {
            if (!(dimf[d] >= 1.0 && dimf[d] <= max_cells)) return false;
        }
        const double inv_h = 1.0 / h;
        const std::uint32_t nx = static_cast<std::uint32_t>(dimf[0]);
        const std::uint32_t ny = static_cast<std::uint32_t>(dimf[1]);
        const std::uint32_t nz = static_cast<std::uint32_t>(dimf[2]);
        const std::size_t ncells = static_cast<std::size_t>(nx) * ny * nz;

        auto cell_coord = [&](double v, int d, std::uint32_t n) -> std::uint32_t {
            const double q = (v - lo[d]) * inv_h;
            std::uint32_t c = q > 0.0 ? static_cast<std::uint32_t>(std::min(q, double(n - 1))) : 0u;
            return c < n ? c : n - 1;
        };

        cx_.resize(P);
        cy_.resize(P);
        cz_.resize(P);
        cell_start_.assign(ncells + 1, 0);
        for (std::size_t g = 0; g < P; ++g) {
            cx_[g] = cell_coord(X[g][0], 0, nx);
            cy_[g] = cell_coord(X[g][1], 1, ny);
            cz_[g] = cell_coord(X[g][2], 2, nz);
            const std::size_t cell = (static_cast<std::size_t>(cx_[g]) * ny + cy_[g]) * nz + cz_[g];
            ++cell_start_[cell + 1];
        }
        for (std::size_t c = 0; c < ncells; ++c) cell_start_[c + 1] += cell_start_[c];
        // Counting sort in index order: each cell lists its points in ascending index.
        fill_.assign(cell_start_.begin(), cell_start_.end() - 1);
        sorted_idx_.resize(P);
        sx_.resize(P);
        sy_.resize(P);
        sz_.resize(P);
        for (std::size_t g = 0; g < P; ++g) {
            const std::size_t cell = (static_cast<std::size_t>(cx_[g]) * ny + cy_[g]) * nz + cz_[g];
            const std::uint32_t slot = fill_[cell]++;
            sorted_idx_[slot] = static_cast<std::uint32_t>(g);
            sx_[slot] = X[g][0];
            sy_[slot] = X[g][1];
            sz_[slot] = X[g][2];
        }

        // Raw views: the scan below writes only through `hits`, so the compiler may keep
        // everything else in registers.
        const double* sx = sx_.data();
        const double* sy = sy_.data();
        const double* sz = sz_.data();
        const std::uint32_t* sidx = sorted_idx_.data();
        const std::uint32_t* cstart = cell_start_.data();
        hits_.resize(P);
        Hit* hits = hits_.data();
        for (std::size_t g = 0; g < P; ++g) {
            const double px = X[g][0], py = X[g][1], pz = X[g][2];
            const std::size_t sp = prev[g], sn = next[g];
            std::size_t nh = 0;
            nruns_ = 0;
            const std::uint32_t ix0 = cx_[g] > 0 ? cx_[g] - 1 : 0, ix1 = std::min(cx_[g] + 1, nx - 1);
            const std::uint32_t iy0 = cy_[g] > 0 ? cy_[g] - 1 : 0, iy1 = std::min(cy_[g] + 1, ny - 1);
            const std::uint32_t iz0 = cz_[g] > 0 ? cz_[g] - 1 : 0, iz1 = std::min(cz_[g] + 1, nz - 1);
            for (std::uint32_t ix = ix0; ix <= ix1; ++ix) {
                for (std::uint32_t iy = iy0; iy <= iy1; ++iy) {
                    // The cells iz0..iz1 of one (ix, iy) column are contiguous in the
                    // sorted arrays; each is ascending in index, so the hits of the column
                    // form at most three ascending runs, split where the index drops.
                    const std::size_t col = (static_cast<std::size_t>(ix) * ny + iy) * nz;
                    const std::uint32_t b = cstart[col + iz0];
                    const std::uint32_t e = cstart[col + iz1 + 1];
                    std::uint32_t last = 0;
                    bool open = false;
                    // One candidate slot k whose squared distance s lies in the window.
                    auto take = [&](std::uint32_t k, double s) {
                        const std::uint32_t m = sidx[k];
                        if (m == g || m == sp || m == sn) return;
                        if (!open || m < last) {
                            if (open) run_end_[nruns_ - 1] = nh;
                            run_begin_[nruns_++] = nh;
                            open = true;
                        }
                        last = m;
                        const double dx = px - sx[k];
                        const double dy = py - sy[k];
                        const double dz = pz - sz[k];
                        const double r = std::sqrt(s);
                        hits[nh++] = Hit{m, (dx / r) * kRepulsion, (dy / r) * kRepulsion,
                                         (dz / r) * kRepulsion};
                    };
                    std::uint32_t k = b;
#if defined(__SSE2__)
                    // Two candidates per step; almost all fail the window test, and the few
                    // that pass are taken one by one in slot order.
                    const __m128d PX = _mm_set1_pd(px), PY = _mm_set1_pd(py), PZ = _mm_set1_pd(pz);
                    const __m128d far = _mm_set1_pd(kFarCut), near = _mm_set1_pd(kNearCut);
                    for (; k + 2 <= e; k += 2) {
                        const __m128d dx = _mm_sub_pd(PX, _mm_loadu_pd(sx + k));
                        const __m128d dy = _mm_sub_pd(PY, _mm_loadu_pd(sy + k));
                        const __m128d dz = _mm_sub_pd(PZ, _mm_loadu_pd(sz + k));
                        const __m128d s2 = _mm_add_pd(
                            _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
                        const int mask = _mm_movemask_pd(
                            _mm_and_pd(_mm_cmplt_pd(s2, far), _mm_cmpgt_pd(s2, near)));
                        if (mask == 0) continue;
                        alignas(16) double sv[2];
                        _mm_store_pd(sv, s2);
                        if (mask & 1) take(k, sv[0]);
                        if (mask & 2) take(k + 1, sv[1]);
                    }
#endif
                    for (; k < e; ++k) {
                        const double dx = px - sx[k];
                        const double dy = py - sy[k];
                        const double dz = pz - sz[k];
                        const double s = dx * dx + dy * dy + dz * dz;
                        if (s < kFarCut && s > kNearCut) take(k, s);
                    }
                    if (open) run_end_[nruns_ - 1] = nh;
                }
            }
            accumulate_in_index_order(G[g]);
        }
        return true;
    }

    // Adds the collected terms to f in ascending point index: a k-way merge of the
    // ascending runs.
    void accumulate_in_index_order(Vec3& f) {
        if (nruns_ == 0) return;
        if (nruns_ == 1) {
            for (std::size_t k = run_begin_[0]; k < run_end_[0]; ++k) {
                f[0] += hits_[k].gx;
                f[1] += hits_[k].gy;
                f[2] += hits_[k].gz;
            }
            return;
        }
        // Common case: the runs cover disjoint index ranges; order them by first index.
        std::array<std::size_t, 27> order;
        for (std::size_t r = 0; r < nruns_; ++r) order[r] = r;
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(nruns_),
                  [&](std::size_t a, std::size_t b) {
                      return hits_[run_begin_[a]].index < hits_[run_begin_[b]].index;
                  });
        bool disjoint = true;
        for (std::size_t r = 1; r < nruns_ && disjoint; ++r) {
            disjoint = hits_[run_end_[order[r - 1]] - 1].index < hits_[run_begin_[order[r]]].index;
        }
        if (disjoint) {
            for (std::size_t r = 0; r < nruns_; ++r) {
                for (std::size_t k = run_begin_[order[r]]; k < run_end_[order[r]]; ++k) {
                    f[0] += hits_[k].gx;
                    f[1] += hits_[k].gy;
                    f[2] += hits_[k].gz;
                }
            }
            return;
        }
        std::array<std::size_t, 27> head;
        for (std::size_t r = 0; r < nruns_; ++r) head[r] = run_begin_[r];
        for (;;) {
            std::size_t best = nruns_;
            std::uint32_t best_idx = UINT32_MAX;
            for (std::size_t r = 0; r < nruns_; ++r) {
                if (head[r] < run_end_[r] && hits_[head[r]].index < best_idx) {
                    best_idx = hits_[head[r]].index;
                    best = r;
                }
            }
            if (best == nruns_) break;
            const Hit& h = hits_[head[best]++];
            f[0] += h.gx;
            f[1] += h.gy;
            f[2] += h.gz;
        }
    }

public:
    std::vector<Vec3> X, V, G;
    std::vector<std::size_t> prev, next;

private:
    std::vector<std::uint32_t> cx_, cy_, cz_, cell_start_, fill_, sorted_idx_;
    std::vector<double> sx_, sy_, sz_;
    std::vector<Hit> hits_;
    std::array<std::size_t, 27> run_begin_{}, run_end_{};
    std::size_t nruns_ = 0;
};

}  // namespace

void ParticleEvaluator::relax_hamiltonian(int iterations, double timestep,
                                          std::function<void()> callback) {
    if (filaments.empty()) {
        return;
    }
    RelaxState state(filaments);
    if (state.size() == 0) {
        return;
    }
    // The points moved so far stay in place if the callback interrupts the relaxation.
    struct WriteBack {
        const RelaxState& st;
        FilamentSet& out;
        ~WriteBack() { st.write_back(out); }
    } guard{state, filaments};

    for (int it = 0; it < iterations; ++it) {
        state.step(timestep);
        if (callback) {
            callback();
        }
    }
    state.rescale();
}

}  // namespace orv
