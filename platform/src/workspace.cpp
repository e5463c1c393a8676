/*
 * Finds running applications by walking /proc and launches bundle executables as detached
 * processes. Every /proc entry passes through forEachSessionProcess, which applies a
 * caller-supplied test on the executable path, then requires our real uid, then requires the same
 * session bus address as ours. runningApplications and restartSystemAgent supply that test and the
 * action taken on each match. openApplication resolves the executable with bundleExecutablePath,
 * checks it can be executed, and runs launchDetached on a global queue. It then passes nullopt on
 * success, or a message on failure, to the completion on that queue's thread.
 */
#include "platform/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/bundle.h"
#include "platform/dispatch.h"
#include "platform/folders.h"
#include "platform/process.h"

extern char** environ;

namespace quillo {
namespace {

// Both our environment and each process's are searched for this variable. A process without it
// matches only when ours is unset too, since both then read as empty.
constexpr std::string_view kSessionVariable = "DBUS_SESSION_BUS_ADDRESS";

// Empty when unreadable. A process may end while its /proc files are read;
// the read then fails (ESRCH), which a stream would throw.
std::string readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text = readAll(fd);
  ::close(fd);
  return text;
}

// The real user id from /proc/<pid>/status; nothing when unreadable.
std::optional<uid_t> realUid(const std::string& procDir) {
  std::istringstream status(readFile(procDir + "/status"));
  for (std::string line; std::getline(status, line);) {
    // rfind at position 0 only tests the prefix. The first number after "Uid:" is the real id; the
    // ids that follow it on the line are not read.
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long uid = -1;
      if (fields >> uid && uid >= 0) return static_cast<uid_t>(uid);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The session bus address in a NUL-separated environment block; empty when unset.
std::string sessionOf(const std::string& environBlock) {
  // Matching the name together with "=" keeps a longer variable that shares the prefix from
  // matching.
  const std::string prefix = std::string(kSessionVariable) + "=";
  size_t start = 0;
  while (start < environBlock.size()) {
    // A last entry without a closing NUL is still read to the end of the block: for
    // "A=1\0DBUS_SESSION_BUS_ADDRESS=x", find gives npos, end becomes the size, and "x" is
    // returned.
    size_t end = environBlock.find('\0', start);
    if (end == std::string::npos) end = environBlock.size();
    if (environBlock.compare(start, prefix.size(), prefix) == 0) {
      return environBlock.substr(start + prefix.size(), end - start - prefix.size());
    }
    start = end + 1;
  }
  return {};
}

std::string ourSession() {
  const char* value = std::getenv(std::string(kSessionVariable).c_str());
  return value ? value : "";
}

std::optional<std::string> executableOf(const std::string& procDir) {
  char buf[4096];
  // readlink writes no terminator, so the string is built from the returned length n.
  const ssize_t n = ::readlink((procDir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to the link of a removed or replaced binary. Stripping it lets
  // path tests still match the original location.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// The pointers refer into `strings`, which must outlive them and must not be resized. The trailing
// nullptr ends the array as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  for (auto& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// Forks twice so that the program is nobody's child here and never a zombie
// of ours; exec's errno comes back through a close-on-exec pipe.
std::optional<std::string> launchDetached(std::vector<std::string> argv) {
  // Built before forking, so the child of a possibly multi-threaded process need not allocate
  // before execve.
  auto argPtrs = pointers(argv);
  int report[2];
  // Close-on-exec means a successful exec closes the program's write end, so the parent's read
  // sees end of file instead of an errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::string("fork: ") + std::strerror(err);
  }
  // The middle process becomes a session leader, forks the program and exits at once, so the
  // program is reparented rather than left to us.
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t program = ::fork();
    // The middle process exits 1 when the second fork fails, which the parent reports as "fork
    // failed". Otherwise it exits 0 without waiting for the program.
    if (program != 0) ::_exit(program < 0 ? 1 : 0);
    // The blocked set inherited from the forking thread would also survive exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A signal we ignore (as a shell's background job ignores SIGINT and
    // SIGQUIT) would stay ignored across exec.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // The program's standard streams go to /dev/null rather than ours; if the open fails, they
    // stay inherited.
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, 0);
      ::dup2(devNull, 1);
      ::dup2(devNull, 2);
      // devNull is kept when it landed on 0, 1 or 2 itself.
      if (devNull > 2) ::close(devNull);
    }
    // Nothing of ours but the report pipe (closed by exec) reaches the program.
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    ::execve(argPtrs[0], argPtrs.data(), environ);
    // Reached only when execve failed.
    const int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps only the middle process, which exits right after its fork. Retried on EINTR.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childErrno = 0;
  ssize_t n;
  // The read blocks until the program either execs (its write end closes, giving 0) or writes
  // exec's errno and exits.
  while ((n = ::read(report[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // A full errno means exec failed, and this is reported ahead of the middle process's status.
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    return "cannot execute " + argv[0] + ": " + std::strerror(childErrno);
  }
  // A nonzero exit means the second fork failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string("fork failed");
  return std::nullopt;
}

// Calls `visit(pid, executable)` for every other process of this session
// whose executable `wanted` accepts; the cheap test on the path runs before
// the session is read.
template <typename Wanted, typename Visit>
void forEachSessionProcess(Wanted wanted, Visit visit) {
  // An unreadable /proc yields no visits.
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const pid_t self = ::getpid();
  const uid_t uid = ::getuid();
  const std::string session = ourSession();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Rejects names that are not wholly numeric, such as "self", and rejects our own pid.
    if (*entry->d_name == '\0' || *end != '\0' || pid <= 0 || pid == self) continue;
    const std::string dir = std::string("/proc/") + entry->d_name;
    const auto exe = executableOf(dir);
    if (!exe || !wanted(*exe)) continue;
    // An unreadable status gives nullopt, which never equals uid, so the process is skipped.
    if (realUid(dir) != uid) continue;
    // An unreadable environ reads as empty and matches only when our own session is unset.
    if (sessionOf(readFile(dir + "/environ")) != session) continue;
    visit(static_cast<pid_t>(pid), *exe);
  }
  ::closedir(proc);
}

}  // namespace

// True only when the signal was sent; it does not wait for the process to end.
bool RunningApplication::terminate() const { return ::kill(pid_, SIGTERM) == 0; }

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) {
  std::vector<RunningApplication> found;
  forEachSessionProcess(
      [&](const std::string& exe) {
        const auto bundlePath = Bundle::enclosingBundlePath(exe);
        return bundlePath && Bundle(*bundlePath).bundleIdentifier() == bundleIdentifier;
      },
      [&](pid_t pid, const std::string& exe) {
        // The path test has already found an enclosing bundle for this same exe, so the lookup is
        // repeated here rather than kept.
        found.emplace_back(pid, bundleIdentifier, *Bundle::enclosingBundlePath(exe));
      });
  return found;
}

// Returns how many matching processes were sent SIGKILL, or 0 when the system root is unknown or
// the name is empty.
int restartSystemAgent(std::string_view name) {
  const std::string root = folders::systemRoot();
  if (root.empty() || name.empty()) return 0;
  // The trailing slash keeps a sibling such as "/rootx" from matching root "/root".
  const std::string inside = root + "/";
  int signalled = 0;
  forEachSessionProcess(
      [&](const std::string& exe) {
        // Compares only the file name after the last slash: under root "/r", exe "/r/bin/agent"
        // matches name "agent".
        return exe.starts_with(inside) && std::string_view(exe).substr(exe.rfind('/') + 1) == name;
      },
      [&](pid_t pid, const std::string&) {
        if (::kill(pid, SIGKILL) == 0) ++signalled;
      });
  return signalled;
}

// Takes CFBundleExecutable when it is a bare name, else the bundle folder's name without ".app":
// "/Apps/Notes.app/" trims to "Notes.app", then "Notes", placed in executableFolder().
std::string bundleExecutablePath(const std::string& bundlePath) {
  const Bundle bundle(bundlePath);
  std::string name = bundle.infoString("CFBundleExecutable").value_or("");
  // A name containing '/' is not used, so the key cannot reach outside the executable folder.
  if (name.empty() || name.find('/') != std::string::npos) {
    std::string folder = bundlePath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    name = folder.substr(folder.find_last_of('/') + 1);
    if (name.ends_with(".app")) name.resize(name.size() - 4);
  }
  return bundle.executableFolder() + "/" + name;
}

// Returns at once. The path, the arguments and the completion are moved into a block on the
// default global queue.
void openApplication(const std::string& bundlePath, std::vector<std::string> arguments,
                     OpenApplicationCompletion completion) {
  Queue::global(Qos::Default)->async([bundlePath, arguments = std::move(arguments),
                                      completion = std::move(completion)] {
    const std::string program = bundleExecutablePath(bundlePath);
    std::optional<std::string> error;
    // errno from access gives the reason. Failures after this point come from launchDetached's
    // messages.
    if (::access(program.c_str(), X_OK) != 0) {
      error = "The application \"" + bundlePath + "\" cannot be opened: " + std::strerror(errno);
    } else {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      error = launchDetached(std::move(argv));
    }
    // A null completion is allowed; the outcome is then dropped.
    if (completion) completion(std::move(error));
  });
}

}  // namespace quillo
