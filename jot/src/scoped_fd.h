#pragma once
// Closes a descriptor on every way out (inside the log writer only).
//
//   vela::comm::ScopedFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (fd.get() < 0) return false;
#include <unistd.h>

namespace vela::comm {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace vela::comm
