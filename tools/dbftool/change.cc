#include "tools/dbftool/common.h"

#include <iostream>
#include <utility>

#include "platform/env.h"
#include "xbase/create.h"
#include "xbase/restructure.h"

namespace dbftool {

namespace {

void PrintStats(const xbase::RestructureStats& s) {
  std::cout << "records: " << s.records_in << " in, " << s.records_out << " out\n";
  for (const auto& t : s.tags_kept) std::cout << "tag " << t << ": kept\n";
  for (const auto& t : s.tags_rebuilt) std::cout << "tag " << t << ": rebuilt\n";
  if (!s.note.empty()) std::cout << s.note << "\n";
}

// Changes in the order they were given on the command line.
int Alter(const std::string& path, const std::vector<std::pair<std::string, std::string>>& ops) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  std::vector<xbase::ColumnChange> changes;
  xbase::Dialect dialect = t->header().dialect();
  for (const auto& [op, arg] : ops) {
    if (op == "add" || op == "alter") {
      auto f = xbase::ParseFieldSpec(arg, dialect);
      if (!f.ok()) return Fail(f.status());
      changes.push_back(op == "add" ? xbase::ColumnChange::Add(*f) : xbase::ColumnChange::Alter(f->name, *f));
    } else if (op == "drop") {
      changes.push_back(xbase::ColumnChange::Drop(arg));
    } else if (op == "rename") {
      size_t eq = arg.find('=');
      if (eq == std::string::npos) return Fail(platform::InvalidArgument("--rename takes OLD=NEW"));
      changes.push_back(xbase::ColumnChange::Rename(arg.substr(0, eq), arg.substr(eq + 1)));
    }
  }
  if (changes.empty()) return Fail(platform::InvalidArgument("nothing to change: give --add, --drop, --alter or --rename"));
  xbase::RestructureStats stats;
  st = xbase::AlterTable(&t, changes, &stats);
  if (!st.ok()) return Fail(st);
  PrintStats(stats);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

int PackOrZap(const std::string& path, bool zap) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  xbase::RestructureStats stats;
  st = zap ? xbase::ZapTable(&t, &stats) : xbase::PackTable(&t, &stats);
  if (!st.ok()) return Fail(st);
  PrintStats(stats);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

int Create(const std::string& path, const std::vector<std::string>& specs, bool blank) {
  std::vector<xbase::FieldDesc> fields;
  for (const std::string& s : specs) {
    auto f = xbase::ParseFieldSpec(s);
    if (!f.ok()) return Fail(f.status());
    fields.push_back(*f);
  }
  xbase::CreateOptions o;
  o.blank_record = blank;
  Status st = xbase::CreateTable(platform::Env::Default(), path, fields, o);
  return st.ok() ? 0 : Fail(st);
}

}  // namespace

void AddChangeCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table;
    std::vector<std::string> adds, drops, alters, renames, specs;
    bool blank = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* alter =
      AddTableCommand(app, "alter", "Change the columns of a table, in the order given (one rewrite)", &a->table);
  CLI::Option* o_add = alter->add_option("--add", a->adds, "add a column: \"name C(10)\"");
  CLI::Option* o_drop = alter->add_option("--drop", a->drops, "drop a column");
  CLI::Option* o_alter = alter->add_option("--alter", a->alters, "change a column in its place: \"name N(12,2)\"");
  CLI::Option* o_rename = alter->add_option("--rename", a->renames, "rename a column: OLD=NEW");
  out->push_back({alter, [a, alter, o_add, o_drop, o_alter, o_rename] {
    // Each option keeps its values in order; parse_order says how they interleave.
    std::vector<std::pair<std::string, std::string>> ops;
    size_t na = 0, nd = 0, nl = 0, nr = 0;
    for (CLI::Option* o : alter->parse_order()) {
      if (o == o_add && na < a->adds.size()) ops.emplace_back("add", a->adds[na++]);
      if (o == o_drop && nd < a->drops.size()) ops.emplace_back("drop", a->drops[nd++]);
      if (o == o_alter && nl < a->alters.size()) ops.emplace_back("alter", a->alters[nl++]);
      if (o == o_rename && nr < a->renames.size()) ops.emplace_back("rename", a->renames[nr++]);
    }
    return Alter(a->table, ops);
  }});

  CLI::App* pack = AddTableCommand(app, "pack", "Remove the records marked deleted and rebuild the tags", &a->table);
  out->push_back({pack, [a] { return PackOrZap(a->table, false); }});
  CLI::App* zap = AddTableCommand(app, "zap", "Remove every record and rebuild the tags", &a->table);
  out->push_back({zap, [a] { return PackOrZap(a->table, true); }});

  CLI::App* create = AddTableCommand(app, "create", "Create a free table (replacing one of that name)", &a->table);
  create->add_option("FIELDS", a->specs, "fields in order: \"name C(10)\" \"amt N(12,2)\" ...")->required();
  create->add_flag("--blank-record", a->blank, "with one record holding every field blank");
  out->push_back({create, [a] { return Create(a->table, a->specs, a->blank); }});
}

}  // namespace dbftool
