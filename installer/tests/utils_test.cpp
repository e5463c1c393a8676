/*
 * Checks the utility, global and identity helpers against the built bundle, temporary bundles with
 * written key files, the process environment and fixed tables. Tests that change process-wide
 * state, such as the reported system version or TMPDIR, reset it before they end so later tests
 * see the defaults. Temporary folders carry the process id so that concurrent runs of the binary
 * do not share them.
 */
#include "installer/utils.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "installer/endpoints.h"
#include "installer/g.h"
#include "installer/identities.h"
#include "platform/system_info.h"

namespace {
namespace fs = std::filesystem;

TEST(UtilsTest, VersionStringsOfTheBuiltBundle) {
  // QUILLO_BUNDLE_DIR is fixed at build time, so the identifier and version come from the build's
  // own bundle.
  quillo::Bundle bundle(QUILLO_BUNDLE_DIR);
  EXPECT_EQ(bundle.bundleIdentifier(), "com.norvane.QuilloInstaller");
  const auto version = quillo::Utils::appVersionWithBundle(&bundle);
  // The version is the short version followed by the build number in parentheses, for example
  // 14.2.1(45).
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\(\d+\))"))) << version;
  EXPECT_EQ(version, quillo::Utils::appShortVersionWithBundle(&bundle) + "(" +
                         quillo::Utils::appBuildNumberWithBundle(&bundle) + ")");
}

TEST(UtilsTest, VersionTextsComeFromTheBundleKeysOrTheirDefaults) {
  const struct {
    const char* keys;
    const char* version;
  } bundles[] = {
      {R"("CFBundleShortVersionString":"14.2.1","CFBundleVersion":"45")", "14.2.1(45)"},
      {R"("CFBundleShortVersionString":"14.2.1")", "14.2.1(0)"},
      {R"("CFBundleVersion":"45")", "0.0.0(45)"},
      {R"("CFBundleIdentifier":"x")", "0.0.0(0)"},
  };
  const auto dir = fs::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-Keys.app");
  fs::create_directories(dir / "Contents");
  for (const auto& b : bundles) {
    // Each pass overwrites Info.json and opens a new Bundle, so no keys leak in from the case
    // before. A missing short version becomes 0.0.0 and a missing build number becomes 0.
    std::ofstream(dir / "Contents/Info.json") << "{" << b.keys << "}";
    quillo::Bundle bundle(dir.string());
    EXPECT_EQ(quillo::Utils::appVersionWithBundle(&bundle), b.version) << b.keys;
  }
  fs::remove_all(dir);
}

TEST(UtilsTest, SystemFacts) {
  quillo::sysinfo::setOperatingSystemVersion(quillo::sysinfo::OsVersion{14, 2, 10});
  EXPECT_EQ(quillo::Utils::systemVer(), "14.2.10");
  // Clearing the override goes back to the real system version for the checks and tests that
  // follow.
  quillo::sysinfo::setOperatingSystemVersion(std::nullopt);
  EXPECT_EQ(quillo::Utils::isAppleSilicon(),
            quillo::Utils::cpuType().find("arm") != std::string::npos ||
                quillo::Utils::cpuType().find("ARM") != std::string::npos);
  // This test's process started within the hour (its timeout ends it long before).
  const auto runtime = quillo::Utils::runtimeString();
  ASSERT_TRUE(runtime);
  EXPECT_TRUE(std::regex_match(*runtime, std::regex("00:[0-5][0-9]:[0-5][0-9]"))) << *runtime;
  // Milliseconds are cut to whole seconds: 3,723,000 ms is 3723 s, which is 1 h 2 min 3 s. Hours
  // are not capped at two digits (360,000,000 ms is 100 h), and a negative span shows as zero.
  const std::pair<int64_t, const char*> elapsed[] = {
      {0, "00:00:00"},           {999, "00:00:00"},         {59'999, "00:00:59"},
      {61'000, "00:01:01"},      {3'723'000, "01:02:03"},   {3'599'999, "00:59:59"},
      {360'000'000, "100:00:00"}, {-5'000, "00:00:00"}};
  for (const auto& [ms, text] : elapsed) {
    EXPECT_EQ(quillo::Utils::runtimeString(1'700'000'000'000, 1'700'000'000'000 + ms), text) << ms;
  }
}

TEST(UtilsTest, ExecCommandRunsSynchronously) {
  const auto marker =
      fs::path(::testing::TempDir()) / ("exec-command-marker-" + std::to_string(::getpid()));
  fs::remove(marker);
  // The marker can only exist right after the call if the command finished before execCommand
  // returned. The quotes keep the temporary path a single shell word.
  quillo::Utils::execCommand("touch '" + marker.string() + "'");
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);
}

TEST(GlobalsTest, EndpointsAndDownloadFolder) {
  // The origins are build options (QUILLO_DOWNLOAD_ORIGIN, QUILLO_REPORT_ORIGIN).
  EXPECT_EQ(quillo::G::jsonConfigURL(),
            std::string(quillo::kDownloadOrigin) + "/web/mac/download?channel=InstallInfo");
  EXPECT_EQ(quillo::G::reportCGIURL(), std::string(quillo::kReportOrigin) + "/ombra/single");
  // The private folder is made on first use: make it in a folder of ours.
  const auto tmp =
      fs::path(::testing::TempDir()) / ("globals-tmpdir-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The folder lies under TMPDIR, with one folder per effective user id.
  EXPECT_EQ(quillo::G::zipDownloadLocation(),
            (tmp / ("quillo-" + std::to_string(::geteuid())) / "Quillo/ZipFile").string());
  ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

TEST(GlobalsTest, UrlValidation) {
  EXPECT_EQ(quillo::urlFromString("http://127.0.0.1:8080/a?b=c"), "http://127.0.0.1:8080/a?b=c");
  EXPECT_EQ(quillo::urlFromString("https://host.example"), "https://host.example");
  EXPECT_EQ(quillo::urlFromString("ftp://host/x"), std::nullopt);
  EXPECT_EQ(quillo::urlFromString("http://"), std::nullopt);
  // An unescaped space in the path makes the whole string invalid.
  EXPECT_EQ(quillo::urlFromString("http://host/a b"), std::nullopt);
  // As a URL parser reads them: "_" in hosts, IPv6 literals, ports.
  EXPECT_EQ(quillo::urlFromString("https://cdn_2.example.com:8443/p.zip"),
            "https://cdn_2.example.com:8443/p.zip");
  EXPECT_EQ(quillo::urlFromString("http://[::1]:8080/p.zip"), "http://[::1]:8080/p.zip");
}

TEST(IdentitiesTest, SettingsArgumentRawValues) {
  using quillo::QuilloSettingsArgument;
  EXPECT_EQ(quillo::rawValue(QuilloSettingsArgument::showSettings), "ShowSettings");
  EXPECT_EQ(quillo::settingsArgumentFromRawValue("ShowDeviceSync"),
            QuilloSettingsArgument::showDeviceSync);
  // The lookup is case-sensitive: only the exact raw value maps back to an enumerator.
  EXPECT_EQ(quillo::settingsArgumentFromRawValue("showsettings"), std::nullopt);
  EXPECT_EQ(quillo::settingsArgumentFromRawValue(""), std::nullopt);
}

}  // namespace
