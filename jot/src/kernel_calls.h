/*
 * Each wrapper first asks the installed hook, passing a KernelCall that names the call and its
 * path, descriptor, flags or mode. The hook's nonzero answer is taken as an errno: the wrapper
 * returns -1 with errno set, and the real call never runs. Otherwise, or with no hook installed,
 * the libc function runs unchanged. The hook is process-wide, held in gHook and set by
 * SetKernelCallHookForTesting.
 */
#pragma once
// The one place the log writer's file, lock and socket calls pass
// (jot/kernel_calls.h says why). Same contracts as the calls they wrap.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "jot/kernel_calls.h"

namespace vela::jot::kernel {

extern std::atomic<KernelCallHook> gHook;

// -1 with errno set when the hook fails the call, else 0.
inline int ask(KernelCallKind kind, const char* path, int fd, int flags, mode_t mode) {
  KernelCallHook hook = gHook.load(std::memory_order_relaxed);
  if (hook == nullptr) return 0;
  // For example, a hook returning ENOSPC makes write return -1 with errno set to ENOSPC.
  const int err = hook(KernelCall{kind, path, fd, flags, mode});
  if (err == 0) return 0;
  errno = err;
  return -1;
}

inline int open(const char* path, int flags, mode_t mode = 0) {
  if (ask(KernelCallKind::Open, path, -1, flags, mode) != 0) return -1;
  return ::open(path, flags, mode);
}
inline int flock(int fd, int operation) {
  if (ask(KernelCallKind::Flock, nullptr, fd, operation, 0) != 0) return -1;
  return ::flock(fd, operation);
}
inline ssize_t write(int fd, const void* data, size_t len) {
  // The hook sees only the descriptor, not the data or its length.
  if (ask(KernelCallKind::Write, nullptr, fd, 0, 0) != 0) return -1;
  return ::write(fd, data, len);
}
inline ssize_t pwrite(int fd, const void* data, size_t len, off_t at) {
  if (ask(KernelCallKind::Pwrite, nullptr, fd, 0, 0) != 0) return -1;
  return ::pwrite(fd, data, len, at);
}
inline int ftruncate(int fd, off_t len) {
  if (ask(KernelCallKind::Ftruncate, nullptr, fd, 0, 0) != 0) return -1;
  return ::ftruncate(fd, len);
}
inline int fsync(int fd) {
  if (ask(KernelCallKind::Fsync, nullptr, fd, 0, 0) != 0) return -1;
  return ::fsync(fd);
}
inline int unlink(const char* path) {
  if (ask(KernelCallKind::Unlink, path, -1, 0, 0) != 0) return -1;
  return ::unlink(path);
}
inline int lstat(const char* path, struct stat* st) {
  if (ask(KernelCallKind::Lstat, path, -1, 0, 0) != 0) return -1;
  return ::lstat(path, st);
}
inline int socket(int domain, int type, int protocol) {
  // Only the socket type reaches the hook, in the flags field.
  if (ask(KernelCallKind::Socket, nullptr, -1, type, 0) != 0) return -1;
  return ::socket(domain, type, protocol);
}

}  // namespace vela::jot::kernel
