#pragma once
// Test hook on the kernel calls the log writer makes on files, locks and
// sockets: every such call of the library goes through one place
// (src/kernel_calls.h), which shows it to the hook first. Lets a test see
// what each operation asks of the kernel (lock kinds, open flags, creation
// modes) and make a chosen call fail. Without a hook the calls cost one
// atomic load more.
#include <sys/types.h>

namespace vela::jot {

enum class KernelCallKind { Open, Flock, Write, Pwrite, Ftruncate, Fsync, Unlink, Lstat, Socket };

struct KernelCall {
  KernelCallKind kind;
  const char* path;  // Open, Unlink, Lstat; else null
  int fd;            // the descriptor called on; -1 for Open, Unlink, Lstat, Socket
  int flags;         // Open: open flags; Flock: the operation; Socket: the type
  mode_t mode;       // Open: creation mode
};

// Called on the calling thread before each call (null: none). A result of
// 0 lets the call go on; any other value fails it with that errno, the call
// not made. Set it while no writer runs.
using KernelCallHook = int (*)(const KernelCall& call);
void SetKernelCallHookForTesting(KernelCallHook hook);

}  // namespace vela::jot
