#include <algorithm>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/interrupt.h"
#include "cli/process_setup.h"
#include "io/error.h"
#include "io/version.h"

namespace binrepack::cli {

namespace {

struct Registration {
  int order;
  CommandSetup setup;
};

// A static inside a function is built on first use, so a registrar in another file can add to the
// list before this file's own globals are initialised.
std::vector<Registration>& Registrations() {
  static std::vector<Registration> registrations;
  return registrations;
}

int exit_status = kExitOk;

// The command that ran, with its subcommand: "pack", "tim import".
std::string CommandName(const CLI::App& app) {
  std::string name;
  for (const CLI::App* command = &app;;) {
    const std::vector<CLI::App*> chosen = command->get_subcommands();
    if (chosen.empty()) break;
    command = chosen.front();
    name += (name.empty() ? "" : " ") + command->get_name();
  }
  return name;
}

// A command that ran out of memory stopped where it was: every file it replaces is replaced
// only once the new one is whole, so what it did not finish is as it was.
void PrintOutOfMemory(const CLI::App& app) {
  const std::string name = CommandName(app);
  const bool reads_only = name == "list" || name == "verify" || name == "status" ||
                          name == "tim info" || name == "disc list" || name == "disc verify";
  const bool several =
      name == "unpack" || name == "extract" || name == "images export" || name == "images import";
  std::cerr << "binrepack: out of memory: '" << name << "' stopped, and "
            << (reads_only ? "it changes no file"
                : several  ? "the files it was to replace are unchanged (each one it had "
                             "finished is in place, whole)"
                           : "the file it was to replace is unchanged")
            << "\n";
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (!chosen.empty() && chosen.front()->get_option_no_throw("--jobs") != nullptr) {
    std::cerr << "binrepack: -j 1 (one entry at a time) needs the least memory\n";
  }
}

// Where a usage error sends the user: the help of the command it was made in.
std::string HelpHint(const CLI::App& app) {
  const std::string name = CommandName(app);
  if (name.empty() || name == "help")
    return "Run 'binrepack --help' for the commands and their options.";
  return "Run 'binrepack " + name + " --help' for its arguments and options.";
}

// `binrepack help [COMMAND [SUBCOMMAND]]`: the help of that command, as COMMAND --help gives it.
void AddHelpCommand(CLI::App& app) {
  auto* help = app.add_subcommand("help", "Show the help of a command: binrepack help COMMAND");
  auto words = std::make_shared<std::vector<std::string>>();
  help->add_option("COMMAND", *words, "The command (and its subcommand), e.g. pack, tim import");
  help->callback([&app, words] {
    const CLI::App* command = &app;
    std::string path, parents = "binrepack";
    for (const std::string& word : *words) {
      if (command != &app) parents += " " + command->get_name();
      const CLI::App* next = nullptr;
      for (const CLI::App* sub : command->get_subcommands({})) {
        if (sub->check_name(word)) next = sub;
      }
      path += (path.empty() ? "" : " ") + word;
      if (next == nullptr) {
        throw CLI::ValidationError("binrepack has no command '" + path + "'");
      }
      command = next;
    }
    // The formatter itself: App::help would give the help command's own help.
    std::cout << command->get_formatter()->make_help(
        command, command == &app ? "binrepack" : parents + " " + command->get_name(),
        CLI::AppFormatMode::Normal);
  });
}

}  // namespace

CommandRegistrar::CommandRegistrar(int order, CommandSetup setup) {
  Registrations().push_back({order, std::move(setup)});
}

void SetExitStatus(int status) { exit_status = status; }

}  // namespace binrepack::cli

int main(int argc, char** argv) {
  using namespace binrepack::cli;
  SetUpProcess(argc, argv);
  if (ExplainedToExplorer(argc)) return 2;
  CLI::App app{
      "binrepack unpacks a PlayStation game's BIN archive into a folder of entry files with a\n"
      "file list, packs such a folder back into the archive, and compresses or decompresses\n"
      "raw deflate streams with its own codec.",
      "binrepack"};
  app.require_subcommand(1);
  // An argument beginning with / is a path on every system, Windows too, never an option.
  app.allow_windows_style_options(false);
  app.set_help_all_flag("--help-all", "Show the help of every command");
  app.set_version_flag("-V,--version", std::string("binrepack ") + binrepack::kVersion,
                       "Print the program's version");
  auto& registrations = Registrations();
  std::stable_sort(registrations.begin(), registrations.end(),
                   [](const auto& a, const auto& b) { return a.order < b.order; });
  for (const auto& registration : registrations) registration.setup(app);
  AddHelpCommand(app);

  // A first word that is no option and no command is named, rather than "a subcommand is required".
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const auto* command : app.get_subcommands({}))
      known = known || command->check_name(argv[1]);
    if (!known) {
      std::cerr << "binrepack: unknown command '" << argv[1] << "'\n"
                << "Run 'binrepack --help' for the commands and their options.\n";
      return kExitUsage;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "binrepack: " << e.what() << "\n" << HelpHint(app) << "\n";
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    PrintOutOfMemory(app);
    return kExitFailure;
  } catch (const std::exception& e) {
    std::cerr << "binrepack: " << e.what() << "\n";
    // A run stopped by Ctrl-C, SIGTERM or SIGHUP, after its clean stop, ends as shells expect.
    if (const int signal = InterruptGuard::StopSignal(); signal != 0) return 128 + signal;
    return kExitFailure;
  }
  if (const int signal = InterruptGuard::StopSignal(); signal != 0) return 128 + signal;
  return exit_status;
}
