#include "sys_calls.h"

namespace cask::sys {

std::atomic<Hook> g_hook{nullptr};

}  // namespace cask::sys
