#include <algorithm>
#include <iostream>
#include <vector>

#include "cli/command.h"
#include "cli/process_setup.h"
#include "io/error.h"
#include "io/version.h"

namespace binrepack::cli {

namespace {

struct Registration {
  int order;
  CommandSetup setup;
};

std::vector<Registration>& Registrations() {
  static std::vector<Registration> registrations;
  return registrations;
}

int exit_status = kExitOk;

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
    std::cerr << "binrepack: " << e.what() << "\n"
              << "Run 'binrepack --help' for the commands and their options.\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "binrepack: " << e.what() << "\n";
    return kExitFailure;
  }
  return exit_status;
}
