#include "xbase/append.h"

#include <cstring>
#include <vector>

#include "xbase/conversion.h"

namespace xbase {

Status AppendFrom(Table* dest, Table* source, AppendStats* stats) {
  const DbfHeader& dh = dest->header();
  const DbfHeader& sh = source->header();
  struct Pair {
    int dest, source;
    bool copy_bytes;
  };
  std::vector<Pair> pairs;
  for (size_t i = 0; i < dh.fields.size(); ++i) {
    const FieldDesc& df = dh.fields[i];
    if (df.is_system()) continue;
    int s = sh.FieldIndex(df.name);
    if (s < 0) continue;
    pairs.push_back({static_cast<int>(i), s, SameStorage(sh.fields[s], df)});
  }
  AppendStats local;
  RETURN_IF_ERROR(source->GoTop());  // picks up records other programs appended
  std::string src;
  for (uint32_t r = 1; r <= source->record_count(); ++r) {
    RETURN_IF_ERROR(source->ReadRecord(r, &src));
    if (src[0] == kDeletedMark) {
      ++local.skipped_deleted;
      continue;
    }
    RecordView sv{&sh, src, source->memo(), r};
    std::string rec = BlankRecord(dh);
    std::vector<std::pair<int, std::string>> memos;
    for (const Pair& p : pairs) {
      const FieldDesc& df = dh.fields[p.dest];
      const FieldDesc& sf = sh.fields[p.source];
      if (p.copy_bytes && !sf.nullable() && !df.nullable()) {
        std::memcpy(rec.data() + df.offset, src.data() + sf.offset, df.length);
        continue;
      }
      ASSIGN_OR_RETURN(Value v, GetFieldValue(sv, p.source));
      Value out = ConvertValue(sf, v, df);
      if (df.is_memo()) {
        if (out.type == ValueType::kChar && !out.text.empty()) memos.emplace_back(p.dest, out.text);
        continue;
      }
      RETURN_IF_ERROR(SetFieldValue(dh, p.dest, out, &rec).WithContext("field " + df.name));
    }
    RETURN_IF_ERROR(dest->AppendRecord(rec));
    for (auto& [field, text] : memos) RETURN_IF_ERROR(dest->Put(field, Value::Char(text)));
    ++local.appended;
  }
  if (stats) *stats = local;
  return Status::OK();
}

}  // namespace xbase
