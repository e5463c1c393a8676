/*
 * Defines the shared hook the kernel wrappers consult, and lets tests replace it.
 */
#include "kernel_calls.h"

namespace vela::jot {

std::atomic<KernelCallHook> kernel::gHook{nullptr};

void SetKernelCallHookForTesting(KernelCallHook hook) {
  kernel::gHook.store(hook, std::memory_order_release);
}

}  // namespace vela::jot
