/*
 * Gives the commands their shared steps: registering a subcommand with its table argument, opening
 * the table, compiling a condition, asking before data goes, and turning a failure into exit code
 * 1. The two open functions return null on failure and leave the reason in *st, ready for Fail. No
 * state is kept between calls.
 */
#include "tools/dbftool/common.h"

#include <cstdio>
#include <iostream>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/env.h"

namespace dbftool {

CLI::App* AddTableCommand(CLI::App& app, const char* name, const char* about, std::string* table) {
  CLI::App* c = app.add_subcommand(name, about);
  // The parser keeps a reference to *table and fills it during the parse, so the string must
  // outlive this call.
  c->add_option("TABLE", *table, "table path, with or without .dbf")->required();
  return c;
}

int Fail(const Status& st) {
  std::cerr << "dbftool: " << st.ToString() << "\n";
  return 1;
}

platform::Result<xbase::Expr> CompileWhere(const Table& table, const std::string& where) {
  auto e = xbase::Expr::Compile(where, table.header(), table.base_name());
  if (!e.ok()) return e.status().WithContext("--where");
  // A numeric condition may compile, yet it says neither yes nor no to a record, so it is refused
  // before a record is read.
  if (e->type() != xbase::ValueType::kLogical)
    return platform::InvalidArgument("--where: " + where + " is not a logical expression");
  return e;
}

std::unique_ptr<Table> OpenForReading(const std::string& path, Status* st, bool with_index) {
  xbase::OpenOptions o;
  o.read_only = true;
  o.open_index = with_index;
  o.mode = xbase::OpenMode::kShared;
  // Deleted records stay visible here; Seek, which must pass over them, turns skipping on itself.
  o.skip_deleted = false;
  auto t = Table::Open(platform::Env::Default(), path, o);
  if (!t.ok()) {
    *st = t.status();
    return nullptr;
  }
  return std::move(t).value();
}

std::unique_ptr<Table> OpenExclusive(const std::string& path, Status* st) {
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kExclusive;
  auto t = Table::Open(platform::Env::Default(), path, o);
  if (!t.ok()) {
    *st = t.status();
    return nullptr;
  }
  return std::move(t).value();
}

namespace {

// Someone there to answer: a console on Windows (the null device counts as
// a character device there, so the C library's test would say yes to it),
// a terminal elsewhere.
bool InputIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
  return ::isatty(0) != 0;
#endif
}

}  // namespace

bool Confirm(const std::string& what, bool yes) {
  std::cout << what << "\n";
  if (yes) return true;
  if (!InputIsTerminal()) {
    std::cerr << "dbftool: nothing changed: give --yes to do this without being asked\n";
    return false;
  }
  std::cout << "Go on? [y/N] " << std::flush;
  std::string answer;
  std::getline(std::cin, answer);
  // End of input leaves the answer empty, which counts as no, and so does "Yes" in mixed case.
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return true;
  std::cerr << "dbftool: nothing changed\n";
  return false;
}

}  // namespace dbftool
