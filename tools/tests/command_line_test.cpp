// The tools, benchmarks and scripts as a shell meets them: --help and -h print the
// usage on standard output and succeed, alone; a usage error (a help flag beside
// anything else too) is exit 2 with what was refused and the usage on standard
// error. scripts/run believes the installer's log, not the server's. jotdump
// reads only regular files, and a cache no further than a cache's size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/tool_run.h"

namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using toolstest::runTool;
using toolstest::ToolRun;

TEST(ToolCommandLine, HelpGoesToStandardOutputAndAUsageErrorToStandardError) {
  // Each row: the name its usage starts with, then the command.
  std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
      {"jotdump", {QUILLO_JOTDUMP}},
      {"cask-tool", {QUILLO_CASK_TOOL}},
      {"quillo-input-sources", {QUILLO_INPUT_SOURCES_TOOL}},
      {"quillo-distribution-server", {QUILLO_DISTRIBUTION_SERVER}},
      {"scripts/test", {QUILLO_SCRIPTS_DIR "/test"}},
      {"scripts/setup", {QUILLO_SCRIPTS_DIR "/setup"}},
      {"scripts/tsan", {QUILLO_SCRIPTS_DIR "/tsan"}},
      {"scripts/run", {QUILLO_SCRIPTS_DIR "/run"}},
      {"scripts/run approve", {QUILLO_SCRIPTS_DIR "/run", "approve"}},
      {"scripts/run list", {QUILLO_SCRIPTS_DIR "/run", "list"}},
      {"scripts/run select", {QUILLO_SCRIPTS_DIR "/run", "select"}},
      {"scripts/run store", {QUILLO_SCRIPTS_DIR "/run", "store"}},
  };
#ifdef QUILLO_BENCHMARKS
  for (const std::string path : {QUILLO_BENCHMARKS})
    tools.push_back({fs::path(path).filename(), {path}});
#endif
  for (const auto& [name, command] : tools) {
    for (const char* flag : {"--help", "-h"}) {
      std::vector<std::string> argv = command;
      argv.push_back(flag);
      const ToolRun help = runTool(argv);
      EXPECT_EQ(help.status, 0) << name << " " << flag;
      EXPECT_THAT(help.out, StartsWith("usage: " + name)) << name << " " << flag;
      EXPECT_EQ(help.err, "") << name << " " << flag;
    }
    // Each row: the command line, then the argument refused.
    for (const auto& [args, refused] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--no-such-option"}, "--no-such-option"},
             {{"--help", "extra"}, "extra"},
             {{"extra", "-h"}, "extra"}}) {
      std::vector<std::string> argv = command;
      argv.insert(argv.end(), args.begin(), args.end());
      const std::string row = name + " " + args.front() + " ...";
      const ToolRun wrong = runTool(argv);
      EXPECT_EQ(wrong.status, 2) << row;
      EXPECT_EQ(wrong.out, "") << row;
      EXPECT_THAT(wrong.err, HasSubstr(refused + "\n"))
          << row << ": the refusal names what it refused";
      EXPECT_THAT(wrong.err, HasSubstr("usage: " + name)) << row;
    }
  }
}

// Started by hand where there is no display, the installer says so and
// exits with its own status, not Qt's abort.
TEST(ToolCommandLine, TheInstallerWithoutADisplaySaysSo) {
  for (const auto& [display, why] : std::vector<std::pair<std::string, std::string>>{
           {"", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
           {"DISPLAY=:9999", "cannot open DISPLAY=:9999"},
           {"WAYLAND_DISPLAY=quillo-none", "cannot open WAYLAND_DISPLAY=quillo-none"}}) {
    std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "-u", "QT_QPA_PLATFORM"};
    if (!display.empty()) argv.push_back(display);
    argv.push_back(QUILLO_INSTALLER);
    const ToolRun r = runTool(argv);
    EXPECT_EQ(r.status, 69) << display << r.err;
    // Qt's own warnings pass on; its abort and its advice to reinstall do not.
    EXPECT_THAT(r.err, HasSubstr("could not connect to display")) << display;
    EXPECT_THAT(r.err, Not(HasSubstr("einstall"))) << display;
    EXPECT_THAT(r.err, ::testing::EndsWith("\nQuilloInstaller: no display found (" + why +
                                           "); start it where DISPLAY names a screen, or through "
                                           "scripts/run\n"));
    EXPECT_EQ(r.out, "");
  }
}

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("command-line-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void writeScript(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
  }

  fs::path dir_;
};
using JotdumpFilesTest = TempFolderTest;
using ScriptsTest = TempFolderTest;

TEST_F(ScriptsTest, HelpAndARefusedArgumentInstallAndBuildNothing) {
  // Alone in a clone of their own, without scripts/setup or any CMake file:
  // a script that went past its arguments would fail or leave a build folder.
  const fs::path scripts = dir_ / "scripts";
  fs::create_directories(scripts);
  struct Row {
    std::string script;
    std::vector<std::string> named;  // what its usage tells a newcomer
  };
  for (const Row& row :
       std::vector<Row>{{"test", {"QUILLO_PRESETS", "QUILLO_JOBS", "scripts/setup"}},
                        {"setup", {"packages.txt", "sudo"}},
                        {"tsan", {"build/tsan", "QUILLO_TSAN_JOBS"}},
                        {"run", {"QUILLO_JOBS", "Xvfb", "server.pid", "COMMAND --help"}}}) {
    const fs::path script = scripts / row.script;
    fs::copy_file(std::string(QUILLO_SCRIPTS_DIR) + "/" + row.script, script);
    fs::permissions(script, fs::perms::owner_all);
    for (const std::string arg : {"--help", "-h", "--bogus", "extra"}) {
      const bool help = arg == "-h" || arg == "--help";
      const ToolRun r = arg == "extra" ? runTool({script.string(), "--help", arg})
                                       : runTool({script.string(), arg});
      EXPECT_EQ(r.status, help ? 0 : 2) << row.script << " " << arg << ": " << r.err;
      if (!help) {
        EXPECT_THAT(r.err, StartsWith(row.script + ": ")) << row.script << " " << arg;
      }
      for (const std::string& name : row.named)
        EXPECT_THAT(help ? r.out : r.err, HasSubstr(name)) << row.script << " " << arg;
    }
  }
  // scripts/run's commands take their arguments before they look for the demo.
  struct Command {
    std::vector<std::string> args;
    int status;
    std::string said;  // the first line on stderr
  };
  const std::string notYet = "run: start scripts/run first\n";
  for (const Command& c : std::vector<Command>{
           {{"list"}, 1, notYet},
           {{"approve"}, 1, notYet},
           {{"approve", "org.example.im"}, 1, notYet},
           {{"select", "org.example.im"}, 1, notYet},
           {{"store", "keys"}, 1, "run: no store yet; start scripts/run first\n"},
           {{"select"}, 2, "run: select: missing SOURCE_ID\n"},
           {{"approve", "a", "b"}, 2, "run: approve: unexpected argument: b\n"},
           {{"list", "a"}, 2, "run: list: unexpected argument: a\n"},
           {{"select", "--x"}, 2, "run: select: unknown option: --x\n"},
           {{"store"}, 2, "run: store: missing a command\n"},
           {{"store", "frob"}, 2, "run: store: unknown command: frob\n"}}) {
    std::vector<std::string> argv = {(scripts / "run").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun r = runTool(argv);
    EXPECT_EQ(r.status, c.status) << c.args.front() << " ... " << r.err;
    EXPECT_THAT(r.err, StartsWith(c.said)) << c.args.front();
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(dir_))
    left.push_back(fs::relative(entry.path(), dir_).string());
  std::sort(left.begin(), left.end());
  EXPECT_THAT(left, ::testing::ElementsAre("scripts", "scripts/run", "scripts/setup",
                                           "scripts/test", "scripts/tsan"));

  // With the demo built, they ask its input-source tool on the demo's bus and root.
  writeScript(dir_ / "build/demo/tools/quillo-input-sources",
              "#!/bin/sh\necho \"$DBUS_SESSION_BUS_ADDRESS $*\"\n");
  const std::string demo = " --root " + (dir_ / "build/demo/system-root").string() + " ";
  for (const auto& [args, said] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"approve"}, "approve com.norvane.inputmethod.quillo\nrun: allowed com.norvane.inputmethod.quillo\n"},
           {{"approve", "org.example.im"}, "approve org.example.im\nrun: allowed org.example.im\n"},
           {{"select", "org.example.im"}, "select org.example.im\nrun: selected org.example.im\n"},
           {{"list"}, "list\n"}}) {
    std::vector<std::string> argv = {(scripts / "run").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolRun r = runTool(argv);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    EXPECT_EQ(r.out, "unix:path=" + (dir_ / "build/demo/session-bus").string() + demo + said);
  }
}

// scripts/run with stand-ins for the build, the server and the installer
// (whose log the stand-in jotdump prints as it is), on a real Xvfb and
// session bus. Anyone may post to the server: its log carries a forged
// completion report, a terminal escape and a flood; only the installer's log
// of this run decides, and the reason names the state its window ended in.
TEST_F(ScriptsTest, RunTakesTheOutcomeFromTheInstallersOwnLog) {
  const fs::path demo = dir_ / "build/demo";
  writeScript(dir_ / "scripts/setup", "#!/bin/sh\n");
  writeScript(dir_ / "stubs/cmake", "#!/bin/sh\n");
  fs::copy_file(std::string(QUILLO_SCRIPTS_DIR) + "/run", dir_ / "scripts/run");
  writeScript(demo / "tools/jotdump", "#!/bin/sh\ncat \"$@\"\n");
  writeScript(demo / "tools/quillo-distribution-server", R"(#!/bin/sh
echo "serving on http://127.0.0.1:8740/: a stand-in"
for i in $(seq 120); do echo "GET /flood"; done
printf 'report: scene ql_pc_app_scene_intro_installed_switched (2) action ql_pc_app_action_exposure (1) \033[2Jforged\n'
exec sleep 600
)");
  writeScript(demo / "QuilloInstaller.app/Contents/MacOS/QuilloInstaller", R"(#!/bin/sh
mkdir -p "$XDG_CACHE_HOME/Quillo/Logs"
printf '%s' "$STUB_RECORDS" | sed "s/PID/$$/g" >"$XDG_CACHE_HOME/Quillo/Logs/inst_a_20261213.jot"
)");
  const auto record = [](char level, const std::string& tid, const std::string& text) {
    return "[12-13/01:51:31.391|" + std::string(1, level) + "|main|" + tid + "|f.cpp(1)] " + text +
           "\n";
  };
  const std::string begin = "===== begin =====[PID,PID][2026-12-13 +0000 01:51:18]\n";
  const std::string state = "installer view did change to state: ";
  const std::string earlierRun = "===== begin =====[1,1][2026-12-13 +0000 01:40:00]\n" +
                                 record('I', "1", state + "complete(false)");
  struct Row {
    std::string records;
    int status;
    std::string reason;  // empty: none, the install completed
  };
  const std::vector<Row> rows = {
      {begin + record('E', "7", "fetch zip size error: refused") +
           record('E', "7", "[Report] CGI request failed") +
           record('I', "PID", state + "fail(downloadError(networkError))") +
           record('E', "PID", "later"),
       1,
       "the window shows fail(downloadError(networkError)), after the error: fetch zip size error: "
       "refused"},
      {begin + record('I', "PID", state + "requireEnabling") +
           record('I', "PID", state + "complete(false)"),
       0, ""},
      {begin + record('I', "PID", state + "requireEnabling") + record('E', "9", "enable failed:") +
           "on two lines\n===== end =====[PID,PID][x]\n",
       1,
       "the window was closed in state requireEnabling, after the error: enable failed: on two "
       "lines"},
      // Its start copied the records the run before left in the block cache.
      {earlierRun + begin + "~~~~~ begin of mmap ~~~~~\n" + record('E', "1", "an earlier run's") +
           "~~~~~ end of mmap ~~~~~[1,1][x]\n" + record('I', "PID", state + "requireEnabling"),
       1, "the window was closed in state requireEnabling"},
      // It died before it logged: the run before's records are not its own.
      {earlierRun, 1, "the installer logged no state of this run"},
  };
  for (const Row& row : rows) {
    const ToolRun r = runTool({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                               "PATH=" + (dir_ / "stubs").string() + ":" + std::getenv("PATH"),
                               "STUB_RECORDS=" + row.records, (dir_ / "scripts/run").string()});
    EXPECT_EQ(r.status, row.status) << row.records << r.out << r.err;
    if (row.reason.empty()) {
      EXPECT_THAT(r.err, Not(HasSubstr("did not complete"))) << row.records;
    } else {
      EXPECT_THAT(r.err, HasSubstr("run: the install did not complete: " + row.reason + "\n"))
          << row.records;
    }
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "a client's escape reached the terminal";
    EXPECT_THAT(r.out, HasSubstr("(1) \\x1b[2Jforged\n"));
    EXPECT_THAT(r.out, HasSubstr("run:   ... 22 earlier lines in "));
    // What it tells a person to type on the virtual screen is installed.
    const std::regex typed("XAUTHORITY=\\S+ (\\S+)");
    int commands = 0;
    for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), typed);
         m != std::sregex_iterator(); ++m, ++commands)
      EXPECT_EQ(runTool({"sh", "-c", "command -v " + (*m)[1].str()}).status, 0) << (*m)[1];
    EXPECT_EQ(commands, 3) << r.out;
  }
}

TEST_F(JotdumpFilesTest, DevicesAndPipesAreRefusedUnread) {
  const fs::path fifo = dir_ / "inst_a.mmap3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer, opening the pipe to read it would wait for ever.
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    const ToolRun r = runTool({"timeout", "20", QUILLO_JOTDUMP, "--cache", path});
    ASSERT_EQ(r.status, 2) << path;
    EXPECT_EQ(r.err, "jotdump: cannot read " + path + ": not a regular file\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(JotdumpFilesTest, ACacheIsReadNoFurtherThanACachesSize) {
  // A sparse file far larger than a cache, read with too little memory to
  // hold it (a sanitizer's shadow memory does not suit such a limit).
  const fs::path cache = dir_ / "inst_a.mmap3";
  std::ofstream(cache).close();
  fs::resize_file(cache, std::uintmax_t{1} << 30);
  std::vector<std::string> argv = {QUILLO_JOTDUMP, cache.string()};
#if !defined(__SANITIZE_ADDRESS__)
  argv.insert(argv.begin(), {"prlimit", "--as=268435456", "--"});
#endif
  const ToolRun r = runTool(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
#if !defined(__SANITIZE_ADDRESS__)
  // Exactly a cache's size (150 KiB of blocks and 24 bytes of counters): what
  // a run read (a shell's /proc/self/io counts its reaped child's) less what
  // a run on an empty cache read.
  const fs::path empty = dir_ / "empty.mmap3";
  std::ofstream(empty).close();
  const auto bytesRead = [](const fs::path& file) {
    const ToolRun run = runTool({"/bin/sh", "-c", "\"$0\" \"$1\" > /dev/null; grep ^rchar: /proc/$$/io",
                                 QUILLO_JOTDUMP, file.string()});
    return run.out.starts_with("rchar: ") ? std::stoll(run.out.substr(7)) : -1;
  };
  EXPECT_EQ(bytesRead(cache) - bytesRead(empty), 150 * 1024 + 24);
#endif
}

// A file that holds no log is reported as damage and fails the run; "-" is
// a file name, not an option.
TEST_F(JotdumpFilesTest, DamageAndMissingFilesFailTheRun) {
  const fs::path log = dir_ / "garbage.log";
  std::ofstream(log) << std::string(4096, 'x');
  const ToolRun damaged = runTool({QUILLO_JOTDUMP, log.string()});
  EXPECT_EQ(damaged.status, 1) << damaged.err;
  EXPECT_THAT(damaged.err, HasSubstr(log.string() + ": "));
  const ToolRun dash = runTool({QUILLO_JOTDUMP, "-"});
  EXPECT_EQ(dash.status, 2);
  EXPECT_THAT(dash.err, HasSubstr("jotdump: cannot read -: "));
  const ToolRun shortKey = runTool({QUILLO_JOTDUMP, "--key", "00"});
  EXPECT_EQ(shortKey.status, 2);
  EXPECT_EQ(shortKey.err, "jotdump: --key needs 64 hexadecimal digits\n");
  const ToolRun noKey = runTool({QUILLO_JOTDUMP, "--key"});
  EXPECT_EQ(noKey.status, 2);
  EXPECT_EQ(noKey.err,
            "jotdump: --key: missing value\n"
            "usage: jotdump [--key HEX64] [--cache] FILE...\n"
            "  prints the records of log files (*.jot) and block cache files (*.mmap3,\n"
            "  or any FILE with --cache); --key: the server's private key, for encrypted blocks\n");
}

}  // namespace
