// quillo-install-helper: the program the installer runs as root. It installs
// a private copy of the package, checked against the MD5 it is given, with a
// private copy of the install script (installer/verified_install.h).
//
//   quillo-install-helper --system-root=ROOT SCRIPT PACKAGE MD5 SIZE
//
// ROOT is the system root install.sh installs under (an absolute path), SIZE
// the verified package's size in bytes. Started by pkexec (for a user who
// is not root), it runs only the install.sh of its own bundle
// (Contents/Resources/install.sh beside Contents/MacOS/): the polkit action
// names this program, and a rule that lets users install without a password
// must not let them run scripts of their own as root. The package must then
// be a file the caller (PKEXEC_UID) can open and read themselves; anything
// else is refused as "cannot use this package", whatever the reason, so
// that no answer tells them about a file they cannot read.
//
// Started by pkexec as root, it also refuses a system root whose path someone
// other than root could change (`unsafeSystemRoot` below): whoever could
// would decide where root installs.
//
// Whoever starts it, it first sets what pkexec hands on from the caller
// (resource limits, interval timers, signal dispositions and mask) to its
// own choice, so that none of it can cut the install short: no timer
// runs, every signal is at its default (SIGPIPE and SIGTTOU ignored: a
// caller who stops reading must not end or stop it) and unblocked, and
// every limit that could end an install midway is raised to what an
// install needs (`takeLimits` below); where it may not be raised, nothing
// is done.
//
// --help (or -h) alone prints the usage and exits 0. Errors go to stdout,
// which the installer's task runner logs; the helper never waits on the
// caller's stdout or stderr (CallerOutput in installer/verified_install.h).
// Exit status: the script's, or 64 usage, 65 unusable script or package,
// 66 MD5 mismatch, 70 script not started, 71 a hard limit too low,
// 73 no private folder, 75 stopped by SIGTERM, SIGHUP or SIGINT, 78 system
// root open to other users.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "installer/verified_install.h"

namespace {

constexpr std::string_view kSystemRootOption = "--system-root=";

// The caller's timers and signal dispositions, which survive pkexec's exec,
// before anything else runs: an interval timer of theirs would end us with
// SIGALRM, SIGVTALRM or SIGPROF at a moment of their choosing. Setting a
// signal to be ignored also drops one already pending.
__attribute__((constructor(101))) void dropCallersTimersAndSignals() {
  const itimerval none{};
  for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
    (void)::setitimer(timer, &none, nullptr);
  }
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    // Those that stop us are the caller's to send, even early.
    const bool stop = sig == SIGTERM || sig == SIGHUP || sig == SIGINT;
    if (!stop) (void)::signal(sig, SIG_IGN);
    (void)::signal(sig, sig == SIGPIPE || sig == SIGTTOU ? SIG_IGN : SIG_DFL);
  }
  sigset_t all;
  sigemptyset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
}

quillo::CallerOutput& out() {
  static quillo::CallerOutput stdoutOfTheCaller(STDOUT_FILENO);
  return stdoutOfTheCaller;
}

int fail(int status, const std::string& why) {
  out().write("quillo-install-helper: " + why + "\n");
  return status;
}

constexpr const char* kUsage =
    "usage: quillo-install-helper --system-root=ROOT SCRIPT PACKAGE MD5 SIZE";

int usage(const std::string& why) {
  return fail(quillo::kVerifiedInstallUsage, why + "\n" + kUsage);
}

// Decimal digits alone, at most `digits` of them (so that the value fits).
std::optional<int64_t> parseNumber(std::string_view text, size_t digits) {
  if (text.empty() || text.size() > digits ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoll(std::string(text));
}

// Where install.sh installs, under the system root.
constexpr const char* kInstallFolder = "Library/Input Methods";

// Why root must not install under `root`, or nothing. Every folder from /
// down to ROOT/Library/Input Methods must be a folder (no link) owned by root
// and writable by no one else, as sshd's StrictModes asks of a key's path; a
// sticky folder such as /tmp only where the next folder down exists (and so
// is checked). What does not exist yet, root makes. Each folder is opened
// from the one above it (openat), so what is checked is what is walked.
std::optional<std::string> unsafeSystemRoot(const std::string& root) {
  std::vector<std::string> names;
  std::istringstream parts(root + "/" + kInstallFolder);
  for (std::string name; std::getline(parts, name, '/');) {
    if (!name.empty()) names.push_back(name);
  }
  std::string path = "/";
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0;; ++i) {
    struct stat st {};
    const bool inspected = folder >= 0 && ::fstat(folder, &st) == 0;
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool last = i == names.size();
    std::optional<std::string> why;
    if (!inspected) {
      why = "cannot inspect " + path;
    } else if (S_ISLNK(st.st_mode)) {
      why = path + " is a symbolic link";
    } else if (!S_ISDIR(st.st_mode)) {
      why = path + " is not a folder";
    } else if (st.st_uid != 0) {
      why = path + " belongs to uid " + std::to_string(st.st_uid) + ", not root";
    } else if (shared && ((st.st_mode & S_ISVTX) == 0 || last)) {
      why = path + " is writable by others than root";
    }
    if (why || last) {
      if (folder >= 0) ::close(folder);
      return why;
    }
    path += (i == 0 ? "" : "/") + names[i];
    const int next = ::openat(folder, names[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const bool missing = next < 0 && errno == ENOENT;
    ::close(folder);
    folder = next;
    // In a folder others can write, they could make it first.
    if (missing && shared) return path + " does not exist, in a folder others can write";
    if (missing) return std::nullopt;
  }
}

// What an install needs at least of each limit that could end it midway:
// the package, its copy and what it unpacks to are as large as they are,
// unpacking takes the time it takes, and the shell, unzip and find open
// files and map memory.
struct Need {
  int resource;
  const char* name;
  rlim_t least;
};
constexpr Need kNeeds[] = {
    {RLIMIT_FSIZE, "RLIMIT_FSIZE", RLIM_INFINITY}, {RLIMIT_CPU, "RLIMIT_CPU", RLIM_INFINITY},
    {RLIMIT_AS, "RLIMIT_AS", RLIM_INFINITY},       {RLIMIT_DATA, "RLIMIT_DATA", RLIM_INFINITY},
    {RLIMIT_NOFILE, "RLIMIT_NOFILE", 1024},        {RLIMIT_STACK, "RLIMIT_STACK", rlim_t{8} << 20},
};

std::string limitText(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

// The caller's limits, which pkexec hands on, would let them end the install
// at a byte or a second of their choosing. Each limit goes up to what an
// install needs, hard limit included where we may (CAP_SYS_RESOURCE), and
// its soft limit to its hard one. The core size stays as it is: no dump of
// root's memory where the caller chose. Returns why the install cannot run
// (a hard limit below its need that we may not raise), or nothing.
std::optional<std::string> takeLimits() {
  std::optional<std::string> refusal;
  for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
    rlimit had{};
    if (resource == RLIMIT_CORE || ::getrlimit(resource, &had) != 0) continue;
    const Need* need = nullptr;
    for (const Need& n : kNeeds) {
      if (n.resource == resource) need = &n;
    }
    // RLIM_INFINITY is the largest value.
    rlimit wanted{};
    wanted.rlim_max = need != nullptr ? std::max(had.rlim_max, need->least) : had.rlim_max;
    wanted.rlim_cur = wanted.rlim_max;
    if (::setrlimit(resource, &wanted) == 0) continue;
    wanted.rlim_max = had.rlim_max;
    wanted.rlim_cur = had.rlim_max;
    (void)::setrlimit(resource, &wanted);
    if (need != nullptr && had.rlim_max < need->least && !refusal) {
      refusal = std::string("the caller's hard limit ") + need->name + " is " +
                limitText(had.rlim_max) + ", below the " + limitText(need->least) +
                " an install needs, and this process may not raise it";
    }
  }
  return refusal;
}

// The install.sh of the bundle this program lies in.
std::string bundledScript() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "Resources/install.sh").string();
}

}  // namespace

int main(int argc, char** argv) {
  const auto limited = takeLimits();
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    out().write(std::string(kUsage) + "\n");
    return 0;
  }
  // Before anything is changed.
  if (limited) return fail(quillo::kVerifiedInstallLimitTooLow, *limited);
  if (argc != 6) return usage("expected 5 arguments, got " + std::to_string(argc - 1));
  const std::string_view rootOption = argv[1];
  if (!rootOption.starts_with(kSystemRootOption)) return usage("the first argument must be --system-root=ROOT");
  const std::string root(rootOption.substr(kSystemRootOption.size()));
  if (!root.starts_with('/')) return usage("the system root is not an absolute path: " + root);
  const auto size = parseNumber(argv[5], 18);
  if (!size) return usage(std::string("not a size in bytes: ") + argv[5]);
  const std::string script = argv[2];
  std::optional<uid_t> caller;
  if (const char* pkexecUid = std::getenv("PKEXEC_UID"); pkexecUid != nullptr) {
    const auto uid = parseNumber(pkexecUid, 10);
    if (!uid || *uid >= static_cast<uid_t>(-1)) {
      return fail(quillo::kVerifiedInstallBadInput, quillo::kPackageUnusable);
    }
    caller = static_cast<uid_t>(*uid);
    const std::string own = bundledScript();
    if (std::filesystem::path(script).lexically_normal() != own) {
      return fail(quillo::kVerifiedInstallBadInput,
                  "started through pkexec, only this bundle's install script runs: " + own +
                      ", not " + script);
    }
    if (::geteuid() == 0) {
      if (const auto why = unsafeSystemRoot(root)) {
        return fail(quillo::kVerifiedInstallUnsafeRoot,
                    "the system root " + root + " is open to other users: " + *why);
      }
    }
  }
  // What root creates is readable by all and writable by root alone.
  ::umask(022);
  quillo::CallerOutput errors(STDERR_FILENO);
  std::string error;
  int status = quillo::kVerifiedInstallNoStaging;
  // /var/tmp lies on disk where /tmp may be a small memory file system.
  for (const char* parent : {"/var/tmp", "/tmp"}) {
    error.clear();
    status = quillo::runVerifiedInstall({.scriptPath = script,
                                         .packagePath = argv[3],
                                         .packageReader = caller,
                                         .expectedMd5 = argv[4],
                                         .expectedSize = *size,
                                         .systemRoot = root,
                                         .stagingParent = parent,
                                         .output = &out(),
                                         .errors = &errors},
                                        error);
    // Only a folder we could not make is tried elsewhere; a script that
    // itself exits 73 has run and must not run twice.
    if (status != quillo::kVerifiedInstallNoStaging || error.empty()) break;
  }
  if (!error.empty()) return fail(status, error);
  return status;
}
