#pragma once
// Polls for Ctrl-C in proportion to the work done rather than once per iteration, so a loop
// whose iterations range from a handful of terms to millions polls a few thousand times per
// second at most and never costs a measurable share of the run.
#include <cstddef>

#include "common/interrupt.hpp"

namespace orv {

class InterruptPacer {
public:
    // Count `terms` units of work (pair evaluations, cells); polls once the budget is spent.
    // The poll may throw: call this between blocks, where an exception leaves nothing torn.
    void add(std::size_t terms) {
        done_ += terms;
        if (done_ >= kBudget) {
            done_ = 0;
            poll_interrupt();
        }
    }

private:
    // About a quarter of a millisecond of the cheapest pair kernel.
    static constexpr std::size_t kBudget = std::size_t{1} << 18;
    std::size_t done_ = 0;
};

}  // namespace orv
