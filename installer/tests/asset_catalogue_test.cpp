/*
 * Tests the asset catalogue: named colours per appearance, image paths resolved inside a bundle's
 * Resources directory, and the appearance override. The colour tests check a fixed palette in
 * catalogue order and return the clear colour for unknown names. They also check
 * text-on-background pairs against contrast floors, using a local WCAG helper. The image tests
 * resolve every catalogue name against the built bundle and reject unknown names, an upward path
 * and a missing directory. A temporary directory shows that a dark file is chosen when it exists.
 * The override test ends with the override cleared.
 */
#include "installer/asset_catalogue.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using quillo::Appearance;
using quillo::Color;

// QUILLO_BUNDLE_DIR must be a string literal from the build, because it is joined to the suffix by
// adjacent-literal concatenation.
std::string bundleResources() { return QUILLO_BUNDLE_DIR "/Contents/Resources"; }

// WCAG contrast ratio, 1 (none) to 21 (black on white).
double contrast(Color a, Color b) {
  auto luminance = [](Color c) {
    auto channel = [](std::uint8_t v) {
      const double s = v / 255.0;
      // This is the sRGB linearisation step, so 255 maps to 1.0 and 0 maps to 0.0.
      return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  // Adding 0.05 keeps black from dividing by zero. For white on black, (1 + 0.05) / (0 + 0.05)
  // gives 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every name the views use, in both appearances. The accent is the same
// green in both: the progress bar's text is drawn in it too.
TEST(AssetColors, EveryNameHasItsLightAndDarkValue) {
  const struct {
    std::string_view name;
    Color light, dark;
  } palette[] = {
      {"bg04", {22, 172, 102, 255}, {22, 172, 102, 255}},
      {"bg05", {242, 243, 245, 255}, {58, 60, 64, 255}},
      {"bg06", {255, 255, 255, 255}, {30, 31, 34, 255}},
      {"bc01", {31, 35, 41, 255}, {232, 233, 235, 255}},
      {"bc03", {51, 55, 61, 255}, {213, 215, 219, 255}},
      {"bc09", {143, 149, 158, 255}, {128, 134, 142, 255}},
      {"bc16", {100, 106, 115, 255}, {166, 171, 178, 255}},
      {"bc17", {255, 255, 255, 255}, {255, 255, 255, 255}},
  };
  // Names are compared index by index, so the catalogue must list them in exactly the palette's
  // order, not just contain them.
  ASSERT_EQ(quillo::colorNames().size(), std::size(palette));
  for (size_t i = 0; i < std::size(palette); ++i) {
    EXPECT_EQ(quillo::colorNames()[i], palette[i].name);
    EXPECT_EQ(quillo::colorNamed(palette[i].name, Appearance::Light), palette[i].light) << palette[i].name;
    EXPECT_EQ(quillo::colorNamed(palette[i].name, Appearance::Dark), palette[i].dark) << palette[i].name;
  }
}

TEST(AssetColors, MissingNameGivesTheClearColour) {
  EXPECT_EQ(quillo::colorNamed("bg99", Appearance::Light), Color{});
  EXPECT_EQ(quillo::colorNamed("", Appearance::Dark), Color{});
}

TEST(AssetColors, BackgroundsAndTextsChangeWithTheAppearance) {
  for (const auto name : {"bg05", "bg06", "bc01", "bc03", "bc09", "bc16"}) {
    EXPECT_NE(quillo::colorNamed(name, Appearance::Light), quillo::colorNamed(name, Appearance::Dark))
        << name;
  }
}

// The floors are 7 for primary text, 4.5 for secondary text and 2.5 for muted or decorative text.
// Each floor is checked separately in both appearances, because a colour pair can pass in one and
// fail in the other.
TEST(AssetColors, TextsStayReadableOnTheirBackgrounds) {
  for (const Appearance a : {Appearance::Light, Appearance::Dark}) {
    const Color window = quillo::colorNamed("bg06", a);
    EXPECT_GE(contrast(quillo::colorNamed("bc01", a), window), 7.0);
    EXPECT_GE(contrast(quillo::colorNamed("bc03", a), window), 7.0);
    EXPECT_GE(contrast(quillo::colorNamed("bc16", a), window), 4.5);
    EXPECT_GE(contrast(quillo::colorNamed("bc09", a), window), 2.5);
    EXPECT_GE(contrast(quillo::colorNamed("bc03", a), quillo::colorNamed("bg05", a)), 4.5);
    // The accent is identical in both appearances, so this pair gives the same ratio twice.
    EXPECT_GE(contrast(quillo::colorNamed("bc17", a), quillo::colorNamed("bg04", a)), 2.5);
  }
}

TEST(AssetImages, EveryNameResolvesInTheBuiltBundle) {
  const std::string resources = bundleResources();
  const std::string_view names[] = {"icon_install_logo", "icon_install_complete", "icon_finish_install",
                                    "icon_enable_input", "icon_switch_input",  "exist_install_logo"};
  ASSERT_TRUE(std::ranges::equal(quillo::imageNames(), names));
  for (const auto name : quillo::imageNames()) {
    for (const Appearance a : {Appearance::Light, Appearance::Dark}) {
      const auto path = quillo::imagePathNamed(name, resources, a);
      ASSERT_TRUE(path) << name;
      EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << *path;
      // Calling rfind with position 0 is a prefix test. The path must start with
      // Resources/Assets/name, and any suffix or extension may follow.
      EXPECT_EQ(path->rfind(resources + "/Assets/" + std::string(name), 0), 0u) << *path;
    }
  }
}

TEST(AssetImages, MissingNameOrFileGivesNothing) {
  EXPECT_EQ(quillo::imagePathNamed("icon_missing", bundleResources()), std::nullopt);
  // A name that climbs out of Assets must not resolve, even if a matching file exists higher up.
  EXPECT_EQ(quillo::imagePathNamed("../Info", bundleResources()), std::nullopt);
  EXPECT_EQ(quillo::imagePathNamed("icon_install_logo", "/nonexistent/Resources"), std::nullopt);
}

TEST(AssetImages, DarkVariantIsPreferredWhenPresent) {
  // The process id keeps concurrent test runs from sharing or deleting each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("asset_catalogue_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Assets");
  // Only the file's existence matters here, so the content is a minimal placeholder.
  std::ofstream(dir / "Assets/icon_switch_input.svg") << "<svg/>";
  std::ofstream(dir / "Assets/icon_switch_input_dark.svg") << "<svg/>";
  std::ofstream(dir / "Assets/icon_install_logo.svg") << "<svg/>";
  const std::string resources = dir.string();

  EXPECT_EQ(quillo::imagePathNamed("icon_switch_input", resources, Appearance::Dark),
            resources + "/Assets/icon_switch_input_dark.svg");
  EXPECT_EQ(quillo::imagePathNamed("icon_switch_input", resources, Appearance::Light),
            resources + "/Assets/icon_switch_input.svg");
  // With no dark file present, the dark appearance falls back to the plain file.
  EXPECT_EQ(quillo::imagePathNamed("icon_install_logo", resources, Appearance::Dark),
            resources + "/Assets/icon_install_logo.svg");
  // Failed EXPECT checks do not return early, so this cleanup still runs.
  std::filesystem::remove_all(dir);
}

TEST(AppearanceOverride, RoundTrips) {
  quillo::setAppearanceOverride(Appearance::Dark);
  EXPECT_EQ(quillo::appearanceOverride(), Appearance::Dark);
  quillo::setAppearanceOverride(Appearance::Light);
  EXPECT_EQ(quillo::appearanceOverride(), Appearance::Light);
  // Clearing the override here leaves no forced appearance for tests that run later in the same
  // process.
  quillo::setAppearanceOverride(std::nullopt);
  EXPECT_EQ(quillo::appearanceOverride(), std::nullopt);
}

}  // namespace
