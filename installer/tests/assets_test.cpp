/*
 * Tests the asset helpers: SVG images drawn at a requested logical size, the default sizes of the
 * logos, null results for missing or malformed files, named colours for each appearance, and an
 * appearance taken from the palette's window colour unless one is forced. The fixture snapshots
 * the application palette when it is built. TearDown restores that palette and clears any forced
 * appearance, so a test's changes never reach the next one.
 */
#include "assets.h"

#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPalette>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using quillo::Appearance;

// Joins the build-defined bundle folder and the resources subfolder by string-literal
// concatenation. The image helpers look under it for Assets/<name>.svg, the layout that the
// temporary-folder tests rebuild.
std::string bundleResources() { return QUILLO_BUNDLE_DIR "/Contents/Resources"; }

// Returns true at the first pixel with non-zero alpha. A fully transparent or empty pixmap gives
// false, which catches an SVG that loaded but drew nothing.
bool hasOpaquePixels(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) return true;
    }
  }
  return false;
}

// Restores the application palette and the forced appearance after each test.
class AssetsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QApplication::setPalette(saved_);
    quillo::setCurrentAppearance(std::nullopt);
  }

  // Changes only the Window role of the current palette. In these tests dark window colours map to
  // Dark and light ones to Light.
  static QPalette paletteWithWindow(const QColor& window) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    return palette;
  }

 private:
  // Captured when the fixture is constructed, before the test body runs, so TearDown puts back the
  // palette that was in force before the test.
  QPalette saved_ = QApplication::palette();
};

TEST_F(AssetsTest, EveryImageRendersAtItsSize) {
  for (const auto name : quillo::imageNames()) {
    for (const Appearance a : {Appearance::Light, Appearance::Dark}) {
      const QPixmap pixmap = quillo::assetImage(name, QSize(40, 40), bundleResources(), a);
      ASSERT_FALSE(pixmap.isNull()) << name;
      EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), QSize(40, 40)) << name;
      // At a device pixel ratio of 2, for example, the 40×40 logical size needs an 80×80 pixmap.
      EXPECT_EQ(pixmap.size(), QSize(40, 40) * qApp->devicePixelRatio()) << "as many pixels as the screen shows";
      EXPECT_TRUE(hasOpaquePixels(pixmap)) << name;
    }
  }
}

TEST_F(AssetsTest, LogosAreDrawnAtTheirShownSizes) {
  const auto sizeOf = [](const char* name) {
    const auto path = quillo::imagePathNamed(name, bundleResources());
    // A missing file gives an invalid QSize, which fails the comparison instead of dereferencing
    // an empty optional.
    return path ? QSvgRenderer(QString::fromStdString(*path)).defaultSize() : QSize();
  };
  EXPECT_EQ(sizeOf("icon_install_logo"), QSize(116, 135));
  EXPECT_EQ(sizeOf("exist_install_logo"), QSize(88, 88));
}

TEST_F(AssetsTest, MissingOrBrokenImageGivesNothing) {
  EXPECT_TRUE(quillo::assetImage("icon_missing", QSize(16, 16), bundleResources(),
                                 Appearance::Light).isNull());
  EXPECT_TRUE(quillo::assetIcon("icon_missing", QSize(16, 16)).isNull());

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("Assets"));
  QFile broken(dir.filePath("Assets/icon_install_complete.svg"));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("<svg><unclosed");
  broken.close();
  EXPECT_TRUE(quillo::assetImage("icon_install_complete", QSize(16, 16), dir.path().toStdString(),
                                 Appearance::Light).isNull());
}

// A wide picture in a square: scaled to the width, centred, on a clear ground.
TEST_F(AssetsTest, PicturesKeepTheirShapeOnAClearGround) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("Assets"));
  QFile svg(dir.filePath("Assets/icon_install_complete.svg"));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  // A 100×50 picture: a circle fills the left half and a square the right. Scaled to 40 wide it
  // becomes 40×20, centred on rows 10 to 29.
  svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50" viewBox="0 0 100 50">)"
            R"(<circle cx="25" cy="25" r="25" fill="#000"/><rect x="50" width="50" height="50" fill="#000"/></svg>)");
  svg.close();
  const QImage image = quillo::assetImage("icon_install_complete", QSize(40, 40), dir.path().toStdString(),
                                          Appearance::Light)
                           .toImage();
  ASSERT_EQ(image.size(), QSize(40, 40));
  for (const int x : {0, 20, 39}) {
    EXPECT_EQ(qAlpha(image.pixel(x, 5)), 0) << "above the picture, x " << x;
    EXPECT_EQ(qAlpha(image.pixel(x, 34)), 0) << "below the picture, x " << x;
  }
  // (30, 12) lies in the scaled square, x 20 to 39. (10, 20) is the circle's centre: (25, 25) ×
  // 0.4, plus the 10-row offset.
  EXPECT_EQ(qAlpha(image.pixel(30, 12)), 255);
  EXPECT_EQ(qAlpha(image.pixel(10, 20)), 255);
}

TEST_F(AssetsTest, ColoursResolveAgainstTheForcedAppearance) {
  quillo::setCurrentAppearance(Appearance::Dark);
  EXPECT_EQ(quillo::assetColor("bg06"), quillo::assetColor("bg06", Appearance::Dark));
  quillo::setCurrentAppearance(Appearance::Light);
  EXPECT_EQ(quillo::assetColor("bg06"), QColor(255, 255, 255));
  EXPECT_EQ(quillo::assetColor("bg04"), QColor(22, 172, 102));
  // An unknown name gives a fully transparent colour rather than a failure.
  EXPECT_EQ(quillo::assetColor("bg99").alpha(), 0);
}

TEST_F(AssetsTest, AppearanceFollowsThePaletteUnlessForced) {
  QApplication::setPalette(paletteWithWindow(QColor(32, 32, 36)));
  EXPECT_EQ(quillo::currentAppearance(), Appearance::Dark);
  QApplication::setPalette(paletteWithWindow(QColor(236, 236, 236)));
  EXPECT_EQ(quillo::currentAppearance(), Appearance::Light);
  // A forced appearance wins over the palette, whose window is still light at this point.
  quillo::setCurrentAppearance(Appearance::Dark);
  EXPECT_EQ(quillo::currentAppearance(), Appearance::Dark);
}

TEST_F(AssetsTest, ViewsHearOfEachAppearanceChange) {
  QApplication::setPalette(paletteWithWindow(QColor(236, 236, 236)));
  auto& notifier = quillo::AppearanceNotifier::shared();
  // Syncs the notifier with the light palette before the spy attaches, so only the changes this
  // test causes are counted.
  notifier.refresh();
  QSignalSpy spy(&notifier, &quillo::AppearanceNotifier::appearanceChanged);

  QApplication::setPalette(paletteWithWindow(QColor(20, 20, 20)));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<Appearance>(), Appearance::Dark);

  quillo::setCurrentAppearance(Appearance::Dark);  // no change, no signal
  EXPECT_EQ(spy.count(), 1);
  quillo::setCurrentAppearance(Appearance::Light);
  ASSERT_EQ(spy.count(), 2);
  EXPECT_EQ(spy.at(1).at(0).value<Appearance>(), Appearance::Light);
}

}  // namespace
