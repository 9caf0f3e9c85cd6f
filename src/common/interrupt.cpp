/*
 * Keeps one process-wide hook in an atomic; polling loads it and calls it only when one is
 * installed.
 */
#include "common/interrupt.hpp"

#include <atomic>

namespace orv {

namespace {
std::atomic<InterruptHook> g_hook{nullptr};
}  // namespace

void set_interrupt_hook(InterruptHook hook) noexcept {
    g_hook.store(hook, std::memory_order_relaxed);
}

void poll_interrupt() {
    if (InterruptHook hook = g_hook.load(std::memory_order_relaxed)) {
        hook();
    }
}

}  // namespace orv
