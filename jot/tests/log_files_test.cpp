#include "jot/log_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "jot/log_crypt.h"
#include "jot/mmap_file.h"
#include "jot/reachability.h"
#include "support/jot_test_support.h"

namespace {

namespace fs = std::filesystem;
using vela::jot::JotConfig;
using vela::jot::LogFiles;

time_t utc(int year, int month, int day, int hour, int minute = 0) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

// A file size limit stands in for a nearly full disk.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {bytes, saved.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
  }
  struct rlimit saved {};
  sighandler_t previousHandler;
};

class LogFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { vela::jot::SetLockWaitForTesting(0); }

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    logDir_ = dir_.path() / "logs";
    cacheDir_ = dir_.path() / "cache";
    fs::create_directories(logDir_);
    fs::create_directories(cacheDir_);
  }

  std::unique_ptr<LogFiles> make(int32_t mode = vela::jot::kAppenderAsync, bool withCache = false,
                                 int cacheDays = 0) {
    JotConfig config;
    config.mode_ = mode;
    config.logdir_ = logDir_.string();
    config.nameprefix_ = "inst_a";
    if (withCache) config.cachedir_ = cacheDir_.string();
    config.cache_days_ = cacheDays;
    vela::jot::JotClock clock{[this] { return timeval{now_, 0}; }, [this] { return tick_; }};
    return std::make_unique<LogFiles>(
        config, clock,
        [](const char* text, size_t len, vela::comm::AutoBuffer& out) {
          vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, text, len, out);
        },
        [this](const std::string& text) { console_.push_back(text); });
  }

  // Writes one sync block of `text`.
  static void put(LogFiles& files, const std::string& text) {
    vela::comm::AutoBuffer block;
    vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, text.data(), text.size(), block);
    files.Log2File(block.Ptr(), block.Length(), true);
  }

  static std::string textOf(const fs::path& file) {
    std::string text;
    for (const auto& block : vela::jot::ReadLogBlocks(jottest::readBytes(file), std::nullopt).blocks) {
      text += block.text;
    }
    return text;
  }

  static void touch(const fs::path& path, time_t mtime, size_t size = 1) {
    jottest::writeBytes(path, std::vector<uint8_t>(size, 'x'));
    fs::last_write_time(path, fs::file_time_type::clock::now() -
                                  std::chrono::seconds(std::time(nullptr) - mtime));
  }

  // The note a move of `src` to `dst` leaves before it copies, as noted at
  // `start` (of another source when `otherSource`).
  static void writeNote(const fs::path& src, const fs::path& dst, long start,
                        bool otherSource = false) {
    struct stat s {};
    struct stat d {};
    ASSERT_EQ(::stat(src.c_str(), &s), 0);
    ASSERT_EQ(::stat(dst.c_str(), &d), 0);
    const std::string text = "jot move " + std::to_string(start) + " " + std::to_string(s.st_dev) +
                             " " + std::to_string(s.st_ino + (otherSource ? 1 : 0)) + " " +
                             std::to_string(d.st_dev) + " " + std::to_string(d.st_ino) + "\n";
    jottest::writeBytes(src.string() + ".move", {text.begin(), text.end()});
  }

  jottest::TempDir dir_;
  fs::path logDir_;
  fs::path cacheDir_;
  time_t now_ = utc(2025, 1, 5, 13, 4);
  uint64_t tick_ = 1000000;
  std::vector<std::string> console_;
};

TEST_F(LogFilesTest, OneFilePerDayNamedByPrefixAndDate) {
  auto files = make();
  put(*files, "a\n");
  put(*files, "b\n");
  now_ = utc(2025, 1, 6, 0, 1);
  tick_ += 11 * 3600 * 1000;
  put(*files, "c\n");
  EXPECT_EQ(textOf(logDir_ / "inst_a_20250105.jot"), "a\nb\n");
  EXPECT_EQ(textOf(logDir_ / "inst_a_20250106.jot"), "c\n");
}

TEST_F(LogFilesTest, SizeSplitOpensTheNextIndex) {
  auto files = make();
  files->SetMaxFileSize(10 * 1024 * 1024);
  const fs::path today = logDir_ / "inst_a_20250105.jot";
  jottest::writeBytes(today, {});
  fs::resize_file(today, 10 * 1024 * 1024 + 512 * 1024);
  put(*files, "next\n");
  EXPECT_EQ(textOf(logDir_ / "inst_a_20250105_1.jot"), "next\n");
}

// Which file of the day the next block goes to, from the names already there
// (maximum size 100): the newest name is the longest, then the greatest; an
// index is decimal digits up to 1000000, else the name is not one of ours.
TEST_F(LogFilesTest, IndexIsReadFromTheNewestName) {
  struct Row {
    std::vector<std::pair<std::string, size_t>> existing;  // index part, size
    std::string written;
  };
  const Row rows[] = {
      {{{"_9", 500}, {"_10", 0}}, "_10"}, {{{"_9", 0}, {"_10", 0}}, "_10"},
      {{{"_1", 0}, {"_2", 0}}, "_2"},     {{{"_9", 0}}, "_9"},
      {{{"_1000000", 0}}, "_1000000"},    {{{"_1000001", 0}}, ""},
  };
  for (const Row& row : rows) {
    std::string names;
    for (const auto& [index, size] : row.existing)
      names += index + ":" + std::to_string(size) + " ";
    SCOPED_TRACE(names + "-> '" + row.written + "'");
    fs::remove_all(logDir_);
    fs::create_directories(logDir_);
    for (const auto& [index, size] : row.existing) {
      jottest::writeBytes(logDir_ / ("inst_a_20250105" + index + ".jot"),
                          std::vector<uint8_t>(size, 0));
    }
    auto files = make();
    files->SetMaxFileSize(100);
    put(*files, "x\n");
    EXPECT_EQ(textOf(logDir_ / ("inst_a_20250105" + row.written + ".jot")), "x\n");
  }
}

// However long the log directory's path, the file is its day's file in it:
// a path cut short would name a file the expiry and the index never find,
// or one outside the directory.
TEST_F(LogFilesTest, LongDirectoryPathsKeepTheWholeFileName) {
  for (const size_t length : {1010u, 1100u}) {
    const fs::path root = dir_.path() / "long";
    logDir_ = root;
    while (logDir_.string().size() + 1 < length) {
      logDir_ /= std::string(std::min<size_t>(100, length - logDir_.string().size() - 1), 'd');
    }
    fs::create_directories(logDir_);
    put(*make(), "x\n");
    EXPECT_EQ(textOf(logDir_ / "inst_a_20250105.jot"), "x\n") << length;
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << length;
    fs::remove_all(root);
  }
}

TEST_F(LogFilesTest, NoSplitWithoutMaximumSize) {
  auto files = make();
  jottest::writeBytes(logDir_ / "inst_a_20250105.jot", std::vector<uint8_t>(100000, 0));
  put(*files, "same\n");
  EXPECT_EQ(jottest::logFiles(logDir_).size(), 1u);
}

TEST_F(LogFilesTest, ClockSetBackKeepsTheLastFile) {
  auto files = make();
  now_ = utc(2025, 1, 5, 0, 30);
  put(*files, "before\n");
  now_ = utc(2025, 1, 4, 23, 30);
  tick_ += 1000;
  put(*files, "after\n");
  EXPECT_EQ(textOf(logDir_ / "inst_a_20250105.jot"), "before\nafter\n");
  EXPECT_FALSE(fs::exists(logDir_ / "inst_a_20250104.jot"));
}

TEST_F(LogFilesTest, ClockJumpAheadIsNotedInTheNewFile) {
  auto files = make();
  put(*files, "before\n");
  now_ += 86400;
  tick_ += 1000;
  put(*files, "after\n");
  const std::string text = textOf(logDir_ / "inst_a_20250106.jot");
  EXPECT_EQ(text.rfind("[F][ last log file:", 0), 0u) << text;
  EXPECT_NE(text.find("inst_a_20250105.jot from 2025-01-05 +0000 13:04:00 to 2025-01-06"),
            std::string::npos);
  EXPECT_NE(text.find("time_diff:86400, tick_diff:1000\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 6), "after\n");
}

TEST_F(LogFilesTest, ExpiryDeletesOnlyOldLogsAndDateFolders) {
  auto files = make();
  const time_t real = std::time(nullptr);
  now_ = real;
  const time_t old = real - 11 * 86400;
  touch(logDir_ / "old.jot", old);
  touch(logDir_ / "young.jot", real - 86400);
  touch(logDir_ / "x.jot.bak", old);
  fs::create_directories(logDir_ / "20240101" / "inner");
  touch(logDir_ / "20240101" / "inner" / "f", old);
  fs::create_directories(logDir_ / "2024010");
  fs::last_write_time(logDir_ / "20240101", fs::last_write_time(logDir_ / "old.jot"));
  fs::last_write_time(logDir_ / "2024010", fs::last_write_time(logDir_ / "old.jot"));
  files->DelTimeoutFile(logDir_.string());
  EXPECT_FALSE(fs::exists(logDir_ / "old.jot"));
  EXPECT_TRUE(fs::exists(logDir_ / "young.jot"));
  EXPECT_TRUE(fs::exists(logDir_ / "x.jot.bak"));
  EXPECT_FALSE(fs::exists(logDir_ / "20240101"));
  EXPECT_TRUE(fs::exists(logDir_ / "2024010"));
  EXPECT_TRUE(files->TakeErrors().empty());
  // A folder it cannot empty (not for root, who can) is noted and left.
  if (::geteuid() == 0) return;
  fs::create_directories(logDir_ / "20240102" / "inner");
  touch(logDir_ / "20240102" / "inner" / "f", old);
  fs::permissions(logDir_ / "20240102" / "inner", fs::perms::owner_write, fs::perm_options::remove);
  fs::last_write_time(logDir_ / "20240102", fs::last_write_time(logDir_ / "x.jot.bak"));
  files->DelTimeoutFile(logDir_.string());
  fs::permissions(logDir_ / "20240102" / "inner", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(fs::exists(logDir_ / "20240102" / "inner" / "f"));
  const auto errors = files->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(std::string(errors[0].what()).find("boost::filesystem::remove_all"), std::string::npos);
  EXPECT_EQ(errors[0].path1(), logDir_ / "20240102");
}

TEST_F(LogFilesTest, MovesAppendOldCachedFilesAndKeepYoungOnes) {
  auto files = make(vela::jot::kAppenderAsync, true, 3);
  const time_t real = std::time(nullptr);
  now_ = real;
  touch(cacheDir_ / "inst_a_20241231.jot", real - 6 * 86400, 0);  // empty: moved, the scan goes on
  touch(cacheDir_ / "inst_a_20250101.jot", real - 5 * 86400, 3);
  touch(cacheDir_ / "inst_a_20250105.jot", real - 86400, 4);
  touch(cacheDir_ / "other_20250101.jot", real - 5 * 86400);
  jottest::writeBytes(logDir_ / "inst_a_20250101.jot", {'a', 'b'});
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  EXPECT_FALSE(fs::exists(cacheDir_ / "inst_a_20241231.jot"));
  EXPECT_FALSE(fs::exists(cacheDir_ / "inst_a_20250101.jot"));
  EXPECT_EQ(jottest::readBytes(logDir_ / "inst_a_20250101.jot"),
            (std::vector<uint8_t>{'a', 'b', 'x', 'x', 'x'}));
  EXPECT_TRUE(fs::exists(cacheDir_ / "inst_a_20250105.jot"));
  EXPECT_TRUE(fs::exists(cacheDir_ / "other_20250101.jot"));
}

TEST_F(LogFilesTest, FailedMoveKeepsItsSource) {
  auto files = make(vela::jot::kAppenderAsync, true, 0);
  jottest::writeBytes(cacheDir_ / "src.jot", {'1', '2'});
  fs::create_directories(logDir_ / "dst.jot");  // cannot be opened for appending
  EXPECT_FALSE(files->MoveFile((cacheDir_ / "src.jot").string(), (logDir_ / "dst.jot").string()));
  EXPECT_TRUE(fs::exists(cacheDir_ / "src.jot"));
  // Nor onto itself.
  EXPECT_FALSE(files->MoveFile((cacheDir_ / "src.jot").string(), (cacheDir_ / "src.jot").string()));
  EXPECT_EQ(jottest::readBytes(cacheDir_ / "src.jot"), (std::vector<uint8_t>{'1', '2'}));
  // Nor is one whose source cannot be opened: no descriptor is left.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const struct rlimit none = {0, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const bool moved = files->MoveFile((cacheDir_ / "src.jot").string(), (logDir_ / "new.jot").string());
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(moved);
  EXPECT_TRUE(fs::exists(cacheDir_ / "src.jot"));

  fs::rename(cacheDir_ / "src.jot", cacheDir_ / "inst_a_20240101.jot");
  fs::create_directories(logDir_ / "inst_a_20240101.jot");
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  EXPECT_TRUE(fs::exists(cacheDir_ / "inst_a_20240101.jot"));
  // Nor one whose note cannot be made: a kill would then copy it twice.
  fs::remove(logDir_ / "inst_a_20240101.jot");
  fs::create_directories(cacheDir_ / "inst_a_20240101.jot.move");
  (void)files->TakeErrors();
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  EXPECT_TRUE(fs::exists(cacheDir_ / "inst_a_20240101.jot"));
  const auto errors = files->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].path1(), cacheDir_ / "inst_a_20240101.jot.move");
  EXPECT_NE(std::string(errors[0].what()).find("boost::filesystem::write"), std::string::npos);
}

// A file copied but not removed (its folder cannot be written) stays with
// its note, and the error is noted; the next move finds it copied and only
// removes it.
TEST_F(LogFilesTest, AMoveThatCannotRemoveItsFileIsFinishedByTheNext) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from any folder";
  auto files = make(vela::jot::kAppenderAsync, true, 0);
  jottest::writeBytes(cacheDir_ / "inst_a_20240101.jot", {'1', '2'});
  jottest::writeBytes(logDir_ / "inst_a_20240101.jot", {'a'});
  // A note cannot be made in a folder that cannot be written: these are
  // made beforehand, as a kill before the removal would have left them.
  writeNote(cacheDir_ / "inst_a_20240101.jot", logDir_ / "inst_a_20240101.jot", 1);
  // The scan stops at the failure: a later file waits, though its note holds.
  jottest::writeBytes(cacheDir_ / "inst_a_20240102.jot", {'3'});
  jottest::writeBytes(logDir_ / "inst_a_20240102.jot", {});
  writeNote(cacheDir_ / "inst_a_20240102.jot", logDir_ / "inst_a_20240102.jot", 0);
  fs::permissions(cacheDir_, fs::perms::owner_write, fs::perm_options::remove);
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  fs::permissions(cacheDir_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(fs::exists(cacheDir_ / "inst_a_20240101.jot"));
  EXPECT_EQ(fs::file_size(logDir_ / "inst_a_20240102.jot"), 0u);
  EXPECT_EQ(jottest::readBytes(logDir_ / "inst_a_20240101.jot"), (std::vector<uint8_t>{'a', '1', '2'}));
  const auto errors = files->TakeErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(std::string(errors[0].what()).find("boost::filesystem::remove"), std::string::npos);
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  EXPECT_FALSE(fs::exists(cacheDir_ / "inst_a_20240101.jot"));
  EXPECT_FALSE(fs::exists(cacheDir_ / "inst_a_20240101.jot.move"));
  EXPECT_EQ(jottest::readBytes(logDir_ / "inst_a_20240101.jot"), (std::vector<uint8_t>{'a', '1', '2'}));
  EXPECT_EQ(jottest::readBytes(logDir_ / "inst_a_20240102.jot"), std::vector<uint8_t>{'3'});
}

TEST(JotClock, SystemIsTheWallClockAndMonotonicMilliseconds) {
  const vela::jot::JotClock clock = vela::jot::JotClock::System();
  auto ms = [] {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  };
  const uint64_t before = ms();
  const uint64_t tick = clock.tick();
  const uint64_t after = ms();
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
  const time_t wallBefore = std::time(nullptr);
  const time_t wall = clock.now().tv_sec;
  EXPECT_GE(wall, wallBefore);
  EXPECT_LE(wall, std::time(nullptr));
}

// Moves that must fail and leave the destination as it was, and the source.
TEST_F(LogFilesTest, MoveThatCannotCopyEverythingFailsAndLeavesTheDestination) {
  auto files = make(vela::jot::kAppenderAsync, true, 0);
  // A kernel attribute file claims 4096 bytes and reads a few: a source
  // shorter than its size.
  const fs::path shortSource = "/sys/devices/system/cpu/online";
  std::error_code ec;
  const bool haveShort =
      fs::file_size(shortSource, ec) > jottest::readBytes(shortSource).size() && !ec;
  fs::create_symlink(shortSource, cacheDir_ / "short.jot");
  jottest::writeBytes(cacheDir_ / "src.jot", {'1', '2'});
  jottest::writeBytes(cacheDir_ / "large.jot", std::vector<uint8_t>(100 * 1024, 'x'));
  fs::create_symlink("/dev/full", logDir_ / "full.jot");
  struct Row {
    const char* what;
    const char* src;
    fs::path dst;
    rlim_t room;  // for the destination to grow, 0: no limit
    bool held = false;  // a writer holds the source past the bound
  };
  vela::jot::SetLockWaitForTesting(50);
  const Row rows[] = {
      {"source shorter than its size", "short.jot", logDir_ / "dst.jot", 0},
      {"the disk is full", "src.jot", logDir_ / "full.jot", 0},
      {"the disk fills after the first piece", "large.jot", logDir_ / "dst.jot", 70 * 1024},
      {"the note cannot be written whole", "src.jot", logDir_ / "dst.jot", 10},
      {"a writer holds the source past the bound", "src.jot", logDir_ / "dst.jot", 0, true},
  };
  for (const Row& row : rows) {
    if (row.src == std::string("short.jot") && !haveShort) continue;
    jottest::writeBytes(logDir_ / "dst.jot", {'a', 'b'});
    const auto before = jottest::readBytes(cacheDir_ / row.src);
    {
      std::optional<FileSizeLimit> limit;
      if (row.room > 0) limit.emplace(2 + row.room);
      const int writer = ::open((cacheDir_ / row.src).c_str(), O_RDONLY | O_CLOEXEC);
      if (row.held) {
        EXPECT_EQ(::flock(writer, LOCK_SH), 0);
      }
      EXPECT_FALSE(files->MoveFile((cacheDir_ / row.src).string(), row.dst.string())) << row.what;
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(jottest::readBytes(logDir_ / "dst.jot"), (std::vector<uint8_t>{'a', 'b'}))
        << row.what;
    EXPECT_EQ(jottest::readBytes(cacheDir_ / row.src), before) << row.what;
  }
  // Going on from its note, it cuts back only what it added itself.
  std::vector<uint8_t> resumed = {'a', 'b', 'x', 'x'};
  jottest::writeBytes(logDir_ / "dst.jot", resumed);
  writeNote(cacheDir_ / "large.jot", logDir_ / "dst.jot", 2);
  {
    const FileSizeLimit limit(resumed.size() + 70 * 1024);
    EXPECT_FALSE(files->MoveFile((cacheDir_ / "large.jot").string(), (logDir_ / "dst.jot").string()));
  }
  EXPECT_EQ(jottest::readBytes(logDir_ / "dst.jot"), resumed);
  EXPECT_TRUE(console_.empty()) << console_.front();  // cutting back worked
  // A note is made rw-r--r--, less the umask.
  const mode_t umask = ::umask(0);
  ::umask(umask);
  EXPECT_EQ(fs::status(cacheDir_ / "src.jot.move").permissions(), static_cast<fs::perms>(0644 & ~umask));
  if (!haveShort) GTEST_SKIP() << shortSource << " reads as long as its size";
  // Moving it away keeps the source.
  fs::create_symlink(shortSource, cacheDir_ / "inst_a_20240101.jot");
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  EXPECT_TRUE(fs::is_symlink(cacheDir_ / "inst_a_20240101.jot"));
}

// A move cut short left its note: the next move copies only the rest where
// the note holds, and the whole file after what is there where it does not.
TEST_F(LogFilesTest, AMoveFollowsItsNoteOnlyWhereItHolds) {
  auto files = make(vela::jot::kAppenderAsync, true, 0);
  const fs::path src = cacheDir_ / "inst_a_20250101.jot";
  const fs::path dst = logDir_ / "inst_a_20250101.jot";
  const fs::path note = cacheDir_ / "inst_a_20250101.jot.move";
  const std::vector<uint8_t> source = {'s', '0', 's', '1', 's', '2'};
  auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  struct Row {
    const char* what;
    std::string before;  // the destination when the move starts
    long start;          // as noted; -1: no note
    bool otherSource;    // the note names another source file
    std::string after;
  };
  const Row rows[] = {
      {"none", "ab", -1, false, "abs0s1s2"},
      {"nothing copied yet", "ab", 2, false, "abs0s1s2"},
      {"cut short", "abs0s", 2, false, "abs0s1s2"},
      {"all copied", "abs0s1s2", 2, false, "abs0s1s2"},
      {"another source", "abs0s", 2, true, "abs0ss0s1s2"},
      {"appended to since", "abs0sX", 2, false, "abs0sXs0s1s2"},
      {"destination shorter", "a", 2, false, "as0s1s2"},
      {"more than the source", "abs0s1s2s3", 2, false, "abs0s1s2s3s0s1s2"},
  };
  for (const Row& row : rows) {
    jottest::writeBytes(src, source);
    jottest::writeBytes(dst, bytes(row.before));
    if (row.start >= 0) writeNote(src, dst, row.start, row.otherSource);
    EXPECT_TRUE(files->MoveFile(src.string(), dst.string())) << row.what;
    EXPECT_EQ(jottest::readBytes(dst), bytes(row.after)) << row.what;
    EXPECT_FALSE(fs::exists(src)) << row.what;
    EXPECT_FALSE(fs::exists(note)) << row.what;
  }
  // A note with nothing in it yet (a kill came between its open and its
  // write), or longer than any the writer writes, is no note.
  for (const std::string& text : {std::string(), "jot move " + std::string(200, '0')}) {
    jottest::writeBytes(src, source);
    jottest::writeBytes(dst, bytes("ab"));
    jottest::writeBytes(note, bytes(text));
    EXPECT_TRUE(files->MoveFile(src.string(), dst.string()));
    EXPECT_EQ(jottest::readBytes(dst), bytes("abs0s1s2"));
  }
  // A note without its source is removed by the next scan, one with it kept.
  jottest::writeBytes(note, bytes("jot move 0 0 0 0 0\n"));
  jottest::writeBytes(cacheDir_ / "inst_a_20250105.jot.move", bytes("jot move 0 0 0 0 0\n"));
  now_ = std::time(nullptr);
  touch(cacheDir_ / "inst_a_20250105.jot", now_ - 3600);  // young: stays
  files = make(vela::jot::kAppenderAsync, true, 3);
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  EXPECT_FALSE(fs::exists(note));
  EXPECT_TRUE(fs::exists(cacheDir_ / "inst_a_20250105.jot.move"));
}

// A move that meets a failing call at any step says so or is done: false
// leaves the source, and the next move finishes it; either way the
// destination ends with what it had and the source once, and no note stays.
TEST_F(LogFilesTest, AMoveMeetingAFailingCallAtAnyStepIsFinishedByTheNext) {
  using K = vela::jot::KernelCallKind;
  const fs::path src = cacheDir_ / "inst_a_20250101.jot";
  const fs::path dst = logDir_ / "inst_a_20250101.jot";
  std::vector<uint8_t> source(100 * 1024);  // two pieces of the copy
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> before = {'a', 'b'};
  std::vector<uint8_t> after = before;
  after.insert(after.end(), source.begin(), source.end());
  for (const K kind : {K::Open, K::Flock, K::Write, K::Unlink}) {
    for (const int err : {EIO, ENOSPC}) {
      bool met = true;
      for (int nth = 1; met; ++nth) {
        const std::string what = "call " + std::to_string(static_cast<int>(kind)) + " #" +
                                 std::to_string(nth) + " fails with " + std::to_string(err);
        jottest::writeBytes(src, source);
        jottest::writeBytes(dst, before);
        auto files = make(vela::jot::kAppenderAsync, true, 0);
        bool moved;
        {
          jottest::KernelCalls calls;
          calls.failAt(kind, nth, err);
          moved = files->MoveFile(src.string(), dst.string());
          met = calls.failed();
        }
        if (!moved) {
          EXPECT_TRUE(met) << what;
          EXPECT_EQ(jottest::readBytes(src), source) << what;
          EXPECT_TRUE(files->MoveFile(src.string(), dst.string())) << what;
        }
        files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
        EXPECT_EQ(jottest::readBytes(dst), after) << what;
        EXPECT_TRUE(fs::is_empty(cacheDir_)) << what;
      }
    }
  }
}

// A cached block counts as written only where the same bytes are: another
// block of its length is not it.
TEST_F(LogFilesTest, OnlyTheSameBlockIsFoundInTheLog) {
  auto files = make();
  vela::comm::AutoBuffer same;
  vela::comm::AutoBuffer other;
  vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, "aaaa\n", 5, same);
  vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, "bbbb\n", 5, other);
  ASSERT_EQ(files->Log2File(same.Ptr(), same.Length(), true), 0);
  EXPECT_TRUE(files->ContainsBlock(same.Ptr(), same.Length()));
  EXPECT_FALSE(files->ContainsBlock(other.Ptr(), other.Length()));
  // Taken over from the cache, a block gets a new end hour (byte 4): still
  // the same block. Its begin hour is its own.
  std::vector<uint8_t> later(static_cast<const uint8_t*>(same.Ptr()),
                             static_cast<const uint8_t*>(same.Ptr()) + same.Length());
  later[4] = static_cast<uint8_t>((later[4] + 1) % 24);
  EXPECT_TRUE(files->ContainsBlock(later.data(), later.size()));
  later[3] = static_cast<uint8_t>((later[3] + 1) % 24);
  EXPECT_FALSE(files->ContainsBlock(later.data(), later.size()));
  // The beginning of `other` after damage is not a torn write: kept.
  const fs::path file = logDir_ / "inst_a_20250105.jot";
  std::vector<uint8_t> bytes = jottest::readBytes(file);
  bytes.insert(bytes.end(), {0xEE, 0xEE, 0xEE});
  const auto* start = static_cast<const uint8_t*>(other.Ptr());
  bytes.insert(bytes.end(), start, start + 10);
  jottest::writeBytes(file, bytes);
  EXPECT_FALSE(files->ContainsBlock(other.Ptr(), other.Length()));
  EXPECT_EQ(jottest::readBytes(file), bytes);
  // A file of the block's first byte alone is a write the kill cut: cut off.
  jottest::writeBytes(file, {start[0]});
  EXPECT_FALSE(files->ContainsBlock(other.Ptr(), other.Length()));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(LogFilesTest, WriteErrorIsDetectedAndTheBlockGoesToTheCache) {
  auto files = make(vela::jot::kAppenderAsync, true, 0);
  fs::create_symlink("/dev/full", logDir_ / "inst_a_20250105.jot");
  put(*files, "kept\n");
  ASSERT_FALSE(console_.empty());
  EXPECT_EQ(console_[0], "write file error:28");
  EXPECT_EQ(textOf(cacheDir_ / "inst_a_20250105.jot"), "kept\n");
}

// A file size limit stands in for a nearly full disk: a block does not fit,
// the short notice of its failure does.
TEST_F(LogFilesTest, ABlockTriedAgainNotesItsFailureOnce) {
  const fs::path file = logDir_ / "inst_a_20250105.jot";
  auto files = make();
  const std::string large(1000, 'x');
  put(*files, "a\n");
  for (const char* then : {"b\n", "c\n"}) {
    {
      FileSizeLimit limit(fs::file_size(file) + 200);
      for (int i = 0; i < 3; ++i) put(*files, large);
    }
    put(*files, then);
  }
  {
    // Room for one byte: the piece that fit is cut back too.
    const uintmax_t before = fs::file_size(file);
    FileSizeLimit limit(before + 1);
    put(*files, large);
    EXPECT_EQ(fs::file_size(file), before);
  }
  put(*files, "d\n");
  EXPECT_EQ(textOf(file), "a\n\nwrite file error:27\nb\n\nwrite file error:27\nc\nd\n");
  // Cutting a regular file back works: no truncate error is said.
  for (const std::string& line : console_)
    EXPECT_EQ(line.find("truncate error"), std::string::npos);
}

TEST_F(LogFilesTest, YoungLogsGoToTheCacheWhenAsked) {
  auto files = make(vela::jot::kAppenderAsync, true, 3);
  put(*files, "cached\n");
  const fs::space_info space = fs::space(cacheDir_);
  if (space.available < (uintmax_t{1} << 30)) GTEST_SKIP() << "cache volume has under 1 GiB free";
  EXPECT_EQ(textOf(cacheDir_ / "inst_a_20250105.jot"), "cached\n");
  EXPECT_FALSE(fs::exists(logDir_ / "inst_a_20250105.jot"));
}

TEST_F(LogFilesTest, EmptyLogDirectoryWritesNothing) {
  JotConfig config;
  config.nameprefix_ = "inst_a";
  LogFiles files(config, vela::jot::JotClock::System(),
                 [](const char*, size_t, vela::comm::AutoBuffer&) {}, [](const std::string&) {});
  files.Log2File("abc", 3, true);
  EXPECT_FALSE(fs::exists("/inst_a_" + LogFiles::MakeLogFileNamePrefix(timeval{std::time(nullptr), 0}, "").substr(1) + ".jot"));
}

// --- Files that must never be waited on or written once moved. ---

// Sync mode keeps its file open: a file maintenance moved away is closed,
// and the next record goes to the one its folder names then.
TEST_F(LogFilesTest, SyncModeNeverWritesIntoAFileMaintenanceMoved) {
  auto files = make(vela::jot::kAppenderSync, true, 0);
  fs::create_directories(logDir_ /
                         "inst_a_20250105.jot");  // refuses: the cache folder's file takes it
  put(*files, "a\n");
  ASSERT_EQ(textOf(cacheDir_ / "inst_a_20250105.jot"), "a\n");
  fs::remove(logDir_ / "inst_a_20250105.jot");
  files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
  ASSERT_FALSE(fs::exists(cacheDir_ / "inst_a_20250105.jot"));
  put(*files, "b\n");
  EXPECT_EQ(textOf(logDir_ / "inst_a_20250105.jot"), "a\nb\n");
}

// Sync mode keeps its file only for the folder it opened it in: once the
// cache folder has today's file (another process's), the next record goes
// there and moves it, so the log keeps the order the blocks came in.
TEST_F(LogFilesTest, SyncModeKeepsItsFileOnlyForItsFolder) {
  auto files = make(vela::jot::kAppenderSync, true, 0);
  put(*files, "a\n");
  ASSERT_EQ(textOf(logDir_ / "inst_a_20250105.jot"), "a\n");
  // Only cached files are locked: a lock held elsewhere on the log folder's
  // file holds back neither a record nor a move into it.
  const int held = ::open((logDir_ / "inst_a_20250105.jot").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    put(*files, "a2\n");
    vela::comm::AutoBuffer early;
    vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, "early\n", 6, early);
    const auto* bytes = static_cast<const uint8_t*>(early.Ptr());
    jottest::writeBytes(cacheDir_ / "inst_a_20250105.jot", {bytes, bytes + early.Length()});
    put(*files, "b\n");
    done = true;
  });
  for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done);
  ::close(held);
  writer.join();
  EXPECT_EQ(textOf(logDir_ / "inst_a_20250105.jot"), "a\na2\nearly\nb\n");
  EXPECT_FALSE(fs::exists(cacheDir_ / "inst_a_20250105.jot"));
}

// A FIFO without a reader would hold open() forever; with one it is no file.
TEST_F(LogFilesTest, AFifoInPlaceOfALogFileIsRefusedAtOnce) {
  for (const bool reader : {false, true}) {
    for (const int32_t mode : {vela::jot::kAppenderSync, vela::jot::kAppenderAsync}) {
      const fs::path fifo = logDir_ / "inst_a_20250105.jot";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      const int readFd = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      console_.clear();
      auto files = make(mode);
      vela::comm::AutoBuffer block;
      vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, "x\n", 2, block);
      EXPECT_EQ(files->Log2File(block.Ptr(), block.Length(), true), reader ? ESPIPE : ENXIO);
      ASSERT_FALSE(console_.empty());
      EXPECT_NE(console_[0].find(reader ? "not a regular file" : "No such device or address"),
                std::string::npos)
          << console_[0];
      files.reset();
      if (readFd >= 0) ::close(readFd);
      fs::remove(fifo);
    }
  }
}

// Maintenance moves only regular files: a FIFO or a device named like a log
// is left, and ends the scan.
TEST_F(LogFilesTest, MaintenanceNeverOpensAFifoItWouldWaitOn) {
  auto files = make(vela::jot::kAppenderAsync, true, 0);
  for (const bool fifo : {true, false}) {
    const fs::path odd = cacheDir_ / "inst_a_20240101.jot";
    if (fifo) {
      ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
    } else {
      fs::create_symlink("/dev/null", odd);
    }
    jottest::writeBytes(cacheDir_ / "inst_a_20240102.jot", {'x'});
    files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
    EXPECT_TRUE(fs::exists(fs::symlink_status(odd)));
    EXPECT_FALSE(fs::exists(logDir_ / "inst_a_20240101.jot"));
    EXPECT_TRUE(fs::exists(cacheDir_ / "inst_a_20240102.jot"));
    fs::remove(odd);
  }
}

// --- What each operation asks of the kernel: the lock of each step, the
// flags and modes of each open, how walks look at entries. Each row's calls
// come in this order among the others the operation makes. ---

TEST_F(LogFilesTest, EachOperationAsksTheKernelForWhatItPromises) {
  using vela::jot::kAppenderAsync;
  using vela::jot::kAppenderSync;
  const std::string day = "inst_a_20250105.jot";
  struct Row {
    const char* what;
    std::function<void(jottest::KernelCalls&)> run;
    std::vector<std::string> calls;  // in this order, others between
    std::vector<std::string> never;  // no call starts so
    bool exact = false;              // and no others
  };
  std::unique_ptr<LogFiles> files;
  std::optional<FileSizeLimit> limit;
  vela::comm::MmapCache cache;
  std::unique_ptr<vela::comm::VelaReachability> reachability;
  const std::vector<Row> rows = {
      {"a record into the log folder's file: never locked",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderSync);
         put(*files, "a\n");
       },
       {"open logs/" + day + " O_WRONLY|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644", "write"},
       {"flock"}},
      {"a block into a cached file, under a shared lock, then the move of it",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderAsync, true, 0);
         jottest::writeBytes(cacheDir_ / day, {'x'});
         put(*files, "a\n");
       },
       {"open cache/" + day + " O_WRONLY|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644",
        "flock LOCK_SH|LOCK_NB", "write", "flock LOCK_UN",
        "open cache/" + day + " O_RDONLY|O_NONBLOCK|O_CLOEXEC", "flock LOCK_EX|LOCK_NB",
        "open logs/" + day + " O_RDWR|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644",
        "open cache/" + day + ".move O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC",
        "open cache/" + day + ".move O_WRONLY|O_CREAT|O_TRUNC|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC 0644",
        "write", "write", "unlink cache/" + day, "unlink cache/" + day + ".move"},
       {}},
      {"a sync record after the clock went back into a cached file, asked for the log folder",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderSync, true, 0);
         jottest::writeBytes(cacheDir_ / day, {});
         put(*files, "a\n");  // the cached file of the day, then moved
         now_ = utc(2025, 1, 4, 23, 59);
         jottest::writeBytes(logDir_ / "inst_a_20250104.jot", {});
         jottest::writeBytes(cacheDir_ / day, {});
         put(*files, "b\n");
       },
       {"unlink cache/" + day, "open cache/" + day + " O_WRONLY|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644",
        "flock LOCK_SH|LOCK_NB", "write", "flock LOCK_UN"},
       {}},
      {"with stdin closed a cached file may get descriptor 0 and keeps its lock, also after the clock went back",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderSync, true, 0);
         jottest::writeBytes(cacheDir_ / day, {});
         const int saved = ::dup(0);
         ::close(0);
         put(*files, "a\n");  // then moved
         now_ = utc(2025, 1, 5, 12, 0);
         put(*files, "b\n");
         files->CloseFile();
         ::dup2(saved, 0);
         ::close(saved);
         EXPECT_EQ(textOf(logDir_ / day), "a\n");
         EXPECT_EQ(textOf(cacheDir_ / day), "b\n");
       },
       {"flock LOCK_SH|LOCK_NB", "write", "flock LOCK_UN", "unlink cache/" + day, "flock LOCK_SH|LOCK_NB", "write"},
       {}},
      {"a block into a cached file a move holds past the bound: refused, said, no move tried",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderAsync, true, 0);
         jottest::writeBytes(cacheDir_ / day, {'x'});
         const int mover = ::open((cacheDir_ / day).c_str(), O_RDONLY | O_CLOEXEC);
         EXPECT_EQ(::flock(mover, LOCK_EX), 0);
         vela::jot::SetLockWaitForTesting(50);
         vela::comm::AutoBuffer block;
         vela::jot::LogCrypt::BuildSyncBlock(0x08, nullptr, "a\n", 2, block);
         EXPECT_EQ(files->Log2File(block.Ptr(), block.Length(), true), EWOULDBLOCK);
         ::close(mover);
         EXPECT_EQ(console_, std::vector<std::string>{"cached log file held by another process's move past 50 ms"});
       },
       {"flock LOCK_SH|LOCK_NB", "flock LOCK_SH|LOCK_NB"},
       {"write", "flock LOCK_EX"}},
      {"an entry expiry cannot look at is skipped and said",
       [&](jottest::KernelCalls& calls) {
         files = make(kAppenderAsync);
         touch(logDir_ / "inst_a_20240101.jot", utc(2024, 1, 1, 0));
         calls.failAt(vela::jot::KernelCallKind::Lstat, 1, EIO);
         files->DelTimeoutFile(logDir_.string());
         EXPECT_TRUE(fs::exists(logDir_ / "inst_a_20240101.jot"));
         const auto errors = files->TakeErrors();
         ASSERT_EQ(errors.size(), 1u);
         EXPECT_EQ(std::string(errors[0].what()).rfind("boost::filesystem::symlink_status", 0), 0u)
             << errors[0].what();
       },
       {"lstat logs/inst_a_20240101.jot"},
       {}},
      {"a write the disk cuts short is cut back",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderAsync);
         limit.emplace(10);
         put(*files, std::string(200, 'a'));
         limit.reset();
       },
       {"open logs/" + day + " O_WRONLY|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644", "write", "write",
        "ftruncate", "write", "write", "ftruncate"},  // the block, then its notice; once
       {},
       true},
      {"a write cut short goes on with the rest where it can",
       [&](jottest::KernelCalls& calls) {
         files = make(kAppenderAsync);
         limit.emplace(30);
         calls.before(vela::jot::KernelCallKind::Write, 2, [&] { limit.reset(); });
         put(*files, std::string(200, 'a'));
         EXPECT_EQ(textOf(logDir_ / day), std::string(200, 'a'));
       },
       {"write", "write"},
       {"ftruncate"}},
      {"a record after the clock went back into the log folder's file: never locked",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderSync, true, 0);
         put(*files, "a\n");
         now_ = utc(2025, 1, 4, 23, 59);
         put(*files, "b\n");
       },
       {"open logs/" + day + " O_WRONLY|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644", "write",
        "open logs/" + day + " O_WRONLY|O_CREAT|O_APPEND|O_NONBLOCK|O_CLOEXEC 0644", "write"},
       {"flock"}},
      {"expiry and recovery look at entries, never where links lead",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderAsync, true, 0);
         touch(logDir_ / "inst_a_20240101.jot", utc(2024, 1, 1, 0));
         files->DelTimeoutFile(logDir_.string());
         jottest::writeBytes(cacheDir_ / day, {'x'});
         (void)files->ContainsBlock(std::string(100, 'x').data(), 100);
       },
       {"lstat logs/inst_a_20240101.jot", "lstat cache/" + day},
       {}},
      {"a note whose move is done is removed, looked at without following links",
       [&](jottest::KernelCalls&) {
         files = make(kAppenderAsync, true, 0);
         jottest::writeBytes(cacheDir_ / "inst_a_20240101.jot.move", {'x'});
         files->MoveOldFiles(cacheDir_.string(), logDir_.string(), "inst_a");
       },
       {"lstat cache/inst_a_20240101.jot", "unlink cache/inst_a_20240101.jot.move"},
       {}},
      {"the block cache: made exclusively, locked without waiting, filled and synced",
       [&](jottest::KernelCalls&) { ASSERT_TRUE(cache.open((cacheDir_ / "inst_a.mmap3").string(), 8192)); },
       {"open cache/inst_a.mmap3 O_RDWR|O_CREAT|O_EXCL|O_NONBLOCK|O_CLOEXEC 0644", "flock LOCK_EX|LOCK_NB",
        "pwrite", "fsync", "open cache/inst_a.mmap3 O_RDWR|O_NONBLOCK|O_CLOEXEC"},
       {}},
      {"the route watch's socket is not inherited",
       [&](jottest::KernelCalls&) {
         reachability = vela::comm::VelaReachability::reachabilityForInternetConnection();
         (void)reachability->VelastartNotifier();
       },
       {"socket SOCK_RAW|SOCK_CLOEXEC"},
       {}},
  };
  for (const Row& row : rows) {
    std::vector<std::string> seen;
    {
      jottest::KernelCalls calls;
      row.run(calls);
      seen = calls.lines();
    }
    reachability.reset();
    cache.close();
    files.reset();
    console_.clear();
    vela::jot::SetLockWaitForTesting(0);
    std::string all;
    for (const std::string& line : seen) all += "\n    " + line;
    auto next = seen.begin();
    for (const std::string& want : row.calls) {
      next = std::find(next, seen.end(), want);
      EXPECT_NE(next, seen.end()) << row.what << ": no " << want << " (in order) among" << all;
      if (next == seen.end()) break;
      ++next;
    }
    if (row.exact) {
      EXPECT_EQ(seen, row.calls) << row.what;
    }
    for (const std::string& bad : row.never) {
      for (const std::string& line : seen) {
        EXPECT_NE(line.rfind(bad, 0), 0u) << row.what << ": " << line;
      }
    }
    fs::remove_all(logDir_);
    fs::remove_all(cacheDir_);
    fs::create_directories(logDir_);
    fs::create_directories(cacheDir_);
    now_ = utc(2025, 1, 5, 13, 4);
  }
}

}  // namespace
