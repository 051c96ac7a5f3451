// Writes a large payment-like table for the benchmarks: about 300 bytes a
// record, a memo field (every tenth record has a note) and, with --tags,
// two index tags.  gen_table PATH RECORDS [--tags]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/env.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/memo.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"

using namespace xbase;

static int Fail(const platform::Status& st) {
  std::fprintf(stderr, "gen_table: %s\n", st.ToString().c_str());
  return 1;
}

int main(int argc, char** argv) {
  // Misuse exits with 64, which sets it apart from the 1 that Fail returns for a failed operation.
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_table PATH RECORDS [--tags]\n");
    return 64;
  }
  std::string path = argv[1];
  uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  bool tags = argc > 3 && std::string(argv[3]) == "--tags";
  platform::Env* env = platform::Env::Default();
  std::vector<FieldDesc> fields;
  // SetFieldValue and SetMemoPointer below name fields by their position in this list, from 0 for
  // pa_acct to 13 for pa_stamp; a field put in the middle shifts every number after it.
  for (const char* s : {"pa_acct C(8)", "pa_suffix N(3)", "pa_name C(40)", "pa_addr C(60)", "pa_city C(30)",
                        "pa_amt N(12,2)", "pa_date D", "pa_time C(8)", "pa_ckno N(10)", "pa_desc C(100)",
                        "pa_ok L", "pa_userid C(10)", "pa_note M", "pa_stamp T"})
    fields.push_back(*ParseFieldSpec(s));
  platform::Status st = CreateTable(env, path, fields);
  if (!st.ok()) return Fail(st);
  std::unique_ptr<Table> t;
  {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto r = Table::Open(env, path, o);
    if (!r.ok()) return Fail(r.status());
    t = std::move(r).value();
  }
  // Bulk: records are laid down in large writes, not one append at a time.
  DbfHeader h = t->header();
  std::string dbf_path = t->path();
  std::string fpt_path = t->memo_path();
  t.reset();
  auto memo = MemoFile::Open(env, fpt_path, platform::Access::kReadWrite, platform::Share::kExclusive);
  if (!memo.ok()) return Fail(memo.status());
  std::unique_ptr<platform::File> f;
  st = env->OpenFile(dbf_path, platform::Access::kReadWrite, platform::Share::kExclusive, &f);
  if (!st.ok()) return Fail(st);
  std::string blank = BlankRecord(h);
  std::string buf;
  uint64_t pos = h.header_length;
  int32_t day0 = JulianDay(2015, 1, 1);
  for (uint32_t i = 0; i < n; ++i) {
    // Starting from the blank record keeps a memo pointer or a deletion mark of an earlier record
    // from carrying over.
    std::string rec = blank;
    char acct[16];
    // 7919 shares no factor with 200000, so the first 200000 records get accounts that all differ,
    // in scattered order: i = 1 gives A0007919, i = 26 gives 205894 % 200000, so A0005894.
    std::snprintf(acct, sizeof acct, "A%07u", (i * 7919u) % 200000u);
    SetFieldValue(h, 0, Value::Char(acct), &rec).IgnoreError();
    SetFieldValue(h, 1, Value::Number(i % 5), &rec).IgnoreError();
    SetFieldValue(h, 2, Value::Char("Customer " + std::to_string(i)), &rec).IgnoreError();
    SetFieldValue(h, 3, Value::Char(std::to_string(i % 9000) + " Main Street"), &rec).IgnoreError();
    SetFieldValue(h, 4, Value::Char("Springfield"), &rec).IgnoreError();
    SetFieldValue(h, 5, Value::Number((i % 100000) / 100.0, 2), &rec).IgnoreError();
    SetFieldValue(h, 6, Value::Date(day0 + static_cast<int32_t>(i % 3000)), &rec).IgnoreError();
    SetFieldValue(h, 7, Value::Char("13:05:09"), &rec).IgnoreError();
    SetFieldValue(h, 8, Value::Number(i), &rec).IgnoreError();
    SetFieldValue(h, 9, Value::Char("payment"), &rec).IgnoreError();
    SetFieldValue(h, 10, Value::Logical(i % 2), &rec).IgnoreError();
    SetFieldValue(h, 11, Value::Char("clerk"), &rec).IgnoreError();
    // The note goes into the memo file first, since Append returns the block number that the
    // record has to store.
    if (i % 10 == 0) {
      auto block = (*memo)->Append("note for payment " + std::to_string(i));
      if (!block.ok()) return Fail(block.status());
      SetMemoPointer(h, 12, *block, &rec);
    }
    SetFieldValue(h, 13, Value::DateTime(day0 + static_cast<int32_t>(i % 3000), 3600000), &rec).IgnoreError();
    // The first byte of a record is its deletion mark, ahead of the fields. Records i = 0, 97, 194
    // and so on are marked.
    if (i % 97 == 0) rec[0] = kDeletedMark;
    buf += rec;
    // The buffer is written out once it passes 4 MiB, and pos moves on by the same length, so the
    // records lie end to end after the header.
    if (buf.size() > (4u << 20)) {
      st = f->WriteAt(pos, buf.data(), buf.size());
      if (!st.ok()) return Fail(st);
      pos += buf.size();
      buf.clear();
    }
  }
  // The end marker follows the last record in the same write; with no records it is all that is
  // written here.
  buf.push_back(kEofMarker);
  st = f->WriteAt(pos, buf.data(), buf.size());
  if (!st.ok()) return Fail(st);
  // The header goes in after the records, so a run that fails earlier leaves the count that
  // CreateTable wrote.
  h.record_count = n;
  std::string header = SerializeHeader(h);
  st = f->WriteAt(0, header.data(), header.size());
  if (st.ok()) st = f->Sync();
  if (st.ok()) st = (*memo)->Sync();
  if (!st.ok()) return Fail(st);
  // Both files are held exclusively and must be let go before the table can be opened again for
  // the tags.
  f.reset();
  memo->reset();
  if (tags) {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto r = Table::Open(env, path, o);
    if (!r.ok()) return Fail(r.status());
    t = std::move(r).value();
    st = AddTag(&t, {"keyacct", "pa_acct + str(pa_suffix)", "", false, false});
    if (st.ok()) st = AddTag(&t, {"pa_date", "pa_date", "", false, false});
    if (!st.ok()) return Fail(st);
    st = t->Close();
    if (!st.ok()) return Fail(st);
  }
  return 0;
}
