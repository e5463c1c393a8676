// quillo-install-helper as the installer runs it: a separate process, its
// command line, its output, and what it leaves behind when it is stopped.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iostream>
#include <linux/capability.h>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/md5.h"
#include "installer/verified_install.h"
#include "platform/process.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kHelper = QUILLO_BUNDLE_DIR "/Contents/MacOS/quillo-install-helper";

struct HelperRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Whether `pid` has ended (a zombie nobody reaps counts as ended).
bool isGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits up to 30 s for `condition`.
template <typename F>
bool eventually(F condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// Runs `argv` with `environment` added and waits for it; its exit status, or
// -1 when it could not run.
int runQuietly(const std::vector<std::string>& argv) {
  quillo::Spawned p;
  if (quillo::spawnProcess(argv, {.captureOutput = true, .captureError = true}, p)) return -1;
  std::string out, err;
  quillo::readBoth(p.outputFd, out, p.errorFd, err);
  ::close(p.outputFd);
  ::close(p.errorFd);
  return quillo::waitForExit(p.pid).value_or(-1);
}

// A user whose group id differs from its user id, made for a test run by
// root and removed after it.
class TestUser {
 public:
  TestUser() {
    const std::string name = "quillo-t" + std::to_string(::getpid() % 100000);
    for (uid_t id = 4300 + ::getpid() % 1000; id < 60000; id += 2) {
      if (::getpwuid(id) || ::getgrgid(id) || ::getpwuid(id + 1) || ::getgrgid(id + 1)) continue;
      if (runQuietly({"groupadd", "-g", std::to_string(id + 1), name}) != 0) return;
      group_ = name;
      if (runQuietly({"useradd", "-M", "-N", "-u", std::to_string(id), "-g", name, "-s",
                      "/usr/sbin/nologin", name}) != 0) {
        return;
      }
      name_ = name;
      uid_ = id;
      gid_ = id + 1;
      return;
    }
  }
  ~TestUser() {
    if (!name_.empty()) (void)runQuietly({"userdel", name_});
    if (!group_.empty()) (void)runQuietly({"groupdel", group_});
  }
  TestUser(const TestUser&) = delete;
  TestUser& operator=(const TestUser&) = delete;
  [[nodiscard]] bool made() const { return !name_.empty(); }
  [[nodiscard]] uid_t uid() const { return uid_; }
  [[nodiscard]] gid_t gid() const { return gid_; }

 private:
  std::string name_, group_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The files under `top`, each with its content's MD5.
std::map<std::string, std::string> treeOf(const fs::path& top) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    out[fs::relative(it->path(), top).string()] =
        it->is_regular_file() ? quillo::md5HexOfFile(it->path().string()).value_or("?") : "/";
  }
  return out;
}

// Whether this process may raise a hard resource limit (CAP_SYS_RESOURCE in
// the first user namespace): tried in a child.
bool mayRaiseHardLimits() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    rlimit limit{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
    limit = {RLIM_INFINITY, RLIM_INFINITY};
    ::_exit(::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 1);
  }
  return pid > 0 && quillo::waitForExit(pid) == 0;
}

class InstallHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("install-helper-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root");
    std::ofstream(package()) << "the package";
    // The script notes its own pid and its child's, then waits for the
    // child; asked to stop, it notes that it could clean up.
    writeScript("trap 'echo cleaned > \"" + cleaned().string() + "\"; exit 1' TERM\necho $$ > '" +
                pids().string() + "'\nsleep 300 &\necho $! >> '" + pids().string() + "'\nwait\n");
  }
  void TearDown() override {
    if (helper_.pid > 0) {
      ::kill(helper_.pid, SIGKILL);
      (void)quillo::waitForExit(helper_.pid);
    }
    if (helper_.outputFd >= 0) ::close(helper_.outputFd);
    for (const auto& folder : {callerFiles_, dir_}) {
      if (folder.empty()) continue;
      std::error_code ec;
      fs::permissions(folder / "closed", fs::perms::owner_all, ec);
      fs::remove_all(folder, ec);
    }
  }

  void writeScript(const std::string& body) { std::ofstream(dir_ / "install.sh") << body; }
  fs::path package() const { return dir_ / "package.zip"; }
  fs::path pids() const { return dir_ / "pids"; }
  fs::path cleaned() const { return dir_ / "cleaned"; }
  std::vector<std::string> args(const fs::path& pkg, const std::string& md5, int64_t size) const {
    return {kHelper, "--system-root=" + (dir_ / "root").string(), (dir_ / "install.sh").string(),
            pkg.string(), md5, std::to_string(size)};
  }
  std::vector<std::string> args() const {
    return args(package(), *quillo::md5HexOfFile(package().string()), fs::file_size(package()));
  }

  static HelperRun run(const std::vector<std::string>& argv,
                       std::vector<std::pair<std::string, std::string>> environment = {}) {
    HelperRun r;
    quillo::Spawned p;
    if (quillo::spawnProcess(argv, {.environment = std::move(environment), .captureOutput = true,
                                    .captureError = true},
                             p)) {
      return r;
    }
    quillo::readBoth(p.outputFd, r.out, p.errorFd, r.err);
    ::close(p.outputFd);
    ::close(p.errorFd);
    r.status = quillo::waitForExit(p.pid).value_or(-1);
    return r;
  }
  void start(const std::vector<std::string>& argv) {
    ASSERT_FALSE(quillo::spawnProcess(argv, {.captureOutput = true}, helper_));
  }
  // Ends the started helper; its status and what it printed.
  HelperRun finish() {
    HelperRun r;
    r.out = quillo::readAll(helper_.outputFd);
    ::close(helper_.outputFd);
    helper_.outputFd = -1;
    r.status = quillo::waitForExit(helper_.pid).value_or(-1);
    helper_.pid = -1;
    return r;
  }
  // The private folders of the run of the helper `pid`.
  static std::vector<fs::path> stagingFolders(pid_t pid) {
    std::vector<fs::path> found;
    const std::string prefix = std::string(quillo::kStagingFolderPrefix) + std::to_string(pid) + ".";
    std::error_code ec;
    for (fs::directory_iterator it("/var/tmp", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
    }
    return found;
  }
  // The script's pids, once it has noted both.
  std::vector<pid_t> scriptPids() const {
    std::vector<pid_t> out;
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(pids());
      out.clear();
      for (pid_t pid = 0; in >> pid;) out.push_back(pid);
      return out.size() == 2;
    }));
    return out;
  }

  fs::path dir_;
  // Files another user must be able to reach (root's tests only).
  fs::path callerFiles_;
  quillo::Spawned helper_;
};

TEST_F(InstallHelperTest, ErrorsArePrintedOnceWhereTheTaskRunnerReadsThem) {
  auto argv = args();
  argv[4] = "not an md5";
  const HelperRun r = run(argv);
  EXPECT_EQ(r.status, quillo::kVerifiedInstallUsage);
  EXPECT_EQ(r.out, "quillo-install-helper: the expected MD5 is not 32 lower-case hexadecimal digits\n");
  EXPECT_EQ(r.err, "");
  // What the script prints is passed on as it comes, each stream to its own.
  writeScript("printf 1\nsleep 0.2\necho ' one'\nsleep 0.2\necho two >&2\nsleep 0.2\necho three\n");
  const HelperRun printed = run(args());
  EXPECT_EQ(printed.status, 0);
  EXPECT_EQ(printed.out, "1 one\nthree\n");
  EXPECT_EQ(printed.err, "two\n");
  // A writer the script leaves running neither holds the run nor passes on
  // more than its share.
  writeScript("yes &\nyes >&2 &\nsleep 0.3\nexit 3\n");
  auto leaving = args();
  leaving.insert(leaving.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" > \"$OUT\" 2> \"$ERR\""});
  EXPECT_EQ(run(leaving, {{"OUT", (dir_ / "out").string()}, {"ERR", (dir_ / "err").string()}}).status, 3);
  EXPECT_EQ(fs::file_size(dir_ / "out"), quillo::kMaxScriptOutput);
  EXPECT_EQ(fs::file_size(dir_ / "err"), quillo::kMaxScriptOutput);
}

// A rule that lets users install without a password names this program: it
// must not let them run a script of their own as root.
TEST_F(InstallHelperTest, StartedThroughPkexecOnlyItsBundlesScriptRuns) {
  const std::string self = std::to_string(::geteuid());
  const HelperRun custom = run(args(), {{"PKEXEC_UID", self}});
  EXPECT_EQ(custom.status, quillo::kVerifiedInstallBadInput);
  EXPECT_EQ(custom.out, "quillo-install-helper: started through pkexec, only this bundle's install script runs: " +
                            fs::path(kHelper).parent_path().parent_path().string() + "/Resources/install.sh, not " +
                            (dir_ / "install.sh").string() + "\n");
  EXPECT_FALSE(fs::exists(pids()));

  auto bundled = args();
  bundled[2] = QUILLO_BUNDLE_DIR "/Contents/Resources/install.sh";
  const HelperRun ran = run(bundled, {{"PKEXEC_UID", self}});
  EXPECT_EQ(ran.status, 1) << "install.sh itself refuses a package that is no archive: " << ran.out;
}

// Whatever is wrong with the command line, nothing runs as root.
TEST_F(InstallHelperTest, MalformedCommandLinesAreUsageErrorsAndRunNothing) {
  writeScript("echo ran > '" + pids().string() + "'\n");
  const auto with = [&](size_t at, const std::string& value) {
    auto argv = args();
    argv[at] = value;
    return argv;
  };
  auto extra = args();
  extra.push_back("extra");
  auto missing = args();
  missing.pop_back();
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"expected 5 arguments, got 6", extra},
      {"expected 5 arguments, got 4", missing},
      {"the first argument must be --system-root=ROOT", with(1, "--root=" + (dir_ / "root").string())},
      {"the system root is not an absolute path: root", with(1, "--system-root=root")},
      {"the system root is not an absolute path: ", with(1, "--system-root=")},
      {"not a size in bytes: 12a", with(5, "12a")},
      {"not a size in bytes: -1", with(5, "-1")},
      {"not a size in bytes: 9999999999999999999", with(5, "9999999999999999999")},
  };
  for (const auto& [why, argv] : cases) {
    const HelperRun r = run(argv);
    EXPECT_EQ(r.status, quillo::kVerifiedInstallUsage) << why << ": " << r.out;
    EXPECT_EQ(r.out, "quillo-install-helper: " + why +
                         "\nusage: quillo-install-helper --system-root=ROOT SCRIPT PACKAGE MD5 SIZE\n");
  }
  // The largest size it takes, 18 digits, is no usage error: the package is checked.
  auto largest = with(5, "999999999999999999");
  largest[4] = std::string(32, '0');
  const HelperRun taken = run(largest);
  EXPECT_EQ(taken.status, quillo::kVerifiedInstallMismatch) << taken.out;
  for (const char* help : {"--help", "-h"}) {
    const HelperRun r = run({kHelper, help});
    EXPECT_EQ(r.status, 0) << help << ": " << r.out;
    EXPECT_EQ(r.out, "usage: quillo-install-helper --system-root=ROOT SCRIPT PACKAGE MD5 SIZE\n") << help;
  }
  EXPECT_FALSE(fs::exists(pids()));
}

// 73 is also what the helper answers when it cannot make its folder in
// /var/tmp and tries /tmp: a script that exits so has run, and runs once.
TEST_F(InstallHelperTest, ScriptThatExitsLikeAMissingFolderRunsOnce) {
  writeScript("echo ran >> '" + pids().string() + "'\nexit 73\n");
  const HelperRun r = run(args());
  EXPECT_EQ(r.status, quillo::kVerifiedInstallNoStaging);
  EXPECT_EQ(r.out, "");
  std::ifstream in(pids());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "ran\n");

  // Where /var/tmp is open to another user (here in a mount namespace of the
  // helper's own), the folder is made in /tmp instead.
  if (::geteuid() != 0 || std::system("/usr/bin/unshare -m true 2>/dev/null") != 0) return;
  const auto open = dir_ / "open";
  fs::create_directories(open);
  ASSERT_EQ(::chown(open.c_str(), 4242, 0), 0);
  const auto where = dir_ / "where";
  writeScript("pwd > '" + where.string() + "'\n");
  auto argv = args();
  argv.insert(argv.begin(), {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                             "mount --bind \"$OPEN\" /var/tmp && exec \"$0\" \"$@\""});
  const HelperRun moved = run(argv, {{"OPEN", open.string()}});
  EXPECT_EQ(moved.status, 0) << moved.out;
  std::ifstream folder(where);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(folder)), {}).starts_with("/tmp/quillo-install."));
}

// Root's script sees a fixed environment, no input, no ignored or blocked
// signal (on which a trap of its own would not work) and no soft limit below
// the hard one, whoever started the helper with whatever PATH (a folder of
// theirs holding a mkdir, say), mask and limits (pkexec hands them on).
TEST_F(InstallHelperTest, ScriptRunsWithAFixedEnvironmentAndNoInput) {
  const auto seen = dir_ / "env";
  const auto input = dir_ / "input";
  const auto ignored = dir_ / "ignored";
  const auto limits = dir_ / "limits";
  writeScript("env > '" + seen.string() + "'\ncat > '" + input.string() + "'\n" +
              "grep SigIgn /proc/$$/status > '" + ignored.string() + "'\n" +
              "grep SigBlk /proc/$PPID/status >> '" + ignored.string() + "'\n" +
              "echo $(ulimit -S -f) $(ulimit -H -f) $(ulimit -S -t) $(ulimit -H -t) $(ulimit -S -n) > '" +
              limits.string() + "'\n");
  std::ofstream(dir_ / "typed") << "typed by the caller\n";
  auto argv = args();
  argv.insert(argv.begin(), {"/bin/sh", "-c",
                             "trap '' HUP INT QUIT PIPE; ulimit -S -f 4096; ulimit -S -t 3600; ulimit -S -n 64; "
                             "exec env --block-signal=TERM,USR2 \"$0\" \"$@\" < \"$TYPED\""});
  const HelperRun r = run(argv, {{"PATH", dir_.string() + ":/usr/bin:/bin"},
                                 {"LD_LIBRARY_PATH", dir_.string()},
                                 {"TYPED", (dir_ / "typed").string()}});
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(seen);
  std::map<std::string, std::string> variables;
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    variables[line.substr(0, eq)] = line.substr(eq + 1);
  }
  variables.erase("PWD");  // The shell's own.
  EXPECT_EQ(variables,
            (std::map<std::string, std::string>{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
                                                {"LC_ALL", "C"},
                                                {"QUILLO_SYSTEM_ROOT", (dir_ / "root").string()}}));
  EXPECT_EQ(fs::file_size(input), 0u);
  std::ifstream mask(ignored);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(mask)), {}),
            "SigIgn:\t0000000000000000\n"
            // Its parent, the helper's, blocks only SIGHUP, SIGINT and SIGTERM, which it
            // reads (the shell's own mask changes while it waits for a command).
            "SigBlk:\t0000000000004003\n");
  std::ifstream limitsIn(limits);
  std::string softSize, hardSize, softTime, hardTime;
  int softFiles = 0;
  ASSERT_TRUE(limitsIn >> softSize >> hardSize >> softTime >> hardTime >> softFiles);
  EXPECT_EQ(softSize + " " + hardSize, "unlimited unlimited");
  EXPECT_EQ(softTime + " " + hardTime, "unlimited unlimited");
  EXPECT_GE(softFiles, 1024);
}

// What pkexec hands on from the caller cannot cut root's step short: hard
// limits below what an install needs (raised where root may, else refused
// at once, naming the limit), interval timers, and a standard output whose
// reader has gone or holds it full (root never waits on it, nor writes to it
// once it is full). After each, the root holds the copy it held or the new
// one whole, the status says which, and nothing of the run stays in the root
// or in /var/tmp.
TEST_F(InstallHelperTest, WhatTheCallerHandsOnNeverCutsTheInstallShort) {
  const fs::path fixture = QUILLO_FIXTURES_DIR "/Quillo.zip";
  auto argv = args(fixture, *quillo::md5HexOfFile(fixture.string()), fs::file_size(fixture));
  std::vector<char*> argvOf;
  for (auto& arg : argv) argvOf.push_back(arg.data());
  argvOf.push_back(nullptr);
  const auto limits = dir_ / "limits";
  writeScript("echo $(ulimit -S -f) $(ulimit -H -f) $(ulimit -S -t) $(ulimit -H -t) $(ulimit -S -n) "
              "$(ulimit -H -n) > '" + limits.string() + "'\nexec /bin/sh '" QUILLO_BUNDLE_DIR
              "/Contents/Resources/install.sh' \"$@\"\n");
  ASSERT_EQ(runQuietly({"unzip", "-q", fixture.string(), "-d", (dir_ / "expected").string()}), 0);
  const auto expected = treeOf(dir_ / "expected/Quillo.app");
  const auto target = dir_ / "root/Library/Input Methods";
  enum class Output { kRead, kReaderGone, kFullAndHeld };
  struct Case {
    std::string what;
    int resource = -1;  // The caller's soft and hard limit.
    rlim_t limit = 0;
    std::string named = "";  // How the refusal names it.
    int timer = -1;
    long timerMs = 0;
    Output output = Output::kRead;
    bool alarmPending = false;  // SIGALRM blocked and pending.
  };
  std::vector<Case> cases = {
      {"hard RLIMIT_FSIZE 512 KiB", RLIMIT_FSIZE, 512 << 10, "RLIMIT_FSIZE is 524288, below the unlimited"},
      {"hard RLIMIT_CPU 1 s", RLIMIT_CPU, 1, "RLIMIT_CPU is 1, below the unlimited"},
      {"hard RLIMIT_NOFILE 10", RLIMIT_NOFILE, 10, "RLIMIT_NOFILE is 10, below the 1024"},
      {"hard RLIMIT_STACK 1 MiB", RLIMIT_STACK, 1 << 20, "RLIMIT_STACK is 1048576, below the 8388608"},
      {"SIGALRM pending and blocked", -1, 0, "", -1, 0, Output::kRead, true},
      {"ITIMER_REAL 20 ms", -1, 0, "", ITIMER_REAL, 20},
      {"ITIMER_REAL 60 ms", -1, 0, "", ITIMER_REAL, 60},
      {"ITIMER_REAL 120 ms", -1, 0, "", ITIMER_REAL, 120},
      {"ITIMER_VIRTUAL 1 ms", -1, 0, "", ITIMER_VIRTUAL, 1},
      {"ITIMER_PROF 1 ms", -1, 0, "", ITIMER_PROF, 1},
      {"the output's reader gone", -1, 0, "", -1, 0, Output::kReaderGone},
      {"the output pipe full and held", -1, 0, "", -1, 0, Output::kFullAndHeld},
  };
#ifndef __SANITIZE_ADDRESS__  // Its shadow memory needs more.
  cases.push_back({"hard RLIMIT_DATA 1 GiB", RLIMIT_DATA, rlim_t{1} << 30, "RLIMIT_DATA is 1073741824, below the unlimited"});
  cases.push_back({"hard RLIMIT_AS 8 GiB", RLIMIT_AS, rlim_t{8} << 30, "RLIMIT_AS is 8589934592, below the unlimited"});
#endif
  // Root raises hard limits unless it lacks CAP_SYS_RESOURCE (as in many
  // containers, and here under a bounding set without it); a user never may.
  const bool root = ::geteuid() == 0;
  for (const bool mayRaise : mayRaiseHardLimits() ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (mayRaise ? "" : ", may not raise limits"));
      // (What an earlier row's run left may still be on its way out.)
      ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        fs::remove_all(target, ec);
        return !ec;
      }));
      fs::create_directories(target / "Quillo.app/Contents");
      std::ofstream(target / "Quillo.app/Contents/Info.json") << "earlier";
      fs::remove(limits);
      const auto before = treeOf(target);
      int output[2];
      ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
      size_t filled = 0;
      if (c.output == Output::kReaderGone) ::close(output[0]);
      if (c.output == Output::kFullAndHeld) {
        ::fcntl(output[1], F_SETFL, O_NONBLOCK);
        for (size_t chunk : {size_t{4096}, size_t{1}}) {
          const std::string bytes(chunk, 'x');
          while (::write(output[1], bytes.data(), chunk) == static_cast<ssize_t>(chunk)) filled += chunk;
        }
        ::fcntl(output[1], F_SETFL, 0);
      }
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (!mayRaise && root) ::prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE);
        const rlimit limit{c.limit, c.limit};
        if (c.resource >= 0 && ::setrlimit(c.resource, &limit) != 0) ::_exit(100);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        if (c.alarmPending) {
          sigset_t alarm;
          sigemptyset(&alarm);
          sigaddset(&alarm, SIGALRM);
          ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
          ::raise(SIGALRM);
        }
        itimerval timer{};
        timer.it_value.tv_usec = c.timerMs * 1000;
        if (c.timer >= 0) ::setitimer(c.timer, &timer, nullptr);
        ::execv(argvOf[0], argvOf.data());
        ::_exit(127);
      }
      ::close(output[1]);
      // Read, or hold, the output until the helper has ended: 20 s at most.
      std::string text;
      const auto readNow = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
      };
      if (c.output != Output::kReaderGone) ::fcntl(output[0], F_SETFL, O_NONBLOCK);
      int status = -1;
      for (const auto deadline = std::chrono::steady_clock::now() + 20s;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "root's step waits on the caller";
          ::kill(pid, SIGKILL);
          ::waitpid(pid, &status, 0);
          break;
        }
        if (c.output == Output::kRead) readNow();
        std::this_thread::sleep_for(5ms);
      }
      if (c.output != Output::kReaderGone) {
        readNow();
        ::close(output[0]);
      }
      const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Under load a timer may fire before the helper's first instruction:
      // the caller's own process ends then, before anything of root's began.
      const bool endedBeforeItBegan = c.timer >= 0 && WIFSIGNALED(status) &&
                                      treeOf(target) == before && !fs::exists(limits);
      if (endedBeforeItBegan) {
        std::cerr << c.what << ": the timer fired before the helper ran\n";
      } else if (c.resource >= 0 && !mayRaise) {
        EXPECT_EQ(exit, quillo::kVerifiedInstallLimitTooLow) << text;
        EXPECT_EQ(text, "quillo-install-helper: the caller's hard limit " + c.named +
                            " an install needs, and this process may not raise it\n");
        EXPECT_EQ(treeOf(target), before);
        EXPECT_FALSE(fs::exists(limits)) << "nothing ran";
      } else {
        EXPECT_EQ(exit, 0) << text;
        EXPECT_EQ(treeOf(target / "Quillo.app"), expected) << "the new copy, whole";
        std::ifstream seen(limits);
        std::string size[2], time[2];
        long files[2] = {0, 0};
        EXPECT_TRUE(seen >> size[0] >> size[1] >> time[0] >> time[1] >> files[0] >> files[1]);
        EXPECT_EQ(size[0] + " " + size[1] + " " + time[0] + " " + time[1],
                  "unlimited unlimited unlimited unlimited");
        EXPECT_GE(files[0], 1024);
        EXPECT_EQ(files[0], files[1]);
        if (c.output == Output::kRead) {
          EXPECT_EQ(text, "installed " + (target / "Quillo.app").string() + "\n");
        }
      }
      if (c.output == Output::kFullAndHeld) {
        EXPECT_EQ(text, std::string(filled, 'x')) << "nothing written once the caller stopped reading";
      }
      std::vector<std::string> staged;
      for (const auto& entry : fs::directory_iterator(target)) {
        if (entry.path().filename().string().starts_with(".quillo-install.")) staged.push_back(entry.path());
      }
      EXPECT_TRUE(staged.empty()) << staged.front();
      EXPECT_TRUE(stagingFolders(pid).empty());
    }
  }
}

// A stop during the copy, while the script runs, while install.sh swaps the
// copies (the one it moved aside goes back, which takes it a while), or of
// a script that ignores SIGTERM (killed after the grace period): the
// private folder goes, and so does everything of the script's group, also
// what ignores SIGTERM.
TEST_F(InstallHelperTest, StopSignalsEndTheScriptAndRemoveThePrivateFolder) {
  // Large enough that the copy is still going when the signal comes; sparse,
  // so only what is copied before takes room.
  const auto large = dir_ / "large.zip";
  std::ofstream(large).close();
  fs::resize_file(large, int64_t{4} << 30);
  const std::string md5(32, '0');
  // install.sh itself, with a mv that holds the swap and puts a copy back slowly.
  const auto target = dir_ / "root/Library/Input Methods/Quillo.app";
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin/mv")
      << "#!/bin/sh\nfor arg; do source=$destination; destination=$arg; done\n"
      << "case $source in\n"
      << "  */unpack/Quillo.app) (trap '' TERM; exec sleep 300) & echo $! >> '" << pids().string()
      << "'\n    echo $$ >> '" << pids().string() << "'\n    exec sleep 300 ;;\n"
      << "  */previous) sleep 1 ;;\nesac\nexec /bin/mv \"$@\"\n";
  fs::permissions(dir_ / "bin/mv", fs::perms(0755));
  const std::string swapScript = "PATH='" + (dir_ / "bin").string() + "':$PATH exec /bin/sh '" +
                                 QUILLO_BUNDLE_DIR + "/Contents/Resources/install.sh' \"$@\"\n";
  const std::string ignoringScript = "trap '' TERM\necho $$ > '" + pids().string() +
                                     "'\nsleep 300 &\necho $! >> '" + pids().string() + "'\nwait\n";
  const fs::path fixture = QUILLO_FIXTURES_DIR "/Quillo.zip";
  struct Case {
    const char* phase;
    int signal;
  };
  for (const auto& [phase, sig] : {Case{"copy", SIGTERM}, Case{"copy", SIGHUP}, Case{"copy", SIGINT},
                                   Case{"script", SIGTERM}, Case{"swap", SIGTERM},
                                   Case{"ignoring", SIGTERM}}) {
    SCOPED_TRACE(std::string(phase) + " " + ::sigabbrev_np(sig));
    const std::string_view p = phase;
    fs::remove(pids());
    fs::remove(cleaned());
    fs::remove_all(target);
    fs::create_directories(target / "Contents");
    std::ofstream(target / "Contents/Info.json") << "earlier";
    const auto before = treeOf(dir_ / "root");
    if (p == "swap") writeScript(swapScript);
    if (p == "ignoring") writeScript(ignoringScript);
    start(p == "copy"   ? args(large, md5, fs::file_size(large))
          : p == "swap" ? args(fixture, *quillo::md5HexOfFile(fixture.string()), fs::file_size(fixture))
                        : args());
    const pid_t pid = helper_.pid;
    std::vector<pid_t> script;
    if (p == "copy") {
      ASSERT_TRUE(eventually([&] {
        const auto folders = stagingFolders(pid);
        std::error_code ec;
        return folders.size() == 1 && fs::file_size(folders[0] / "package.zip", ec) > 0;
      }));
    } else {
      script = scriptPids();
    }
    ASSERT_EQ(stagingFolders(pid).size(), 1u);
    const auto stopped = std::chrono::steady_clock::now();
    ::kill(pid, sig);
    EXPECT_TRUE(eventually([&] { return isGone(pid); }));
    const auto took = std::chrono::steady_clock::now() - stopped;
    ::kill(pid, SIGKILL);  // It would wait for ever.
    const HelperRun r = finish();
    EXPECT_EQ(r.status, quillo::kVerifiedInstallStopped) << r.out;
    EXPECT_NE(r.out.find(std::string("stopped by SIG") + ::sigabbrev_np(sig)), std::string::npos) << r.out;
    EXPECT_TRUE(stagingFolders(pid).empty()) << "the private folder is removed";
    for (const pid_t q : script) EXPECT_TRUE(eventually([&] { return isGone(q); })) << q;
    EXPECT_EQ(fs::exists(cleaned()), p == "script") << "a running script is asked to stop first";
    EXPECT_EQ(treeOf(dir_ / "root"), before) << "the installed copy is back, no staging folder stays";
    if (p == "ignoring") {
      EXPECT_GE(took, 5s) << "the grace period";
      EXPECT_LT(took, 8s) << "the grace period";
    }
    writeScript("trap 'echo cleaned > \"" + cleaned().string() + "\"; exit 1' TERM\necho $$ > '" +
                pids().string() + "'\nsleep 300 &\necho $! >> '" + pids().string() + "'\nwait\n");
  }
}

TEST_F(InstallHelperTest, KilledHelperTakesItsScriptAlongAndTheNextRunSweepsItsFolder) {
  start(args());
  const auto script = scriptPids();
  ASSERT_EQ(script.size(), 2u);
  const auto left = stagingFolders(helper_.pid);
  ASSERT_EQ(left.size(), 1u);
  ::kill(helper_.pid, SIGKILL);
  (void)finish();
  for (const pid_t p : script) EXPECT_TRUE(eventually([&] { return isGone(p); })) << p;
  EXPECT_TRUE(fs::exists(cleaned())) << "the script is asked to stop first";
  EXPECT_TRUE(fs::exists(left[0])) << "nothing could remove it yet";

  auto mismatch = args();
  mismatch[4] = std::string(32, '0');
  EXPECT_EQ(run(mismatch).status, quillo::kVerifiedInstallMismatch);
  EXPECT_FALSE(fs::exists(left[0]));
}

TEST_F(InstallHelperTest, PackageLargerThanToldIsRefusedBeforeItIsCopied) {
  const auto md5 = *quillo::md5HexOfFile(package().string());
  const HelperRun smaller = run(args(package(), md5, 5));
  EXPECT_EQ(smaller.status, quillo::kVerifiedInstallBadInput);
  EXPECT_NE(smaller.out.find("is larger than 5 bytes"), std::string::npos) << smaller.out;

  const auto huge = dir_ / "huge.zip";
  std::ofstream(huge).close();
  fs::resize_file(huge, quillo::kMaxPackageSize + 1);
  const HelperRun capped = run(args(huge, md5, quillo::kMaxPackageSize * 2));
  EXPECT_EQ(capped.status, quillo::kVerifiedInstallBadInput);
  EXPECT_NE(capped.out.find("is larger than 5368709120 bytes"), std::string::npos) << capped.out;
  EXPECT_FALSE(fs::exists(pids()));
}

}  // namespace

namespace {

// Through pkexec the caller names the package: what they could not open and
// read themselves gets one answer, in the same words and with the same
// status, and its MD5 or size is never told.
TEST_F(InstallHelperTest, StartedThroughPkexecTheCallerMustBeAbleToReadThePackage) {
  // Root asks for another user; anyone else can only ask for themselves.
  const bool root = ::geteuid() == 0;
  const uid_t caller = root ? 65534 : ::geteuid();
  callerFiles_ =
      root ? fs::path("/tmp") / ("quillo-caller-" + std::to_string(::getpid())) : dir_ / "files";
  const fs::path files = callerFiles_;
  fs::create_directories(files / "closed");
  fs::permissions(files, fs::perms(0755));
  const auto secret = files / "secret";
  std::ofstream(secret) << "what the caller may not read";
  const std::string secretMd5 = *quillo::md5HexOfFile(secret.string());
  fs::permissions(secret, root ? fs::perms(0600) : fs::perms::none);
  std::ofstream(files / "closed/package.zip") << "the package";
  fs::permissions(files / "closed", fs::perms::none);
  const auto readable = files / "readable.zip";
  std::ofstream(readable) << "a package the caller may read";
  fs::permissions(readable, fs::perms(0644));  // whatever the umask
  fs::create_symlink(readable, files / "link.zip");
  ASSERT_EQ(::mkfifo((files / "fifo.zip").c_str(), 0666), 0);

  const auto helperArgs = [&](const fs::path& pkg, int64_t size) {
    auto argv = args(pkg, secretMd5, size);
    argv[2] = QUILLO_BUNDLE_DIR "/Contents/Resources/install.sh";
    return argv;
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> refused = {
      {"missing", helperArgs(files / "missing.zip", 100)},
      {"not readable by the caller", helperArgs(secret, 100)},
      {"in a folder the caller cannot enter", helperArgs(files / "closed/package.zip", 100)},
      {"larger than its size", helperArgs(readable, 5)},
      {"a device", helperArgs("/dev/zero", 100)},
      {"a pipe", helperArgs(files / "fifo.zip", 100)},
      {"a link", helperArgs(files / "link.zip", 100)},
  };
  if (root) {
    // Readable through a group root is in and the caller is not.
    const auto grouped = files / "grouped.zip";
    std::ofstream(grouped) << "the group's";
    ASSERT_EQ(::chown(grouped.c_str(), 0, 4242), 0);
    fs::permissions(grouped, fs::perms(0640));
    auto argv = helperArgs(grouped, 100);
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--groups", "4242", "--"});
    refused.emplace_back("readable by a group of root's only", argv);
  }
  for (const auto& [what, argv] : refused) {
    const HelperRun r = run(argv, {{"PKEXEC_UID", std::to_string(caller)}});
    EXPECT_EQ(r.status, quillo::kVerifiedInstallBadInput) << what;
    EXPECT_EQ(r.out, "quillo-install-helper: cannot use this package\n") << what;
  }
  // Ids that are no user's, and one that would wrap round to the caller's.
  for (const std::string& uid :
       {std::string(), std::string("x"), std::string("-1"), std::string("4294967295"),
        std::to_string((uint64_t{1} << 32) + caller), std::string("99999999999")}) {
    const HelperRun r = run(helperArgs(readable, 100), {{"PKEXEC_UID", uid}});
    EXPECT_EQ(r.out, "quillo-install-helper: cannot use this package\n") << uid;
  }
  // A file the caller can read is used; its MD5 may be told.
  const HelperRun used = run(helperArgs(readable, 100), {{"PKEXEC_UID", std::to_string(caller)}});
  EXPECT_EQ(used.status, quillo::kVerifiedInstallMismatch) << used.out;
  EXPECT_NE(used.out.find(*quillo::md5HexOfFile(readable.string())), std::string::npos) << used.out;
  EXPECT_TRUE(fs::is_empty(dir_ / "root"));
  if (!root) return;
  // A caller whose group id is not its user id reads with their groups, not
  // with a group whose number happens to be their user id.
  const TestUser user;
  ASSERT_TRUE(user.made()) << "groupadd and useradd";
  const auto theirs = files / "their-group.zip";
  const auto numbered = files / "numbered.zip";
  for (const auto& [file, group] : {std::pair{theirs, user.gid()}, std::pair{numbered, gid_t{user.uid()}}}) {
    std::ofstream(file) << "a package of a group";
    ASSERT_EQ(::chown(file.c_str(), 0, group), 0);
    fs::permissions(file, fs::perms(0640));
  }
  const HelperRun byGroup = run(helperArgs(theirs, 100), {{"PKEXEC_UID", std::to_string(user.uid())}});
  EXPECT_EQ(byGroup.status, quillo::kVerifiedInstallMismatch) << byGroup.out;
  const HelperRun byNumber = run(helperArgs(numbered, 100), {{"PKEXEC_UID", std::to_string(user.uid())}});
  EXPECT_EQ(byNumber.out, "quillo-install-helper: cannot use this package\n");
}

}  // namespace

namespace {

// Started through pkexec, root installs only where no one but root could
// steer it: every folder from / down to ROOT/Library/Input Methods root's,
// writable by no one else and no link; sticky ones only above a folder of
// root's. Refused before anything changes; run by root itself (or by a
// root's own user, the demo) it is not asked.
TEST_F(InstallHelperTest, StartedThroughPkexecRootRefusesARootOthersCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "root installing for another user";
  // Under /tmp, root's and sticky, so that the folders above are sound and
  // the caller can read the package.
  callerFiles_ = fs::path("/tmp") / ("quillo-roots-" + std::to_string(::getpid()));
  const fs::path base = callerFiles_;
  fs::create_directories(base);
  fs::permissions(base, fs::perms(0755));
  const auto readable = base / "package.zip";
  std::ofstream(readable) << "a package the caller may read";
  fs::permissions(readable, fs::perms(0644));
  const auto folder = [](const fs::path& path, int mode, uid_t owner = 0) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, 0), 0);
    EXPECT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
  };
  struct Case {
    std::string name;  // The root: base/name.
    std::function<void(const fs::path&)> make;
    std::string why;   // After the root's path; empty: accepted.
    bool pkexec = true;
    std::string before = "";  // Before the root's path.
  };
  const std::vector<Case> cases = {
      {"sound", [&](const fs::path& r) { folder(r / "Library/Input Methods", 0755); }, ""},
      {"missing", [](const fs::path&) {}, ""},
      {"others", [&](const fs::path& r) { folder(r / "Library", 0755, 4242); },
       "/Library belongs to uid 4242, not root"},
      {"group", [&](const fs::path& r) { folder(r / "Library", 0775); },
       "/Library is writable by others than root"},
      {"world", [&](const fs::path& r) { folder(r, 0757); }, " is writable by others than root"},
      {"link", [&](const fs::path& r) {
         folder(r / "Library", 0755);
         folder(base / "elsewhere", 0700);
         fs::create_directory_symlink(base / "elsewhere", r / "Library/Input Methods");
       }, "/Library/Input Methods is a symbolic link"},
      {"file", [&](const fs::path& r) {
         folder(r, 0755);
         std::ofstream(r / "Library") << "not a folder";
       }, "/Library is not a folder"},
      {"sticky above", [&](const fs::path& r) {
         folder(r / "Library", 01777);
         folder(r / "Library/Input Methods", 0755);
       }, ""},
      {"sticky above nothing", [&](const fs::path& r) { folder(r / "Library", 01777); },
       "/Library/Input Methods does not exist, in a folder others can write"},
      {"sticky install folder", [&](const fs::path& r) { folder(r / "Library/Input Methods", 01777); },
       "/Library/Input Methods is writable by others than root"},
      {"linked", [&](const fs::path& r) { fs::create_directory_symlink(base / "sound", r); },
       " is a symbolic link"},
      {"open/root", [&](const fs::path&) { folder(base / "open", 01777); },
       " does not exist, in a folder others can write"},
      {"others, root itself", [&](const fs::path& r) { folder(r / "Library", 0755, 4242); }, "", false},
      {std::string(300, 'n'), [](const fs::path&) {}, "", true, "cannot inspect "},
  };
  for (const Case& c : cases) {
    const fs::path root = base / c.name;
    c.make(root);
    auto argv = args(readable, std::string(32, '0'), 100);
    argv[1] = "--system-root=" + root.string();
    argv[2] = QUILLO_BUNDLE_DIR "/Contents/Resources/install.sh";
    std::vector<std::pair<std::string, std::string>> environment;
    if (c.pkexec) environment.emplace_back("PKEXEC_UID", "65534");
    const HelperRun r = run(argv, environment);
    if (c.why.empty() && c.before.empty()) {
      EXPECT_EQ(r.status, quillo::kVerifiedInstallMismatch) << c.name << ": " << r.out;
    } else {
      EXPECT_EQ(r.status, 78) << c.name << ": the documented status";
      EXPECT_EQ(r.out, "quillo-install-helper: the system root " + root.string() +
                           " is open to other users: " + c.before + root.string() + c.why + "\n")
          << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(base / "sound/Library/Input Methods/Quillo.app"));
}

}  // namespace
