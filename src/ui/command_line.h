// The window's command line: binrepack-gui [--help] [--version] [ARCHIVE].
#pragma once

#include <QString>
#include <QStringList>

namespace binrepack {

struct GuiCommandLine {
  enum class Action { kOpen, kHelp, kVersion, kError };
  Action action = Action::kOpen;
  QString archive;  // kOpen: the archive named, empty for none
  QString text;     // what kHelp, kVersion and kError print
};

// Reads the arguments after the program's name.
GuiCommandLine ParseGuiCommandLine(const QStringList& arguments);

// Prints the text of a help, version or error (standard output, or standard error for an
// error) and gives the exit status: 0, or 2 for an error.
int PrintGuiCommandLineText(const GuiCommandLine& command);

}  // namespace binrepack
