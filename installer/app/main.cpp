// The installer's entry: a Qt application running the install flow.
//
// Exit status: the application's, or 69 when no display could be opened.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app_delegate.h"
#include "installer_main_window_content.h"

namespace {

constexpr int kNoDisplay = 69;
QtMessageHandler qtHandler = nullptr;

// Qt aborts when it cannot open the display, with advice that does not fit
// (reinstall the application). While QApplication starts, that fatal
// message is ours: one line on what is missing and our own exit status.
// Qt's other messages pass on as they are.
void sayNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) return qtHandler(type, context, text);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string where = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  if (display && *display) {
    where = std::string("cannot open DISPLAY=") + display;
  } else if (wayland && *wayland) {
    where = std::string("cannot open WAYLAND_DISPLAY=") + wayland;
  }
  std::fprintf(stderr,
               "QuilloInstaller: no display found (%s); start it where DISPLAY names a screen, "
               "or through scripts/run\n",
               where.c_str());
  std::_Exit(kNoDisplay);
}

}  // namespace

int main(int argc, char** argv) {
  qtHandler = qInstallMessageHandler(sayNoDisplay);
  QApplication app(argc, argv);
  qInstallMessageHandler(qtHandler);
  return quillo::runInstallerApplication([] { return std::make_unique<quillo::InstallerFlowContent>(); });
}
