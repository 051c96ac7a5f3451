// dbftool: a window into the tables of an installation, for the people who
// look after them. Text goes to the terminal and JSON as UTF-8; the tables
// themselves stay bytes in their own code page.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/env.h"
#include "xbase/codepage.h"
#include "xbase/convert.h"
#include "xbase/create.h"
#include "xbase/record.h"
#include "xbase/restructure.h"
#include "xbase/tag_ops.h"
#include "xbase/table.h"

namespace {

using platform::Status;
using xbase::Table;

// Writes to stderr and hands back the exit code, so a command can end with one return and keep
// stdout for its own output.
int Fail(const Status& st) {
  std::cerr << "dbftool: " << st.ToString() << "\n";
  return 1;
}

// Pads to two digits, so 3 becomes 0x03 and 48 becomes 0x30. The buffer has room for five digits
// after the prefix; snprintf cuts off more.
std::string Hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// Opens shared and read-only, for the commands that only look. A null result means *st holds the
// reason; on success *st is left as it was, so callers test the pointer. Deleted records stay
// visible: Dump filters them itself and Seek turns the skipping on. Pass with_index as false where
// no tag is read.
std::unique_ptr<Table> OpenForReading(const std::string& path, Status* st, bool with_index = true) {
  xbase::OpenOptions o;
  o.read_only = true;
  o.open_index = with_index;
  o.mode = xbase::OpenMode::kShared;
  o.skip_deleted = false;
  auto t = Table::Open(platform::Env::Default(), path, o);
  if (!t.ok()) {
    *st = t.status();
    return nullptr;
  }
  return std::move(t).value();
}

// Collects everything in one JSON object first; the text form then takes the hex and dialect
// strings back out of it, so renaming a key here means changing the text output below as well.
int Info(const std::string& path, bool json) {
  Status st;
  auto t = OpenForReading(path, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  // The ordered kind keeps keys as inserted, so the printed JSON follows the order of these
  // assignments.
  nlohmann::ordered_json j;
  j["table"] = t->path();
  j["type_byte"] = Hex2(h.type_byte);
  // Anything that is neither modern nor old-memo is shown as 0x03; the byte actually stored is in
  // type_byte.
  j["dialect"] = h.dialect() == xbase::Dialect::kModern ? "0x30 family"
                 : h.dialect() == xbase::Dialect::kOldMemo ? "0xF5" : "0x03";
  j["codepage_mark"] = Hex2(h.codepage);
  j["codepage"] = t->codepage();
  j["records"] = h.record_count;
  j["header_length"] = h.header_length;
  j["record_length"] = h.record_length;
  j["flags"] = Hex2(h.table_flags);
  j["container"] = h.container();
  j["memo_file"] = t->memo_path();
  // The table was opened without its index, so the header flag decides here whether an index path
  // is reported.
  j["index_file"] = (h.table_flags & xbase::kFlagHasCdx) ? t->cdx_path() : "";
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  for (const auto& f : h.fields) {
    // nlohmann turns a braced list into an object only if each element is a pair starting with a
    // string, so every entry must keep the name and value form.
    fields.push_back({{"name", f.name},
                      {"type", std::string(1, f.type)},
                      {"width", f.length},
                      {"decimals", f.decimals},
                      {"offset", f.offset},
                      {"flags", Hex2(f.flags)},
                      {"nullable", f.nullable()}});
  }
  j["fields"] = fields;
  if (json) {
    std::cout << j.dump(2) << "\n";
    return 0;
  }
  std::cout << "table:         " << t->path() << "\n"
            << "type byte:     " << j["type_byte"].get<std::string>() << " (" << j["dialect"].get<std::string>() << ")\n"
            << "code page:     " << j["codepage_mark"].get<std::string>() << " (" << t->codepage() << ")\n"
            << "records:       " << h.record_count << "\n"
            << "header length: " << h.header_length << "\n"
            << "record length: " << h.record_length << "\n"
            << "flags:         " << j["flags"].get<std::string>()
            << ((h.table_flags & xbase::kFlagHasCdx) ? " index" : "")
            << ((h.table_flags & xbase::kFlagHasMemo) ? " memo" : "") << "\n";
  if (!h.container().empty()) std::cout << "container:     " << h.container() << "\n";
  std::cout << "fields:\n";
  for (const auto& f : h.fields) {
    // printf and std::cout can be mixed because their default synchronisation is left on; turning
    // it off could put the field lines out of order.
    std::printf("  %-10s %c %3u %2u%s%s\n", f.name.c_str(), f.type, f.length, f.decimals,
                f.nullable() ? " null" : "", f.is_system() ? " (hidden)" : "");
  }
  return 0;
}

// A field's value as JSON: text as UTF-8, blanks as null, dates as
// YYYYMMDD, datetimes in ISO form.
nlohmann::ordered_json JsonValue(const xbase::FieldDesc& f, const xbase::Value& x, int cp) {
  // Blank numbers and logicals, and dates with day 0, become null instead of a zero or false that
  // nobody entered.
  switch (x.type) {
    case xbase::ValueType::kNull: return nullptr;
    case xbase::ValueType::kChar: return xbase::ToUtf8(x.text, cp);
    case xbase::ValueType::kNumber:
      if (x.blank) return nullptr;
      // Without the cast an integer field would print as 5.0, since the value is carried as a
      // floating number.
      if (f.type == 'I') return static_cast<int64_t>(x.number);
      return x.number;
    // Currency leaves as its display text, so a reader of the JSON gets a string here and not a
    // number.
    case xbase::ValueType::kCurrency: return xbase::DisplayValue(f, x);
    case xbase::ValueType::kDate:
      if (x.day == 0) return nullptr;
      return xbase::Dtos(x.day);
    case xbase::ValueType::kDateTime: {
      if (x.day == 0) return nullptr;
      char b[32];
      int y, m, d;
      xbase::CivilFromJulian(x.day, &y, &m, &d);
      // x.ms counts milliseconds from midnight. 49530250 gives 13 hours, 825 % 60 = 45 minutes,
      // 49530 % 60 = 30 seconds and 250 left over: T13:45:30.250. No time zone is written.
      std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, m, d, x.ms / 3600000,
                    (x.ms / 60000) % 60, (x.ms / 1000) % 60, x.ms % 1000);
      return b;
    }
    case xbase::ValueType::kLogical:
      if (x.blank) return nullptr;
      return x.logical;
  }
  return nullptr;
}

// Walks the table in stored order, without an index. Text rows are printed as they are read, while
// JSON rows are gathered and printed at the end, so a record that fails midway leaves the earlier
// lines in text mode but no rows at all in JSON mode.
int Dump(const std::string& path, bool json, bool with_deleted) {
  Status st;
  auto t = OpenForReading(path, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  int cp = t->codepage();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  std::string rec;
  // Record numbers start at 1 and the last equals record_count, hence the <=.
  for (uint32_t r = 1; r <= h.record_count; ++r) {
    st = t->ReadRecord(r, &rec);
    if (!st.ok()) return Fail(st);
    // The first byte of a record is its deletion mark; the field values come after it.
    bool deleted = rec[0] == xbase::kDeletedMark;
    if (deleted && !with_deleted) continue;
    xbase::RecordView v{&h, rec, t->memo(), r};
    nlohmann::ordered_json row;
    std::string line;
    if (json) {
      row["_recno"] = r;
      row["_deleted"] = deleted;
    } else {
      // The mark or a second blank keeps the same width, so live and deleted rows with equally
      // long numbers line up.
      line = std::to_string(r) + (deleted ? " *" : "  ");
    }
    for (size_t i = 0; i < h.fields.size(); ++i) {
      const auto& f = h.fields[i];
      // Hidden system fields are left out of both forms, though Info does list them.
      if (f.is_system()) continue;
      auto value = xbase::GetFieldValue(v, static_cast<int>(i));
      if (!value.ok()) return Fail(value.status().WithContext("record " + std::to_string(r)));
      if (json)
        row[f.name] = JsonValue(f, *value, cp);
      else
        line += " " + f.name + "=" + xbase::ToUtf8(xbase::DisplayValue(f, *value), cp);
    }
    if (json)
      rows.push_back(std::move(row));
    else
      std::cout << line << "\n";
  }
  if (json) std::cout << rows.dump(2) << "\n";
  return 0;
}

// Opens for the commands that change a table, leaving every option but the mode at its default. As
// in OpenForReading, null means that *st holds the error.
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

void PrintStats(const xbase::RestructureStats& s) {
  std::cout << "records: " << s.records_in << " in, " << s.records_out << " out\n";
  for (const auto& t : s.tags_kept) std::cout << "tag " << t << ": kept\n";
  for (const auto& t : s.tags_rebuilt) std::cout << "tag " << t << ": rebuilt\n";
}

// Changes in the order they were given on the command line.
int Alter(const std::string& path, const std::vector<std::pair<std::string, std::string>>& ops) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  // Changes are only gathered in this loop. A bad spec in the third option returns before
  // AlterTable runs, so the first two have not touched the table either.
  std::vector<xbase::ColumnChange> changes;
  // Specs are read against the dialect of this very table; Create passes none and gets the
  // parser's default.
  xbase::Dialect dialect = t->header().dialect();
  for (const auto& [op, arg] : ops) {
    if (op == "add" || op == "alter") {
      auto f = xbase::ParseFieldSpec(arg, dialect);
      if (!f.ok()) return Fail(f.status());
      // The spec's own name picks the column to alter, so "amt N(12,2)" changes amt and cannot
      // give it a new name; that takes a rename.
      changes.push_back(op == "add" ? xbase::ColumnChange::Add(*f) : xbase::ColumnChange::Alter(f->name, *f));
    } else if (op == "drop") {
      changes.push_back(xbase::ColumnChange::Drop(arg));
    } else if (op == "rename") {
      // Splits at the first equals sign, with no trimming: "old=new" gives old and new, and blanks
      // around the sign would become part of the names.
      size_t eq = arg.find('=');
      if (eq == std::string::npos) return Fail(platform::InvalidArgument("--rename takes OLD=NEW"));
      changes.push_back(xbase::ColumnChange::Rename(arg.substr(0, eq), arg.substr(eq + 1)));
    }
  }
  if (changes.empty()) return Fail(platform::InvalidArgument("nothing to change: give --add, --drop, --alter or --rename"));
  xbase::RestructureStats stats;
  // Takes the address of the owning pointer, so the call can put another Table in it. Don't keep
  // references into the old table, such as its header, across this call.
  st = xbase::AlterTable(&t, changes, &stats);
  if (!st.ok()) return Fail(st);
  PrintStats(stats);
  // The close can fail after the statistics are printed, so the exit code, not the printed counts,
  // says whether the command succeeded.
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

// Both operations share the same frame: exclusive open, one rewrite, statistics, close. Only the
// call in the middle depends on zap.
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

// Parses every spec before creating anything, so a mistake in the last field leaves the disk as it
// was. Fields go into the table in the order given.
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

// Gathers the tags as JSON in either mode, and the text form reads that array back by key, so the
// two listings show the same data.
int Tags(const std::string& path, bool json) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // A table without an index leaves the array empty: JSON mode prints [] and text mode says there
  // are no tags. Neither counts as a failure.
  if (t->index()) {
    for (const auto& tag : t->index()->tags()) {
      out.push_back({{"name", tag.name},
                     {"key", tag.key_expr},
                     {"for", tag.for_expr},
                     {"key_length", tag.key_length},
                     {"key_type", std::string(1, tag.key_type)},
                     {"unique", tag.unique},
                     {"candidate", tag.candidate},
                     {"descending", tag.descending},
                     {"collation", tag.collation},
                     {"buildable", tag.buildable},
                     {"why_not", tag.why_not_buildable}});
    }
  }
  if (json) {
    std::cout << out.dump(2) << "\n";
    return 0;
  }
  if (out.empty()) std::cout << "no index tags\n";
  for (const auto& j : out) {
    std::cout << j["name"].get<std::string>() << ": " << j["key"].get<std::string>();
    if (!j["for"].get<std::string>().empty()) std::cout << " for " << j["for"].get<std::string>();
    std::cout << "  (" << j["key_type"].get<std::string>() << ", " << j["key_length"] << " bytes"
              << (j["unique"].get<bool>() ? ", unique" : "") << (j["candidate"].get<bool>() ? ", candidate" : "")
              << (j["descending"].get<bool>() ? ", descending" : "")
              << (j["collation"].get<std::string>().empty() ? "" : ", collation " + j["collation"].get<std::string>())
              << ")";
    if (!j["buildable"].get<bool>()) std::cout << "  cannot be rebuilt here: " << j["why_not"].get<std::string>();
    std::cout << "\n";
  }
  return 0;
}

// Returns 1 both when the check cannot be made and when the report is not ok; the first writes to
// stderr, the second lists its findings on stdout.
int Check(const std::string& path) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  xbase::CheckReport report;
  st = xbase::CheckIndex(t.get(), &report);
  if (!st.ok()) return Fail(st);
  for (const auto& tag : report.tags) {
    // Problems are tested first, so a tag with any is called damaged even if its keys could not be
    // computed. Only a tag without problems goes on to be told apart by checked.
    std::cout << tag.name << ": " << tag.keys << " keys, "
              << (!tag.problems.empty() ? "DAMAGED" : tag.checked ? "matches the records" : "structure sound (keys not computable here)")
              << "\n";
    for (const auto& p : tag.problems) std::cout << "  " << p << "\n";
  }
  if (report.tags.empty()) std::cout << "no index tags\n";
  return report.ok() ? 0 : 1;
}

int Reindex(const std::string& path) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  xbase::ReindexReport report;
  st = xbase::Reindex(&t, &report);
  if (!st.ok()) return Fail(st);
  for (const auto& n : report.rebuilt) std::cout << n << ": rebuilt\n";
  // why runs parallel to kept, entry for entry; the bounds test prints an empty reason if it is
  // the shorter list.
  for (size_t i = 0; i < report.kept.size(); ++i)
    std::cout << report.kept[i] << ": kept as it was (" << (i < report.why.size() ? report.why[i] : "") << ")\n";
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

// The definition arrives filled in by the command line options. A failed AddTag returns before the
// explicit Close.
int Index(const std::string& path, const xbase::TagDefinition& def) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  st = xbase::AddTag(&t, def);
  if (!st.ok()) return Fail(st);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

// Looks up one key in one tag. Setting the order has to come first, because the type of the
// selected tag's key decides how the text from the command line is read.
int Seek(const std::string& path, const std::string& tag, const std::string& key, bool exact) {
  Status st;
  auto t = OpenForReading(path, &st);
  if (!t) return Fail(st);
  t->set_skip_deleted(true);
  st = t->SetOrder(tag);
  if (!st.ok()) return Fail(st);
  // The key is text for character tags and read as a number or m/d/y date otherwise.
  xbase::Value v = xbase::Value::Char(key);
  switch (t->cursor()->format().type) {
    case xbase::KeyType::kNumber:
    case xbase::KeyType::kInteger: v = xbase::Value::Number(xbase::Val(key)); break;
    // A date that cannot be read is not refused but becomes day 0, the value JsonValue treats as
    // an empty date. Datetimes below do the same, with 0 for the time as well.
    case xbase::KeyType::kDate: v = xbase::Value::Date(xbase::Ctod(key).value_or(0)); break;
    case xbase::KeyType::kDateTime: {
      auto dt = xbase::Ctot(key);
      v = xbase::Value::DateTime(dt ? dt->day : 0, dt ? dt->ms : 0);
      break;
    }
    // Only the first letter counts: "true" and "T" search for true, while "yes", "1" and an empty
    // key search for false.
    case xbase::KeyType::kLogical: v = xbase::Value::Logical(!key.empty() && (key[0] == 'T' || key[0] == 't')); break;
    default: break;
  }
  // The second argument is the opposite of --exact: without the flag a key that merely begins with
  // the text is accepted.
  auto found = t->Seek(v, !exact);
  if (!found.ok()) return Fail(found.status());
  if (!*found) {
    std::cout << "not found\n";
    // A key that is not found shares exit code 1 with real errors, but its message goes to stdout.
    return 1;
  }
  std::cout << "record " << t->recno() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dbftool: look into the tables of an installation"};
  // Exactly one command per run, which is what lets the commands share the variables below.
  app.require_subcommand(1);
  // CLI11 keeps references to these variables and fills them while parsing, so they must live in
  // main until CLI11_PARSE is done and hold nothing useful before it.
  std::string table;
  bool json = false, deleted = false;
  // Every command works on one table, named first.
  auto command = [&app, &table](const char* name, const char* about) {
    CLI::App* c = app.add_subcommand(name, about);
    c->add_option("TABLE", table, "table path, with or without .dbf")->required();
    return c;
  };

  auto* info = command("info", "Dialect, code page, counts, flags and every field of a table");
  info->add_flag("--json", json, "print JSON");

  auto* dump = command("dump", "Print the records of a table with their values");
  dump->add_flag("--json", json, "print JSON (text as UTF-8, memo text included)");
  dump->add_flag("--deleted", deleted, "include records marked deleted (marked _deleted)");

  auto* alter = command("alter", "Change the columns of a table, in the order given (one rewrite)");
  std::vector<std::string> adds, drops, alters, renames;
  // The option pointers are kept because the dispatch code compares them with parse_order to
  // restore the order of the changes.
  auto* o_add = alter->add_option("--add", adds, "add a column: \"name C(10)\"");
  auto* o_drop = alter->add_option("--drop", drops, "drop a column");
  auto* o_alter = alter->add_option("--alter", alters, "change a column in its place: \"name N(12,2)\"");
  auto* o_rename = alter->add_option("--rename", renames, "rename a column: OLD=NEW");

  auto* pack = command("pack", "Remove the records marked deleted and rebuild the tags");
  auto* zap = command("zap", "Remove every record and rebuild the tags");

  auto* create = command("create", "Create a free table (replacing one of that name)");
  std::vector<std::string> specs;
  bool blank = false;
  // TABLE was added first, so it takes the first positional argument and the rest become specs: t
  // "name C(10)" "amt N(12,2)" gives table t and two fields.
  create->add_option("FIELDS", specs, "fields in order: \"name C(10)\" \"amt N(12,2)\" ...")->required();
  create->add_flag("--blank-record", blank, "with one record holding every field blank");

  auto* tags = command("tags", "List the index tags with their expressions and options");
  tags->add_flag("--json", json, "print JSON");
  auto* check = command("check", "Check that every tag's keys match the records (exit 1 on a mismatch)");
  auto* reindex = command("reindex", "Rebuild every tag from its expressions");
  auto* index = command("index", "Add a tag (replacing one of that name)");
  // The options below write straight into this definition; those not given leave its defaults in
  // place.
  xbase::TagDefinition def;
  index->add_option("--tag", def.name, "tag name")->required();
  index->add_option("--on", def.key_expr, "key expression")->required();
  index->add_option("--for", def.for_expr, "FOR expression");
  index->add_flag("--descending", def.descending, "descending order");
  index->add_flag("--unique", def.unique, "one key per value");
  auto* seek = command("seek", "Find the first record whose key begins with KEY");
  std::string tag_name, key;
  bool exact = false;
  seek->add_option("--tag", tag_name, "tag to search")->required();
  seek->add_option("KEY", key, "the key: text, a number, or a m/d/y date")->required();
  seek->add_flag("--exact", exact, "the whole key must match");

  // On a parse error or a request for help this macro returns from main with CLI11's own exit
  // code, so the lines below see only a complete command line.
  CLI11_PARSE(app, argc, argv);
  // An App converts to true once it was parsed, so these tests pick the one command given.
  if (*tags) return Tags(table, json);
  if (*check) return Check(table);
  if (*reindex) return Reindex(table);
  if (*index) return Index(table, def);
  if (*seek) return Seek(table, tag_name, key, exact);
  if (*info) return Info(table, json);
  if (*dump) return Dump(table, json, deleted);
  if (*alter) {
    // Each option keeps its values in order; parse_order says how they interleave.
    std::vector<std::pair<std::string, std::string>> ops;
    // One cursor per option. For --add "a C(1)" --drop b --add "c C(2)", parse_order yields add,
    // drop, add, so the result is add a, drop b, add c, and not both adds together. TABLE also
    // appears there and matches none of the four.
    size_t na = 0, nd = 0, nl = 0, nr = 0;
    for (CLI::Option* o : alter->parse_order()) {
      if (o == o_add && na < adds.size()) ops.emplace_back("add", adds[na++]);
      if (o == o_drop && nd < drops.size()) ops.emplace_back("drop", drops[nd++]);
      if (o == o_alter && nl < alters.size()) ops.emplace_back("alter", alters[nl++]);
      if (o == o_rename && nr < renames.size()) ops.emplace_back("rename", renames[nr++]);
    }
    return Alter(table, ops);
  }
  if (*pack) return PackOrZap(table, false);
  if (*zap) return PackOrZap(table, true);
  if (*create) return Create(table, specs, blank);
  // Reached only if a command is registered above without a dispatch line of its own.
  return 64;
}
