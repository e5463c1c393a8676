/*
 * Decides whether this process may act as administrator and runs tools with that right. Without
 * test hooks, the right exists when the process is root or owns, as a real directory, the folder
 * folders::systemRoot() names. authorizeAdministrator records the answer in an Authorization, and
 * executeWithPrivileges then spawns the tool directly with its stdout captured.
 * runWithAdministratorPrivileges instead runs argv, behind a prompt program when one applies,
 * captures both streams and turns the exit status into an error number. One process-wide Hooks
 * object lets tests replace the prompt, the availability answer and the prompt program; each
 * reader copies the value under the mutex and uses the copy after releasing it.
 */
#include "platform/privileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/shell.h"

namespace quillo::privileged {
namespace {

constexpr const char* kDefaultPromptProgram = "pkexec";

struct Hooks {
  std::mutex mu;
  std::function<OSStatus(const std::string&)> prompt;  // Guarded by mu.
  std::optional<bool> available;                       // Guarded by mu.
  std::string promptProgram;                           // Guarded by mu.
};

Hooks& hooks() {
  // Allocated once and never deleted, so references to it stay valid through static destruction.
  static auto* h = new Hooks;
  return *h;
}

bool isRoot() { return ::geteuid() == 0; }

// Why pkexec could not run the tool (kPromptFailedExitStatus), in words; its own message follows.
std::string promptFailure(const std::string& stderrText) {
  // Used only for kPromptFailedExitStatus; the prompt program's own stderr text is appended after
  // a colon.
  const std::string why =
      "pkexec could not obtain the administrator right (no polkit authentication "
      "agent in this session, or polkit is not running)";
  return stderrText.empty() ? why : why + ": " + stderrText;
}

}  // namespace

bool administersSystemRoot() {
  if (isRoot()) return true;
  const std::string root = folders::systemRoot();
  if (root.empty()) return false;
  struct stat st {};
  // lstat does not follow links, so a symlink to a directory does not count; the folder must be a
  // directory owned by the effective uid.
  return ::lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool executeWithPrivilegesAvailable() {
  std::optional<bool> available;
  {
    std::lock_guard lock(hooks().mu);
    available = hooks().available;
  }
  // A hook value, true or false, overrides the ownership check entirely.
  return available ? *available : administersSystemRoot();
}

OSStatus authorizeAdministrator(const std::string& toolPath, Authorization& authorization) {
  std::function<OSStatus(const std::string&)> prompt;
  {
    std::lock_guard lock(hooks().mu);
    prompt = hooks().prompt;
  }
  // The prompt copy is called after the lock is released, so a slow prompt does not hold mu and
  // may itself call the setters.
  OSStatus status = prompt ? prompt(toolPath)
                           : (administersSystemRoot() ? kErrAuthorizationSuccess
                                                      : kErrAuthorizationDenied);
  authorization.administratorGranted = status == kErrAuthorizationSuccess;
  return status;
}

OSStatus executeWithPrivileges(const Authorization& authorization, const std::string& toolPath,
                               const std::vector<std::string>& arguments,
                               const std::string& workingDirectory, PrivilegedChild& child) {
  // Nothing starts unless authorizeAdministrator granted the right on this Authorization.
  if (!authorization.administratorGranted) return kErrAuthorizationDenied;
  std::vector<std::string> argv{toolPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  SpawnOptions options;
  options.workingDirectory = workingDirectory;
  options.captureOutput = true;
  Spawned spawned;
  if (auto ec = spawnProcess(argv, options, spawned)) {
    consoleLog("privileged execution of " + shellQuote(toolPath) + " failed: " + ec.message());
    return kErrAuthorizationToolExecuteFailure;
  }
  // Only pid and outputFd are handed out; the caller closes outputFd and must reap pid.
  child.pid = spawned.pid;
  child.outputFd = spawned.outputFd;
  return kErrAuthorizationSuccess;
}

AdministratorShellResult runWithAdministratorPrivileges(const std::vector<std::string>& argv) {
  AdministratorShellResult result;
  // argv[0] must begin with '/', or no process starts and the error names the argument.
  if (argv.empty() || !argv[0].starts_with('/')) {
    result.errorNumber = kShellNotStartedErr;
    result.errorMessage = argv.empty() ? "no command" : "not an absolute path: " + shellQuote(argv[0]);
    return result;
  }
  std::string promptProgram;
  {
    std::lock_guard lock(hooks().mu);
    promptProgram = hooks().promptProgram;
  }
  // A prompt program set by a test is always used; otherwise pkexec is put in front only when this
  // process cannot administer the system root itself, and an empty name runs argv directly.
  if (promptProgram.empty() && !administersSystemRoot()) promptProgram = kDefaultPromptProgram;

  std::vector<std::string> command;
  if (!promptProgram.empty()) command.push_back(promptProgram);
  command.insert(command.end(), argv.begin(), argv.end());

  SpawnOptions options;
  options.captureOutput = true;
  options.captureError = true;
  Spawned child;
  if (auto ec = spawnProcess(command, options, child)) {
    result.errorNumber = kShellNotStartedErr;
    result.errorMessage = "cannot run " + shellQuote(command[0]) + ": " + ec.message();
    // Compares the base name: "/usr/bin/pkexec" gives "pkexec", and a name with no slash gives
    // npos + 1, which wraps to 0, so the whole name is compared.
    const bool isPkexec = command[0].substr(command[0].find_last_of('/') + 1) == kDefaultPromptProgram;
    if (ec == std::errc::no_such_file_or_directory && isPkexec) {
      result.errorMessage += " (pkexec is not installed: Debian package pkexec)";
    }
    return result;
  }
  // Both pipes are drained together before waiting, so a child that fills one cannot stall; the
  // child's stderr becomes errorMessage.
  readBoth(child.outputFd, result.output, child.errorFd, result.errorMessage);
  ::close(child.outputFd);
  ::close(child.errorFd);
  const auto status = waitForExit(child.pid);
  // Only one trailing newline is stripped: "ok\n\n" becomes "ok\n".
  if (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
  if (!status) {
    result.errorNumber = kShellNotStartedErr;
    // Appended after any stderr text already collected.
    result.errorMessage += "lost track of the command";
  } else if (*status != 0) {
    const bool prompted = !promptProgram.empty();
    // With a prompt program in front, these exit statuses come from that program rather than from
    // the tool.
    if (prompted && *status == kPromptDismissedExitStatus) {
      result.errorNumber = kUserCanceledErr;
    } else if (prompted && *status == kPromptFailedExitStatus) {
      // The tool never ran: say why rather than pass 127 off as its status.
      result.errorNumber = kShellNotStartedErr;
      result.errorMessage = promptFailure(result.errorMessage);
    } else {
      // Otherwise the tool's own status is reported, for example 1, or 137 for a tool ended by
      // SIGKILL.
      result.errorNumber = *status;
    }
  }
  return result;
}

void setAuthorizationPromptForTesting(std::function<OSStatus(const std::string&)> prompt) {
  std::lock_guard lock(hooks().mu);
  hooks().prompt = std::move(prompt);
}

void setExecuteWithPrivilegesAvailableForTesting(std::optional<bool> available) {
  std::lock_guard lock(hooks().mu);
  hooks().available = available;
}

void setAdministratorPromptProgramForTesting(std::string program) {
  std::lock_guard lock(hooks().mu);
  hooks().promptProgram = std::move(program);
}

}  // namespace quillo::privileged
