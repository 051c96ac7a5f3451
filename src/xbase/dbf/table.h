// Table: one open table with its memo file and structural index.
//
// A table is opened shared or exclusively; the three files share the mode.
// In shared mode every change follows the multi-user protocol of the
// format (header lock for appends, record locks for changes, a record
// count re-read from the header), so that other programs of the suite see
// consistent files; in exclusive mode nobody else can see the files and
// the engine may defer header and index writes until Flush/Close.
//
// Records marked deleted: navigation (GoTop, GoBottom, Skip) passes over
// them when skip_deleted() is on, which is the engine's default; Go(n)
// reaches any record. Loops, appends from another table and record copies
// built on this navigation therefore never carry a deleted record along.
//
// Buffering: with optimistic table buffering, Put() changes only a copy of
// the current record; Commit() locks the record, checks that nobody changed
// it on disk since it was read (kConflict otherwise), writes and unlocks.
// Moving to another record with uncommitted changes commits them first.
//
// Opened shared and for reading only, a table reads its records through a
// block cache and looks at its index's change counter once per ReadView
// (xbase/base/read_view.h): what it answers may be as old as the view's
// bound, a few milliseconds, and a record is never older than the index
// pages it was found by. Its record count is read again as before (at the
// ends of the table and by Go).
//
// Thread safety: none; a Table belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "xbase/base/read_view.h"
#include "xbase/base/value.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/index_set.h"
#include "xbase/dbf/memo.h"
#include "xbase/dbf/record.h"

namespace xbase {

class BufferedFile;

enum class OpenMode { kShared, kExclusive };
enum class Buffering { kNone, kOptimisticTable };

struct OpenOptions {
  OpenMode mode = OpenMode::kShared;
  bool read_only = false;
  bool skip_deleted = true;
  // Reading without the structural index (a damaged index must not keep
  // the records from being read). Only together with read_only.
  bool open_index = true;
  // The clock of a shared read-only table's view (null: the steady clock).
  Clock* clock = nullptr;
};

class Table {
 public:
  // Opens the .dbf at `path` (".dbf" added when the path has no
  // extension; companions found ignoring case). Recovers an interrupted
  // rewrite of the table first (see swap.h).
  static Result<std::unique_ptr<Table>> Open(platform::Env* env, const std::string& path,
                                             const OpenOptions& options = {});
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Commits pending changes, writes the header and index, closes the files.
  Status Close();

  platform::Env* env() const { return env_; }
  const std::string& path() const { return path_; }
  std::string memo_path() const { return memo_path_; }
  std::string cdx_path() const { return cdx_path_; }
  // Base name without folder and extension, lower case: the default alias.
  std::string base_name() const;
  // Told apart from every other handle the process opened, also one that
  // comes to lie at the same address: what knows a handle by its pointer
  // checks this too.
  uint64_t serial() const { return serial_; }
  const DbfHeader& header() const { return header_; }
  OpenMode mode() const { return options_.mode; }
  bool read_only() const { return options_.read_only; }
  int codepage() const;

  uint32_t record_count() const { return header_.record_count; }
  // Current record number; record_count() + 1 at end of file (and 0 never).
  uint32_t recno() const { return recno_; }
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  bool deleted() const;

  bool skip_deleted() const { return options_.skip_deleted; }
  // How to open the table again as it is open now (mode, read-only, which
  // records navigation passes over).
  OpenOptions reopen_options() const {
    OpenOptions o;
    o.mode = options_.mode;
    o.read_only = options_.read_only;
    o.skip_deleted = options_.skip_deleted;
    o.clock = options_.clock;
    return o;
  }
  void set_skip_deleted(bool on) { options_.skip_deleted = on; }

  // Navigation, in the current order (physical or a tag).
  Status GoTop();
  Status GoBottom();
  Status Go(uint32_t recno);
  Status Skip(int64_t n = 1);

  // Fields by index (into header().fields) or name (case ignored).
  int FieldIndex(std::string_view name) const { return names_.Find(name); }
  Result<Value> Get(int field) const;
  Result<Value> Get(std::string_view name) const;
  Status Put(int field, const Value& v);
  Status Put(std::string_view name, const Value& v);

  // The current record's bytes (with pending changes) and a view of it.
  const std::string& record() const { return current_; }
  RecordView view() const;
  // Any record's bytes as they are on disk (or in the write buffer).
  Status ReadRecord(uint32_t recno, std::string* out);
  // `count` consecutive records from `first`, as they are on disk, in one read.
  Status ReadRecords(uint32_t first, uint32_t count, std::string* out);

  // Appends a blank record (auto-increment fields get their next value)
  // and makes it current.
  Status AppendBlank();
  // Appends a record of this table's layout given as bytes. Shared, the
  // record, the count and the keys reach the file in that order, so a stop
  // part-way leaves at most a counted record without some of its keys
  // (RepairAppendedKeys in append.h mends that). Held exclusively, a
  // record whose keys the disk has no room for is taken back.
  Status AppendRecord(std::string_view record);
  Status Delete();
  Status Recall();
  // Marks every record deleted, one after another in stored order.
  Status DeleteAll();

  // Explicit record locks (beside the ones changes take by themselves),
  // at the byte offsets the suite's programs use.
  Status Lock(uint32_t recno) { return LockRecord(recno); }
  void Unlock(uint32_t recno) { UnlockRecord(recno); }

  // The lock of the whole table in shared mode (the range all record locks
  // lie in, and the header's), as a change of every record takes it: while
  // it is held other
  // users can read but cannot lock, change or append a record, so changes
  // take no record lock of their own, need not read the record again, and
  // the records are read and written through a cache as in exclusive mode
  // (others see the changes once UnlockAll has written them). kLocked when
  // another user holds a record lock. Nothing to do in exclusive mode. The
  // current record is read again once it is held.
  Status LockAll();
  // LockAll for a loop that could do without it: true only when this call
  // took the lock (its caller lets go); false when the table is exclusive,
  // read-only or already held, or when another user holds a record, and the
  // loop locks record by record.
  bool TryLockAll();
  // Writes what the cache holds and lets go of the lock. When the writing
  // fails the lock is kept (nobody may change a record whose change is
  // still to be written): Close reports the failure again and lets go.
  Status UnlockAll();
  bool all_locked() const { return all_locked_; }

  // Writes what is held back of the records, then the header, to the file
  // (no sync). The index calls it before it writes a key, so that no key
  // ever reaches the disk ahead of the record it stands for, nor a count
  // ahead of the records it covers.
  Status WriteBehind();

  void SetBuffering(Buffering b) { buffering_ = b; }
  Buffering buffering() const { return buffering_; }
  bool dirty() const { return dirty_; }
  Status Commit();
  void Revert();

  // Ordering by a tag of the structural index ("" = physical order).
  Status SetOrder(std::string_view tag);
  const std::string& order() const { return order_name_; }
  // Seek in the current order: positions on the first key that matches
  // (exactly, or as a beginning when partial); eof() when none.
  Result<bool> Seek(const Value& key, bool partial);
  IndexSet* index() const { return index_.get(); }
  OrderCursor* cursor() const { return cursor_.get(); }

  MemoFile* memo() const { return memo_.get(); }
  // The view of a table opened shared and read-only (null otherwise); its
  // index looks at the counter by it.
  ReadView* read_view() const { return view_.get(); }
  // Writes the header (record count, date) and syncs the files.
  Status Flush();
  // Whether Close syncs the files (the default). Without, a close writes
  // everything out and leaves it to the system to put on the disk: a kill
  // loses nothing, a power cut may. For changes the caller can make again.
  void set_sync_on_close(bool sync) { sync_on_close_ = sync; }

  // Lets a structure change take the files over: closes the handles after
  // flushing, leaving the object unusable.
  Status Detach();

 private:
  Table(platform::Env* env, std::string path, const OpenOptions& options);
  Status Load();
  Status LoadRecord(uint32_t recno);
  // Where records are read for navigation: the file, or a shared read-only
  // table's cache of the current view.
  platform::File* RecordSource();
  Status WriteRecordBytes(uint32_t recno, const std::string& bytes);
  Status StoreCurrent();  // writes the current record's pending change
  Status WriteOut(bool sync);  // Flush, the syncs only when asked
  // Writes `after` over the current record, with its index keys.
  Status WriteChanged(const std::string* before, const std::string& after);
  Status WriteHeaderIfDirty();
  // Nobody else writes the file meanwhile: held exclusively or under the
  // whole-table lock. The file is then the block cache, cache().
  bool sole_writer() const { return options_.mode == OpenMode::kExclusive || all_locked_; }
  BufferedFile* cache() const;
  Status IndexPendingAppend();
  // After the keys of the record just appended were refused for want of
  // room: on a table held exclusively, which nobody else has seen, the
  // record is taken back, so that no record is left without its keys.
  Status RefusedKeys(uint32_t recno, Status refused);
  Status RefreshCount();
  Status LockHeader();
  void UnlockHeader();
  Status LockRecord(uint32_t recno);
  void UnlockRecord(uint32_t recno);
  uint64_t RecordLockOffset(uint32_t recno) const;
  uint64_t HeaderLockOffset() const;
  // Applies a change to the current record by the buffering rules.
  Status Change(const std::function<Status(std::string*)>& mutate);
  // Put of a field whose value is its own bytes alone, on a record nobody
  // else can change and that is written at once (see Put).
  Status PutInPlace(int field, const Value& v);
  Status CheckRoomToAppend();
  Status MoveTo(uint32_t recno);  // 0 = end of file
  void ParkAfterLast();  // on the end of file, nothing held
  Result<uint32_t> Adjacent(bool forward);
  Status SkipDeletedForward();
  Status MoveBackTo(uint32_t prev);
  bool Visible(const std::string& rec) const;

  platform::Env* env_;
  const uint64_t serial_;
  std::string path_;
  std::string memo_path_;
  std::string cdx_path_;
  OpenOptions options_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<ReadView> view_;
  std::unique_ptr<BufferedFile> view_records_;  // reads file_ for view_records_of_
  ReadView::Stamp view_records_of_;
  std::unique_ptr<MemoFile> memo_;
  std::unique_ptr<IndexSet> index_;
  std::unique_ptr<OrderCursor> cursor_;
  std::string order_name_;
  DbfHeader header_;
  FieldNameIndex names_;  // of header_'s fields, which keep their names while open
  bool header_dirty_ = false;
  uint64_t room_left_ = 0;     // the disk's free bytes, less what appends may have taken since
  bool room_unknown_ = false;  // the Env cannot tell
  uint32_t recno_ = 1;
  bool eof_ = true;
  bool bof_ = true;
  std::string current_;   // current record, with pending changes
  std::string original_;  // the current record as read from disk
  std::string change_scratch_;  // Change's copy of the record, kept for its room
  std::string seek_key_;        // Seek's key, likewise
  std::string blank_;           // a blank record of the layout, for eof and appends
  bool dirty_ = false;
  bool appended_ = false; // current record appended and not yet indexed
  bool all_locked_ = false;
  Buffering buffering_ = Buffering::kNone;
  bool closed_ = false;
  bool sync_on_close_ = true;
  friend class TableWriterAccess;
};

}  // namespace xbase
