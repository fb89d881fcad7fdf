// binrepack-gui: the window of the tool.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include "io/version.h"
#include "ui/command_line.h"
#include "ui/main_window.h"

int main(int argc, char* argv[]) {
  // --help and --version print and exit before any window or display is opened.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const binrepack::GuiCommandLine command = binrepack::ParseGuiCommandLine(arguments);
  if (command.action != binrepack::GuiCommandLine::Action::kOpen) {
#ifdef _WIN32
    // A window program has no console on Windows: the text is shown in a message box.
    QApplication application(argc, argv);
    const bool error = command.action == binrepack::GuiCommandLine::Action::kError;
    QMessageBox box(error ? QMessageBox::Warning : QMessageBox::Information,
                    QStringLiteral("binrepack-gui"), command.text);
    box.exec();
    return error ? 2 : 0;
#else
    return binrepack::PrintGuiCommandLineText(command);
#endif
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("binrepack-gui"));
  QApplication::setApplicationVersion(QString::fromLatin1(binrepack::kVersion));
  // The installed menu entry and icon (binrepack-gui.desktop, binrepack.svg); on Windows the
  // program's own icon resource.
  QGuiApplication::setDesktopFileName(QStringLiteral("binrepack-gui"));
  application.setWindowIcon(QIcon::fromTheme(QStringLiteral("binrepack")));

  binrepack::MainWindow form;
  form.OpenArchivePath(command.archive);
  form.show();
  return application.exec();
}
