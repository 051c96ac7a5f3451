/*
 * Registers the commands that change tables and carries them out. AddChangeCommands pairs each
 * subcommand with an action, and the actions read their arguments from one shared structure once
 * parsing has filled it. Apart from Create, every action opens the table exclusively, checks its
 * input before writing, and closes the table explicitly so that a failing close reaches the exit
 * code. Pack and zap ask for confirmation when records would go, and the record commands first
 * choose their records, then change them one by one.
 */
#include "tools/dbftool/common.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "platform/env.h"
#include "xbase/base/value_text.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"
#include "xbase/expr/expr.h"
#include "xbase/restructure.h"

namespace dbftool {

namespace {

// The note is free text from the rewrite and gets a line only when there is one.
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
  // Filled completely before AlterTable is called, so an unreadable spec or a rename without an
  // equals sign ends the command with the table unchanged.
  std::vector<xbase::ColumnChange> changes;
  xbase::Dialect dialect = t->header().dialect();
  for (const auto& [op, arg] : ops) {
    if (op == "add" || op == "alter") {
      auto f = xbase::ParseFieldSpec(arg, dialect);
      if (!f.ok()) return Fail(f.status());
      // An alter finds its column by the name inside the spec, so it can change type and width but
      // not the name.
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
  // The call receives the owning pointer itself and can replace the Table, which is why the
  // dialect was copied out earlier and t is read afresh afterwards.
  st = xbase::AlterTable(&t, changes, &stats);
  if (!st.ok()) return Fail(st);
  PrintStats(stats);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

// Counts what would be lost, asks, then rewrites. The table is held exclusively from before the
// count, so the number shown to the user still holds when the rewrite starts.
int PackOrZap(const std::string& path, bool zap, bool yes) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  // A zap loses all records, live or deleted, so the header count is enough; a pack has to read
  // each record to count the marked ones.
  uint32_t going = 0;
  if (zap) {
    going = t->record_count();
  } else {
    std::string rec;
    for (uint32_t r = 1; r <= t->record_count(); ++r) {
      st = t->ReadRecord(r, &rec);
      if (!st.ok()) return Fail(st);
      if (rec[0] == xbase::kDeletedMark) ++going;
    }
  }
  // Nothing to lose, nothing to ask: a pack then only rebuilds the tags.
  if (going > 0) {
    // Widened before multiplying: 50,000,000 records of 100 bytes make 5,000,000,000, more than 32
    // bits can hold. Memo texts are mentioned in the question but not included in this figure.
    uint64_t bytes = uint64_t{going} * t->header().record_length;
    std::string what = std::string(zap ? "zap" : "pack") + " removes " + std::to_string(going) + " of " +
                       std::to_string(t->record_count()) + (zap ? " records" : " records (those marked deleted)") +
                       ", " + std::to_string(bytes) + " bytes of " + t->path() +
                       (t->memo() ? ", with their memo texts" : "");
    // A refusal ends with exit code 1 before anything is rewritten.
    if (!Confirm(what, yes)) return 1;
  }
  xbase::RestructureStats stats;
  st = zap ? xbase::ZapTable(&t, &stats) : xbase::PackTable(&t, &stats);
  if (!st.ok()) return Fail(st);
  PrintStats(stats);
  st = t->Close();
  return st.ok() ? 0 : Fail(st);
}

// Checks in order of cost to the user: first the specs, then whether a table is in the way, and
// only then creates. An error in either check leaves an existing table alone.
int Create(const std::string& path, const std::vector<std::string>& specs, bool blank, bool force) {
  std::vector<xbase::FieldDesc> fields;
  for (const std::string& s : specs) {
    auto f = xbase::ParseFieldSpec(s);
    if (!f.ok()) return Fail(f.status());
    fields.push_back(*f);
  }
  platform::Env* env = platform::Env::Default();
  // The search adds the extension and ignores case, so a table whose name differs only in case
  // still counts as existing, and the message shows the name that was found.
  auto existing = platform::FindIgnoringCase(env, xbase::WithDbfExtension(path));
  if (existing.ok() && !force)
    return Fail(platform::Status::Error(platform::ErrorCode::kAlreadyExists,
                                        "table " + *existing + " already exists; give --force to replace it "
                                        "(its records, memo texts and index go)"));
  xbase::CreateOptions o;
  o.blank_record = blank;
  Status st = xbase::CreateTable(env, path, fields, o);
  return st.ok() ? 0 : Fail(st);
}

// Selects both which records ChangeRecords picks and what it does to them; only kReplace uses the
// assignment, a field and computed values.
enum class RecordChange { kDelete, kRecall, kReplace };

// Whether `v` is stored in field `f` as it is: a text longer than the field,
// or a number whose digits do not fit its width, is an error, not a
// truncation or a field of asterisks.
Status CheckFits(const xbase::DbfHeader& h, int field, const xbase::Value& v) {
  const xbase::FieldDesc& f = h.fields[field];
  // A memo's text is not bound by the field width in the record, and a null has no text or digits
  // to measure.
  if (f.is_memo() || v.is_null()) return Status::OK();
  if ((f.type == 'C' || f.type == 'V') && v.type == xbase::ValueType::kChar) {
    // Trailing blanks do not count: "abc  " measures 3 and fits a C(3), and a text of blanks alone
    // measures 0.
    size_t len = v.text.find_last_not_of(' ');
    len = len == std::string::npos ? 0 : len + 1;
    if (len > f.length)
      return platform::Status::Error(platform::ErrorCode::kLimit, "a text of " + std::to_string(len) +
                                                                       " characters does not fit field " + f.name +
                                                                       " (" + std::to_string(f.length) + ")");
  }
  // Formats the number as it would be stored and looks for the overflow mark: 12345 in an N(4,0)
  // needs five digits, comes out with asterisks and is refused. A blank number skips this test.
  if ((f.type == 'N' || f.type == 'F') && !v.blank &&
      (v.type == xbase::ValueType::kNumber || v.type == xbase::ValueType::kCurrency) &&
      xbase::FormatNumberField(v.AsDouble(), f.length, f.decimals).find('*') != std::string::npos)
    return platform::Status::Error(platform::ErrorCode::kLimit,
                                   "the number " + xbase::FormatFixed(v.AsDouble(), f.decimals) + " does not fit field " + f.name +
                                       " N(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")");
  // Every other mismatch (a type, an integer out of range) the field itself names.
  std::string scratch = xbase::BlankRecord(h);
  // A trial store into a throwaway blank record, so the field's own error comes back without
  // touching the table.
  return xbase::SetFieldValue(h, field, v, &scratch);
}

// delete, recall and replace through the engine, so that the tags follow.
// A replace checks every record's new value first and changes nothing when
// one does not fit: a caretaker's correction is all or nothing.
int ChangeRecords(const std::string& path, RecordChange kind, const std::string& assignment,
                  const std::string& where) {
  Status st;
  auto t = OpenExclusive(path, &st);
  if (!t) return Fail(st);
  // Deleted records must stay reachable, since a recall works on nothing else.
  t->set_skip_deleted(false);
  const xbase::DbfHeader& h = t->header();
  xbase::Expr cond;
  // Without a condition cond stays uncompiled and is never tested, which makes every record
  // eligible.
  if (!where.empty()) {
    auto c = CompileWhere(*t, where);
    if (!c.ok()) return Fail(c.status());
    cond = std::move(c).value();
  }
  int field = -1;
  xbase::Expr value;
  if (kind == RecordChange::kReplace) {
    // Only the first equals sign separates, so the expression may hold others: "same=a=b" sets
    // same to the result of a=b.
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) return Fail(platform::InvalidArgument("replace takes FIELD=EXPR"));
    std::string name = assignment.substr(0, eq);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    field = t->FieldIndex(name);
    // Hidden system fields are reported as missing, so they cannot be set from here.
    if (field < 0 || h.fields[field].is_system())
      return Fail(platform::NotFound("field " + name + " does not exist in " + t->path()));
    auto v = xbase::Expr::Compile(assignment.substr(eq + 1), h, t->base_name());
    if (!v.ok()) return Fail(v.status());
    value = std::move(v).value();
  }
  // The records to change, in stored order; a delete passes over those
  // already deleted, a recall over the live ones.
  std::vector<uint32_t> chosen;
  // Filled only by a replace, one value per entry of chosen; the second loop relies on both having
  // the same index.
  std::vector<xbase::Value> values;
  std::string rec;
  // This first pass only reads. Each new value is therefore computed from the table as it was
  // before the command, and an error in any record ends the command with nothing written.
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    st = t->ReadRecord(r, &rec);
    if (!st.ok()) return Fail(st);
    bool deleted = rec[0] == xbase::kDeletedMark;
    if (kind == RecordChange::kDelete && deleted) continue;
    if (kind == RecordChange::kRecall && !deleted) continue;
    xbase::RecordView v{&h, rec, t->memo(), r};
    if (!where.empty()) {
      auto ok = cond.Test(v);
      if (!ok.ok()) return Fail(ok.status().WithContext("record " + std::to_string(r)));
      if (!*ok) continue;
    }
    if (kind == RecordChange::kReplace) {
      auto x = value.Evaluate(v);
      if (!x.ok()) return Fail(x.status().WithContext("record " + std::to_string(r)));
      st = CheckFits(h, field, *x);
      if (!st.ok())
        return Fail(st.WithContext("record " + std::to_string(r) + ": nothing changed"));
      values.push_back(std::move(x).value());
    }
    // Comes last in the loop, after every test that can skip the record, and after its value is
    // stored, to keep the two lists in step.
    chosen.push_back(r);
  }
  // The second pass writes. Each record is committed by itself, so a failure here, unlike one in
  // the first pass, leaves the earlier changes in place.
  for (size_t i = 0; i < chosen.size(); ++i) {
    st = t->Go(chosen[i]);
    if (st.ok()) {
      switch (kind) {
        case RecordChange::kDelete: st = t->Delete(); break;
        case RecordChange::kRecall: st = t->Recall(); break;
        case RecordChange::kReplace: st = t->Put(field, values[i]); break;
      }
    }
    if (st.ok()) st = t->Commit();
    if (!st.ok()) {
      // i is also the number of records already committed: a failure at index 2 means that those
      // at 0 and 1 were changed.
      std::cout << i << " records changed before the failure\n";
      return Fail(st.WithContext("record " + std::to_string(chosen[i])));
    }
  }
  // The success line waits for the close, so no count is printed if that fails.
  st = t->Close();
  if (!st.ok()) return Fail(st);
  const char* verb = kind == RecordChange::kDelete ? "deleted" : kind == RecordChange::kRecall ? "recalled" : "replaced";
  std::cout << chosen.size() << (chosen.size() == 1 ? " record " : " records ") << verb << "\n";
  return 0;
}

}  // namespace

void AddChangeCommands(CLI::App& app, Commands* out) {
  // One set of arguments serves all the commands, which works as long as a single command is
  // parsed per run. A new option may reuse a member only if it means the same to the action
  // reading it.
  struct Args {
    std::string table;
    std::vector<std::string> adds, drops, alters, renames, specs;
    bool blank = false, force = false, yes = false;
    std::string where, assignment;
  };
  // CLI11 holds references into this structure and the actions run after this function has
  // returned, so each action captures the shared pointer to keep it alive.
  auto a = std::make_shared<Args>();
  CLI::App* alter =
      AddTableCommand(app, "alter", "Change the columns of a table, in the order given (one rewrite)", &a->table);
  CLI::Option* o_add = alter->add_option("--add", a->adds, "add a column: \"name C(10)\"");
  CLI::Option* o_drop = alter->add_option("--drop", a->drops, "drop a column");
  CLI::Option* o_alter = alter->add_option("--alter", a->alters, "change a column in its place: \"name N(12,2)\"");
  CLI::Option* o_rename = alter->add_option("--rename", a->renames, "rename a column: OLD=NEW");
  // The body waits until the action is called; at registration the vectors and parse_order are
  // still empty.
  out->push_back({alter, [a, alter, o_add, o_drop, o_alter, o_rename] {
    // Each option keeps its values in order; parse_order says how they interleave.
    std::vector<std::pair<std::string, std::string>> ops;
    // Each counter marks the next unused value of its option. With --drop b --add "a C(1)" --drop
    // c the entries are drop, add, drop, giving b, a, c in that order; the size tests stop a
    // counter from running past its vector.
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
  pack->add_flag("--yes", a->yes, "do not ask (needed without a terminal)");
  out->push_back({pack, [a] { return PackOrZap(a->table, false, a->yes); }});
  CLI::App* zap = AddTableCommand(app, "zap", "Remove every record and rebuild the tags", &a->table);
  zap->add_flag("--yes", a->yes, "do not ask (needed without a terminal)");
  out->push_back({zap, [a] { return PackOrZap(a->table, true, a->yes); }});

  CLI::App* create = AddTableCommand(app, "create", "Create a free table (refusing to replace one unless --force)", &a->table);
  create->add_option("FIELDS", a->specs, "fields in order: \"name C(10)\" \"amt N(12,2)\" ...")->required();
  create->add_flag("--blank-record", a->blank, "with one record holding every field blank");
  create->add_flag("--force", a->force, "replace a table of that name, with its memo and index files");
  out->push_back({create, [a] { return Create(a->table, a->specs, a->blank, a->force); }});

  CLI::App* del = AddTableCommand(app, "delete", "Mark deleted the records for which --where holds", &a->table);
  del->add_option("--where", a->where, "logical expression on the record's fields")->required();
  // The empty assignment is never read, as only a replace looks at it.
  out->push_back({del, [a] { return ChangeRecords(a->table, RecordChange::kDelete, "", a->where); }});
  CLI::App* recall = AddTableCommand(app, "recall", "Recall the deleted records for which --where holds", &a->table);
  recall->add_option("--where", a->where, "logical expression on the record's fields")->required();
  out->push_back({recall, [a] { return ChangeRecords(a->table, RecordChange::kRecall, "", a->where); }});
  CLI::App* replace = AddTableCommand(
      app, "replace", "Set a field from an expression, in every record or those --where selects", &a->table);
  replace->add_option("ASSIGNMENT", a->assignment, "FIELD=EXPR, e.g. \"amt=amt*2\"")->required();
  // Not required, unlike for delete and recall: leaving it out replaces the field in every record,
  // deleted ones included.
  replace->add_option("--where", a->where, "logical expression on the record's fields");
  out->push_back({replace, [a] { return ChangeRecords(a->table, RecordChange::kReplace, a->assignment, a->where); }});
}

}  // namespace dbftool
