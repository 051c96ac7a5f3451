#include "xbase/restructure.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <set>

#include "platform/thread_task.h"
#include "xbase/base/bytes.h"
#include "xbase/cdx/index_rewrite.h"
#include "xbase/dbf/field_conversion.h"
#include "xbase/dbf/swap.h"
#include "xbase/expr/expr.h"

namespace xbase {

using platform::Access;
using platform::Env;
using platform::ErrorCode;
using platform::File;
using platform::InvalidArgument;
using platform::Share;

namespace {

constexpr size_t kChunkBytes = 4 << 20;

std::string TableName(const std::string& path) { return platform::BaseName(path); }

// The layout the changes lead to, with the old field each new one comes
// from (-1 for an added field).
struct Plan {
  DbfHeader header;
  std::vector<int> source;
  std::string note;  // the conversion to the 0x30 kind, when one is made
};

// Types (and, for a new column, nulls) a table of the old kinds cannot
// hold; the 0x03 kind has no memo file either.
bool OldKindLacks(const FieldDesc& f, bool added, Dialect dialect) {
  if (dialect == Dialect::kPlain && (f.type == 'M' || f.type == 'P')) return true;
  return ModernOnlyType(f.type) || (added && (f.flags & kFieldNullable) != 0);
}

const char* KindName(uint8_t type_byte) { return type_byte == 0xF5 ? "0xF5" : "0x03"; }

// Memo pointers of the old kinds are 10 characters, of the 0x30 kind 4
// bytes; the blocks they name are the same.
void ToModernMemo(FieldDesc* f) {
  if (!f->is_memo() || f->length != 10) return;
  if (f->type == 'B') {  // a binary memo: the 0x30 kind's memo without code page translation
    f->type = 'M';
    f->flags = kFieldBinary;
  }
  f->length = 4;
}

// Carries the fields so far into the 0x30 kind: memo pointers shrink to 4
// bytes and the descriptor bytes the old kinds leave to their writers are
// cleared, as they mean flags and counters there.
Status ConvertFields(std::vector<FieldDesc>* fields) {
  for (FieldDesc& f : *fields) {
    ToModernMemo(&f);
    std::fill(f.raw.begin() + 18, f.raw.end(), 0);
    Status st = CheckFieldSpec(f.type, f.length, f.decimals, Dialect::kModern);
    if (!st.ok())
      return st.WithContext("column " + f.name + " cannot be carried into a table of the 0x30 kind");
  }
  return Status::OK();
}

Status BuildPlan(const DbfHeader& old, const std::vector<ColumnChange>& changes, const std::string& table,
                 Plan* plan) {
  std::vector<FieldDesc> fields;
  std::vector<int> source;
  for (size_t i = 0; i < old.fields.size(); ++i) {
    if (old.fields[i].is_system()) continue;
    fields.push_back(old.fields[i]);
    source.push_back(static_cast<int>(i));
  }
  Dialect dialect = old.dialect();
  std::string note;
  // A new field the old kind cannot hold takes the whole table into the
  // 0x30 kind, records, memo texts and tags with it.
  auto convert_for = [&](const ColumnChange& c) -> Status {
    if (dialect == Dialect::kModern || !OldKindLacks(c.field, c.kind == ColumnChange::Kind::kAdd, dialect))
      return Status::OK();
    RETURN_IF_ERROR(ConvertFields(&fields));
    note = table + ": converted from the old kind (type byte " + KindName(old.type_byte) +
           ") to the 0x30 kind, which column " + platform::AsciiUpper(c.field.name) + " of type " + c.field.type +
           ((c.field.flags & kFieldNullable) ? " with nulls" : "") + " needs";
    dialect = Dialect::kModern;
    return Status::OK();
  };
  for (const ColumnChange& c : changes) {
    auto fail = [&](Status st) { return st.WithContext(c.Describe() + " on " + table); };
    int at = c.kind == ColumnChange::Kind::kAdd ? -1 : FindFieldIndex(fields, c.name);
    FieldDesc given = c.field;
    if (c.kind == ColumnChange::Kind::kAdd || (c.kind == ColumnChange::Kind::kAlter && at >= 0)) {
      RETURN_IF_ERROR(fail(convert_for(c)));
      if (dialect == Dialect::kModern && old.dialect() != Dialect::kModern) ToModernMemo(&given);
    }
    switch (c.kind) {
      case ColumnChange::Kind::kAdd: {
        RETURN_IF_ERROR(fail(CheckFieldName(c.field.name)));
        if (FindFieldIndex(fields, c.field.name) >= 0)
          return fail(platform::AlreadyExists("column " + c.field.name + " already exists"));
        RETURN_IF_ERROR(fail(CheckFieldSpec(given.type, given.length, given.decimals, dialect)));
        FieldDesc f = given;
        f.name = platform::AsciiUpper(f.name);
        f.raw.fill(0);
        if (dialect != Dialect::kModern) f.flags = 0;
        fields.push_back(f);
        source.push_back(-1);
        break;
      }
      case ColumnChange::Kind::kDrop:
        if (at < 0) return fail(platform::NotFound("column " + c.name + " does not exist"));
        fields.erase(fields.begin() + at);
        source.erase(source.begin() + at);
        break;
      case ColumnChange::Kind::kAlter: {
        if (at < 0) return fail(platform::NotFound("column " + c.name + " does not exist"));
        RETURN_IF_ERROR(fail(CheckFieldSpec(given.type, given.length, given.decimals, dialect)));
        FieldDesc f = given;
        f.name = fields[at].name;
        bool nullable = (fields[at].flags & kFieldNullable) != 0;
        f.flags = static_cast<uint8_t>(MakeField(f.name, f.type, f.length, f.decimals, nullable).flags);
        if (dialect != Dialect::kModern) f.flags = 0;
        f.raw.fill(0);
        fields[at] = f;
        break;
      }
      case ColumnChange::Kind::kRename: {
        if (at < 0) return fail(platform::NotFound("column " + c.name + " does not exist"));
        RETURN_IF_ERROR(fail(CheckFieldName(c.new_name)));
        int other = FindFieldIndex(fields, c.new_name);
        if (other >= 0 && other != at)
          return fail(platform::AlreadyExists("column " + c.new_name + " already exists"));
        fields[at].name = platform::AsciiUpper(c.new_name);
        break;
      }
    }
    DbfHeader probe = old;
    if (dialect != old.dialect()) probe.type_byte = 0x30;
    probe.fields = fields;
    RETURN_IF_ERROR(fail(LayOutFields(&probe)));
  }
  plan->header = old;
  if (dialect != old.dialect()) {
    // The reserved header bytes are the other writers' flags; the 0x30 kind has them zero.
    plan->header.type_byte = 0x30;
    std::fill(plan->header.raw.begin() + 12, plan->header.raw.begin() + 28, 0);
    plan->header.raw[30] = plan->header.raw[31] = 0;
    plan->header.backlink.clear();
  }
  plan->note = note;
  plan->header.fields = fields;
  RETURN_IF_ERROR(LayOutFields(&plan->header));
  // LayOutFields may append _NullFlags; it has no source of its own.
  plan->source = source;
  plan->source.resize(plan->header.fields.size(), -1);
  return Status::OK();
}

// How one old record becomes one new record.
class RecordMapper {
 public:
  RecordMapper(const DbfHeader& from, const DbfHeader& to, const std::vector<int>& source)
      : from_(from), to_(to), blank_(BlankRecord(to)) {
    segments_.push_back({0, 0, 1});  // the deletion mark
    for (size_t i = 0; i < to.fields.size(); ++i) {
      const FieldDesc& t = to.fields[i];
      if (t.is_system()) continue;
      int s = source[i];
      if (s < 0) continue;  // blank from the template
      const FieldDesc& f = from.fields[s];
      bool same_bytes = SameStorage(f, t) ||
                        ((f.type == 'V' || f.type == 'Q') && f.type == t.type && f.length == t.length) ||
                        (f.is_memo() && t.is_memo() && f.type == t.type && f.length == t.length);
      bool same_memo = f.is_memo() && t.is_memo() && f.length == 10 && t.length == 4 &&
                       (f.type == t.type || (f.type == 'B' && t.type == 'M'));
      if (same_bytes) {
        Add(f.offset, t.offset, t.length);
        if (f.null_bit >= 0 && t.null_bit >= 0) bits_.push_back({f.null_bit, t.null_bit});
        if (f.varlen_bit >= 0 && t.varlen_bit >= 0) bits_.push_back({f.varlen_bit, t.varlen_bit});
      } else if (same_memo) {
        pointers_.push_back({s, static_cast<int>(i)});  // into the 0x30 kind: the same block
      } else {
        converts_.push_back({s, static_cast<int>(i)});
        if (t.is_memo()) writes_memo_ = true;
      }
    }
  }

  bool writes_memo() const { return writes_memo_; }

  // Whether every byte of a new record is one of the old record's or the
  // blank template's (no value to convert, no memo pointer to remake).
  bool copies_only() const { return converts_.empty() && pointers_.empty(); }

  // The new record appended to `out`, made where it lands. REQUIRES: copies_only().
  void AppendCopy(std::string_view in, std::string* out) const {
    const size_t at = out->size();
    out->append(blank_);
    Copy(in, out->data() + at);
  }

  // `memo_in` reads the old memo texts, `memo_out` takes new ones.
  Status Map(std::string_view in, uint32_t recno, MemoReader* memo_in, MemoFile* memo_out, std::string* out) {
    out->assign(blank_);
    Copy(in, out->data());
    for (const auto& [s, t] : pointers_) SetMemoPointer(to_, t, MemoPointer(from_, s, in), out);
    if (converts_.empty()) return Status::OK();
    RecordView view{&from_, in, memo_in, recno};
    for (const auto& [s, t] : converts_) {
      const FieldDesc& tf = to_.fields[t];
      if (!from_.fields[s].nullable()) {
        // The common changes of width, with no value made on the way.
        const std::string_view stored = FieldBytes(from_, s, in);
        char* at = out->data() + tf.offset;
        if (PlainDigitsInto(from_.fields[s], stored, tf, at) || ResizedTextInto(from_.fields[s], stored, tf, at))
          continue;
      }
      ASSIGN_OR_RETURN(Value v, GetFieldValue(view, s));
      if (auto digits = ConvertDigits(from_.fields[s], v, FieldBytes(from_, s, in), tf)) {
        std::memcpy(out->data() + tf.offset, digits->data(), tf.length);
        continue;
      }
      Value nv = ConvertValue(from_.fields[s], v, tf);
      if (to_.fields[t].is_memo()) {
        if (nv.type == ValueType::kChar && !nv.text.empty()) {
          ASSIGN_OR_RETURN(uint32_t block, memo_out->Append(nv.text));
          SetMemoPointer(to_, t, block, out);
        }
        continue;
      }
      RETURN_IF_ERROR(SetFieldValue(to_, t, nv, out).WithContext("record " + std::to_string(recno)));
    }
    return Status::OK();
  }

 private:
  struct Segment {
    uint32_t from, to, length;
  };
  // The bytes that come over as they are, into a record made from the blank.
  void Copy(std::string_view in, char* out) const {
    for (const Segment& s : segments_) std::memcpy(out + s.to, in.data() + s.from, s.length);
    if (bits_.empty()) return;
    const FieldDesc& fnf = from_.fields[from_.nullflags_index];
    const FieldDesc& tnf = to_.fields[to_.nullflags_index];
    for (const auto& [fb, tb] : bits_) {
      bool on = (static_cast<uint8_t>(in[fnf.offset + fb / 8]) >> (fb % 8)) & 1;
      char& byte = out[tnf.offset + tb / 8];
      if (on)
        byte = static_cast<char>(byte | (1 << (tb % 8)));
      else
        byte = static_cast<char>(byte & ~(1 << (tb % 8)));
    }
  }
  void Add(uint32_t from, uint32_t to, uint32_t length) {
    Segment& last = segments_.back();
    if (last.from + last.length == from && last.to + last.length == to) {
      last.length += length;
      return;
    }
    segments_.push_back({from, to, length});
  }
  const DbfHeader& from_;
  const DbfHeader& to_;
  std::string blank_;
  std::vector<Segment> segments_;
  std::vector<std::pair<int, int>> bits_;
  std::vector<std::pair<int, int>> converts_;
  std::vector<std::pair<int, int>> pointers_;
  bool writes_memo_ = false;
};

// Names (upper case) an expression reads: the fields the compiled form
// names, or, when it does not compile here, every word in it (which can
// only make us more careful).
std::set<std::string> NamesUsed(const std::string& text, const DbfHeader& header) {
  std::set<std::string> out;
  if (text.empty()) return out;
  auto e = Expr::Compile(text, header);
  if (e.ok()) {
    for (int i : e->fields()) out.insert(platform::AsciiUpper(header.fields[i].name));
    return out;
  }
  std::string word;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      word += c;
    } else {
      if (!word.empty()) out.insert(platform::AsciiUpper(word));
      word.clear();
    }
  }
  return out;
}

enum class Mode { kAlter, kPack, kZap };

struct MemoPlan {
  enum class Kind { kNone, kKeep, kCopyAndAppend, kFresh, kRemove } kind = Kind::kNone;
};

class Rewriter {
 public:
  Rewriter(std::unique_ptr<Table>* table, Mode mode, RestructureStats* stats,
           const std::function<Status()>* before_swap = nullptr)
      : slot_(table), t_(table->get()), env_(t_->env()), mode_(mode), stats_(stats), before_swap_(before_swap) {}

  Status Run(const Plan& plan, const std::vector<ColumnChange>& changes);
  // Whether the changes leave every tag as it is, and pass the tag checks.
  bool KeepsTags(const std::vector<ColumnChange>& changes) { return PlanTags(changes).ok() && !index_changes_; }

 private:
  // An added column filled as the records are written.
  struct Filled {
    int field;
    const ColumnFill* fill;
  };
  Status PlanTags(const std::vector<ColumnChange>& changes);
  Status StageRecords(const Plan& plan, const std::vector<ColumnChange>& changes);
  MemoPlan::Kind ChooseMemo(bool new_has_memo, bool writes_memo) const;
  Status StageMemo(std::unique_ptr<MemoFile>* memo_out);
  Status CopyRecords(RecordMapper* mapper, const DbfHeader& to, const std::vector<Filled>& fills, MemoFile* memo_out,
                     File* out, uint32_t* written);
  Status CarryMemoTexts(const DbfHeader& to, uint32_t recno, MemoFile* memo_out, std::string* rec);
  Status FinishTable(uint32_t written, DbfHeader* to, File* out);
  Status StageIndex(const DbfHeader& to, File* out, MemoFile* memo_out);
  Status Reopen();

  std::unique_ptr<Table>* slot_;
  Table* t_;
  Env* env_;
  Mode mode_;
  RestructureStats* stats_;
  const std::function<Status()>* before_swap_;
  std::vector<TagSource> tags_;
  bool index_changes_ = false;
  SwapPlan swap_;
  std::string staged_dbf_, staged_fpt_, staged_cdx_;
  MemoPlan memo_;
};

Status Rewriter::PlanTags(const std::vector<ColumnChange>& changes) {
  IndexSet* index = t_->index();
  if (!index) return Status::OK();
  std::set<std::string> dropped, renamed, altered;
  for (const ColumnChange& c : changes) {
    std::string n = platform::AsciiUpper(c.name);
    if (c.kind == ColumnChange::Kind::kDrop) dropped.insert(n);
    if (c.kind == ColumnChange::Kind::kRename && platform::AsciiUpper(c.new_name) != n) renamed.insert(n);
    // A filled column's values change the keys of any tag that reads it.
    if (c.kind == ColumnChange::Kind::kAlter || (c.kind == ColumnChange::Kind::kAdd && c.fill)) altered.insert(n);
  }
  const std::string table = TableName(t_->path());
  for (const TagInfo& tag : index->tags()) {
    std::set<std::string> used = NamesUsed(tag.key_expr, t_->header());
    for (const std::string& n : NamesUsed(tag.for_expr, t_->header())) used.insert(n);
    bool rebuild = mode_ != Mode::kAlter;
    for (const std::string& n : used) {
      if (dropped.count(n) || renamed.count(n))
        return InvalidArgument("tag " + tag.name + " of " + table + " names column " + n + ", which " +
                               (dropped.count(n) ? "the change drops" : "the change renames") +
                               "; drop or change the tag first");
      if (altered.count(n)) rebuild = true;
    }
    if (rebuild && !tag.buildable)
      return platform::Unsupported("tag " + tag.name + " of " + table + " must be rebuilt but cannot be built exactly (" +
                                   tag.why_not_buildable + "); the table is left as it was");
    tags_.push_back({tag, !rebuild});
    if (rebuild) index_changes_ = true;
  }
  return Status::OK();
}

// Writes the new table beside the old one, with its memo and index files
// where they change, and lists what the swap installs and removes.
Status Rewriter::StageRecords(const Plan& plan, const std::vector<ColumnChange>& changes) {
  const DbfHeader& from = t_->header();
  DbfHeader to = plan.header;
  RecordMapper mapper(from, to, plan.source);
  std::vector<Filled> fills;
  for (const ColumnChange& c : changes)
    if (c.kind == ColumnChange::Kind::kAdd && c.fill) fills.push_back({to.FieldIndex(c.field.name), &c.fill});
  const std::string fpt_target = !t_->memo_path().empty() ? t_->memo_path()
                                                           : platform::StripExtension(t_->path()) + ".fpt";
  memo_.kind = ChooseMemo(to.has_memo_fields(), mapper.writes_memo());
  staged_fpt_ = StagedPath(fpt_target);
  std::unique_ptr<MemoFile> memo_out;
  RETURN_IF_ERROR(StageMemo(&memo_out));

  std::unique_ptr<File> out;
  staged_dbf_ = StagedPath(t_->path());
  RETURN_IF_ERROR(env_->CreateFile(staged_dbf_, &out));
  StampToday(&to);
  to.record_count = 0;  // written at the end
  uint32_t written = 0;
  RETURN_IF_ERROR(CopyRecords(&mapper, to, fills, memo_out.get(), out.get(), &written));
  RETURN_IF_ERROR(FinishTable(written, &to, out.get()));
  if (stats_) {
    stats_->records_in = from.record_count;
    stats_->records_out = written;
  }

  swap_.installs.push_back({staged_dbf_, t_->path()});
  if (memo_.kind == MemoPlan::Kind::kFresh || memo_.kind == MemoPlan::Kind::kCopyAndAppend)
    swap_.installs.push_back({staged_fpt_, fpt_target});
  if (memo_.kind == MemoPlan::Kind::kRemove) swap_.removals.push_back(t_->memo_path());

  // The index: untouched when every tag is kept, else written anew. The
  // table and memo are made durable after it: the disk writes them out
  // while the keys are sorted.
  if (index_changes_) RETURN_IF_ERROR(StageIndex(to, out.get(), memo_out.get()));
  RETURN_IF_ERROR(out->Sync());
  if (memo_out) RETURN_IF_ERROR(memo_out->Sync());
  if (stats_) {
    for (const TagSource& ts : tags_) (ts.copy ? stats_->tags_kept : stats_->tags_rebuilt).push_back(ts.info.name);
  }
  return Status::OK();
}

// Memo handling: keep the old file where every pointer stays valid.
MemoPlan::Kind Rewriter::ChooseMemo(bool new_has_memo, bool writes_memo) const {
  if (mode_ != Mode::kAlter) return new_has_memo ? MemoPlan::Kind::kFresh : MemoPlan::Kind::kNone;
  const bool old_has_memo = t_->memo() != nullptr;
  if (!new_has_memo) return old_has_memo ? MemoPlan::Kind::kRemove : MemoPlan::Kind::kNone;
  if (!old_has_memo) return MemoPlan::Kind::kFresh;
  return writes_memo ? MemoPlan::Kind::kCopyAndAppend : MemoPlan::Kind::kKeep;
}

// The staged memo file the records write into, where the plan has one;
// a copy to append to keeps the old texts at their blocks.
Status Rewriter::StageMemo(std::unique_ptr<MemoFile>* memo_out) {
  if (memo_.kind == MemoPlan::Kind::kFresh) {
    uint32_t bs = t_->memo() ? t_->memo()->block_size() : 64;
    ASSIGN_OR_RETURN(*memo_out, MemoFile::Create(env_, staged_fpt_, bs));
  } else if (memo_.kind == MemoPlan::Kind::kCopyAndAppend) {
    RETURN_IF_ERROR(t_->memo()->CopyTo(env_, staged_fpt_));
    ASSIGN_OR_RETURN(*memo_out, MemoFile::Open(env_, staged_fpt_, Access::kReadWrite, Share::kExclusive));
  }
  return Status::OK();
}

// Streams the records into `out` after its header, in chunks, and ends
// them with the end mark; the header is written last, by FinishTable.
Status Rewriter::CopyRecords(RecordMapper* mapper, const DbfHeader& to, const std::vector<Filled>& fills,
                             MemoFile* memo_out, File* out, uint32_t* written) {
  const DbfHeader& from = t_->header();
  // A fill reads the memo texts of the new record where the new table will.
  MemoReader* memo_now = memo_out;
  if (memo_now == nullptr && memo_.kind == MemoPlan::Kind::kKeep) memo_now = t_->memo();
  uint64_t pos = to.header_length;
  // Where the file system allows, a full chunk is written on a thread of
  // its own while the next one is made; the other buffer is the one
  // written before, taken back once that write has ended.
  std::string bufs[2];
  for (std::string& b : bufs) b.reserve(kChunkBytes + to.record_length);
  std::string* buf = &bufs[0];
  std::string chunk;
  std::string rec;
  const bool behind = env_->ConcurrentFiles();
  std::future<Status> writing;  // after the buffers: waited for before they go
  auto write = [&]() -> Status {
    if (writing.valid()) RETURN_IF_ERROR(writing.get());
    const uint64_t at = pos;
    pos += buf->size();
    const std::string* full = buf;
    writing = platform::StartOnThread(behind, [out, at, full] { return out->WriteAt(at, full->data(), full->size()); });
    if (writing.valid()) {
      buf = buf == &bufs[0] ? &bufs[1] : &bufs[0];
      buf->clear();
      return Status::OK();
    }
    Status st = out->WriteAt(at, buf->data(), buf->size());  // no thread: written here
    buf->clear();
    return st;
  };
  const bool in_place = mapper->copies_only() && fills.empty() && !(mode_ == Mode::kPack && memo_out);
  uint32_t count = mode_ == Mode::kZap ? 0 : from.record_count;
  const uint32_t per_chunk = std::max<uint32_t>(1, static_cast<uint32_t>(kChunkBytes / from.record_length));
  for (uint32_t first = 1; first <= count; first += per_chunk) {
    uint32_t n = std::min(per_chunk, count - first + 1);
    RETURN_IF_ERROR(t_->ReadRecords(first, n, &chunk));
    for (uint32_t k = 0; k < n; ++k) {
      std::string_view r(chunk.data() + static_cast<size_t>(k) * from.record_length, from.record_length);
      if (mode_ == Mode::kPack && r[0] == kDeletedMark) continue;
      if (in_place) {
        mapper->AppendCopy(r, buf);
        ++*written;
        if (buf->size() >= kChunkBytes) RETURN_IF_ERROR(write());
        continue;
      }
      RETURN_IF_ERROR(mapper->Map(r, first + k, t_->memo(), memo_out, &rec));
      for (const Filled& f : fills) {
        if (f.field < 0) return Status::Error(ErrorCode::kInternal, "a filled column is missing from the new layout");
        RETURN_IF_ERROR((*f.fill)(RecordView{&to, rec, memo_now, first + k}, f.field, &rec));
      }
      if (mode_ == Mode::kPack && memo_out) RETURN_IF_ERROR(CarryMemoTexts(to, first + k, memo_out, &rec));
      *buf += rec;
      ++*written;
      if (buf->size() >= kChunkBytes) RETURN_IF_ERROR(write());
    }
  }
  buf->push_back(kEofMarker);
  RETURN_IF_ERROR(write());
  return writing.valid() ? writing.get() : Status::OK();
}

// Packing compacts the memo file: the texts of a kept record move to the
// new file and its pointers follow them.
Status Rewriter::CarryMemoTexts(const DbfHeader& to, uint32_t recno, MemoFile* memo_out, std::string* rec) {
  for (size_t i = 0; i < to.fields.size(); ++i) {
    if (!to.fields[i].is_memo()) continue;
    uint32_t block = MemoPointer(to, static_cast<int>(i), *rec);
    if (block == 0) continue;
    uint32_t type = 1;
    std::string text;
    RETURN_IF_ERROR(t_->memo()->ReadBlock(block, &type, &text).WithContext("record " + std::to_string(recno)));
    ASSIGN_OR_RETURN(uint32_t nb, memo_out->Append(text, type));
    SetMemoPointer(to, static_cast<int>(i), nb, rec);
  }
  return Status::OK();
}

// The header goes in once the records are all there, with their count.
// The staged files are synced once the index is built too, so the swap
// installs whole files.
Status Rewriter::FinishTable(uint32_t written, DbfHeader* to, File* out) {
  const uint64_t size = static_cast<uint64_t>(to->header_length) + static_cast<uint64_t>(written) * to->record_length + 1;
  if (size > 0x7FFFFFFFull)
    return Status::Error(ErrorCode::kLimit, TableName(t_->path()) + ": the new table would pass 2 GB");
  to->record_count = written;
  if (!tags_.empty())
    to->table_flags |= kFlagHasCdx;
  else
    to->table_flags &= static_cast<uint8_t>(~kFlagHasCdx);
  std::string header = SerializeHeader(*to);
  return out->WriteAt(0, header.data(), header.size());
}

// The new index, its keys read from the staged table and memo file.
Status Rewriter::StageIndex(const DbfHeader& to, File* out, MemoFile* memo_out) {
  staged_cdx_ = StagedPath(t_->cdx_path());
  MemoReader* memo_reader = nullptr;
  if (memo_out) {
    memo_reader = memo_out;
  } else if (memo_.kind == MemoPlan::Kind::kKeep) {
    memo_reader = t_->memo();
  }
  RETURN_IF_ERROR(WriteIndexFile(env_, staged_cdx_, t_->index(), tags_, out, to, memo_reader));
  swap_.installs.push_back({staged_cdx_, t_->cdx_path()});
  return Status::OK();
}

Status Rewriter::Reopen() {
  OpenOptions o;
  o.mode = OpenMode::kExclusive;
  o.skip_deleted = t_->skip_deleted();
  std::string path = t_->path();
  auto reopened = Table::Open(env_, path, o);
  if (!reopened.ok()) return reopened.status().WithContext("reopening " + TableName(path));
  *slot_ = std::move(reopened).value();
  return Status::OK();
}

Status Rewriter::Run(const Plan& plan, const std::vector<ColumnChange>& changes) {
  const std::string table = TableName(t_->path());
  if (t_->mode() != OpenMode::kExclusive || t_->read_only())
    return platform::InUse(table + " must be open exclusively to change its structure");
  if (!t_->header().container().empty())
    return platform::Unsupported(table + " belongs to the database container " + t_->header().container() +
                                 "; only free tables can be restructured");
  RETURN_IF_ERROR(t_->Flush());
  RETURN_IF_ERROR(PlanTags(changes));
  auto commit = SwapCommit::Reserve(env_, t_->path());
  if (!commit.ok()) return commit.status();
  Status st = StageRecords(plan, changes);
  if (st.ok() && before_swap_ != nullptr && *before_swap_) st = (*before_swap_)();
  if (!st.ok()) {
    commit->Abandon(swap_);
    for (const std::string& p : {staged_dbf_, staged_fpt_, staged_cdx_})
      if (!p.empty() && env_->FileExists(p)) env_->RemoveFile(p).IgnoreError();
    return st;
  }
  // Our own handles go first: the swap checks nobody else holds the files.
  std::string path = t_->path();
  st = t_->Detach();
  if (st.ok()) st = commit->Commit(swap_);
  else commit->Abandon(swap_);
  Status reopened = Reopen();
  if (!st.ok()) return st;
  return reopened;
}

}  // namespace

std::string ColumnChange::Describe() const {
  switch (kind) {
    case Kind::kAdd: return "add column " + field.name;
    case Kind::kDrop: return "drop column " + name;
    case Kind::kAlter: return "change column " + name;
    case Kind::kRename: return "rename column " + name + " to " + new_name;
  }
  return "";
}

Status CheckChanges(const DbfHeader& header, const std::vector<ColumnChange>& changes, DbfHeader* result,
                    const std::string& table, std::string* note) {
  Plan plan;
  RETURN_IF_ERROR(BuildPlan(header, changes, table, &plan));
  if (result) *result = plan.header;
  if (note) *note = plan.note;
  return Status::OK();
}

Status AlterTable(std::unique_ptr<Table>* table, const std::vector<ColumnChange>& changes,
                  RestructureStats* stats, const std::function<Status()>& before_swap) {
  Plan plan;
  RETURN_IF_ERROR(BuildPlan((*table)->header(), changes, TableName((*table)->path()), &plan));
  Rewriter r(table, Mode::kAlter, stats, &before_swap);
  RETURN_IF_ERROR(r.Run(plan, changes));
  if (stats) stats->note = plan.note;
  return Status::OK();
}

bool AlterKeepsEveryTag(std::unique_ptr<Table>* table, const std::vector<ColumnChange>& changes) {
  Plan plan;
  if (!BuildPlan((*table)->header(), changes, TableName((*table)->path()), &plan).ok()) return false;
  Rewriter r(table, Mode::kAlter, nullptr);
  return r.KeepsTags(changes);
}

Status PackTable(std::unique_ptr<Table>* table, RestructureStats* stats) {
  Plan plan;
  RETURN_IF_ERROR(BuildPlan((*table)->header(), {}, TableName((*table)->path()), &plan));
  Rewriter r(table, Mode::kPack, stats);
  return r.Run(plan, {});
}

Status ZapTable(std::unique_ptr<Table>* table, RestructureStats* stats) {
  Plan plan;
  RETURN_IF_ERROR(BuildPlan((*table)->header(), {}, TableName((*table)->path()), &plan));
  Rewriter r(table, Mode::kZap, stats);
  return r.Run(plan, {});
}

}  // namespace xbase
