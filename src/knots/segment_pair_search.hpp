#pragma once
// The segment-pair search shared by the crossing count and the PD code: which pairs of
// segments of a projected closed polygon can pass their crossing tests. All of it is defined
// here and compiled with its one user (knot_crossings.cpp): with its steps compiled apart
// from the pair tests they feed, the PD code ran about 1 % slower on smooth curves.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "common/interrupt.hpp"
#include "common/paced_sort.hpp"

namespace orv {

// The PD parameter test drops a pair whose rounded determinant is smaller than this; the
// crossing search relies on it to leave out pairs of parallel segments (mark_flat).
inline constexpr double kParallelCut = 1e-12;

// Polls for Ctrl-C and remembers whether a poll ended the call: pd_from_curve passes over any
// error of a failed projection, but not an interrupt. The loops of the search run in blocks of
// about kBudget pair tests (a millisecond or so) and poll between blocks: a poll inside the
// row loop, even one that only counts, made the smooth-curve search run about 6% more
// instructions (the possible call there costs the row loop its registers).
class SearchPacer {
public:
    static constexpr std::size_t kBudget = kPairTermsPerPoll;
    void poll() {
        try {
            poll_interrupt();
        } catch (...) {
            interrupted_ = true;
            throw;
        }
    }
    bool interrupted() const { return interrupted_; }

private:
    bool interrupted_ = false;
};

// Enumerates the segment pairs of a closed projected polygon that can pass either crossing
// test (the orientation test of the crossing count, the parameter test of the PD code), in
// detection order: i ascending, then j ascending, j >= i + 2, without the pair (0, M-1).
//
// Both tests are evaluated in rounded arithmetic, so a pair "passes" only where the rounded
// values say so; pruning must never drop such a pair. Rounding error analysis of the two
// tests (differences, two products and one subtraction, then at most a quotient) shows that a
// passing pair whose directions differ by an angle theta lies within about
// 12 * 2^-53 * diam / sin(theta) of each other in the plane (diam: the extent of the finite
// points), however degenerate the configuration. Hence three sources of candidates:
//   - segments whose bounding boxes, widened by a margin far above that bound for
//     theta >= kParallelAngle, share a cell of a uniform grid (hashed: only occupied cells
//     cost anything);
//   - pairs whose directions differ by less than twice kParallelAngle (nearly parallel or
//     collinear pairs, whose rounded tests pass at any distance), found by binning the
//     segments by direction;
//   - "wild" segments paired with all others: an endpoint that is not finite (NaN and
//     infinite values make the tests pass in ways geometry does not bound), a segment so short
//     that underflow enters the error bound, or one spanning too many cells to register.
// Inputs outside the range where the bound is valid (huge or tiny extents, few points) are
// searched over all pairs. Everything lives in buffers reused by every projection of a call.
class SegmentPairSearch {
public:
    // skip_flat: pairs whose rounded determinant is provably below the cut-off of the PD
    // parameter test may be left out (see mark_flat); the crossing count, whose orientation
    // tests have no such cut-off, passes false, and its list of nearly parallel pairs has a
    // cap of its own (count_cap).
    template <class Visit>
    void for_each_candidate(const std::vector<double>& P, std::size_t M, bool skip_flat,
                            Visit&& visit);
    // True once a poll during the search has thrown.
    bool interrupted() const { return pacer_.interrupted(); }

private:
    static constexpr double kParallelAngle = 1e-6;
    static constexpr double kMarginFactor = 1e-7;
    static constexpr std::size_t kMaxSpanCells = 256;
    static constexpr std::size_t kAllPairsBelow = 32;
    // Bins with fewer pairs are listed without trying the flat-pair bound.
    static constexpr std::size_t kFlatMinPairs = 64;
    static constexpr std::size_t kMaxParallel = std::size_t{1} << 23;
    // The count lists up to M^2 / 4 pairs while that is at most this many (see count_cap).
    static constexpr std::size_t kCountQuarterPairs = std::size_t{1} << 18;
    // Rows of nearly parallel pairs longer than this are sorted in polled blocks.
    static constexpr std::size_t kLongRow = std::size_t{1} << 15;
    // A list of nearly parallel pairs sorted as a whole (by std::sort) when it is short beside
    // the curve: the counting sort costs a pass over all M rows, std::sort about log n per pair.
    static bool sorts_whole_list(std::size_t n, std::size_t M) {
        return n <= kLongRow && 8 * n <= M;
    }
    // Segments per block of the linear passes (a millisecond or less each).
    static constexpr std::size_t kPassBlock = std::size_t{1} << 15;

    // Most nearly parallel pairs listed before the search gives up on the list and visits
    // all pairs; 2^23 pairs (128 MB of list) bound the list's memory either way. The PD code
    // lists at most M^2 / 32 pairs (at least 16 M + 1024), a cap set when a listed pair cost
    // several times what it costs now; it leaves out the pairs of a run that mark_flat proves
    // flat and those that lie apart beyond rounding, so only a run that is straight to within
    // rounding and too long for mark_flat's bound (coordinates in the thousands) comes near it.
    static std::size_t parallel_cap(std::size_t M) {
        const std::size_t by_size = M <= (std::size_t{1} << 16) ? M * M / 32 : kMaxParallel;
        return std::max(16 * M + 1024, std::min(by_size, kMaxParallel));
    }
    // The crossing count cannot leave out the pairs of a run that is straight to within
    // rounding, so such a run of L segments lists about L^2 / 2 pairs. Measured (CPU time,
    // 24 directions, a smooth 3_1 curve of 1,000 to 8,000 points with one straight run of
    // 20 to 70 % of them): a pair of the all-pairs loop costs about 6 ns, a listed pair
    // 14-15 ns in lists of up to about 700,000 pairs and 19-21 ns in longer ones. Listing
    // paid up to about 0.30 M^2 pairs at 1,000 points, 0.20 M^2 at 2,000 and 0.15 M^2 at
    // 4,000 and 8,000; M^2 / 4 up to 2^18 pairs and M^2 / 8 beyond stay below every one of
    // those.
    static std::size_t count_cap(std::size_t M) {
        if (M > (std::size_t{1} << 16)) return kMaxParallel;
        const std::size_t quarter = M * M / 4;
        const std::size_t by_size =
            quarter <= kCountQuarterPairs ? quarter : std::max(kCountQuarterPairs, quarter / 2);
        return std::min(by_size, kMaxParallel);
    }

    // Box of the finite points, and the margin every segment's box is widened by.
    struct Extent {
        double xmin, xmax, ymin, ymax, margin;
    };
    // The uniform grid: origin, inverse cell size, cells per axis.
    struct Grid {
        double ox, oy, inv;
        int gx, gy;
    };
    // Bucket of cell (a, b) in the table of occupied cells.
    struct CellHash {
        int shift;
        int gy;
        std::size_t operator()(int a, int b) const {
            const std::uint64_t key =
                static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(gy) +
                static_cast<std::uint64_t>(b);
            return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
        }
    };

    template <class Visit>
    void all_pairs(std::size_t M, Visit& visit) {
        std::size_t i = 0;
        while (i < M) {
            std::size_t work = 0;
            for (; i < M && work < SearchPacer::kBudget; ++i) {
                for (std::size_t j = i + 2; j < M; ++j) {
                    if (i == 0 && j == M - 1) continue;  // the closing segment shares point 0
                    visit(i, j);
                }
                work += M - i;
            }
            pacer_.poll();
        }
    }

    SearchPacer pacer_;

    // Runs f(k0, k1) over [0, n) in blocks and polls between them: each pass over all
    // segments takes tens of milliseconds on millions of points, and the passes that scatter
    // segments into cells several times that.
    template <class F>
    void in_blocks(std::size_t n, F&& f) {
        for (std::size_t k0 = 0; k0 < n; k0 += kPassBlock) {
            const std::size_t k1 = std::min(n, k0 + kPassBlock);
            f(k0, k1);
            if (k1 < n) pacer_.poll();
        }
    }

    // The steps of for_each_candidate, in order.
    bool measure_extent(const std::vector<double>& P, std::size_t M, Extent& ext);
    Grid plan_grid(const std::vector<double>& P, std::size_t M, const Extent& ext);
    void fill_cells(const std::vector<double>& P, std::size_t M, const Extent& ext,
                    const Grid& grid);
    bool find_parallel_pairs(const std::vector<double>& P, std::size_t M);
    bool tight_bins_exceed(std::size_t cap, std::size_t nbins, double limit);
    void group_parallel_pairs(std::size_t M);
    bool mark_flat(const std::vector<double>& P, std::size_t M, std::size_t lo, std::size_t hi,
                   std::size_t nlo, std::size_t nhi);
    template <bool MergeParallel, class Visit>
    void visit_rows(std::size_t M, Visit& visit);

    std::vector<unsigned char> wild_;
    std::vector<std::size_t> wild_list_;
    std::vector<int> cx0_, cx1_, cy0_, cy1_;
    std::vector<std::size_t> cell_start_, cell_fill_, cell_items_;
    std::vector<std::size_t> bin_start_, bin_fill_, bin_items_, bin_of_;
    std::vector<double> pseudo_;
    std::vector<std::pair<std::size_t, std::size_t>> parallel_;
    std::vector<std::size_t> parallel_start_, parallel_fill_, parallel_next_, row_buffer_;
    std::vector<double> scratch_;
    std::vector<std::size_t> row_;
    std::vector<unsigned char> flat_;
    std::vector<std::size_t> rough_, rough_next_;
    CellHash hash_{};
    // 16 u times the L1 extent of the finite points (see apart_beyond_rounding).
    double side_scale_ = 0.0;
    bool skip_flat_ = false;
};

template <class Visit>
void SegmentPairSearch::for_each_candidate(const std::vector<double>& P, std::size_t M,
                                           bool skip_flat, Visit&& visit) {
    skip_flat_ = skip_flat;
    Extent ext{};
    if (M < kAllPairsBelow || !measure_extent(P, M, ext)) {
        all_pairs(M, visit);
        return;
    }
    const Grid grid = plan_grid(P, M, ext);
    fill_cells(P, M, ext, grid);
    if (!find_parallel_pairs(P, M)) {
        all_pairs(M, visit);
        return;
    }
    if (sorts_whole_list(parallel_next_.size(), M)) {
        visit_rows<false>(M, visit);
    } else {
        visit_rows<true>(M, visit);
    }
}

// Extent of the finite points; false where the error bound does not hold (search all pairs).
inline bool SegmentPairSearch::measure_extent(const std::vector<double>& points, std::size_t M,
                                              Extent& ext) {
    const double* const P = points.data();
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin;
    double ymin = xmin, ymax = -xmin;
    double maxabs = 0.0;
    in_blocks(M, [&](std::size_t k0, std::size_t k1) {
        for (std::size_t k = k0; k < k1; ++k) {
            const double x = P[2 * k], y = P[2 * k + 1];
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
            maxabs = std::max(maxabs, std::max(std::abs(x), std::abs(y)));
        }
    });
    const double diam = std::hypot(xmax - xmin, ymax - ymin);
    if (!(diam >= 1e-50 && maxabs <= 1e50)) {
        return false;
    }
    const double margin = kMarginFactor * diam + 1e-14 * maxabs;
    ext = Extent{xmin, xmax, ymin, ymax, margin};
    side_scale_ = 16.0 * 0x1p-53 * ((xmax - xmin) + (ymax - ymin));
    return true;
}

inline SegmentPairSearch::Grid SegmentPairSearch::plan_grid(const std::vector<double>& points,
                                                            std::size_t M, const Extent& ext) {
    const double xmin = ext.xmin, xmax = ext.xmax, ymin = ext.ymin, ymax = ext.ymax;
    const double margin = ext.margin;
    // Cells of about twice the median segment (at most 2^20 per axis). Only occupied cells
    // matter: they are hashed into a table of about twice as many buckets as registrations,
    // so the work per projection stays linear whatever the extent. Sharing a bucket between
    // cells only adds candidates.
    const double* const P = points.data();
    scratch_.clear();
    wild_.assign(M, 0);
    unsigned char* const wild = wild_.data();
    in_blocks(M, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t k = b0; k < b1; ++k) {
            const std::size_t k1 = k + 1 == M ? 0 : k + 1;
            const double ax = P[2 * k], ay = P[2 * k + 1], bx = P[2 * k1], by = P[2 * k1 + 1];
            if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) ||
                !std::isfinite(by)) {
                wild[k] = 1;
                continue;
            }
            const double len = std::max(std::abs(bx - ax), std::abs(by - ay));
            if (len > 0.0 && len < 1e-250) {
                wild[k] = 1;
                continue;
            }
            scratch_.push_back(len);
        }
    });
    constexpr double kMaxCellsPerAxis = 1048576.0;
    const double ext_x = (xmax - xmin) + 2.0 * margin;
    const double ext_y = (ymax - ymin) + 2.0 * margin;
    double cell = std::max(ext_x, ext_y) / kMaxCellsPerAxis;
    if (!scratch_.empty()) {
        // The median as std::nth_element would find it, in polled blocks: it takes a few
        // tens of milliseconds on millions of segments. Lengths are finite and never -0.0.
        const double mid = paced_select(scratch_, scratch_.size() / 2, [this] { pacer_.poll(); });
        cell = std::max(cell, 2.0 * mid);
    }
    const double inv = 1.0 / cell;
    const double ox = xmin - margin, oy = ymin - margin;
    const int gx = static_cast<int>(std::min(kMaxCellsPerAxis, std::floor(ext_x * inv))) + 1;
    const int gy = static_cast<int>(std::min(kMaxCellsPerAxis, std::floor(ext_y * inv))) + 1;
    return Grid{ox, oy, inv, gx, gy};
}

inline void SegmentPairSearch::fill_cells(const std::vector<double>& points, std::size_t M,
                                          const Extent& ext, const Grid& grid) {
    const double margin = ext.margin, inv = grid.inv, ox = grid.ox, oy = grid.oy;
    const int gx = grid.gx, gy = grid.gy;
    // Cell of a coordinate: monotone in the coordinate (every step rounds monotonically), so
    // two overlapping widened boxes always share a cell. Truncation is the floor here: below
    // 1 the cell is 0 either way. (std::floor is a call or a long sequence without SSE4.1,
    // and four of them a segment were the costliest step of the grid on smooth curves.)
    auto cell_of = [inv](double v, double o, int g) {
        const double c = (v - o) * inv;
        return c < 1.0 ? 0 : (c >= static_cast<double>(g - 1) ? g - 1 : static_cast<int>(c));
    };

    cx0_.assign(M, 0);
    cx1_.assign(M, -1);
    cy0_.assign(M, 0);
    cy1_.assign(M, -1);
    const double* const P = points.data();
    unsigned char* const wild = wild_.data();
    int* const cx0 = cx0_.data();
    int* const cx1 = cx1_.data();
    int* const cy0 = cy0_.data();
    int* const cy1 = cy1_.data();
    std::size_t registrations = 0;
    in_blocks(M, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t k = b0; k < b1; ++k) {
            if (wild[k]) continue;
            const std::size_t k1 = k + 1 == M ? 0 : k + 1;
            const double ax = P[2 * k], ay = P[2 * k + 1], bx = P[2 * k1], by = P[2 * k1 + 1];
            cx0[k] = cell_of(std::min(ax, bx) - margin, ox, gx);
            cx1[k] = cell_of(std::max(ax, bx) + margin, ox, gx);
            cy0[k] = cell_of(std::min(ay, by) - margin, oy, gy);
            cy1[k] = cell_of(std::max(ay, by) + margin, oy, gy);
            const std::size_t span = static_cast<std::size_t>(cx1[k] - cx0[k] + 1) *
                                     static_cast<std::size_t>(cy1[k] - cy0[k] + 1);
            if (span > kMaxSpanCells) {
                wild[k] = 1;
                cx1[k] = -1;
                continue;
            }
            registrations += span;
        }
    });
    int shift = 64;
    std::size_t nbuckets = 1;
    while (nbuckets < 2 * registrations + 16) {
        nbuckets *= 2;
        --shift;
    }
    hash_ = CellHash{shift, gy};
    const CellHash bucket_of = hash_;
    cell_start_.assign(nbuckets + 1, 0);
    std::size_t* const cell_start = cell_start_.data();
    in_blocks(M, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t k = b0; k < b1; ++k) {
            for (int a = cx0[k]; a <= cx1[k]; ++a) {
                for (int b = cy0[k]; b <= cy1[k]; ++b) {
                    ++cell_start[bucket_of(a, b) + 1];
                }
            }
        }
    });
    for (std::size_t c = 0; c < nbuckets; ++c) cell_start[c + 1] += cell_start[c];
    cell_fill_.assign(cell_start_.begin(), cell_start_.end() - 1);
    cell_items_.resize(cell_start[nbuckets]);
    std::size_t* const cell_fill = cell_fill_.data();
    std::size_t* const cell_items = cell_items_.data();
    // Filled in index order, so every bucket lists its segments in ascending order.
    in_blocks(M, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t k = b0; k < b1; ++k) {
            for (int a = cx0[k]; a <= cx1[k]; ++a) {
                for (int b = cy0[k]; b <= cy1[k]; ++b) {
                    cell_items[cell_fill[bucket_of(a, b)]++] = k;
                }
            }
        }
    });
    wild_list_.clear();
    for (std::size_t k = 0; k < M; ++k) {
        if (wild[k]) wild_list_.push_back(k);
    }
}

// Straight runs (subdivided stick polygons, lattice polygons) put thousands of segments into
// one direction bin, and all their pairs would be listed, although none can pass the
// parameter test of the PD code: its first step drops a pair whose rounded determinant
// den = (A - B) x (C - D) is below 1e-12 in magnitude. This proves that bound for a whole
// bin at once. With e the difference vector of one segment of the bin, every segment
// difference U splits along e and its normal, so for two segments x, y
//     |U_x x U_y| <= (|U_x| |e x U_y| + |e x U_x| |U_y|) / |e|,
// and the rounded den (two rounded products, one rounded difference, of the same rounded
// differences) lies within (1 + u) (|U_x x U_y| + u |U_x| |U_y|) + 2^-1073 of zero
// (u = 2^-53). lambda bounds |U| from above (by |Ux| + |Uy|), beta bounds |e x U| from above
// (the rounded value plus the rounding error of its two products and difference), and
// max(|ex|, |ey|) bounds |e| from below. Segments with beta <= beta_max are "flat": for two
// of them the bound is below half the cut-off, the rest being the slack for the rounding of
// the bound itself. Marks flat_ for the positions lo..hi of bin c and lists the positions of
// the other segments of bin c in rough_ and those of the next bin (nlo..nhi) in rough_next_.
// False when nothing is flat (segments too long for the bound, or no two of them parallel enough).
inline bool SegmentPairSearch::mark_flat(const std::vector<double>& P, std::size_t M,
                                         std::size_t lo, std::size_t hi, std::size_t nlo,
                                         std::size_t nhi) {
    constexpr double kUnit = 0x1p-53;
    constexpr double kUp = 1.0 + 1e-15;  // covers a few roundings of a bound
    auto diff_of = [&](std::size_t k, double& ux, double& uy) {
        const std::size_t k1 = k + 1 == M ? 0 : k + 1;
        ux = P[2 * k1] - P[2 * k];
        uy = P[2 * k1 + 1] - P[2 * k + 1];
    };
    double ex = 0.0, ey = 0.0;
    diff_of(bin_items_[lo], ex, ey);
    const double e_min = std::max(std::abs(ex), std::abs(ey));
    double lambda = 0.0;
    auto scan_lambda = [&](std::size_t from, std::size_t to) {
        for (std::size_t x = from; x < to; ++x) {
            double ux = 0.0, uy = 0.0;
            diff_of(bin_items_[x], ux, uy);
            lambda = std::max(lambda, (std::abs(ux) + std::abs(uy)) * kUp);
        }
    };
    scan_lambda(lo, hi);
    scan_lambda(nlo, nhi);
    if (!(kUnit * kUp * lambda * lambda <= 0.25 * kParallelCut) || !(e_min > 0.0)) return false;
    const double beta_max = 0.125 * kParallelCut * e_min / lambda;
    auto is_flat = [&](std::size_t x) {
        double ux = 0.0, uy = 0.0;
        diff_of(bin_items_[x], ux, uy);
        const double p = ex * uy, q = ey * ux;
        const double beta = (std::abs(p - q) + kUnit * (std::abs(p) + std::abs(q))) * kUp + 1e-300;
        return beta <= beta_max;
    };
    flat_.assign(hi - lo, 0);
    rough_.clear();
    std::size_t n_flat = 0;
    for (std::size_t x = lo; x < hi; ++x) {
        if (is_flat(x)) {
            flat_[x - lo] = 1;
            ++n_flat;
        } else {
            rough_.push_back(x);
        }
    }
    rough_next_.clear();
    for (std::size_t x = nlo; x < nhi; ++x) {
        if (!is_flat(x)) rough_next_.push_back(x);
    }
    return n_flat > 0;
}

// True when the direction bins prove more than `cap` nearly parallel pairs without testing
// them: every pair of a bin whose pseudo-angles all lie within `limit` of each other (a
// straight run's) is nearly parallel, save the pairs of neighbours along the curve, of which a
// bin of n segments holds at most n - 1. (Some of those pairs may still lie apart beyond
// rounding and go unlisted, so on a curve whose list is already an eighth of the cap this can
// give up early on a list that would have stayed below it; the count is the same either way.)
// Kept out of line: it runs at most once a projection, and inlined it cost the direction-bin
// loop of find_parallel_pairs its registers (0.4 % more instructions on smooth curves).
[[gnu::noinline]] inline bool SegmentPairSearch::tight_bins_exceed(std::size_t cap,
                                                                   std::size_t nbins,
                                                                   double limit) {
    const std::size_t* const start = bin_start_.data();
    const std::size_t* const items = bin_items_.data();
    const double* const pseudo = pseudo_.data();
    std::size_t pairs = 0, work = 0;
    for (std::size_t c = 0; c < nbins; ++c) {
        const std::size_t n = start[c + 1] - start[c];
        work += n + 1;
        if (work >= SearchPacer::kBudget) {
            work = 0;
            pacer_.poll();
        }
        if (n < 3) continue;
        double lo = pseudo[items[start[c]]], hi = lo;
        for (std::size_t x = start[c] + 1; x < start[c + 1]; ++x) {
            lo = std::min(lo, pseudo[items[x]]);
            hi = std::max(hi, pseudo[items[x]]);
        }
        if (hi - lo < limit) pairs += n * (n - 1) / 2 - (n - 1);
        if (pairs > cap) return true;
    }
    return false;
}

// False when the curve has so many nearly parallel pairs (long collinear runs) that listing
// them would cost memory quadratic in M and a long sort: all pairs are then visited instead,
// in the same order, with no list at all.
inline bool SegmentPairSearch::find_parallel_pairs(const std::vector<double>& points,
                                                   std::size_t M) {
    // Nearly parallel pairs. A pseudo-angle of the direction modulo pi, in [0, 2) (the
    // fraction dy / (|dx| + dy) per quadrant with dy >= 0), rises monotonically with the angle
    // and never faster than it, so directions less than 2 kParallelAngle apart have
    // pseudo-angles less than that apart (cyclically). Bins at least that wide, about one per
    // two segments, bring such pairs into the same or neighbouring bins (a counting sort, no
    // atan2); the pseudo-angles then decide.
    const double limit = 2.0 * kParallelAngle;
    const std::size_t nbins =
        std::max<std::size_t>(1, std::min(static_cast<std::size_t>(1.0 / kParallelAngle), 2 * M));
    const double bin_width = 2.0 / static_cast<double>(nbins);
    bin_start_.assign(nbins + 1, 0);
    bin_of_.assign(M, nbins);
    pseudo_.resize(M);
    const double* const P = points.data();
    const unsigned char* const wild = wild_.data();
    std::size_t* const bin_start = bin_start_.data();
    std::size_t* const bin_of = bin_of_.data();
    double* const pseudo_of = pseudo_.data();
    in_blocks(M, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t k = b0; k < b1; ++k) {
            if (wild[k]) continue;
            const std::size_t k1 = k + 1 == M ? 0 : k + 1;
            double dx = P[2 * k1] - P[2 * k], dy = P[2 * k1 + 1] - P[2 * k + 1];
            if (dx == 0.0 && dy == 0.0) continue;  // a point: both tests fail for it exactly
            if (dy < 0.0 || (dy == 0.0 && dx < 0.0)) {
                dx = -dx;
                dy = -dy;
            }
            const double pseudo = dx >= 0.0 ? dy / (dx + dy) : 1.0 + (-dx) / (dy - dx);
            const std::size_t bin =
                std::min(nbins - 1, static_cast<std::size_t>(pseudo / bin_width));
            pseudo_of[k] = pseudo;
            bin_of[k] = bin;
            ++bin_start[bin + 1];
        }
    });
    for (std::size_t c = 0; c < nbins; ++c) bin_start[c + 1] += bin_start[c];
    bin_fill_.assign(bin_start_.begin(), bin_start_.end() - 1);
    bin_items_.resize(bin_start[nbins]);
    std::size_t* const bin_fill = bin_fill_.data();
    std::size_t* const bin_items = bin_items_.data();
    in_blocks(M, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t k = b0; k < b1; ++k) {
            if (bin_of[k] < nbins) bin_items[bin_fill[bin_of[k]]++] = k;
        }
    });
    parallel_.clear();
    const std::size_t cap = skip_flat_ ? parallel_cap(M) : count_cap(M);
    // Once the count's list holds an eighth of its cap, the bins are asked whether they prove
    // it too long, so that it gives up early: a curve of straight runs just over the cap (a
    // 12-stick polygon of 12,000 points, 9 million pairs) otherwise listed 8 million pairs
    // before giving up, 6 % of its time.
    std::size_t check_at = skip_flat_ ? cap : cap / 8;
    // Only pairs that can pass a test in rounded arithmetic are listed: a pair in which one
    // segment sees both ends of the other on one side of its line, farther than rounding can
    // blur, passes neither test. The orientations computed here are the count's own, bit for
    // bit, so the count loses nothing to this at any bound. The numerator of the PD code's t
    // is bit for bit such an orientation too (w's, up to sign), and their denominator the
    // difference of two orientations, so t and w lie in (0, 1) only where one orientation is
    // within the rounding of the three, 9 u |e|_1 D1 (e: the segment's difference, D1: the
    // L1 extent of the points, u = 2^-53); side_scale_ holds 16 u D1, the rest being slack
    // for the rounding of the bound. On a finely sampled smooth curve nearly all nearly
    // parallel pairs are ruled out so (a long, slowly turning stretch seen edge-on holds
    // millions of them), and so are the pairs of a straight run that noise has moved off its
    // line.
    const double side_scale = side_scale_;
    auto apart_beyond_rounding = [&](std::size_t a, std::size_t b) {
        const std::size_t a1 = a + 1 == M ? 0 : a + 1;
        const std::size_t b1 = b + 1 == M ? 0 : b + 1;
        const double ax = P[2 * a], ay = P[2 * a + 1];
        const double ux = P[2 * a1] - ax, uy = P[2 * a1 + 1] - ay;
        const double bound = side_scale * (std::abs(ux) + std::abs(uy)) + 1e-300;
        const double o1 = ux * (P[2 * b + 1] - ay) - uy * (P[2 * b] - ax);
        const double o2 = ux * (P[2 * b1 + 1] - ay) - uy * (P[2 * b1] - ax);
        return (o1 > bound && o2 > bound) || (o1 < -bound && o2 < -bound);
    };
    auto add_parallel = [&](std::size_t x, std::size_t y) {
        const double diff = std::abs(pseudo_of[x] - pseudo_of[y]);
        if (!(std::min(diff, 2.0 - diff) < limit)) return;
        const std::size_t i = std::min(x, y), j = std::max(x, y);
        if (j < i + 2 || apart_beyond_rounding(i, j) || apart_beyond_rounding(j, i)) return;
        parallel_.emplace_back(i, j);
    };
    std::size_t work = 0;
    for (std::size_t c = 0; c < nbins; ++c) {
        const std::size_t lo = bin_start[c], hi = bin_start[c + 1];
        if (lo == hi) continue;
        const std::size_t next = (c + 1) % nbins;
        const std::size_t nlo = next == c ? hi : bin_start[next];
        const std::size_t nhi = next == c ? hi : bin_start[next + 1];
        const bool flat = skip_flat_ && (hi - lo) * (hi - lo + nhi - nlo) >= kFlatMinPairs &&
                          mark_flat(points, M, lo, hi, nlo, nhi);
        for (std::size_t x = lo; x < hi;) {
            for (; x < hi && work < SearchPacer::kBudget; ++x) {
                const std::size_t ix = bin_items[x];
                if (flat && flat_[x - lo]) {
                    // Pairs of two flat segments are left out; the others are tested.
                    for (auto q = std::upper_bound(rough_.begin(), rough_.end(), x);
                         q != rough_.end(); ++q) {
                        add_parallel(ix, bin_items[*q]);
                    }
                    for (const std::size_t y : rough_next_) add_parallel(ix, bin_items[y]);
                    work += rough_.size() + rough_next_.size() + 1;
                    continue;
                }
                for (std::size_t y = x + 1; y < hi; ++y) add_parallel(ix, bin_items[y]);
                for (std::size_t y = nlo; y < nhi; ++y) add_parallel(ix, bin_items[y]);
                work += hi - x + nhi - nlo;
            }
            if (parallel_.size() > check_at) {
                if (parallel_.size() > cap || tight_bins_exceed(cap, nbins, limit)) return false;
                check_at = cap;
            }
            if (work >= SearchPacer::kBudget) {
                work = 0;
                pacer_.poll();
            }
        }
    }
    group_parallel_pairs(M);
    return true;
}

// Lists the second segments of the nearly parallel pairs row by row (the rows of the first
// segments, in parallel_start_), each row ascending: the order a sort of the pairs would give,
// since no two pairs are alike. The list can reach tens of millions of pairs, which std::sort
// takes seconds over without a poll; a counting sort by the first segment polls between
// blocks and costs a fraction of that (std::sort of 20,000 pairs, a straight run on a
// 1,000-point curve, ran a third of the count's instructions). Only short rows are left
// to std::sort, and only when they are out of order: the rows of a straight run come out of
// the counting sort ascending.
inline void SegmentPairSearch::group_parallel_pairs(std::size_t M) {
    const std::size_t n = parallel_.size();
    const std::pair<std::size_t, std::size_t>* const pairs = parallel_.data();
    parallel_start_.assign(M + 1, 0);
    std::size_t* const start = parallel_start_.data();
    for (std::size_t b = 0; b < n; b += SearchPacer::kBudget) {
        const std::size_t e = std::min(n, b + SearchPacer::kBudget);
        for (std::size_t p = b; p < e; ++p) ++start[pairs[p].first + 1];
        pacer_.poll();
    }
    for (std::size_t k = 0; k < M; ++k) start[k + 1] += start[k];
    parallel_next_.resize(n);
    if (sorts_whole_list(n, M)) {
        // A short list sorts within a poll's budget, faster than a pass over all rows.
        std::sort(parallel_.begin(), parallel_.end());
        for (std::size_t p = 0; p < n; ++p) parallel_next_[p] = parallel_[p].second;
        return;
    }
    parallel_fill_.assign(parallel_start_.begin(), parallel_start_.end() - 1);
    std::size_t* const fill = parallel_fill_.data();
    std::size_t* const next = parallel_next_.data();
    for (std::size_t b = 0; b < n; b += SearchPacer::kBudget) {
        const std::size_t e = std::min(n, b + SearchPacer::kBudget);
        for (std::size_t p = b; p < e; ++p) next[fill[pairs[p].first]++] = pairs[p].second;
        pacer_.poll();
    }
    std::size_t work = 0;
    for (std::size_t k = 0; k < M; ++k) {
        std::size_t* const first = next + start[k];
        std::size_t* const last = next + start[k + 1];
        const std::size_t len = start[k + 1] - start[k];
        if (len > kLongRow) {
            paced_sort(first, last, row_buffer_, std::less<std::size_t>(),
                       [this] { pacer_.poll(); });
        } else if (len > 1 && !std::is_sorted(first, last)) {
            std::sort(first, last);
        }
        work += len + 1;
        if (work >= SearchPacer::kBudget) {
            work = 0;
            pacer_.poll();
        }
    }
}

// Reports every candidate pair once, row by row: the pairs sharing a cell, the wild
// segments, the nearly parallel pairs. Every row of nearly parallel pairs is ascending
// already. With MergeParallel (a long list) it is merged with the sorted rest of the row: on
// straight runs, sorting those rows again took about a quarter of the count's time. A short
// list leaves most rows without such pairs, where one sort of the whole row costs less.
template <bool MergeParallel, class Visit>
void SegmentPairSearch::visit_rows(std::size_t M, Visit& visit) {
    const CellHash bucket_of = hash_;
    const unsigned char* const wild = wild_.data();
    const int* const cx0 = cx0_.data();
    const int* const cx1 = cx1_.data();
    const int* const cy0 = cy0_.data();
    const int* const cy1 = cy1_.data();
    const std::size_t* const cell_start = cell_start_.data();
    const std::size_t* const cell_items = cell_items_.data();
    const std::size_t* const parallel_start = parallel_start_.data();
    const std::size_t* const parallel_next = parallel_next_.data();
    std::size_t i = 0;
    while (i < M) {
        std::size_t work = 0;
        for (; i < M && work < SearchPacer::kBudget; ++i) {
            if (wild[i]) {
                for (std::size_t j = i + 2; j < M; ++j) {
                    if (i == 0 && j == M - 1) continue;
                    visit(i, j);
                }
                work += M - i;
                continue;
            }
            row_.clear();
            for (int a = cx0[i]; a <= cx1[i]; ++a) {
                for (int b = cy0[i]; b <= cy1[i]; ++b) {
                    const std::size_t c = bucket_of(a, b);
                    const std::size_t* first = cell_items + cell_start[c];
                    const std::size_t* last = cell_items + cell_start[c + 1];
                    for (const std::size_t* q = std::upper_bound(first, last, i + 1); q != last;
                         ++q) {
                        const std::size_t j = *q;
                        // Report a pair once: in the first cell its two ranges share.
                        if (a == std::max(cx0[i], cx0[j]) && b == std::max(cy0[i], cy0[j])) {
                            row_.push_back(j);
                        }
                    }
                }
            }
            for (auto q = std::upper_bound(wild_list_.begin(), wild_list_.end(), i + 1);
                 q != wild_list_.end(); ++q) {
                row_.push_back(*q);
            }
            if constexpr (MergeParallel) {
                std::sort(row_.begin(), row_.end());
                const std::size_t* q = row_.data();
                const std::size_t* const q_end = q + row_.size();
                const std::size_t* p = parallel_next + parallel_start[i];
                const std::size_t* const p_end = parallel_next + parallel_start[i + 1];
                work += row_.size() + static_cast<std::size_t>(p_end - p) + 1;
                std::size_t last = i;  // every j is above i + 1
                while (q != q_end || p != p_end) {
                    const std::size_t j = (p == p_end || (q != q_end && *q < *p)) ? *q++ : *p++;
                    if (j == last) continue;
                    last = j;
                    if (i == 0 && j == M - 1) continue;
                    visit(i, j);
                }
                continue;
            }
            for (std::size_t p = parallel_start[i]; p < parallel_start[i + 1]; ++p) {
                row_.push_back(parallel_next[p]);
            }
            std::sort(row_.begin(), row_.end());
            row_.erase(std::unique(row_.begin(), row_.end()), row_.end());
            for (const std::size_t j : row_) {
                if (i == 0 && j == M - 1) continue;
                visit(i, j);
            }
            work += row_.size() + 1;
        }
        pacer_.poll();
    }
}

}  // namespace orv
