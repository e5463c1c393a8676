#pragma once
// The kernel calls the store makes on its files pass through here, so tests
// can see what each operation asks for (descriptor flags, lock kinds, modes,
// sync kinds) and fail the N-th call of a kind as a failing disk would.
// Production installs no hook: each call costs one relaxed load.
//
//   if (sys::flock(fd, LOCK_EX) != 0) ...   // instead of ::flock(fd, LOCK_EX)
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace cask::sys {

enum class Call : uint8_t {
  Open, Pwrite, Fsync, Msync, Ftruncate, Fallocate, Unlink, Rename, Flock, Lstat, Mmap, Mkdir
};

// `flags`: open flags, flock operation, msync or mmap flags; `mode`: the
// creation mode (open, mkdir) or the mapping's protection. `fd` is -1 and
// `path` null where the call has none.
struct CallInfo {
  Call call;
  int fd;
  const char* path;
  int flags;
  unsigned mode;
};

// Returns 0 to let the call through, else the errno it fails with (the call
// is then not made). May be called from any thread that uses a store.
using Hook = int (*)(const CallInfo& info);
extern std::atomic<Hook> g_hook;

inline int intercept(Call call, int fd, const char* path, int flags, unsigned mode) {
  Hook hook = g_hook.load(std::memory_order_relaxed);
  if (hook == nullptr) return 0;
  const int error = hook(CallInfo{call, fd, path, flags, mode});
  if (error != 0) errno = error;
  return error;
}

inline int open(const char* path, int flags, mode_t mode = 0) {
  if (intercept(Call::Open, -1, path, flags, mode) != 0) return -1;
  return ::open(path, flags, mode);
}
inline ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) {
  if (intercept(Call::Pwrite, fd, nullptr, 0, 0) != 0) return -1;
  return ::pwrite(fd, bytes, length, offset);
}
inline int fsync(int fd) {
  if (intercept(Call::Fsync, fd, nullptr, 0, 0) != 0) return -1;
  return ::fsync(fd);
}
// `fd`: the mapped file's descriptor, for the record only.
inline int msync(int fd, void* address, size_t length, int flags) {
  if (intercept(Call::Msync, fd, nullptr, flags, 0) != 0) return -1;
  return ::msync(address, length, flags);
}
inline int ftruncate(int fd, off_t length) {
  if (intercept(Call::Ftruncate, fd, nullptr, 0, 0) != 0) return -1;
  return ::ftruncate(fd, length);
}
inline int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (intercept(Call::Fallocate, fd, nullptr, mode, 0) != 0) return -1;
  return ::fallocate(fd, mode, offset, length);
}
inline int unlink(const char* path) {
  if (intercept(Call::Unlink, -1, path, 0, 0) != 0) return -1;
  return ::unlink(path);
}
inline int rename(const char* from, const char* to) {
  if (intercept(Call::Rename, -1, to, 0, 0) != 0) return -1;
  return ::rename(from, to);
}
inline int flock(int fd, int operation) {
  if (intercept(Call::Flock, fd, nullptr, operation, 0) != 0) return -1;
  return ::flock(fd, operation);
}
inline int lstat(const char* path, struct stat* st) {
  if (intercept(Call::Lstat, -1, path, 0, 0) != 0) return -1;
  return ::lstat(path, st);
}
inline void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (intercept(Call::Mmap, fd, nullptr, flags, static_cast<unsigned>(protection)) != 0) return MAP_FAILED;
  return ::mmap(address, length, protection, flags, fd, offset);
}
inline int mkdir(const char* path, mode_t mode) {
  if (intercept(Call::Mkdir, -1, path, 0, mode) != 0) return -1;
  return ::mkdir(path, mode);
}

}  // namespace cask::sys
