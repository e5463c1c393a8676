// The container and its pages, driven the way the flow drives them: through
// the container's view state, with a recording delegate in the flow's place.
#include "installer_view.h"

#include <thread>

#include <QFile>
#include <QTemporaryDir>

#include "support/window_test_support.h"

namespace {

using namespace windowtest;
using Reason = InstallerViewStateError::ViewStateDownloadErrorReason;

// Fixture that builds a fresh installer window per test with a RecordingFlow as its delegate, and
// gives short paths to the container, both pages and the progress bar's foreground text and width.
class ContainerTest : public ::testing::Test {
 protected:
  // Each test starts from a prepared environment and a window built with the default installer
  // name; tests that need another name call makeWindow again.
  void SetUp() override {
    prepareEnvironment();
    makeWindow("QuilloInstaller");
  }
  // The window goes first, then the appearance is put back to light, so a test that ends in dark
  // mode cannot leak it into the next test.
  void TearDown() override {
    window_.reset();
    quillo::setCurrentAppearance(quillo::Appearance::Light);
  }

  void makeWindow(std::string installerName) {
    // Drops any earlier window before the new flow exists, so the old window and its delegate are
    // gone before flow_ is re-pointed.
    window_.reset();
    // The window takes ownership of the flow; flow_ is only a borrowed pointer that stays valid as
    // long as window_ does.
    auto flow = std::make_unique<RecordingFlow>(std::move(installerName));
    flow_ = flow.get();
    window_ = std::make_unique<quillo::InstallerMainWindowController>(std::move(flow));
    window_->show();
    // Later checks read visibility and geometry, which only hold once the window is really on
    // screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The container's own first state (none) reports once the window is up.
    ASSERT_TRUE(waitFor([&] { return !flow_->didChanges.empty(); }));
    // Clearing both records here means every count a test checks covers only the states that test
    // set itself.
    flow_->didChanges.clear();
    flow_->willChanges.clear();
  }

  // Saves the window in light and dark.
  void capture(const std::string& name) {
    // Light is saved first, then dark, and the appearance is always left at light so later checks
    // in the same test see light colours.
    saveScreen(window_.get(), "window_" + name);
    quillo::setCurrentAppearance(quillo::Appearance::Dark);
    saveScreen(window_.get(), "window_" + name + "_dark");
    quillo::setCurrentAppearance(quillo::Appearance::Light);
  }

  InstallerView* container() const { return flow_->container(); }
  quillo::InstallerStepOneView* stepOne() const { return container()->stepOneView(); }
  quillo::InstallerStepTwoView* stepTwo() const { return container()->stepTwoView(); }
  // Reads the foreground label of the progress bar, the text drawn over the filled part.
  QString barText() const {
    return stepOne()->progressView()->progressView()->fgView()->textField()->text();
  }
  // Width of the filled part of the bar; the full bar is 240 wide, so 25% gives 60.
  int barWidth() const { return stepOne()->progressView()->progressView()->fgView()->width(); }

  std::unique_ptr<quillo::InstallerMainWindowController> window_;
  RecordingFlow* flow_ = nullptr;
};

// Step two already holds requireEnabling while hidden, so its content is ready before the
// container first switches to it.
TEST_F(ContainerTest, FreshContainerShowsStepOneInNone) {
  EXPECT_TRUE(stepOne()->isVisible());
  EXPECT_FALSE(stepTwo()->isVisible());
  EXPECT_EQ(stepOne()->viewState(), quillo::InstallerStepOneViewState::none());
  EXPECT_EQ(stepTwo()->viewState(), quillo::InstallerStepTwoViewState::requireEnabling());
  EXPECT_EQ(stepOne()->btnView()->text(), "安装");
}

// One expected look of step one for a container state: which of its seven subviews show, the
// button's title and icon, the hint, and the bar's text and width.
struct StepOneRow {
  const char* name;
  InstallerViewState state;
  // logo, version label, button, hint, progress box, retry box, finish tip
  bool shown[7];
  const char* buttonTitle;
  bool buttonIcon;
  const char* hint;
  const char* barText;
  int barWidth;
};

// Rows run in order through one window, so each row starts from the state of the row before;
// fail_auth relies on that to keep the validate-error title.
TEST_F(ContainerTest, StepOneRowsShowTheirSubviewsTextsAndBar) {
  const char* kHint = "适用于 macOS X 10.15 或更高版本";
  // The bar widths are the percentage of 240: 25% gives 60, 40% gives 96, 80% gives 192 and 100%
  // gives 240.
  const StepOneRow rows[] = {
      {"none", InstallerViewState::none(), {1, 1, 1, 1, 0, 0, 0}, "安装", false, kHint,
       "正在安装 0%", 0},
      {"downloading", InstallerViewState::downloading(0.5), {1, 1, 0, 0, 1, 0, 0}, "安装", false,
       kHint, "正在安装 25%", 60},
      {"installing", InstallerViewState::installing(), {1, 1, 0, 0, 1, 0, 0}, "安装", false, kHint,
       "正在安装 40%", 96},
      {"activiting", InstallerViewState::activiting(), {1, 1, 0, 0, 1, 0, 0}, "安装", false, kHint,
       "正在安装 80%", 192},
      {"complete_first", InstallerViewState::complete(false), {1, 0, 1, 0, 0, 0, 1},
       "前往设置我的输入法", false, kHint, "正在安装 100%", 240},
      {"complete_reinstall", InstallerViewState::complete(true), {1, 1, 1, 0, 0, 0, 0},
       "前往设置我的输入法", true, kHint, "正在安装 100%", 240},
      {"fail_low_disk",
       InstallerViewState::fail(InstallerViewStateError::downloadError(Reason::lowDiskSpace)),
       {1, 1, 1, 0, 0, 0, 0}, "磁盘空间不足 · 请重试", false, kHint, "正在安装 0%", 0},
      {"fail_network",
       InstallerViewState::fail(InstallerViewStateError::downloadError(Reason::networkError)),
       {1, 1, 1, 0, 0, 0, 0}, "网络异常 · 请稍后重试", false, kHint, "正在安装 0%", 0},
      {"fail_validate",
       InstallerViewState::fail(InstallerViewStateError::downloadError(Reason::validateError)),
       {1, 1, 1, 0, 0, 0, 0}, "文件校验失败 · 请重试", false, kHint, "正在安装 0%", 0},
      // The password prompt leaves the title of the state before it.
      {"fail_auth", InstallerViewState::fail(InstallerViewStateError::authError()),
       {1, 1, 0, 0, 0, 1, 0}, "文件校验失败 · 请重试", false, kHint, "正在安装 0%", 0},
      {"fail_install", InstallerViewState::fail(InstallerViewStateError::installError()),
       {1, 1, 1, 1, 0, 0, 0}, "未安装成功 · 请重试", false, "多次重试仍未成功，请重新下载安装包",
       "正在安装 0%", 0},
  };
  // Each row goes through the flow, so a failed show stops that row at once instead of checking a
  // page that never changed.
  for (const StepOneRow& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(flow_->show(row.state));
    EXPECT_TRUE(stepOne()->isVisible());
    EXPECT_FALSE(stepTwo()->isVisible());
    // Same order as the shown flags in StepOneRow, so index i names the same subview on both
    // sides.
    const bool shown[7] = {
        stepOne()->logoView()->isVisible(),          stepOne()->logoView()->versionLabel()->isVisible(),
        stepOne()->btnView()->isVisible(),           stepOne()->stateHintView()->isVisible(),
        stepOne()->progressView()->isVisible(),      stepOne()->retryView()->isVisible(),
        stepOne()->finishTipView()->isVisible()};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(shown[i], row.shown[i]) << "subview " << i;
    EXPECT_EQ(stepOne()->btnView()->text(), row.buttonTitle);
    EXPECT_EQ(stepOne()->btnView()->hasImage(), row.buttonIcon);
    // Picture and title centred as one (the picture has a clear margin of its own).
    EXPECT_LE(contentOffCentre(stepOne()->btnView()), row.buttonIcon ? 6 : 1);
    EXPECT_EQ(stepOne()->stateHintView()->text(), row.hint);
    EXPECT_EQ(barText(), row.barText);
    EXPECT_EQ(barWidth(), row.barWidth);
    // The report came after the page had taken on the state's texts.
    EXPECT_EQ(flow_->didChanges.back().buttonTitle, row.buttonTitle);
    EXPECT_EQ(flow_->didChanges.back().hint, row.hint);
    // Saved after the checks so every screenshot shows a state that has passed them.
    capture(row.name);
  }
}

TEST_F(ContainerTest, StepTwoShowsEnableContentInRequireEnabling) {
  ASSERT_TRUE(flow_->show(InstallerViewState::requireEnabling()));
  EXPECT_FALSE(stepOne()->isVisible());
  EXPECT_TRUE(stepTwo()->isVisible());
  EXPECT_EQ(stepTwo()->titleTextView()->text(), "启用输入法");
  // The picture is found by its object name, so the name and the accessor must point at the same
  // widget.
  EXPECT_EQ(child<QWidget>(stepTwo(), "pictureView"), stepTwo()->imageView());
  EXPECT_EQ(stepTwo()->imageView()->imageName(), "icon_enable_input");
  EXPECT_TRUE(stepTwo()->imageView()->hasImage());

  EXPECT_EQ(stepTwo()->stateHintTextView()->text(),
            "为了正常使用，请将「Chirpa输入法」添加到输入法列表");
  EXPECT_EQ(stepTwo()->btnView()->text(), "去启用");
  EXPECT_FALSE(stepTwo()->btnView()->hasImage());
  capture("require_enabling");
}

// selectInputModeError carries a flag that picks the button title: true gives the finish title
// with an icon, false gives the customise title.
TEST_F(ContainerTest, StepTwoShowsSwitchContentAfterAFailedSelection) {
  ASSERT_TRUE(flow_->show(
      InstallerViewState::fail(InstallerViewStateError::selectInputModeError(true))));
  EXPECT_TRUE(stepTwo()->isVisible());
  EXPECT_EQ(stepTwo()->titleTextView()->text(), "切换输入法");
  EXPECT_EQ(stepTwo()->imageView()->imageName(), "icon_switch_input");
  EXPECT_EQ(stepTwo()->stateHintTextView()->text(), "可以在右上角导航栏切换成「Chirpa输入法」");
  EXPECT_EQ(stepTwo()->btnView()->text(), "安装完成");
  EXPECT_TRUE(stepTwo()->btnView()->hasImage());
  capture("fail_select_reinstall");

  // Going from the true to the false variant changes only the button title; the title, picture and
  // hint stay the switch content.
  ASSERT_TRUE(flow_->show(
      InstallerViewState::fail(InstallerViewStateError::selectInputModeError(false))));
  EXPECT_EQ(stepTwo()->btnView()->text(), "个性化定制输入法");
  capture("fail_select_first");

  // Back to requireEnabling drops the finish icon.
  ASSERT_TRUE(flow_->show(
      InstallerViewState::fail(InstallerViewStateError::selectInputModeError(true))));
  ASSERT_TRUE(flow_->show(InstallerViewState::requireEnabling()));
  EXPECT_FALSE(stepTwo()->btnView()->hasImage());
}

TEST_F(ContainerTest, CrossDeviceInstallerOffersPasteAfterAFailedSelection) {
  // The installer name passed to the flow changes the button offered after a failed selection,
  // here to cross-device paste without an icon.
  makeWindow("QuilloInstaller_e");
  ASSERT_TRUE(flow_->show(
      InstallerViewState::fail(InstallerViewStateError::selectInputModeError(false))));
  EXPECT_EQ(stepTwo()->btnView()->text(), "开始体验跨设备粘贴");
  EXPECT_FALSE(stepTwo()->btnView()->hasImage());
  capture("fail_select_cross_device");
}

// A non-selection failure is still handed to step two as its state, but its texts keep the enable
// content, while step one becomes the visible page.
TEST_F(ContainerTest, OtherFailuresReachStepTwoButLeaveItAsItWas) {
  ASSERT_TRUE(flow_->show(InstallerViewState::requireEnabling()));
  ASSERT_TRUE(flow_->show(InstallerViewState::fail(InstallerViewStateError::installError())));
  EXPECT_TRUE(stepOne()->isVisible());
  EXPECT_FALSE(stepTwo()->isVisible());
  EXPECT_EQ(stepTwo()->viewState(),
            quillo::InstallerStepTwoViewState::fail(InstallerViewStateError::installError()));
  EXPECT_EQ(stepTwo()->titleTextView()->text(), "启用输入法");
  EXPECT_EQ(stepTwo()->btnView()->text(), "去启用");
}

// Three sets give three did-change reports and six will-change reports: both will-change reports
// of a set name the same target and the same previous state.
TEST_F(ContainerTest, EachSetReportsWillChangeTwiceAndDidChangeOnce) {
  ASSERT_TRUE(flow_->show(InstallerViewState::installing()));
  ASSERT_TRUE(flow_->show(InstallerViewState::activiting()));
  // Setting the state it already has still produces a full set of reports.
  ASSERT_TRUE(flow_->show(InstallerViewState::activiting()));  // the same state again
  ASSERT_EQ(flow_->didChanges.size(), 3u);
  EXPECT_EQ(flow_->didChanges[0].state, InstallerViewState::installing());
  EXPECT_EQ(flow_->didChanges[1].state, InstallerViewState::activiting());
  EXPECT_EQ(flow_->didChanges[2].state, InstallerViewState::activiting());
  ASSERT_EQ(flow_->willChanges.size(), 6u);
  EXPECT_EQ(flow_->willChanges[0].state, InstallerViewState::installing());
  EXPECT_EQ(flow_->willChanges[0].fromState, InstallerViewState::none());
  EXPECT_EQ(flow_->willChanges[1].state, InstallerViewState::installing());
  EXPECT_EQ(flow_->willChanges[1].fromState, InstallerViewState::none());
  // The second set's will-change starts from installing, so fromState is the container state at
  // the time of the set, not the initial none.
  EXPECT_EQ(flow_->willChanges[2].fromState, InstallerViewState::installing());
}

TEST_F(ContainerTest, ReplacedStateGetsNoReactionOfItsOwn) {
  // At full delay scale the bar's move to 100% is still running when the next state arrives.
  quillo::setDelayScale(1.0);  // a move long enough to be cut short
  // Set directly, without waiting for a report, so installing replaces downloading while its
  // animation is still going.
  container()->setViewState(InstallerViewState::downloading(1.0));
  ASSERT_TRUE(stepOne()->progressView()->progressView()->isAnimating());
  ASSERT_TRUE(flow_->show(InstallerViewState::installing()));
  // Speeds the remaining moves back up so the rest of the test settles quickly.
  quillo::setDelayScale(0.01);
  ASSERT_TRUE(flow_->show(InstallerViewState::fail(InstallerViewStateError::installError())));
  // Only two reports: the replaced downloading state never gets a did-change of its own.
  ASSERT_EQ(flow_->didChanges.size(), 2u);
  EXPECT_EQ(flow_->didChanges[0].state, InstallerViewState::installing());
  EXPECT_EQ(flow_->didChanges[1].state,
            InstallerViewState::fail(InstallerViewStateError::installError()));
}

TEST_F(ContainerTest, DownloadProgressAnimatesForwardAndReportsOncePerSettledState) {
  // Download fractions map into the bar: 0.2 gives 16% and 0.5 gives 25%, which fits a line from
  // 10% at 0 to 40% at 1.
  ASSERT_TRUE(flow_->show(InstallerViewState::downloading(0.2)));
  EXPECT_EQ(barText(), "正在安装 16%");
  ASSERT_TRUE(flow_->show(InstallerViewState::downloading(0.5)));
  EXPECT_EQ(barText(), "正在安装 25%");
  EXPECT_EQ(barWidth(), 60);
  // One report per settled state, however many animation steps the bar took.
  EXPECT_EQ(flow_->didChanges.size(), 2u);
}

TEST_F(ContainerTest, SetFromAnotherThreadAppliesWhenTheLoopRuns) {
  // The set is made off the main thread and the worker is joined before any check runs.
  std::thread worker([&] { container()->setViewState(InstallerViewState::installing()); });
  worker.join();
  // The container's own state is already updated when setViewState returns, even from another
  // thread.
  EXPECT_EQ(container()->viewState(), InstallerViewState::installing());
  // Nothing on screen has changed before the main thread runs its queue.
  EXPECT_EQ(stepOne()->viewState(), quillo::InstallerStepOneViewState::none());
  EXPECT_TRUE(stepOne()->btnView()->isVisible());
  // The page change and its report arrive only once the event loop runs the queued work.
  ASSERT_TRUE(waitFor([&] { return !flow_->didChanges.empty(); }));
  EXPECT_EQ(flow_->didChanges.back().state, InstallerViewState::installing());
  EXPECT_TRUE(stepOne()->progressView()->isVisible());
  ASSERT_TRUE(flow_->show(InstallerViewState::activiting()));
  // Exactly two reports, so the cross-thread set was reported once and not again when the next
  // state arrived.
  EXPECT_EQ(flow_->didChanges.size(), 2u);
}

TEST_F(ContainerTest, BurstOfSetsFromAnotherThreadReportsOnlyTheLast) {
  std::thread worker([&] {
    // Twenty-one sets in a row from one thread, twenty downloads then installing.
    for (int i = 1; i <= 20; ++i) container()->setViewState(InstallerViewState::downloading(i / 20.0));
    container()->setViewState(InstallerViewState::installing());
  });
  worker.join();
  ASSERT_TRUE(waitFor([&] { return !flow_->didChanges.empty(); }));
  ASSERT_TRUE(flow_->show(InstallerViewState::activiting()));
  // The burst gives a single report, for installing, plus the one for activiting; none of the
  // downloading states is reported.
  ASSERT_EQ(flow_->didChanges.size(), 2u);
  EXPECT_EQ(flow_->didChanges[0].state, InstallerViewState::installing());
}

TEST_F(ContainerTest, TicksCreepInsideTheBandWithoutReports) {
  ASSERT_TRUE(flow_->show(InstallerViewState::installing()));
  // Each tick moves the bar one percent inside the installing band: three ticks take 40% to 43%.
  for (int i = 0; i < 3; ++i) stepOne()->autoIncreaseProgress();
  EXPECT_EQ(barText(), "正在安装 43%");
  // A hundred more ticks stop at 80%, the top of the band, instead of running past it.
  for (int i = 0; i < 100; ++i) stepOne()->autoIncreaseProgress();
  EXPECT_EQ(barText(), "正在安装 80%");
  ASSERT_TRUE(flow_->show(InstallerViewState::fail(InstallerViewStateError::authError())));
  // After an auth failure a tick leaves progress at 0, so ticks only move the bar in states that
  // allow it.
  stepOne()->autoIncreaseProgress();
  EXPECT_EQ(stepOne()->currentProgress(), 0);
  // Two reports for two states: ticks never produce a report.
  EXPECT_EQ(flow_->didChanges.size(), 2u);
}

TEST_F(ContainerTest, WithoutADelegateThePagesStillFollowTheState) {
  // With no delegate the container still applies states to both pages; step one takes
  // requireEnabling as well even though it is hidden.
  container()->setDelegate(nullptr);
  container()->setViewState(InstallerViewState::requireEnabling());
  EXPECT_TRUE(stepTwo()->isVisible());
  EXPECT_FALSE(stepOne()->isVisible());
  EXPECT_EQ(stepOne()->viewState(), quillo::InstallerStepOneViewState::requireEnabling());
  // The recording flow is attached again so the fixture's pointers and reports keep working to the
  // end of the test.
  container()->setDelegate(flow_);
}

TEST_F(ContainerTest, ButtonsReachTheDelegate) {
  // Buttons are found by object name, and the flow records which button sent each click.
  QTest::mouseClick(child<QPushButton>(window_.get(), "installButton"), Qt::LeftButton);
  ASSERT_EQ(flow_->installClicks.size(), 1u);
  EXPECT_EQ(flow_->installClicks[0], stepOne()->btnView());

  // The retry button is only on screen in the auth-failure state, so the state is set before the
  // click.
  ASSERT_TRUE(flow_->show(InstallerViewState::fail(InstallerViewStateError::authError())));
  QTest::mouseClick(child<QPushButton>(window_.get(), "retryButton"), Qt::LeftButton);
  EXPECT_EQ(flow_->retryClicks.size(), 1u);

  ASSERT_TRUE(flow_->show(InstallerViewState::requireEnabling()));
  QTest::mouseClick(child<QPushButton>(window_.get(), "enableButton"), Qt::LeftButton);
  ASSERT_EQ(flow_->enableClicks.size(), 1u);
  EXPECT_EQ(flow_->enableClicks[0], stepTwo()->btnView());
}

TEST_F(ContainerTest, PagesLayTheirChildrenOutFromTheirConstants) {
  // Layout is given in fixed pixels. Widths of 500 centre a child at (500 − width) / 2: the 240
  // button at 130, the 116 logo at 192, the 80 tip at 210 and the 320 picture at 90.
  EXPECT_EQ(child<QWidget>(window_.get(), "installerView"), container());
  EXPECT_EQ(container()->geometry(), QRect(0, 0, 500, 392));
  EXPECT_EQ(stepOne()->logoView()->geometry().topLeft(), QPoint(192, 54));
  EXPECT_EQ(stepOne()->btnView()->geometry(), QRect(130, 260, 240, 44));
  // The button, progress box and retry box share one frame, so the state decides which one
  // occupies that spot.
  EXPECT_EQ(stepOne()->progressView()->geometry(), QRect(130, 260, 240, 44));
  EXPECT_EQ(stepOne()->retryView()->geometry(), QRect(130, 260, 240, 44));
  EXPECT_EQ(stepOne()->stateHintView()->geometry(), QRect(0, 316, 500, 17));
  EXPECT_EQ(stepOne()->finishTipView()->geometry(), QRect(210, 194, 80, 18));

  EXPECT_EQ(stepTwo()->titleTextView()->geometry(), QRect(0, 30, 500, 28));
  EXPECT_EQ(stepTwo()->stateHintTextView()->geometry(), QRect(0, 65, 500, 17));
  EXPECT_EQ(stepTwo()->imageView()->geometry(), QRect(90, 102, 320, 191));
  EXPECT_EQ(stepTwo()->btnView()->geometry(), QRect(130, 317, 240, 44));
}

TEST_F(ContainerTest, SmallWidgetsKeepTheirSizes) {
  const quillo::InstallerLogoView* logo = stepOne()->logoView();
  EXPECT_EQ(logo->logoImage()->geometry(), QRect(0, 0, 116, 135));
  EXPECT_EQ(logo->logoImage()->imageName(), "icon_install_logo");
  EXPECT_TRUE(logo->logoImage()->hasImage());
  // Bottom 2 below the 158-pixel logo view, 4 in from each side.
  EXPECT_EQ(logo->versionLabel()->geometry(), QRect(4, 144, 108, 16));
  const quillo::InstallerRetryView* retry = stepOne()->retryView();
  // The retry button is 28 high at y 8, centred in the 44-high box, and ends 8 short of its 240
  // width.
  EXPECT_EQ(retry->retryBtn()->geometry(), QRect(180, 8, 52, 28));
  EXPECT_EQ(retry->retryText()->geometry(), QRect(14, 0, 162, 44));  // to 4 before the button
  EXPECT_EQ(retry->retryBtn()->text(), "重试");
  const quillo::InstallerFinishTipView* tip = stepOne()->finishTipView();
  EXPECT_EQ(child<QWidget>(stepOne(), "finishTipView"), tip);
  EXPECT_EQ(tip->iconView()->imageName(), "icon_install_complete");
  EXPECT_TRUE(tip->iconView()->hasImage());
  // The 14-pixel icon sits at y 2, centred in the tip's 18-pixel height.
  EXPECT_EQ(tip->iconView()->geometry(), QRect(0, 2, 14, 14));
  EXPECT_EQ(tip->textField()->geometry(), QRect(20, 0, 60, 18));  // to the view's trailing edge
  EXPECT_EQ(tip->textField()->text(), "安装完成");
}

// Every text of both pages, found by its name: its font (pixels, weight),
// alignment and colours, by name.
TEST_F(ContainerTest, TextsHaveTheirNamesFontsAndNamedColours) {
  using quillo::assetColor;
  // The bar has a background and a foreground view, each with a label of the same name; the label
  // is looked up inside each view, so the duplicate name does not clash.
  const auto* bar = stepOne()->progressView()->progressView();
  // Buttons use none, because only labels have their alignment checked.
  const Qt::Alignment centred = Qt::AlignCenter, top = Qt::AlignHCenter | Qt::AlignTop,
                      leading = Qt::AlignLeft | Qt::AlignVCenter, none{};
  const struct {
    const QWidget* page;
    const char* name;
    const QWidget* widget;
    int pixels;
    QFont::Weight weight;
    Qt::Alignment alignment;
    QColor text;
    QColor background;  // buttons only
  } rows[] = {
      {stepOne(), "versionLabel", stepOne()->logoView()->versionLabel(), 13, QFont::Normal, centred,
       assetColor("bc09"), {}},
      {stepOne(), "installButton", stepOne()->btnView(), 15, QFont::Normal, none, assetColor("bc17"),
       assetColor("bg04")},
      {stepOne(), "stateHintLabel", stepOne()->stateHintView(), 12, QFont::Normal, top, assetColor("bc09"), {}},
      {stepOne(), "finishTextLabel", stepOne()->finishTipView()->textField(), 14, QFont::Medium, leading,
       assetColor("bg04"), {}},
      {stepOne(), "retryTextLabel", stepOne()->retryView()->retryText(), 15, QFont::Medium, leading,
       assetColor("bc16"), {}},
      {stepOne(), "retryButton", stepOne()->retryView()->retryBtn(), 14, QFont::Normal, none, Qt::white,
       assetColor("bg04")},
      {bar->bgView(), "progressTextLabel", bar->bgView()->textField(), 15, QFont::Normal, top,
       QColor(22, 172, 102), {}},
      {bar->fgView(), "progressTextLabel", bar->fgView()->textField(), 15, QFont::Normal, top, Qt::white, {}},
      {stepTwo(), "titleLabel", stepTwo()->titleTextView(), 20, QFont::Medium, centred, assetColor("bc03"), {}},
      {stepTwo(), "stateHintLabel", stepTwo()->stateHintTextView(), 12, QFont::Normal, top,
       assetColor("bc09"), {}},
      {stepTwo(), "enableButton", stepTwo()->btnView(), 15, QFont::Normal, none, assetColor("bc17"),
       assetColor("bg04")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Looking the widget up by name under its page proves the object name is set on the right
    // widget.
    EXPECT_EQ(child<QWidget>(row.page, row.name), row.widget);
    EXPECT_EQ(row.widget->font().pixelSize(), row.pixels);
    EXPECT_EQ(row.widget->font().weight(), row.weight);
    // Buttons are checked for title and background colour; everything else is treated as a label
    // and checked for text colour and alignment.
    if (const auto* button = dynamic_cast<const quillo::RoundedButton*>(row.widget)) {
      EXPECT_EQ(button->titleColor(), row.text);
      EXPECT_EQ(button->backgroundColor(), row.background);
    } else {
      const auto* label = static_cast<const quillo::TextLabel*>(row.widget);
      EXPECT_EQ(label->textColor(), row.text);
      EXPECT_EQ(label->alignment(), row.alignment);
    }
  }
}

// Every rounded shape of both pages: its corner radius and fill.
TEST_F(ContainerTest, RoundedShapesHaveTheirRadiiAndColours) {
  // The retry box is filled with the main green at 10% opacity.
  QColor pale = quillo::assetColor("bg04");
  pale.setAlphaF(0.1f);
  const struct {
    const char* what;
    QWidget* widget;
    qreal radius;
    QColor fill;
  } shapes[] = {
      {"main button", stepOne()->btnView(), 12, quillo::assetColor("bg04")},
      {"retry box", stepOne()->retryView(), 12, pale},
      {"retry button", stepOne()->retryView()->retryBtn(), 7, quillo::assetColor("bg04")},
      {"step two button", stepTwo()->btnView(), 12, quillo::assetColor("bg04")},
  };
  for (const auto& shape : shapes) {
    EXPECT_TRUE(hasRoundedCorner(shape.widget, shape.radius, shape.fill)) << shape.what;
  }
}

TEST_F(ContainerTest, LongVersionTextStaysInItsLine) {
  // A text far wider than the label must not make the label grow taller than one line.
  stepOne()->logoView()->versionLabel()->setText("版本 1.2.3(45) 测试版本 很长很长很长很长");
  EXPECT_EQ(stepOne()->logoView()->versionLabel()->height(), 16);
  capture("long_version");
}

// Named colours are looked up again when the appearance changes, both into dark and back into
// light.
TEST_F(ContainerTest, AppearanceChangeReappliesNamedColours) {
  ASSERT_TRUE(flow_->show(InstallerViewState::requireEnabling()));
  quillo::setCurrentAppearance(quillo::Appearance::Dark);
  EXPECT_EQ(stepTwo()->titleTextView()->textColor(),
            quillo::assetColor("bc03", quillo::Appearance::Dark));
  EXPECT_EQ(stepTwo()->stateHintTextView()->textColor(),
            quillo::assetColor("bc09", quillo::Appearance::Dark));
  quillo::setCurrentAppearance(quillo::Appearance::Light);
  EXPECT_EQ(stepTwo()->titleTextView()->textColor(),
            quillo::assetColor("bc03", quillo::Appearance::Light));
}

// No fixture here, so the environment is prepared by hand and prepared again at the end to undo
// the asset path change.
TEST(SmallWidgetTest, LogoWithoutItsPictureKeepsItsSize) {
  prepareEnvironment();
  // A path with no assets, so the logo picture fails to load.
  quillo::setAssetResourcePath("/nonexistent-quillo-resources");
  quillo::InstallerLogoView logo;
  EXPECT_FALSE(logo.logoImage()->hasImage());
  // The logo keeps its 116 by 158 size and the version label keeps its frame without the picture.
  EXPECT_EQ(logo.sizeHint(), QSize(116, 158));
  EXPECT_EQ(logo.versionLabel()->geometry(), QRect(4, 144, 108, 16));
  prepareEnvironment();
}

// Step two's picture is clipped to corners of 12: an opaque one shows them.
TEST(SmallWidgetTest, StepTwoPictureHasRoundedCorners) {
  prepareEnvironment();
  QTemporaryDir resources;
  ASSERT_TRUE(QDir(resources.path()).mkpath("Assets"));
  QFile svg(resources.filePath("Assets/icon_enable_input.svg"));
  ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
  // An opaque black rectangle the size of the picture frame, so any clipped corner shows as a
  // missing black pixel.
  svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="191"><rect width="320" height="191"/></svg>)");
  svg.close();
  quillo::setAssetResourcePath(resources.path().toStdString());
  quillo::InstallerStepTwoView page("QuilloInstaller", nullptr);
  page.resize(500, 392);
  // The picture is loaded when the page takes the state, which is why the state is set before
  // checking.
  page.setViewState(quillo::InstallerStepTwoViewState::requireEnabling());
  EXPECT_TRUE(hasRoundedCorner(page.imageView(), 12, Qt::black));
  prepareEnvironment();
}

TEST(SmallWidgetTest, VerticallyCenteredLabelOpensItsFieldEditorOnTheCentredText) {
  prepareEnvironment();
  quillo::RvVerticallyCenteredLabel label;
  label.setFont(quillo::uiFont(14));
  label.setText("重试");
  const QRectF frame(0, 0, 240, 44);
  const QFontMetricsF metrics(label.font());
  // The centred rect for the text size inside a 240 by 44 frame; its y must be above 0 for the
  // next checks to tell one centring from two.
  const QRectF centred = quillo::RvVerticallyCenteredLabel::drawingRectForBounds(
      frame, {metrics.horizontalAdvance("重试"), metrics.height()}, false);
  ASSERT_GT(centred.y(), 0);
  label.selectWithFrame(frame, 0, 2);
  // Passing the already-centred frame must not be centred a second time.
  EXPECT_EQ(label.fieldEditorFrame(), centred) << "centred once, not twice";
  label.editWithFrame(QRectF(10, 0, 240, 44));
  // A frame moved 10 to the right moves the editor frame by the same 10.
  EXPECT_EQ(label.fieldEditorFrame(), centred.translated(10, 0));
}

TEST(SmallWidgetTest, MediumTextsRenderWithAMediumFace) {
  prepareEnvironment();
  const QFont medium = quillo::uiFont(20, QFont::Medium);
  const QFontInfo info(medium);
  // A medium-weight UI font must resolve to a real medium face of the CJK family, not to a
  // synthetic bold of the regular face.
  EXPECT_EQ(info.family(), quillo::kCjkFontFamily);
  EXPECT_EQ(info.styleName(), "Medium");
  EXPECT_EQ(QFontInfo(quillo::uiFont(20)).styleName(), "Regular");
}

TEST(SmallWidgetTest, VerticallyCenteredLabelNeverMovesTextOutOfItsBounds) {
  using quillo::RvVerticallyCenteredLabel;
  const QRectF bounds(0, 0, 240, 44);
  // Without the flag the text keeps the full width and is centred in height: (44 − 20) / 2 = 12.
  EXPECT_EQ(RvVerticallyCenteredLabel::drawingRectForBounds(bounds, {100, 20}, false),
            QRectF(0, 12, 240, 20));
  // With the flag it is centred in width as well: (240 − 100) / 2 = 70.
  EXPECT_EQ(RvVerticallyCenteredLabel::drawingRectForBounds(bounds, {100, 20}, true),
            QRectF(70, 12, 100, 20));
  // Taller or wider text than the bounds keeps the bounds.
  EXPECT_EQ(RvVerticallyCenteredLabel::drawingRectForBounds(bounds, {400, 60}, true), bounds);
}

}  // namespace
