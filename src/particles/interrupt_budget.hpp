#pragma once
// Interrupt polls spaced by work done rather than by loop level: a long loop answers Ctrl-C
// within milliseconds, whatever the shape of its input, and a short one pays for no poll.
// A work unit is one cheap floating-point term (a pair test, a softened kernel term); a
// costlier step is charged several units.
#include <cstddef>

#include "common/interrupt.hpp"

namespace orv {
namespace particle_detail {

class InterruptBudget {
public:
    // Counts `work` units (pair tests, segment terms, solver steps); polls once the count
    // since the last poll reaches the budget. Polling changes no result.
    void spend(std::size_t work) {
        used_ += work;
        if (used_ >= kUnitsPerPoll) {
            used_ = 0;
            poll_interrupt();
        }
    }

private:
    // About a million cheap floating-point terms: a millisecond or so, a few under
    // sanitizers; a poll costs a few nanoseconds.
    static constexpr std::size_t kUnitsPerPoll = std::size_t{1} << 20U;
    std::size_t used_ = 0;
};

}  // namespace particle_detail
}  // namespace orv
