/*
 * Wraps the store's files: File owns one descriptor opened from OpenFlag bits, and MemoryFile
 * keeps such a File mapped MAP_SHARED at a whole number of pages. reloadFromFile opens and locks
 * the file, then either grows it through truncate, which reserves blocks, sets the size and
 * remaps, or maps it as it is. doCleanMemoryCache unmaps and closes, resetting ptr_, size_ and the
 * descriptor together. Free helpers reserve or zero space, read whole files, walk directories and
 * replace a file through a renamed temporary one.
 */
#include "memory_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "cask_internal.h"
#include "log.h"
#include "sys_calls.h"

namespace cask {

namespace {
// Open and close lines show the descriptor in pointer form ("0x7").
const void* descriptorText(int fd) { return reinterpret_cast<const void*>(static_cast<intptr_t>(fd)); }
}  // namespace

// Opens at construction; a failed open is logged and leaves the descriptor at -1, which
// isFileValid reports.
File::File(std::string path, uint32_t flag) : path_(std::move(path)), flag_(flag) { open(); }

File::~File() { close(); }

bool File::open() {
  // An open descriptor is kept, so calling open again does nothing; reloadFromFile relies on this
  // after a close.
  if (isFileValid()) return true;
  int native = O_CLOEXEC;
  // ReadWrite sets both bits, so it is tested by equality before WriteOnly; anything else,
  // including no access bit, opens read-only.
  if ((flag_ & ReadWrite) == ReadWrite) {
    native |= O_RDWR;
  } else if (flag_ & WriteOnly) {
    native |= O_WRONLY;
  } else {
    native |= O_RDONLY;
  }
  if (flag_ & Create) native |= O_CREAT;
  if (flag_ & Exclusive) native |= O_EXCL;
  if (flag_ & Truncate) native |= O_TRUNC;
  // Store files are data, never programs, and only their owner reads them.
  fd_ = sys::open(path_.c_str(), native, S_IRUSR | S_IWUSR);
  if (fd_ < 0) {
    CaskError("fail to open [%s], %d(%s)", path_.c_str(), errno, std::strerror(errno));
    return false;
  }
  CaskInfo("open fd[%p], %s", descriptorText(fd_), path_.c_str());
  return true;
}

void File::close() {
  if (fd_ < 0) return;
  CaskInfo("closing fd[%p], %s", descriptorText(fd_), path_.c_str());
  // close(2) releases the descriptor even when it reports an error.
  if (::close(fd_) != 0) CaskError("fail to close [%s], %d(%s)", path_.c_str(), errno, std::strerror(errno));
  fd_ = -1;
}

size_t File::getActualFileSize() const {
  struct stat st {};
  // A closed descriptor or a failed fstat gives 0, the same as an empty file.
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return static_cast<size_t>(st.st_size);
}

size_t getPageSize() {
  static const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return pageSize;
}

MemoryFile::MemoryFile(std::string path) : file_(std::move(path), ReadWrite | Create) {
  reloadFromFile();
}

MemoryFile::~MemoryFile() { doCleanMemoryCache(); }

void MemoryFile::reloadFromFile() {
  // A mapped file is unmapped and closed first, so it is reopened and mapped afresh.
  if (isFileValid()) {
    CaskWarning("calling reloadFromFile while the cache [%s] is still valid", getPath().c_str());
    doCleanMemoryCache();
  }
  if (!file_.open()) {
    CaskError("fail to open:%s, %s", getPath().c_str(), std::strerror(errno));
    return;
  }
  // Another process may be growing the file to whole pages at the same time.
  if (sys::flock(file_.getFd(), LOCK_EX) != 0) {
    CaskError("fail to lock [%s], %s", getPath().c_str(), std::strerror(errno));
  }
  size_ = file_.getActualFileSize();
  const size_t page = getPageSize();
  // With 4096-byte pages, a size of 0 or 5000 grows to 4096 or 8192 through truncate, which maps
  // on success, while a size of 8192 is mapped as it is.
  if (size_ < page || size_ % page != 0) {
    truncate(page * (size_ / page + 1));
  } else if (!mmap()) {
    doCleanMemoryCache();
  }
  // The descriptor may be gone when growing failed.
  if (file_.isFileValid()) sys::flock(file_.getFd(), LOCK_UN);
}

bool MemoryFile::truncate(size_t size) {
  if (!file_.isFileValid()) return false;
  if (size == size_ && ptr_ != nullptr) return true;
  const size_t page = getPageSize();
  size_t target = size;
  // This uses the same rounding as reloadFromFile: 100 gives 4096, 4096 stays, and 4097 gives
  // 8192.
  if (target < page || target % page != 0) target = page * (size / page + 1);
  const size_t oldSize = size_;
  // Growth is allocated before the size moves (allocating extends the file)
  // and a failure puts the old size back: no process may map a page the
  // disk has not granted.
  const size_t onDisk = file_.getActualFileSize();
  if (target > onDisk && !reserveSpace(file_.getFd(), onDisk, target - onDisk)) {
    CaskError("fail to zeroFile [%s] to size %zu, %s", getPath().c_str(), target, std::strerror(errno));
    if (sys::ftruncate(file_.getFd(), static_cast<off_t>(onDisk)) != 0) {
      CaskError("fail to truncate [%s] back to size %zu", getPath().c_str(), onDisk);
    }
    return false;
  }
  if (sys::ftruncate(file_.getFd(), static_cast<off_t>(target)) != 0) {
    CaskError("fail to truncate [%s] to size %zu, %s", getPath().c_str(), target, std::strerror(errno));
    return false;
  }
  size_ = target;
  // The old mapping is released with its own length, since size_ already holds the new one.
  if (ptr_ != nullptr && munmap(ptr_, oldSize) != 0) {
    CaskError("fail to munmap [%s], %s", getPath().c_str(), std::strerror(errno));
  }
  ptr_ = nullptr;
  if (!mmap()) {
    doCleanMemoryCache();
    return false;
  }
  return true;
}

bool MemoryFile::mmap() {
  // MAP_SHARED makes stores through the pointer reach the file and show in every process mapping
  // it.
  void* address = sys::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, file_.getFd(), 0);
  if (address == MAP_FAILED) {
    CaskError("fail to mmap [%s], %s", getPath().c_str(), std::strerror(errno));
    ptr_ = nullptr;
    return false;
  }
  ptr_ = static_cast<uint8_t*>(address);
  return true;
}

void MemoryFile::doCleanMemoryCache() {
  if (ptr_ != nullptr && munmap(ptr_, size_) != 0) {
    CaskError("fail to munmap [%s], %s", getPath().c_str(), std::strerror(errno));
  }
  ptr_ = nullptr;
  file_.close();
  size_ = 0;
}

bool MemoryFile::msync(SyncFlag flag) {
  if (ptr_ == nullptr) return false;
  if (sys::msync(file_.getFd(), ptr_, size_, flag ? MS_SYNC : MS_ASYNC) != 0) {
    CaskError("fail to msync [%s], %s", getPath().c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool reserveSpace(int fd, size_t offset, size_t length) {
  if (fd < 0) return false;
  // Blocks that read as zeros without writing them; a store written through
  // its mapping would get SIGBUS instead of an error on a full disk.
  int ret;
  do {
    // Mode 0 extends the file size to cover the range; a call interrupted by a signal is retried.
    ret = sys::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (ret != 0 && errno == EINTR);
  if (ret == 0) return true;
  // Only a file system without fallocate falls back to writing zeros; any other error, such as a
  // full disk, fails.
  if (errno != EOPNOTSUPP && errno != ENOSYS) {
    CaskError("fail to allocate fd[%d], error:%s", fd, std::strerror(errno));
    return false;
  }
  return zeroFillFile(fd, offset, length);
}

bool MemoryFile::msync(SyncFlag flag, size_t offset, size_t length) {
  if (ptr_ == nullptr) return false;
  if (length == 0) return true;
  const size_t page = getPageSize();
  // With 4096-byte pages, offset 5000 and length 100 give the page range 4096 to 8192, clamped to
  // the mapped size; msync needs a page-aligned start.
  const size_t begin = offset / page * page;
  const size_t end = std::min(size_, (offset + length + page - 1) / page * page);
  if (begin >= end) return true;
  if (sys::msync(file_.getFd(), ptr_ + begin, end - begin, flag ? MS_SYNC : MS_ASYNC) != 0) {
    CaskError("fail to msync [%s], %s", getPath().c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

bool zeroFillFile(int fd, size_t offset, size_t length) {
  if (fd < 0) return false;
  static const char zeros[4096] = {};
  while (length > 0) {
    // Writes at most 4096 bytes a step and advances by what pwrite reports, so a short write is
    // continued.
    const size_t step = length < sizeof zeros ? length : sizeof zeros;
    const ssize_t written = sys::pwrite(fd, zeros, step, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      CaskError("fail to write fd[%d], error:%s", fd, std::strerror(errno));
      return false;
    }
    offset += static_cast<size_t>(written);
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool isFileExist(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return sys::lstat(path.c_str(), &st) == 0;
}

bool mkPath(const std::string& path) {
  if (path.empty()) return false;
  size_t position = 0;
  while (position != std::string::npos) {
    // Each slash after the first character ends a prefix; for "/a/b" the prefixes are "/a" and
    // then the whole path, once find returns npos.
    position = path.find('/', position + 1);
    const std::string prefix = path.substr(0, position);
    if (prefix.empty()) continue;
    struct stat st {};
    if (stat(prefix.c_str(), &st) != 0) {
      // EEXIST is accepted when another process creates the directory between stat and mkdir.
      if (errno != ENOENT || (sys::mkdir(prefix.c_str(), S_IRWXU) != 0 && errno != EEXIST)) {
        CaskWarning("%s : %s", prefix.c_str(), std::strerror(errno));
        return false;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      CaskWarning("%s: %s", prefix.c_str(), std::strerror(ENOTDIR));
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
  const int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    CaskWarning("fail to open %s: %s", path.c_str(), std::strerror(errno));
    return {};
  }
  struct stat st {};
  // The length is fixed by fstat at open; a failed fstat yields an empty result without reading.
  std::vector<uint8_t> bytes(fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // A zero read (the file having shrunk) or any error discards what was read, so callers see an
    // empty result rather than a partial file.
    if (got <= 0) {
      CaskWarning("fail to read %s: %s", path.c_str(), std::strerror(errno));
      bytes.clear();
      break;
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return bytes;
}

void walkInDir(const std::string& dir, uint32_t type,
               const std::function<void(const std::string& path, WalkType type)>& walker) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) {
    CaskError("opendir failed: %d(%s), %s", errno, std::strerror(errno), dir.c_str());
    return;
  }
  const std::string base = (!dir.empty() && dir.back() == '/') ? dir : dir + "/";
  while (dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    const std::string path = base + name;
    struct stat st {};
    // Entries that vanish before lstat are skipped; symlinks are neither regular files nor
    // directories here, so the walker never sees them.
    if (sys::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && (type & WalkFile)) {
      walker(path, WalkFile);
    } else if (S_ISDIR(st.st_mode) && (type & WalkFolder) && name != "." && name != "..") {
      walker(path, WalkFolder);
    }
  }
  closedir(handle);
}

bool tryAtomicRename(const std::string& src, const std::string& dst) {
  if (sys::rename(src.c_str(), dst.c_str()) != 0) {
    CaskError("fail to rename %s to %s, %s", src.c_str(), dst.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

namespace {

// Only the copies of damaged files use it: plain reads and writes do.
bool copyDescriptor(int srcFd, int dstFd) {
  // Reads from the source's current offset and writes at explicit offsets starting at 0 in the
  // destination.
  uint8_t buffer[65536];
  for (size_t done = 0;;) {
    const ssize_t got = read(srcFd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!writeAll(dstFd, {buffer, static_cast<size_t>(got)}, done)) return false;
    done += static_cast<size_t>(got);
  }
}

// Together with the pid, this gives each temporary name in replaceFile a distinct suffix across
// threads and processes.
std::atomic<uint64_t> g_tempCounter{0};

}  // namespace

bool writeAll(int fd, std::span<const uint8_t> bytes, size_t offset) {
  for (size_t done = 0; done < bytes.size();) {
    // A short write continues at offset plus done; a zero return counts as failure, so the loop
    // cannot spin.
    const ssize_t put = sys::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool replaceFile(const std::string& dst, const std::function<bool(int fd)>& fill, const std::string& temp) {
  const size_t slash = dst.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : dst.substr(0, slash);
  // Without temp, dst "/s/x" from pid 42 with counter 0 gives "/s/.cask_42_0".
  const std::string path = !temp.empty() ? temp
                                         : dir + "/" + kCopyTempPrefix + std::to_string(getpid()) + "_" +
                                               std::to_string(g_tempCounter.fetch_add(1));
  bool ok;
  {
    // The scope closes the descriptor before the rename; Truncate drops any bytes left by an
    // earlier file of the same name.
    File target(path, WriteOnly | Create | Truncate);
    ok = target.isFileValid() && fill(target.getFd());
  }
  if (!ok) {
    CaskError("fail to write [%s], %s", path.c_str(), std::strerror(errno));
    sys::unlink(path.c_str());
    return false;
  }
  detail::testPoint("copy-before-rename");
  if (!tryAtomicRename(path, dst)) {
    sys::unlink(path.c_str());
    return false;
  }
  return true;
}

bool copyFile(const std::string& src, const std::string& dst) {
  File source(src, ReadOnly);
  if (!source.isFileValid()) return false;
  CaskInfo("copyfile [%s] to [%s]", src.c_str(), dst.c_str());
  // The copy is synced before the rename, so its bytes reach the disk before dst names it.
  auto fill = [&](int fd) { return copyDescriptor(source.getFd(), fd) && sys::fsync(fd) == 0; };
  if (!replaceFile(dst, fill)) return false;
  CaskInfo("copyfile [%s] to [%s] finish.", src.c_str(), dst.c_str());
  return true;
}

}  // namespace cask
