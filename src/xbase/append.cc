#include "xbase/append.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "xbase/base/bytes.h"
#include "xbase/cdx/cdx_check.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/cdx/key.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/dbf/field_conversion.h"

namespace xbase {

using platform::ErrorCode;

namespace {

// A source record as a record of dest, and the memo texts it takes.
struct Carried {
  std::string record;
  std::vector<std::pair<int, std::string>> memos;
};

// How the records of one table become records of another: fields matched
// by name.
class Carrier {
 public:
  Carrier(const Table& dest, const Table& source)
      : dh_(dest.header()), sh_(source.header()), blank_(BlankRecord(dh_)) {
    for (size_t i = 0; i < dh_.fields.size(); ++i) {
      const FieldDesc& df = dh_.fields[i];
      if (df.is_system()) continue;
      int s = sh_.FieldIndex(df.name);
      if (s < 0) continue;
      pairs_.push_back({static_cast<int>(i), s, SameStorage(sh_.fields[s], df)});
    }
  }

  Status Convert(Table* source, const std::string& src, uint32_t recno, Carried* out) const {
    RecordView sv{&sh_, src, source->memo(), recno};
    out->record = blank_;
    out->memos.clear();
    for (const Pair& p : pairs_) {
      const FieldDesc& df = dh_.fields[p.dest];
      const FieldDesc& sf = sh_.fields[p.source];
      if (p.copy_bytes && !sf.nullable() && !df.nullable()) {
        std::memcpy(out->record.data() + df.offset, src.data() + sf.offset, df.length);
        continue;
      }
      ASSIGN_OR_RETURN(Value v, GetFieldValue(sv, p.source));
      if (auto digits = ConvertDigits(sf, v, FieldBytes(sh_, p.source, src), df)) {
        std::memcpy(out->record.data() + df.offset, digits->data(), df.length);
        continue;
      }
      Value converted = ConvertValue(sf, v, df);
      if (df.is_memo()) {
        if (converted.type == ValueType::kChar && !converted.text.empty())
          out->memos.emplace_back(p.dest, converted.text);
        continue;
      }
      Status st = SetFieldValue(dh_, p.dest, converted, &out->record);
      if (!st.ok()) return st.WithContext("field " + df.name);
    }
    return Status::OK();
  }

 private:
  struct Pair {
    int dest, source;
    bool copy_bytes;
  };
  const DbfHeader dh_;  // a copy: a rebuild of the index gives dest a new handle
  const DbfHeader& sh_;
  const std::string blank_;  // every record starts from it
  std::vector<Pair> pairs_;
};

// The memo texts go first, so that the record is whole when it is
// appended: a failure before leaves only memo blocks nothing points at.
Status Append(Table* dest, const Carried& c) {
  if (c.memos.empty()) return dest->AppendRecord(c.record);
  MemoFile* memo = dest->memo();
  if (memo == nullptr) return platform::Corrupt(dest->path() + ": memo field without a memo file");
  std::string record = c.record;
  for (const auto& [field, text] : c.memos) {
    ASSIGN_OR_RETURN(uint32_t block, memo->Append(text));
    SetMemoPointer(dest->header(), field, block, &record);
  }
  return dest->AppendRecord(record);
}

// ---- the journal ------------------------------------------------------------

// What a journaled append notes before it appends anything.
struct Journal {
  std::string dest, source;       // base names: whose journal it is
  uint32_t dest_count = 0;        // dest's records before the append
  std::vector<uint32_t> records;  // the source records it carries, in order
};

const char kMagic[] = "append-journal 1";

std::string Encode(const Journal& j) {
  std::string b = std::string(kMagic) + "\n";
  b += "to\t" + j.dest + "\nfrom\t" + j.source + "\ncount\t" + std::to_string(j.dest_count) + "\nrecords\t" +
       std::to_string(j.records.size()) + "\n";
  for (uint32_t r : j.records) b += std::to_string(r) + "\n";
  return b + "end\t" + std::to_string(Fnv1a(b)) + "\n";
}

bool ParseNumber(std::string_view text, uint32_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// False unless `text` is a whole journal, its sum right.
bool Decode(const std::string& text, Journal* j) {
  const size_t end = text.rfind("end\t");
  if (end == std::string::npos || (end > 0 && text[end - 1] != '\n')) return false;
  const std::string body = text.substr(0, end);
  std::string sum = text.substr(end + 4);
  if (sum.empty() || sum.back() != '\n') return false;
  sum.pop_back();
  if (sum != std::to_string(Fnv1a(body))) return false;
  std::vector<std::string_view> lines;
  std::string_view rest(body);
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return false;
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  auto field = [&](size_t i, std::string_view name, std::string_view* value) {
    if (i >= lines.size() || lines[i].substr(0, name.size() + 1) != std::string(name) + "\t") return false;
    *value = lines[i].substr(name.size() + 1);
    return true;
  };
  std::string_view to, from, count, records;
  uint32_t n = 0;
  if (lines.empty() || lines[0] != kMagic || !field(1, "to", &to) || !field(2, "from", &from) ||
      !field(3, "count", &count) || !field(4, "records", &records) || !ParseNumber(count, &j->dest_count) ||
      !ParseNumber(records, &n) || lines.size() != 5 + static_cast<size_t>(n))
    return false;
  j->dest = std::string(to);
  j->source = std::string(from);
  j->records.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!ParseNumber(lines[5 + i], &j->records[i])) return false;
  return true;
}

// ---- keys ---------------------------------------------------------------------

struct KeyPair {
  std::string key;
  uint32_t recno;
};

bool Before(const KeyPair& a, const KeyPair& b) { return cdx::ComparePair(a.key, a.recno, b.key, b.recno) < 0; }

// The keys tag `tag` should hold for records from `first` on.
Status WantedKeys(Table* t, CdxIndex* ix, size_t tag, uint32_t first, CdxCursor* cursor,
                  std::vector<KeyPair>* want) {
  const CdxTagState& s = ix->state(tag);
  std::set<std::string> taken;  // a unique tag's keys already held from `first` on
  std::string bytes, key;
  for (uint32_t r = first; r <= t->record_count(); ++r) {
    RETURN_IF_ERROR(t->ReadRecord(r, &bytes));
    RecordView v{&t->header(), bytes, t->memo(), r};
    bool in = false;
    RETURN_IF_ERROR(s.KeyOf(v, &in, &key));
    if (!in) continue;
    if (s.info.unique) {
      // The lowest record of each key value holds it.
      if (!taken.insert(key).second) continue;
      ASSIGN_OR_RETURN(bool found, cursor->Find(key, false));
      if (found && cursor->recno() < first) continue;
    }
    want->push_back({key, r});
  }
  std::sort(want->begin(), want->end(), Before);
  return Status::OK();
}

// Gives every buildable tag the pairs of records from `first` on that it
// lacks and takes out those it should not hold. The tree must be sound.
Status MendKeys(Table* t, CdxIndex* ix, uint32_t first) {
  CdxFile* f = ix->file();
  for (size_t i = 0; i < f->tag_count(); ++i) {
    if (!ix->state(i).info.buildable) continue;
    const int tag = static_cast<int>(i);
    auto cursor = f->NewCursor(tag);
    std::vector<KeyPair> held, want, extra, missing;
    ASSIGN_OR_RETURN(bool on, cursor->First());
    while (on) {
      if (cursor->recno() >= first) held.push_back({std::string(cursor->key()), cursor->recno()});
      ASSIGN_OR_RETURN(on, cursor->Next());
    }
    std::sort(held.begin(), held.end(), Before);
    RETURN_IF_ERROR(WantedKeys(t, ix, i, first, cursor.get(), &want));
    std::set_difference(held.begin(), held.end(), want.begin(), want.end(), std::back_inserter(extra), Before);
    std::set_difference(want.begin(), want.end(), held.begin(), held.end(), std::back_inserter(missing), Before);
    if (extra.empty() && missing.empty()) continue;
    RETURN_IF_ERROR(f->Lock());
    Status st;
    for (const KeyPair& p : extra)
      if (st.ok()) st = f->Remove(tag, p.key, p.recno);
    for (const KeyPair& p : missing)
      if (st.ok()) st = f->Insert(tag, p.key, p.recno);
    Status u = f->Unlock();
    RETURN_IF_ERROR(st);
    RETURN_IF_ERROR(u);
  }
  return Status::OK();
}

// RepairAppendedKeys, with *damaged telling that the index still
// disagrees (and the status OK).
Status Repair(Table* t, uint32_t first, bool* damaged) {
  *damaged = false;
  CdxIndex* ix = dynamic_cast<CdxIndex*>(t->index());
  if (ix == nullptr) return Status::OK();
  RETURN_IF_ERROR(t->GoTop());  // the count as it is now
  // Pairs cannot be mended in a damaged tree.
  CdxCheckReport structure;
  Status st = CheckCdxStructure(ix->file(), &structure);
  if (st.code() == ErrorCode::kCorrupt) {
    *damaged = true;
    return Status::OK();
  }
  RETURN_IF_ERROR(st);
  st = MendKeys(t, ix, std::max<uint32_t>(first, 1));
  if (st.code() == ErrorCode::kCorrupt) {
    *damaged = true;
    return Status::OK();
  }
  RETURN_IF_ERROR(st);
  CheckReport check;
  RETURN_IF_ERROR(CheckIndex(t, &check));
  *damaged = !check.ok();
  return Status::OK();
}

Status NeedsRebuild(const Table& t) {
  return platform::Corrupt(platform::BaseName(t.cdx_path()) + ": the index of " + t.base_name() +
                           " disagrees with its records and needs a rebuild");
}

// Rebuilds the index of *slot, which needs the table held exclusively for
// a moment; *slot is opened again as it was (or left empty when it cannot
// be).
Status Rebuild(std::unique_ptr<Table>* slot) {
  Table* t = slot->get();
  ReindexReport report;
  if (t->mode() == OpenMode::kExclusive) return Reindex(slot, &report);
  platform::Env* env = t->env();
  const std::string path = t->path(), name = t->base_name(), order = t->order();
  const Status why = NeedsRebuild(*t);
  const OpenOptions options = t->reopen_options();
  Status st = t->Close();
  if (st.ok()) {
    OpenOptions alone = options;
    alone.mode = OpenMode::kExclusive;
    auto held = Table::Open(env, path, alone);
    if (!held.ok()) {
      st = held.status().code() == ErrorCode::kInUse
               ? platform::InUse(why.message() + ", which can be done only while no other program has " + name +
                                 " open")
               : held.status();
    } else {
      std::unique_ptr<Table> x = std::move(held).value();
      st = Reindex(&x, &report);
      Status closed = x ? x->Close() : Status::OK();
      if (st.ok()) st = closed;
    }
  }
  auto again = Table::Open(env, path, options);
  if (!again.ok()) {
    slot->reset();
    return st.ok() ? again.status() : st;
  }
  *slot = std::move(again).value();
  if (!order.empty()) {
    Status ordered = (*slot)->SetOrder(order);
    if (st.ok()) st = ordered;
  }
  return st;
}

// After an append that a failure stopped: a record may be counted whose
// keys are not all in, since the count is made visible before the keys (a
// crash then never leaves a key without its record). Going on from the
// failure must not leave the index so: the keys of the records from
// `first` on are mended at once, under the whole-table lock of a shared
// table, and a tree past mending is rebuilt where `slot` allows. The
// append's failure is what is reported, with a word on a mend that failed.
// Nothing counted from `first` on, or the table held by another user (the
// failure is then most likely that), it is left as it was.
Status MendAfterFailure(Table* t, std::unique_ptr<Table>* slot, uint32_t first, Status failed) {
  if (t->record_count() < first) return failed;
  const bool lock = t->mode() == OpenMode::kShared;
  if (lock && !t->TryLockAll()) return failed;
  bool damaged = false;
  Status st = Repair(t, first, &damaged);
  if (lock) {
    Status u = t->UnlockAll();
    if (st.ok()) st = u;
  }
  if (st.ok() && damaged) st = slot ? Rebuild(slot) : NeedsRebuild(*t);
  if (st.ok()) return failed;
  const std::string message =
      failed.message() + " (the keys of the records appended could not be mended: " + st.message() + ")";
  return failed.no_room() ? Status::NoRoom(message) : Status::Error(failed.code(), message);
}

// The records of dest past the noted count are those that equal carried
// ones, in order, and others' appended meanwhile.
Result<bool> IsCarried(Table* dest, uint32_t recno, const Carried& c,
                       std::vector<std::pair<int, std::string>>* missing) {
  const DbfHeader& h = dest->header();
  std::string have;
  RETURN_IF_ERROR(dest->ReadRecord(recno, &have));
  std::string a = have, b = c.record;
  a[0] = b[0] = kLiveMark;
  for (size_t f = 0; f < h.fields.size(); ++f) {
    if (!h.fields[f].is_memo()) continue;
    BlankField(h, static_cast<int>(f), &a);
    BlankField(h, static_cast<int>(f), &b);
  }
  if (a != b) return false;
  missing->clear();
  for (size_t f = 0; f < h.fields.size(); ++f) {
    if (!h.fields[f].is_memo()) continue;
    std::string want;
    for (const auto& [field, text] : c.memos)
      if (field == static_cast<int>(f)) want = text;
    ASSIGN_OR_RETURN(Value v, GetFieldValue(RecordView{&h, have, dest->memo(), recno}, static_cast<int>(f)));
    const std::string got = v.type == ValueType::kChar ? v.text : std::string();
    if (got == want) continue;
    // Cut short between the record and its memo text.
    if (!got.empty()) return false;
    missing->emplace_back(static_cast<int>(f), want);
  }
  return true;
}

// Finds what a run cut short had carried (the first *next records of the
// journal) and mends dest's index, under the whole-table lock of a shared
// dest.
Status FindCarried(Table* dest, Table* source, const Carrier& carrier, const Journal& j,
                   const std::string& journal, size_t* next, bool* damaged) {
  RETURN_IF_ERROR(dest->GoTop());
  const uint32_t count = dest->record_count();
  if (count < j.dest_count)
    return Status::Error(ErrorCode::kConflict,
                         dest->base_name() + " holds " + std::to_string(count) + " records, fewer than the " +
                             std::to_string(j.dest_count) + " it held when the append noted in " + journal +
                             " began, so whether the records reached it cannot be told");
  uint32_t r = j.dest_count + 1;
  std::string src;
  Carried c;
  std::vector<std::pair<int, std::string>> missing;
  for (*next = 0; *next < j.records.size(); ++*next) {
    RETURN_IF_ERROR(source->ReadRecord(j.records[*next], &src));
    RETURN_IF_ERROR(carrier.Convert(source, src, j.records[*next], &c));
    bool found = false;
    for (; r <= count && !found; ++r) {
      ASSIGN_OR_RETURN(found, IsCarried(dest, r, c, &missing));
      if (!found || missing.empty()) continue;
      RETURN_IF_ERROR(dest->Go(r));
      for (const auto& [field, text] : missing) RETURN_IF_ERROR(dest->Put(field, Value::Char(text)));
    }
    if (!found) break;
  }
  return Repair(dest, j.dest_count + 1, damaged);
}

}  // namespace

Status AppendFrom(Table* dest, Table* source, AppendStats* stats) {
  const Carrier carrier(*dest, *source);
  AppendStats local;
  RETURN_IF_ERROR(source->GoTop());  // picks up records other programs appended
  // What others appended since dest last looked is mended too, if at all.
  const uint32_t first = dest->record_count() + 1;
  std::string src;
  Carried c;
  for (uint32_t r = 1; r <= source->record_count(); ++r) {
    RETURN_IF_ERROR(source->ReadRecord(r, &src));
    if (src[0] == kDeletedMark) {
      ++local.skipped_deleted;
      continue;
    }
    RETURN_IF_ERROR(carrier.Convert(source, src, r, &c));
    Status st = Append(dest, c);
    if (!st.ok()) return MendAfterFailure(dest, nullptr, first, st);
    ++local.appended;
  }
  if (stats) *stats = local;
  return Status::OK();
}

Status JournaledAppendFrom(std::unique_ptr<Table>* dest, Table* source, const std::string& journal,
                           AppendStats* stats) {
  platform::Env* env = (*dest)->env();
  AppendStats local;
  Journal j;
  RETURN_IF_ERROR(source->GoTop());  // picks up records other programs appended
  const bool resumed = env->FileExists(journal);
  if (resumed) {
    std::string text;
    RETURN_IF_ERROR(platform::ReadFileToString(env, journal, &text));
    if (!Decode(text, &j))
      return platform::Corrupt(journal + " is not a whole append journal: whether its append reached " +
                               (*dest)->base_name() + " cannot be told");
    if (j.dest != (*dest)->base_name() || j.source != source->base_name())
      return platform::InvalidArgument(journal + " notes an append from " + j.source + " to " + j.dest +
                                       ", not from " + source->base_name() + " to " + (*dest)->base_name());
    for (uint32_t r : j.records)
      if (r < 1 || r > source->record_count())
        return platform::Corrupt(journal + " names record " + std::to_string(r) + ", which " +
                                 source->base_name() + " does not hold");
  } else {
    std::string src;
    for (uint32_t r = 1; r <= source->record_count(); ++r) {
      RETURN_IF_ERROR(source->ReadRecord(r, &src));
      if (src[0] == kDeletedMark) {
        ++local.skipped_deleted;
      } else {
        j.records.push_back(r);
      }
    }
    if (j.records.empty()) {
      if (stats) *stats = local;
      return Status::OK();
    }
    RETURN_IF_ERROR((*dest)->GoTop());  // the count as it is now
    j.dest = (*dest)->base_name();
    j.source = source->base_name();
    j.dest_count = (*dest)->record_count();
    RETURN_IF_ERROR(platform::WriteFileAtomically(env, journal, Encode(j)));
  }
  const Carrier carrier(**dest, *source);
  size_t next = 0;
  if (resumed) {
    Table* t = dest->get();
    const bool lock = t->mode() == OpenMode::kShared;
    if (lock) RETURN_IF_ERROR(t->LockAll().WithContext("cannot finish the append noted in " + journal));
    bool damaged = false;
    Status st = FindCarried(t, source, carrier, j, journal, &next, &damaged);
    if (lock) {
      Status u = t->UnlockAll();
      if (st.ok()) st = u;
    }
    if (st.ok() && damaged) st = Rebuild(dest);
    RETURN_IF_ERROR(st);
    local.found = static_cast<uint32_t>(next);
  }
  std::string src;
  Carried c;
  for (; next < j.records.size(); ++next) {
    RETURN_IF_ERROR(source->ReadRecord(j.records[next], &src));
    RETURN_IF_ERROR(carrier.Convert(source, src, j.records[next], &c));
    Status st = Append(dest->get(), c);
    if (!st.ok()) return MendAfterFailure(dest->get(), dest, j.dest_count + 1, st);
    ++local.appended;
  }
  RETURN_IF_ERROR((*dest)->Flush());
  if (stats) *stats = local;
  return Status::OK();
}

Status RepairAppendedKeys(Table* table, uint32_t first) {
  bool damaged = false;
  RETURN_IF_ERROR(Repair(table, first, &damaged));
  return damaged ? NeedsRebuild(*table) : Status::OK();
}

}  // namespace xbase
