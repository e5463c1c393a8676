#pragma once
// The journal beside a data file (`<data>.journal`, docs/cask_format.md): a
// meta record and the first bytes of the data file, which every full load
// puts in place before it reads anything. A compaction saves the bytes it is
// about to overwrite; a restore, or a backup into a folder, saves the copy it
// is about to put there. Either way a kill at any later step ends in the
// state the journal holds, and once the journal is renamed into place that
// state is the one every reader sees. Not thread-safe: callers hold the
// store's exclusive process lock (a backup folder: its folder lock).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cask/format.h"

namespace cask {

struct Journal {
  CaskMetaInfo meta;
  std::vector<uint8_t> data;  // the data file's first bytes
};

// Writes `path` + ".tmp" and renames it to `path`; with `sync` the bytes
// reach the disk before the rename. False (nothing renamed) on failure.
bool saveJournal(const std::string& path, const CaskMetaInfo& meta, std::span<const uint8_t> data, bool sync);

// An intact journal; nothing when it is missing or damaged.
[[nodiscard]] std::optional<Journal> loadJournal(const std::string& path);

enum class Replay {
  Applied,    // the files hold the journal's state and the journal is gone
  Damaged,    // the journal was damaged (and is gone, or else empty): the
              // files are as they were
  Untouched,  // a call failed before the files were written: they are as
              // they were, and the journal stands
  Stands,     // a call failed after the files were written (or the journal
              // could not be removed): only putting it in place again
              // gives a sound state
};

// Puts the journal at `path` in place: the data file is grown when shorter
// (never shrunk: other processes may map it) and its first bytes written,
// then the meta record, with a sequence above both its own and the file's,
// so every process holding the store reloads it; both are synced before the
// journal goes. A damaged journal is removed.
[[nodiscard]] Replay replayJournal(const std::string& path, int dataFd, int metaFd);

// Removes a journal; when unlink fails, empties it instead, which every
// reader takes for a damaged journal and ignores. False when it stands.
[[nodiscard]] bool removeJournalFile(const std::string& path);

}  // namespace cask
