// The view model's services that need no install run: the install channel,
// the pasteboard reload, quitting and opening applications.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "installer/installer_main_window_view_model.h"
#include "platform/dispatch.h"
#include "platform/folders.h"
#include "platform/pasteboard.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/workspace.h"
#include "support/flow_test_support.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using VM = quillo::InstallerMainWindowViewModel;
using quillo::Pasteboard;

// A single-letter suffix from b to k, after an underscore, picks a numbered source, and a trailing
// slash is ignored. No suffix, x, an uppercase letter, other names and an empty path all give 3.
TEST(InstallChannel, BundleNameSuffixPicksTheSource) {
  const std::vector<std::pair<const char*, int>> table{
      {"/Apps/QuilloInstaller_b.app", 1},  {"/Apps/QuilloInstaller_c.app", 4},
      {"/Apps/QuilloInstaller_d.app", 10}, {"/Apps/QuilloInstaller_e.app", 11},
      {"/Apps/QuilloInstaller_f.app", 5},  {"/Apps/QuilloInstaller_g.app", 13},
      {"/Apps/QuilloInstaller_h.app", 23}, {"/Apps/QuilloInstaller_i.app", 26},
      {"/Apps/QuilloInstaller_j.app", 27}, {"/Apps/QuilloInstaller_k.app", 34},
      {"/Apps/QuilloInstaller_k.app/", 34}, {"/Apps/QuilloInstaller.app", 3},
      {"/Apps/QuilloInstaller_x.app", 3},  {"/Apps/QuilloInstaller_B.app", 3},
      {"/Apps/Quillo_b.old.app", 3},       {"", 3}};
  for (const auto& [path, source] : table) {
    // The path is passed as given, so each row exercises the suffix parsing directly.
    EXPECT_EQ(VM::installSourceForBundlePath(path), source) << path;
  }
}

// The installed applications take "use_third_setting" as "the user came from
// another vendor's input method": an id that starts with one of three prefixes.
TEST(OtherVendorSource, EachVendorsPrefixSetsTheThirdSettingFlag) {
  flowtest::FlowWorld world;  // a data folder of the test's own
  // setupCask runs before getInstallerCask so there is a store to fetch, and the assertion checks
  // that it exists.
  quillo::InstallerCaskManager::setupCask();
  const auto store = quillo::InstallerCaskManager::getInstallerCask();
  ASSERT_TRUE(store);
  VM viewModel(VM::Options{.bundlePath = "/Apps/QuilloInstaller.app"});
  // Only an exact leading prefix counts: the same prefix later in the id, or one that differs in
  // letter case, does not.
  const std::pair<const char*, bool> ids[] = {
      {"com.baidu.inputmethod.BaiduIM", true},  {"com.sogou.inputmethod.sogou", true},
      {"com.iflytek.inputmethod.iFlyIME", true}, {"com.apple.keylayout.ABC", false},
      {"com.norvane.inputmethod.quillo", false}, {"org.com.sogou.inputmethod", false},
      {"com.baidu.inputmethoD", false},          {"", false}};
  for (const auto& [id, other] : ids) {
    // The key is removed before each id so no flag carries over from an earlier row. For an id
    // that does not match, the key stays absent instead of being written as 0.
    store->removeValueForKey(quillo::InstallerCaskKeys::useThirdSettingKey);
    viewModel.applyThirdSettingIfNeeded(id);
    EXPECT_EQ(store->getInt64(quillo::InstallerCaskKeys::useThirdSettingKey), other ? 1 : 0) << id;
    EXPECT_EQ(store->containsKey(quillo::InstallerCaskKeys::useThirdSettingKey), other) << id;
  }
}

// A pasteboard in memory that counts its writes.
class RecordingPasteboard final : public Pasteboard {
 public:
  std::vector<std::string> types() override { return inner_.types(); }
  std::optional<std::string> dataForType(std::string_view type) override { return inner_.dataForType(type); }
  void clearContents() override {
    // Clearing counts as a write too, so any change to the board shows up in writes.
    ++writes;
    inner_.clearContents();
  }
  bool setData(const std::optional<std::string>& data, std::string_view type) override {
    ++writes;
    return inner_.setData(data, type);
  }

  int writes = 0;

 private:
  quillo::MemoryPasteboard inner_;
};

class PasteboardReloadTest : public ::testing::Test {
 protected:
  using Contents = std::map<std::string, std::string>;

  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("pasteboard-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The CoreServices folder sits inside the test's own system root, which is set on the next
    // line.
    fs::create_directories(dir_ / "root/System/Library/CoreServices");
    quillo::folders::setSystemRoot((dir_ / "root").string());
    // 12.0 is a version at which the reload acts; 11.6 is not, as a test below shows.
    quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{12, 0, 0});
    board_ = std::make_shared<RecordingPasteboard>();
    Pasteboard::setGeneral(board_);
    for (const auto& [type, data] : kHeld) board_->setData(data, type);
    // The fixture's own setData calls are not counted, so writes starts at zero for each test.
    board_->writes = 0;
  }
  void TearDown() override {
    // server_ stays -1 unless a server is running and not yet reaped. A test that reaps the server
    // resets it to -1, so it is not killed twice.
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      (void)quillo::waitForExit(server_);
    }
    Pasteboard::setGeneral(nullptr);
    quillo::sysinfo::setOperatingSystemVersion(std::nullopt);
    quillo::folders::setSystemRoot("");
    fs::remove_all(dir_);
  }
  // The pasteboard server's stand-in of this session, inside the root.
  void startServer() {
    const fs::path program = dir_ / "root/System/Library/CoreServices/pboard";
    // A copy of sleep, placed at this path, gives a process that runs that program for 600
    // seconds, longer than any test here.
    fs::copy_file("/bin/sleep", program);
    quillo::Spawned child;
    ASSERT_FALSE(quillo::spawnProcess({program.string(), "600"}, {}, child));
    server_ = child.pid;
  }
  Contents held() const {
    Contents out;
    // Types whose data is missing map to an empty string, so the whole board compares as one map.
    for (const auto& type : board_->types()) out[type] = board_->dataForType(type).value_or("");
    return out;
  }

  // A copied image and two files, with the text and rich text beside them.
  const Contents kHeld = {
      {"image/png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {std::string(Pasteboard::kFileURLType), "file:///home/u/a.txt\r\nfile:///home/u/b%20c.png\r\n"},
      {"text/html", "<b>你好</b>"},
      {std::string(Pasteboard::kStringType), "你好"},
  };
  fs::path dir_;
  pid_t server_ = -1;
  std::shared_ptr<RecordingPasteboard> board_;
  VM viewModel_{VM::Options{.bundlePath = "/Apps/QuilloInstaller.app"}};
};

TEST_F(PasteboardReloadTest, WithNoServerRestartedThePasteboardIsLeftAlone) {
  viewModel_.reloadPasteBoard();
  // With no server process under the root, the reload writes nothing at all.
  EXPECT_EQ(board_->writes, 0);
  EXPECT_EQ(held(), kHeld);
}

TEST_F(PasteboardReloadTest, ARestartedServerGetsEveryTypeBack) {
  startServer();
  viewModel_.reloadPasteBoard();
  // The reload killed the server, which shows as 128 + SIGKILL. It is reaped here, so server_ is
  // reset and TearDown does not kill it again.
  EXPECT_EQ(quillo::waitForExit(server_), 128 + SIGKILL);
  server_ = -1;
  // The contents were written anew, yet every type and its bytes match what was held before.
  EXPECT_GT(board_->writes, 0);
  EXPECT_EQ(held(), kHeld);
}

TEST_F(PasteboardReloadTest, BeforeVersion12ThePasteboardIsLeftAlone) {
  quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{11, 6, 0});
  startServer();
  viewModel_.reloadPasteBoard();
  // Signal 0 only checks that the process exists. It still runs, so on 11.6 the reload did
  // nothing.
  EXPECT_EQ(::kill(server_, 0), 0) << "no server is restarted";
  EXPECT_EQ(board_->writes, 0);
}

class ApplicationsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* id : {"com.norvane.QuilloSettings", "com.norvane.QuilloFeedback"}) {
      // Every application these tests may have launched is terminated and queued main-loop work is
      // dropped, so the next test starts clean.
      for (const auto& app : quillo::runningApplications(id)) app.terminate();
    }
    quillo::mainPlainLoop().clear();
  }
  // Runs the main loop in 2 ms slices until done() holds or 30 seconds pass. Launch completions
  // arrive through that loop, so waiting without running it would never see them.
  bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      quillo::mainPlainLoop().runFor(2ms);
    }
    return true;
  }
  // The fixture package's companion applications, unpacked.
  static std::string fixtureApp(const char* name) {
    return std::string(QUILLO_FIXTURES_DIR) + "/package/Quillo.app/Contents/MacOS/" + name + ".app";
  }

  flowtest::FlowWorld world_;
  VM viewModel_{VM::Options{.bundlePath = "/Apps/QuilloInstaller.app"}};
};

TEST_F(ApplicationsTest, LaunchedApplicationIsFoundByBundleIdAndQuitPolitely) {
  // Before any launch, no process has this id, so the call reports that none was found.
  EXPECT_FALSE(viewModel_.terminateProcessWithBundleId("com.norvane.QuilloFeedback"));
  // The string starts as "pending" so the wait can tell a launch still in progress from one that
  // completed with no error.
  std::optional<std::string> error = "pending";
  quillo::openApplication(fixtureApp("QuilloFeedback"), {"--x y"}, [&](auto e) { error = e; });
  // The application may be up before its launch's completion reaches the main queue.
  ASSERT_TRUE(waitUntil(
      [&] { return world_.recorded("ready com.norvane.QuilloFeedback") && error != "pending"; }));
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(world_.recorded("launch com.norvane.QuilloFeedback --x y"));
  const auto apps = quillo::runningApplications("com.norvane.QuilloFeedback");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].bundlePath(), fixtureApp("QuilloFeedback"));
  EXPECT_TRUE(quillo::runningApplications("com.norvane.QuilloSettings").empty());

  // The application records its own exit, and only after that is it gone from the running list.
  viewModel_.checkAndQuitRunningProcess();
  EXPECT_TRUE(waitUntil([&] { return world_.recorded("exit com.norvane.QuilloFeedback"); }));
  EXPECT_TRUE(waitUntil([] { return quillo::runningApplications("com.norvane.QuilloFeedback").empty(); }));

  // Asked by its id, a running one is reported as found and quits too.
  quillo::openApplication(fixtureApp("QuilloFeedback"), {}, [](auto) {});
  ASSERT_TRUE(waitUntil([] { return quillo::runningApplications("com.norvane.QuilloFeedback").size() == 1; }));
  EXPECT_TRUE(viewModel_.terminateProcessWithBundleId("com.norvane.QuilloFeedback"));
  EXPECT_TRUE(waitUntil([] { return quillo::runningApplications("com.norvane.QuilloFeedback").empty(); }));
}

TEST_F(ApplicationsTest, MissingSettingsApplicationIsReportedAndTheCompletionStillRuns) {
  std::optional<std::string> error;
  bool done = false;
  // A bundle path that does not exist still calls the completion, with an error that names the
  // path.
  quillo::openApplication((world_.dir() / "Nothing.app").string(), {}, [&](auto e) {
    error = e;
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("Nothing.app"), std::string::npos) << *error;

  bool completed = false;
  // No settings application is installed in the test's world, so the test only checks that the
  // completion still runs.
  viewModel_.openQuilloSettings("ShowSettings", [&] { completed = true; });  // nothing installed
  EXPECT_TRUE(waitUntil([&] { return completed; }));
}

}  // namespace
