#pragma once
// Cooperative cancellation of long loops. The core knows nothing of Python: the module
// installs a hook that looks for a pending signal (Ctrl-C) and throws; loops that can run
// for more than about a second call poll_interrupt() between outer iterations or blocks.
// Without a hook, or with no signal pending, a poll changes nothing, so a completed call
// gives the same bits whether or not it was polled.
namespace orv {

using InterruptHook = void (*)();

// Installed once by the module; nullptr removes it.
void set_interrupt_hook(InterruptHook hook) noexcept;

// Runs the hook, which may throw; the exception ends the loop and reaches the caller.
void poll_interrupt();

}  // namespace orv
