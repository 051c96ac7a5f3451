#include "xbase/cdx/cdx_index.h"

#include <algorithm>

#include "xbase/dbf/swap.h"
#include "xbase/dbf/table.h"

namespace xbase {

using platform::ErrorCode;

namespace {

// In-place changes a table held exclusively takes before its tags are
// rebuilt in bulk instead: a bulk build costs about as much as this many
// single changes.

Status NotOpen(const std::string& path) {
  return Status::Error(ErrorCode::kInternal, path + ": the index could not be reopened after a rebuild");
}

}  // namespace

// ---------------------------------------------------------------- order

// Walks one tag in its direction: a descending tag's keys are stored
// ascending, so its First is the stored Last, its Next the stored Prev.
class CdxOrder final : public OrderCursor {
 public:
  CdxOrder(CdxIndex* ix, size_t tag) : ix_(ix), tag_(tag) {}

  Result<uint32_t> First() override { return Move(desc() ? &CdxCursor::Last : &CdxCursor::First); }
  Result<uint32_t> Last() override { return Move(desc() ? &CdxCursor::First : &CdxCursor::Last); }
  Result<uint32_t> Next() override { return Move(desc() ? &CdxCursor::Prev : &CdxCursor::Next); }
  Result<uint32_t> Prev() override { return Move(desc() ? &CdxCursor::Next : &CdxCursor::Prev); }

  Result<uint32_t> Seek(std::string_view key, bool partial) override {
    RETURN_IF_ERROR(Ready());
    if (!desc()) {
      ASSIGN_OR_RETURN(bool found, cur_->Find(key, partial));
      if (found) return cur_->recno();
      cur_->Park(true);
      return 0;
    }
    // Descending: the last stored pair at or below the key (or below
    // every key that begins with it), found from just above.
    const CdxTag& t = ix_->file_->tag(static_cast<int>(tag_));
    const size_t kl = t.header.key_length;
    std::string probe(key.substr(0, std::min(key.size(), kl)));
    const size_t given = probe.size();
    probe.resize(kl, partial ? '\xFF' : t.fill);
    ASSIGN_OR_RETURN(bool on, cur_->Seek(probe, 0xFFFFFFFF));
    (void)on;
    ASSIGN_OR_RETURN(bool back, cur_->Prev());
    bool match = back && (partial ? cur_->key().substr(0, given) == probe.substr(0, given)
                                  : cur_->key() == probe);
    if (match) return cur_->recno();
    cur_->Park(false);
    return 0;
  }

  Status Position(uint32_t recno, std::string_view record) override {
    RETURN_IF_ERROR(Ready());
    const CdxTagState& s = ix_->states_[tag_];
    if (s.info.buildable) {
      RecordView v{&ix_->table_->header(), record, ix_->table_->memo(), recno};
      std::string key;
      RETURN_IF_ERROR(MakeKey(s.key, s.format, v, &key));
      return cur_->Seek(key, recno).status();
    }
    // Without the key: look for the record.
    ASSIGN_OR_RETURN(bool on, cur_->First());
    while (on && cur_->recno() != recno) {
      ASSIGN_OR_RETURN(on, cur_->Next());
    }
    return Status::OK();
  }

  std::string_view CurrentKey() const override {
    return cur_ && cur_->on_key() && epoch_ == ix_->epoch_ ? cur_->key() : std::string_view();
  }
  const KeyFormat& format() const override { return ix_->states_[tag_].format; }
  Status SearchKey(const Value& v, bool partial, std::string* out) const override {
    return EncodeSearchKey(format(), v, partial, out);
  }
  bool descending() const override { return desc(); }

 private:
  bool desc() const { return ix_->states_[tag_].info.descending; }

  // Rebuilds deferred tags, and after a swap finds the cursor's pair again
  // in the new file.
  Status Ready() {
    RETURN_IF_ERROR(ix_->CatchUp());
    if (!ix_->file_) return NotOpen(ix_->path_);
    if (cur_ && epoch_ == ix_->epoch_) return Status::OK();
    bool on = cur_ && cur_->on_key(), after = cur_ && cur_->after_last();
    std::string key = on ? std::string(cur_->key()) : std::string();
    uint32_t recno = on ? cur_->recno() : 0;
    cur_ = ix_->file_->NewCursor(static_cast<int>(tag_));
    epoch_ = ix_->epoch_;
    if (on) return cur_->Seek(key, recno).status();
    if (after) cur_->Park(true);
    return Status::OK();
  }

  Result<uint32_t> Move(Result<bool> (CdxCursor::*step)()) {
    RETURN_IF_ERROR(Ready());
    ASSIGN_OR_RETURN(bool on, ((*cur_).*step)());
    return on ? cur_->recno() : 0;
  }

  CdxIndex* ix_;
  size_t tag_;
  std::unique_ptr<CdxCursor> cur_;
  uint64_t epoch_ = 0;
};

// ---------------------------------------------------------------- index

CdxIndex::CdxIndex(platform::Env* env, Table* table, std::string path)
    : env_(env), table_(table), path_(std::move(path)) {}

CdxIndex::~CdxIndex() = default;

Result<std::unique_ptr<CdxIndex>> CdxIndex::Open(platform::Env* env, Table* table, const std::string& path) {
  std::unique_ptr<CdxIndex> ix(new CdxIndex(env, table, path));
  RETURN_IF_ERROR(ix->Load());
  return ix;
}

Status CdxIndex::Load() {
  CdxOpenOptions o;
  o.writable = !table_->read_only();
  o.shared = table_->mode() == OpenMode::kShared;
  o.view = table_->read_view();
  ASSIGN_OR_RETURN(file_, CdxFile::Open(env_, path_, o));
  alias_ = table_->base_name();
  states_.clear();
  infos_.clear();
  for (size_t i = 0; i < file_->tag_count(); ++i) {
    states_.push_back(AnalyzeTag(file_->tag(static_cast<int>(i)), table_->header(), alias_));
    file_->SetFill(static_cast<int>(i), states_.back().format.fill());
    infos_.push_back(states_.back().info);
  }
  return Status::OK();
}

std::string CdxIndex::TableName() const { return platform::BaseName(table_->path()); }

bool CdxIndex::Touches(const CdxTagState& s, const RecordView& before, const RecordView& after) const {
  if (s.uses_deleted && before.deleted() != after.deleted()) return true;
  const DbfHeader& h = *after.header;
  for (int f : s.used_fields)
    if (FieldBytes(h, f, before.bytes) != FieldBytes(h, f, after.bytes)) return true;
  return false;
}

Status CdxIndex::OnAppend(const RecordView& rec) { return Apply(nullptr, rec); }

Status CdxIndex::OnChange(const RecordView& before, const RecordView& after) {
  return Apply(&before, after);
}

Status CdxIndex::CheckChange(const RecordView* before, const RecordView& after) {
  if (!file_) return NotOpen(path_);
  for (const CdxTagState& s : states_) {
    if (s.info.buildable || (before && !Touches(s, *before, after))) continue;
    return platform::Unsupported(TableName() + ": tag " + s.info.name + " cannot follow this change (" +
                                 s.info.why_not_buildable + "); record " + std::to_string(after.recno) +
                                 " is left as it was");
  }
  return Status::OK();
}

Status CdxIndex::Apply(const RecordView* before, const RecordView& after) {
  RETURN_IF_ERROR(CheckChange(before, after));
  const uint32_t recno = after.recno;
  if (stale_) return Status::OK();
  struct Work {
    size_t tag;
    bool had = false, has = false;
    std::string old_key, new_key;
  };
  std::vector<Work> work;
  for (size_t i = 0; i < states_.size(); ++i) {
    const CdxTagState& s = states_[i];
    if (!s.info.buildable) continue;
    auto where = [&] { return TableName() + ": tag " + s.info.name + ": record " + std::to_string(recno); };
    Work w;
    w.tag = i;
    if (before) {
      Status st = s.KeyOf(*before, &w.had, &w.old_key);
      if (!st.ok()) return st.WithContext(where());
    }
    Status st = s.KeyOf(after, &w.has, &w.new_key);
    if (!st.ok()) return st.WithContext(where());
    if (w.had == w.has && (!w.had || w.old_key == w.new_key)) continue;
    work.push_back(std::move(w));
  }
  if (work.empty()) return Status::OK();
  // The record (and a grown count) first: a crash between the two then
  // leaves a key missing, never a key for a record that is not there.
  RETURN_IF_ERROR(table_->WriteBehind());
  RETURN_IF_ERROR(file_->Lock());
  Status st;
  size_t done = 0;
  bool removed = false;  // the old key of work[done], when it failed
  for (; done < work.size(); ++done) {
    const Work& w = work[done];
    removed = false;
    if (w.had) {
      st = Remove(w.tag, w.old_key, recno);
      if (!st.ok()) break;
      removed = true;
    }
    if (w.has) st = Insert(w.tag, w.new_key, recno);
    if (!st.ok()) break;
  }
  // A change refused for want of room is taken back: a key removed goes
  // back where it was, which needs no new page, and the record's keys are
  // its old ones again. Its caller puts the record back, or takes back a
  // record appended to a table held exclusively.
  if (!st.ok() && st.no_room() && (before || table_->mode() == OpenMode::kExclusive)) {
    Status back;
    if (removed) back = Insert(work[done].tag, work[done].old_key, recno);
    for (size_t i = done; back.ok() && i-- > 0;) {
      const Work& w = work[i];
      if (w.has) back = Remove(w.tag, w.new_key, recno);
      if (back.ok() && w.had) back = Insert(w.tag, w.old_key, recno);
    }
    if (!back.ok())
      st = platform::Corrupt(st.message() + " (the keys of record " + std::to_string(recno) +
                             " could not be put back: " + back.message() + "; the index needs a rebuild)");
  }
  Status u = file_->Unlock();
  ++changes_;
  // Deferring to a rebuild at Flush is only for callers that ask for it: a
  // crash before the rebuild would leave the index behind the records.
  if (defer_after_ && table_->mode() == OpenMode::kExclusive && changes_ >= defer_after_) stale_ = true;
  return st.ok() ? u : st;
}

Status CdxIndex::Insert(size_t tag, const std::string& key, uint32_t recno) {
  const int t = static_cast<int>(tag);
  if (!states_[tag].info.unique) return file_->Insert(t, key, recno);
  auto c = file_->NewCursor(t);
  ASSIGN_OR_RETURN(bool found, c->Find(key, false));
  if (found) {
    uint32_t holder = c->recno();
    if (holder <= recno) return Status::OK();
    RETURN_IF_ERROR(file_->Remove(t, key, holder));
  }
  return file_->Insert(t, key, recno);
}

Status CdxIndex::Remove(size_t tag, const std::string& key, uint32_t recno) {
  const int t = static_cast<int>(tag);
  Status st = file_->Remove(t, key, recno);
  if (!states_[tag].info.unique) {
    if (st.code() == ErrorCode::kNotFound)
      return platform::Corrupt(file_->Where(t) + ": the key of record " + std::to_string(recno) +
                               " is missing; the index needs a rebuild");
    return st;
  }
  if (st.code() == ErrorCode::kNotFound) return Status::OK();  // another record holds the key
  RETURN_IF_ERROR(st);
  ASSIGN_OR_RETURN(uint32_t next, LowestWithKey(tag, key, recno));
  return next ? file_->Insert(t, key, next) : Status::OK();
}

// The first record (but `except`) whose key is `key`: a unique tag's next
// holder. A search of the whole table, which unique tags make rare.
Result<uint32_t> CdxIndex::LowestWithKey(size_t tag, const std::string& key, uint32_t except) {
  const CdxTagState& s = states_[tag];
  std::string bytes, k;
  for (uint32_t r = 1; r <= table_->record_count(); ++r) {
    if (r == except) continue;
    RETURN_IF_ERROR(table_->ReadRecord(r, &bytes));
    RecordView v{&table_->header(), bytes, table_->memo(), r};
    bool in = false;
    RETURN_IF_ERROR(s.KeyOf(v, &in, &k));
    if (in && k == key) return r;
  }
  return 0u;
}

Status CdxIndex::CatchUp() {
  if (!stale_) return Status::OK();
  if (!file_) return NotOpen(path_);
  ASSIGN_OR_RETURN(std::vector<CdxTagJob> jobs, RebuildJobs(infos_, table_->header(), alias_));
  const std::string staged = StagedPath(path_);
  auto records = TableRecords(table_);
  RETURN_IF_ERROR(WriteCdxFile(env_, staged, file_.get(), jobs, records.get()));
  Result<SwapCommit> swap = SwapCommit::Reserve(env_, table_->path());
  if (!swap.ok()) {
    env_->RemoveFile(staged).IgnoreError();
    return swap.status();
  }
  file_.reset();
  Status st = swap->Commit({{{staged, path_}}, {}});
  Status reopened = Load();
  ++epoch_;
  RETURN_IF_ERROR(st);
  RETURN_IF_ERROR(reopened);
  stale_ = false;
  changes_ = 0;
  return Status::OK();
}

Status CdxIndex::Flush() {
  RETURN_IF_ERROR(WriteOut());
  return file_->writable() ? file_->Sync() : Status::OK();
}

Status CdxIndex::WriteOut() {
  if (!file_) return NotOpen(path_);
  if (!file_->writable()) return Status::OK();
  return CatchUp();
}

Result<std::unique_ptr<OrderCursor>> CdxIndex::OpenOrder(std::string_view tag) {
  if (!file_) return NotOpen(path_);
  int i = file_->FindTag(tag);
  if (i < 0)
    return platform::NotFound(TableName() + ": tag " + std::string(tag) + " does not exist in " + path_);
  if (states_[static_cast<size_t>(i)].info.signature == cdx::kSigBitmap)
    return platform::Unsupported(TableName() + ": tag " + std::string(tag) + " is a bitmap tag; it gives no order");
  return std::unique_ptr<OrderCursor>(new CdxOrder(this, static_cast<size_t>(i)));
}

Result<std::unique_ptr<IndexSet>> OpenStructuralIndex(platform::Env* env, Table* table,
                                                      const std::string& cdx_path) {
  ASSIGN_OR_RETURN(auto ix, CdxIndex::Open(env, table, cdx_path));
  return std::unique_ptr<IndexSet>(std::move(ix));
}

}  // namespace xbase
