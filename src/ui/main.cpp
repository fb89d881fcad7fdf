// binrepack-gui: the window of the tool.
#include <QApplication>
#include <QIcon>

#include "ui/command_line.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
  // --help and --version print and exit before any window or display is opened.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const binrepack::GuiCommandLine command = binrepack::ParseGuiCommandLine(arguments);
  if (command.action != binrepack::GuiCommandLine::Action::kOpen) {
    return binrepack::PrintGuiCommandLineText(command);
  }

  QApplication application(argc, argv);
  // The installed menu entry and icon (binrepack-gui.desktop, binrepack.svg).
  QGuiApplication::setDesktopFileName(QStringLiteral("binrepack-gui"));
  application.setWindowIcon(QIcon::fromTheme(QStringLiteral("binrepack")));
  binrepack::MainWindow form;
  form.OpenArchivePath(command.archive);
  form.show();
  return application.exec();
}
