// Backup, restore and file validation of stores.
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "cask_internal.h"
#include "inspected_files.h"
#include "journal.h"
#include "sys_calls.h"

namespace cask {

namespace {

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trimmedDirectory(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Reads a store's files as a load would see them (journal applied), under
// the shared process lock other processes take; nothing for files that
// cannot be read.
std::optional<InspectedFiles> readClosedStore(const std::string& dataPath) {
  PathLock lock(dataPath + kCrcSuffix, LOCK_SH);
  if (!lock.held()) return std::nullopt;
  return inspectDataFile(dataPath);
}

// Removes the temporary files of copies into `dir` whose process is gone
// (a killed backup leaves one as large as the data file). Requires: the
// folder's exclusive lock, under which every copy into it runs.
void removeStaleCopies(const std::string& dir) {
  walkInDir(dir, WalkFile, [](const std::string& path, WalkType) {
    const std::string name = fileNameOf(path);
    if (!name.starts_with(kCopyTempPrefix)) return;
    // kCopyTempPrefix + pid + "_" + counter, nothing else.
    const std::string rest = name.substr(std::strlen(kCopyTempPrefix));
    if (rest.find('_') == std::string::npos || rest.find_first_not_of("0123456789_") != std::string::npos) return;
    // Ours, a live process's or (pid 0) our group's: not stale.
    const long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return;
    if (sys::unlink(path.c_str()) == 0) CaskWarning("removed a stale %s", path.c_str());
  });
}

// Puts `copy` in place of the pair at `dstDataPath`: the journal first (from
// then on every reader sees the copy), then each file through a synced
// temporary file and a rename, then the journal goes. A kill at any step
// leaves the old pair or the new one; so does a failing call, and the result
// says which: true when every reader sees the copy.
bool writePair(const InspectedFiles& copy, const std::string& dstDataPath) {
  const std::string journal = dstDataPath + kJournalSuffix;
  // A backup writes a pair under the folder's exclusive lock, a restore
  // reads one under its shared lock: neither sees half of the other's work.
  PathLock lock(directoryOf(dstDataPath), LOCK_EX);
  if (lock.held()) removeStaleCopies(directoryOf(dstDataPath));
  if (!saveJournal(journal, copy.meta, copy.data, true)) return false;
  detail::testPoint("backup-committed");
  std::vector<uint8_t> meta(getPageSize(), 0);
  std::memcpy(meta.data(), &copy.meta, sizeof copy.meta);
  auto writer = [](std::span<const uint8_t> bytes) {
    return [bytes](int fd) { return writeAll(fd, bytes, 0) && sys::fsync(fd) == 0; };
  };
  if (!replaceFile(dstDataPath, writer(copy.data))) {
    // The old data file is still there: without the journal, the old pair.
    // A journal that stands gives every reader the copy.
    return !removeJournalFile(journal);
  }
  detail::testPoint("backup-between-renames");
  // From here on only the journal makes the pair whole: a passing error
  // gets a second try, and while the journal stands readers see the copy.
  if (!replaceFile(dstDataPath + kCrcSuffix, writer(meta)) && !replaceFile(dstDataPath + kCrcSuffix, writer(meta))) {
    return true;
  }
  detail::testPoint("backup-before-unlink");
  // The files hold what the journal holds: one that stands is harmless.
  (void)removeJournalFile(journal);
  return true;
}

// A backup worth restoring: sound by the loader's rules.
std::optional<InspectedFiles> readBackup(const std::string& srcDataPath) {
  InspectedFiles copy;
  {
    PathLock lock(directoryOf(srcDataPath), LOCK_SH);
    copy = inspectDataFile(srcDataPath);
  }
  if (copy.check == FileCheck::Valid) return copy;
  CaskError("backup [%s] is not sound (%s); nothing restored", srcDataPath.c_str(), fileCheckName(copy.check));
  return std::nullopt;
}

// The first step of a restore, under the destination's exclusive process
// lock: the sequence goes up (every process holding the store reloads it
// whole at its next access, and a full load puts a journal in place), then
// the copy is saved as the journal, which a kill no longer undoes.
bool commitRestore(const InspectedFiles& copy, const std::string& dstDataPath, int metaFd) {
  CaskMetaInfo info;
  if (pread(metaFd, &info, sizeof info, 0) != static_cast<ssize_t>(sizeof info)) info = CaskMetaInfo{};
  info.sequence++;
  if (!writeAll(metaFd, {reinterpret_cast<const uint8_t*>(&info), sizeof info}, 0)) {
    CaskError("fail to write meta sequence, %s", std::strerror(errno));
    return false;
  }
  if (!saveJournal(dstDataPath + kJournalSuffix, copy.meta, copy.data, true)) return false;
  detail::testPoint("restore-committed");
  return true;
}

// Puts a committed restore's journal in place, under the destination's
// exclusive process lock. A failure before the files were written undoes
// the restore (the journal goes); one after them gets a second try. True
// when every reader sees the copy from now on: it is in place, or its
// journal stands and every load puts it in place first (the store refuses
// writes until one can).
bool finishRestore(const std::string& journal, const std::function<Replay()>& replay) {
  Replay result = replay();
  if (result == Replay::Stands || result == Replay::Untouched) result = replay();
  if (result == Replay::Applied) return true;
  if (result == Replay::Damaged) return false;
  if (result == Replay::Untouched && removeJournalFile(journal)) {
    CaskError("[%s] could not be put in place; the restore is undone", journal.c_str());
    return false;
  }
  CaskError("[%s] stands: the copy goes in place at the next load that can write it", journal.c_str());
  return true;
}

}  // namespace

bool Cask::backupOne(const std::string& srcDataPath, const std::string& dstDataPath) {
  std::optional<InspectedFiles> copy;
  {
    ScopedLock<ThreadLock> registry(detail::instanceLock());
    if (Cask* store = findOpenStore(srcDataPath)) {
      CaskInfo("backup one cached cask[%s] from [%s] to [%s]", store->m_mmapKey.c_str(), srcDataPath.c_str(),
               dstDataPath.c_str());
      ScopedLock<ThreadLock> lock(store->m_threadLock.get());
      // Reads see what the store wrote through its mapping, synced or not.
      ScopedLock<InterProcessLock> processLock(store->m_exclusiveLock.get());
      copy = inspectDataFile(srcDataPath);
    } else {
      CaskInfo("backup one cask[%s] from [%s] to [%s]", fileNameOf(srcDataPath).c_str(), srcDataPath.c_str(),
               dstDataPath.c_str());
      copy = readClosedStore(srcDataPath);
    }
  }
  // A damaged store is copied as it is; a restore refuses it later.
  const bool ok = copy && copy->check != FileCheck::NoData && copy->check != FileCheck::NoMeta &&
                  copy->check != FileCheck::Unreadable && writePair(*copy, dstDataPath);
  CaskInfo("finish backup one cask[%s], ret: %d", fileNameOf(srcDataPath).c_str(), ok);
  return ok;
}

bool Cask::restoreOne(const std::string& srcDataPath, const std::string& dstDataPath) {
  const std::optional<InspectedFiles> copy = readBackup(srcDataPath);
  if (!copy) return false;
  const std::string journal = dstDataPath + kJournalSuffix;
  ScopedLock<ThreadLock> registry(detail::instanceLock());
  if (Cask* store = findOpenStore(dstDataPath)) {
    CaskInfo("restore one cached cask[%s] from [%s] to [%s]", store->m_mmapKey.c_str(), srcDataPath.c_str(),
             dstDataPath.c_str());
    ScopedLock<ThreadLock> lock(store->m_threadLock.get());
    if (store->m_terminated) return false;
    ScopedLock<InterProcessLock> processLock(store->m_exclusiveLock.get());
    if (!processLock.locked()) return false;
    const bool ok = commitRestore(*copy, dstDataPath, store->m_metaMapping->getFd()) &&
                    finishRestore(journal, [store] { return store->restoreFromJournalIfNeeded(); });
    // Whatever happened, the memory state no longer matches the files.
    store->doClearMemoryCache();
    store->loadFromFile();
    if (store->m_multiProcess) store->notifyContentChanged();
    CaskInfo("finish restore one cask[%s], ret: %d", store->m_mmapKey.c_str(), ok);
    return ok;
  }
  mkPath(directoryOf(dstDataPath));
  File meta(dstDataPath + kCrcSuffix, ReadWrite | Create);
  if (!meta.isFileValid()) return false;
  CaskInfo("restore one cask[%s] from [%s] to [%s]", fileNameOf(dstDataPath).c_str(), srcDataPath.c_str(),
           dstDataPath.c_str());
  if (sys::flock(meta.getFd(), LOCK_EX) != 0) {
    CaskError("fail to lock [%s], %s", meta.getPath().c_str(), std::strerror(errno));
    return false;
  }
  File data(dstDataPath, ReadWrite | Create);
  const bool ok = data.isFileValid() && commitRestore(*copy, dstDataPath, meta.getFd()) &&
                  finishRestore(journal, [&] { return replayJournal(journal, data.getFd(), meta.getFd()); });
  sys::flock(meta.getFd(), LOCK_UN);
  CaskInfo("finish restore one cask[%s]", fileNameOf(dstDataPath).c_str());
  return ok;
}

bool Cask::backupOneToDirectory(const std::string& mmapID, const std::string& dstDir, const std::string* srcDir) {
  if (mmapID.empty() || dstDir.empty()) return false;
  const std::string root = trimmedDirectory(srcDir != nullptr && !srcDir->empty() ? *srcDir : rootDir());
  const std::string target = trimmedDirectory(dstDir);
  if (target == root) return true;
  const std::string fileName = encodeFilePath(mmapID);
  mkPath(directoryOf(target + "/" + fileName));
  return backupOne(root + "/" + fileName, target + "/" + fileName);
}

bool Cask::restoreOneFromDirectory(const std::string& mmapID, const std::string& srcDir, const std::string* dstDir) {
  if (mmapID.empty() || srcDir.empty()) return false;
  const std::string root = trimmedDirectory(dstDir != nullptr && !dstDir->empty() ? *dstDir : rootDir());
  const std::string source = trimmedDirectory(srcDir);
  if (source == root) return true;
  const std::string fileName = encodeFilePath(mmapID);
  mkPath(directoryOf(root + "/" + fileName));
  return restoreOne(source + "/" + fileName, root + "/" + fileName);
}

size_t Cask::backupOrRestoreAll(const std::string& srcDir, const std::string& dstDir, bool restore) {
  std::set<std::string> metaFiles;
  std::set<std::string> journaled;  // data paths with a journal beside them
  std::set<std::string> dataFiles;
  walkInDir(srcDir, WalkFile, [&](const std::string& path, WalkType) {
    const std::string name = fileNameOf(path);
    // Copies of damaged files and half-written temporaries are not stores.
    if (name.starts_with(kCopyTempPrefix) || endsWith(name, kDamagedSuffix) || endsWith(name, kTempSuffix)) return;
    if (endsWith(name, kCrcSuffix)) {
      metaFiles.insert(path);
    } else if (endsWith(name, kJournalSuffix)) {
      // A journal stands for the files of a copy killed after saving it.
      journaled.insert(path.substr(0, path.size() - std::strlen(kJournalSuffix)));
    } else {
      dataFiles.insert(path);
    }
  });
  dataFiles.insert(journaled.begin(), journaled.end());
  if (dataFiles.empty()) return 0;
  mkPath(dstDir);
  size_t count = 0;
  for (const std::string& path : dataFiles) {
    if (!metaFiles.contains(path + kCrcSuffix) && !journaled.contains(path)) {
      CaskWarning("crc not exist [%s]", path.c_str());
      continue;
    }
    const std::string destination = dstDir + "/" + fileNameOf(path);
    if (restore ? restoreOne(path, destination) : backupOne(path, destination)) ++count;
  }
  return count;
}

size_t Cask::backupOrRestoreTree(const std::string& srcDir, const std::string& dstDir, bool restore) {
  if (srcDir == dstDir) return 1;
  size_t count = backupOrRestoreAll(srcDir, dstDir, restore);
  // Hashed-name stores travel whenever the source has their folder; the
  // copy makes the folder on the other side when it is not there yet.
  const std::string special = srcDir + "/" + kSpecialCharacterDirectoryName;
  if (isFileExist(special)) {
    count += backupOrRestoreAll(special, dstDir + "/" + kSpecialCharacterDirectoryName, restore);
  }
  return count;
}

size_t Cask::backupAllToDirectory(const std::string& dstDir, const std::string* srcDir) {
  if (dstDir.empty()) return 0;
  const std::string root = trimmedDirectory(srcDir != nullptr && !srcDir->empty() ? *srcDir : rootDir());
  return backupOrRestoreTree(root, trimmedDirectory(dstDir), false);
}

size_t Cask::restoreAllFromDirectory(const std::string& srcDir, const std::string* dstDir) {
  if (srcDir.empty()) return 0;
  const std::string root = trimmedDirectory(dstDir != nullptr && !dstDir->empty() ? *dstDir : rootDir());
  return backupOrRestoreTree(trimmedDirectory(srcDir), root, true);
}

bool Cask::isFileValid(const std::string& mmapID, const std::string* rootPath) {
  if (mmapID.empty()) return false;
  const FileCheck check = checkDataFile(mappedKVPathWithID(mmapID, rootPath));
  if (check != FileCheck::Valid && check != FileCheck::NoData) {
    CaskWarning("[%s] is not valid: %s", mmapID.c_str(), fileCheckName(check));
  }
  return check == FileCheck::Valid || check == FileCheck::NoData;
}

}  // namespace cask
