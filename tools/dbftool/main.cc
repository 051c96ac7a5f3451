// dbftool: a window into the tables of an installation, for the people who
// look after them. Text goes to the terminal and JSON as UTF-8; the tables
// themselves stay bytes in their own code page.
#include <CLI/CLI.hpp>

#include "tools/dbftool/common.h"

int main(int argc, char** argv) {
  CLI::App app{"dbftool: look into the tables of an installation"};
  app.require_subcommand(1);
  dbftool::Commands commands;
  dbftool::AddInfoCommands(app, &commands);
  dbftool::AddDumpCommands(app, &commands);
  dbftool::AddChangeCommands(app, &commands);
  dbftool::AddIndexCommands(app, &commands);
  dbftool::AddExportCommands(app, &commands);
  CLI11_PARSE(app, argc, argv);
  for (const dbftool::Command& c : commands)
    if (*c.app) return c.run();
  return 64;
}
