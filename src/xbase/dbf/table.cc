#include "xbase/dbf/table.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cstring>

#include "platform/env_wrapper.h"
#include "xbase/base/bytes.h"
#include "xbase/base/codepage.h"
#include "xbase/base/lock_bytes.h"
#include "xbase/dbf/buffered_file.h"
#include "xbase/dbf/swap.h"

namespace xbase {

using platform::Access;
using platform::Corrupt;
using platform::Env;
using platform::ErrorCode;
using platform::File;
using platform::Share;

namespace {

// The companion file of a table (".fpt", ".cdx"), as it is named on disk.
std::string Companion(Env* env, const std::string& dbf, const std::string& ext) {
  std::string want = platform::StripExtension(dbf) + ext;
  auto found = platform::FindIgnoringCase(env, want);
  return found.ok() ? *found : want;
}

// The way out of a lost or damaged structural index, with the
// installation's own table tool, named in every message that reports one.
std::string IndexWayOut(const std::string& table) {
  return "; `dbftool detach-index " + table + "` lets the table open without it, then `dbftool index` makes the tags again";
}

// A shared read-only table's record cache: small blocks, since seeks may
// land anywhere, and a cache dropped with every view.
constexpr size_t kViewBlockSize = 4096;
constexpr size_t kViewBlocks = 64;

std::atomic<uint64_t> next_serial{1};  // tables are opened on several threads

}  // namespace

Table::Table(Env* env, std::string path, const OpenOptions& options)
    : env_(env),
      serial_(next_serial.fetch_add(1, std::memory_order_relaxed)),
      path_(std::move(path)),
      options_(options) {}

Table::~Table() {
  if (!closed_) Close().IgnoreError();
}

Result<std::unique_ptr<Table>> Table::Open(Env* env, const std::string& path,
                                           const OpenOptions& options) {
  std::string p = WithDbfExtension(path);
  auto found = platform::FindIgnoringCase(env, p);
  if (found.ok()) p = *found;
  RETURN_IF_ERROR(RecoverSwap(env, p));
  std::unique_ptr<Table> t(new Table(env, p, options));
  RETURN_IF_ERROR(t->Load());
  return t;
}

Status Table::Load() {
  Access access = options_.read_only ? Access::kRead : Access::kReadWrite;
  Share share = options_.mode == OpenMode::kExclusive ? Share::kExclusive : Share::kShared;
  Status st = env_->OpenFile(path_, access, share, &file_);
  if (!st.ok()) {
    if (st.code() == ErrorCode::kInUse)
      return platform::InUse("table " + path_ + " is in use by another program");
    if (st.code() == ErrorCode::kNotFound) return platform::NotFound("table " + path_ + " does not exist");
    return st;
  }
  // Nobody else sees a table held exclusively: its records are read and
  // written through a cache, so a record loop makes few system calls.
  if (options_.mode == OpenMode::kExclusive) file_ = std::make_unique<BufferedFile>(std::move(file_));
  if (options_.mode == OpenMode::kShared && options_.read_only) view_ = std::make_unique<ReadView>(options_.clock);
  uint64_t size = 0;
  RETURN_IF_ERROR(file_->Size(&size));
  char first[32];
  size_t got = 0;
  RETURN_IF_ERROR(file_->ReadAt(0, first, sizeof first, &got));
  if (got < 32)
    return Status::Error(ErrorCode::kNotATable, path_ + ": not a table (file too short)");
  uint16_t hlen = GetU16LE(std::string_view(first, 32), 8);
  std::string hbytes(std::max<size_t>(hlen, 32), '\0');
  RETURN_IF_ERROR(file_->ReadAt(0, hbytes.data(), hbytes.size(), &got));
  hbytes.resize(got);
  ASSIGN_OR_RETURN(header_, ParseHeader(hbytes, path_));
  names_ = FieldNameIndex(header_.fields);
  blank_ = BlankRecord(header_);
  RETURN_IF_ERROR(CheckFileSize(header_, size, path_));

  if (header_.has_memo_fields() || (header_.table_flags & kFlagHasMemo)) {
    if (header_.dialect() == Dialect::kPlain && header_.has_memo_fields())
      return Corrupt(path_ + ": memo fields in a table of a kind that has no memo file");
    memo_path_ = Companion(env_, path_, ".fpt");
    auto m = MemoFile::Open(env_, memo_path_, access, share);
    if (!m.ok()) {
      if (m.status().code() == ErrorCode::kNotFound)
        return platform::NotFound(path_ + ": its memo file " + memo_path_ + " is missing");
      if (m.status().code() == ErrorCode::kInUse)
        return platform::InUse("table " + path_ + " is in use by another program");
      return m.status();
    }
    memo_ = std::move(m).value();
  }
  cdx_path_ = Companion(env_, path_, ".cdx");
  if (!options_.open_index && !options_.read_only)
    return platform::InvalidArgument(path_ + ": a table opened without its index can only be read");
  if ((header_.table_flags & kFlagHasCdx) && options_.open_index) {
    if (!env_->FileExists(cdx_path_))
      return platform::NotFound(path_ + ": its index file " + cdx_path_ + " is missing" + IndexWayOut(path_));
    auto ix = OpenStructuralIndex(env_, this, cdx_path_);
    if (!ix.ok()) {
      if (ix.status().code() == ErrorCode::kInUse)
        return platform::InUse("table " + path_ + " is in use by another program");
      return Status::Error(ix.status().code(), ix.status().message() + IndexWayOut(path_));
    }
    index_ = std::move(ix).value();
  }
  return GoTop();
}

std::string Table::base_name() const {
  return platform::AsciiLower(platform::BaseName(platform::StripExtension(path_)));
}

int Table::codepage() const { return CodePageFromMark(header_.codepage); }

bool Table::deleted() const { return !eof_ && !current_.empty() && current_[0] == kDeletedMark; }

RecordView Table::view() const {
  RecordView v;
  v.header = &header_;
  v.bytes = current_;
  v.memo = memo_.get();
  v.recno = eof_ ? 0 : recno_;
  return v;
}

// ---- locks ---------------------------------------------------------------

uint64_t Table::HeaderLockOffset() const {
  return (header_.table_flags & kFlagHasCdx) ? locks::kIndexedTableHeader : locks::kPlainTableBase;
}

uint64_t Table::RecordLockOffset(uint32_t recno) const {
  if (header_.table_flags & kFlagHasCdx) return locks::kIndexedTableHeader - recno;
  return locks::kPlainTableBase + header_.DataOffset(recno);
}

Status Table::LockHeader() {
  Status st = file_->Lock(HeaderLockOffset(), 1);
  if (st.code() == ErrorCode::kLocked)
    return Status::Error(ErrorCode::kLocked, path_ + ": the table is locked by another user");
  return st;
}

void Table::UnlockHeader() { file_->Unlock(HeaderLockOffset(), 1).IgnoreError(); }

Status Table::LockRecord(uint32_t recno) {
  Status st = file_->Lock(RecordLockOffset(recno), 1);
  if (st.code() == ErrorCode::kLocked)
    return Status::Error(ErrorCode::kLocked, path_ + ": record " + std::to_string(recno) +
                                                 " is in use by another user");
  return st;
}

void Table::UnlockRecord(uint32_t recno) { file_->Unlock(RecordLockOffset(recno), 1).IgnoreError(); }

namespace {

// The whole-table range: every record's lock byte, not the header's.
void AllRange(bool cdx, uint64_t* offset, uint64_t* length) {
  if (cdx) {
    *offset = locks::kIndexedTableHeader - 0x07FFFFFF;
    *length = 0x07FFFFFF;
  } else {
    *offset = locks::kPlainTableBase + 1;
    *length = 0x3FFFFFFD;
  }
}

}  // namespace

Status Table::LockAll() {
  if (sole_writer()) return Status::OK();
  if (options_.read_only) return platform::IoError(path_ + " is open for reading only");
  RETURN_IF_ERROR(StoreCurrent());
  // The header too, so that nobody appends meanwhile: an append takes only
  // the header lock.
  RETURN_IF_ERROR(LockHeader());
  uint64_t offset = 0, length = 0;
  AllRange(header_.table_flags & kFlagHasCdx, &offset, &length);
  Status st = file_->Lock(offset, length);
  if (!st.ok()) {
    UnlockHeader();
    if (st.code() == ErrorCode::kLocked)
      return Status::Error(ErrorCode::kLocked, path_ + ": a record is in use by another user");
    return st;
  }
  all_locked_ = true;
  file_ = std::make_unique<BufferedFile>(std::move(file_));
  if (!eof_) {
    st = LoadRecord(recno_);
    if (!st.ok()) {
      UnlockAll().IgnoreError();
      return st;
    }
  }
  return Status::OK();
}

bool Table::TryLockAll() {
  return !sole_writer() && !options_.read_only && LockAll().ok();
}

BufferedFile* Table::cache() const { return static_cast<BufferedFile*>(file_.get()); }

Status Table::UnlockAll() {
  if (!all_locked_) return Status::OK();
  RETURN_IF_ERROR(StoreCurrent());
  RETURN_IF_ERROR(cache()->Flush());
  file_ = cache()->Release();
  all_locked_ = false;
  uint64_t offset = 0, length = 0;
  AllRange(header_.table_flags & kFlagHasCdx, &offset, &length);
  file_->Unlock(offset, length).IgnoreError();
  UnlockHeader();
  return Status::OK();
}

Status Table::RefreshCount() {
  if (options_.mode == OpenMode::kExclusive) return Status::OK();
  char b[8];
  RETURN_IF_ERROR(file_->ReadExactly(4, b, 4));
  uint32_t count = GetU32LE(std::string_view(b, 4), 0);
  uint64_t size = 0;
  RETURN_IF_ERROR(file_->Size(&size));
  if (header_.header_length + static_cast<uint64_t>(count) * header_.record_length > size)
    return Corrupt(path_ + ": the header says " + std::to_string(count) +
                   " records but the file is shorter");
  // Records appended meanwhile lie beyond what the cache knows of the file.
  if (count != header_.record_count) view_records_.reset();
  header_.record_count = count;
  return Status::OK();
}

// ---- records -------------------------------------------------------------

Status Table::ReadRecord(uint32_t recno, std::string* out) {
  if (recno < 1 || recno > header_.record_count)
    return Status::Error(ErrorCode::kEndOfFile, path_ + ": no record " + std::to_string(recno));
  if (recno == recno_ && !eof_ && !current_.empty() && options_.mode == OpenMode::kExclusive) {
    *out = current_;
    return Status::OK();
  }
  out->resize(header_.record_length);
  return file_->ReadExactly(header_.DataOffset(recno), out->data(), out->size());
}

Status Table::ReadRecords(uint32_t first, uint32_t count, std::string* out) {
  if (count == 0) {
    out->clear();
    return Status::OK();
  }
  if (first < 1 || first + static_cast<uint64_t>(count) - 1 > header_.record_count)
    return Status::Error(ErrorCode::kEndOfFile, path_ + ": no records " + std::to_string(first) + " to " +
                                                    std::to_string(first + count - 1));
  RETURN_IF_ERROR(StoreCurrent());
  out->resize(static_cast<size_t>(count) * header_.record_length);
  return file_->ReadExactly(header_.DataOffset(first), out->data(), out->size());
}

File* Table::RecordSource() {
  if (!view_) return file_.get();
  const ReadView::Stamp now = view_->RecordStamp();
  if (!view_records_ || !(now == view_records_of_)) {
    // The table keeps its file: the cache is in front of it and must not close it.
    view_records_ =
        std::make_unique<BufferedFile>(std::make_unique<platform::FileWrapper>(file_.get()), kViewBlockSize, kViewBlocks);
    view_records_of_ = now;
  }
  return view_records_.get();
}

Status Table::LoadRecord(uint32_t recno) {
  current_.resize(header_.record_length);
  RETURN_IF_ERROR(
      RecordSource()->ReadExactly(header_.DataOffset(recno), current_.data(), current_.size()));
  original_ = current_;
  recno_ = recno;
  eof_ = false;
  bof_ = false;
  dirty_ = false;
  return Status::OK();
}

Status Table::WriteRecordBytes(uint32_t recno, const std::string& bytes) {
  if (options_.read_only) return platform::IoError(path_ + " is open for reading only");
  return file_->WriteAt(header_.DataOffset(recno), bytes.data(), bytes.size());
}

Status Table::IndexPendingAppend() {
  if (!appended_) return Status::OK();
  appended_ = false;
  if (!index_) return Status::OK();
  RecordView v{&header_, original_, memo_.get(), recno_};
  Status st = index_->OnAppend(v);
  return st.ok() ? st : RefusedKeys(recno_, st);
}

Status Table::RefusedKeys(uint32_t recno, Status refused) {
  if (!refused.no_room() || options_.mode != OpenMode::kExclusive || recno != header_.record_count) return refused;
  header_.record_count = recno - 1;
  header_dirty_ = true;
  Status st = WriteHeaderIfDirty();
  if (st.ok()) st = file_->Truncate(header_.DataEnd() + 1);
  if (!st.ok()) {
    // The index has none of its keys; the count on disk may still cover it.
    return Status::NoRoom(refused.message() + " (record " + std::to_string(recno) +
                          " could not be taken back and has no keys: " + st.message() + ")");
  }
  ParkAfterLast();
  return refused;
}

// The index is asked first, so a change it cannot follow is refused with
// the record and the keys as they were. A record appended (no `before`)
// gets its keys later, in IndexPendingAppend.
Status Table::WriteChanged(const std::string* before, const std::string& after) {
  RecordView a{&header_, after, memo_.get(), recno_};
  if (before == nullptr) {
    if (index_) RETURN_IF_ERROR(index_->CheckChange(nullptr, a));
    return WriteRecordBytes(recno_, after);
  }
  RecordView b{&header_, *before, memo_.get(), recno_};
  if (index_) RETURN_IF_ERROR(index_->CheckChange(&b, a));
  RETURN_IF_ERROR(WriteRecordBytes(recno_, after));
  if (!index_) return Status::OK();
  Status st = index_->OnChange(b, a);
  // Refused for want of room, the index keeps the record's old keys; the
  // record goes back to what they show.
  if (st.no_room()) {
    Status back = WriteRecordBytes(recno_, *before);
    if (!back.ok())
      return Status::Error(back.code(), st.message() + " (record " + std::to_string(recno_) +
                                            " keeps a change its keys do not show: " + back.message() + ")");
  }
  return st;
}

Status Table::StoreCurrent() {
  if (appended_ && (!dirty_ || eof_)) return IndexPendingAppend();
  if (!dirty_ || eof_) return Status::OK();
  if (appended_) {
    // A record appended to an exclusive table gets its keys once, when it
    // is complete.
    RETURN_IF_ERROR(WriteChanged(nullptr, current_));
    original_ = current_;
    dirty_ = false;
    return IndexPendingAppend();
  }
  // Shared: lock, make sure nobody changed the record since we read it,
  // write, update the index, unlock. Held exclusively or under the
  // whole-table lock, nobody can have.
  const bool lock = !sole_writer();
  Status st;
  if (lock) {
    RETURN_IF_ERROR(LockRecord(recno_));
    std::string disk(original_.size(), '\0');
    st = file_->ReadExactly(header_.DataOffset(recno_), disk.data(), disk.size());
    if (st.ok() && disk != original_)
      st = Status::Error(ErrorCode::kConflict,
                         path_ + ": record " + std::to_string(recno_) +
                             " was changed by another user since it was read; the change is not saved");
  }
  if (st.ok()) st = WriteChanged(&original_, current_);
  if (lock) UnlockRecord(recno_);
  RETURN_IF_ERROR(st);
  original_ = current_;
  dirty_ = false;
  return Status::OK();
}

Status Table::Commit() { return StoreCurrent(); }

void Table::Revert() {
  current_ = original_;
  dirty_ = false;
}

// ---- navigation ----------------------------------------------------------

bool Table::Visible(const std::string& rec) const {
  return !(options_.skip_deleted && !rec.empty() && rec[0] == kDeletedMark);
}

Status Table::MoveTo(uint32_t recno) {
  RETURN_IF_ERROR(StoreCurrent());
  if (recno == 0 || recno > header_.record_count) {
    ParkAfterLast();
    return Status::OK();
  }
  return LoadRecord(recno);
}

void Table::ParkAfterLast() {
  recno_ = header_.record_count + 1;
  eof_ = true;
  current_ = blank_;
  original_ = current_;
  dirty_ = false;
}

// The record after (or before) the current one in the current order; 0
// past either end.
Result<uint32_t> Table::Adjacent(bool forward) {
  if (cursor_) return forward ? cursor_->Next() : cursor_->Prev();
  if (!forward) return recno_ - 1;
  // Other programs may have appended meanwhile.
  if (recno_ >= header_.record_count) RETURN_IF_ERROR(RefreshCount());
  return recno_ + 1;
}

Status Table::SkipDeletedForward() {
  while (!eof_ && !Visible(current_)) {
    ASSIGN_OR_RETURN(uint32_t next, Adjacent(true));
    RETURN_IF_ERROR(MoveTo(next));
  }
  return Status::OK();
}

// Moves back to a visible record; with none before, the run time leaves
// the table on its first record with bof set.
Status Table::MoveBackTo(uint32_t prev) {
  while (true) {
    if (prev == 0) {
      RETURN_IF_ERROR(GoTop());
      bof_ = true;
      return Status::OK();
    }
    RETURN_IF_ERROR(MoveTo(prev));
    if (Visible(current_)) return Status::OK();
    ASSIGN_OR_RETURN(prev, Adjacent(false));
  }
}

Status Table::GoTop() {
  RETURN_IF_ERROR(StoreCurrent());
  RETURN_IF_ERROR(RefreshCount());
  uint32_t first = header_.record_count > 0 ? 1 : 0;
  if (cursor_) {
    ASSIGN_OR_RETURN(first, cursor_->First());
  }
  RETURN_IF_ERROR(MoveTo(first));
  RETURN_IF_ERROR(SkipDeletedForward());
  bof_ = eof_;
  return Status::OK();
}

Status Table::GoBottom() {
  RETURN_IF_ERROR(StoreCurrent());
  RETURN_IF_ERROR(RefreshCount());
  uint32_t last = header_.record_count;
  if (cursor_) {
    ASSIGN_OR_RETURN(last, cursor_->Last());
  }
  RETURN_IF_ERROR(MoveTo(last));
  while (!eof_ && !Visible(current_)) {
    ASSIGN_OR_RETURN(uint32_t prev, Adjacent(false));
    RETURN_IF_ERROR(MoveTo(prev));
  }
  bof_ = eof_;
  return Status::OK();
}

Status Table::Go(uint32_t recno) {
  RETURN_IF_ERROR(StoreCurrent());
  RETURN_IF_ERROR(RefreshCount());
  if (recno < 1 || recno > header_.record_count)
    return Status::Error(ErrorCode::kEndOfFile,
                         path_ + ": record " + std::to_string(recno) + " is out of range (the table has " +
                             std::to_string(header_.record_count) + ")");
  RETURN_IF_ERROR(MoveTo(recno));
  if (cursor_) RETURN_IF_ERROR(cursor_->Position(recno_, current_));
  return Status::OK();
}

Status Table::Skip(int64_t n) {
  RETURN_IF_ERROR(StoreCurrent());
  for (int64_t i = 0; i < n && !eof_; ++i) {
    ASSIGN_OR_RETURN(uint32_t next, Adjacent(true));
    RETURN_IF_ERROR(MoveTo(next));
    RETURN_IF_ERROR(SkipDeletedForward());
    bof_ = false;
  }
  for (int64_t i = 0; i < -n && !bof_; ++i) {
    uint32_t prev = 0;
    if (eof_) {
      // Back from the end: the last record in the current order.
      if (cursor_) {
        ASSIGN_OR_RETURN(prev, cursor_->Last());
      } else {
        prev = header_.record_count;
      }
    } else {
      ASSIGN_OR_RETURN(prev, Adjacent(false));
    }
    RETURN_IF_ERROR(MoveBackTo(prev));
  }
  return Status::OK();
}

// ---- fields --------------------------------------------------------------

Result<Value> Table::Get(int field) const {
  if (field < 0 || field >= static_cast<int>(header_.fields.size()) || header_.fields[field].is_system())
    return platform::NotFound(path_ + ": no such field");
  return GetFieldValue(view(), field);
}

Result<Value> Table::Get(std::string_view name) const {
  int i = names_.Find(name);
  if (i < 0) return platform::NotFound("field " + std::string(name) + " does not exist in " + path_);
  return Get(i);
}

Status Table::Change(const std::function<Status(std::string*)>& mutate) {
  if (options_.read_only) return platform::IoError(path_ + " is open for reading only");
  if (eof_) return Status::Error(ErrorCode::kEndOfFile, path_ + ": no current record (end of file)");
  if (buffering_ == Buffering::kOptimisticTable) {
    // Held until Commit.
    RETURN_IF_ERROR(mutate(&current_));
    dirty_ = current_ != original_;
    return Status::OK();
  }
  // Unbuffered: written at once, so a failure belongs to this change. A
  // shared table's record is locked and read again first.
  if (!appended_) RETURN_IF_ERROR(StoreCurrent());
  // Under the whole-table lock the record as read is the record on disk.
  const bool shared = !sole_writer();
  if (shared) RETURN_IF_ERROR(LockRecord(recno_));
  auto finish = [&](Status st) {
    if (shared) UnlockRecord(recno_);
    return st;
  };
  if (shared) {
    Status st = file_->ReadExactly(header_.DataOffset(recno_), current_.data(), current_.size());
    if (!st.ok()) return finish(st);
    original_ = current_;
  }
  // A loop changes a field of every record: the copy reuses its room.
  std::string& changed = change_scratch_;
  changed.assign(current_);
  Status st = mutate(&changed);
  if (!st.ok() || changed == current_) return finish(st);
  if (appended_) {
    st = WriteChanged(nullptr, changed);
    if (st.ok()) current_ = original_ = changed;
    return finish(st);
  }
  st = WriteChanged(&current_, changed);
  if (st.ok()) {
    current_.swap(changed);  // the scratch keeps its room either way
    original_ = current_;
    dirty_ = false;
  }
  return finish(st);
}

Status Table::Put(int field, const Value& v) {
  if (field < 0 || field >= static_cast<int>(header_.fields.size()) || header_.fields[field].is_system())
    return platform::NotFound(path_ + ": no such field");
  const FieldDesc& f = header_.fields[field];
  if (f.is_memo() && v.type != ValueType::kChar && !v.is_null())
    return platform::InvalidArgument("data type mismatch: memo field " + f.name + " takes text");
  // A loop that changes one field of every record changes its bytes where
  // they lie, without the copy of the whole record a change goes through:
  // where the field's value is its bytes alone (no null or length bit), the
  // record is written at once, and nobody else can change it meanwhile.
  if (!f.is_memo() && !f.nullable() && f.varlen_bit < 0 && buffering_ != Buffering::kOptimisticTable &&
      !options_.read_only && !eof_ && !appended_ && sole_writer())
    return PutInPlace(field, v);
  // One capture, so that the change of every record of a loop allocates nothing.
  struct Args {
    Table* t;
    int field;
    const FieldDesc& f;
    const Value& v;
  } put{this, field, f, v};
  return Change([&put](std::string* rec) -> Status {
    Table& t = *put.t;
    if (put.f.is_memo() && !put.v.is_null()) {
      if (!t.memo_) return Corrupt(t.path_ + ": memo field without a memo file");
      uint32_t old = MemoPointer(t.header_, put.field, *rec);
      ASSIGN_OR_RETURN(uint32_t block, t.memo_->Replace(old, put.v.text));
      SetMemoPointer(t.header_, put.field, block, rec);
      return Status::OK();
    }
    return SetFieldValue(t.header_, put.field, put.v, rec);
  });
}

Status Table::PutInPlace(int field, const Value& v) {
  RETURN_IF_ERROR(StoreCurrent());
  // Stored, the record read and the record held are one: original_ is the
  // record as it was, for the index and for a failure to go back to.
  assert(current_ == original_);
  const FieldDesc& f = header_.fields[field];
  char* at = current_.data() + f.offset;
  const char* was = original_.data() + f.offset;
  Status st = SetFieldValue(header_, field, v, &current_);
  if (st.ok() && std::memcmp(at, was, f.length) == 0) return Status::OK();
  if (st.ok()) st = WriteChanged(&original_, current_);
  if (!st.ok()) {
    std::memcpy(at, was, f.length);
    return st;
  }
  std::memcpy(original_.data() + f.offset, at, f.length);
  return Status::OK();
}

Status Table::Put(std::string_view name, const Value& v) {
  int i = names_.Find(name);
  if (i < 0) return platform::NotFound("field " + std::string(name) + " does not exist in " + path_);
  return Put(i, v);
}

Status Table::Delete() {
  return Change([](std::string* rec) {
    (*rec)[0] = kDeletedMark;
    return Status::OK();
  });
}

Status Table::Recall() {
  return Change([](std::string* rec) {
    (*rec)[0] = kLiveMark;
    return Status::OK();
  });
}

Status Table::DeleteAll() {
  RETURN_IF_ERROR(StoreCurrent());
  // A change of every record takes the whole table when it can; while
  // another user holds a record, each record is locked on its own.
  const bool took = TryLockAll();
  auto done = [&](Status st) {
    if (took) {
      Status u = UnlockAll();
      if (st.ok()) st = u;
    }
    return st;
  };
  Status st = RefreshCount();
  for (uint32_t r = 1; st.ok() && r <= header_.record_count; ++r) {
    st = MoveTo(r);
    if (!st.ok() || current_[0] == kDeletedMark) continue;
    current_[0] = kDeletedMark;
    dirty_ = true;
    st = StoreCurrent();
  }
  if (!st.ok()) return done(st);
  return done(GoTop());
}

// ---- appends -------------------------------------------------------------

// A shared record is seen by others once it is counted, and its keys come
// after the count: on a disk too full for the pages a key may take, the
// record would stand there without its keys, and the mend needs the same
// room. So a shared append goes only where the disk has room for the
// record, a split at every level of every tag, and a cluster of each file.
// The disk is asked again only when what the appends since may have taken
// nears what it had.
Status Table::CheckRoomToAppend() {
  if (room_unknown_) return Status::OK();
  constexpr uint64_t kClusters = 3 * 65536;  // .dbf, .fpt, .cdx, at the largest cluster size
  constexpr uint64_t kAskBelow = 8u << 20;
  const uint64_t need = header_.record_length + 1 + kClusters + (index_ ? index_->GrowthPerRecord() : 0);
  if (room_left_ < need + kAskBelow) {
    Result<uint64_t> free = env_->FreeSpace(path_);
    if (!free.ok()) {
      room_unknown_ = true;  // as before: the writes say when the disk is full
      return Status::OK();
    }
    room_left_ = *free;
    if (room_left_ < need)
      return Status::NoRoom("cannot append to " + path_ + ": the disk has " + std::to_string(room_left_) +
                            " bytes free, and a record with its keys may take " + std::to_string(need));
  }
  room_left_ -= need;
  return Status::OK();
}

Status Table::AppendBlank() {
  std::string rec = blank_;
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    FieldDesc& f = header_.fields[i];
    if ((f.flags & kFieldAutoInc) && f.type == 'I') {
      PutU32LE(rec.data() + f.offset, f.autoinc_next);
    }
  }
  return AppendRecord(rec);
}

Status Table::AppendRecord(std::string_view record) {
  if (options_.read_only) return platform::IoError(path_ + " is open for reading only");
  if (record.size() != header_.record_length)
    return platform::InvalidArgument(path_ + ": record of the wrong length");
  RETURN_IF_ERROR(StoreCurrent());
  const bool shared = options_.mode == OpenMode::kShared;
  if (shared) RETURN_IF_ERROR(CheckRoomToAppend());
  const bool lock_header = shared && !all_locked_;  // LockAll holds it already
  if (lock_header) RETURN_IF_ERROR(LockHeader());
  if (shared) {
    Status st = RefreshCount();
    if (!st.ok()) {
      if (lock_header) UnlockHeader();
      return st;
    }
  }
  auto finish = [&](Status st) {
    if (lock_header) UnlockHeader();
    return st;
  };
  if (header_.record_count >= 0x7FFFFFF0u) return finish(Status::Error(ErrorCode::kLimit, path_ + ": too many records"));
  uint32_t recno = header_.record_count + 1;
  if (header_.DataOffset(recno) + header_.record_length + 1 > locks::kMaxTableFileSize)
    return finish(Status::Error(ErrorCode::kLimit, path_ + ": a table file stays below 2 GB"));
  if (index_) {
    RecordView v{&header_, record, memo_.get(), recno};
    Status check = index_->CheckChange(nullptr, v);
    if (!check.ok()) return finish(check);
  }
  // Shared, the record reaches the file first, then the count, then the
  // keys: the count is what makes the record seen, so a stop before it
  // leaves nothing but unseen bytes past the last record, and a stop after
  // it a counted record with keys missing, which RepairAppendedKeys
  // (append.h) mends. A key never stands for a record the count does not
  // cover. Under the whole-table lock the file is a cache that writes in
  // file order, header first, so the record goes out on its own.
  std::string buf(record);
  buf.push_back(kEofMarker);
  Status st = file_->WriteAt(header_.DataOffset(recno), buf.data(), buf.size());
  if (st.ok() && shared && all_locked_) st = cache()->Flush();
  if (!st.ok()) return finish(st);
  const uint32_t count_before = header_.record_count;
  const bool dirty_before = header_dirty_;
  // Auto-increment counters advance past the value just used; a shared
  // append keeps what they were, to take back if its header cannot be
  // written (no allocation for a table without such fields).
  std::vector<std::pair<size_t, uint32_t>> counters_before;
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    FieldDesc& f = header_.fields[i];
    if ((f.flags & kFieldAutoInc) && f.type == 'I') {
      if (shared) counters_before.emplace_back(i, f.autoinc_next);
      uint32_t used = GetU32LE(record, f.offset);
      uint32_t step = f.autoinc_step ? f.autoinc_step : 1;
      if (static_cast<int32_t>(used) >= static_cast<int32_t>(f.autoinc_next)) f.autoinc_next = used + step;
    }
  }
  header_.record_count = recno;
  StampToday(&header_);
  header_dirty_ = true;
  if (shared) {
    std::string h = SerializeHeader(header_);
    st = file_->WriteAt(0, h.data(), h.size());
    if (!st.ok()) {
      // Not appended: no later header write may count the record.
      header_.record_count = count_before;
      for (const auto& [i, next] : counters_before) header_.fields[i].autoinc_next = next;
      header_dirty_ = dirty_before;
      return finish(st);
    }
    header_dirty_ = false;
  }
  const bool defer = !shared && !cursor_;
  if (index_ && !defer) {
    RecordView v{&header_, record, memo_.get(), recno};
    st = index_->OnAppend(v);
    if (!st.ok()) return finish(RefusedKeys(recno, st));
  }
  finish(Status::OK()).IgnoreError();
  appended_ = index_ && defer;
  recno_ = recno;
  current_.assign(record);
  original_ = current_;
  eof_ = bof_ = false;
  dirty_ = false;
  if (cursor_) RETURN_IF_ERROR(cursor_->Position(recno_, current_));
  return Status::OK();
}

// ---- order ---------------------------------------------------------------

Status Table::SetOrder(std::string_view tag) {
  RETURN_IF_ERROR(StoreCurrent());
  if (tag.empty()) {
    cursor_.reset();
    order_name_.clear();
    return Status::OK();
  }
  if (!index_) return platform::NotFound(path_ + " has no index tags; tag " + std::string(tag) + " does not exist");
  ASSIGN_OR_RETURN(cursor_, index_->OpenOrder(tag));
  order_name_ = std::string(tag);
  if (!eof_) RETURN_IF_ERROR(cursor_->Position(recno_, current_));
  return Status::OK();
}

Result<bool> Table::Seek(const Value& key, bool partial) {
  RETURN_IF_ERROR(StoreCurrent());
  const ReadView::Moment one_look(view_.get());
  if (!cursor_) return Status::Error(ErrorCode::kInvalidArgument, path_ + ": no index order is set for a seek");
  // Every record of a lookup loop seeks: the key keeps its room.
  std::string& bytes = seek_key_;
  RETURN_IF_ERROR(cursor_->SearchKey(key, partial, &bytes));
  ASSIGN_OR_RETURN(uint32_t recno, cursor_->Seek(bytes, partial));
  RETURN_IF_ERROR(MoveTo(recno));
  // A deleted match is passed over like in any other move, as long as the
  // keys that follow still match.
  while (!eof_ && !Visible(current_)) {
    ASSIGN_OR_RETURN(uint32_t next, cursor_->Next());
    if (next != 0) {
      std::string_view k = cursor_->CurrentKey();
      bool match = partial ? k.substr(0, bytes.size()) == bytes : k == bytes;
      if (!match) next = 0;
    }
    RETURN_IF_ERROR(MoveTo(next));
  }
  return !eof_;
}

// ---- flush and close -----------------------------------------------------

Status Table::WriteHeaderIfDirty() {
  if (!header_dirty_) return Status::OK();
  std::string h = SerializeHeader(header_);
  RETURN_IF_ERROR(file_->WriteAt(0, h.data(), h.size()));
  // The end marker follows the last record, whatever wrote the file.
  char eofm = kEofMarker;
  RETURN_IF_ERROR(file_->WriteAt(header_.DataEnd(), &eofm, 1));
  header_dirty_ = false;
  return Status::OK();
}

Status Table::WriteBehind() {
  if (options_.read_only || !file_) return Status::OK();
  // The cache writes in file order, header first: the records it holds go
  // out before the count that covers them.
  if (sole_writer() && header_dirty_) RETURN_IF_ERROR(cache()->Flush());
  RETURN_IF_ERROR(WriteHeaderIfDirty());
  if (sole_writer()) return cache()->Flush();
  return Status::OK();
}

Status Table::Flush() { return WriteOut(/*sync=*/true); }

Status Table::WriteOut(bool sync) {
  RETURN_IF_ERROR(StoreCurrent());
  if (options_.read_only) return Status::OK();
  RETURN_IF_ERROR(WriteBehind());
  if (!sync) return index_ ? index_->WriteOut() : Status::OK();
  // Made durable in the order readers rely on after a power cut: memo
  // texts before the records that point at them, records and their count
  // before their keys.
  if (memo_) RETURN_IF_ERROR(memo_->Sync());
  RETURN_IF_ERROR(file_->Sync());
  return index_ ? index_->Flush() : Status::OK();
}

Status Table::Close() {
  if (closed_) return Status::OK();
  Status st = file_ ? WriteOut(sync_on_close_) : Status::OK();
  if (file_ && st.ok()) st = UnlockAll();
  cursor_.reset();
  index_.reset();
  memo_.reset();
  view_records_.reset();
  file_.reset();
  closed_ = true;
  return st;
}

Status Table::Detach() { return Close(); }

}  // namespace xbase
