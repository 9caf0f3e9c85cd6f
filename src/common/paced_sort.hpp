#pragma once
// Sorting and selection that answer Ctrl-C. std::sort and std::nth_element run for tenths of a
// second on millions of elements with no chance to poll; these do the same work in blocks of
// about a millisecond and call `poll` between blocks. `poll` may throw (see interrupt.hpp): the
// range is then left in an unspecified arrangement, possibly with some elements repeated and
// others lost, so a caller must only use this on data it discards when interrupted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace orv {

namespace paced_detail {

// Elements moved or compared between polls: a millisecond or less for 16-byte elements.
constexpr std::size_t kElementsPerPoll = std::size_t{1} << 18;
// Runs sorted by std::sort before merging: small enough to sort within the poll budget and to
// stay in the L2 cache.
constexpr std::size_t kRun = std::size_t{1} << 14;
// Selections this short are left to std::nth_element.
constexpr std::size_t kShortSelect = std::size_t{1} << 16;

// Stable merge of the sorted runs [a, ae) and [b, be) into out, polling between blocks.
template <class T, class Less, class Poll>
void merge_runs(const T* a, const T* ae, const T* b, const T* be, T* out, Less& less, Poll& poll,
                std::size_t& work) {
    while (a != ae && b != be) {
        // Neither run can run out within `steps` moves, so the loop tests one counter.
        std::size_t steps = std::min(static_cast<std::size_t>(ae - a), static_cast<std::size_t>(be - b));
        steps = std::min(steps, kElementsPerPoll - std::min(work, kElementsPerPoll - 1));
        work += steps;
        for (; steps != 0; --steps) {
            if (less(*b, *a)) {
                *out++ = *b++;
            } else {
                *out++ = *a++;
            }
        }
        if (work >= kElementsPerPoll) {
            work = 0;
            poll();
        }
    }
    work += static_cast<std::size_t>(ae - a) + static_cast<std::size_t>(be - b);
    out = std::copy(a, ae, out);
    std::copy(b, be, out);
    if (work >= kElementsPerPoll) {
        work = 0;
        poll();
    }
}

}  // namespace paced_detail

// Sorts [first, last) by `less`; `buffer` is grown to last - first elements where the range is
// longer than one run (its contents are scratch). The result equals
// std::sort's wherever that is unique: `less` must be a strict total order on the values present,
// or elements it finds equivalent must be alike in everything the caller reads later (std::sort
// leaves the order of equivalent elements unspecified; this one keeps it only within a run).
template <class T, class Less, class Poll>
void paced_sort(T* first, T* last, std::vector<T>& buffer, Less less, Poll poll) {
    using paced_detail::kRun;
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n <= kRun) {
        std::sort(first, last, less);
        return;
    }
    // Sorted runs, merged pairwise in passes that alternate between the range and the buffer. An
    // even number of passes leaves the result in the range without a final copy.
    std::size_t run = kRun;
    std::size_t passes = 0;
    for (std::size_t w = run; w < n; w *= 2) ++passes;
    if (passes % 2 != 0) run /= 2;
    for (std::size_t b = 0; b < n; b += run) {
        std::sort(first + b, first + std::min(n, b + run), less);
        poll();
    }
    if (buffer.size() < n) buffer.resize(n);
    T* src = first;
    T* dst = buffer.data();
    std::size_t work = 0;
    for (std::size_t w = run; w < n; w *= 2) {
        for (std::size_t b = 0; b < n; b += 2 * w) {
            const std::size_t mid = std::min(n, b + w);
            const std::size_t end = std::min(n, b + 2 * w);
            paced_detail::merge_runs(src + b, src + mid, src + mid, src + end, dst + b, less,
                                     poll, work);
        }
        std::swap(src, dst);
    }
}

// The value std::nth_element would place at position k of v (k < v.size()), for values that are
// not NaN, found by a radix select on their bits: a histogram of 16 bits at a time picks the
// bucket that holds rank k, whose elements are moved to the front for the next 16 bits. Equal
// keys are equal bits, so the value found is the k-th smallest (-0.0 counts as below +0.0).
// Reorders v.
template <class Poll>
double paced_select(std::vector<double>& v, std::size_t k, Poll poll) {
    auto key_of = [](double x) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        // Negative values reversed below the positive ones: unsigned order is numeric order.
        return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    };
    if (v.size() <= paced_detail::kShortSelect) {
        // A millisecond or less, and cheaper than clearing the histogram.
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
        return v[k];
    }
    std::vector<std::size_t> count(std::size_t{1} << 16);
    double* const data = v.data();
    std::size_t size = v.size();
    std::size_t work = 0;
    auto count_work = [&](std::size_t units) {
        work += units;
        if (work >= paced_detail::kElementsPerPoll) {
            work = 0;
            poll();
        }
    };
    for (int shift = 48; shift >= 0 && size > 1; shift -= 16) {
        std::fill(count.begin(), count.end(), std::size_t{0});
        for (std::size_t b = 0; b < size; b += paced_detail::kElementsPerPoll) {
            const std::size_t e = std::min(size, b + paced_detail::kElementsPerPoll);
            for (std::size_t x = b; x < e; ++x) {
                ++count[static_cast<std::size_t>((key_of(data[x]) >> shift) & 0xFFFFu)];
            }
            count_work(e - b);
        }
        std::size_t digit = 0;
        while (k >= count[digit]) k -= count[digit++];
        // Every element left shares the digits above this one; keep those with this digit.
        std::size_t kept = 0;
        for (std::size_t b = 0; b < size; b += paced_detail::kElementsPerPoll) {
            const std::size_t e = std::min(size, b + paced_detail::kElementsPerPoll);
            for (std::size_t x = b; x < e; ++x) {
                if (static_cast<std::size_t>((key_of(data[x]) >> shift) & 0xFFFFu) == digit) {
                    data[kept++] = data[x];
                }
            }
            count_work(e - b);
        }
        size = kept;
    }
    // All that is left has the same bits.
    return data[0];
}

}  // namespace orv
