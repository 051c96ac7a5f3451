// The common ground of dbftool's commands: how a command is added, how a
// table is opened for it, and how a failure is said.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "xbase/dbf/table.h"
#include "xbase/expr/expr.h"

namespace dbftool {

using platform::Status;
using xbase::Table;

// One subcommand and what runs it once the command line is parsed.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
};
using Commands = std::vector<Command>;

// Every command works on one table, named first; its path lands in *table.
CLI::App* AddTableCommand(CLI::App& app, const char* name, const char* about, std::string* table);

// Prints "dbftool: <failure>" on standard error; the exit code 1.
int Fail(const Status& st);

// The --where condition of a command on `table`, compiled once; it must be
// a logical expression.
platform::Result<xbase::Expr> CompileWhere(const Table& table, const std::string& where);

// Shared and read-only, deleted records included; without the index when
// asked, so that a damaged index keeps no record from being read.
std::unique_ptr<Table> OpenForReading(const std::string& path, Status* st, bool with_index = true);
std::unique_ptr<Table> OpenExclusive(const std::string& path, Status* st);

// Before a change that removes data: prints `what` (what it removes) and
// asks y/N when standard input is a terminal. `yes` (--yes) goes on without
// asking; with no terminal and no --yes it refuses, saying to give --yes.
bool Confirm(const std::string& what, bool yes);

// The groups of commands, each in a file of its own.
void AddInfoCommands(CLI::App& app, Commands* out);    // info
void AddDumpCommands(CLI::App& app, Commands* out);    // dump, seek
void AddChangeCommands(CLI::App& app, Commands* out);  // alter, pack, zap, create, delete, recall, replace
void AddIndexCommands(CLI::App& app, Commands* out);   // tags, check, reindex, index, detach-index
void AddExportCommands(CLI::App& app, Commands* out);  // export

}  // namespace dbftool
