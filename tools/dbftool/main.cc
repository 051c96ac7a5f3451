// dbftool: a window into the tables of an installation, for the people who
// look after them. Text goes to the terminal and JSON as UTF-8; the tables
// themselves stay bytes in their own code page.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/version.h"
#include "tools/dbftool/common.h"
#include "xbase/dbf/swap.h"

int main(int argc, char** argv) {
  CLI::App app{"dbftool: look into the tables of an installation", "dbftool"};
  app.set_version_flag("--version", std::string("dbftool ") + platform::kVersion);
  app.require_subcommand(1);
  dbftool::Commands commands;
  dbftool::AddInfoCommands(app, &commands);
  dbftool::AddDumpCommands(app, &commands);
  dbftool::AddChangeCommands(app, &commands);
  dbftool::AddIndexCommands(app, &commands);
  dbftool::AddExportCommands(app, &commands);
  // Before the parse: left to itself the parser says only that a command
  // is required, not which word it did not know.
  if (argc > 1) {
    const std::string first = argv[1];
    const bool option = !first.empty() && first[0] == '-';
    bool known = option && (first == "-h" || first == "--help" || first == "--version");
    for (CLI::App* c : app.get_subcommands([](CLI::App*) { return true; }))
      if (!option && c->check_name(first)) known = true;
    if (!known) {
      std::cerr << "dbftool: unknown " << (option ? "option " : "command ") << first
                << "\nRun with --help for more information.\n";
      return 64;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  xbase::SetRecoveryObserver([](const std::string& table, bool finished) {
    std::cerr << "dbftool: " << xbase::DescribeRecovery(table, finished) << "\n";
  });
  for (const dbftool::Command& c : commands) {
    if (!*c.app) continue;
    const int exit = c.run();
    // What it shows is what a look is for: lost, the look has failed. The
    // reason is known when the last write fails here; one that failed
    // before has left the stream refusing, and its reason is gone.
    errno = 0;
    if (!std::cout.flush()) {
      std::cerr << "dbftool: cannot write to standard output ("
                << (errno != 0 ? std::strerror(errno) : "the output refused it") << ")\n";
      return exit == 0 ? 1 : exit;
    }
    return exit;
  }
  return 64;
}
