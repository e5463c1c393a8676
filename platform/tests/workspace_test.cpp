// Restarting system agents: only this session's stand-ins inside the system
// root are signalled, never a host process that shares the name.
#include "platform/workspace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;

class SystemAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("agents-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "root/System/Library/CoreServices");
    fs::create_directories(dir_ / "host");
    quillo::folders::setSystemRoot((dir_ / "root").string());
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      (void)quillo::waitForExit(pid);
    }
    quillo::folders::setSystemRoot("");
    fs::remove_all(dir_);
  }

  // Starts a long sleep under `name` in `folder`; `session` replaces our bus address.
  pid_t start(const fs::path& folder, const std::string& name, const char* session = nullptr) {
    const fs::path program = folder / name;
    if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
    quillo::SpawnOptions options;
    if (session) options.environment = {{"DBUS_SESSION_BUS_ADDRESS", session}};
    quillo::Spawned child;
    EXPECT_FALSE(quillo::spawnProcess({program.string(), "600"}, options, child));
    // A failed start leaves -1, and kill(-1) in TearDown signals every process we may.
    if (child.pid > 0) running_.push_back(child.pid);
    return child.pid;
  }
  fs::path agents() const { return dir_ / "root/System/Library/CoreServices"; }
  // An application bundle in our folder with `info` as its manifest.
  fs::path bundle(const std::string& name, const std::string& info = "{}") const {
    const fs::path app = dir_ / (name + ".app");
    fs::create_directories(app / "Contents/MacOS");
    std::ofstream(app / "Contents/Info.json") << info;
    return app;
  }
  // Opens `app` and waits for the completion's answer.
  static std::optional<std::string> open(const fs::path& app, std::vector<std::string> arguments) {
    std::promise<std::optional<std::string>> answer;
    quillo::openApplication(app.string(), std::move(arguments),
                            [&](auto error) { answer.set_value(error); });
    return answer.get_future().get();
  }
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
  // Reaps `pid` and gives its exit status, or -1 when it still runs after
  // 10 s: a stand-in that was not signalled fails the test, not hangs it
  // (TearDown ends it).
  int exitStatus(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0 || (done < 0 && errno == EINTR)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (done != pid) return -1;
      std::erase(running_, pid);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    }
    return -1;
  }

  fs::path dir_;
  std::vector<pid_t> running_;
};

// Also when its program was replaced under it (an update), and also when
// neither it nor we have a session bus address.
TEST_F(SystemAgentTest, TheSessionsStandInInsideTheRootIsRestarted) {
  const pid_t agent = start(agents(), "TextInputMenuAgent");
  EXPECT_EQ(quillo::restartSystemAgent(quillo::kTextInputMenuAgent), 1);
  EXPECT_EQ(exitStatus(agent), 128 + SIGKILL);

  // Started, like us, with whatever bus this session has (a desktop's, or none).
  const pid_t replaced = start(agents(), "TextInputSwitcher");
  fs::remove(agents() / "TextInputSwitcher");
  EXPECT_EQ(quillo::restartSystemAgent(quillo::kTextInputSwitcher), 1);
  EXPECT_EQ(exitStatus(replaced), 128 + SIGKILL);

  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string ours = bus ? bus : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const pid_t busless = start(agents(), "pboard");
  EXPECT_EQ(quillo::restartSystemAgent(quillo::kPasteboardServer), 1);
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", ours.c_str(), 1);
  EXPECT_EQ(exitStatus(busless), 128 + SIGKILL);
}

TEST_F(SystemAgentTest, ProcessesOutsideTheRootOrTheSessionSurvive) {
  const pid_t host = start(dir_ / "host", "TextInputMenuAgent");
  const pid_t otherSession = start(agents(), "TextInputMenuAgent", "unix:path=/nonexistent/other-bus");
  const pid_t otherName = start(agents(), "TextInputSwitcherX");
  EXPECT_EQ(quillo::restartSystemAgent(quillo::kTextInputMenuAgent), 0);
  EXPECT_EQ(quillo::restartSystemAgent(quillo::kTextInputSwitcher), 0);
  EXPECT_TRUE(alive(host));
  EXPECT_TRUE(alive(otherSession));
  EXPECT_TRUE(alive(otherName));
}

TEST_F(SystemAgentTest, AnEmptyRootRestartsNothing) {
  const pid_t agent = start(agents(), "pboard");
  quillo::folders::setSystemRoot("");
  EXPECT_EQ(quillo::restartSystemAgent(quillo::kPasteboardServer), 0);
  EXPECT_TRUE(alive(agent));
}

// Agents that end while the scan reads their /proc files (a read then fails
// with ESRCH) are passed over; the scan never throws.
TEST_F(SystemAgentTest, AgentsEndingWhileTheyAreScannedArePassedOver) {
  const fs::path program = agents() / "TextInputMenuAgent";
  fs::copy_file("/bin/sleep", program);
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 6; ++i) {
    churn.emplace_back([&] {
      while (!stop) {
        quillo::Spawned child;
        if (quillo::spawnProcess({program.string(), "0"}, {}, child)) break;
        (void)quillo::waitForExit(child.pid);
      }
    });
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    EXPECT_NO_THROW((void)quillo::restartSystemAgent(quillo::kTextInputMenuAgent));
  }
  stop = true;
  for (auto& thread : churn) thread.join();
}

using ApplicationTest = SystemAgentTest;

// The program runs in a session of its own, nobody's child here, with its
// standard streams on /dev/null, no other descriptor of ours, and no signal
// blocked or ignored (it quits when asked to).
TEST_F(ApplicationTest, OpenedProgramIsDetachedAndInheritsOnlyNullStreams) {
  const fs::path app = bundle("Probe", R"({"CFBundleExecutable": "probe"})");
  fs::create_symlink("/bin/bash", app / "Contents/MacOS/probe");
  const fs::path report = dir_ / "report";
  int held[2];
  ASSERT_EQ(::pipe(held), 0);  // without O_CLOEXEC, as a careless library would
  const int high = ::fcntl(held[0], F_DUPFD, 100);  // Above the launch's own pipe.
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);  // The launching thread's mask comes from ours.
  ::pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  const auto usr1Handler = std::signal(SIGUSR1, SIG_IGN);
  // bash redirects in the command's child, so $$ lists the program's own
  // descriptors; its signal state is read without a child. It runs on until
  // the report is read: the launch's answer must not wait for the program.
  EXPECT_EQ(open(app, {"-c",
                       "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 > \"$0.part\"; "
                       "ls /proc/$$/fd >> \"$0.part\"; "
                       "while read -r l; do case $l in Sig[BI]*) echo \"$l\";; esac; done < "
                       "/proc/$$/status >> \"$0.part\"; "
                       "cut -d' ' -f4-6 /proc/$$/stat >> \"$0.part\"; "
                       "mv \"$0.part\" \"$0\"; for i in $(seq 60000); do [ -e \"$0\" ] || exit; "
                       "sleep 0.01; done",
                       report.string()}),
            std::nullopt);
  ::close(held[0]);
  ::close(held[1]);
  ::close(high);
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  std::signal(SIGUSR1, usr1Handler);
  for (int i = 0; i < 2000 && !fs::exists(report); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(report));
  std::ifstream in(report);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  const size_t ignoredAt = text.find("SigIgn:\t");
  EXPECT_EQ(text.substr(0, ignoredAt),
            "/dev/null\n/dev/null\n/dev/null\n0\n1\n2\nSigBlk:\t0000000000000000\n");
  unsigned long long ignored = 0;  // Bash ignores SIGQUIT itself.
  long parent = 0, group = 0, session = 0;
  std::istringstream(text.substr(ignoredAt + 8)) >> std::hex >> ignored >> std::dec >> parent >>
      group >> session;
  EXPECT_EQ(ignored & ~(1ULL << (SIGQUIT - 1)), 0u);
  fs::remove(report);
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(group, session) << "a session of its own";
  EXPECT_NE(session, ::getsid(0));
}

TEST_F(ApplicationTest, ProgramsThatCannotStartAreNamedInTheError) {
  const fs::path missing = bundle("Missing");
  EXPECT_EQ(open(missing, {}), "The application \"" + missing.string() +
                                   "\" cannot be opened: No such file or directory");
  const fs::path garbage = bundle("Garbage");
  std::ofstream(garbage / "Contents/MacOS/Garbage") << "not a program";
  fs::permissions(garbage / "Contents/MacOS/Garbage", fs::perms::owner_all);
  EXPECT_EQ(open(garbage, {}), "cannot execute " + (garbage / "Contents/MacOS/Garbage").string() +
                                   ": Exec format error");

  // Out of descriptors: no pipe to learn the outcome by, so nothing starts.
  const fs::path app = bundle("Runner");
  fs::copy_file("/bin/true", app / "Contents/MacOS/Runner");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::fcntl(0, F_DUPFD, 0);
  ::close(lowestFree);
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto error = open(app, {});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(error, "pipe: Too many open files");
}

TEST_F(ApplicationTest, ProgramOfABundleIsNamedByItsManifestOrItsFolder) {
  EXPECT_EQ(quillo::bundleExecutablePath(bundle("A", R"({"CFBundleExecutable": "Run"})").string()),
            (dir_ / "A.app/Contents/MacOS/Run").string());
  for (const char* info :
       {"{}", R"({"CFBundleExecutable": "../x"})", R"({"CFBundleExecutable": ""})"}) {
    EXPECT_EQ(
        fs::path(quillo::bundleExecutablePath(bundle("B", info).string() + "/")).lexically_normal(),
        dir_ / "B.app/Contents/MacOS/B")
        << info;
  }
}

// Only this session's copies are listed, by process id; terminate asks them to quit.
TEST_F(ApplicationTest, RunningApplicationsAreThisSessionsAndQuitOnRequest) {
  // Named after this process: a run of the other preset beside this one has its own.
  const std::string id = "org.example.runner" + std::to_string(::getpid());
  const fs::path app = bundle("Runner", R"({"CFBundleIdentifier": ")" + id + "\"}");
  const pid_t ours = start(app / "Contents/MacOS", "Runner");
  start(app / "Contents/MacOS", "Runner", "unix:path=/nonexistent/other-bus");
  start(dir_ / "host", "Runner");
  const auto openNow = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
  const auto before = openNow();
  const auto apps = quillo::runningApplications(id);
  EXPECT_EQ(openNow(), before) << "the scan closes what it read";
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].processIdentifier(), ours);
  EXPECT_EQ(apps[0].bundleIdentifier(), id);
  EXPECT_EQ(apps[0].bundlePath(), app.string());
  EXPECT_TRUE(apps[0].terminate());
  EXPECT_EQ(exitStatus(ours), 128 + SIGTERM);
  EXPECT_FALSE(apps[0].terminate()) << "gone";
}

}  // namespace
