#pragma once
// Memory mapping of the block cache file. The mapping is shared with the
// file, so what the writer puts into it survives a crash of the process.
// A file shorter than the mapping is first extended with zeros: mapping past
// a file's end would fault on first touch.
#include <cstddef>
#include <string>
#include <sys/types.h>

#include <boost/iostreams/device/mapped_file.hpp>

namespace vela::comm {

// Maps `size` bytes of `path` read-write, creating the file (fully written
// with zeros) when missing and extending it with zeros when short. False for
// an empty path or size 0, or when the file cannot be made or mapped; a file
// this call created is removed again on failure. The mapping keeps a
// descriptor that is not close-on-exec (a child process inherits it); the
// writer's cache is an MmapCache, which keeps none of its own.
[[nodiscard]] bool OpenMmapFile(const char* path, size_t size,
                                boost::iostreams::mapped_file& mappedFile);
void CloseMmapFile(boost::iostreams::mapped_file& mappedFile);

// Files here carry no data-protection class to clear: does nothing, true.
[[nodiscard]] bool setAttrProtectionNone(const char* path);

// The block cache of one writer: an exclusive lock on the cache file, then
// its mapping; the one descriptor kept (the lock's) is close-on-exec, and the
// lock ends with the process. Two processes with the same cache path
// therefore never share the mapping; the second one gets no mapping and
// falls back to heap memory.
class MmapCache {
 public:
  MmapCache() = default;
  ~MmapCache();
  MmapCache(const MmapCache&) = delete;
  MmapCache& operator=(const MmapCache&) = delete;

  // True when the file is locked and mapped; data() is then `size` bytes.
  // On failure error() says why.
  [[nodiscard]] bool open(const std::string& path, size_t size);
  void close();
  [[nodiscard]] bool isOpen() const { return data_ != nullptr; }
  [[nodiscard]] char* data() const { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  // Why the last open() failed ("in use by another process", an errno text).
  [[nodiscard]] const std::string& error() const { return error_; }
  // True when the path no longer names the file that is mapped (removed, or
  // another file put in its place): what the mapping holds then survives no
  // crash.
  [[nodiscard]] bool replaced() const;
  [[nodiscard]] const std::string& path() const { return path_; }
  // How long the file was before open() extended it with zeros.
  [[nodiscard]] size_t foundSize() const { return foundSize_; }

 private:
  char* data_ = nullptr;  // the file lockFd_ holds, mapped
  size_t size_ = 0;
  int lockFd_ = -1;  // close-on-exec, holds the flock
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  size_t foundSize_ = 0;
  std::string error_;
};

}  // namespace vela::comm
