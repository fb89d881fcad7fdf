/*
 * Turns the window program's arguments into one action with its text, and prints that text for the
 * caller. Parsing has no side effects; stream and exit status follow from the action alone, so the
 * two functions share nothing but the GuiCommandLine. The first help, version or wrong argument
 * met ends the parsing.
 */
#include "ui/command_line.h"

#include <cstdio>

#include "io/version.h"

namespace binrepack {

namespace {

QString Usage() {
  return QStringLiteral(
      "Usage: binrepack-gui [ARCHIVE]\n"
      "\n"
      "Opens the window of binrepack: unpack a game's BIN archive into a folder of entry\n"
      "files, edit them, and pack the folder back. ARCHIVE (a .bin file) fills the archive\n"
      "field, as File > Open archive... does.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help and exit\n"
      "  -V, --version  print the version and exit\n"
      "\n"
      "The command line program is binrepack (binrepack --help).\n");
}

GuiCommandLine Error(const QString& message) {
  return {GuiCommandLine::Action::kError,
          {},
          QStringLiteral("binrepack-gui: %1\n\n").arg(message) + Usage()};
}

}  // namespace

GuiCommandLine ParseGuiCommandLine(const QStringList& arguments) {
  GuiCommandLine command;
  bool options_end = false;
  for (const QString& argument : arguments) {
    // From here on a leading dash means nothing: "-- -x.bin" names the archive "-x.bin", and a
    // second "--" would itself be taken as a name.
    if (!options_end && argument == QLatin1String("--")) {
      options_end = true;
    } else if (!options_end &&
               (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
      return {GuiCommandLine::Action::kHelp, {}, Usage()};
    } else if (!options_end &&
               (argument == QLatin1String("-V") || argument == QLatin1String("--version"))) {
      return {GuiCommandLine::Action::kVersion,
              {},
              QStringLiteral("binrepack-gui %1\n").arg(QString::fromLatin1(kVersion))};
    } else if (!options_end && argument.startsWith('-') && argument.size() > 1) {
      // A lone "-" is too short for this branch and counts as an archive name.
      return Error(QStringLiteral("unknown option %1").arg(argument));
    } else if (!command.archive.isEmpty()) {
      // An empty argument leaves the field empty, so a name after it is still accepted.
      return Error(
          QStringLiteral("one archive at a time: %1 and %2").arg(command.archive, argument));
    } else {
      command.archive = argument;
    }
  }
  return command;
}

int PrintGuiCommandLineText(const GuiCommandLine& command) {
  const bool error = command.action == GuiCommandLine::Action::kError;
  std::FILE* out = error ? stderr : stdout;
  // The converted bytes are a temporary that lives until fputs returns.
  std::fputs(command.text.toLocal8Bit().constData(), out);
  std::fflush(out);
  return error ? 2 : 0;
}

}  // namespace binrepack
