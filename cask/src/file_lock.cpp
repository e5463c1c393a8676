/*
 * Implements the header's locks on POSIX, with flock(2) between processes and a recursive pthread
 * mutex between threads. FileLock counts shared and exclusive requests, so only the first lock and
 * the last unlock of a kind reach flock. An exclusive request made while shared ones are counted
 * upgrades the same descriptor. Releasing the last exclusive falls back to shared when shared
 * requests remain. Failures are logged and reported as false, never thrown.
 */
#include "file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log.h"
#include "sys_calls.h"

namespace cask {

// When open fails, fd_ stays negative and held_ stays false, so the destructor closes nothing.
PathLock::PathLock(const std::string& path, int operation) : fd_(sys::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  held_ = sys::flock(fd_, operation) == 0;
  if (!held_) CaskError("fail to lock [%s], %s", path.c_str(), std::strerror(errno));
}

// Closing the descriptor releases the lock.
PathLock::~PathLock() {
  if (fd_ >= 0) close(fd_);
}

bool FileLock::lock(LockType type) { return doLock(type, true); }
bool FileLock::tryLock(LockType type) { return doLock(type, false); }

bool FileLock::doLock(LockType type, bool wait) {
  if (fd_ < 0) return false;
  if (type == ExclusiveLockType) {
    // With shared requests already counted, this is an upgrade, and platformLock may drop the
    // shared lock for a moment.
    if (exclusiveLockCount_ == 0 && !platformLock(type, wait, sharedLockCount_ > 0)) return false;
    ++exclusiveLockCount_;
  } else {
    // A shared request under a held exclusive lock needs no flock call; the count alone records
    // it.
    if (sharedLockCount_ == 0 && exclusiveLockCount_ == 0 && !platformLock(type, wait, false)) {
      return false;
    }
    ++sharedLockCount_;
  }
  return true;
}

bool FileLock::platformLock(LockType type, bool wait, bool unLockFirstIfNeeded) {
  if (unLockFirstIfNeeded) {
    // A non-blocking attempt comes first, so a successful upgrade never lets go of the shared
    // lock.
    if (sys::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    // Two processes upgrading at once would wait for each other forever.
    if (sys::flock(fd_, LOCK_UN) != 0) {
      CaskError("fail to try unlock first fd=%d, ret=%d, error:%s", fd_, -1, std::strerror(errno));
    }
  }
  int operation = type == ExclusiveLockType ? LOCK_EX : LOCK_SH;
  if (!wait) operation |= LOCK_NB;
  int ret;
  do {
    ret = sys::flock(fd_, operation);
  } while (ret != 0 && errno == EINTR && wait);
  if (ret == 0) return true;
  if (wait) CaskError("fail to lock fd=%d, ret=%d, error:%s", fd_, ret, std::strerror(errno));
  // A failed upgrade takes back the shared lock dropped above, so the counts still match what is
  // held.
  if (unLockFirstIfNeeded && sys::flock(fd_, LOCK_SH) != 0) {
    CaskError("fail to recover shared-lock fd=%d, ret=%d, error:%s", fd_, -1, std::strerror(errno));
  }
  return false;
}

bool FileLock::unlock(LockType type) {
  if (fd_ < 0) return false;
  int operation = -1;
  if (type == ExclusiveLockType) {
    if (exclusiveLockCount_ == 0) return false;
    // Example: shared 2 and exclusive 1 downgrades to LOCK_SH; with exclusive 2, no flock call is
    // made.
    if (exclusiveLockCount_ == 1) operation = sharedLockCount_ > 0 ? LOCK_SH : LOCK_UN;
  } else {
    if (sharedLockCount_ == 0) return false;
    if (sharedLockCount_ == 1 && exclusiveLockCount_ == 0) operation = LOCK_UN;
  }
  if (operation != -1 && sys::flock(fd_, operation) != 0) {
    CaskError("fail to unlock fd=%d, ret=%d, error:%s", fd_, -1, std::strerror(errno));
    return false;
  }
  // The counts drop only after flock succeeded, so a failed release leaves them showing the lock
  // as held.
  if (type == ExclusiveLockType) {
    --exclusiveLockCount_;
  } else {
    --sharedLockCount_;
  }
  return true;
}

ThreadLock::ThreadLock() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive, so a thread already holding the mutex can lock it again without deadlocking.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

ThreadLock::~ThreadLock() { pthread_mutex_destroy(&mutex_); }

void ThreadLock::lock() {
  if (const int ret = pthread_mutex_lock(&mutex_); ret != 0) {
    CaskError("fail to lock %p, ret=%d, errno=%s", static_cast<void*>(&mutex_), ret, std::strerror(ret));
  }
}

void ThreadLock::ThreadOnce(pthread_once_t* once, void (*function)()) {
  if (const int ret = pthread_once(once, function); ret != 0) {
    CaskError("fail to run once %p, ret=%d, errno=%s", static_cast<void*>(once), ret, std::strerror(ret));
  }
}

void ThreadLock::unlock() {
  if (const int ret = pthread_mutex_unlock(&mutex_); ret != 0) {
    CaskError("fail to unlock %p, ret=%d, errno=%s", static_cast<void*>(&mutex_), ret, std::strerror(ret));
  }
}

}  // namespace cask
