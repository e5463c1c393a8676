/*
 * Runs the installer's Qt application from start to end. runInstallerApplication makes the Qt
 * event loop the main loop and the desktop clipboard the general pasteboard, then runs an
 * AppDelegate in an inner scope, so the delegate is destroyed before those are removed. At launch
 * the delegate sets up the log, fonts, the window around the factory's content and its menu. It
 * closes the log when Qt emits aboutToQuit.
 */
#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include "ext/pasteboard_sink.h"
#include "installer/utils.h"
#include "jot/jot_util.h"
#include "jot/log_line.h"
#include "platform/dispatch.h"
#include "platform/qt_event_loop.h"
#include "platform/qt_pasteboard.h"
#include "widget_kit.h"

namespace quillo {

void terminateApplication() { QCoreApplication::exit(0); }

AppDelegate::AppDelegate(ContentFactory makeContent) : makeContent_(std::move(makeContent)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  // The writer asks for these while it writes its start line.
  vela::jot::JotUtil::setAppInfoProvider([] { return Utils::appVersion(); },
                                         [] { return Utils::deviceModelID().value_or(""); });
  vela::jot::JotUtil::setUpJot(vela::jot::JotLevel::Info, 2);
  setUpApplicationFonts();
  // The factory runs here, once per launch; the controller must exist before setupMainMenu, which
  // adds the menu to its menu bar.
  windowController_ = std::make_unique<InstallerMainWindowController>(makeContent_());
  setupMainMenu();
  centerWindow(windowController_.get());
  windowController_->show();
  windowController_->raise();
  windowController_->activateWindow();
}

void AppDelegate::applicationWillTerminate() { vela::jot::JotUtil::closeLog(); }

void AppDelegate::setupMainMenu() {
  QMenu* menu = windowController_->menuBar()->addMenu("QuilloInstaller");
  menu->setObjectName("appMenu");
  QAction* about = menu->addAction("About QuilloInstaller");
  about->setObjectName("aboutAction");
  // The window controller is the connection's context, so Qt drops the connection, and with it the
  // captured `this`, when the window goes.
  QObject::connect(about, &QAction::triggered, windowController_.get(),
                   [this] { showAboutPanel(); });
  menu->addSeparator();
  QAction* quit = menu->addAction("Quit QuilloInstaller");
  quit->setObjectName("quitAction");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  QObject::connect(quit, &QAction::triggered, windowController_.get(),
                   [] { terminateApplication(); });
}

void AppDelegate::showAboutPanel() {
  QMessageBox::about(windowController_.get(), "About QuilloInstaller",
                     QString("QuilloInstaller %1").arg(QString::fromStdString(Utils::appVersion())));
}

int runInstallerApplication(AppDelegate::ContentFactory makeContent) {
  setMainLoop(std::make_shared<QtEventLoop>());
  Pasteboard::setGeneral(std::make_shared<QtPasteboard>());
  ext::setPasteboardSink([](std::string_view text) {
    const auto board = Pasteboard::general();
    // Clearing first leaves only the copied string on the clipboard, nothing from an earlier copy.
    board->clearContents();
    return board->setData(std::string(text), Pasteboard::kStringType);
  });
  int status = 0;
  {
    AppDelegate delegate(std::move(makeContent));
    // Declared after the delegate, so it is destroyed first, disconnecting the lambda before its
    // captured reference dangles.
    QObject scope;  // the connection ends with the delegate
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &scope,
                     [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();
    // Blocks until terminateApplication or another exit; its status becomes the function's result.
    status = QApplication::exec();
  }
  // Qt's loop and clipboard go with the QApplication: nothing may reach them after.
  ext::setPasteboardSink(nullptr);
  Pasteboard::setGeneral(nullptr);
  setMainLoop(nullptr);
  return status;
}

}  // namespace quillo
