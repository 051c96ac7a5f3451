// Fuzzes dbftool's output: any bytes as a .dbf (and its .fpt) rendered as
// dump --json, dump's text lines and info --json must give valid JSON and
// one line per record, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/mem_env.h"
#include "platform/json.h"
#include "tools/dbftool/output.h"
#include "xbase/base/codepage.h"
#include "xbase/dbf/table.h"

namespace {

void MustBeJson(const std::string& text) {
  if (!nlohmann::json::accept(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input splits into the table and the memo file at its first
  // "\xFF\xFE\xFD" marker, as for dbf_fuzz.
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find("\xFF\xFE\xFD");
  std::string dbf = in.substr(0, cut);

  auto h = xbase::ParseHeader(dbf, "t.dbf");
  if (h.ok()) {
    dbftool::TableInfo info;
    info.table = "/f/t\xFF.dbf";
    info.header = *h;
    info.codepage = xbase::CodePageFromMark(h->codepage);
    info.tags = {"T\xFF", "AMT"};
    info.memo.path = "/f/t.fpt";
    MustBeJson(dbftool::InfoJson(info));
    (void)dbftool::InfoText(info);
  }

  platform::MemEnv env;
  env.SetContents("/f/t.dbf", dbf);
  if (cut != std::string::npos) env.SetContents("/f/t.fpt", in.substr(cut + 3));
  xbase::OpenOptions o;
  o.read_only = true;
  o.open_index = false;
  o.skip_deleted = false;
  auto t = xbase::Table::Open(&env, "/f/t.dbf", o);
  if (!t.ok()) return 0;
  xbase::Table& table = **t;
  std::vector<int> fields;
  if (!dbftool::SelectFields(table.header(), {}, &fields).ok()) std::abort();
  platform::JsonWriter w;
  w.BeginArray();
  std::string rec;
  uint32_t n = table.record_count();
  if (n > 500) n = 500;
  for (uint32_t r = 1; r <= n; ++r) {
    if (!table.ReadRecord(r, &rec).ok()) break;
    xbase::RecordView v{&table.header(), rec, table.memo(), r};
    if (!dbftool::RecordJson(v, fields, table.codepage(), &w).ok()) break;
    auto line = dbftool::RecordLine(v, fields, table.codepage());
    if (line.ok() && line->find_first_of("\r\n") != std::string::npos) std::abort();
  }
  w.EndArray();
  MustBeJson(w.text());
  return 0;
}
