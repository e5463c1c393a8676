/*
 * Tests InstallerInputSourceHandler against an input-source registry kept under a private system
 * root for each test. It covers registering the installed bundle, enabling the input method,
 * selecting its Pinyin mode, falling back to the system layout and disabling everything. The
 * user's side is played by the input-sources tool, run as a separate process that approves or
 * selects sources. The system version is faked per test. At 12 and above, including the default
 * 14, enabling waits for approval and the delegate hears of it while the main plain loop runs. At
 * 11 enabling completes inside the call.
 */
#include "installer/input_source_handler.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/identities.h"
#include "platform/dispatch.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tis = quillo::tis;
using quillo::InstallerInputSourceHandler;
using quillo::sysinfo::OsVersion;

// Ids of the input method, its Pinyin mode and the system layout, kept as strings to compare with
// current() and to pass to the tool.
const std::string kSource(quillo::kInputSourceId);
const std::string kMode(quillo::kPinyinInputModeId);
const std::string kAbc(tis::kSystemLayoutId);

// Records each selectModeFailed flag in call order, so tests can check both how many callbacks
// came and what each one reported.
class RecordingDelegate : public quillo::InstallerInputSourceHandlerDelegate {
 public:
  void enableInputSourceFinished(bool selectModeFailed) override { calls.push_back(selectModeFailed); }
  std::vector<bool> calls;
};

class InputSourceHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name holds the process id and the test name, so concurrent runs and other tests
    // do not share a registry. Anything left by an earlier crashed run is removed first.
    root_ = fs::path(::testing::TempDir()) /
            ("handler-" + std::to_string(::getpid()) + "-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Every system path used below resolves under this root, including the place installBundle
    // copies to.
    quillo::folders::setSystemRoot(root_.string());
    // Major version 14 by default, which takes the approval-waiting path. Tests that need another
    // version set it before installing.
    version(14);
    handler_ = InstallerInputSourceHandler::create();
    handler_->setDelegate(delegate_);
  }
  void TearDown() override {
    // The handler is dropped first. Clearing the loop then discards work still queued on the
    // shared main loop, which would otherwise run during a later test.
    handler_.reset();
    quillo::mainPlainLoop().clear();
    quillo::folders::setSystemRoot("");
    quillo::sysinfo::setOperatingSystemVersion(std::nullopt);
    fs::remove_all(root_);
  }
  static void version(long major) { quillo::sysinfo::setOperatingSystemVersion(OsVersion{major, 0, 0}); }
  // What the install script leaves: the package's Quillo.app at its location.
  void installBundle() {
    const auto target = fs::path(quillo::folders::systemPath(quillo::kInputMethodBundleLocation));
    fs::create_directories(target.parent_path());
    fs::copy(fs::path(QUILLO_FIXTURES_DIR) / "package/Quillo.app", target, fs::copy_options::recursive);
  }
  void installAndRegister() {
    installBundle();
    ASSERT_TRUE(handler_->registerInputSource());
  }
  // The user, in the system's settings: another process.
  int settings(const std::string& verb, const std::string& id) {
    quillo::Spawned tool;
    // A failed spawn gives -1, so the callers' checks fail. Otherwise the tool's exit code comes
    // back: 0 on success, and 1 when nothing is pending or the id is unknown, as the tests below
    // show.
    if (quillo::spawnProcess({QUILLO_INPUT_SOURCES_TOOL, "--root", root_.string(), verb, id}, {}, tool)) {
      return -1;
    }
    return quillo::waitForExit(tool.pid).value_or(-1);
  }
  static bool enabled(const std::string& id) {
    // Compared with true so that an absent value, as for an unknown source, counts as not enabled.
    return tis::boolProperty(tis::InputSource(id), tis::Property::InputSourceIsEnabled) == true;
  }
  static std::string current() {
    auto c = tis::copyCurrentKeyboardInputSource();
    // Empty when the registry reports no current source.
    return c ? c->id() : "";
  }
  bool waitForDelegate(size_t calls) {
    // Runs the main loop, which delivers the approval notification, until enough callbacks have
    // arrived or 10 seconds pass.
    return quillo::mainPlainLoop().runUntil([&] { return delegate_->calls.size() >= calls; }, 10s);
  }

  fs::path root_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<InstallerInputSourceHandler> handler_;
};

TEST_F(InputSourceHandlerTest, RegisteringWithoutTheInstalledBundleFails) {
  EXPECT_FALSE(handler_->registerInputSource());
  EXPECT_FALSE(handler_->enableInputSource()) << "not found: one more registration try, then false";
  EXPECT_FALSE(handler_->isInputSourceEnabled());
  // The failed lookup and retry happen inside the calls, so the delegate never hears of them.
  EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(InputSourceHandlerTest, EnablingWaitsForTheUsersApprovalFromAnotherProcess) {
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  // Enabling only asks. The source stays pending, and no callback fires until the tool approves
  // from outside.
  EXPECT_FALSE(handler_->isInputSourceEnabled()) << "pending until approved";
  EXPECT_TRUE(delegate_->calls.empty());

  ASSERT_EQ(settings("approve", kSource), 0);
  ASSERT_TRUE(waitForDelegate(1));
  // The callback reports false, meaning selection did not fail, and the mode is now both enabled
  // and current.
  EXPECT_EQ(delegate_->calls, std::vector<bool>{false});
  EXPECT_TRUE(enabled(kMode));
  EXPECT_TRUE(handler_->isCurrentInputMode());
  EXPECT_EQ(settings("approve", kSource), 1) << "nothing pending any more";
}

TEST_F(InputSourceHandlerTest, FromVersion12ZeroEnablingWaitsForApproval) {
  // Major 12 exactly already takes the waiting path, marking the boundary with the version 11
  // tests below.
  version(12);
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  EXPECT_FALSE(handler_->isInputSourceEnabled());
  EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(InputSourceHandlerTest, AlreadyEnabledSourceIsSelectedAtOnce) {
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  ASSERT_EQ(settings("approve", kSource), 0);
  ASSERT_TRUE(waitForDelegate(1));
  // Switching to the system layout makes the next enable find the source already enabled. The
  // callback then arrives inside the call, with no approval, and the mode becomes current again.
  handler_->changeToSystemInputMode();
  EXPECT_EQ(current(), kAbc);

  ASSERT_TRUE(handler_->enableInputSource());
  ASSERT_EQ(delegate_->calls.size(), 2u) << "called synchronously";
  EXPECT_FALSE(delegate_->calls[1]);
  EXPECT_EQ(current(), kMode);
}

TEST_F(InputSourceHandlerTest, ModeAlreadyCurrentReportsSelectModeFailed) {
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  ASSERT_EQ(settings("approve", kSource), 0);
  ASSERT_TRUE(waitForDelegate(1));
  ASSERT_TRUE(handler_->isCurrentInputMode());
  // With the mode already current, asking to select it reports true as selectModeFailed.
  handler_->enableAndSelectInputMode(true);
  EXPECT_EQ(delegate_->calls, (std::vector<bool>{false, true}));
  handler_->enableAndSelectInputMode(false);
  EXPECT_EQ(delegate_->calls.size(), 2u) << "no callback asked for";
}

TEST_F(InputSourceHandlerTest, BeforeVersion12EnableReportsAtOnce) {
  version(11);
  installAndRegister();
  // At 11 enabling completes inside the call, and this flag keeps the mode from becoming current.
  handler_->setDontSelectInputMode(true);
  ASSERT_TRUE(handler_->enableInputSource());
  EXPECT_EQ(delegate_->calls, std::vector<bool>{false});
  EXPECT_TRUE(handler_->isInputSourceEnabled());
  EXPECT_FALSE(handler_->isCurrentInputMode()) << "told not to select";

  handler_->setDontSelectInputMode(false);
  // Enabling an already enabled source here makes the callback without selecting the mode, so the
  // mode stays not current.
  ASSERT_TRUE(handler_->enableInputSource());  // already enabled: the delegate hears at once
  EXPECT_EQ(delegate_->calls.size(), 2u);
  EXPECT_FALSE(handler_->isCurrentInputMode());
}

TEST_F(InputSourceHandlerTest, BeforeVersion12EnableSelectsTheMode) {
  version(11);
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  EXPECT_EQ(delegate_->calls, std::vector<bool>{false});
  EXPECT_TRUE(handler_->isCurrentInputMode());
}

TEST_F(InputSourceHandlerTest, UserSelectingTheModeElsewhereIsSeenAsCurrent) {
  version(11);
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  // The tool changes the current source from outside, and the handler sees it without the loop
  // being run.
  ASSERT_EQ(settings("select", kAbc), 0);
  EXPECT_FALSE(handler_->isCurrentInputMode());
  ASSERT_EQ(settings("select", kMode), 0);
  EXPECT_TRUE(handler_->isCurrentInputMode());
  // An unknown id makes the tool exit with 1.
  EXPECT_EQ(settings("select", "com.example.unknown"), 1);
}

TEST_F(InputSourceHandlerTest, DisableAllDisablesModeAndSourceAndFallsBackToTheSystemLayout) {
  version(11);
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  ASSERT_TRUE(handler_->isCurrentInputMode());
  handler_->disableAll();
  EXPECT_FALSE(enabled(kMode));
  EXPECT_FALSE(enabled(kSource));
  EXPECT_EQ(current(), kAbc);
  handler_->disableAll();  // nothing enabled: each lookup still finds the installed entries
  EXPECT_FALSE(handler_->isInputSourceEnabled());
}

TEST_F(InputSourceHandlerTest, DisableTouchesOnlyTheFirstOfTwoMatchingEntries) {
  version(11);
  installBundle();
  const auto manifest = fs::path(quillo::folders::systemPath(quillo::kInputMethodBundleLocation)) /
                        "Contents/Info.json";
  // Two modes share the Pinyin input mode id. Disabling finds only the first match, so 'second'
  // stays enabled.
  std::ofstream(manifest) << R"({"CFBundleIdentifier": "com.norvane.inputmethod.quillo",
    "TISInputSource": {"id": "com.norvane.inputmethod.quillo", "modes": [
      {"id": "first", "inputModeId": "com.norvane.inputmethod.quillo.pinyin"},
      {"id": "second", "inputModeId": "com.norvane.inputmethod.quillo.pinyin"}]}})";
  ASSERT_TRUE(handler_->registerInputSource());
  for (const char* id : {"com.norvane.inputmethod.quillo", "first", "second"}) {
    // All three are enabled directly through the registry, bypassing the handler and any approval.
    ASSERT_EQ(tis::enableInputSource(tis::InputSource(id)), tis::noErr);
  }
  handler_->disableAll();  // before 12: by input mode id
  EXPECT_FALSE(enabled("first"));
  EXPECT_TRUE(enabled("second"));
  EXPECT_FALSE(enabled(kSource));
}

// Each enable-and-select looks the input method up again: a mode that a
// newer bundle brings is found and selected.
TEST_F(InputSourceHandlerTest, EnableAndSelectFindsAModeRegisteredSinceTheLastOne) {
  version(11);
  installBundle();
  const auto manifest = fs::path(quillo::folders::systemPath(quillo::kInputMethodBundleLocation)) /
                        "Contents/Info.json";
  // Keeps the fixture's full manifest so it can be put back after a first registration with no
  // modes.
  const std::string full = [&] {
    std::ifstream in(manifest);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::ofstream(manifest) << R"({"CFBundleIdentifier": "com.norvane.inputmethod.quillo",
    "TISInputSource": {"id": "com.norvane.inputmethod.quillo", "modes": []}})";
  ASSERT_TRUE(handler_->registerInputSource());
  ASSERT_EQ(tis::enableInputSource(tis::InputSource(kSource)), tis::noErr);
  // With no mode registered, selection fails and the delegate records true.
  handler_->enableAndSelectInputMode(true);
  // Truncating and rewriting restores the full manifest. After registering again, the next call
  // records false and selects the Pinyin mode.
  std::ofstream(manifest, std::ios::trunc) << full;
  ASSERT_TRUE(handler_->registerInputSource());
  handler_->enableAndSelectInputMode(true);
  EXPECT_EQ(delegate_->calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(current(), kMode);
}

TEST_F(InputSourceHandlerTest, ChangeToSystemInputModeSelectsTheAbcLayout) {
  version(11);
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  ASSERT_EQ(current(), kMode);
  handler_->changeToSystemInputMode();
  EXPECT_EQ(current(), kAbc);
  EXPECT_FALSE(handler_->isCurrentInputMode());
}

TEST_F(InputSourceHandlerTest, ReleasedHandlerHearsNoMoreNotifications) {
  installAndRegister();
  ASSERT_TRUE(handler_->enableInputSource());
  // A second handler waits for the same change; once it has reacted, the
  // first would have too.
  auto other = InstallerInputSourceHandler::create();
  auto otherDelegate = std::make_shared<RecordingDelegate>();
  other->setDelegate(otherDelegate);
  ASSERT_TRUE(other->enableInputSource());
  handler_.reset();
  ASSERT_EQ(settings("approve", kSource), 0);
  ASSERT_TRUE(quillo::mainPlainLoop().runUntil([&] { return !otherDelegate->calls.empty(); }, 10s));
  // Drains anything still queued behind the second handler's callback before checking that the
  // released handler's delegate stayed empty.
  quillo::mainPlainLoop().runPending();
  EXPECT_TRUE(delegate_->calls.empty());
}

}  // namespace
