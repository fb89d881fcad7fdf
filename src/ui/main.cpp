// binrepack-gui: the window of the tool.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>

#include "io/version.h"
#include "ui/main_window.h"
#include "ui/path_edits.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("binrepack-gui"));
  QApplication::setApplicationVersion(QString::fromLatin1(binrepack::kVersion));
  // The installed menu entry and icon (binrepack-gui.desktop, binrepack.svg); on Windows the
  // program's own icon resource.
  QGuiApplication::setDesktopFileName(QStringLiteral("binrepack-gui"));
  application.setWindowIcon(QIcon::fromTheme(QStringLiteral("binrepack")));

  // --help and --version print and exit (on Windows, where the window has no console, Qt
  // shows them in a message box); an archive given as the argument (as when one is dropped
  // onto the program) fills the archive field.
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Unpacks and repacks a PlayStation game's BIN archive, in a window."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("archive"),
                               QStringLiteral("The archive to open (it fills the archive field)."),
                               QStringLiteral("[archive]"));
  parser.process(application);
  const QStringList arguments = parser.positionalArguments();
  if (arguments.size() > 1) {
    parser.showHelp(2);
  }

  binrepack::MainWindow form;
  if (arguments.size() == 1) {
    form.ArchiveEdit()->setText(
        QDir::toNativeSeparators(QDir::current().absoluteFilePath(arguments[0])));
  }
  form.show();
  return application.exec();
}
