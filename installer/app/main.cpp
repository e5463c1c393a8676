// The installer's entry: a Qt application running the install flow.
#include <QApplication>

#include "app_delegate.h"
#include "installer_main_window_content.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return quillo::runInstallerApplication([] { return std::make_unique<quillo::InstallerFlowContent>(); });
}
