// Repulsion of the relaxation: the all-pairs sums, and the same sums through a cell grid.
#include "particles/repulsion_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/simd2.hpp"

namespace orv {
namespace particle_detail {

namespace {

using Hit = RepulsionGrid::Hit;

// Every repelling pair lies closer than sqrt(kFarCut) (0.2 and a few ulps); with cells a
// little wider than that, the partners of a point sit in its own and the adjacent cells.
constexpr double kCellSize = 0.2 * (1.0 + 1e-6);

// The terms of one point's partners in the order they were found, split into ascending runs
// of partner index. Within one column of cells every cell lists its points in ascending
// index, so a column yields at most three runs: 27 for the nine columns around a point.
struct PartnerRuns {
    explicit PartnerRuns(Hit* h) : hits(h) {}
    Hit* hits;
    std::size_t count = 0;
    std::size_t runs = 0;
    // Only the first `runs` entries are meaningful; left uninitialised, as they are filled
    // for every point of every iteration.
    std::array<std::size_t, 27> begin, end;
};

// The candidates of point g in one column of cells, slots [b, e) of the sorted arrays. Raw
// views and plain values only: the scan writes through `out` alone, so the compiler may keep
// everything else in registers.
struct ColumnScan {
    const double* sx;
    const double* sy;
    const double* sz;
    const std::uint32_t* sidx;
    double px, py, pz;
    std::size_t g, sp, sn;

    void scan(std::uint32_t b, std::uint32_t e, PartnerRuns& out) const {
        std::uint32_t last = 0;
        bool open = false;
        std::size_t count = out.count;
        std::size_t runs = out.runs;
        Hit* const hits = out.hits;
        const double* const xs = sx;
        const double* const ys = sy;
        const double* const zs = sz;
        const std::uint32_t* const ids = sidx;
        const double qx = px, qy = py, qz = pz;
        const std::size_t self = g, before = sp, after = sn;
        // One candidate slot k whose squared distance s lies in the window.
        auto take = [&](std::uint32_t k, double s) {
            const std::uint32_t m = ids[k];
            if (m == self || m == before || m == after) return;
            if (!open || m < last) {
                if (open) out.end[runs - 1] = count;
                out.begin[runs++] = count;
                open = true;
            }
            last = m;
            const double dx = qx - xs[k];
            const double dy = qy - ys[k];
            const double dz = qz - zs[k];
            const double r = std::sqrt(s);
            hits[count++] =
                Hit{m, (dx / r) * kRepulsion, (dy / r) * kRepulsion, (dz / r) * kRepulsion};
        };
        std::uint32_t k = b;
        {
            // Two candidates per step; almost all fail the window test, and the few that pass
            // are taken one by one in slot order.
            using namespace simd;
            const V2 PX = set1(qx), PY = set1(qy), PZ = set1(qz);
            const V2 far = set1(kFarCut), near = set1(kNearCut);
            for (; k + 2 <= e; k += 2) {
                const V2 dx = PX - loadu(xs + k);
                const V2 dy = PY - loadu(ys + k);
                const V2 dz = PZ - loadu(zs + k);
                const V2 s2 = dx * dx + dy * dy + dz * dz;
                const int mask = greater_mask(far, s2) & greater_mask(s2, near);
                if (mask == 0) continue;
                if (mask & 1) take(k, lo(s2));
                if (mask & 2) take(k + 1, hi(s2));
            }
        }
        for (; k < e; ++k) {
            const double dx = qx - xs[k];
            const double dy = qy - ys[k];
            const double dz = qz - zs[k];
            const double s = dx * dx + dy * dy + dz * dz;
            if (s < kFarCut && s > kNearCut) take(k, s);
        }
        if (open) out.end[runs - 1] = count;
        out.count = count;
        out.runs = runs;
    }
};

void add_hits(const Hit* hits, std::size_t b, std::size_t e, Vec3& f) {
    for (std::size_t k = b; k < e; ++k) {
        f[0] += hits[k].gx;
        f[1] += hits[k].gy;
        f[2] += hits[k].gz;
    }
}

// Common case: the runs cover disjoint index ranges. Then `order` lists them by first index
// and the result is true.
bool order_disjoint_runs(const PartnerRuns& pr, std::array<std::size_t, 27>& order) {
    for (std::size_t r = 0; r < pr.runs; ++r) order[r] = r;
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(pr.runs),
              [&](std::size_t a, std::size_t b) {
                  return pr.hits[pr.begin[a]].index < pr.hits[pr.begin[b]].index;
              });
    for (std::size_t r = 1; r < pr.runs; ++r) {
        if (!(pr.hits[pr.end[order[r - 1]] - 1].index < pr.hits[pr.begin[order[r]]].index)) {
            return false;
        }
    }
    return true;
}

// General case: a k-way merge of the ascending runs.
void merge_runs(const PartnerRuns& pr, Vec3& f) {
    std::array<std::size_t, 27> head;
    for (std::size_t r = 0; r < pr.runs; ++r) head[r] = pr.begin[r];
    for (;;) {
        std::size_t best = pr.runs;
        std::uint32_t best_idx = UINT32_MAX;
        for (std::size_t r = 0; r < pr.runs; ++r) {
            if (head[r] < pr.end[r] && pr.hits[head[r]].index < best_idx) {
                best_idx = pr.hits[head[r]].index;
                best = r;
            }
        }
        if (best == pr.runs) break;
        const Hit& h = pr.hits[head[best]++];
        f[0] += h.gx;
        f[1] += h.gy;
        f[2] += h.gz;
    }
}

// Adds the collected terms to f in ascending partner index.
void accumulate_in_index_order(const PartnerRuns& pr, Vec3& f) {
    if (pr.runs == 0) return;
    if (pr.runs == 1) {
        add_hits(pr.hits, pr.begin[0], pr.end[0], f);
        return;
    }
    std::array<std::size_t, 27> order;
    if (order_disjoint_runs(pr, order)) {
        for (std::size_t r = 0; r < pr.runs; ++r) {
            add_hits(pr.hits, pr.begin[order[r]], pr.end[order[r]], f);
        }
        return;
    }
    merge_runs(pr, f);
}

}  // namespace

void add_repulsion_all_pairs(const PointCloud& pts, std::vector<Vec3>& G, InterruptPacer& budget) {
    const std::vector<Vec3>& X = pts.X;
    const std::size_t P = X.size();
    for (std::size_t g = 0; g < P; ++g) {
        const Vec3 p = X[g];
        Vec3& f = G[g];
        for (std::size_t m = 0; m < P; ++m) {
            if (m == g || m == pts.prev[g] || m == pts.next[g]) continue;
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
        budget.add(P);
    }
}

bool RepulsionGrid::add_repulsion(const PointCloud& pts, std::vector<Vec3>& G,
                                  InterruptPacer& budget) {
    if (!lay_out(pts.X)) return false;
    sort_into_cells(pts.X);
    hits_.resize(pts.X.size());
    for (std::size_t g = 0; g < pts.X.size(); ++g) {
        budget.add(add_partners_of(g, pts, G[g]));
    }
    return true;
}

// Bounding box and cell width. Cells are no smaller than the cut-off; they grow when the box
// would need too many, which costs speed (more candidates) but never correctness.
bool RepulsionGrid::lay_out(const std::vector<Vec3>& X) {
    const std::size_t P = X.size();
    if (P == 0 || P >= static_cast<std::size_t>(UINT32_MAX)) return false;
    double hi[3];
    for (int d = 0; d < 3; ++d) {
        lo_[d] = X[0][d];
        hi[d] = X[0][d];
    }
    for (const Vec3& p : X) {
        for (int d = 0; d < 3; ++d) {
            if (!(p[d] >= lo_[d])) lo_[d] = p[d];
            if (!(p[d] <= hi[d])) hi[d] = p[d];
        }
    }
    for (int d = 0; d < 3; ++d) {
        if (!std::isfinite(lo_[d]) || !std::isfinite(hi[d]) || !std::isfinite(hi[d] - lo_[d])) {
            return false;
        }
    }
    const double max_cells = std::min(16777216.0, std::max(64.0, 8.0 * static_cast<double>(P)));
    double h = kCellSize;
    double dimf[3];
    for (int iter = 0; iter < 64; ++iter) {
        double cells = 1.0;
        for (int d = 0; d < 3; ++d) {
            dimf[d] = std::floor((hi[d] - lo_[d]) / h) + 1.0;
            cells *= dimf[d];
        }
        if (cells <= max_cells) break;
        h *= std::max(1.01, std::cbrt(cells / max_cells));
    }
    for (int d = 0; d < 3; ++d) {
        if (!(dimf[d] >= 1.0 && dimf[d] <= max_cells)) return false;
    }
    inv_h_ = 1.0 / h;
    for (int d = 0; d < 3; ++d) dims_[d] = static_cast<std::uint32_t>(dimf[d]);
    return true;
}

std::uint32_t RepulsionGrid::cell_coord(double v, int d) const {
    const std::uint32_t n = dims_[d];
    const double q = (v - lo_[d]) * inv_h_;
    const std::uint32_t c =
        q > 0.0 ? static_cast<std::uint32_t>(std::min(q, static_cast<double>(n - 1))) : 0u;
    return c < n ? c : n - 1;
}

std::size_t RepulsionGrid::cell_of(std::size_t g) const {
    return (static_cast<std::size_t>(cx_[g]) * dims_[1] + cy_[g]) * dims_[2] + cz_[g];
}

// Counting sort in index order: each cell lists its points in ascending index, with their
// coordinates copied into the sorted arrays.
void RepulsionGrid::sort_into_cells(const std::vector<Vec3>& X) {
    const std::size_t P = X.size();
    const std::size_t ncells = static_cast<std::size_t>(dims_[0]) * dims_[1] * dims_[2];
    cx_.resize(P);
    cy_.resize(P);
    cz_.resize(P);
    cell_start_.assign(ncells + 1, 0);
    for (std::size_t g = 0; g < P; ++g) {
        cx_[g] = cell_coord(X[g][0], 0);
        cy_[g] = cell_coord(X[g][1], 1);
        cz_[g] = cell_coord(X[g][2], 2);
        ++cell_start_[cell_of(g) + 1];
    }
    for (std::size_t c = 0; c < ncells; ++c) cell_start_[c + 1] += cell_start_[c];
    fill_.assign(cell_start_.begin(), cell_start_.end() - 1);
    sorted_idx_.resize(P);
    sx_.resize(P);
    sy_.resize(P);
    sz_.resize(P);
    for (std::size_t g = 0; g < P; ++g) {
        const std::uint32_t slot = fill_[cell_of(g)]++;
        sorted_idx_[slot] = static_cast<std::uint32_t>(g);
        sx_[slot] = X[g][0];
        sy_[slot] = X[g][1];
        sz_[slot] = X[g][2];
    }
}

std::size_t RepulsionGrid::add_partners_of(std::size_t g, const PointCloud& pts, Vec3& f) {
    const Vec3& p = pts.X[g];
    const ColumnScan col{sx_.data(), sy_.data(), sz_.data(), sorted_idx_.data(), p[0],
                         p[1],       p[2],       g,          pts.prev[g],        pts.next[g]};
    const std::uint32_t nx = dims_[0], ny = dims_[1], nz = dims_[2];
    const std::uint32_t ix0 = cx_[g] > 0 ? cx_[g] - 1 : 0, ix1 = std::min(cx_[g] + 1, nx - 1);
    const std::uint32_t iy0 = cy_[g] > 0 ? cy_[g] - 1 : 0, iy1 = std::min(cy_[g] + 1, ny - 1);
    const std::uint32_t iz0 = cz_[g] > 0 ? cz_[g] - 1 : 0, iz1 = std::min(cz_[g] + 1, nz - 1);
    const std::uint32_t* cstart = cell_start_.data();
    PartnerRuns runs(hits_.data());
    std::size_t tested = 0;
    for (std::uint32_t ix = ix0; ix <= ix1; ++ix) {
        for (std::uint32_t iy = iy0; iy <= iy1; ++iy) {
            // The cells iz0..iz1 of one (ix, iy) column are contiguous in the sorted arrays.
            const std::size_t column = (static_cast<std::size_t>(ix) * ny + iy) * nz;
            const std::uint32_t b = cstart[column + iz0];
            const std::uint32_t e = cstart[column + iz1 + 1];
            col.scan(b, e, runs);
            tested += e - b;
        }
    }
    accumulate_in_index_order(runs, f);
    return tested;
}

}  // namespace particle_detail
}  // namespace orv
