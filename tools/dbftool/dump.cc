/*
 * Prints records as text lines or JSON, either by walking a range of record numbers or by looking
 * up one key through an index tag. Both ways open the table shared and read-only, turn the chosen
 * field names into field numbers, and hand a record view to the same formatting functions. The
 * walk leaves the index closed and can filter by condition and deletion mark. The lookup needs the
 * index, and converts the typed key to the tag's key type before searching. Errors go through Fail
 * and end the command at once.
 */
#include "tools/dbftool/common.h"

#include <iostream>

#include "platform/json.h"
#include "tools/dbftool/output.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/key.h"
#include "xbase/dbf/record.h"
#include "xbase/expr/expr.h"

namespace dbftool {

namespace {

// Filled by the parser for both commands. A member that the chosen command has no option for keeps
// its default, and that command does not read it.
struct DumpArgs {
  std::string table;
  bool json = false, deleted = false;
  std::vector<std::string> fields;
  std::string where;
  uint32_t from = 1, to = 0;  // 0: the last record
  std::string tag, key;
  bool exact = false;
};

int Dump(const DumpArgs& a) {
  Status st;
  auto t = OpenForReading(a.table, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  int cp = t->codepage();
  std::vector<int> fields;
  st = SelectFields(h, a.fields, &fields);
  if (!st.ok()) return Fail(st);
  xbase::Expr where;
  if (!a.where.empty()) {
    auto e = CompileWhere(*t, a.where);
    if (!e.ok()) return Fail(e.status());
    where = std::move(e).value();
  }
  // Checked by itself because the loop starts at this number and record 0 does not exist.
  if (a.from == 0) return Fail(platform::InvalidArgument("--from: records are numbered from 1"));
  // Clamps the end to the table: with 10 records, --to 50 and --to 0 both give 10. A --from past
  // the end then runs no loop, and JSON output is an empty array.
  uint32_t last = a.to == 0 || a.to > h.record_count ? h.record_count : a.to;
  platform::JsonWriter w;
  if (a.json) w.BeginArray();
  std::string rec;
  for (uint32_t r = a.from; r <= last; ++r) {
    st = t->ReadRecord(r, &rec);
    if (!st.ok()) return Fail(st);
    xbase::RecordView v{&h, rec, t->memo(), r};
    if (v.deleted() && !a.deleted) continue;
    if (!a.where.empty()) {
      auto ok = where.Test(v);
      // A condition that cannot be evaluated ends the dump with the record's number, so a record
      // is not silently left out.
      if (!ok.ok()) return Fail(ok.status().WithContext("record " + std::to_string(r)));
      if (!*ok) continue;
    }
    if (a.json) {
      st = RecordJson(v, fields, cp, &w);
      if (!st.ok()) return Fail(st.WithContext("record " + std::to_string(r)));
      // Printing after each record keeps a large table from piling up in memory; the text left in
      // the writer, with the closing bracket, follows after the loop.
      std::cout << w.Take();
    } else {
      auto line = RecordLine(v, fields, cp);
      if (!line.ok()) return Fail(line.status().WithContext("record " + std::to_string(r)));
      std::cout << *line << "\n";
    }
  }
  if (a.json) {
    w.EndArray();
    std::cout << w.text() << "\n";
  }
  return 0;
}

bool IsNumber(const std::string& s) {
  // Only the verdict matters here: the normalized text is dropped, and Seek takes the value from
  // the key itself.
  std::string n;
  return NormalizeNumber(s, &n);
}

int Seek(const DumpArgs& a) {
  Status st;
  auto t = OpenForReading(a.table, &st);
  if (!t) return Fail(st);
  // OpenForReading leaves deleted records visible, so skipping is switched on before the search.
  t->set_skip_deleted(true);
  // The order must be set before the switch below, which asks the cursor for the key type of this
  // tag.
  st = t->SetOrder(a.tag);
  if (!st.ok()) return Fail(st);
  const std::string& key = a.key;
  auto mismatch = [&](const char* what) {
    return Fail(platform::InvalidArgument("tag " + a.tag + " holds " + what + " keys; '" +
                                          EscapeControls(platform::EscapeInvalidUtf8(key)) + "' is not a " + what));
  };
  // The key is text for character tags and read as a number or m/d/y date otherwise.
  xbase::Value v = xbase::Value::Char(key);
  switch (t->cursor()->format().type) {
    case xbase::KeyType::kNumber:
    case xbase::KeyType::kInteger:
      // Tested before the conversion, so that a word typed for a numeric tag is reported as a
      // mismatch and not searched for as some number.
      if (!IsNumber(key)) return mismatch("number");
      v = xbase::Value::Number(xbase::Val(key));
      break;
    case xbase::KeyType::kDate: {
      auto d = xbase::Ctod(key);
      if (!d) return mismatch("m/d/y date");
      v = xbase::Value::Date(*d);
      break;
    }
    case xbase::KeyType::kDateTime: {
      auto dt = xbase::Ctot(key);
      if (!dt) return mismatch("m/d/y datetime");
      v = xbase::Value::DateTime(dt->day, dt->ms);
      break;
    }
    case xbase::KeyType::kLogical: {
      // Takes one letter, bare or between dots: "T" and ".T." both give T, while "TRUE" has four
      // characters, gives 0 and is refused below.
      char c = key.size() == 1 ? key[0] : key.size() == 3 && key[0] == '.' && key[2] == '.' ? key[1] : 0;
      if (!c || std::string_view("TtFfYyNn").find(c) == std::string_view::npos) return mismatch("logical value (T or F)");
      v = xbase::Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
      break;
    }
    // Other key types, character among them, search with the text value made above.
    default: break;
  }
  // The second argument asks for a match on the beginning of the key, so --exact turns it off.
  auto found = t->Seek(v, !a.exact);
  if (!found.ok()) return Fail(found.status());
  // A miss is an answer and not an error: it goes to standard output, as null under --json so that
  // the output still parses, but the exit code is 1.
  if (!*found) {
    std::cout << (a.json ? "null" : "not found") << "\n";
    return 1;
  }
  std::vector<int> fields;
  st = SelectFields(t->header(), a.fields, &fields);
  if (!st.ok()) return Fail(st);
  xbase::RecordView rec = t->view();
  if (a.json) {
    platform::JsonWriter w;
    st = RecordJson(rec, fields, t->codepage(), &w);
    if (!st.ok()) return Fail(st);
    std::cout << w.text() << "\n";
    return 0;
  }
  auto line = RecordLine(rec, fields, t->codepage());
  if (!line.ok()) return Fail(line.status());
  std::cout << *line << "\n";
  return 0;
}

}  // namespace

void AddDumpCommands(CLI::App& app, Commands* out) {
  // The options write into this object during the parse and the callbacks read it later, so each
  // callback holds a share of it beyond this function's return.
  auto a = std::make_shared<DumpArgs>();
  CLI::App* dump = AddTableCommand(app, "dump", "Print the records of a table with their values", &a->table);
  dump->add_flag("--json", a->json, "print JSON (text as UTF-8, numbers exactly as stored, memo text included)");
  dump->add_flag("--deleted", a->deleted, "include records marked deleted (marked _deleted)");
  dump->add_option("--fields", a->fields, "only these fields, e.g. a,b")->delimiter(',');
  dump->add_option("--where", a->where, "only records for which this logical expression is true");
  dump->add_option("--from", a->from, "first record number");
  dump->add_option("--to", a->to, "last record number");
  out->push_back({dump, [a] { return Dump(*a); }});

  CLI::App* seek = AddTableCommand(app, "seek", "Find the first record whose key begins with KEY and print it", &a->table);
  seek->add_option("--tag", a->tag, "tag to search")->required();
  seek->add_option("KEY", a->key, "the key: text, a number, or a m/d/y date")->required();
  seek->add_flag("--exact", a->exact, "the whole key must match");
  seek->add_flag("--json", a->json, "print the record as JSON");
  seek->add_option("--fields", a->fields, "only these fields, e.g. a,b")->delimiter(',');
  out->push_back({seek, [a] { return Seek(*a); }});
}

}  // namespace dbftool
