/*
 * Integration tests that run a whole install through the view model. A loopback HTTP server
 * announces a package and its MD5, then serves it; the download manager fetches and checks the
 * package, and the privileged step runs the bundle's install helper and install.sh into a per-test
 * system root. SetUp points the folders module at a fresh root and fixes the reported OS version,
 * and TearDown resets each hook the tests set. run() builds new managers and a new view model on
 * each call, gathers the reported states under a mutex, and pumps the main loop until a fail or
 * success arrives. Two tests run this binary again as a child, and they tell parent from child by
 * effective uid or by an environment variable.
 */
#include "installer/installer_main_window_view_model.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "installer/md5.h"
#include "loopback_http_server.h"
#include "platform/dispatch.h"
#include "platform/folders.h"
#include "platform/privileged.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace privileged = quillo::privileged;
using VM = quillo::InstallerMainWindowViewModel;
using State = VM::InstallState;
using Error = VM::InstallError;
using Reason = VM::InstallErrorDownloadErrorReason;

// The package's name as the server announces it: blanks and quotes, percent-encoded.
constexpr const char* kPackagePath = "/pkg/Quillo%20it%27s%20%22new%22.zip";
// The decoded last segment of kPackagePath (%20 is a blank, %27 a quote, %22 a double quote);
// downloaded() expects the package to be saved under this name.
constexpr const char* kPackageName = "Quillo it's \"new\".zip";

// This test program, run again with `environment` for the test `name` alone;
// its exit status.
quillo::Spawned runThisTest(const std::string& name, std::vector<std::string> before,
                            std::vector<std::pair<std::string, std::string>> environment) {
  // /proc/self/exe resolves to this test binary, so the child runs the same tests. It is appended
  // after `before`, so a wrapper such as setpriv launches it.
  before.push_back(fs::read_symlink("/proc/self/exe").string());
  // The filter selects a single test, so the child's report concerns that one test only.
  before.push_back("--gtest_filter=InstallRunTest." + name);
  quillo::Spawned p;
  // The tests treat a false return from spawnProcess as a started process. Output is captured so
  // the caller can read the child's gtest report from outputFd.
  EXPECT_FALSE(quillo::spawnProcess(before, {.environment = std::move(environment), .captureOutput = true}, p));
  return p;
}

// The install helpers running for the system root `root`.
std::vector<pid_t> helpersFor(const fs::path& root) {
  std::vector<pid_t> found;
  // cmdline holds the arguments, each ended by NUL. Searching for NUL + wanted + NUL matches a
  // whole later argument only, so a root "/x/root" does not match "--system-root=/x/root2".
  const std::string wanted = "--system-root=" + root.string();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    // (A process that ends meanwhile reads as nothing.)
    const int fd = ::open((it->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // A process that exited after the listing, or a /proc entry that is no process, fails to open
    // and is skipped.
    if (fd < 0) continue;
    const std::string line = quillo::readAll(fd);
    ::close(fd);
    // The argument must follow a NUL, so argv[0] itself never matches.
    if (line.find(std::string(1, '\0') + wanted + '\0') != std::string::npos) {
      found.push_back(std::stoi(it->path().filename().string()));
    }
  }
  return found;
}

class InstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the name gives a re-run child its own dir_. The parent removes that folder itself
    // after a SIGKILL, because the child's TearDown never runs.
    dir_ = fs::path(::testing::TempDir()) /
           ("run-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears anything an earlier run with the same pid and name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A root of the test user's own: the user administers it, as root or not.
    fs::create_directories(dir_ / "system root");
    // installed() and the helper's --system-root argument both derive from this root.
    quillo::folders::setSystemRoot((dir_ / "system root").string());
    // 14.0.0 is above the 13.0 boundary tested below, so by default the task runner path is taken,
    // not the administrator shell.
    quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{14, 0, 0});
    const std::string zip = std::string(QUILLO_FIXTURES_DIR) + "/Quillo.zip";
    // The MD5 is taken from the fixture itself, so the check passes unless a test serves another
    // package or checksum.
    serveInfo(*quillo::md5HexOfFile(zip));
    server_.route(kPackagePath, {.bodyFile = zip});
    resources_ = fs::path(QUILLO_BUNDLE_DIR) / "Contents/Resources";
    helper_ = fs::path(QUILLO_BUNDLE_DIR) / "Contents/MacOS/quillo-install-helper";
    // The download folder's name holds a blank and quotes, so any quoting of the package path is
    // exercised.
    downloads_ = dir_ / "downloads 'q'";
  }
  void TearDown() override {
    // Each hook goes back to its default, so a cancel or a fallback set by one test never reaches
    // the next.
    privileged::setAuthorizationPromptForTesting(nullptr);
    privileged::setExecuteWithPrivilegesAvailableForTesting(std::nullopt);
    privileged::setAdministratorPromptProgramForTesting("");
    // Drops work still queued on the main loop from this test's runs.
    quillo::mainPlainLoop().clear();
    quillo::folders::setSystemRoot("");
    quillo::sysinfo::setOperatingSystemVersion(std::nullopt);
    fs::remove_all(dir_);
  }
  void serveInfo(const std::string& md5) {
    // The JSON is built by concatenation. The URL's path is percent-encoded, so its quotes cannot
    // end the JSON string early.
    server_.route("/info", {.body = R"({"zip_download_url":")" + server_.url(kPackagePath) +
                                    R"(","zip_download_md5":")" + md5 + R"(","zip_version":"3.2.0.1"})"});
  }
  // A resource folder (its name has blanks and quotes) holding this install.sh.
  void useScript(const std::string& body) {
    // Replaces resources_, so every later run() in the test passes this folder as resourcePath.
    resources_ = dir_ / "Resources it's \"x\"";
    fs::create_directories(resources_);
    std::ofstream(resources_ / "install.sh") << body;
  }
  // A prompt program that notes its use in `marker`, then runs the command (or exits `status`).
  void usePrompt(const fs::path& marker, std::optional<int> status = std::nullopt) {
    const auto path = dir_ / "prompt";
    // The marker is appended, so each use adds a line. Without a status the prompt execs its
    // arguments, so the helper runs as this user; with a status it exits without running anything.
    std::ofstream(path) << "#!/bin/sh\necho used >> '" << marker.string() << "'\n"
                        << (status ? "exit " + std::to_string(*status) : "exec \"$@\"") << "\n";
    // Owner-only rwx: the program must be executable to be used as the prompt.
    fs::permissions(path, fs::perms::owner_all);
    privileged::setAdministratorPromptProgramForTesting(path.string());
  }
  // Runs one install to its end; the states in the order they arrived.
  std::vector<State> run() {
    // New managers and a new view model on each call keep one run's state out of the next, for
    // tests that call run() more than once.
    auto net = quillo::InstallerNetManager::create({.endpoint = server_.url("/info")});
    auto manager = quillo::InstallerZipDownloadManager::create(
        {.netManager = net, .downloadFolder = downloads_.string()});
    VM viewModel({.downloadManager = manager,
                  .resourcePath = resources_.string(),
                  .installHelperPath = helper_.string()});
    // The callback holds shared copies of the vector and the mutex, so both stay alive for as long
    // as the view model keeps the callback. The mutex is needed because reports may arrive from
    // other threads.
    auto states = std::make_shared<std::vector<State>>();
    auto mu = std::make_shared<std::mutex>();
    viewModel.installZpKB([states, mu](State s) {
      {
        std::lock_guard lock(*mu);
        states->push_back(s);
      }
      quillo::Queue::main()->async([] {});  // wakes the loop for reports from other threads
    });
    // runUntil returns false if 60 s pass without a final state; the predicate reads the states
    // under the same mutex.
    const bool ended = quillo::mainPlainLoop().runUntil(
        [&] {
          std::lock_guard lock(*mu);
          return !states->empty() && (states->back().kind() == State::Case::fail ||
                                      states->back().kind() == State::Case::success);
        },
        60s);
    EXPECT_TRUE(ended);
    std::lock_guard lock(*mu);
    return *states;
  }
  // The states without the progress reports, as text.
  static std::vector<std::string> milestones(const std::vector<State>& states) {
    std::vector<std::string> out;
    for (const auto& s : states) {
      // Progress states differ by their fraction from run to run, so leaving them out gives a
      // stable list to compare.
      if (s.kind() != State::Case::downLoading) out.push_back(s.description());
    }
    return out;
  }
  fs::path installed() const {
    return fs::path(quillo::folders::systemPath("/Library/Input Methods/Quillo.app"));
  }
  fs::path downloaded() const { return downloads_ / kPackageName; }
  // Packs `entries` of `work` into dir_/`name` (links kept as links).
  fs::path zip(const std::string& name, const fs::path& work,
               const std::vector<std::string>& entries) {
    // -y stores symlinks as links, not their targets. Entries are relative to `work`, the working
    // directory set below.
    std::vector<std::string> argv{"zip", "-q", "-r", "-y", (dir_ / name).string()};
    argv.insert(argv.end(), entries.begin(), entries.end());
    quillo::Spawned p;
    EXPECT_FALSE(quillo::spawnProcess(argv, {.workingDirectory = work.string()}, p));
    EXPECT_EQ(quillo::waitForExit(p.pid), 0);
    return dir_ / name;
  }
  // A package holding a Quillo.app with a manifest and one `marker` file.
  fs::path packApp(const std::string& name, const std::string& marker) {
    const auto work = dir_ / ("work-" + name);
    fs::create_directories(work / "Quillo.app/Contents");
    std::ofstream(work / "Quillo.app/Contents/Info.json") << "{}";
    std::ofstream(work / "Quillo.app/Contents" / marker) << marker;
    return zip(name, work, {"Quillo.app"});
  }
  // Serves `package` as the one the install information announces.
  void servePackage(const fs::path& package) {
    server_.route(kPackagePath, {.bodyFile = package.string()});
    serveInfo(*quillo::md5HexOfFile(package.string()));
  }

  // Installs a bundle whose archive leaves it open to all, with a set-id
  // tool that belongs to `toolOwner` and `toolGroup`.
  void installLooseBundle(uid_t toolOwner, gid_t toolGroup) {
    const auto work = dir_ / "loose";
    const auto contents = work / "Quillo.app/Contents";
    fs::create_directories(contents / "MacOS");
    std::ofstream(contents / "Info.json") << "{}";
    std::ofstream(contents / "MacOS/tool") << "#!/bin/sh\n";
    ASSERT_EQ(::chmod((contents / "Info.json").c_str(), 0666), 0);
    ASSERT_EQ(::chmod((contents / "MacOS").c_str(), 0777), 0);
    // The chown comes before the chmod, because changing the owner can clear set-id bits; this way
    // the tool keeps 06777.
    ASSERT_EQ(::chown((contents / "MacOS/tool").c_str(), toolOwner, toolGroup), 0);
    ASSERT_EQ(::chmod((contents / "MacOS/tool").c_str(), 06777), 0);
    servePackage(zip("loose.zip", work, {"Quillo.app"}));
    ASSERT_EQ(milestones(run()).back(), "success");
  }
  // Every installed entry belongs to `owner` and `group`, and only the owner
  // may change it; nothing runs with other rights than its caller's.
  void expectInstalledOnlyWritableBy(uid_t owner, gid_t group) {
    ASSERT_TRUE(fs::exists(installed()));
    for (const auto& entry : fs::recursive_directory_iterator(installed())) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, owner) << entry.path();
      EXPECT_EQ(st.st_gid, group) << entry.path();
      // 07022 covers setuid, setgid, sticky, group-write and other-write. For example 0755 & 07022
      // is 0, while 0775 leaves 020 and fails.
      EXPECT_EQ(st.st_mode & 07022, 0u) << entry.path();
    }
  }

  fs::path dir_;
  fs::path resources_;
  fs::path helper_;
  fs::path downloads_;
  quillo::testing::LoopbackHttpServer server_;
};

TEST_F(InstallRunTest, RealRunDownloadsVerifiesAndInstallsTheBundle) {
  const auto states = run();
  // At least downLoadBegin, one progress report, installBegin and success.
  ASSERT_GE(states.size(), 4u);
  EXPECT_EQ(states.front(), State::downLoadBegin());
  EXPECT_EQ(states[1].kind(), State::Case::downLoading);
  double last = 0;
  for (const auto& s : states) {
    if (s.kind() != State::Case::downLoading) continue;
    EXPECT_GE(s.fraction(), last);
    last = s.fraction();
  }
  // The last progress report must be exactly 1.0, not merely close to it.
  EXPECT_EQ(last, 1.0);
  EXPECT_EQ(milestones(states), (std::vector<std::string>{"downLoadBegin", "installBegin", "success"}));
  EXPECT_TRUE(fs::is_regular_file(installed() / "Contents/Info.json"));
  EXPECT_TRUE(fs::is_regular_file(installed() / "Contents/MacOS/QuilloSettings.app/Contents/MacOS/QuilloSettings"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "downloads 'q'" / kPackageName)) << "the package stays";
}

TEST_F(InstallRunTest, ReinstallReplacesTheInstalledBundle) {
  fs::create_directories(installed() / "Contents");
  std::ofstream(installed() / "Contents/stale") << "old";
  EXPECT_EQ(milestones(run()).back(), "success");
  EXPECT_FALSE(fs::exists(installed() / "Contents/stale"));
  EXPECT_TRUE(fs::exists(installed() / "Contents/Info.json"));
}

TEST_F(InstallRunTest, ScriptRunsOnPrivateCopiesOfItselfAndThePackage) {
  // The resource folder's name has blanks and quotes; the script notes what it was given.
  const auto args = dir_ / "args";
  // The script writes its own path ($0) and the package path ($1), one per line, then copies the
  // package so it can be compared after the run.
  useScript("printf '%s\\n' \"$0\" \"$1\" > '" + args.string() + "'\ncp \"$1\" '" +
            (dir_ / "seen.zip").string() + "'\n");
  EXPECT_EQ(milestones(run()).back(), "success");
  std::ifstream in(args);
  std::string script, package;
  std::getline(in, script);
  std::getline(in, package);
  EXPECT_EQ(fs::path(script).parent_path(), fs::path(package).parent_path());
  // Both files sit in one folder that is not the resource folder, so the script ran from a copy,
  // next to a copy of the package.
  EXPECT_NE(fs::path(script).parent_path(), resources_);
  EXPECT_EQ(quillo::md5HexOfFile((dir_ / "seen.zip").string()),
            quillo::md5HexOfFile(downloaded().string()));
  EXPECT_FALSE(fs::exists(fs::path(script).parent_path())) << "the private folder is removed";
}

// Another process of the same user renames a different archive over the
// verified package between the check and root's unpacking.
TEST_F(InstallRunTest, ArchiveSwappedInAfterTheCheckIsNeverInstalled) {
  const auto forged = packApp("forged.zip", "forged");
  // The hook runs at authorization, after the download check and before the privileged step, and
  // replaces the verified file in place.
  privileged::setAuthorizationPromptForTesting([&](const std::string&) {
    quillo::Spawned mover;
    EXPECT_FALSE(
        quillo::spawnProcess({"/bin/mv", "-f", forged.string(), downloaded().string()}, {}, mover));
    EXPECT_EQ(quillo::waitForExit(mover.pid), 0);
    return privileged::kErrAuthorizationSuccess;
  });
  // The swap must end as an install error, and nothing from the forged package may appear in the
  // root.
  EXPECT_EQ(milestones(run()),
            (std::vector<std::string>{"downLoadBegin", "installBegin", "fail(installError)"}));
  EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(InstallRunTest, InstalledBundleBelongsToRootAndIsClosedToOthers) {
  // Giving the tool to uid and gid 4242 needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root; a user's own root: UserOwnedRootIsInstalledAsItsOwner";
  installLooseBundle(4242, 4242);
  expectInstalledOnlyWritableBy(0, 0);
}

// Not root, on a root of one's own: no prompt, and the bundle is the user's.
// Root runs this test again as a user whose group id is not its user id.
TEST_F(InstallRunTest, UserOwnedRootIsInstalledAsItsOwner) {
  if (::geteuid() == 0) {
    // The child's home is owned by uid 65534 with gid 4242 and closed to others, so only the child
    // can use it for its temp folders. Because the ids differ, a mix-up of group and user shows.
    const fs::path home = fs::path("/tmp") / ("quillo-user-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 4242), 0);
    fs::permissions(home, fs::perms::owner_all);
    // setpriv sets the real and effective ids and clears supplementary groups. The environment
    // sends the child's TempDir and home into the folder it can write.
    quillo::Spawned user = runThisTest("UserOwnedRootIsInstalledAsItsOwner",
                                       {"setpriv", "--reuid=65534", "--regid=4242", "--clear-groups"},
                                       {{"TMPDIR", home.string()}, {"TEST_TMPDIR", home.string()},
                                        {"HOME", home.string()}, {"XDG_RUNTIME_DIR", home.string()}});
    const std::string said = quillo::readAll(user.outputFd);
    ::close(user.outputFd);
    EXPECT_EQ(quillo::waitForExit(user.pid), 0) << said;
    // An exit status of 0 alone would also come from a skipped test, so the report must show that
    // one test passed.
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
    fs::remove_all(home);
    return;
  }
  // On a user-owned root no prompt may run, so the marker must stay absent.
  usePrompt(dir_ / "prompt-used");
  installLooseBundle(::geteuid(), ::getegid());
  EXPECT_FALSE(fs::exists(dir_ / "prompt-used"));
  expectInstalledOnlyWritableBy(::geteuid(), ::getegid());
}

// An installer killed (SIGKILL) while root's step runs does not decide how
// that step ends: it finishes (or leaves the root as it was), leaves no
// staging folder in the root nor in /var/tmp, and the next run starts clean.
TEST_F(InstallRunTest, InstallerKilledDuringThePrivilegedStepDecidesNothing) {
  const fs::path root = dir_ / "system root";
  const auto started = dir_ / "privileged step";
  // Only the re-run child sees this variable; it installs into the parent's root and is then
  // killed.
  if (const char* shared = std::getenv("QUILLO_KILLED_INSTALLER_ROOT")) {
    // The installer that is killed, installing into the killing test's root.
    quillo::folders::setSystemRoot(shared);
    const std::string mark = std::getenv("QUILLO_KILLED_INSTALLER_MARK");
    // The script creates the mark, sleeps half a second, then execs the real install.sh with the
    // same arguments. This gives the parent a window in which root's step has started and the
    // installer can be killed.
    useScript(": > '" + mark + "'\nsleep 0.5\nexec /bin/sh '" QUILLO_BUNDLE_DIR
              "/Contents/Resources/install.sh' \"$@\"\n");
    (void)run();
    return;
  }
  quillo::Spawned installer = runThisTest("InstallerKilledDuringThePrivilegedStepDecidesNothing", {},
                                          {{"QUILLO_KILLED_INSTALLER_ROOT", root.string()},
                                           {"QUILLO_KILLED_INSTALLER_MARK", started.string()}});
  ASSERT_GT(installer.pid, 0);
  // Polls every millisecond for up to 30 s, and checks once more after the deadline.
  const auto until = [](auto condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return condition();
  };
  const bool reached = until([&] { return fs::exists(started); });
  // The helpers are listed before the kill, because their pids are needed later to name their
  // staging folders in /var/tmp.
  std::vector<pid_t> helpers = helpersFor(root);
  ::kill(installer.pid, SIGKILL);
  ::close(installer.outputFd);
  (void)quillo::waitForExit(installer.pid);
  // The killed child's own dir_, named from its pid, which its TearDown never removed.
  fs::remove_all(fs::path(::testing::TempDir()) /
                 ("run-" + std::to_string(installer.pid) + "-InstallerKilledDuringThePrivilegedStepDecidesNothing"));
  ASSERT_TRUE(reached) << "root's step started";
  ASSERT_FALSE(helpers.empty());  // The helper, and its script's group leader.
  // Nothing stops the helpers; they must end on their own after the installer is gone.
  EXPECT_TRUE(until([&] { return helpersFor(root).empty(); })) << "root's step ends";
  const auto leftovers = [&] {
    std::vector<std::string> found;
    std::error_code ec;
    // Any entry starting with ".quillo-install." counts in both folders. "quillo-install.<pid>."
    // counts only for the helpers listed above; the break records each entry once.
    for (const auto& folder : {installed().parent_path(), fs::path("/var/tmp")}) {
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const pid_t helper : helpers) {
          if (name.starts_with(".quillo-install.") ||
              name.starts_with("quillo-install." + std::to_string(helper) + ".")) {
            found.push_back(it->path().string());
            break;
          }
        }
      }
    }
    return found;
  };
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // Either the step completed whole, or the root was left without a copy as before.
  EXPECT_TRUE(!fs::exists(installed()) || fs::is_regular_file(installed() / "Contents/Info.json"))
      << "the new copy whole, or none as before";
  // A fresh run into the same root must succeed despite the killed one.
  EXPECT_EQ(milestones(run()).back(), "success");
  EXPECT_TRUE(fs::is_regular_file(installed() / "Contents/MacOS/QuilloSettings.app/Contents/MacOS/QuilloSettings"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(InstallRunTest, ScriptExitingWithThreeIsAnInstallError) {
  // The script prints output and then fails with status 3; that must end as an install error and
  // not as success.
  useScript("echo 'half done'\nexit 3\n");
  EXPECT_EQ(milestones(run()),
            (std::vector<std::string>{"downLoadBegin", "installBegin", "fail(installError)"}));
}

TEST_F(InstallRunTest, MissingScriptIsAnInstallError) {
  // The folder does not exist, so there is no install.sh to run.
  resources_ = dir_ / "no resources";
  EXPECT_EQ(milestones(run()).back(), "fail(installError)");
}

TEST_F(InstallRunTest, CancelledAuthorizationIsAnInstallCancel) {
  // A cancel at authorization must end the run without falling back to the prompt program.
  privileged::setAuthorizationPromptForTesting([](const std::string&) {
    return privileged::kErrAuthorizationCanceled;
  });
  usePrompt(dir_ / "prompt-used");
  EXPECT_EQ(milestones(run()).back(), "fail(installCancel)");
  EXPECT_FALSE(fs::exists(dir_ / "prompt-used")) << "a cancel does not fall back";
  EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(InstallRunTest, RunnerLaunchFailureFallsBackToTheAdministratorShell) {
  // A denied authorization falls back to the administrator shell, whose marker proves it ran.
  privileged::setAuthorizationPromptForTesting([](const std::string&) {
    return privileged::kErrAuthorizationDenied;
  });
  usePrompt(dir_ / "prompt-used");
  EXPECT_EQ(milestones(run()).back(), "success");
  EXPECT_TRUE(fs::exists(dir_ / "prompt-used"));
  EXPECT_TRUE(fs::exists(installed() / "Contents/Info.json"));
}

TEST_F(InstallRunTest, BeforeVersion13OrWithoutTheRunnerTheShellIsUsed) {
  for (bool oldSystem : {true, false}) {
    SCOPED_TRACE(oldSystem ? "version 12" : "runner unavailable");
    if (oldSystem) {
      quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{12, 6, 0});
    } else {
      privileged::setExecuteWithPrivilegesAvailableForTesting(false);
    }
    // A separate marker for each iteration, so the second check cannot pass on the first
    // iteration's file.
    const auto marker = dir_ / (oldSystem ? "prompt-12" : "prompt-none");
    usePrompt(marker);
    EXPECT_EQ(milestones(run()).back(), "success");
    EXPECT_TRUE(fs::exists(marker));
  }
}

TEST_F(InstallRunTest, FromVersion13ZeroTheRunnerIsUsed) {
  // 13.0.0 exactly is the boundary: the runner is used there, and the prompt marker must stay
  // absent.
  quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{13, 0, 0});
  usePrompt(dir_ / "prompt-used");
  EXPECT_EQ(milestones(run()).back(), "success");
  EXPECT_FALSE(fs::exists(dir_ / "prompt-used"));
}

TEST_F(InstallRunTest, DismissedShellPromptIsAnInstallCancelAndAFailedOneAnError) {
  privileged::setExecuteWithPrivilegesAvailableForTesting(false);
  // The prompt exits with the dismissed status without running the helper, which must read as a
  // cancel.
  usePrompt(dir_ / "prompt-used", privileged::kPromptDismissedExitStatus);
  EXPECT_EQ(milestones(run()).back(), "fail(installCancel)");
  // A prompt program that does not exist cannot start, which must read as an error.
  privileged::setAdministratorPromptProgramForTesting((dir_ / "no such prompt").string());
  EXPECT_EQ(milestones(run()).back(), "fail(installError)") << "a shell that cannot start is no success";
}

// No name can make root run anything but the helper: a bundle and a download
// folder whose names hold "=", blanks, a leading "-" and a newline install
// through either privileged path, and root is handed the helper itself.
TEST_F(InstallRunTest, OddFolderNamesInstallAndRootRunsOnlyTheHelper) {
  // A root of the test user's own: either path runs without a prompt, as any user.
  fs::create_directories(quillo::folders::systemRoot());
  // The name starts with "-" and holds "=", a blank and a newline, and the helper and script are
  // copied beneath it.
  const auto odd = dir_ / "-dl=1 x\ny";
  fs::create_directories(odd / "Bundle.app/Contents/MacOS");
  fs::create_directories(odd / "Bundle.app/Contents/Resources");
  fs::copy_file(helper_, odd / "Bundle.app/Contents/MacOS/quillo-install-helper");
  fs::copy_file(resources_ / "install.sh", odd / "Bundle.app/Contents/Resources/install.sh");
  helper_ = odd / "Bundle.app/Contents/MacOS/quillo-install-helper";
  resources_ = odd / "Bundle.app/Contents/Resources";
  downloads_ = odd / "downloads=1";
  const auto argv = dir_ / "argv";
  const auto prompt = dir_ / "prompt";
  // printf '%s\0' ends each argument with NUL, so the newline in the helper's path survives. The
  // file is rewritten on each use, and only the shell iteration uses this prompt.
  std::ofstream(prompt) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << argv.string() << "'\nexec \"$@\"\n";
  fs::permissions(prompt, fs::perms::owner_all);
  for (const bool throughPrompt : {false, true}) {
    SCOPED_TRACE(throughPrompt ? "administrator shell" : "task runner");
    fs::remove_all(installed());
    // The first iteration uses the task runner; the second disables it and installs the logging
    // prompt. An empty program resets the hook.
    privileged::setExecuteWithPrivilegesAvailableForTesting(!throughPrompt);
    privileged::setAdministratorPromptProgramForTesting(throughPrompt ? prompt.string() : "");
    EXPECT_EQ(milestones(run()).back(), "success");
    EXPECT_TRUE(fs::exists(installed() / "Contents/Info.json"));
  }
  std::ifstream in(argv);
  std::string first, second;
  std::getline(in, first, '\0');
  std::getline(in, second, '\0');
  // The prompt was handed the helper's own odd path first, then the system-root option, and
  // nothing else in front of them.
  EXPECT_EQ(first, helper_.string());
  EXPECT_EQ(second, "--system-root=" + quillo::folders::systemRoot());
}

TEST_F(InstallRunTest, DownloadFailuresEndTheRunWithTheirReasons) {
  serveInfo("00000000000000000000000000000000");
  // No installBegin follows, so a failed check ends the run before any privileged step.
  EXPECT_EQ(milestones(run()),
            (std::vector<std::string>{"downLoadBegin", "fail(downloadError(invalidPackage))"}));
  // A 404 for the install information ends the run as a network error.
  server_.route("/info", {.status = 404});
  EXPECT_EQ(milestones(run()).back(), "fail(downloadError(network))");
  EXPECT_FALSE(fs::exists(installed()));
}

// install.sh on its own: bad packages fail and leave the installed copy alone.
TEST_F(InstallRunTest, InstallScriptRefusesBadPackagesAndKeepsTheInstalledCopy) {
  fs::create_directories(installed() / "Contents");
  std::ofstream(installed() / "Contents/Info.json") << "{}";
  const auto work = dir_ / "work";
  fs::create_directories(work / "Other.app");
  std::ofstream(work / "Other.app/x") << "x";
  fs::create_directories(work / "Quillo.app/Contents");
  fs::create_symlink("/etc", work / "Quillo.app/Contents/link");
  zip("other.zip", work, {"Other.app"});
  zip("link.zip", work, {"Quillo.app"});
  std::ofstream(dir_ / "garbage.zip") << "not a zip";
  // "missing.zip" is never created, so the script is also given a path that does not exist. It
  // runs directly, without privileges, with the root passed in QUILLO_SYSTEM_ROOT.
  for (const char* package : {"other.zip", "link.zip", "garbage.zip", "missing.zip"}) {
    quillo::Spawned p;
    ASSERT_FALSE(quillo::spawnProcess(
        {"/bin/sh", (fs::path(QUILLO_BUNDLE_DIR) / "Contents/Resources/install.sh").string(),
         (dir_ / package).string()},
        {.environment = {{"QUILLO_SYSTEM_ROOT", quillo::folders::systemRoot()}}}, p));
    EXPECT_NE(quillo::waitForExit(p.pid), 0) << package;
  }
  EXPECT_TRUE(fs::exists(installed() / "Contents/Info.json"));
  EXPECT_FALSE(fs::exists(installed() / "Contents/link"));
  std::vector<std::string> left;
  // Lists the folder holding Quillo.app, so staging folders left by any of the four runs would
  // show.
  for (const auto& e : fs::directory_iterator(installed().parent_path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Quillo.app"}) << "no staging folders left behind";
}

TEST(InstallStateTest, DescriptionsNameTheCaseAndPayload) {
  // The description names the case, followed by its payload in parentheses.
  EXPECT_EQ(State::downLoading(0.25).description(), "downLoading(0.25)");
  EXPECT_EQ(State::fail(Error::downloadError(Reason::lowDisk)).description(), "fail(downloadError(lowDisk))");
  EXPECT_EQ(State::fail(Error::installCancel()).description(), "fail(installCancel)");
  // Two fail states with different errors must compare unequal.
  EXPECT_NE(State::fail(Error::installError()), State::fail(Error::installCancel()));
}

}  // namespace
