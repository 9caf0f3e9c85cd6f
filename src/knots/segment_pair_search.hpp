#pragma once
// The segment-pair search shared by the crossing count and the PD code: which pairs of
// segments of a projected closed polygon can pass their crossing tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/interrupt.hpp"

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
    // flat, so only runs it cannot prove flat come near it.
    static std::size_t parallel_cap(std::size_t M) {
        const std::size_t by_size = M <= (std::size_t{1} << 16) ? M * M / 32 : kMaxParallel;
        return std::max(16 * M + 1024, std::min(by_size, kMaxParallel));
    }
    // The crossing count cannot leave any pair of a run out, so a straight run of L segments
    // lists about L^2 / 2 pairs. Measured (CPU time, 24 directions, a smooth 3_1 curve of
    // 1,000 to 8,000 points with one straight run of 20 to 70 % of them): a pair of the
    // all-pairs loop costs about 6 ns, a listed pair 14-15 ns in lists of up to about 700,000
    // pairs and 19-21 ns in longer ones. Listing paid up to about 0.30 M^2 pairs at 1,000
    // points, 0.20 M^2 at 2,000 and 0.15 M^2 at 4,000 and 8,000; M^2 / 4 up to 2^18 pairs and
    // M^2 / 8 beyond stay below every one of those.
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
