#include "jot/log_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <boost/filesystem.hpp>

#include "jot/block_reader.h"
#include "jot/log_format.h"
#include "jot/strutil.h"
#include "kernel_calls.h"
#include "scoped_fd.h"

namespace vela::jot {
namespace fs = boost::filesystem;
namespace {

constexpr uintmax_t kMinCacheSpace = uintmax_t{1} << 30;

struct tm localDay(time_t sec) {
  struct tm tm {};
  localtime_r(&sec, &tm);
  return tm;
}

bool sameDay(time_t a, time_t b) {
  const struct tm ta = localDay(a);
  const struct tm tb = localDay(b);
  return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

std::string formatMark(time_t sec) {
  const struct tm tm = localDay(sec);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %z %H:%M:%S", &tm);
  return text;
}

bool isEightDigits(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) {
           return c >= '0' && c <= '9';
         });
}

// Opens a log file without ever waiting: a FIFO without a reader fails at
// once (ENXIO), and of what opens only a regular file or a device is kept
// (ESPIPE otherwise: a FIFO, a socket). Returns -1 with errno set.
int openNoWait(const std::string& path, int flags) {
  const int fd = kernel::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    errno = ESPIPE;
    return -1;
  }
  return fd;
}

int openForAppend(const std::string& path) {
  return openNoWait(path, O_WRONLY | O_APPEND | O_CREAT);
}

// Writes `len` bytes at the end of `fd` (opened O_APPEND) in one write(), so
// that another process appending to the file puts its blocks before or after
// these, never inside. A short write (a full disk, a size limit) is cut back
// when nothing was appended after it. Returns 0 or why not.
int appendWhole(int fd, const void* data, size_t len, const LogFiles::ConsoleSink& console) {
  const auto* bytes = static_cast<const char*>(data);
  off_t start = -1;
  size_t done = 0;
  while (done < len) {
    errno = 0;
    const ssize_t n = kernel::write(fd, bytes + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (done == 0) start = end - n;
    // Another process appended between the pieces of a short write.
    if (end - n != start + static_cast<off_t>(done)) break;
    done += static_cast<size_t>(n);
  }
  if (done == len) return 0;
  const int err = errno ? errno : EIO;
  struct stat st {};
  if (done > 0 && ::fstat(fd, &st) == 0 && st.st_size == start + static_cast<off_t>(done) &&
      kernel::ftruncate(fd, start) != 0) {
    console("truncate error:" + std::to_string(errno));
  }
  return err;
}

std::atomic<int> gLockWaitMs{kLockWaitMs};

// flock() that waits at most `waitMs` for another process to let go: a
// stopped process (Ctrl-Z, a debugger, a frozen cgroup) must not stop this
// one. Tries again after growing pauses; a signal handler that runs
// meanwhile does not end the wait. 0, or -1 with errno set (EWOULDBLOCK:
// still held at the bound).
int flockBounded(int fd, int operation, int waitMs) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline{};
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (kernel::flock(fd, operation | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;
    const Clock::time_point now = Clock::now();
    if (deadline == Clock::time_point{}) deadline = now + std::chrono::milliseconds(waitMs);
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return -1;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

// A shared flock on a cached log file for one block. A move holds the lock
// exclusively from its copy to the file's removal, so a block goes in before
// the copy or, the file removed, not at all.
class CachedFileLock {
 public:
  // Without flock (some network file systems) the block is written all the
  // same; busy() says the lock was still held by a move at the bound.
  CachedFileLock(int fd, int waitMs) : fd_(fd) {
    locked_ = flockBounded(fd, LOCK_SH, waitMs) == 0;
    busy_ = !locked_ && errno == EWOULDBLOCK;
  }
  ~CachedFileLock() {
    if (locked_) (void)kernel::flock(fd_, LOCK_UN);
  }
  CachedFileLock(const CachedFileLock&) = delete;
  CachedFileLock& operator=(const CachedFileLock&) = delete;

  [[nodiscard]] bool busy() const { return busy_; }
  // A move removed the file while this waited.
  [[nodiscard]] bool removed() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
  }

 private:
  const int fd_;
  bool locked_ = false;
  bool busy_ = false;
};

std::atomic<void (*)(MoveStep)> gMoveStepHook{nullptr};

void moveStep(MoveStep step) {
  if (auto* hook = gMoveStepHook.load(std::memory_order_acquire)) hook(step);
}

// What a move notes beside its source before it copies: where the
// destination ended, and which two files these were.
struct MoveNote {
  off_t start = 0;
  dev_t srcDev = 0;
  ino_t srcIno = 0;
  dev_t dstDev = 0;
  ino_t dstIno = 0;
};

constexpr char kMoveNoteSuffix[] = ".move";
constexpr size_t kCopyPiece = 64 * 1024;

// An empty or unreadable note is no note: it is written whole before the
// copy starts.
std::optional<MoveNote> readMoveNote(const std::string& path) {
  const int fd = kernel::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[160] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  long long start;
  unsigned long long srcDev, srcIno, dstDev, dstIno;
  char end;
  if (std::sscanf(text, "jot move %lld %llu %llu %llu %llu%c", &start, &srcDev, &srcIno, &dstDev,
                  &dstIno, &end) != 6 ||
      end != '\n' || start < 0) {
    return std::nullopt;
  }
  return MoveNote{static_cast<off_t>(start), static_cast<dev_t>(srcDev), static_cast<ino_t>(srcIno),
                  static_cast<dev_t>(dstDev), static_cast<ino_t>(dstIno)};
}

bool writeMoveNote(const std::string& path, const MoveNote& note) {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "jot move %lld %llu %llu %llu %llu\n",
                              static_cast<long long>(note.start),
                              static_cast<unsigned long long>(note.srcDev),
                              static_cast<unsigned long long>(note.srcIno),
                              static_cast<unsigned long long>(note.dstDev),
                              static_cast<unsigned long long>(note.dstIno));
  const int fd = kernel::open(path.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = kernel::write(fd, text, static_cast<size_t>(n)) == n;
  return ::close(fd) == 0 && written;
}

ssize_t preadFull(int fd, char* buf, size_t len, off_t at) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, buf + done, len - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// How much of `src` a move cut short put into `dst` after `start`: all of
// what follows `start` in `dst` must be the beginning of `src`. Nothing
// (nullopt) when it is not, for instance when a writer appended to `dst`
// after the kill.
std::optional<off_t> copiedBefore(int src, off_t srcSize, int dst, off_t dstSize, off_t start) {
  if (dstSize < start || dstSize - start > srcSize) return std::nullopt;
  const off_t copied = dstSize - start;
  std::vector<char> a(kCopyPiece);
  std::vector<char> b(kCopyPiece);
  for (off_t at = 0; at < copied;) {
    const size_t want = static_cast<size_t>(std::min<off_t>(copied - at, kCopyPiece));
    if (preadFull(src, a.data(), want, at) != static_cast<ssize_t>(want) ||
        preadFull(dst, b.data(), want, start + at) != static_cast<ssize_t>(want) ||
        std::memcmp(a.data(), b.data(), want) != 0) {
      return std::nullopt;
    }
    at += static_cast<off_t>(want);
  }
  return copied;
}

uintmax_t fileSizeOr0(const std::string& path) {
  boost::system::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

void SetMoveStepHookForTesting(void (*hook)(MoveStep step)) {
  gMoveStepHook.store(hook, std::memory_order_release);
}

void SetLockWaitForTesting(int milliseconds) {
  gLockWaitMs.store(milliseconds > 0 ? milliseconds : kLockWaitMs, std::memory_order_relaxed);
}

vela::comm::Mutex& LogDirectoryMutex() {
  // Never destroyed: maintenance threads may still run at exit.
  static auto* mutex = new vela::comm::Mutex();
  return *mutex;
}

LogFiles::LogFiles(JotConfig config, JotClock clock, SyncBlockMaker makeSyncBlock,
                   ConsoleSink console)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      makeSyncBlock_(std::move(makeSyncBlock)),
      console_(std::move(console)) {}

LogFiles::~LogFiles() { CloseFile(); }

void LogFiles::SetMaxFileSize(uint64_t size) {
  vela::comm::ScopedLock lock(fileMutex_);
  if (lock.islocked()) maxFileSize_ = size;
}

void LogFiles::SetMaxAliveTime(int64_t seconds) {
  vela::comm::ScopedLock lock(fileMutex_);
  if (lock.islocked()) maxAliveTime_ = seconds;
}

void LogFiles::CloseFile() {
  vela::comm::ScopedLock lock(fileMutex_);
  if (lock.islocked()) CloseFileLocked();
}

void LogFiles::CloseFileLocked() {
  if (logFd_ >= 0) {
    openFileTime_ = 0;
    ::close(logFd_);
    logFd_ = -1;
    openDir_.clear();
    openCached_ = false;
  }
}

std::string LogFiles::MakeLogFileNamePrefix(const struct timeval& tv, const std::string& prefix) {
  const struct tm tm = localDay(tv.tv_sec);
  char date[32];
  std::snprintf(date, sizeof date, "_%d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return prefix + date;
}

std::string LogFiles::MakeLogFileName(const struct timeval& tv, const std::string& dir,
                                      const std::string& prefix, const std::string& ext) {
  const std::string filePrefix = MakeLogFileNamePrefix(tv, prefix);
  const long index = maxFileSize_ > 0 ? GetNextFileIndex(filePrefix, ext) : 0;
  std::string path = dir + "/" + filePrefix;
  if (index > 0) path += "_" + std::to_string(index);
  // Never cut to a maximum length: a cut path names a file outside `dir`, or
  // one that expiry and indexing never find. Too long for the system, it
  // fails to open with ENAMETOOLONG, which the caller reports.
  path += "." + ext;
  return path;
}

bool LogFiles::string_compare_greater(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() > b.size();
  return a > b;
}

void LogFiles::GetFileNamesByPrefix(const std::string& dir, const std::string& filePrefix,
                                    const std::string& ext, std::vector<std::string>& names) {
  boost::system::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A dangling link or a loop among the files is skipped, never fatal.
    boost::system::error_code statusEc;
    const fs::file_status status = it->status(statusEc);
    if (statusEc) {
      NoteError("status", it->path(), statusEc);
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    const std::string name = it->path().filename().string();
    if (comm::strutil::StartsWith(name, filePrefix) && comm::strutil::EndsWith(name, ext)) {
      names.push_back(name);
    }
  }
}

long LogFiles::GetNextFileIndex(const std::string& filePrefix, const std::string& ext) {
  std::vector<std::string> names;
  GetFileNamesByPrefix(config_.logdir_, filePrefix, ext, names);
  if (!config_.cachedir_.empty()) GetFileNamesByPrefix(config_.cachedir_, filePrefix, ext, names);
  if (names.empty()) return 0;
  std::sort(names.begin(), names.end(), string_compare_greater);
  const std::string& newest = names.front();
  const size_t dot = newest.rfind("." + ext);
  if (dot == std::string::npos || dot < filePrefix.size()) return 0;
  std::string part = newest.substr(filePrefix.size(), dot - filePrefix.size());
  if (!part.empty() && part[0] == '_') part.erase(0, 1);
  long index = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;  // not one of ours ("_20250105x.jot")
    index = index * 10 + (c - '0');
    if (index > 1000000) return 0;
  }
  uintmax_t size = fileSizeOr0(config_.logdir_ + "/" + newest);
  if (!config_.cachedir_.empty()) size += fileSizeOr0(config_.cachedir_ + "/" + newest);
  return size > maxFileSize_ ? index + 1 : index;
}

bool LogFiles::OpenLogFile(const std::string& dir) {
  if (config_.logdir_.empty() || dir.empty()) return false;
  const struct timeval now = clock_.now();
  if (logFd_ >= 0) {
    // Kept only for the same folder and day, and while still named: a file
    // maintenance moved or removed is never written again.
    struct stat st {};
    if (openDir_ == dir && sameDay(openFileTime_, now.tv_sec) && ::fstat(logFd_, &st) == 0 &&
        st.st_nlink > 0) {
      return true;
    }
    CloseFileLocked();
  }
  const uint64_t tick = clock_.tick();
  openFileTime_ = now.tv_sec;
  const std::string path = MakeLogFileName(now, dir, config_.nameprefix_, "jot");

  auto notice = [&](const std::string& p) {
    const int err = errno;
    lastError_ = err;
    console_("open file error:" + std::to_string(err) + " " +
             (err == ESPIPE ? "not a regular file" : std::strerror(err)) + ", path:" + p);
  };
  if (now.tv_sec < lastTime_) {
    // The clock went back: stay with the last file, under the rule of the
    // folder it lies in, whichever folder was asked for.
    logFd_ = openForAppend(lastFilePath_);
    if (logFd_ < 0) notice(lastFilePath_);
    if (logFd_ >= 0) {
      openDir_ = dir;
      openCached_ = lastFileCached_;
    }
    return logFd_ >= 0;
  }
  logFd_ = openForAppend(path);
  if (logFd_ < 0) notice(path);
  if (logFd_ >= 0) {
    openDir_ = dir;
    openCached_ = !config_.cachedir_.empty() && dir == config_.cachedir_;
  }

  if (logFd_ >= 0 && lastTime_ != 0 &&
      now.tv_sec - lastTime_ > static_cast<time_t>((tick - lastTick_) / 1000 + 300)) {
    char text[2048];
    const int n = std::snprintf(
        text, sizeof text, "[F][ last log file:%s from %s to %s, time_diff:%ld, tick_diff:%llu\n",
        lastFilePath_.c_str(), formatMark(lastTime_).c_str(), formatMark(now.tv_sec).c_str(),
        static_cast<long>(now.tv_sec - lastTime_),
        static_cast<unsigned long long>(tick - lastTick_));
    vela::comm::AutoBuffer block;
    makeSyncBlock_(text, std::min(static_cast<size_t>(n), sizeof text - 1), block);
    WriteFile(block.Ptr(), block.Length(), logFd_);
  }
  lastFilePath_ = path;
  lastFileCached_ = !config_.cachedir_.empty() && dir == config_.cachedir_;
  lastTick_ = tick;
  lastTime_ = now.tv_sec;
  return logFd_ >= 0;
}

bool LogFiles::WriteFile(const void* data, size_t len, int fd) {
  if (fd < 0 || !data || len == 0) return false;
  std::optional<CachedFileLock> moveLock;
  if (openCached_) {
    moveLock.emplace(fd, LockWaitMs());
    if (moveLock->busy()) {
      // A move that takes longer than the bound, or a stopped one: the
      // block is refused (sync mode counts it, async keeps it in the
      // cache), never written beside the move.
      lockBusySince_ = std::chrono::steady_clock::now();
      lockBusy_ = true;
      lastError_ = EWOULDBLOCK;
      console_("cached log file held by another process's move past " +
               std::to_string(gLockWaitMs.load(std::memory_order_relaxed)) + " ms");
      return false;
    }
    lockBusySince_ = {};
    if (moveLock->removed()) {
      movedAway_ = true;
      lastError_ = ENOENT;
      return false;
    }
  }
  const int err = appendWhole(fd, data, len, console_);
  if (err == 0) {
    notedWriteError_ = 0;
    return true;
  }
  lastError_ = err;
  console_("write file error:" + std::to_string(err));
  // Note the failure in the file, once: on a nearly full disk a notice per
  // retry would fill what is left.
  if (err == notedWriteError_) return false;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "\nwrite file error:%d\n", err);
  vela::comm::AutoBuffer block;
  makeSyncBlock_(text, static_cast<size_t>(n), block);
  if (appendWhole(fd, block.Ptr(), block.Length(), console_) == 0) notedWriteError_ = err;
  return false;
}

bool LogFiles::CacheLogs() {
  if (config_.cachedir_.empty() || config_.cache_days_ <= 0) return false;
  const std::string logPath =
      MakeLogFileName(clock_.now(), config_.logdir_, config_.nameprefix_, "jot");
  boost::system::error_code ec;
  if (fs::exists(logPath, ec)) return false;
  const fs::space_info info = fs::space(config_.cachedir_, ec);
  return !ec && info.available >= kMinCacheSpace;
}

int LogFiles::LockWaitMs() const {
  const int bound = gLockWaitMs.load(std::memory_order_relaxed);
  // A wait met the bound a moment ago: the records behind it, and a close,
  // are not held for a bound each.
  const bool recent = lockBusySince_ != std::chrono::steady_clock::time_point{} &&
                      std::chrono::steady_clock::now() - lockBusySince_ < std::chrono::milliseconds(bound);
  return recent ? 0 : bound;
}

int LogFiles::Log2File(const void* data, size_t len, bool move) {
  if (!data || len == 0 || config_.logdir_.empty()) return 0;
  vela::comm::ScopedLock lock(fileMutex_);
  if (!lock.islocked()) return EDEADLK;
  lastError_ = 0;
  const bool written = Log2FileLocked(data, len, move);
  return written ? 0 : lastError_ ? lastError_ : EIO;
}

bool LogFiles::Log2FileLocked(const void* data, size_t len, bool move) {
  // A cached file that a move took away while this waited for it is
  // written no more (OpenLogFile drops a file without a name): the block
  // goes where the folders say then. Each round follows a move another
  // process finished, so a few are plenty.
  for (int round = 0; round < 3; ++round) {
    movedAway_ = false;
    lockBusy_ = false;
    const bool written = Log2FileOnce(data, len, move);
    // Written after all (the cache folder's file, made anew): once is enough.
    if (written || !movedAway_) return written;
  }
  return false;
}

bool LogFiles::Log2FileOnce(const void* data, size_t len, bool move) {
  const bool async = config_.mode_ != kAppenderSync;

  if (config_.cachedir_.empty()) {
    bool written = false;
    if (OpenLogFile(config_.logdir_)) {
      written = WriteFile(data, len, logFd_);
      // Sync mode keeps its file open, but not one that refused: the next
      // record opens whatever is there by then.
      if (async || !written) CloseFileLocked();
    }
    return written;
  }

  const struct timeval now = clock_.now();
  const std::string cachePath = MakeLogFileName(now, config_.cachedir_, config_.nameprefix_, "jot");
  const bool cache = CacheLogs();
  boost::system::error_code ec;
  if ((cache || fs::exists(cachePath, ec)) && OpenLogFile(config_.cachedir_)) {
    const bool written = WriteFile(data, len, logFd_);
    if (async) CloseFileLocked();
    if (!cache && move && !movedAway_ && !lockBusy_) {
      const std::string logPath = MakeLogFileName(now, config_.logdir_, config_.nameprefix_, "jot");
      CloseFileLocked();  // never written once moved
      (void)MoveFile(cachePath, logPath);
    }
    return written;
  }

  bool written = false;
  if (OpenLogFile(config_.logdir_)) {
    written = WriteFile(data, len, logFd_);
    if (async) CloseFileLocked();
  }
  if (!written) {
    if (!async) CloseFileLocked();
    if (OpenLogFile(config_.cachedir_)) {
      written = WriteFile(data, len, logFd_);
      if (async) CloseFileLocked();
    }
  }
  return written;
}

void LogFiles::DelTimeoutFile(const std::string& dir) {
  vela::comm::ScopedLock dirLock(LogDirectoryMutex());
  if (!dirLock.islocked() || dir.empty()) return;
  int64_t maxAlive;
  {
    vela::comm::ScopedLock lock(fileMutex_);
    maxAlive = maxAliveTime_;
  }
  const time_t now = clock_.now().tv_sec;
  boost::system::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code entryEc;
    const time_t mtime = fs::last_write_time(it->path(), entryEc);
    if (entryEc) {
      NoteError("last_write_time", it->path(), entryEc);
      continue;
    }
    if (now - mtime <= maxAlive) continue;
    // The entry itself, never what a link points to.
    struct stat st {};
    if (kernel::lstat(it->path().c_str(), &st) != 0) {
      NoteError("symlink_status", it->path(),
                boost::system::error_code(errno, boost::system::system_category()));
      continue;
    }
    if (S_ISREG(st.st_mode) && it->path().extension() == ".jot") {
      doomed.push_back(it->path());
    } else if (S_ISDIR(st.st_mode) && isEightDigits(it->path().filename().string())) {
      doomed.push_back(it->path());
    }
  }
  if (ec) NoteError("directory_iterator", dir, ec);
  for (const fs::path& path : doomed) {
    boost::system::error_code removeEc;
    fs::remove_all(path, removeEc);
    if (removeEc) NoteError("remove_all", path, removeEc);
  }
}

void LogFiles::MoveOldFiles(const std::string& src, const std::string& dest,
                            const std::string& prefix) {
  vela::comm::ScopedLock dirLock(LogDirectoryMutex());
  if (!dirLock.islocked() || src.empty() || dest.empty() || src == dest) return;
  boost::system::error_code ec;
  if (!fs::is_directory(src, ec)) return;
  vela::comm::ScopedLock lock(fileMutex_);
  if (!lock.islocked()) return;
  const time_t now = clock_.now().tv_sec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) NoteError("directory_iterator", src, ec);
  std::sort(entries.begin(), entries.end());
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    if (!comm::strutil::StartsWith(name, prefix)) continue;
    boost::system::error_code entryEc;
    if (comm::strutil::EndsWith(name, std::string("jot") + kMoveNoteSuffix)) {
      // A note outlives its move when a kill came between the two removals.
      const std::string source =
          path.string().substr(0, path.string().size() - (sizeof kMoveNoteSuffix - 1));
      struct stat st {};
      if (kernel::lstat(source.c_str(), &st) != 0 && errno == ENOENT) {
        (void)kernel::unlink(path.c_str());
      }
      continue;
    }
    if (!comm::strutil::EndsWith(path.string(), "jot")) continue;
    const time_t mtime = fs::last_write_time(path, entryEc);
    if (entryEc) {
      NoteError("last_write_time", path, entryEc);
      continue;
    }
    const time_t age = now - mtime;
    if (config_.cache_days_ > 0 && age > 0 &&
        age < static_cast<time_t>(config_.cache_days_) * 86400) {
      continue;
    }
    // Sync mode keeps its file open: closed first, reopened by name.
    CloseFileLocked();
    if (!MoveFile(path.string(), dest + "/" + name)) break;
  }
}

bool LogFiles::MoveFile(const std::string& src, const std::string& dst) {
  if (src == dst) return false;
  // Neither end may be a FIFO: opening one waits for the other side.
  const int in = openNoWait(src, O_RDONLY);
  if (in < 0) return errno == ENOENT;  // gone: nothing to move
  vela::comm::ScopedFd closeIn(in);
  struct stat srcSt {};
  if (::fstat(in, &srcSt) != 0 || !S_ISREG(srcSt.st_mode)) return false;
  // Again: the size and links count from here, with the writers kept out.
  if (flockBounded(in, LOCK_EX, LockWaitMs()) != 0) {
    // A writer stopped inside its block: the file stays for the next move.
    if (errno == EWOULDBLOCK) lockBusySince_ = std::chrono::steady_clock::now();
    return false;
  }
  lockBusySince_ = {};
  if (::fstat(in, &srcSt) != 0) return false;
  if (srcSt.st_nlink == 0) return true;  // another process moved it while this waited
  const int out = openNoWait(dst, O_RDWR | O_APPEND | O_CREAT);
  if (out < 0) return false;
  vela::comm::ScopedFd closeOut(out);
  struct stat dstSt {};
  if (::fstat(out, &dstSt) != 0) return false;

  const std::string notePath = src + kMoveNoteSuffix;
  off_t from = 0;  // of the source, already in the destination
  std::optional<MoveNote> note = readMoveNote(notePath);
  std::optional<off_t> copied;
  if (note && note->srcDev == srcSt.st_dev && note->srcIno == srcSt.st_ino &&
      note->dstDev == dstSt.st_dev && note->dstIno == dstSt.st_ino) {
    copied = copiedBefore(in, srcSt.st_size, out, dstSt.st_size, note->start);
  }
  if (copied) {
    from = *copied;
  } else {
    note = MoveNote{dstSt.st_size, srcSt.st_dev, srcSt.st_ino, dstSt.st_dev, dstSt.st_ino};
    if (!writeMoveNote(notePath, *note)) {
      NoteError("write", notePath,
                boost::system::error_code(errno ? errno : EIO, boost::system::system_category()));
      return false;
    }
  }
  moveStep(MoveStep::Noted);

  const off_t begin = dstSt.st_size;
  std::vector<char> piece(kCopyPiece);
  off_t at = from;
  while (at < srcSt.st_size) {
    const size_t want = static_cast<size_t>(std::min<off_t>(srcSt.st_size - at, kCopyPiece));
    // A source shorter than its size (a kernel file) is never taken for copied.
    if (preadFull(in, piece.data(), want, at) != static_cast<ssize_t>(want) ||
        appendWhole(out, piece.data(), want, console_) != 0) {
      // Cut back to where this call found it, unless a writer appended since.
      struct stat now {};
      if (at > from && ::fstat(out, &now) == 0 && now.st_size == begin + (at - from) &&
          kernel::ftruncate(out, begin) != 0) {
        console_("truncate error:" + std::to_string(errno));
      }
      return false;
    }
    if (at == from) moveStep(MoveStep::Copying);
    at += static_cast<off_t>(want);
  }
  moveStep(MoveStep::Copied);
  if (kernel::unlink(src.c_str()) != 0) {
    // Kept with its note: the next move finds it copied and removes it.
    NoteError("remove", src, boost::system::error_code(errno, boost::system::system_category()));
    return false;
  }
  moveStep(MoveStep::Removed);
  (void)kernel::unlink(notePath.c_str());
  return true;
}

void LogFiles::NoteError(const char* what, const fs::path& path,
                         const boost::system::error_code& ec) {
  vela::comm::ScopedLock lock(errorMutex_);
  if (!lock.islocked() || errors_.size() >= kMaxErrors) return;
  errors_.emplace_back(std::string("boost::filesystem::") + what, path, ec);
}

std::vector<fs::filesystem_error> LogFiles::TakeErrors() {
  std::vector<fs::filesystem_error> taken;
  vela::comm::ScopedLock lock(errorMutex_);
  if (lock.islocked()) taken.swap(errors_);
  return taken;
}

namespace {

// The newest (by modification time) "<prefix>_*.jot" regular files of `dir`.
std::vector<fs::path> newestLogFiles(const std::string& dir, const std::string& prefix, size_t count) {
  std::vector<std::pair<time_t, fs::path>> found;
  boost::system::error_code ec;
  if (dir.empty() || !fs::is_directory(dir, ec)) return {};
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    boost::system::error_code entryEc;
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (!comm::strutil::StartsWith(name, prefix + "_") || it->path().extension() != ".jot" ||
        kernel::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const time_t mtime = fs::last_write_time(it->path(), entryEc);
    if (!entryEc) found.emplace_back(mtime, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (size_t i = 0; i < found.size() && i < count; ++i) paths.push_back(found[i].second);
  return paths;
}

// Compares a stored copy of a block with the block, byte 4 (the end hour)
// excepted: a block taken over from the cache gets a new one.
bool sameBlockBytes(const uint8_t* stored, const uint8_t* block, size_t len) {
  static_assert(kBlockLengthOffset == 5);
  const size_t head = std::min<size_t>(len, 4);
  return std::memcmp(stored, block, head) == 0 &&
         (len <= kBlockLengthOffset ||
          std::memcmp(stored + kBlockLengthOffset, block + kBlockLengthOffset,
                      len - kBlockLengthOffset) == 0);
}

enum class TailState { Absent, Whole, Torn };

// Opened as a log file is (close-on-exec, never waiting on a FIFO).
std::vector<uint8_t> readWholeFile(const fs::path& path) {
  std::vector<uint8_t> bytes;
  const int fd = openNoWait(path.string(), O_RDONLY);
  if (fd < 0) return bytes;
  vela::comm::ScopedFd closeFd(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  if (preadFull(fd, reinterpret_cast<char*>(bytes.data()), bytes.size(), 0) !=
      static_cast<ssize_t>(bytes.size())) {
    bytes.clear();
  }
  return bytes;
}

// Looks for `block` in the file at `path` by walking it block by block. A
// walk that ends in a piece too short to be a whole block, at a place the
// blocks before it end, with the piece being the beginning of `block`: a
// write the kill cut short. It is cut off the file, so that the block can be
// written whole after it. Two bytes that happen to look like the block's
// beginning at the end of an intact last block are never taken for it.
TailState findBlock(const fs::path& path, const uint8_t* block, size_t len) {
  const std::vector<uint8_t> bytes = readWholeFile(path);
  const std::span<const uint8_t> file(bytes);
  size_t pos = 0;
  while (pos < file.size()) {
    const size_t end = BlockEndAt(file, pos);
    if (end != 0) {
      if (end - pos == len && sameBlockBytes(file.data() + pos, block, len)) return TailState::Whole;
      pos = end;
      continue;
    }
    const size_t rest = file.size() - pos;
    if (rest < len && sameBlockBytes(file.data() + pos, block, rest)) {
      boost::system::error_code ec;
      fs::resize_file(path, pos, ec);
      return TailState::Torn;
    }
    // Damage: go on from the next place a whole block starts.
    do {
      ++pos;
    } while (pos < file.size() && BlockEndAt(file, pos) == 0);
  }
  return TailState::Absent;
}

}  // namespace

bool LogFiles::ContainsBlock(const void* block, size_t len) {
  if (!block || len <= kBlockHeaderLen) return false;
  vela::comm::ScopedLock lock(fileMutex_);
  if (!lock.islocked()) return false;
  const auto* bytes = static_cast<const uint8_t*>(block);
  // Another writer of the same prefix may have gone on in a newer file.
  for (const std::string& dir : {config_.logdir_, config_.cachedir_}) {
    for (const fs::path& path : newestLogFiles(dir, config_.nameprefix_, 2)) {
      switch (findBlock(path, bytes, len)) {
        case TailState::Whole:
          return true;
        case TailState::Torn:
          return false;  // the torn copy is gone; the block goes in whole
        case TailState::Absent:
          break;
      }
    }
  }
  return false;
}

JotClock JotClock::System() {
  return {[] {
            struct timeval tv {};
            gettimeofday(&tv, nullptr);
            return tv;
          },
          [] {
            struct timespec ts {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            return static_cast<uint64_t>(ts.tv_sec) * 1000 +
                   static_cast<uint64_t>(ts.tv_nsec) / 1000000;
          }};
}

}  // namespace vela::jot
