// The installer's store: its place, key, keys, the account number and the
// install-event record, with a second real process sharing the store.
#include "installer/installer_cask_manager.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

// The current process environment, copied into each spawned child so the child keeps the parent's
// variables and gets the base folder added.
extern char** environ;

namespace {

using quillo::InstallerCaskKeys;
using quillo::InstallerCaskManager;
using quillo::InstallerInstallEventInfo;

// Environment variable through which runChild hands the parent's base folder to a child test,
// which reads it back with getenv.
constexpr char kBaseVariable[] = "QUILLO_CASK_TEST_BASE";

// Builds <root>/installer-cask-<test name>-<pid>-<counter>/Quillo, with root taken from
// QUILLO_TEST_TMP or else /tmp, so parallel runs and repeated calls get distinct folders. Only the
// parent is wiped and recreated, and the Quillo folder itself is left to setupCask, which the
// first test checks by finding only "cask" inside it.
std::string makeBase() {
  static std::atomic<int> counter{0};
  const char* root = std::getenv("QUILLO_TEST_TMP");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path base = std::filesystem::path(root != nullptr ? root : "/tmp") /
                                     ("installer-cask-" + std::string(info->name()) + "-" +
                                      std::to_string(getpid()) + "-" + std::to_string(counter++)) /
                                     "Quillo";
  std::filesystem::remove_all(base.parent_path());
  std::filesystem::create_directories(base.parent_path());
  return base.string();
}

// Removes the test's folder when the test ends, however it ends.
struct RemovedAtExit {
  // Folder to delete; the first test passes the parent of the base, so the whole per-test folder
  // goes.
  std::filesystem::path path;
  ~RemovedAtExit() {
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Bare file names of the folder's direct entries, sorted by the set; directory_iterator throws if
// the folder does not exist.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

// Runs one of the disabled child tests below in a fresh process of this
// binary; returns whether it passed.
bool runChild(const std::string& test, const std::string& base) {
  const std::string filter = "--gtest_filter=InstallerCaskChild.DISABLED_" + test;
  // Path of the running test binary, read through /proc/self/exe.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Only the named disabled test runs, and the extra flag lets gtest run it despite its DISABLED_
  // prefix.
  char* argv[] = {self.data(), const_cast<char*>(filter.c_str()),
                  const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Passes the base folder to the child; for UnusableStoreSkipsEverything the value is empty.
  env.push_back(std::string(kBaseVariable) + "=" + base);
  std::vector<char*> envp;
  // envp points into the strings held by env, so env must outlive the spawn.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  // A wait interrupted by a signal is retried; any other waitpid error counts as a failed child.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A crash, a signal or a nonzero exit (a failed gtest assertion) all give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstallerCaskManager, InstallerSequenceIsSharedWithAnotherProcess) {
  const std::string base = makeBase();
  const RemovedAtExit cleanup{std::filesystem::path(base).parent_path()};
  // Sets the store up for this process, then fetches it; a second fetch returning the same pointer
  // shows the store is shared, not rebuilt.
  InstallerCaskManager::setupCask(base);
  auto store = InstallerCaskManager::getInstallerCask();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store, InstallerCaskManager::getInstallerCask());
  // Where the installed applications look: the data file and its ".crc"
  // meta file in "cask", and nothing else in the base folder.
  EXPECT_EQ(entries(base), std::set<std::string>{"cask"});
  EXPECT_TRUE(entries(base + "/cask").contains("quillo.installer"));
  EXPECT_TRUE(entries(base + "/cask").contains("quillo.installer.crc"));

  // Clears any earlier value so that the setString below is what the child reads.
  store->removeValueForKey(InstallerCaskKeys::stepTwoOpenSettingsKey);
  ASSERT_TRUE(store->setBool(true, InstallerCaskKeys::showGreenPointKey));
  ASSERT_TRUE(store->setInt64(1, InstallerCaskKeys::useThirdSettingKey));
  // The install-event record is stored as JSON bytes; the raw source 34 is what the child expects
  // after decoding it.
  const std::string event = InstallerInstallEventInfo{"com.apple.keylayout.ABC",
                                                      com::norvane::tanix::pb::QlAppPcInstallSource(34)}
                                .toJSON();
  ASSERT_TRUE(store->setData(std::span(reinterpret_cast<const uint8_t*>(event.data()), event.size()),
                             InstallerCaskKeys::reportInstallEventKey));
  ASSERT_TRUE(store->setString("1", InstallerCaskKeys::stepTwoOpenSettingsKey));
  EXPECT_EQ(store->getString(InstallerCaskKeys::stepTwoOpenSettingsKey), "1");
  // No account number has been written yet, so legalUin reports 0.
  EXPECT_EQ(InstallerCaskManager::legalUin(), 0u);

  // The other program reads what we wrote and leaves the account number.
  ASSERT_TRUE(runChild("ReadsTheInstallerWritesAndLeavesTheAccount", base));
  // The child stored "+42" through its own store on the same files, and legalUin parses it to 42
  // here.
  EXPECT_EQ(InstallerCaskManager::legalUin(), 42u);
  // Removing the key brings legalUin back to 0, the same as never set.
  store->removeValueForKey(InstallerCaskKeys::userLegalUinKey);
  EXPECT_EQ(InstallerCaskManager::legalUin(), 0u);

  // Encrypted: the record's text is not in the file.
  std::ifstream file(base + "/cask/quillo.installer", std::ios::binary);
  // Reads the whole data file as raw bytes so a plain-text search can run over it.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("keylayout"), std::string::npos);
  store->close();
}

// Run only through runChild: opens the parent's base folder in another process, checks every value
// the parent wrote, then writes the account number as "+42" for the parent to parse.
TEST(InstallerCaskChild, DISABLED_ReadsTheInstallerWritesAndLeavesTheAccount) {
  const char* base = std::getenv(kBaseVariable);
  ASSERT_NE(base, nullptr);
  InstallerCaskManager::setupCask(base);
  auto store = InstallerCaskManager::getInstallerCask();
  ASSERT_NE(store, nullptr);
  EXPECT_TRUE(store->getBool(InstallerCaskKeys::showGreenPointKey));
  EXPECT_EQ(store->getInt64(InstallerCaskKeys::useThirdSettingKey), 1);
  EXPECT_EQ(store->getString(InstallerCaskKeys::stepTwoOpenSettingsKey), "1");
  const auto data = store->getData(InstallerCaskKeys::reportInstallEventKey);
  ASSERT_TRUE(data.has_value());
  // The bytes become a string before JSON decoding; a missing or malformed record fails the
  // assertion.
  const auto event = InstallerInstallEventInfo::fromJSON(std::string(data->begin(), data->end()));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->source, 34);
  EXPECT_TRUE(store->setString("+42", InstallerCaskKeys::userLegalUinKey));
  store->close();
}

TEST(InstallerCaskManager, UnusableStoreSkipsEverything) {
  // In its own process: the facade is set up once per process.
  ASSERT_TRUE(runChild("WithoutSetUpThereIsNoStore", ""));
}

TEST(InstallerCaskChild, DISABLED_WithoutSetUpThereIsNoStore) {
  // With an empty folder this process has no store, so getInstallerCask gives null and legalUin
  // falls back to 0.
  InstallerCaskManager::setupCask(std::string());  // no application-support folder
  EXPECT_EQ(InstallerCaskManager::getInstallerCask(), nullptr);
  EXPECT_EQ(InstallerCaskManager::legalUin(), 0u);
}

// The installed input method and its settings application open the same
// store with the same key and read these names.
TEST(InstallerCaskManager, KeyAndNamesAreTheOnesTheInstalledApplicationsUse) {
  // The key must match, byte for byte, both the literal and what the mixed-string helper produces.
  const std::string& key = InstallerCaskManager::criptKey();
  EXPECT_EQ(key, "quiloorigen/s%e~");
  EXPECT_EQ(key, quillo::StringMixUtil::installerKey());
  EXPECT_EQ(InstallerCaskManager::kCaskID, "quillo.installer");
  EXPECT_EQ(InstallerCaskKeys::showGreenPointKey, "ShouldShowGreenPoint");
  EXPECT_EQ(InstallerCaskKeys::stepTwoOpenSettingsKey, "StepTwo_openSettings");
  EXPECT_EQ(InstallerCaskKeys::reportInstallEventKey, "InstallEventReportInfo");
  EXPECT_EQ(InstallerCaskKeys::useThirdSettingKey, "use_third_setting");
  EXPECT_EQ(InstallerCaskKeys::userLegalUinKey, "biz_leagl_uin");
}

TEST(InstallerCaskManager, BaseFolderFollowsApplicationSupport) {
  // Only the trailing /Quillo is checked, so the test holds wherever the parent folder is.
  EXPECT_TRUE(InstallerCaskManager::baseFolder().ends_with("/Quillo"));
}

TEST(InstallerCaskManager, LegalUinParsesWholeUnsignedNumbers) {
  // One leading sign is allowed, minus only for a zero value, and leading zeros are fine.
  // Whitespace, trailing text, an empty string, a lone sign or anything above UINT64_MAX
  // (18446744073709551616 is one past) give nothing.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"+42", 42},   {"0042", 42},         {"-0", 0},
      {"-000", 0},   {"7", 7},             {"18446744073709551615", UINT64_MAX},
      {"-5", {}},    {"4 2", {}},          {"18446744073709551616", {}},
      {"", {}},      {"+", {}},            {"-", {}},
      {"42x", {}},   {" 42", {}},          {"++1", {}},
  };
  for (const auto& [text, expected] : cases) {
    // The quoted text in the failure message shows which case failed, including the empty and
    // space-led ones.
    EXPECT_EQ(InstallerCaskManager::parseLegalUin(text), expected) << '"' << text << '"';
  }
}

TEST(InstallerInstallEventInfo, JsonRoundTripKeepsRawSource) {
  const InstallerInstallEventInfo info{"com.other.ime", com::norvane::tanix::pb::QlAppPcInstallSource(34)};
  // Exact text: originSourceId before source, with the source written as a plain number.
  EXPECT_EQ(info.toJSON(), R"({"originSourceId":"com.other.ime","source":34})");
  EXPECT_EQ(InstallerInstallEventInfo::fromJSON(info.toJSON()), info);
  // A raw value without a named case still decodes, up to both ends of int32.
  for (const int64_t raw : {int64_t{-7}, int64_t{2147483647}, int64_t{-2147483648}}) {
    const auto decoded = InstallerInstallEventInfo::fromJSON(
        R"({"originSourceId":"a","source":)" + std::to_string(raw) + "}");
    ASSERT_TRUE(decoded.has_value()) << raw;
    EXPECT_EQ(static_cast<int64_t>(decoded->source), raw);
  }
}

TEST(InstallerInstallEventInfo, MalformedJsonDecodesToNothing) {
  // Each must be rejected: a missing key, a wrong type, a fractional number, one past either int32
  // bound, an array, non-JSON text and an empty string.
  for (const char* text : {R"({"originSourceId":"a"})", R"({"source":1})", R"({"originSourceId":1,"source":1})",
                           R"({"originSourceId":"a","source":"1"})", R"({"originSourceId":"a","source":1.5})",
                           R"({"originSourceId":"a","source":2147483648})",
                           R"({"originSourceId":"a","source":-2147483649})", R"([1,2])", "not json", ""}) {
    EXPECT_EQ(InstallerInstallEventInfo::fromJSON(text), std::nullopt) << text;
  }
}

}  // namespace
