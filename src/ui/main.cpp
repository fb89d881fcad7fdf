// binrepack-gui: the window of the tool.
#include <QApplication>
#include <QIcon>

#include "ui/main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // The installed menu entry and icon (binrepack-gui.desktop, binrepack.svg).
  QGuiApplication::setDesktopFileName(QStringLiteral("binrepack-gui"));
  application.setWindowIcon(QIcon::fromTheme(QStringLiteral("binrepack")));
  binrepack::MainWindow form;
  form.show();
  return application.exec();
}
