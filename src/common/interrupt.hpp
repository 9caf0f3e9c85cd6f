#pragma once
// Cooperative cancellation of long loops. The core knows nothing of Python: the module
// installs a hook that looks for a pending signal (Ctrl-C) and throws; loops that can run
// for more than about a second call poll_interrupt() between outer iterations or blocks.
// Without a hook, or with no signal pending, a poll changes nothing, so a completed call
// gives the same bits whether or not it was polled.
#include <cstddef>

namespace orv {

using InterruptHook = void (*)();

// Installed once by the module; nullptr removes it.
void set_interrupt_hook(InterruptHook hook) noexcept;

// Runs the hook, which may throw; the exception ends the loop and reaches the caller.
void poll_interrupt();

// Budgets of the two kinds of work unit in use: a cheap pair term of the field kernels, and
// the costlier terms and solver steps of the particle models (about a millisecond each way).
constexpr std::size_t kPairTermsPerPoll = std::size_t{1} << 18;
constexpr std::size_t kModelTermsPerPoll = std::size_t{1} << 20;

// Polls in proportion to the work done rather than once per iteration, so a loop whose
// iterations range from a handful of terms to millions answers Ctrl-C within milliseconds and
// never spends a measurable share of its run on polls. A unit is one cheap floating-point
// term (a pair test, a kernel term); a costlier step is charged several units.
class InterruptPacer {
public:
    explicit InterruptPacer(std::size_t units_per_poll = kPairTermsPerPoll)
        : budget_(units_per_poll) {}

    // Counts `units` of work; polls once the budget is spent. The poll may throw: call this
    // between blocks, where an exception leaves nothing half-written.
    void add(std::size_t units) {
        done_ += units;
        if (done_ >= budget_) {
            done_ = 0;
            poll_interrupt();
        }
    }

private:
    std::size_t budget_;
    std::size_t done_ = 0;
};

}  // namespace orv
