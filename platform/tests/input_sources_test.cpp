/*
 * Tests the input source registry. It is a JSON file under the system root's Library/Preferences
 * that holds each source's states and the current source, and registering, enabling, approving,
 * selecting and disabling change it while holding a lock file. The fixture gives each test its own
 * scratch root, fixes the OS version at 14.0.0 and counts change notifications. Its TearDown
 * checks that the registry holds only known keys and fields, then resets the hooks, the loop and
 * the root. Helpers run the settings tool, possibly as a second user, and inspect descriptors and
 * files, so tests can check refusals of planted files and swaps made during a change.
 */
#include "platform/input_sources.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch.h"
#include "platform/folders.h"
#include "platform/notification_center.h"
#include "platform/process.h"
#include "platform/system_info.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tis = quillo::tis;
using ::testing::HasSubstr;
using tis::InputSource;
using tis::Property;

// One input method with two modes that share an input mode id. Only .b opts out of being
// select-capable, so filtering on both properties finds .a alone.
constexpr const char* kManifest = R"({
  "CFBundleIdentifier": "org.example.im",
  "TISInputSource": {"id": "org.example.im", "modes": [
    {"id": "org.example.im.a", "inputModeId": "org.example.mode"},
    {"id": "org.example.im.b", "inputModeId": "org.example.mode", "selectCapable": false}]}})";

// The only entry fields TearDown accepts. A field written by the library that is missing here
// fails every test that leaves a registry.
const std::set<std::string> kRegistryFields = {
    "id",      "bundleId",      "bundlePath", "inputModeId", "enabled",
    "pending", "selectCapable", "selected",   "system"};

class InputSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // Parameterised tests: "Name/0".
    root_ = fs::path(::testing::TempDir()) / ("tis-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    // With the root set, registryPath and system paths resolve inside root_, as the expected path
    // in ThirdPartySourceWaitsForApprovalThenItsModesNeedNone shows.
    quillo::folders::setSystemRoot(root_.string());
    // On version 14, enabling a third-party source leaves it pending approval.
    // BeforeVersion12EnablingNeedsNoConsent shows the cutoff is 12.0.0.
    quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{14, 0, 0});
    // Counts every enabled-sources change notification for the whole test. TearDown resets the
    // observation so the lambda's `this` is not used afterwards.
    changes_ = quillo::DistributedNotificationCenter::defaultCenter().addObserver(
        std::string(tis::kEnabledKeyboardInputSourcesChanged), [this](const auto&) { ++changed_; });
  }
  void TearDown() override {
    // Whatever a test did, the registry holds only the keys other processes know.
    const nlohmann::json none = nlohmann::json::object();
    // A missing file gives an empty object. With allow_exceptions false, bad JSON gives a
    // discarded value instead of throwing, and is_object then rejects it, so these checks never
    // throw.
    const auto r = fs::is_regular_file(tis::registryPath())
                       ? nlohmann::json::parse(registryText(), nullptr, /*allow_exceptions=*/false)
                       : none;
    for (const auto& [key, value] : (r.is_object() ? r : none).items()) {
      EXPECT_TRUE(key == "current" || key == "sources") << key;
      // The ternaries iterate over an empty object whenever the shape differs, so a malformed
      // registry left by a test adds no failures here.
      for (const auto& entry : key == "sources" && value.is_array() ? value : none) {
        for (const auto& [field, unused] : (entry.is_object() ? entry : none).items()) {
          EXPECT_TRUE(kRegistryFields.contains(field)) << field;
        }
      }
    }
    // The hooks and overrides are process-wide; clearing them keeps one test's short timeout or
    // read hook out of the next.
    tis::setLockTimeoutForTesting(std::nullopt);
    tis::setRegistryReadHookForTesting({});
    changes_.reset();
    quillo::mainPlainLoop().clear();
    quillo::folders::setSystemRoot("");
    quillo::sysinfo::setOperatingSystemVersion(std::nullopt);
    fs::remove_all(root_);
  }
  // Always writes to the same bundle path, so a second call overwrites the manifest of the bundle
  // registered earlier. The returned path is what registerInputSource takes.
  std::string bundle(const std::string& manifest) {
    const auto path = root_ / "Library/Input Methods/Example.app";
    fs::create_directories(path / "Contents");
    std::ofstream(path / "Contents/Info.json") << manifest;
    return path.string();
  }
  static std::vector<std::string> ids(const std::vector<InputSource>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.id());
    return out;
  }
  static bool enabled(const std::string& id) {
    // Comparing with true makes a missing property (nullopt) count as not enabled.
    return tis::boolProperty(InputSource(id), Property::InputSourceIsEnabled) == true;
  }
  std::string registryText() {
    std::ifstream in(tis::registryPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every change notification so far has been delivered (a marker posted
  // after them has arrived).
  void settle() {
    // A marker posted through the same center as the change notifications. Once its observer runs,
    // the notifications posted before it have been delivered, so changed_ can be checked. The run
    // fails the test after 10 seconds.
    bool marker = false;
    auto obs = quillo::DistributedNotificationCenter::defaultCenter().addObserver(
        "InputSourcesTest.marker", [&](const auto&) { marker = true; });
    quillo::DistributedNotificationCenter::defaultCenter().post({"InputSourcesTest.marker"});
    ASSERT_TRUE(quillo::mainPlainLoop().runUntil([&] { return marker; }, 10s));
  }
  fs::path preferences() const { return fs::path(tis::registryPath()).parent_path(); }
  // Makes the preferences folder, with the folders above it open to others
  // whatever the umask: the second user must reach it.
  void makePreferencesForOthers() const {
    fs::create_directories(preferences());
    // Walks up from the parent of Preferences and stops at root_'s parent, so root_ itself is
    // included. For example, root_/Library and then root_ become 0755, while Preferences keeps its
    // own mode.
    for (fs::path p = preferences().parent_path(); p != root_.parent_path(); p = p.parent_path())
      fs::permissions(p, fs::perms(0755));
  }
  // Runs `argv` to its end; its exit status, its stderr in `err`.
  static int runCommand(const std::vector<std::string>& argv, std::string& err) {
    quillo::Spawned child;
    // spawnProcess returns falsy on success. Both output streams are captured so the child's
    // stderr can be checked.
    EXPECT_FALSE(quillo::spawnProcess(argv, {.captureOutput = true, .captureError = true}, child));
    std::string out;
    quillo::readBoth(child.outputFd, out, child.errorFd, err);
    ::close(child.outputFd);
    ::close(child.errorFd);
    // A missing exit status becomes -1, so it never matches an expected 0 or 1.
    return quillo::waitForExit(child.pid).value_or(-1);
  }
  // `argv` as the unprivileged user kOtherUid runs it.
  static std::vector<std::string> asOther(const std::vector<std::string>& argv) {
    // Sets the real and effective user and group ids and drops supplementary groups, so the child
    // keeps no group rights of the test's user.
    std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(kOtherUid),
                                     "--regid=" + std::to_string(kOtherUid), "--clear-groups", "--"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }
  // The settings tool on this test's root.
  std::vector<std::string> tool(std::vector<std::string> args) const {
    // --root points the tool at this test's scratch root, as setSystemRoot does in this process.
    args.insert(args.begin(), {QUILLO_INPUT_SOURCES_TOOL, "--root", root_.string()});
    return args;
  }

  // Descriptors of this process that a child would inherit.
  // The descriptors a child would inherit that lead into `tree`, as "fd -> path".
  // Only those: a library's own descriptors come and go on other threads.
  static std::vector<std::string> inheritableInto(const fs::path& tree) {
    // Canonical so the prefix matches /proc/self/fd link targets, which name resolved paths even
    // when TempDir goes through a link.
    const std::string prefix = fs::weakly_canonical(tree).string();
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      // Each entry's name in /proc/self/fd is the descriptor number.
      const int fd = std::stoi(entry.path().filename());
      const int flags = ::fcntl(fd, F_GETFD);
      std::error_code ec;
      // The error code is ignored: a descriptor closed in the meantime gives an empty target,
      // which never matches the prefix.
      const std::string target = fs::read_symlink(entry.path(), ec).string();
      // flags is negative for a descriptor that has already gone; only descriptors without
      // FD_CLOEXEC that point into the tree are reported.
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && target.starts_with(prefix)) {
        found.push_back(std::to_string(fd) + " -> " + target);
      }
    }
    return found;
  }

  // Runs `hook` at the next read of the registry file only.
  static void onNextRead(std::function<void()> hook) {
    tis::setRegistryReadHookForTesting(
        [hook = std::move(hook), done = std::make_shared<bool>(false)] {
          if (!std::exchange(*done, true)) hook();
        });
  }

  static constexpr uid_t kOtherUid = 65534;
  fs::path root_;
  // Number of enabled-sources change notifications delivered so far; settle() makes it current.
  int changed_ = 0;
  std::unique_ptr<quillo::NotificationObservation> changes_;
};

TEST_F(InputSourcesTest, NewRegistryHasTheSystemLayoutCurrent) {
  // false lists enabled sources only and true lists all, so a registry that does not exist yet
  // already shows one enabled and one disabled system layout.
  EXPECT_EQ(ids(tis::createInputSourceList({}, false)), (std::vector<std::string>{"com.apple.keylayout.ABC"}));
  EXPECT_EQ(ids(tis::createInputSourceList({}, true)),
            (std::vector<std::string>{"com.apple.keylayout.ABC", "com.apple.keylayout.US"}));
  EXPECT_EQ(tis::copyCurrentKeyboardInputSource(), InputSource("com.apple.keylayout.ABC"));
}

TEST_F(InputSourcesTest, RegisteringAddsDisabledEntriesWithTheirProperties) {
  // Registering adds the method and both modes, all disabled, which the enabled-only query then
  // confirms.
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  const tis::Filter byBundle{{Property::BundleID, std::string("org.example.im")}};
  EXPECT_TRUE(tis::createInputSourceList(byBundle, false).empty());
  EXPECT_EQ(ids(tis::createInputSourceList(byBundle, true)),
            (std::vector<std::string>{"org.example.im", "org.example.im.a", "org.example.im.b"}));
  // Filter entries are combined: of the two modes with this input mode id, only .a is
  // select-capable.
  EXPECT_EQ(ids(tis::createInputSourceList({{Property::InputModeID, std::string("org.example.mode")},
                                            {Property::InputSourceIsSelectCapable, true}},
                                           true)),
            (std::vector<std::string>{"org.example.im.a"}));
  const InputSource im("org.example.im");
  EXPECT_EQ(tis::stringProperty(im, Property::InputModeID), std::nullopt);
  // An input method that declares modes cannot be selected itself; its modes are selected instead.
  EXPECT_EQ(tis::boolProperty(im, Property::InputSourceIsSelectCapable), false) << "it has modes";
  EXPECT_EQ(tis::stringProperty(InputSource("org.example.im.a"), Property::InputModeID), "org.example.mode");
  // An unknown source gives nullopt, not an error code.
  EXPECT_EQ(tis::getInputSourceProperty(InputSource("gone"), Property::BundleID), std::nullopt);
  std::string names;  // As log lines name them.
  for (const auto p : {Property::InputSourceID, Property::BundleID, Property::InputModeID,
                       Property::InputSourceIsEnabled, Property::InputSourceIsSelectCapable,
                       Property::InputSourceIsSelected}) {
    // Each name is followed by a space, hence the trailing space in the expected string.
    names += std::string(tis::propertyName(p)) + " ";
  }
  EXPECT_EQ(names,
            "kTISPropertyInputSourceID kTISPropertyBundleID kTISPropertyInputModeID "
            "kTISPropertyInputSourceIsEnabled kTISPropertyInputSourceIsSelectCapable "
            "kTISPropertyInputSourceIsSelected ");
}

TEST_F(InputSourcesTest, BadManifestsChangeNothing) {
  const auto before = registryText();
  // A bundle with no manifest is a parameter error, like each malformed manifest below.
  EXPECT_EQ(tis::registerInputSource((root_ / "missing.app").string()), tis::paramErr);
  for (const char* manifest :
       {"not json", R"({"CFBundleIdentifier": "x"})",
        R"({"CFBundleIdentifier": "x", "TISInputSource": {"id": ""}})",
        R"({"CFBundleIdentifier": "x", "TISInputSource": {"id": "x", "modes": [{"id": "x"}]}})",
        R"({"CFBundleIdentifier": "x", "TISInputSource": {"id": "com.apple.keylayout.ABC"}})"}) {
    // These are, in order: not JSON, no TISInputSource, an empty id, a mode that reuses the
    // method's id, and an id already used by a system layout. Each must be rejected.
    EXPECT_EQ(tis::registerInputSource(bundle(manifest)), tis::paramErr) << manifest;
  }
  EXPECT_EQ(registryText(), before);
  // Still only the two system layouts: no rejected manifest added an entry.
  EXPECT_EQ(tis::createInputSourceList({}, true).size(), 2u);
}

TEST_F(InputSourcesTest, MalformedRegistryIsReportedAndLeftAlone) {
  // The last is a valid registry past the 1 MiB a registry may take.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"sources": 3})", "is malformed"},
      {R"({"current": "a", "sources": {}})", "is malformed"},
      {R"({"current": 3, "sources": []})", "is malformed"},
      {R"({"current": "a", "sources": [{"id": "a", "bundleId": "a", "enabled": true, "pending": false,
          "selectCapable": true, "selected": true, "system": false, "inputModeId": 5}]})",
       "is malformed"},
      {R"({"sources": [])" + std::string(1 << 20, ' ') + "]}", "is larger than 1048576 bytes"}};
  fs::create_directories(fs::path(tis::registryPath()).parent_path());
  for (const auto& [text, why] : rows) {
    SCOPED_TRACE(why);
    // Each row is written over the registry. The bundle is already there, so only the registry's
    // content causes the failure.
    std::ofstream(tis::registryPath()) << text;
    ::testing::internal::CaptureStderr();
    // Writing, enabling, listing and reading the current source all fail, and the file's text is
    // unchanged, so a bad registry is never replaced by a fresh one.
    EXPECT_EQ(tis::registerInputSource(bundle(kManifest)), tis::ioErr);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(why));
    EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::ioErr);
    EXPECT_TRUE(tis::createInputSourceList({}, true).empty());
    EXPECT_EQ(tis::copyCurrentKeyboardInputSource(), std::nullopt);
    EXPECT_EQ(registryText(), text);
  }
}

TEST_F(InputSourcesTest, ThirdPartySourceWaitsForApprovalThenItsModesNeedNone) {
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  const InputSource im("org.example.im"), mode("org.example.im.a");
  EXPECT_EQ(tis::enableInputSource(im), tis::noErr);
  // Enabling on version 14 only marks the method pending; it is neither enabled nor selectable
  // yet.
  EXPECT_FALSE(enabled(im.id()));
  EXPECT_TRUE(tis::isPendingApproval(im));
  EXPECT_EQ(tis::selectInputSource(mode), tis::paramErr) << "not enabled";
  settle();
  // Marking a source pending posts no change notification.
  EXPECT_EQ(changed_, 0) << "nothing was enabled yet";

  ASSERT_EQ(tis::approvePendingInputSource(im), tis::noErr);
  EXPECT_TRUE(enabled(im.id()));
  // A second approval is a parameter error because the source is no longer pending.
  EXPECT_EQ(tis::approvePendingInputSource(im), tis::paramErr) << "no longer pending";
  ASSERT_EQ(tis::enableInputSource(mode), tis::noErr);
  EXPECT_TRUE(enabled(mode.id()));
  ASSERT_EQ(tis::selectInputSource(mode), tis::noErr);
  // Selecting the mode makes it current and clears the selected flag of the system layout that was
  // current.
  EXPECT_EQ(tis::copyCurrentKeyboardInputSource(), mode);
  EXPECT_EQ(tis::boolProperty(InputSource("com.apple.keylayout.ABC"), Property::InputSourceIsSelected), false);
  settle();
  // Two notifications: one for the approval and one for enabling the mode. Selecting posts none
  // here.
  EXPECT_EQ(changed_, 2);

  // The file every process reads, where they look for it, key by key (docs/input_sources.md).
  EXPECT_EQ(tis::registryPath(), root_.string() + "/Library/Preferences/InputSources.json");
  // The exact file other processes parse. Optional fields are present only where they apply, such
  // as inputModeId on modes and bundlePath on registered bundles.
  std::string expected = R"({"current": "org.example.im.a", "sources": [
    {"id": "com.apple.keylayout.ABC", "bundleId": "com.apple.keylayout.ABC", "enabled": true,
     "pending": false, "selectCapable": true, "selected": false, "system": true},
    {"id": "com.apple.keylayout.US", "bundleId": "com.apple.keylayout.US", "enabled": false,
     "pending": false, "selectCapable": true, "selected": false, "system": true},
    {"id": "org.example.im", "bundleId": "org.example.im", "bundlePath": "BUNDLE",
     "enabled": true, "pending": false, "selectCapable": false, "selected": false,
     "system": false},
    {"id": "org.example.im.a", "bundleId": "org.example.im", "bundlePath": "BUNDLE",
     "enabled": true, "inputModeId": "org.example.mode", "pending": false,
     "selectCapable": true, "selected": true, "system": false},
    {"id": "org.example.im.b", "bundleId": "org.example.im", "bundlePath": "BUNDLE",
     "enabled": false, "inputModeId": "org.example.mode", "pending": false,
     "selectCapable": false, "selected": false, "system": false}]})";
  const std::string bundlePath = (root_ / "Library/Input Methods/Example.app").string();
  // Replaces every BUNDLE placeholder; the 6 is the placeholder's length.
  for (size_t at; (at = expected.find("BUNDLE")) != std::string::npos;)
    expected.replace(at, 6, bundlePath);
  // dump(2) writes keys in sorted order with two-space indentation, so the file must match that
  // layout, including the trailing newline.
  EXPECT_EQ(registryText(), nlohmann::json::parse(expected).dump(2) + "\n");
}

TEST_F(InputSourcesTest, BeforeVersion12EnablingNeedsNoConsent) {
  const struct {
    quillo::sysinfo::OsVersion version;
    bool needsConsent;
  } rows[] = {{{11, 7, 0}, false}, {{11, 99, 99}, false}, {{12, 0, 0}, true}};
  for (const auto& row : rows) {
    // The trace encodes the version as one number: 11.7.0 becomes 110700.
    SCOPED_TRACE(row.version.major * 10000 + row.version.minor * 100 + row.version.patch);
    // Each row starts from an empty root, so a pending entry from one version does not carry over.
    fs::remove_all(root_);
    fs::create_directories(root_);
    quillo::sysinfo::setOperatingSystemVersion(row.version);
    ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
    ASSERT_EQ(tis::enableInputSource(InputSource("org.example.im")), tis::noErr);
    EXPECT_EQ(enabled("org.example.im"), !row.needsConsent);
    EXPECT_EQ(tis::isPendingApproval(InputSource("org.example.im")), row.needsConsent);
  }
  // Enabling an id that is not registered is a parameter error.
  EXPECT_EQ(tis::enableInputSource(InputSource("nope")), tis::paramErr);
}

TEST_F(InputSourcesTest, DeselectingOrDisablingTheCurrentSourceFallsBackToTheSystemLayout) {
  // Version 11 skips approval, so the mode can be enabled and selected directly.
  quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{11, 0, 0});
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  const InputSource mode("org.example.im.a");
  ASSERT_EQ(tis::enableInputSource(mode), tis::noErr);
  ASSERT_EQ(tis::selectInputSource(mode), tis::noErr);
  // Deselecting the current mode makes the system layout current again instead of leaving no
  // current source.
  ASSERT_EQ(tis::deselectInputSource(mode), tis::noErr);
  EXPECT_EQ(tis::copyCurrentKeyboardInputSource(), InputSource("com.apple.keylayout.ABC"));
  ASSERT_EQ(tis::selectInputSource(mode), tis::noErr);
  // Disabling the current mode does the same and also clears its selected flag.
  ASSERT_EQ(tis::disableInputSource(mode), tis::noErr);
  EXPECT_EQ(tis::copyCurrentKeyboardInputSource(), InputSource("com.apple.keylayout.ABC"));
  EXPECT_EQ(tis::boolProperty(mode, Property::InputSourceIsSelected), false);
}

TEST_F(InputSourcesTest, ReRegisteringKeepsStatesAndDropsWhatTheBundleNoLongerDeclares) {
  quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{11, 0, 0});
  const auto path = bundle(kManifest);
  ASSERT_EQ(tis::registerInputSource(path), tis::noErr);
  ASSERT_EQ(tis::enableInputSource(InputSource("org.example.im")), tis::noErr);
  // The manifest is rewritten in place without modes, and the same path is registered again.
  bundle(R"({"CFBundleIdentifier": "org.example.im", "TISInputSource": {"id": "org.example.im"}})");
  ASSERT_EQ(tis::registerInputSource(path), tis::noErr);
  // The method keeps the enabled state it had, while both modes are dropped.
  EXPECT_TRUE(enabled("org.example.im"));
  EXPECT_EQ(ids(tis::createInputSourceList({{Property::BundleID, std::string("org.example.im")}}, true)),
            (std::vector<std::string>{"org.example.im"}));
  EXPECT_EQ(tis::boolProperty(InputSource("org.example.im"), Property::InputSourceIsSelectCapable), true)
      << "an input method without modes is selected itself";
}

// Reading is what the installer does at start and what "list" does: it must
// leave a system root as it found it.
TEST_F(InputSourcesTest, ReadingTheRegistryCreatesNothing) {
  // With no registry file, the check passes and readers see the built-in defaults.
  EXPECT_EQ(tis::checkRegistry(), tis::noErr);
  EXPECT_EQ(tis::createInputSourceList({}, true).size(), 2u);
  EXPECT_EQ(tis::copyCurrentKeyboardInputSource(), InputSource("com.apple.keylayout.ABC"));
  EXPECT_FALSE(tis::isPendingApproval(InputSource("com.apple.keylayout.US")));
  // The root stays empty: no folder, lock or registry was made by reading.
  EXPECT_TRUE(fs::is_empty(root_));
}

// Root rewrites the registry: a link planted where a predictable temporary
// name would be must not make it write through to the link's target.
TEST_F(InputSourcesTest, PlantedTemporaryLinkIsNeverWrittenThrough) {
  const auto folder = fs::path(tis::registryPath()).parent_path();
  fs::create_directories(folder);
  const auto victim = root_ / "victim";
  std::ofstream(victim) << "precious";
  // The predictable temporary name is a link to a file outside the folder.
  fs::create_symlink(victim, folder / "InputSources.json.tmp");
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  ASSERT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  std::ifstream in(victim);
  // The link's target keeps its content, and the change still took effect through a temporary file
  // of its own.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_TRUE(enabled("com.apple.keylayout.US"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The planted link is still the only .tmp entry. The writer neither removed it nor left a
  // temporary file of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"InputSources.json", "InputSources.json.lock",
                                             "InputSources.json.tmp"}))
      << "no temporary file is left behind";
  struct stat st {};
  ASSERT_EQ(::stat(tis::registryPath().c_str(), &st), 0);
  // The registry is written with mode 0644 so other users can read it.
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "everyone may read the registry";
}

// A writer killed between writing its temporary file and the rename leaves
// the file behind; the next change removes it, and nothing else.
TEST_F(InputSourcesTest, KilledWritersLeftoversGoAtTheNextChange) {
  const auto folder = fs::path(tis::registryPath()).parent_path();
  fs::create_directories(folder);
  // A leftover named tmp- plus six letters or digits, as a killed writer leaves it, is removed at
  // the next change.
  std::ofstream(folder / "InputSources.json.tmp-Ab12Cd") << "half";
  // These differ from that pattern: no tmp- prefix, seven characters, five characters, and a dash
  // inside. Each must survive.
  const std::vector<std::string> usersOwn{
      "InputSources.json.backup", "InputSources.json.tmp-backup1", "InputSources.json.tmp-Ab12C",
      "InputSources.json.tmp-Ab-2Cd"};
  for (const auto& name : usersOwn) std::ofstream(folder / name) << "mine";
  ASSERT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  EXPECT_FALSE(fs::exists(folder / "InputSources.json.tmp-Ab12Cd"));
  for (const auto& name : usersOwn) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(InputSourcesTest, LockFileIsTheOwnersAloneAndAKeptLockIsAnError) {
  // A child started while a change runs (the lock made, then found) inherits
  // neither the folder nor the lock, which it would keep held.
  for (auto change : {tis::enableInputSource, tis::selectInputSource}) {
    std::optional<std::vector<std::string>> during;
    // The hook runs while the change holds the lock and is reading, and records every inheritable
    // descriptor into root_. None may exist.
    onNextRead([&] { during = inheritableInto(root_); });
    ASSERT_EQ(change(InputSource("com.apple.keylayout.US")), tis::noErr);
    EXPECT_EQ(during, std::vector<std::string>{});
  }
  const std::string lockPath = tis::registryPath() + ".lock";
  struct stat st {};
  ASSERT_EQ(::stat(lockPath.c_str(), &st), 0);
  // The lock file is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A 0.05 second timeout makes a held lock fail quickly with fBsyErr.
  tis::setLockTimeoutForTesting(0.05);
  for (const int mode : {LOCK_EX, LOCK_SH}) {  // A shared holder keeps writers out too.
    const int holder = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The test itself holds the lock, exclusive first and then shared.
    ASSERT_EQ(::flock(holder, mode), 0);
    EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::fBsyErr) << mode;
    // Readers take no lock, so the source still reads as enabled while the lock is held.
    EXPECT_TRUE(enabled("com.apple.keylayout.US")) << "reading goes on while the lock is kept";
    ::close(holder);
  }
  // Once the holder is closed, the same change succeeds.
  EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
}

// A Preferences folder that others may write could hold their lock, link or
// registry: the registry is refused, with the folder and the fix named.
TEST_F(InputSourcesTest, FolderOthersCanWriteIsRefusedWithItsFix) {
  fs::create_directories(preferences());
  // Sticky world-writable, world-writable and group-writable are all refused; any write bit for
  // group or others is enough.
  for (const auto mode : {fs::perms(01777), fs::perms(0777), fs::perms(0775)}) {
    fs::permissions(preferences(), mode);
    EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
    EXPECT_EQ(tis::checkRegistry(), tis::permErr);
    // Reading is refused too, so listing gives nothing instead of a registry others could have
    // planted.
    EXPECT_TRUE(tis::createInputSourceList({}, true).empty());
    const auto why = tis::registryRefusal();
    EXPECT_NE(why.find(preferences().string()), std::string::npos) << why;
    EXPECT_NE(why.find("chmod go-w"), std::string::npos) << why;
  }
  // Refusal happens before anything is created, so no lock or registry appears in the folder.
  EXPECT_TRUE(fs::is_empty(preferences())) << "nothing was created in it";
  fs::permissions(preferences(), fs::perms(0755));
  EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  // Once the folder is acceptable, a successful change clears the refusal message.
  EXPECT_EQ(tis::registryRefusal(), "");

  // A link in the folder's place is no folder of its own, wherever it leads.
  fs::rename(preferences(), root_ / "real");
  // The link leads to the same real folder, yet it is refused because it is a link.
  fs::create_directory_symlink(root_ / "real", preferences());
  EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  EXPECT_EQ(tis::checkRegistry(), tis::permErr);
  EXPECT_EQ(tis::registryRefusal(), "input sources: refusing " + preferences().string() +
                                        ": it is not a folder; fix: make it a folder of its own");
}

// A registry this user cannot read is an error, never a new registry, which
// a change would write over the sources it holds.
TEST_F(InputSourcesTest, UnreadableRegistryIsAnErrorNotANewOne) {
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  // Mode 0200 lets the owner write but not read the file.
  fs::permissions(tis::registryPath(), fs::perms(0200));
  std::string err;
  // Root reads despite the mode, so as root the files are handed to the other user, who then runs
  // the tool.
  if (::geteuid() == 0) {  // Root reads it anyway; the folder's owner, another user, does not.
    for (const auto& path :
         {preferences().string(), tis::registryPath(), tis::registryPath() + ".lock"}) {
      ASSERT_EQ(::chown(path.c_str(), kOtherUid, kOtherUid), 0) << path;
    }
    // Exit status 1: the unreadable registry is an error and is not rewritten.
    EXPECT_EQ(runCommand(asOther(tool({"select", "com.apple.keylayout.ABC"})), err), 1) << err;
  } else {
    EXPECT_EQ(tis::selectInputSource(InputSource("com.apple.keylayout.ABC")), tis::ioErr);
  }
  fs::permissions(tis::registryPath(), fs::perms(0644));
  // After the mode is restored, the method and both modes are still there, so the failed select
  // did not overwrite them.
  EXPECT_EQ(tis::createInputSourceList({{Property::BundleID, std::string("org.example.im")}}, true)
                .size(),
            3u);
}

TEST_F(InputSourcesTest, RegistryOrLockOpenToOthersIsRefusedWithItsFix) {
  ASSERT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  const std::string registry = tis::registryPath();
  const std::string lock = registry + ".lock";
  fs::permissions(registry, fs::perms(0666));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  // The message on stderr names the chmod to run, quoted.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("chmod go-w '" + registry + "'"));
  EXPECT_EQ(tis::registryRefusal(), "input sources: refusing " + registry +
                                        ": users other than its owner can write it (mode 0666); "
                                        "fix: chmod go-w '" + registry + "'");
  fs::permissions(registry, fs::perms(0644));

  // The lock is replaced by a link to a path that does not exist.
  fs::remove(lock);
  fs::create_symlink(root_ / "elsewhere", lock);
  EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  EXPECT_NE(tis::registryRefusal().find("rm '" + lock + "'"), std::string::npos) << tis::registryRefusal();
  // The link's target was never created, so the lock was not opened through the link.
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  std::string err;
  // The tool exits 1 and prints the same rm command on stderr.
  EXPECT_EQ(runCommand(tool({"select", "com.apple.keylayout.US"}), err), 1);
  EXPECT_NE(err.find("rm '" + lock + "'"), std::string::npos) << err;
  fs::remove(lock);
  // Once the link is gone, the lock is made again and the change succeeds.
  EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
}

// Another user in a shared folder: holding the lock or planting a link at
// its name no longer stops root's changes for good; they are refused at once.
TEST_F(InputSourcesTest, AnotherUsersLockInASharedFolderIsRefusedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  makePreferencesForOthers();
  // Sticky and world-writable, so the other user can create files in it.
  fs::permissions(preferences(), fs::perms(01777));
  const std::string lock = tis::registryPath() + ".lock";
  tis::setLockTimeoutForTesting(0.05);
  // One process that opens, locks and keeps the lock: killing it ends it all.
  quillo::Spawned holder;
  ASSERT_FALSE(quillo::spawnProcess(
      asOther({"/bin/sh", "-c", "exec 9>>\"$0\" && flock 9 && exec sleep 60", lock}), {}, holder));
  const auto held = [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed non-blocking exclusive lock means someone else holds it.
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return locked;
  };
  // Polls for up to about 10 seconds until the child holds the lock.
  for (int i = 0; i < 1000 && !held(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(held());
  // Refused with permErr at once instead of waiting out the timeout with fBsyErr.
  EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  ::kill(holder.pid, SIGKILL);
  (void)quillo::waitForExit(holder.pid);

  fs::remove(lock);
  std::string err;
  // The other user plants a link to a system file at the lock's name. That is refused too, and the
  // message names the folder.
  ASSERT_EQ(runCommand(asOther({"ln", "-s", "/etc/passwd", lock}), err), 0) << err;
  EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  EXPECT_NE(tis::registryRefusal().find(preferences().string()), std::string::npos) << tis::registryRefusal();
}

// Root's changes in a user's own folder leave the registry and its lock to
// that user, who goes on changing it; what is not the owner's is refused.
TEST_F(InputSourcesTest, RegistryAndLockStayTheFolderOwnersAfterRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  makePreferencesForOthers();
  // The folder belongs to the other user, while this test runs as root.
  ASSERT_EQ(::chown(preferences().c_str(), kOtherUid, kOtherUid), 0);
  ASSERT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  for (const auto& path : {tis::registryPath(), tis::registryPath() + ".lock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // Both the registry and the lock that root made end up owned by the folder's owner.
    EXPECT_EQ(st.st_uid, kOtherUid) << path;
  }
  std::string err;
  // The folder's owner can then make changes with the tool.
  EXPECT_EQ(runCommand(asOther(tool({"select", "com.apple.keylayout.US"})), err), 0) << err;

  // A lock of root's, as an older version left it: the owner is told to remove it.
  const std::string lock = tis::registryPath() + ".lock";
  // A lock owned by root in that user's folder makes the owner's tool exit 1 and name the rm
  // command.
  ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
  EXPECT_EQ(runCommand(asOther(tool({"select", "com.apple.keylayout.ABC"})), err), 1);
  EXPECT_NE(err.find("rm '" + lock + "'"), std::string::npos) << err;
  // A registry of a third user's is nobody's to trust.
  ASSERT_EQ(::chown(lock.c_str(), kOtherUid, kOtherUid), 0);
  // A registry owned by a third user is refused even for root, and the message names the chown to
  // run.
  ASSERT_EQ(::chown(tis::registryPath().c_str(), kOtherUid + 1, kOtherUid + 1), 0);
  EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.ABC")), tis::permErr);
  EXPECT_EQ(tis::registryRefusal(),
            "input sources: refusing " + tis::registryPath() +
                ": it belongs to user 65535, "
                "not to the registry's owner (user 65534) or root; fix: chown 65534 '" +
                tis::registryPath() + "'");
  // Nor is a folder of a third user's, to anyone but root.
  ASSERT_EQ(::chown(preferences().c_str(), kOtherUid + 1, kOtherUid + 1), 0);
  EXPECT_EQ(runCommand(asOther(tool({"select", "com.apple.keylayout.US"})), err), 1);
  EXPECT_NE(err.find("refusing " + preferences().string() +
                     ": it belongs to user 65535, neither this user nor root; "
                     "fix: use a system root of your own"),
            std::string::npos)
      << err;
}

// The settings tool says so and fails when it cannot lock or read the registry.
TEST_F(InputSourcesTest, ToolFailsWhenTheRegistryIsLockedOrUnreadable) {
  auto runTool = [&](const std::vector<std::string>& args, std::string& err) {
    return runCommand(tool(args), err);
  };
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  ASSERT_EQ(tis::enableInputSource(InputSource("org.example.im")), tis::noErr);
  const int holder = ::open((tis::registryPath() + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::string err;
  EXPECT_EQ(runTool({"approve", "org.example.im"}, err), 1);
  EXPECT_NE(err.find("locked"), std::string::npos) << err;
  EXPECT_EQ(runTool({"list"}, err), 0) << "listing needs no lock: " << err;
  ::close(holder);
  EXPECT_EQ(runTool({"approve", "org.example.im"}, err), 0) << err;

  std::ofstream(tis::registryPath()) << "garbage";
  EXPECT_EQ(runTool({"list"}, err), 1);
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
}

// Root changes the owner or mode only of a lock it has just made itself. A
// lock or registry found that is not the owner's plain 0600 (lock) file
// with one link may be another user's file that the folder's owner linked
// or moved there: it is refused and left exactly as it was.
constexpr uid_t kThirdUid = 65533;

// One planted file: its name in test output, whether planting needs root, whether reading is
// refused as well, and the function that plants it.
struct PlantedCase {
  const char* name;
  // Plants a file owned by another user in a folder of kOtherUid's.
  bool needsRoot;  // Plants a file of another user's in a folder of kOtherUid's.
  bool readsToo;   // Reading is refused as well (a registry, not a lock).
  std::string (*plant)(const fs::path& folder);  // The name planted in `folder`.
};

// gtest prints this name for a failing parameter instead of the struct's raw bytes.
void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

std::string plantLock(const fs::path& folder, fs::perms mode, uid_t owner) {
  const auto lock = folder / "InputSources.json.lock";
  std::ofstream(lock) << "someone's";
  fs::permissions(lock, mode);
  // A gid of -1 leaves the group unchanged; only the owner is set.
  EXPECT_EQ(::chown(lock.c_str(), owner, static_cast<gid_t>(-1)), 0);
  // Returns only the file name; the test joins it with the folder.
  return lock.filename();
}

const PlantedCase kPlantedCases[] = {
    {"LockOpenToOthers", false, false,
     [](const fs::path& folder) { return plantLock(folder, fs::perms(0644), ::geteuid()); }},
    {"LockWithASecondLink", false, false,
     [](const fs::path& folder) {
       // A correct 0600 lock of this user's, except that a second hard link to it exists.
       const auto lock = plantLock(folder, fs::perms(0600), ::geteuid());
       fs::create_hard_link(folder / lock, folder / "kept");
       return lock;
     }},
    {"RegistryWithASecondLink", false, true,
     [](const fs::path& folder) {
       // A change first creates a registry, which is then given a second link.
       EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
       fs::create_hard_link(folder / "InputSources.json", folder / "kept");
       return std::string("InputSources.json");
     }},
    {"RegistryAsALink", false, true,
     [](const fs::path& folder) {
       EXPECT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
       // The registry's content is moved aside and a link to it takes its name.
       fs::rename(folder / "InputSources.json", folder / "elsewhere");
       fs::create_symlink(folder / "elsewhere", folder / "InputSources.json");
       return std::string("InputSources.json");
     }},
    {"LockOfAnotherUser", true, false,
     [](const fs::path& folder) { return plantLock(folder, fs::perms(0644), kThirdUid); }},
    {"LockOfRoot", true, false,
     [](const fs::path& folder) { return plantLock(folder, fs::perms(0600), 0); }},
};

// What a change could have altered in a file.
std::string fileState(const fs::path& path) {
  // The inode, owner, group, mode and link count come from the entry itself, since lstat does not
  // follow links. The contents are read through any link. Any repair or replacement changes this
  // string.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::ifstream in(path);
  return std::to_string(st.st_ino) + " " + std::to_string(st.st_uid) + ":" +
         std::to_string(st.st_gid) + " " + std::to_string(st.st_mode) + " " +
         std::to_string(st.st_nlink) + " " + std::string(std::istreambuf_iterator<char>(in), {});
}

class PlantedFileTest : public InputSourcesTest,
                        public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedFileTest, IsRefusedAndLeftAsItWas) {
  // Cases that plant another user's file are skipped unless the test runs as root.
  if (GetParam().needsRoot && ::geteuid() != 0)
    GTEST_SKIP() << "needs root to plant another user's file";
  fs::create_directories(preferences());
  if (GetParam().needsRoot) {
    // For those cases, the folder is handed to kOtherUid so the planted file belongs neither to
    // the folder's owner nor to the effective user.
    ASSERT_EQ(::chown(preferences().c_str(), kOtherUid, kOtherUid), 0);
  }
  const fs::path planted = preferences() / GetParam().plant(preferences());
  const auto before = fileState(planted);
  EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  // The planted file keeps its inode, owner, mode, link count and contents.
  EXPECT_EQ(fileState(planted), before) << "never repaired";
  // The refusal names the planted file's own path.
  EXPECT_NE(tis::registryRefusal().find(planted.string()), std::string::npos)
      << tis::registryRefusal();
  // A bad lock blocks only changes, while a bad registry blocks reading too.
  EXPECT_EQ(tis::checkRegistry(), GetParam().readsToo ? tis::permErr : tis::noErr);
}

// Each case's name becomes the test name suffix, such as Cases/LockOfRoot.
INSTANTIATE_TEST_SUITE_P(Cases, PlantedFileTest, ::testing::ValuesIn(kPlantedCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The folder's owner renames a pipe over the registry once a change holds
// the lock: the change is refused at once instead of waiting on the pipe
// forever with the lock held, and readers are refused too.
TEST_F(InputSourcesTest, RegistrySwappedForAPipeIsRefusedNotWaitedOn) {
  // The disable creates the registry that the pipe will replace.
  ASSERT_EQ(tis::disableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  const auto pipe = preferences() / "pipe";
  // While the change holds the lock, the registry is replaced with a FIFO by rename.
  onNextRead([&] {
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::rename(pipe, tis::registryPath());
  });
  // Refused at once; a read from a FIFO with no writer would not return.
  EXPECT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::permErr);
  EXPECT_EQ(tis::checkRegistry(), tis::permErr);
  EXPECT_TRUE(tis::createInputSourceList({}, true).empty());
  // The FIFO is still in place; it was neither read nor replaced.
  EXPECT_TRUE(fs::is_fifo(tis::registryPath()));
}

// The Preferences folder replaced by a link once a change holds the lock:
// the change reads and writes the folder it checked and locked, never the
// link's target.
TEST_F(InputSourcesTest, FolderSwappedForALinkIsNeverWrittenThrough) {
  ASSERT_EQ(tis::registerInputSource(bundle(kManifest)), tis::noErr);
  const auto moved = root_ / "moved", elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // At the change's first read, the checked folder is moved away and a link to an empty folder
  // takes its name.
  onNextRead([&] {
    fs::rename(preferences(), moved);
    fs::create_directory_symlink(elsewhere, preferences());
  });
  ASSERT_EQ(tis::enableInputSource(InputSource("com.apple.keylayout.US")), tis::noErr);
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(preferences());
  // The original folder is put back to check what the change wrote into it.
  fs::rename(moved, preferences());
  EXPECT_TRUE(enabled("com.apple.keylayout.US")) << "the change went to the folder it locked";
  EXPECT_EQ(tis::createInputSourceList({{Property::BundleID, std::string("org.example.im")}}, true)
                .size(),
            3u)
      << "and started from the registry in it";
}

}  // namespace
