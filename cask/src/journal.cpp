/*
 * Keeps the journal that stands for a pending state of a data file and its meta record. A journal
 * is a 16-byte header, then the meta record, then the data bytes. saveJournal writes it to a
 * temporary file and renames it, and loadJournal accepts only an exact, CRC-matching file.
 * replayJournal writes the data, then the meta, syncs both and only then removes the journal.
 */
#include "journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cask_internal.h"
#include "sys_calls.h"

namespace cask {

namespace {

constexpr char kJournalMagic[8] = {'C', 'A', 'S', 'K', 'J', 'N', 'L', '1'};
// The magic is at bytes 0 to 7, the data length at 8 to 11 and the CRC at 12 to 15; the CRC covers
// the meta record and data that follow, not the header.
constexpr size_t kJournalHeaderSize = 16;  // magic, data length, crc

// Grows the file behind `fd` to at least `size`, in whole pages. The blocks
// are allocated before the size moves (allocating extends the file), and a
// failed allocation puts the old size back: no process may map a page the
// disk has not granted, or its next write there dies of SIGBUS.
bool growTo(int fd, size_t size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const auto current = static_cast<size_t>(st.st_size);
  if (current >= size) return true;
  const size_t page = getPageSize();
  // Rounds up to whole pages, at least one: with 4096-byte pages a size of 5000 becomes 8192, and
  // a size of 1 becomes 4096.
  const size_t target = std::max(page, (size + page - 1) / page * page);
  if (reserveSpace(fd, current, target - current)) return true;
  // The reservation may have extended the file before it failed, so the size is cut back to what
  // fstat saw.
  if (sys::ftruncate(fd, static_cast<off_t>(current)) != 0) {
    CaskError("fail to truncate fd[%d] back to size %zu, %s", fd, current, std::strerror(errno));
  }
  return false;
}

}  // namespace

bool saveJournal(const std::string& path, const CaskMetaInfo& meta, std::span<const uint8_t> data, bool sync) {
  if (data.size() > UINT32_MAX) {
    CaskError("[%s] cannot hold %zu bytes", path.c_str(), data.size());
    return false;
  }
  const auto length = static_cast<uint32_t>(data.size());
  // Chained over meta then data, this equals the single pass loadJournal makes over the contiguous
  // payload.
  uint32_t crc = crc32Of(0, &meta, sizeof meta);
  crc = crc32Of(crc, data.data(), data.size());
  uint8_t header[kJournalHeaderSize];
  std::memcpy(header, kJournalMagic, sizeof kJournalMagic);
  std::memcpy(header + 8, &length, 4);
  std::memcpy(header + 12, &crc, 4);
  return replaceFile(
      path,
      [&](int fd) {
        if (!writeAll(fd, {header, sizeof header}, 0) ||
            !writeAll(fd, {reinterpret_cast<const uint8_t*>(&meta), sizeof meta}, sizeof header)) {
          return false;
        }
        detail::testPoint("journal-mid-copy");
        if (!writeAll(fd, data, sizeof header + sizeof meta) || (sync && sys::fsync(fd) != 0)) return false;
        detail::testPoint("journal-before-rename");
        return true;
      },
      path + kTempSuffix);
}

std::optional<Journal> loadJournal(const std::string& path) {
  const std::vector<uint8_t> bytes = readWholeFile(path);
  if (bytes.size() < kJournalHeaderSize + sizeof(CaskMetaInfo) ||
      std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0) {
    return std::nullopt;
  }
  uint32_t length = 0;
  uint32_t crc = 0;
  std::memcpy(&length, bytes.data() + 8, 4);
  std::memcpy(&crc, bytes.data() + 12, 4);
  const size_t payload = sizeof(CaskMetaInfo) + length;
  // The file must be exactly header plus meta plus length: a truncated file or trailing bytes
  // count as damaged.
  if (bytes.size() != kJournalHeaderSize + payload || crc32Of(0, bytes.data() + kJournalHeaderSize, payload) != crc) {
    return std::nullopt;
  }
  Journal journal;
  std::memcpy(&journal.meta, bytes.data() + kJournalHeaderSize, sizeof journal.meta);
  const uint8_t* data = bytes.data() + kJournalHeaderSize + sizeof journal.meta;
  journal.data.assign(data, data + length);
  return journal;
}

bool removeJournalFile(const std::string& path) {
  if (sys::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  CaskError("fail to remove [%s], %s", path.c_str(), std::strerror(errno));
  // An emptied file is shorter than a header, so loadJournal reports it as damaged; O_NOFOLLOW
  // keeps the truncation off a symlink's target.
  const int fd = sys::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
    CaskWarning("[%s] emptied instead: readers ignore it", path.c_str());
    return true;
  }
  CaskError("[%s] stands, %s", path.c_str(), std::strerror(errno));
  return false;
}

Replay replayJournal(const std::string& path, int dataFd, int metaFd) {
  std::optional<Journal> journal = loadJournal(path);
  if (!journal) {
    // Every reader ignores it: one that cannot be removed does no harm.
    CaskWarning("ignoring a damaged journal %s", path.c_str());
    (void)removeJournalFile(path);
    return Replay::Damaged;
  }
  CaskMetaInfo current {};
  // The file's own meta is read only for its sequence, and a short read leaves the rest zero. Both
  // files are grown before any write, so a full disk fails here with nothing changed yet.
  if (pread(metaFd, &current, sizeof current, 0) < 0 || !growTo(dataFd, journal->data.size()) ||
      !growTo(metaFd, sizeof journal->meta)) {
    CaskError("fail to put %s in place, %s", path.c_str(), std::strerror(errno));
    return Replay::Untouched;
  }
  detail::testPoint("journal-after-grow");
  // Data goes before meta; a kill between them leaves the journal in place, and the next load puts
  // it in place again.
  bool ok = writeAll(dataFd, journal->data, 0);
  if (ok) {
    detail::testPoint("journal-between-files");
    // For example, a journal sequence of 5 over a file sequence of 7 is written as 8, above both.
    journal->meta.sequence = std::max(journal->meta.sequence, current.sequence) + 1;
    ok = writeAll(metaFd, {reinterpret_cast<const uint8_t*>(&journal->meta), sizeof journal->meta}, 0) &&
         sys::fsync(dataFd) == 0 && sys::fsync(metaFd) == 0;
  }
  if (!ok) {
    CaskError("fail to put %s in place, %s", path.c_str(), std::strerror(errno));
    return Replay::Stands;
  }
  detail::testPoint("journal-before-unlink");
  return removeJournalFile(path) ? Replay::Applied : Replay::Stands;
}

}  // namespace cask
