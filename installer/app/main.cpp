// The installer's entry: a Qt application running the install flow.
//
// Exit status: the application's, or 69 when no display could be opened.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_delegate.h"
#include "installer_main_window_content.h"

namespace {

constexpr int kNoDisplay = 69;

// Qt aborts when it cannot open the display, with advice that does not fit
// (reinstall the application). While QApplication starts, its messages are
// held: a failed start says so in one line and exits with our own status;
// a good one passes them on.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::vector<HeldMessage> held;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    held.push_back({type, context.category ? context.category : "", text});
    return;
  }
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
  std::fflush(stderr);
  std::_Exit(kNoDisplay);
}

}  // namespace

int main(int argc, char** argv) {
  const QtMessageHandler previous = qInstallMessageHandler(holdStartMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(previous);
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
  held.clear();
  return quillo::runInstallerApplication([] { return std::make_unique<quillo::InstallerFlowContent>(); });
}
