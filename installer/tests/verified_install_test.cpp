/*
 * Checks runVerifiedInstall, which copies an install script and a package into a new private
 * folder under a staging parent. It checks the package's MD5 (and its size when one is given),
 * runs the script there, and removes the folder afterwards. Also checks CallerOutput, which writes
 * to a caller's descriptor without waiting. The fixture gives each test its own tree with an
 * owner-only stage folder, a package and a script. The script records its arguments, its working
 * folder, a copy of what it was handed and its open descriptors, so each test can inspect what it
 * ran with.
 */
#include "installer/verified_install.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "installer/md5.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;

class VerifiedInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name joins the process id and the test's name, so each test starts from its own empty
    // tree.
    dir_ = fs::path(::testing::TempDir()) /
           ("verified-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "stage");
    // Owner-only, because a staging parent that others could rename entries in is refused, as a
    // later test shows.
    fs::permissions(dir_ / "stage", fs::perms::owner_all);
    std::ofstream(package()) << "the package";
    // The script notes its arguments and what it was handed.
    writeScript("printf '%s\\n' \"$0\" \"$1\" \"$PWD\" > '" + (dir_ / "args").string() + "'\n" +
                "cp \"$1\" '" + (dir_ / "unpacked").string() + "'\n" + "ls /proc/$$/fd > '" +
                (dir_ / "fds").string() + "'\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeScript(const std::string& body) { std::ofstream(script()) << body; }
  // The space and apostrophe in the script and package names break any shell command that pastes
  // the paths unquoted.
  fs::path script() const { return dir_ / "install it's.sh"; }
  fs::path package() const { return dir_ / "pack age.zip"; }
  std::string md5() const { return *quillo::md5HexOfFile(package().string()); }

  // Clears the last error first, so each check on error_ sees only this call's message.
  // expectedSize is not set here.
  int install(const fs::path& pkg, const std::string& md5) {
    error_.clear();
    return quillo::runVerifiedInstall({.scriptPath = script().string(),
                                       .packagePath = pkg.string(),
                                       .expectedMd5 = md5,
                                       .stagingParent = (dir_ / "stage").string()},
                                      error_);
  }
  // Every run, whether it passes or is refused, must leave no private folder behind.
  bool stageIsEmpty() const { return fs::is_empty(dir_ / "stage"); }

  fs::path dir_;
  std::string error_;
};

TEST_F(VerifiedInstallTest, ScriptRunsOnPrivateCopiesThatAreRemovedAfterwards) {
  // Opened without O_CLOEXEC, so a plain fork and exec would hand this descriptor on to the
  // script.
  const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);  // inheritable
  ASSERT_GE(held, 0);
  EXPECT_EQ(install(package(), md5()), 0) << error_;
  ::close(held);
  std::ifstream fds(dir_ / "fds");
  const std::vector<std::string> open{std::istream_iterator<std::string>(fds), {}};
  // The script listed its own /proc fd entries, and the held descriptor's number must not be among
  // them.
  EXPECT_EQ(std::count(open.begin(), open.end(), std::to_string(held)), 0)
      << "the script inherits only its standard streams";
  std::ifstream in(dir_ / "args");
  std::string script, pkg, folder;
  std::getline(in, script);
  std::getline(in, pkg);
  std::getline(in, folder);
  // The three lines are $0, $1 and $PWD, in the order printf wrote them.
  EXPECT_EQ(fs::path(folder), fs::path(script).parent_path()) << "it runs in its private folder";
  EXPECT_EQ(fs::path(script).parent_path().parent_path(), dir_ / "stage");
  EXPECT_EQ(fs::path(pkg).parent_path(), fs::path(script).parent_path());
  // The copy the script received hashes the same as the original, so the script got the whole
  // package.
  EXPECT_EQ(quillo::md5HexOfFile((dir_ / "unpacked").string()), md5());
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(VerifiedInstallTest, ScriptStatusIsTheResult) {
  writeScript("exit 3\n");
  EXPECT_EQ(install(package(), md5()), 3);
  EXPECT_TRUE(stageIsEmpty());
  writeScript("kill -KILL $$\n");
  // A script killed by a signal is reported as 128 plus the signal number, here 128 + 9.
  EXPECT_EQ(install(package(), md5()), 128 + SIGKILL);
}

// A /proc file says it is empty and reads as text: the copy is not what was inspected.
TEST_F(VerifiedInstallTest, FileThatReadsLongerThanItsSizeIsRefused) {
  // The expected MD5 is that of the text actually read, so a refusal can only come from the size
  // checks.
  const std::string proc = "/proc/version";
  std::ifstream in(proc);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  const auto run = [&](int64_t size) {
    return quillo::runVerifiedInstall({.scriptPath = script().string(),
                                       .packagePath = proc,
                                       .expectedMd5 = quillo::md5Hex(std::string_view(text)),
                                       .expectedSize = size,
                                       .stagingParent = (dir_ / "stage").string()},
                                      error_);
  };
  const auto size = static_cast<int64_t>(text.size());
  // With the true text length as expected size, the zero size reported by stat disagrees with the
  // bytes read, so the copy is refused as changed.
  EXPECT_EQ(run(size), quillo::kVerifiedInstallBadInput);
  EXPECT_NE(error_.find("changed while it was copied"), std::string::npos) << error_;
  // One byte less than the text: what is read passes the expected size, so the copy is refused as
  // too large.
  EXPECT_EQ(run(size - 1), quillo::kVerifiedInstallBadInput);
  EXPECT_NE(error_.find("is larger than"), std::string::npos) << error_;
  EXPECT_FALSE(fs::exists(dir_ / "args"));
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(VerifiedInstallTest, ScriptStatusesThePromptProgramUsesAreReportedAsAFailedScript) {
  // 126 and 127 would read as a dismissed or refused prompt.
  for (const int code : {126, 127}) {
    writeScript("exit " + std::to_string(code) + "\n");
    // Both statuses are reported as kVerifiedInstallScriptFailed, and the message keeps the
    // script's own status.
    EXPECT_EQ(install(package(), md5()), quillo::kVerifiedInstallScriptFailed) << code;
    EXPECT_EQ(error_, "the install script could not run one of its commands (status " +
                          std::to_string(code) + ")");
  }
}

TEST_F(VerifiedInstallTest, ScriptThatExitsLikeAMissingFolderLeavesTheErrorEmpty) {
  // The helper retries elsewhere only with a reason: a script that ran is never run twice.
  writeScript("exit 73\n");
  // Exit 73 is reported with the same code as a staging failure, but with no message.
  EXPECT_EQ(install(package(), md5()), quillo::kVerifiedInstallNoStaging);
  EXPECT_TRUE(error_.empty()) << error_;
}

TEST_F(VerifiedInstallTest, DifferentPackageIsRefusedBeforeTheScriptRuns) {
  // Thirty-two zeros are well-formed lowercase hex, so the call reaches the hash comparison and
  // fails there, not as a usage error.
  EXPECT_EQ(install(package(), std::string(32, '0')), quillo::kVerifiedInstallMismatch);
  EXPECT_NE(error_.find("MD5"), std::string::npos) << error_;
  EXPECT_FALSE(fs::exists(dir_ / "args"));
  EXPECT_TRUE(stageIsEmpty());
}

TEST_F(VerifiedInstallTest, MalformedMd5OrNegativeSizeIsAUsageError) {
  // The malformed forms are: empty, 31 characters, uppercase hex, 33 characters, and 32 characters
  // ending in a non-hex g. Only 32 lowercase hex digits are accepted.
  for (const std::string& md5 :
       {std::string(), md5().substr(1), std::string(32, 'A'), md5() + "0", md5().substr(1) + "g"}) {
    EXPECT_EQ(install(package(), md5), quillo::kVerifiedInstallUsage) << md5;
  }
  EXPECT_EQ(quillo::runVerifiedInstall({.scriptPath = script().string(),
                                        .packagePath = package().string(),
                                        .expectedMd5 = md5(),
                                        .expectedSize = -1,
                                        .stagingParent = (dir_ / "stage").string()},
                                       error_),
            quillo::kVerifiedInstallUsage);
  // Usage errors are caught before the script runs.
  EXPECT_FALSE(fs::exists(dir_ / "args"));
  // An empty package is a size, not a usage error.
  std::ofstream(package(), std::ios::trunc).close();
  // md5() now hashes the empty package, and a size of 0 is accepted where -1 is a usage error.
  EXPECT_EQ(quillo::runVerifiedInstall({.scriptPath = script().string(),
                                        .packagePath = package().string(),
                                        .expectedMd5 = md5(),
                                        .expectedSize = 0,
                                        .stagingParent = (dir_ / "stage").string()},
                                       error_),
            0)
      << error_;
}

// A link (even to the genuine package), a pipe that never ends or a folder is
// never read as the package; neither is a linked script. Nothing but a
// regular file is even opened: a device's or a pipe's open has effects.
TEST_F(VerifiedInstallTest, OnlyRegularFilesAreCopied) {
  fs::create_symlink(package(), dir_ / "link.zip");
  ASSERT_EQ(::mkfifo((dir_ / "fifo.zip").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder.zip");
  // IN_OPEN queues an event if anything opens the FIFO. IN_NONBLOCK makes the later read return at
  // once when nothing was queued.
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, (dir_ / "fifo.zip").c_str(), IN_OPEN), 0);
  for (const char* name : {"link.zip", "fifo.zip", "folder.zip", "missing.zip"}) {
    // A missing file is refused with the same code as the wrong kinds of file.
    EXPECT_EQ(install(dir_ / name, md5()), quillo::kVerifiedInstallBadInput) << name;
  }
  char event[sizeof(inotify_event) + 256];
  // A failed non-blocking read means no event was queued, so the FIFO was never opened.
  EXPECT_LT(::read(opens, event, sizeof event), 0) << "the pipe was opened";
  ::close(opens);
  fs::rename(script(), dir_ / "real.sh");
  // Now the script path itself is a link to the real script, and that must be refused too.
  fs::create_symlink(dir_ / "real.sh", script());
  EXPECT_EQ(install(package(), md5()), quillo::kVerifiedInstallBadInput);
  EXPECT_FALSE(fs::exists(dir_ / "args"));
  EXPECT_TRUE(stageIsEmpty());
}

// Swapping a folder on the way for a link would steer root to another file.
TEST_F(VerifiedInstallTest, LinkAnywhereOnTheWayIsRefused) {
  // dir_/linked points back at dir_, so the package is reached through a link in a folder part of
  // the path, not in the file name.
  fs::create_directory_symlink(dir_, dir_ / "linked");
  const auto viaLink = dir_ / "linked" / package().filename();
  EXPECT_EQ(install(viaLink, md5()), quillo::kVerifiedInstallBadInput);
  EXPECT_NE(error_.find("has a symbolic link on its path"), std::string::npos) << error_;
  error_.clear();
  // The same refusal applies when the link is on the script's path.
  EXPECT_EQ(quillo::runVerifiedInstall({.scriptPath = (dir_ / "linked" / script().filename()).string(),
                                        .packagePath = package().string(),
                                        .expectedMd5 = md5(),
                                        .stagingParent = (dir_ / "stage").string()},
                                       error_),
            quillo::kVerifiedInstallBadInput);
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

// Folders of runs whose process is gone are removed; a running one's, and
// anything not of that name, stay.
TEST_F(VerifiedInstallTest, StaleFoldersOfEndedRunsAreSwept) {
  // Spawns and waits for /bin/true, which gives the pid of a process that has ended.
  quillo::Spawned ended;
  ASSERT_FALSE(quillo::spawnProcess({"/bin/true"}, {}, ended));
  ASSERT_EQ(quillo::waitForExit(ended.pid), 0);
  const auto stale = dir_ / "stage" / ("quillo-install." + std::to_string(ended.pid) + ".Ab12Cd");
  // The test process's parent is alive while the test runs, so a folder named for it counts as
  // running.
  const auto running = dir_ / "stage" / ("quillo-install." + std::to_string(::getppid()) + ".Ab12Cd");
  const auto other = dir_ / "stage" / "quillo-install.notes";
  // Same pid, but a seven-character suffix instead of six, so the name does not match and the
  // folder stays.
  const auto longer = dir_ / "stage" / ("quillo-install." + std::to_string(ended.pid) + ".Ab12Cd7");
  for (const auto& folder : {stale, running, other, longer}) {
    fs::create_directories(folder / "inside");
    std::ofstream(folder / "inside/package.zip") << "left";
  }
  // The sweep happens as part of an ordinary successful install.
  EXPECT_EQ(install(package(), md5()), 0) << error_;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(longer));
}

// The name alone does not make a folder ours: one of another user stays,
// even when its run has ended.
TEST_F(VerifiedInstallTest, StaleFolderOfAnotherUserStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder away";
  quillo::Spawned ended;
  ASSERT_FALSE(quillo::spawnProcess({"/bin/true"}, {}, ended));
  ASSERT_EQ(quillo::waitForExit(ended.pid), 0);
  const auto foreign = dir_ / "stage" / ("quillo-install." + std::to_string(ended.pid) + ".Ab12Cd");
  fs::create_directory(foreign);
  // Gives the folder to another user and group, so only ownership tells it apart from the swept
  // case.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_EQ(install(package(), md5()), 0) << error_;
  EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(VerifiedInstallTest, StagingParentOthersCouldRenameInIsRefused) {
  // The same folder is tried with three permission sets. World-writable and group-writable are
  // refused with the no-staging code. World-writable with the sticky bit is accepted, because
  // entries in a sticky folder can only be renamed by their owner.
  fs::permissions(dir_ / "stage", fs::perms::all);
  EXPECT_EQ(install(package(), md5()), quillo::kVerifiedInstallNoStaging);
  fs::permissions(dir_ / "stage", fs::perms::owner_all | fs::perms::group_all);
  EXPECT_EQ(install(package(), md5()), quillo::kVerifiedInstallNoStaging) << "the group may rename";
  fs::permissions(dir_ / "stage", fs::perms::all | fs::perms::sticky_bit);
  EXPECT_EQ(install(package(), md5()), 0) << "a sticky folder keeps our entries ours: " << error_;
}

TEST_F(VerifiedInstallTest, StagingParentOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder away";
  ASSERT_EQ(::chown((dir_ / "stage").c_str(), 65534, 65534), 0);
  EXPECT_EQ(install(package(), md5()), quillo::kVerifiedInstallNoStaging);
}

// Root writes to the caller's descriptors without ever waiting: a full pipe
// drops what does not fit and everything after it, also once there is room
// again; a gone reader ends the writing (no SIGPIPE); a regular file and a
// socket are written; a read-only descriptor never. The caller's own
// descriptor keeps its flags.
TEST_F(VerifiedInstallTest, CallerOutputNeverWaitsAndStopsAtTheFirstDrop) {
  // With SIGPIPE ignored, a write to a pipe with no reader fails with EPIPE instead of ending the
  // test process. The previous handler is restored at the end.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);  // As the helper runs.
  const auto drain = [](int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    return got;
  };
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  ::fcntl(pipe[0], F_SETFL, O_NONBLOCK);
  {
    quillo::CallerOutput out(pipe[1]);
    // The first small write fits in the empty pipe and leaves the writer open.
    out.write("at once\n");
    EXPECT_TRUE(out.open());
    EXPECT_EQ(::fcntl(pipe[1], F_GETFL) & O_NONBLOCK, 0);
    // One mebibyte is more than the pipe holds by default, so part of it is dropped and the writer
    // closes.
    out.write(std::string(1 << 20, 'x'));
    EXPECT_FALSE(out.open()) << "the pipe was full";
    const std::string held = drain(pipe[0]);
    EXPECT_TRUE(held.starts_with("at once\nxxx")) << held.substr(0, 20);
    // Some of the x's got in, but not all of them.
    EXPECT_LT(held.size(), size_t{1} << 20);
    out.write("after\n");
    // Once the writer has closed, later writes are discarded even after the pipe is drained.
    EXPECT_EQ(drain(pipe[0]), "") << "nothing once a write was dropped";
  }
  ::close(pipe[0]);
  {
    // The read end was closed before this writer was made, so the first write meets EPIPE.
    quillo::CallerOutput out(pipe[1]);
    out.write("x");
    EXPECT_FALSE(out.open()) << "no reader";
  }
  ::close(pipe[1]);
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  {
    quillo::CallerOutput out(pipe[1]);
    ::close(pipe[0]);
    out.write("gone\n");
    EXPECT_FALSE(out.open()) << "the reader went";
  }
  ::close(pipe[1]);

  const auto file = dir_ / "out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    quillo::CallerOutput out(fd);
    out.write("to a file\n");
    EXPECT_TRUE(out.open());
  }
  ::close(fd);
  std::ifstream in(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "to a file\n");

  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  {
    quillo::CallerOutput out(sockets[1]);
    out.write("to a socket\n");
    char buffer[32] = {};
    // 12 is the length of the text in bytes. MSG_DONTWAIT makes recv fail instead of waiting if
    // nothing arrived.
    EXPECT_EQ(::recv(sockets[0], buffer, sizeof buffer, MSG_DONTWAIT), 12);
    EXPECT_EQ(std::string(buffer), "to a socket\n");
    // Sixteen mebibytes is more than the socket pair takes at once, so the write is cut short and
    // the writer closes.
    out.write(std::string(16 << 20, 'x'));
    EXPECT_FALSE(out.open()) << "the socket was full";
  }
  ::close(sockets[0]);
  ::close(sockets[1]);

  const int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    quillo::CallerOutput out(readOnly);
    // A descriptor opened read-only leaves the writer closed before any write is tried.
    EXPECT_FALSE(out.open());
  }
  ::close(readOnly);
  std::signal(SIGPIPE, previous);
}

}  // namespace
