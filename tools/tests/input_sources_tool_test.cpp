// quillo-input-sources as the user runs it: its listing, its refusals in
// words with the platform status, and its bad-input exits.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/tool_run.h"

namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using toolstest::ToolRun;

class InputSourcesToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps parallel runs of this test binary apart, and
    // remove_all clears anything an earlier run with the same id left behind, so every test starts
    // from an empty root.
    root_ = fs::path(::testing::TempDir()) / ("input-sources-tool-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // args is taken by value, so the caller's vector is untouched; the tool path from
  // QUILLO_INPUT_SOURCES_TOOL goes in front as the program to run.
  static ToolRun run(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLO_INPUT_SOURCES_TOOL);
    return toolstest::runTool(args);
  }
  ToolRun onRoot(std::vector<std::string> args) {
    // --root is put before the command, the order the usage text shows as [--root DIR] COMMAND.
    args.insert(args.begin(), {"--root", root_.string()});
    return run(std::move(args));
  }
  fs::path preferences() const { return root_ / "Library/Preferences"; }
  // A registry with a mode selected beside the current layout, an input
  // method that cannot itself be selected, and one waiting for approval.
  void writeRegistry() const {
    fs::create_directories(preferences());
    // Builds one registry entry as JSON text; each flag becomes a bare true or false, and system
    // is always false here.
    const auto entry = [](const std::string& id, const std::string& bundle, bool enabled, bool pending,
                          bool selectable, bool selected) {
      const auto flag = [](bool b) { return b ? "true" : "false"; };
      return std::string(R"({"id":")") + id + R"(","bundleId":")" + bundle + R"(","enabled":)" +
             flag(enabled) + R"(,"pending":)" + flag(pending) + R"(,"selectCapable":)" + flag(selectable) +
             R"(,"selected":)" + flag(selected) + R"(,"system":false})";
    };
    // The four entries give: ABC as the current layout; im.mode as selected but not current; im as
    // enabled but not selectable; and new as disabled but pending.
    std::ofstream(preferences() / "InputSources.json")
        << R"({"current":"com.apple.keylayout.ABC","sources":[)"
        << entry("com.apple.keylayout.ABC", "com.apple.keylayout.ABC", true, false, true, true) << ","
        << entry("com.example.im.mode", "com.example.im", true, false, true, true) << ","
        << entry("com.example.im", "com.example.im", true, false, false, false) << ","
        << entry("com.example.new", "com.example.new", false, true, true, false) << "]}";
  }

  fs::path root_;
};

// Every source with its state and selection, under a header row: a new
// registry's two layouts, then one holding every state.
TEST_F(InputSourcesToolTest, ListShowsEverySourcesStateAndSelection) {
  // No registry file exists yet, so this checks what list shows for a new registry: ABC enabled
  // and current, and US disabled.
  const ToolRun fresh = onRoot({"list"});
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out,
            "ID\tSTATE\tSELECTION\tBUNDLE\n"
            "com.apple.keylayout.ABC\tenabled\tcurrent\tcom.apple.keylayout.ABC\n"
            "com.apple.keylayout.US\tdisabled\t-\tcom.apple.keylayout.US\n");
  writeRegistry();
  const ToolRun every = onRoot({"list"});
  EXPECT_EQ(every.status, 0) << every.err;
  // Rows follow the registry's order, not sorted order, since im.mode comes before im. A selected
  // source that is not current shows "selected", and new shows "pending" although its enabled flag
  // is false.
  EXPECT_EQ(every.out,
            "ID\tSTATE\tSELECTION\tBUNDLE\n"
            "com.apple.keylayout.ABC\tenabled\tcurrent\tcom.apple.keylayout.ABC\n"
            "com.example.im.mode\tenabled\tselected\tcom.example.im\n"
            "com.example.im\tenabled\t-\tcom.example.im\n"
            "com.example.new\tpending\t-\tcom.example.new\n");
}

TEST_F(InputSourcesToolTest, RefusalsSayWhyInWords) {
  // These cases run against the new registry's two layouts, before writeRegistry. Each refusal
  // exits 1 and gives its reason with status -50 in parentheses.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"select", "com.example.none"}, "cannot select com.example.none: no such input source (-50)"},
      {{"select", "com.apple.keylayout.US"}, "cannot select com.apple.keylayout.US: the source is not enabled (-50)"},
      {{"approve", "com.apple.keylayout.ABC"},
       "cannot approve com.apple.keylayout.ABC: the source is already enabled (-50)"},
      {{"approve", "com.apple.keylayout.US"},
       "cannot approve com.apple.keylayout.US: the source is not waiting for approval (-50)"},
  };
  for (const auto& [args, message] : cases) {
    const ToolRun r = onRoot(args);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_EQ(r.err, "quillo-input-sources: " + message + "\n");
  }
  writeRegistry();
  // com.example.im is enabled, so this refusal can only come from selectCapable being false.
  const ToolRun unselectable = onRoot({"select", "com.example.im"});
  EXPECT_EQ(unselectable.status, 1);
  EXPECT_EQ(unselectable.err,
            "quillo-input-sources: cannot select com.example.im: the source cannot be selected (-50)\n");
  // Another process holds the registry's lock past the wait (5 s).
  const int lock = ::open((preferences() / "InputSources.json.lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock is released only after the tool has exited, so the tool sees it held for its whole
  // wait and must report -47 instead of approving.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const ToolRun locked = onRoot({"approve", "com.example.new"});
  ::close(lock);
  EXPECT_EQ(locked.status, 1);
  EXPECT_EQ(locked.err, "quillo-input-sources: cannot approve com.example.new: the registry is locked by "
                        "another process (-47)\n");
}

TEST_F(InputSourcesToolTest, BadRootsAndRegistriesAreErrorsNotCrashes) {
  std::ofstream(root_ / "file") << "x";
  // A root that exists but is a plain file is a usage error with exit status 2, not a registry
  // error with status 1.
  const ToolRun file = run({"--root", (root_ / "file").string(), "list"});
  EXPECT_EQ(file.status, 2);
  EXPECT_EQ(file.err, "quillo-input-sources: --root: not a folder: " + (root_ / "file").string() + "\n");
  // A root that does not exist is refused the same way, and the check after this confirms the tool
  // does not create it.
  EXPECT_EQ(run({"--root", (root_ / "missing").string(), "list"}).status, 2);
  EXPECT_FALSE(fs::exists(root_ / "missing")) << "a refused root is not created";

  // A folder at the registry's path fails with status 1, and stdout stays empty, so not even the
  // header row is printed.
  fs::create_directories(root_ / "Library/Preferences/InputSources.json");
  const ToolRun folder = onRoot({"list"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_THAT(folder.err, HasSubstr("InputSources.json: it is not a plain file"));
  EXPECT_EQ(folder.out, "");
  fs::remove(root_ / "Library/Preferences/InputSources.json");

  // Broken JSON must fail with status 1 rather than be read as a registry with no sources.
  std::ofstream(root_ / "Library/Preferences/InputSources.json") << "{not json";
  const ToolRun malformed = onRoot({"list"});
  EXPECT_EQ(malformed.status, 1) << "an unreadable registry is not an empty list";
  EXPECT_THAT(malformed.err, HasSubstr("quillo-input-sources: cannot read the registry " +
                                       (root_ / "Library/Preferences/InputSources.json").string() + "\n"));
  EXPECT_EQ(malformed.out, "");

  // With no arguments the tool prints the reason, then the full usage, and exits 2.
  const ToolRun none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "quillo-input-sources: missing a command\n"
                      "usage: quillo-input-sources [--root DIR] list\n"
                      "       quillo-input-sources [--root DIR] approve SOURCE_ID\n"
                      "       quillo-input-sources [--root DIR] select SOURCE_ID\n");
  // --root given as the last argument, with no value after it.
  const ToolRun noRoot = run({"--root"});
  EXPECT_EQ(noRoot.status, 2);
  EXPECT_THAT(noRoot.err, HasSubstr("quillo-input-sources: --root: missing value\n"));
  // HasSubstr is used because more text may follow the reason, as usage does above.
  const ToolRun noSource = onRoot({"select"});
  EXPECT_EQ(noSource.status, 2);
  EXPECT_THAT(noSource.err, HasSubstr("quillo-input-sources: select: expected SOURCE_ID\n"));
}

}  // namespace
