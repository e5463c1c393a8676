/*
 * Runs the store tests' helper processes. The parent uses ChildProcess::spawn to fork and
 * re-execute the same binary with "--cask-child=<role>", talking to it over two pipes that become
 * the child's stdin and stdout. In the child, runChildIfRequested looks up the role that a
 * ChildRoleRegistrar static recorded, reads the CASK_* variables into this file's globals, then
 * runs the role. The role talks back through sendLine and receiveLine. Temporary directories are
 * kept in a set shared by all threads and removed at exit by the process that first recorded one.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "cask_internal.h"
#include "sys_calls.h"

extern char** environ;

namespace cask::testing {

namespace {

// A function-local static exists before first use, so registrars that run during static
// initialisation in other files can insert into it whatever order those files are initialised in.
std::map<std::string, ChildRole>& roles() {
  static std::map<std::string, ChildRole> registry;
  return registry;
}

std::string g_killPoint;
// Which hit of the kill point kills; 1 means the first.
int g_killHit = 1;
std::atomic<int> g_hits{0};
std::string g_hangPoint;
std::string g_limitPoint;
rlim_t g_limit = 0;

// Writes past the limit fail with EFBIG; SIGXFSZ would end the process.
void limitFileSize(std::string point) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit {};
  getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit changes; the hard limit is kept as getrlimit returned it.
  limit.rlim_cur = g_limit;
  setrlimit(RLIMIT_FSIZE, &limit);
  // Cleared so a later hit of the same point does not apply the limit and report it again.
  g_limitPoint.clear();
  sendLine("point " + point);
}

// CASK_FAIL_AT: the kind of call to fail, which one of them (counted from
// armFailure()) and the error.
std::string g_failKind;
int g_failAt = 0;
int g_failErrno = 0;
std::atomic<int> g_failCount{-1};  // -1: not armed

// An unknown kind matches no call, so its hook never fails anything; "sync" covers both fsync and
// msync.
bool isKind(const std::string& kind, sys::Call call) {
  using sys::Call;
  if (kind == "write") return call == Call::Pwrite;
  if (kind == "sync") return call == Call::Fsync || call == Call::Msync;
  if (kind == "unlink") return call == Call::Unlink;
  if (kind == "rename") return call == Call::Rename;
  if (kind == "truncate") return call == Call::Ftruncate || call == Call::Fallocate;
  return false;
}

// Returns 0 to let the call go ahead, or the errno to fail it with. Worked case for g_failAt = 2:
// armFailure sets the count to 0, the first matching call makes it 1 and passes, and the second
// makes it 2 and fails. Every later call goes past 2, so only one call fails.
int failHook(const sys::CallInfo& info) {
  if (g_failCount.load() < 0 || !isKind(g_failKind, info.call)) return 0;
  if (++g_failCount != g_failAt) return 0;
  sendLine("failed " + g_failKind + " " + std::to_string(g_failAt));
  return g_failErrno;
}

void testPointHook(const char* name) {
  if (!g_limitPoint.empty() && g_limitPoint == name) limitFileSize(name);
  // pause returns after any handled signal, so it loops until a signal ends the process.
  if (!g_hangPoint.empty() && g_hangPoint == name) {
    sendLine("hang");
    for (;;) pause();
  }
  // The hit count only rises when the name matches. With CASK_KILL_AT=p:3, the third hit of p
  // kills.
  if (!g_killPoint.empty() && g_killPoint == name && ++g_hits == g_killHit) {
    sendLine(std::string("point ") + name);
    // SIGKILL cannot be caught, so the process stops here as in a crash, with no handlers or
    // flushing.
    raise(SIGKILL);
  }
}

}  // namespace

// Registering a name twice keeps the later role.
ChildRoleRegistrar::ChildRoleRegistrar(const char* name, ChildRole role) { roles()[name] = role; }

ChildProcess ChildProcess::spawn(const std::string& role, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  int out[2];
  int in[2];
  // O_CLOEXEC keeps these ends out of any other program that is started. dup2 clears the flag on
  // the copies, so the child's stdin and stdout survive execve.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argvStrings = {"/proc/self/exe", "--cask-child=" + role};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // argv and envp are built before fork, so the child only calls dup2, execve and _exit.
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(in[0], STDIN_FILENO);
    execve("/proc/self/exe", argv.data(), envp.data());
    // _exit skips this process's atexit handlers and stdio flushing, which belong to the parent's
    // copy of the state.
    _exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  ChildProcess child;
  child.pid_ = pid;
  child.fromChild_ = out[0];
  child.toChild_ = in[1];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      fromChild_(other.fromChild_),
      toChild_(other.toChild_),
      buffered_(std::move(other.buffered_)),
      reaped_(other.reaped_),
      status_(other.status_) {
  // -1 makes the moved-from destructor kill nothing and close nothing.
  other.pid_ = -1;
  other.fromChild_ = -1;
  other.toChild_ = -1;
}

ChildProcess::~ChildProcess() {
  // kill also reaps the child, so no zombie is left behind.
  if (pid_ > 0 && !reaped_) kill();
  if (fromChild_ >= 0) ::close(fromChild_);
  if (toChild_ >= 0) ::close(toChild_);
}

// Bytes after a newline stay in buffered_ for the next call. At EOF, a last line with no newline
// is not returned.
std::optional<std::string> ChildProcess::readLine() {
  for (;;) {
    if (const size_t newline = buffered_.find('\n'); newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    char chunk[4096];
    const ssize_t got = read(fromChild_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<size_t>(got));
  }
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(toChild_, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    // A failed write gives up silently. Because test_main ignores SIGPIPE, a dead child gives an
    // error here instead of ending the parent.
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

void ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  wait();
}

int ChildProcess::wait() {
  if (reaped_) return status_;
  // Only EINTR is retried. Any other failure still marks the child as reaped.
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status_;
}

void sendLine(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

// Reads one byte at a time, so nothing past the newline is taken from stdin. At EOF, a partial
// line is returned; an empty one is returned as nothing.
std::optional<std::string> receiveLine() {
  std::string line;
  char c;
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line += c;
  }
}

void installTestPointsFromEnvironment() {
  if (const char* kill = std::getenv("CASK_KILL_AT")) {
    std::string setting = kill;
    if (const size_t colon = setting.find(':'); colon != std::string::npos) {
      // atoi returns 0 for a missing number, and the hit count starts at 1, so CASK_KILL_AT=p:x
      // never kills.
      g_killHit = std::atoi(setting.c_str() + colon + 1);
      setting.resize(colon);
    }
    g_killPoint = setting;
  }
  if (const char* hang = std::getenv("CASK_HANG_AT")) g_hangPoint = hang;
  if (const char* limit = std::getenv("CASK_LIMIT_AT")) {
    const std::string setting = limit;
    const size_t colon = setting.find(':');
    // For example, "sync:4096" sets a limit of 4096 bytes at the point "sync".
    g_limit = std::strtoull(setting.c_str() + colon + 1, nullptr, 10);
    g_limitPoint = setting.substr(0, colon);
    // "start" is not a point the store reaches, so the limit applies at once.
    if (g_limitPoint == "start") limitFileSize(g_limitPoint);
  }
  if (!g_killPoint.empty() || !g_hangPoint.empty() || !g_limitPoint.empty()) {
    // The hook is set only when some point is configured.
    detail::g_testPointHook = &testPointHook;
  }
  if (const char* fail = std::getenv("CASK_FAIL_AT")) {
    const std::string setting = fail;
    const size_t first = setting.find(':');
    const size_t second = setting.find(':', first + 1);
    g_failKind = setting.substr(0, first);
    g_failAt = std::atoi(setting.c_str() + first + 1);
    const std::string error = setting.substr(second + 1);
    // Any value other than ENOSPC gives EIO.
    g_failErrno = error == "ENOSPC" ? ENOSPC : EIO;
    // The hook is in place, but the count stays at -1 until armFailure, so calls made during setup
    // never fail.
    sys::g_hook = &failHook;
  }
}

void armFailure() { g_failCount = 0; }
void disarmFailure() { g_failCount = -1; }

namespace {

std::mutex g_tempDirsMutex;
std::set<std::string> g_tempDirs;  // Guarded by g_tempDirsMutex.
pid_t g_tempDirsOwner = 0;

// Whatever a test did not remove itself (a failed assertion, a fixture that
// keeps stores open across tests) goes when the process exits.
void removeLeftoverTempDirs() {
  std::lock_guard<std::mutex> lock(g_tempDirsMutex);
  // A forked child inherits the set and the atexit handler. The pid check keeps it from deleting
  // the parent's directories.
  if (getpid() != g_tempDirsOwner) return;
  for (const std::string& dir : g_tempDirs) {
    std::error_code error;
    std::filesystem::remove_all(dir, error);
  }
  g_tempDirs.clear();
}

}  // namespace

std::string makeTempDir(const std::string& name) {
  // The counter separates calls within a process, and the pid separates processes.
  static std::atomic<int> counter{0};
  const char* base = std::getenv("QUILLO_TEST_TMP");
  std::string root = base != nullptr ? base : "/tmp";
  mkPath(root);
  std::string flat = name;  // parameterised test names hold "/"
  std::replace(flat.begin(), flat.end(), '/', '_');
  const std::string path = root + "/cask-" + flat + "-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter.fetch_add(1));
  std::error_code error;
  // Removes anything left at this path by an earlier process that had the same pid.
  std::filesystem::remove_all(path, error);
  if (!mkPath(path)) throw std::runtime_error("cannot create " + path);
  std::lock_guard<std::mutex> lock(g_tempDirsMutex);
  // Registers the exit handler once per process; a forked process that calls this registers one
  // for itself.
  if (g_tempDirsOwner != getpid()) {
    g_tempDirsOwner = getpid();
    std::atexit(removeLeftoverTempDirs);
  }
  g_tempDirs.insert(path);
  return path;
}

void removeTempDir(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::lock_guard<std::mutex> lock(g_tempDirsMutex);
  g_tempDirs.erase(path);
}

bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// For example, "exit 3" or "signal " followed by the system's name for the signal.
std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Returns -1 when this is not a child run, so main goes on to the tests, and 126 for an unknown
// role. For "--cask-child=appender x", the role is "appender" and its args are {"x"}.
int runChildIfRequested(int argc, char** argv) {
  constexpr std::string_view kFlag = "--cask-child=";
  if (argc < 2 || std::string_view(argv[1]).substr(0, kFlag.size()) != kFlag) return -1;
  const std::string role(std::string_view(argv[1]).substr(kFlag.size()));
  const auto found = roles().find(role);
  if (found == roles().end()) return 126;
  // Test points are installed only in the child and before the role runs, so they catch its first
  // calls.
  installTestPointsFromEnvironment();
  return found->second(std::vector<std::string>(argv + 2, argv + argc));
}

}  // namespace cask::testing
