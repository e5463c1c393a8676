/*
 * Tests the folder helpers: a per-user temporary folder under TMPDIR, the private-folder check
 * that creates a 0700 folder or rejects links, open modes and plain files, the cache and data
 * folders taken from the XDG variables or HOME, and paths rebased under a system root. Each test
 * gets its own scratch folder from the fixture. TearDown removes that folder and resets the system
 * root, so a test that sets the root cannot leak it into the next test.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {
namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and different tests apart. Removing the
    // folder first drops anything an earlier run with the same pid left there.
    base_ = fs::path(::testing::TempDir()) /
            ("folders-" + std::to_string(::getpid()) + "-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override {
    fs::remove_all(base_);
    // An empty root means no rebasing, as SystemPathsResolveUnderTheRoot shows.
    quillo::folders::setSystemRoot("");
  }
  fs::path base_;
};

// Passes only for a real directory owned by the effective user with mode exactly 0700. lstat does
// not follow a link, so a link to such a folder fails the S_ISDIR check. The ASSERT returns from
// this helper only, not from the calling test.
void expectPrivateFolder(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  EXPECT_EQ(st.st_uid, ::geteuid()) << path;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
}

TEST_F(FoldersTest, TemporaryDirectoryIsAPrivateFolderPerUserUnderTmpdir) {
  ::setenv("TMPDIR", (base_.string() + "/plain//").c_str(), 1);
  // TMPDIR ends in "//", and the expected path shows the trailing slashes are dropped:
  // base/plain// gives base/plain/quillo-<euid>.
  fs::create_directories(base_ / "plain");
  const auto path = quillo::folders::temporaryDirectory();
  ::unsetenv("TMPDIR");
  EXPECT_EQ(path, (base_ / "plain").string() + "/quillo-" + std::to_string(::geteuid()));
  expectPrivateFolder(path);
}

// Another local user pre-creates the usual name (as a folder open to all, or
// as a link to a folder of theirs): we take a name they cannot predict.
TEST_F(FoldersTest, SquattedTemporaryDirectoryIsReplacedByAnUnpredictableOne) {
  // Both squats use the usual name. One is a folder open to everyone; the other is a link to
  // someone else's 0700 folder. Each must be refused.
  const std::string name = "quillo-" + std::to_string(::geteuid());
  fs::create_directories(base_ / "open" / name);
  fs::permissions(base_ / "open" / name, fs::perms::all);
  fs::create_directories(base_ / "linked" / "theirs");
  fs::permissions(base_ / "linked" / "theirs", fs::perms::owner_all);
  fs::create_directory_symlink(base_ / "linked" / "theirs", base_ / "linked" / name);
  // TMPDIR is switched between the two squatted parents. Each iteration must end with a fresh
  // private folder beside the squatted name.
  for (const char* squat : {"open", "linked"}) {
    ::setenv("TMPDIR", (base_ / squat).c_str(), 1);
    const auto path = quillo::folders::temporaryDirectory();
    // A second call must return the same path, so the unpredictable suffix is chosen once and not
    // redrawn on each call.
    EXPECT_EQ(quillo::folders::temporaryDirectory(), path) << "stable for the process";
    ::unsetenv("TMPDIR");
    // The replacement is the usual name plus a dash and a suffix, in the same parent as the squat.
    EXPECT_TRUE(path.starts_with((base_ / squat / name).string() + "-")) << path;
    expectPrivateFolder(path);
  }
  // The open folder keeps its all-permissions mode, so the squat was bypassed, not chmod-ed into
  // shape.
  EXPECT_EQ(fs::status(base_ / "open" / name).permissions(), fs::perms::all)
      << "theirs is left alone";
}

TEST_F(FoldersTest, PrivateDirectoryIsCreatedWithMode0700) {
  const auto dir = (base_ / "private").string();
  // ensurePrivateDirectory returns an error code that is falsy on success, so ASSERT_FALSE means
  // the folder was made.
  ASSERT_FALSE(quillo::folders::ensurePrivateDirectory(dir));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second call on a folder that is already private succeeds and does not report it as existing.
  EXPECT_FALSE(quillo::folders::ensurePrivateDirectory(dir)) << "existing private folder is fine";
}

TEST_F(FoldersTest, PrivateDirectoryRefusesAPrePlantedSymlink) {
  const auto target = base_ / "elsewhere";
  fs::create_directories(target);
  fs::permissions(target, fs::perms::owner_all);
  const auto link = base_ / "planted";
  fs::create_directory_symlink(target, link);
  // A link is refused with ELOOP even when its target is itself a private folder.
  EXPECT_EQ(quillo::folders::ensurePrivateDirectory(link.string()),
            std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

TEST_F(FoldersTest, PrivateDirectoryRefusesOpenPermissionsAndFiles) {
  const auto open = base_ / "open";
  fs::create_directories(open);
  for (const auto mode :
       {fs::perms::all, fs::perms(0701), fs::perms(0710)}) {  // Any bit for others.
    fs::permissions(open, mode);
    EXPECT_EQ(quillo::folders::ensurePrivateDirectory(open.string()),
              std::make_error_code(std::errc::permission_denied));
  }
  const auto file = base_ / "file";
  // A regular file at the path is reported as not a directory instead of being replaced.
  std::ofstream(file).put('x');
  EXPECT_EQ(quillo::folders::ensurePrivateDirectory(file.string()),
            std::make_error_code(std::errc::not_a_directory));
}

TEST_F(FoldersTest, XdgFoldersFollowTheEnvironment) {
  ::setenv("XDG_CACHE_HOME", "/c", 1);
  ::setenv("XDG_DATA_HOME", "/d", 1);
  EXPECT_EQ(quillo::folders::cachesDirectory(), "/c");
  EXPECT_EQ(quillo::folders::applicationSupportDirectory(), "/d");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("XDG_DATA_HOME");
  // HOME is saved so it can be restored at the end; an unset HOME is kept as an empty string and
  // is not restored.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(quillo::folders::cachesDirectory(), "/home/u/.cache");
  EXPECT_EQ(quillo::folders::applicationSupportDirectory(), "/home/u/.local/share");
  ::unsetenv("HOME");  // As under a service manager: the root folder.
  // Normalised, because with HOME unset the joined path could come out as "//.cache"; both forms
  // count as /.cache here.
  EXPECT_EQ(fs::path(quillo::folders::cachesDirectory()).lexically_normal(), "/.cache");
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
}

TEST_F(FoldersTest, SystemPathsResolveUnderTheRoot) {
  // The trailing slash on the root does not double up: "/srv/sys/" plus "/Library/..." gives a
  // single slash at the join.
  quillo::folders::setSystemRoot("/srv/sys/");
  EXPECT_EQ(quillo::folders::systemPath("/Library/Input Methods"), "/srv/sys/Library/Input Methods");
  quillo::folders::setSystemRoot("");
  EXPECT_EQ(quillo::folders::systemPath("/Library"), "/Library");
}

}  // namespace
