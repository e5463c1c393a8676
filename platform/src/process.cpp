/*
 * Implements the process helpers with fork and execvpe. spawnProcess builds every argv and
 * environment pointer before fork, opens close-on-exec pipes (the report pipe, plus stdout and
 * stderr pipes when asked) and, in the child, only redirects streams, changes folder, marks every
 * descriptor from 3 up close-on-exec and execs. A failed step writes errno into the report pipe
 * and exits with 127. The parent reads that pipe: end of file means the exec happened, a whole int
 * means it failed, and that child is reaped. Pipe closes every end it still holds when it goes out
 * of scope, so an early return leaves no pipe end open.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quillo {
namespace {

// Owns both ends of one pipe; release() hands an end out so the destructor no longer closes it.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() { closeBoth(); }
  // pipe2 sets O_CLOEXEC atomically, so a fork and exec on another thread never inherits these
  // ends.
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
  void closeBoth() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  int release(int i) {
    int fd = fds[i];
    fds[i] = -1;
    return fd;
  }
};

// The child's environment: ours with `overrides` set. Built before fork,
// since the child of a threaded process may only call async-signal-safe code.
std::vector<std::string> buildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      // An entry is dropped only when the name is followed directly by '=': override "PATH" drops
      // "PATH=/bin" but keeps "PATHEXT=x". Overrides are then appended in their own order.
      if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
          entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into `strings`, which must outlive them and stay unchanged; the trailing
// nullptr ends the array as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> ptrs;
  ptrs.reserve(strings.size() + 1);
  for (auto& s : strings) ptrs.push_back(s.data());
  ptrs.push_back(nullptr);
  return ptrs;
}

// errno is saved before write can change it; _exit skips atexit handlers and stdio flushing in the
// child.
[[noreturn]] void childFail(int reportFd) {
  const int err = errno;
  ssize_t ignored = ::write(reportFd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::error_code spawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options,
                             Spawned& out) {
  // An empty program name is refused as invalid_argument before anything is opened.
  if (argv.empty() || argv[0].empty()) return std::make_error_code(std::errc::invalid_argument);
  // Copied because pointers() needs mutable strings to hand their data() to exec.
  std::vector<std::string> args = argv;
  auto argPtrs = pointers(args);
  std::vector<std::string> env = buildEnvironment(options.environment);
  auto envPtrs = pointers(env);

  Pipe report, output, error;
  if (!report.open()) return {errno, std::generic_category()};
  if (options.captureOutput && !output.open()) return {errno, std::generic_category()};
  if (options.captureError && !error.open()) return {errno, std::generic_category()};
  // Taken before fork, so the child only reads an existing pointer.
  const char* cwd = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  const pid_t pid = ::fork();
  if (pid < 0) return {errno, std::generic_category()};
  if (pid == 0) {
    // Child: async-signal-safe calls only.
    if (options.nullInput) {
      int devNull = ::open("/dev/null", O_RDONLY);
      if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) childFail(report.fds[1]);
    }
    // dup2 clears close-on-exec on the new descriptor, so the pipe end survives exec as stdout
    // while the original ends close.
    if (options.captureOutput && ::dup2(output.fds[1], STDOUT_FILENO) < 0) childFail(report.fds[1]);
    if (options.captureError && ::dup2(error.fds[1], STDERR_FILENO) < 0) childFail(report.fds[1]);
    if (cwd && ::chdir(cwd) != 0) childFail(report.fds[1]);
    // The program gets its standard streams and nothing else we hold (a
    // library's socket, our /dev/null); the report pipe closes on exec too.
    // Kernels before 5.11 refuse the flag and pass on what we hold, as before.
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvpe(argPtrs[0], argPtrs.data(), envPtrs.data());
    // Reached only when execvpe returned, that is, failed.
    childFail(report.fds[1]);
  }

  // Parent: the report pipe closes on a successful exec (O_CLOEXEC) or
  // carries the child's errno.
  ::close(report.release(1));
  // The parent's write end is closed first; otherwise read would never see end of file. The read
  // then blocks until the child's exec closes the last write end (0 bytes) or the child writes its
  // errno.
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(report.fds[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  // A whole int means a child step failed; the child is reaped so it does not stay a zombie.
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    (void)waitForExit(pid);
    return {childErrno, std::generic_category()};
  }
  // `out` is written only on success, so a failed start leaves the caller's value as it was.
  out = Spawned{};
  out.pid = pid;
  if (options.captureOutput) {
    ::close(output.release(1));
    out.outputFd = output.release(0);
  }
  if (options.captureError) {
    ::close(error.release(1));
    out.errorFd = error.release(0);
  }
  return {};
}

std::optional<int> waitForExit(pid_t pid) {
  // waitpid reads 0 and negative pids as process groups or any child, so they are refused.
  if (pid <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Failure, or a pid other than the one asked for, gives nothing.
  if (r != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signal maps to 128 + its number: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

std::string readAll(int fd) {
  std::string text;
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // 0 is end of file and any other error stops the loop; text read so far is kept.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

void readBoth(int outFd, std::string& out, int errFd, std::string& err) {
  // poll skips negative descriptors, so passing -1 for one of them reads only the other.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup also sets revents; the read then returns 0 and that descriptor is dropped.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Neither descriptor is closed here; the caller still owns both.
        fds[i].fd = -1;  // poll ignores negative descriptors
        continue;
      }
      sinks[i]->append(buf, static_cast<size_t>(n));
    }
  }
}

std::string shellQuote(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      // Each quote closes the quoted run, adds an escaped quote and reopens it: a'b c gives
      // 'a'\''b c'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string shellQuote(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line += ' ';
    line += shellQuote(a);
  }
  return line;
}

}  // namespace quillo
