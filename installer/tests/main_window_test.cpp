// The main window, the application menu and the not-enabled hint sheet.
#include "main_window.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "app_delegate.h"
#include "exist_hint_window.h"
#include "installer/utils.h"
#include "support/window_test_support.h"

namespace {

using namespace windowtest;

// Builds the main window around a `RecordingFlow`, then centres and shows it, and waits until it
// is exposed so geometry, focus and pixel checks see a mapped window.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareEnvironment();
    auto flow = std::make_unique<RecordingFlow>();
    // The raw pointer is taken before ownership moves into the window; it stays valid as long as
    // `window_` lives.
    flow_ = flow.get();
    window_ = std::make_unique<quillo::InstallerMainWindowController>(std::move(flow));
    quillo::centerWindow(window_.get());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  // Tests switch to Dark, and resetting here keeps that switch from carrying into the next test.
  void TearDown() override { quillo::setCurrentAppearance(quillo::Appearance::Light); }

  std::unique_ptr<quillo::InstallerMainWindowController> window_;
  RecordingFlow* flow_ = nullptr;
};

TEST_F(MainWindowTest, ShowsFixedContentWithTitleAndCloseButtonOnly) {
  EXPECT_EQ(window_->centralWidget(), child<QWidget>(window_.get(), "contentView"));
  // The content is fixed at 500×392, and equal minimum and maximum sizes make the window
  // unresizable.
  EXPECT_EQ(window_->centralWidget()->size(), QSize(500, 392));
  EXPECT_EQ(window_->windowTitle(), "QuilloInstaller");
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  // Showing the window counts as exactly one appearance for the flow.
  EXPECT_EQ(flow_->appeared, 1);
}

TEST_F(MainWindowTest, CloseButtonGoesToTheContentAndTheWindowStays) {
  // `close()` returns false: the close request is handed to the content, which records it, and the
  // window stays open.
  EXPECT_FALSE(window_->close());
  EXPECT_EQ(flow_->closeRequests, 1);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, CtrlWClosesLikeTheCloseButton) {
  // As the window system delivers it: to the window that has the focus.
  window_->activateWindow();
  // Key events go to the focus widget, so the click waits until the window actually holds the
  // focus.
  ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == window_.get(); }));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_W, Qt::ControlModifier);
  EXPECT_EQ(flow_->closeRequests, 1);
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, OtherKeysAreDropped) {
  // Adding Shift to Ctrl+W, or pressing W, Return or Space on their own, must neither close the
  // window nor start an install.
  QTest::keyClick(window_.get(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(window_.get(), Qt::Key_W);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  QTest::keyClick(window_.get(), Qt::Key_Space);
  EXPECT_EQ(flow_->closeRequests, 0);
  EXPECT_TRUE(flow_->installClicks.empty());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(MainWindowTest, LevelChangesKeepTheWindowShownAndInPlace) {
  const QPoint before = window_->pos();
  // Floating reads back as level 3 and normal as 0, each mapped onto the stays-on-top flag.
  quillo::setWindowLevel(window_.get(), quillo::kFloatingWindowLevel);
  EXPECT_EQ(quillo::windowLevel(window_.get()), 3);
  EXPECT_TRUE(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window_->isVisible());
  // Changing window flags in Qt hides the widget, so the level setter must show it again at the
  // same position.
  EXPECT_EQ(window_->pos(), before);
  quillo::setWindowLevel(window_.get(), quillo::kNormalWindowLevel);
  EXPECT_EQ(quillo::windowLevel(window_.get()), 0);
  EXPECT_FALSE(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->pos(), before);
  EXPECT_EQ(flow_->appeared, 1);  // showing again is not a new appearance
}

TEST_F(MainWindowTest, ContentBackgroundFollowsTheAppearance) {
  saveScreen(window_.get(), "window_initial");
  quillo::setCurrentAppearance(quillo::Appearance::Dark);
  const QImage dark = window_->centralWidget()->grab().toImage();
  // The pixel at (5,5) is the content background and must equal the dark `bg06` colour after the
  // switch.
  EXPECT_EQ(dark.pixelColor(5, 5), quillo::assetColor("bg06", quillo::Appearance::Dark));
  saveScreen(window_.get(), "window_initial_dark");
}

TEST(AppDelegateTest, LaunchBuildsTheMenuAndCentresTheWindow) {
  prepareEnvironment();
  // Launch opens the log writer under the caches folder: keep it in the test's own.
  const QString caches = QDir::tempPath() + "/app-delegate-caches-" + QString::number(getpid());
  // Launch writes its log under `XDG_CACHE_HOME`; a per-pid folder keeps the test out of the real
  // cache and is removed afterwards.
  qputenv("XDG_CACHE_HOME", caches.toUtf8());
  RecordingFlow* flow = nullptr;
  // The factory runs inside launch; capturing the pointer lets the test check that the window's
  // content is this flow.
  quillo::AppDelegate delegate([&] {
    auto made = std::make_unique<RecordingFlow>();
    flow = made.get();
    return made;
  });
  delegate.applicationDidFinishLaunching();
  quillo::InstallerMainWindowController* window = delegate.windowController();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->contentViewController(), flow);

  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "QuilloInstaller");
  EXPECT_EQ(menus[0]->menu(), window->findChild<QMenu*>("appMenu"));
  const QList<QAction*> items = menus[0]->menu()->actions();
  // The menu has three items: About, a separator and Quit.
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0], window->findChild<QAction*>("aboutAction"));
  EXPECT_EQ(items[2], window->findChild<QAction*>("quitAction"));
  EXPECT_EQ(items[0]->text(), "About QuilloInstaller");
  EXPECT_TRUE(items[0]->shortcut().isEmpty());
  EXPECT_TRUE(items[1]->isSeparator());
  // Terminating closes the log, after which its folder must exist under the test's cache.
  delegate.applicationWillTerminate();
  EXPECT_TRUE(QDir(caches + "/Quillo/Logs").exists()) << "launch opened the log";
  QDir(caches).removeRecursively();
  EXPECT_EQ(items[2]->text(), "Quit QuilloInstaller");
  EXPECT_EQ(items[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

  // About: a message box with the version, closed here by its OK button.
  QString aboutTitle, aboutText;
  // Fires inside the modal event loop that `trigger()` starts, reads the box and accepts it. If no
  // box is active the strings stay empty and the checks below fail.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    aboutTitle = box->windowTitle();
    aboutText = box->text();
    box->accept();
  });
  items[0]->trigger();
  EXPECT_EQ(aboutTitle, "About QuilloInstaller");
  EXPECT_EQ(aboutText, QString::fromStdString("QuilloInstaller " + quillo::Utils::appVersion()));

  // Quit ends the application's loop, with status 0 (1: it never did).
  QTimer never;
  // A fallback: if Quit never ends the loop, this exits it with 1 after 30 s so the test fails
  // instead of hanging.
  QObject::connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  never.start(30'000);
  // Queued so that Quit fires only once `exec()` is running.
  QTimer::singleShot(0, items[2], &QAction::trigger);
  EXPECT_EQ(QApplication::exec(), 0);

  const QPoint screenCenter = window->screen()->availableGeometry().center();
  // Centred before it was shown, when the window frame (a few pixels) was
  // not known yet.
  EXPECT_LE((window->frameGeometry().center() - screenCenter).manhattanLength(), 8);
}

// Reuses the shown main window and makes the recording flow the sheet's delegate.
class HintSheetTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    sheet_.setDelegate(flow_);
  }

  // The sheet drawn over the window where it hangs.
  QPixmap composite() {
    QPixmap picture = window_->grab();
    QPainter painter(&picture);
    // The sheet is its own window, so it is painted onto the main window's grab at its offset from
    // the main window.
    painter.drawPixmap(sheet_.window()->pos() - window_->pos(), sheet_.window()->grab());
    return picture;
  }

  quillo::InstallerExistHintWindowController sheet_;
};

TEST_F(HintSheetTest, BeginsAsAWindowModalChildWithoutDecorations) {
  sheet_.beginSheet(window_.get());
  QWidget* sheet = sheet_.window();
  EXPECT_TRUE(sheet_.isSheetVisible());
  EXPECT_EQ(sheet->parentWidget(), window_.get());
  // Window-modal: only the parent window is blocked, and the sheet is the active modal widget.
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(sheet->windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(sheet->size(), QSize(348, 287));
  EXPECT_EQ(QApplication::activeModalWidget(), sheet);
}

TEST_F(HintSheetTest, HangsFromTheTopOfTheContentBelowTheMenuBar) {
  window_->menuBar()->addMenu("QuilloInstaller");
  // With a menu added the central widget moves down; the wait holds until layout has placed it
  // below the bar.
  window_->adjustSize();
  ASSERT_TRUE(waitFor([&] { return window_->centralWidget()->y() > 0; }));
  sheet_.beginSheet(window_.get());
  const QPoint content = window_->centralWidget()->mapToGlobal(QPoint(0, 0));
  // Centred horizontally on the 500-pixel content: (500 − 348) / 2 = 76 from the content's left,
  // flush with its top.
  EXPECT_EQ(sheet_.window()->pos(), content + QPoint((500 - 348) / 2, 0));
  EXPECT_GT(sheet_.window()->y(), window_->mapToGlobal(QPoint(0, 0)).y()) << "the menu bar stays visible";
  saveScreen(composite(), "window_with_sheet_and_menu");
}

TEST_F(HintSheetTest, CastsABlackQuarterShadowAndDrawsNoBorder) {
  sheet_.beginSheet(window_.get());
  const quillo::InstallerExistHintView* view = sheet_.hintView();
  EXPECT_EQ(view->shadowColor(), QColor(0, 0, 0, 64));
  EXPECT_EQ(view->borderColor(), quillo::assetColor("bc09"));
  ASSERT_NE(sheet_.shadow(), nullptr);
  EXPECT_TRUE(sheet_.shadow()->isVisible());
  // Around the sheet (centred at the top of the content): 12 at the sides and 12 + 3 below.
  EXPECT_EQ(sheet_.shadow()->geometry(), QRect((500 - 348) / 2, 0, 348, 287).adjusted(-12, 0, 12, 15));

  // Just below and beside the sheet the content is darker than its background; far off it is not.
  const QImage picture = composite().toImage();
  const QPoint sheetInWindow = sheet_.window()->pos() - window_->pos();
  const QColor background = quillo::assetColor("bg06");
  // One pixel under the sheet's bottom edge at its middle column, inside the shadow.
  const QColor below = picture.pixelColor(sheetInWindow + QPoint(174, 287 + 1));
  EXPECT_LT(below.lightness(), background.lightness());
  EXPECT_LT(picture.pixelColor(sheetInWindow + QPoint(348 + 1, 100)).lightness(), background.lightness());
  // 40 pixels to the right lies beyond the 12-pixel shadow, so the background is unchanged there.
  EXPECT_EQ(picture.pixelColor(sheetInWindow + QPoint(348 + 40, 100)), background);
  // The border colour is set but, with no border width, never drawn.
  const QImage sheet = sheet_.window()->grab().toImage();
  // The left edge and the bottom row show background, not the border colour.
  EXPECT_EQ(sheet.pixelColor(0, 100), background);
  EXPECT_EQ(sheet.pixelColor(174, 286), background);

  sheet_.close();
  EXPECT_FALSE(sheet_.shadow()->isVisible());
}

TEST_F(HintSheetTest, SecondBeginLeavesTheSheetAsItIs) {
  sheet_.beginSheet(window_.get());
  // The sheet is moved by hand so that a second begin which repositioned it would be visible.
  sheet_.window()->move(sheet_.window()->pos() + QPoint(7, 7));
  const QPoint moved = sheet_.window()->pos();
  sheet_.beginSheet(window_.get());
  EXPECT_EQ(sheet_.window()->pos(), moved);
  EXPECT_TRUE(sheet_.isSheetVisible());
}

TEST_F(HintSheetTest, EndingTheSheetReleasesTheWindow) {
  sheet_.beginSheet(window_.get());
  sheet_.close();
  EXPECT_FALSE(sheet_.isSheetVisible());
  // Once closed, no modal widget remains, so the main window takes input again.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  sheet_.beginSheet(window_.get());  // and it can come back
  EXPECT_TRUE(sheet_.isSheetVisible());
}

TEST_F(HintSheetTest, ButtonsReachTheDelegate) {
  sheet_.beginSheet(window_.get());
  QTest::mouseClick(child<QPushButton>(sheet_.window(), "enableInputButton"), Qt::LeftButton);
  // Enable goes to `enableInputs` and the cancel button to `existInstalls`, one call each.
  EXPECT_EQ(flow_->enableInputs, 1);
  QTest::mouseClick(child<QPushButton>(sheet_.window(), "cancelButton"), Qt::LeftButton);
  EXPECT_EQ(flow_->existInstalls, 1);
  // The receiver ends the sheet; the buttons themselves do not.
  EXPECT_TRUE(sheet_.isSheetVisible());
}

TEST_F(HintSheetTest, WithoutADelegateTheButtonsDoNothing) {
  sheet_.setDelegate(nullptr);
  sheet_.beginSheet(window_.get());
  QTest::mouseClick(child<QPushButton>(sheet_.window(), "enableInputButton"), Qt::LeftButton);
  QTest::mouseClick(child<QPushButton>(sheet_.window(), "cancelButton"), Qt::LeftButton);
  // With no delegate, clicks are ignored without effect on the flow.
  EXPECT_EQ(flow_->enableInputs + flow_->existInstalls, 0);
}

TEST_F(HintSheetTest, LaysOutItsContentFromItsConstants) {
  const quillo::InstallerExistHintView* view = sheet_.hintView();
  // The 88-pixel image is centred: (348 − 88) / 2 = 130.
  EXPECT_EQ(view->imageView()->geometry(), QRect(130, 30, 88, 88));
  EXPECT_TRUE(view->imageView()->hasImage());
  EXPECT_EQ(view->titleLabel()->geometry(), QRect(0, 138, 348, 19));
  EXPECT_EQ(view->titleLabel()->text(), "未启用「Chirpa输入法」");
  EXPECT_EQ(view->subTitleLabel()->geometry(), QRect(0, 165, 348, 19));
  EXPECT_EQ(view->subTitleLabel()->text(), "退出安装将无法使用");
  // Quit on the left, enable on the right, 12 apart.
  EXPECT_EQ(view->cancelBtn()->geometry(), QRect(32, 211, 136, 44));
  EXPECT_EQ(view->cancelBtn()->text(), "退出安装");
  // Each button is 136 wide: 32 + 136 + 12 = 180 for the second, leaving 348 − 316 = 32 on the
  // right, the same margin as on the left.
  EXPECT_EQ(view->enableInputBtn()->geometry(), QRect(180, 211, 136, 44));
  EXPECT_EQ(view->enableInputBtn()->text(), "去启用");
  EXPECT_EQ(child<QWidget>(view, "titleLabel"), view->titleLabel());
  EXPECT_EQ(child<QWidget>(view, "subTitleLabel"), view->subTitleLabel());
  for (const quillo::TextLabel* text : {view->titleLabel(), view->subTitleLabel()}) {
    EXPECT_EQ(text->font().pixelSize(), 16);
    EXPECT_EQ(text->textColor(), quillo::assetColor("bc01"));
  }
  EXPECT_EQ(view->cancelBtn()->font().pixelSize(), 15);
  EXPECT_EQ(view->cancelBtn()->titleColor(), quillo::assetColor("bc03"));
  EXPECT_EQ(view->cancelBtn()->backgroundColor(), quillo::assetColor("bg05"));
  EXPECT_EQ(view->enableInputBtn()->font().pixelSize(), 15);
  EXPECT_EQ(view->enableInputBtn()->titleColor(), quillo::assetColor("bc17"));
  EXPECT_EQ(view->enableInputBtn()->backgroundColor(), quillo::assetColor("bg04"));
  // Both buttons are checked for 10-pixel rounded corners filled with their own background colour.
  EXPECT_TRUE(hasRoundedCorner(view->enableInputBtn(), 10, quillo::assetColor("bg04")));
  EXPECT_TRUE(hasRoundedCorner(view->cancelBtn(), 10, quillo::assetColor("bg05")));
}

TEST_F(HintSheetTest, AppearanceChangeRecoloursTheSheet) {
  // The flow is first put in the state that asks for enabling, with the sheet shown over it.
  ASSERT_TRUE(flow_->show(InstallerViewState::requireEnabling()));
  sheet_.beginSheet(window_.get());
  saveScreen(sheet_.window(), "sheet_light");
  saveScreen(composite(), "window_with_sheet_light");
  quillo::setCurrentAppearance(quillo::Appearance::Dark);
  const quillo::InstallerExistHintView* view = sheet_.hintView();
  EXPECT_EQ(view->titleLabel()->textColor(), quillo::assetColor("bc01", quillo::Appearance::Dark));
  EXPECT_EQ(view->cancelBtn()->backgroundColor(), quillo::assetColor("bg05", quillo::Appearance::Dark));
  EXPECT_EQ(view->cancelBtn()->titleColor(), quillo::assetColor("bc03", quillo::Appearance::Dark));
  const QImage picture = sheet_.window()->grab().toImage();
  // After the switch to Dark, the sheet's own background at (10,10) uses the dark `bg06`.
  EXPECT_EQ(picture.pixelColor(10, 10), quillo::assetColor("bg06", quillo::Appearance::Dark));
  saveScreen(sheet_.window(), "sheet_dark");
  saveScreen(composite(), "window_with_sheet_dark");
}

}  // namespace
