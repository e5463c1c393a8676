/*
 * Checks the pure mapping from installer view states to what the pages show. It covers how states
 * compare and print, and how the window's state splits into a step-one state and a step-two state.
 * It also covers the progress band and creeping progress for each step-one state, the percent
 * text, and the length of the bar's animation. Finally it covers the visibility flags, button
 * titles, hints and step-two content chosen for each state. Every function here is a plain
 * function of values, so no window or event loop is needed: each test feeds in states or numbers
 * and compares what comes back.
 */
#include "installer/page_content.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "installer/view_state.h"

namespace {

using quillo::InstallerStepOneViewState;
using quillo::InstallerStepTwoViewState;
using quillo::InstallerViewState;
using quillo::InstallerViewStateError;
using Reason = InstallerViewStateError::ViewStateDownloadErrorReason;
using StepOne = InstallerStepOneViewState;

// NaN compares unequal to everything, so the tests that use it check clamped results rather than
// expecting NaN to pass through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Two states are equal only when both the case and its payload match, down to the same fraction,
// flag or error kind.
TEST(ViewStateTest, EqualityComparesCaseAndPayload) {
  EXPECT_EQ(InstallerViewState::downloading(0.5), InstallerViewState::downloading(0.5));
  EXPECT_NE(InstallerViewState::downloading(0.5), InstallerViewState::downloading(0.25));
  EXPECT_NE(InstallerViewState::complete(true), InstallerViewState::complete(false));
  EXPECT_NE(InstallerViewState::fail(InstallerViewStateError::authError()),
            InstallerViewState::fail(InstallerViewStateError::installError()));
  // A default-constructed window state is none and a default step-two state is requireEnabling, so
  // fresh values need no explicit case.
  EXPECT_EQ(InstallerViewState(), InstallerViewState::none());
  EXPECT_EQ(InstallerStepTwoViewState(), InstallerStepTwoViewState::requireEnabling());
}

// The forms the log lines print, every case and payload.
TEST(ViewStateTest, PrintedFormsNameCaseAndPayload) {
  using E = InstallerViewStateError;
  // The table covers every error kind and both values of each flag, so a new case or reason
  // without a printed form fails here.
  const std::pair<InstallerViewState, const char*> states[] = {
      {InstallerViewState::downloading(0.25), "downloading(0.25)"},
      {InstallerViewState::complete(true), "complete(true)"},
      {InstallerViewState::complete(false), "complete(false)"},
      {InstallerViewState::fail(E::downloadError(Reason::lowDiskSpace)), "fail(downloadError(lowDiskSpace))"},
      {InstallerViewState::fail(E::downloadError(Reason::networkError)), "fail(downloadError(networkError))"},
      {InstallerViewState::fail(E::downloadError(Reason::validateError)),
       "fail(downloadError(validateError))"},
      {InstallerViewState::fail(E::selectInputModeError(true)), "fail(selectInputModeError(true))"},
      {InstallerViewState::fail(E::selectInputModeError(false)), "fail(selectInputModeError(false))"},
      {InstallerViewState::fail(E::authError()), "fail(authError)"},
      {InstallerViewState::fail(E::installError()), "fail(installError)"},
      {InstallerViewState::none(), "none"},
      {InstallerViewState::installing(), "installing"},
      {InstallerViewState::activiting(), "activiting"},
      {InstallerViewState::requireEnabling(), "requireEnabling"},
  };
  for (const auto& [state, text] : states) {
    EXPECT_EQ(describe(state), text);
    // Each window state, once converted to a step-one state, prints the same text, so the step-one
    // case set mirrors the window's.
    EXPECT_EQ(describe(quillo::stepOneState(state)), text);
  }
  // Step two is checked only for the two cases it is given here, fail and requireEnabling.
  EXPECT_EQ(describe(InstallerStepTwoViewState::fail(E::authError())), "fail(authError)");
  EXPECT_EQ(describe(InstallerStepTwoViewState::requireEnabling()), "requireEnabling");
}

// Step two is shown for requireEnabling and for a failed input-mode selection, while an install
// failure and a completed install do not show it.
TEST(ContainerMappingTest, PagesGetTheirShareOfTheState) {
  const auto selectFailed =
      InstallerViewState::fail(InstallerViewStateError::selectInputModeError(true));
  const auto installFailed = InstallerViewState::fail(InstallerViewStateError::installError());
  EXPECT_TRUE(quillo::showsStepTwo(InstallerViewState::requireEnabling()));
  EXPECT_TRUE(quillo::showsStepTwo(selectFailed));
  EXPECT_FALSE(quillo::showsStepTwo(installFailed));
  EXPECT_FALSE(quillo::showsStepTwo(InstallerViewState::complete(false)));

  // Payloads travel unchanged into the step-one state, including the selection error that also
  // puts step two on screen.
  EXPECT_EQ(quillo::stepOneState(InstallerViewState::downloading(0.3)), StepOne::downloading(0.3));
  EXPECT_EQ(quillo::stepOneState(InstallerViewState::complete(true)), StepOne::complete(true));
  EXPECT_EQ(quillo::stepOneState(selectFailed),
            StepOne::fail(InstallerViewStateError::selectInputModeError(true)));
  EXPECT_EQ(quillo::stepTwoState(installFailed),
            InstallerStepTwoViewState::fail(InstallerViewStateError::installError()));
  // States that step two has no case for, such as installing, fall back to requireEnabling.
  EXPECT_EQ(quillo::stepTwoState(InstallerViewState::installing()),
            InstallerStepTwoViewState::requireEnabling());
}

// Each step-one state owns a percentage band. Downloading moves the lower bound from 10 to 40 with
// the fraction: 0.5 gives 10 + 0.5 × 30 = 25, while the upper bound stays at 40. Failure collapses
// the band to 0..0 and both finished states to 100..100.
TEST(ProgressRangeTest, EachStateHasItsBand) {
  struct Row {
    StepOne state;
    double lower, upper;
  };
  const Row rows[] = {
      {StepOne::downloading(0.0), 10, 40},
      {StepOne::downloading(0.5), 25, 40},
      {StepOne::downloading(1.0), 40, 40},
      {StepOne::complete(false), 100, 100},
      {StepOne::fail(InstallerViewStateError::authError()), 0, 0},
      {StepOne::none(), 0, 10},
      {StepOne::installing(), 40, 80},
      {StepOne::activiting(), 80, 100},
      {StepOne::requireEnabling(), 100, 100},
  };
  for (const Row& row : rows) {
    // The streamed description names the state of the row that failed.
    EXPECT_EQ(quillo::progressRange(row.state), (quillo::ProgressRange{row.lower, row.upper}))
        << describe(row.state);
  }
}

// The download fraction is clamped to 0..1 before it is scaled, so NaN and −3 give the bottom of
// the band, 10, and 7 gives its top, 40.
TEST(ProgressRangeTest, OutOfRangeDownloadFractionStaysInsideTheBand) {
  EXPECT_EQ(quillo::progressRange(StepOne::downloading(kNaN)).lower, 10);
  EXPECT_EQ(quillo::progressRange(StepOne::downloading(-3)).lower, 10);
  EXPECT_EQ(quillo::progressRange(StepOne::downloading(7)).lower, 40);
}

// Each tick adds one point and is capped at the band's upper bound: from 40 while installing, 40
// ticks reach 80 and the remaining 60 leave it there.
TEST(ProgressRangeTest, TicksCreepUpToTheBandsUpperBound) {
  double p = 40;
  for (int i = 0; i < 100; ++i) p = quillo::autoIncreasedProgress(StepOne::installing(), p);
  EXPECT_EQ(p, 80);
  EXPECT_EQ(quillo::autoIncreasedProgress(StepOne::installing(), 40), 41);
  // The cap also pulls a value down, so a failed state's 0..0 band turns 37 into 0.
  EXPECT_EQ(quillo::autoIncreasedProgress(StepOne::none(), 10), 10);
  EXPECT_EQ(quillo::autoIncreasedProgress(StepOne::fail(InstallerViewStateError::installError()), 37), 0);
  EXPECT_EQ(quillo::autoIncreasedProgress(StepOne::complete(true), 100), 100);
}

// The percent text truncates rather than rounds, so 37.8 shows 37. It clamps to 0..100 and shows
// NaN as 0.
TEST(ProgressTextTest, ShowsWholePercentsAndSurvivesBadNumbers) {
  EXPECT_EQ(quillo::progressText("正在安装", 37.8), "正在安装 37%");
  EXPECT_EQ(quillo::progressText("正在安装", 0), "正在安装 0%");
  EXPECT_EQ(quillo::progressText("正在安装", 100), "正在安装 100%");
  EXPECT_EQ(quillo::progressText("正在安装", -12), "正在安装 0%");
  EXPECT_EQ(quillo::progressText("正在安装", kNaN), "正在安装 0%");
  EXPECT_EQ(quillo::progressText("正在安装", 1e30), "正在安装 100%");
}

// The duration is 1.5 seconds times the growth (first argument minus second) over the bar width
// (third): 120 − 0 over 240 is one half, so 0.75 seconds. A false animate flag or a shrinking move
// gives 0, so the bar jumps.
TEST(ProgressAnimationTest, DurationIsProportionalToTheGrowth) {
  EXPECT_DOUBLE_EQ(quillo::progressAnimationDuration(240, 0, 240, true), 1.5);
  EXPECT_DOUBLE_EQ(quillo::progressAnimationDuration(120, 0, 240, true), 0.75);
  EXPECT_DOUBLE_EQ(quillo::progressAnimationDuration(0.5, 0, 0.5, true), 1.5);  // narrower than 1
  EXPECT_EQ(quillo::progressAnimationDuration(120, 0, 240, false), 0);
  EXPECT_EQ(quillo::progressAnimationDuration(60, 120, 240, true), 0);  // shrinking jumps
}

// A width of zero or less, or any NaN argument, gives 0. Growth larger than the width is capped at
// the full 1.5 seconds, as with 1e9.
TEST(ProgressAnimationTest, DegenerateBarsDoNotAnimate) {
  EXPECT_EQ(quillo::progressAnimationDuration(120, 0, 0, true), 0);
  EXPECT_EQ(quillo::progressAnimationDuration(120, 0, -5, true), 0);
  EXPECT_EQ(quillo::progressAnimationDuration(kNaN, 0, 240, true), 0);
  EXPECT_EQ(quillo::progressAnimationDuration(120, kNaN, 240, true), 0);
  EXPECT_EQ(quillo::progressAnimationDuration(120, 0, kNaN, true), 0);
  EXPECT_DOUBLE_EQ(quillo::progressAnimationDuration(1e9, 0, 240, true), 1.5);
}

// The seven flags follow the order in the comment below. Every busy state shows the progress and
// hides the button. complete(false) hides the version and shows the finish tip, while
// complete(true) keeps the version and shows no tip.
TEST(StepOneContentTest, VisibilityFollowsTheStateTable) {
  using V = quillo::StepOneVisibility;
  // logo, version, button, hint, progress, retry, finish tip
  const V working{true, true, false, false, true, false, false};
  const V idle{true, true, true, true, false, false, false};
  const V failedQuietly{true, true, true, false, false, false, false};
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::downloading(0.2)), working);
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::installing()), working);
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::activiting()), working);
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::requireEnabling()), working);
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::none()), idle);
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::fail(InstallerViewStateError::installError())), idle);
  // Download failures and input-mode-selection failures keep the button but hide the hint.
  EXPECT_EQ(quillo::stepOneVisibility(
                StepOne::fail(InstallerViewStateError::downloadError(Reason::networkError))),
            failedQuietly);
  EXPECT_EQ(quillo::stepOneVisibility(
                StepOne::fail(InstallerViewStateError::selectInputModeError(false))),
            failedQuietly);
  // An auth failure hides the button and shows only the retry control besides the logo and
  // version.
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::fail(InstallerViewStateError::authError())),
            (V{true, true, false, false, false, true, false}));
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::complete(false)),
            (V{true, false, true, false, false, false, true}));
  EXPECT_EQ(quillo::stepOneVisibility(StepOne::complete(true)),
            (V{true, true, true, false, false, false, false}));
}

// Button content is a title plus a flag. complete(true) sets the flag where complete(false) does
// not, and each download failure reason and the install failure get their own title.
TEST(StepOneContentTest, ButtonTitlesFollowTheStateTable) {
  using B = quillo::ButtonContent;
  EXPECT_EQ(quillo::stepOneButton(StepOne::none()), (B{"安装", false}));
  EXPECT_EQ(quillo::stepOneButton(StepOne::complete(false)), (B{"前往设置我的输入法", false}));
  EXPECT_EQ(quillo::stepOneButton(StepOne::complete(true)), (B{"前往设置我的输入法", true}));
  EXPECT_EQ(quillo::stepOneButton(
                StepOne::fail(InstallerViewStateError::downloadError(Reason::lowDiskSpace))),
            (B{"磁盘空间不足 · 请重试", false}));
  EXPECT_EQ(quillo::stepOneButton(
                StepOne::fail(InstallerViewStateError::downloadError(Reason::networkError))),
            (B{"网络异常 · 请稍后重试", false}));
  EXPECT_EQ(quillo::stepOneButton(
                StepOne::fail(InstallerViewStateError::downloadError(Reason::validateError))),
            (B{"文件校验失败 · 请重试", false}));
  EXPECT_EQ(quillo::stepOneButton(StepOne::fail(InstallerViewStateError::installError())),
            (B{"未安装成功 · 请重试", false}));
  // The remaining states return an empty optional instead of a title.
  for (const StepOne unchanged :
       {StepOne::fail(InstallerViewStateError::authError()),
        StepOne::fail(InstallerViewStateError::selectInputModeError(true)), StepOne::installing(),
        StepOne::downloading(0.1), StepOne::activiting(), StepOne::requireEnabling()}) {
    EXPECT_FALSE(quillo::stepOneButton(unchanged).has_value()) << describe(unchanged);
  }
  // An install failure and none each have their own hint text.
  EXPECT_EQ(quillo::stepOneHint(StepOne::fail(InstallerViewStateError::installError())),
            "多次重试仍未成功，请重新下载安装包");
  EXPECT_EQ(quillo::stepOneHint(StepOne::none()), "适用于 macOS X 10.15 或更高版本");
}

// Step-two content depends on the state and on the installer name. requireEnabling and a selection
// with reinstall true each have fixed content. With reinstall false, names ending in lowercase _e
// or _d, even a bare _d, get one button title, while _D or no suffix get the other, so the suffix
// match is case-sensitive.
TEST(StepTwoContentTest, ContentFollowsStateAndInstallerName) {
  const auto select = [](bool reinstall) {
    return InstallerStepTwoViewState::fail(InstallerViewStateError::selectInputModeError(reinstall));
  };
  const auto enable = quillo::stepTwoContent(InstallerStepTwoViewState::requireEnabling(), "Q");
  ASSERT_TRUE(enable);
  EXPECT_EQ(enable->title, "启用输入法");
  EXPECT_EQ(enable->image, "icon_enable_input");
  EXPECT_EQ(enable->hint, "为了正常使用，请将「Chirpa输入法」添加到输入法列表");
  EXPECT_EQ(enable->button, (quillo::ButtonContent{"去启用", false}));

  const auto reinstall = quillo::stepTwoContent(select(true), "QuilloInstaller_e");
  ASSERT_TRUE(reinstall);
  EXPECT_EQ(reinstall->title, "切换输入法");
  EXPECT_EQ(reinstall->image, "icon_switch_input");
  EXPECT_EQ(reinstall->hint, "可以在右上角导航栏切换成「Chirpa输入法」");
  EXPECT_EQ(reinstall->button, (quillo::ButtonContent{"安装完成", true}));

  EXPECT_EQ(quillo::stepTwoContent(select(false), "QuilloInstaller_e")->button.title,
            "开始体验跨设备粘贴");
  EXPECT_EQ(quillo::stepTwoContent(select(false), "QuilloInstaller_d")->button.title,
            "开始体验跨设备粘贴");
  EXPECT_EQ(quillo::stepTwoContent(select(false), "_d")->button.title, "开始体验跨设备粘贴");
  EXPECT_EQ(quillo::stepTwoContent(select(false), "QuilloInstaller_D")->button.title,
            "个性化定制输入法");
  EXPECT_EQ(quillo::stepTwoContent(select(false), "QuilloInstaller")->button.title,
            "个性化定制输入法");
  // A step-two failure other than input-mode selection yields no content at all.
  EXPECT_FALSE(quillo::stepTwoContent(
      InstallerStepTwoViewState::fail(InstallerViewStateError::installError()), "Q"));
}

// The name is the last path component with a trailing .app removed. A trailing slash is skipped,
// and a component without an extension is kept whole.
TEST(StepTwoContentTest, InstallerNameIsTheBundleNameWithoutExtension) {
  EXPECT_EQ(quillo::installerName("/Applications/QuilloInstaller_d.app"), "QuilloInstaller_d");
  EXPECT_EQ(quillo::installerName("/Applications/QuilloInstaller_e.app/"), "QuilloInstaller_e");
  EXPECT_EQ(quillo::installerName("/opt/build/bin"), "bin");
}

}  // namespace
