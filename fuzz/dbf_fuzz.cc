// Fuzzes the table and memo readers: any bytes as a .dbf and its .fpt must
// give a Status, never a crash, a hang or a read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mem_env.h"
#include "xbase/dbf/table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input splits into the table and the memo file at its first
  // "\xFF\xFE\xFD" marker (seeds put one there).
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find("\xFF\xFE\xFD");
  std::string dbf = in.substr(0, cut);
  std::string fpt = cut == std::string::npos ? std::string() : in.substr(cut + 3);
  platform::MemEnv env;
  env.SetContents("/f/t.dbf", dbf);
  if (cut != std::string::npos) env.SetContents("/f/t.fpt", fpt);
  xbase::OpenOptions o;
  o.read_only = true;
  auto t = xbase::Table::Open(&env, "/f/t.dbf", o);
  if (!t.ok()) return 0;
  xbase::Table& table = **t;
  std::string rec;
  uint32_t n = table.record_count();
  if (n > 2000) n = 2000;
  for (uint32_t r = 1; r <= n; ++r) {
    if (!table.ReadRecord(r, &rec).ok()) break;
    xbase::RecordView v{&table.header(), rec, table.memo(), r};
    for (size_t i = 0; i < table.header().fields.size(); ++i) {
      auto value = xbase::GetFieldValue(v, static_cast<int>(i));
      if (value.ok()) (void)xbase::DisplayValue(table.header().fields[i], *value);
    }
  }
  t->reset();
  // Held exclusively, records go through the block cache: mark and recall
  // them all, then read them again.
  xbase::OpenOptions x;
  x.mode = xbase::OpenMode::kExclusive;
  auto w = xbase::Table::Open(&env, "/f/t.dbf", x);
  if (!w.ok()) return 0;
  xbase::Table& wt = **w;
  for (uint32_t r = 1; r <= n; ++r) {
    if (!wt.Go(r).ok()) break;
    if (!(r % 2 ? wt.Delete() : wt.Recall()).ok()) break;
  }
  for (uint32_t r = 1; r <= n; ++r)
    if (!wt.ReadRecord(r, &rec).ok()) break;
  (void)wt.Close();
  return 0;
}
