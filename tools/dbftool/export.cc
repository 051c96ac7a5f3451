#include "tools/dbftool/common.h"

#include "platform/env.h"
#include "xbase/codepage.h"
#include "tools/dbftool/output.h"

namespace dbftool {

namespace {

// CSV as RFC 4180 has it: a header row of field names, CRLF line ends,
// UTF-8 text, numbers as the fields hold them, null and blank as empty.
int ExportCsv(const std::string& path, const std::string& csv, bool with_deleted) {
  Status st;
  auto t = OpenForReading(path, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  int cp = t->codepage();
  std::vector<int> fields;
  st = SelectFields(h, {}, &fields);
  if (!st.ok()) return Fail(st);
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k)
    out += (k ? "," : "") + CsvField(xbase::ToUtf8(h.fields[fields[k]].name, cp));
  out += "\r\n";
  std::string rec;
  for (uint32_t r = 1; r <= h.record_count; ++r) {
    st = t->ReadRecord(r, &rec);
    if (!st.ok()) return Fail(st);
    xbase::RecordView v{&h, rec, t->memo(), r};
    if (v.deleted() && !with_deleted) continue;
    for (size_t k = 0; k < fields.size(); ++k) {
      auto value = FieldValue(v, fields[k], cp);
      if (!value.ok()) return Fail(value.status().WithContext("record " + std::to_string(r)));
      out += (k ? "," : "") + CsvField(value->display);
    }
    out += "\r\n";
  }
  st = platform::WriteFileAtomically(platform::Env::Default(), csv, out);
  if (!st.ok()) return Fail(st);
  return 0;
}

}  // namespace

void AddExportCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table, csv;
    bool deleted = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = AddTableCommand(app, "export", "Write the records of a table to a CSV file (UTF-8)", &a->table);
  c->add_option("--csv", a->csv, "the CSV file to write")->required();
  c->add_flag("--deleted", a->deleted, "include records marked deleted");
  out->push_back({c, [a] { return ExportCsv(a->table, a->csv, a->deleted); }});
}

}  // namespace dbftool
