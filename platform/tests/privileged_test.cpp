/*
 * Tests the privileged layer: authorising and running a tool as the system root's administrator,
 * the check of who administers the root, and runWithAdministratorPrivileges, which runs a tool
 * directly for that administrator and otherwise through a prompt program. The tests set the
 * prompt, availability, prompt program and system root through process-wide hooks, and TearDown
 * resets every one so no setting reaches the next test. Each test gets a fresh folder named by pid
 * and test name. ownRoot makes a root this user owns, so no prompt is needed.
 */
#include "platform/privileged.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "platform/process.h"

namespace {
namespace fs = std::filesystem;
namespace privileged = quillo::privileged;

class PrivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("privileged-" + std::to_string(::getpid()) + "-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run with the same name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    privileged::setAuthorizationPromptForTesting(nullptr);
    privileged::setExecuteWithPrivilegesAvailableForTesting(std::nullopt);
    privileged::setAdministratorPromptProgramForTesting("");
    quillo::folders::setSystemRoot("");
    fs::remove_all(dir_);
  }
  // A system root of this user's own: we administer it without a prompt.
  std::string ownRoot() {
    // The apostrophe and blank in the name test that paths are not split or unquoted.
    const auto root = dir_ / "it's root";
    fs::create_directories(root);
    quillo::folders::setSystemRoot(root.string());
    return root.string();
  }
  // A stand-in for the prompt program: a script with this body.
  std::string fakePrompt(const std::string& body) {
    const auto path = (dir_ / "pkexec").string();
    // The temporary stream is flushed and closed at the end of the statement, before the script is
    // made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  fs::path dir_;
};

TEST_F(PrivilegedTest, ExecuteRunsTheToolAsTheRootsAdministratorWithItsArgvAndOutputPipe) {
  ownRoot();
  privileged::Authorization auth;
  // For a root the user owns, authorisation succeeds without calling any prompt.
  ASSERT_EQ(privileged::authorizeAdministrator("/bin/sh", auth), 0);
  privileged::PrivilegedChild child;
  // The script prints the effective user id, the working folder and its first argument; "sh" is
  // $0, and the quotes in the last argument must arrive unchanged.
  ASSERT_EQ(privileged::executeWithPrivileges(
                auth, "/bin/sh",
                {"-c", "printf '%s|%s|%s' \"$(id -u)\" \"$PWD\" \"$1\"", "sh", "a 'b' \"c\""},
                dir_.string(), child),
            0);
  EXPECT_GT(child.pid, 0);
  const auto out = quillo::readAll(child.outputFd);
  ::close(child.outputFd);
  EXPECT_EQ(quillo::waitForExit(child.pid), 0);
  // The user id is our own, not 0: the tool runs as the root's administrator, which here is this
  // user.
  EXPECT_EQ(out, std::to_string(::geteuid()) + "|" + dir_.string() + "|a 'b' \"c\"");
}

TEST_F(PrivilegedTest, PromptAnswersAndMissingToolsGiveTheirStatuses) {
  privileged::setAuthorizationPromptForTesting([](const std::string&) {
    return privileged::kErrAuthorizationCanceled;
  });
  privileged::Authorization auth;
  EXPECT_EQ(privileged::authorizeAdministrator("/bin/sh", auth), privileged::kErrAuthorizationCanceled);
  EXPECT_FALSE(auth.administratorGranted);
  privileged::PrivilegedChild child;
  // Without a granted administrator right, execution is refused before anything starts.
  EXPECT_EQ(privileged::executeWithPrivileges(auth, "/bin/sh", {}, "", child),
            privileged::kErrAuthorizationDenied);

  privileged::setAuthorizationPromptForTesting([](const std::string&) { return 0; });
  ASSERT_EQ(privileged::authorizeAdministrator("/nonexistent", auth), 0);
  EXPECT_EQ(privileged::executeWithPrivileges(auth, "/nonexistent", {}, "", child),
            privileged::kErrAuthorizationToolExecuteFailure);
  EXPECT_EQ(child.pid, -1);
}

TEST_F(PrivilegedTest, AvailabilityFollowsWhoAdministersTheRootUnlessOverridden) {
  quillo::folders::setSystemRoot("/");
  // The real root counts as ours only when we run as root.
  EXPECT_EQ(privileged::executeWithPrivilegesAvailable(), ::geteuid() == 0);
  ownRoot();
  EXPECT_TRUE(privileged::executeWithPrivilegesAvailable());
  // The override takes precedence over ownership.
  privileged::setExecuteWithPrivilegesAvailableForTesting(false);
  EXPECT_FALSE(privileged::executeWithPrivilegesAvailable());
}

// Root administers every root: as root, the checks run in a child that
// has become an unprivileged user.
TEST_F(PrivilegedTest, ARootThatIsALinkMissingOrAnotherUsersIsNotOurs) {
  fs::create_directories(dir_ / "real");
  // The link points to an existing folder, yet a link is still not taken as our root.
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const auto own = dir_ / "own";  // The checking user's: the one root that is ours.
  fs::create_directories(own);
  fs::permissions(dir_, fs::perms(0755));  // the checking user walks in, whatever the umask
  // Owner and group ids all differ: the owner is compared with the user id.
  const gid_t checkingGroup = 4242;
  if (::geteuid() == 0) {
    // As root, `own` is handed to uid 65534, the user the checking child becomes; its group 4243
    // differs from the child's 4242.
    ASSERT_EQ(::chown(own.c_str(), 65534, 4243), 0);
  }
  const auto check = [&] {
    int wrong = 0;
    for (const auto& root : {dir_ / "link", dir_ / "missing", fs::path("/usr"), fs::path("/")}) {
      quillo::folders::setSystemRoot(root.string());
      // Each of the four roots must not be ours; every true answer adds one to `wrong`.
      wrong += privileged::administersSystemRoot();
    }
    privileged::Authorization auth;
    // The root is still "/" here, which this user does not administer, so authorisation must be
    // denied.
    wrong +=
        privileged::authorizeAdministrator("/bin/sh", auth) != privileged::kErrAuthorizationDenied;
    quillo::folders::setSystemRoot(own.string());
    wrong += !privileged::administersSystemRoot();
    // Zero means every check went as expected; the child uses it as its exit status.
    return wrong;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(check(), 0);
    return;
  }
  // Dropping privileges happens in a child so the test process keeps running as root.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const uid_t nobody = 65534;
    // Groups are changed before the user id, since an unprivileged user can no longer change them;
    // 100 marks that the switch failed.
    if (::setgroups(0, nullptr) != 0 ||
        ::setresgid(checkingGroup, checkingGroup, checkingGroup) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      ::_exit(100);
    }
    ::_exit(check());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "roots taken for ours, or ours not (100: could not become nobody)";
}

TEST_F(PrivilegedTest, AdministratorShellRunsDirectlyForTheRootsAdministrator) {
  ownRoot();
  // The iterator's own descriptor is counted both times, so equal counts mean nothing was left
  // open.
  const auto openNow = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
  const auto before = openNow();
  auto ok = privileged::runWithAdministratorPrivileges({"/bin/sh", "-c", "echo out; echo err >&2"});
  EXPECT_EQ(ok.errorNumber, std::nullopt);
  // Success leaves no error number; output holds stdout only, without its trailing newline.
  EXPECT_EQ(ok.output, "out");

  auto failed = privileged::runWithAdministratorPrivileges({"/bin/sh", "-c", "echo why >&2; exit 3"});
  EXPECT_EQ(failed.errorNumber, 3);
  // A failed tool's exit code becomes the error number and its stderr the message.
  EXPECT_EQ(failed.errorMessage, "why\n");
  for (const int status : {126, 127}) {  // The prompt's own statuses only when there is a prompt.
    EXPECT_EQ(privileged::runWithAdministratorPrivileges({"/bin/sh", "-c", "exit " + std::to_string(status)})
                  .errorNumber,
              status);
  }

  auto killed = privileged::runWithAdministratorPrivileges({"/bin/sh", "-c", "kill -TERM $$"});
  // 128 plus SIGTERM's 15 is 143, the status given for a tool killed by that signal.
  EXPECT_EQ(killed.errorNumber, 128 + 15) << "a killed tool is not a success";
  EXPECT_EQ(openNow(), before) << "both pipes closed";

  // With SIGCHLD ignored the child's status cannot be collected, which is reported as the shell
  // not having started.
  const auto handler = std::signal(SIGCHLD, SIG_IGN);  // Children then reap themselves.
  auto lost = privileged::runWithAdministratorPrivileges({"/bin/sh", "-c", "echo why >&2"});
  std::signal(SIGCHLD, handler);
  EXPECT_EQ(lost.errorNumber, privileged::kShellNotStartedErr);
  EXPECT_EQ(lost.errorMessage, "why\nlost track of the command");
}

// pkexec runs whatever its first word names: that is the tool itself, and
// nothing in the argv can pass for another program or an option.
TEST_F(PrivilegedTest, PromptProgramRunsExactlyTheToolsArgv) {
  // A root this user does not administer, so the prompt program is used.
  quillo::folders::setSystemRoot("/opt/quillo");
  privileged::setAdministratorPromptProgramForTesting(
      fakePrompt("printf '%s\\n' \"$@\" > '" + (dir_ / "argv").string() + "'"));
  EXPECT_EQ(privileged::runWithAdministratorPrivileges({"/x/dl=1/helper", "A=b", "/y/Quillo.zip"}).errorNumber,
            std::nullopt);
  std::ifstream in(dir_ / "argv");
  std::string argv((std::istreambuf_iterator<char>(in)), {});
  // The prompt gets exactly the tool's argv, one word per line; "A=b" stays an argument.
  EXPECT_EQ(argv, "/x/dl=1/helper\nA=b\n/y/Quillo.zip\n");

  // An option-like word, a bare name and a relative path are each refused as not absolute.
  for (const char* tool : {"-x", "env", "sub/tool"}) {
    const auto r = privileged::runWithAdministratorPrivileges({tool});
    EXPECT_EQ(r.errorNumber, privileged::kShellNotStartedErr) << tool;
    EXPECT_NE(r.errorMessage.find("not an absolute path"), std::string::npos) << r.errorMessage;
  }
}

TEST_F(PrivilegedTest, DismissedPromptIsUserCanceled) {
  // A prompt that exits with 126 counts as the user cancelling.
  privileged::setAdministratorPromptProgramForTesting(fakePrompt("exit 126"));
  auto r = privileged::runWithAdministratorPrivileges({"/bin/true"});
  EXPECT_EQ(r.errorNumber, privileged::kUserCanceledErr);
}

TEST_F(PrivilegedTest, ShellThatCannotStartIsAFailure) {
  privileged::setAdministratorPromptProgramForTesting((dir_ / "no-such-prompt").string());
  auto r = privileged::runWithAdministratorPrivileges({"/bin/true"});
  EXPECT_EQ(r.errorNumber, privileged::kShellNotStartedErr);
  // The message names the missing program and, since it is not called pkexec, does not claim
  // pkexec is missing.
  EXPECT_NE(r.errorMessage.find("no-such-prompt"), std::string::npos);
  EXPECT_EQ(r.errorMessage.find("pkexec is not installed"), std::string::npos) << "not pkexec";
  const auto none = privileged::runWithAdministratorPrivileges({});
  EXPECT_EQ(none.errorNumber, privileged::kShellNotStartedErr);
  EXPECT_EQ(none.errorMessage, "no command");
}

TEST_F(PrivilegedTest, PkexecFailuresSayWhyInWords) {
  // The script is never written, so the path ending in pkexec names no file and the message says
  // pkexec is missing.
  privileged::setAdministratorPromptProgramForTesting((dir_ / "pkexec").string());
  auto missing = privileged::runWithAdministratorPrivileges({"/bin/true"});
  EXPECT_EQ(missing.errorNumber, privileged::kShellNotStartedErr);
  EXPECT_THAT(missing.errorMessage, ::testing::HasSubstr("pkexec is not installed"));

  privileged::setAdministratorPromptProgramForTesting(
      fakePrompt("echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127"));
  auto noAgent = privileged::runWithAdministratorPrivileges({"/bin/true"});
  // With a prompt in between, 127 is the prompt's own failure, reported with an explanation and
  // its stderr.
  EXPECT_EQ(noAgent.errorNumber, privileged::kShellNotStartedErr) << "127 is not the tool's status";
  EXPECT_EQ(
      noAgent.errorMessage,
      "pkexec could not obtain the administrator right (no polkit authentication agent in this "
      "session, or polkit is not running): Error executing command as another user: No "
      "authentication agent found.\n");
}

}  // namespace
