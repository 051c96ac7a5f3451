// EngineOps: the step operations done for real, on the workstation's
// tables, files and folders (see step_ops.h for what each does).
//
// Structure changes of one table in a row are held back and made in one
// rewrite: each is checked at once against the layout the ones before it
// leave (xbase::CheckChanges), so it fails or succeeds exactly as it would
// alone; every other operation, and Finish(), first makes what is held
// back. Should the one rewrite fail, the changes are made again one at a
// time, so each reports its own failure at its own line; where every one
// of them then succeeds, the failure of the one rewrite is reported at the
// first change's line, so that no I/O error passes unsaid. A failure that
// stops the run lets the changes held before it be made, as they would
// have been alone; after it nothing more is changed.
//
// When the body turns to another table in the same area, the rewrite of
// the one it leaves runs on a thread of its own, beside what comes next,
// where it fills no column and builds no tag; everything but the next
// table's structure changes waits for it, and the next rewrite puts its
// files in place only after it, so the tables change on disk in the
// body's order. A failure of it is handled as in line, reported at its
// changes' lines, once the wait finds it; the rewrite beside then gives
// way and is made again after it. Where either found no room on the disk,
// which the other may have taken, it is first made again in line, and
// only a failure then is reported.
//
// An add with a fill is made at once, on its own or with the changes held
// before it, and fills the column as that rewrite writes each record: the
// fill runs as the body of a record loop over the table would, its
// failures reported as that loop's.
//
// In the repeat of a step that the last run was cut short in, a structure
// change whose effect is there already, as the step leaves it, is counted
// as done and shown as such instead of failing: an added column there with
// the same type, width and decimals, a dropped one gone, a changed one of
// the new type already, a renamed one there under its new name with the old
// name gone or added again later in the step.
//
// Thread safety: one thread.
#pragma once

#include <array>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "qckstart/error_handler.h"
#include "qckstart/screen.h"
#include "qckstart/step_ops.h"
#include "store/workstation.h"
#include "xbase/restructure.h"
#include "xbase/session.h"

namespace qckstart {

class EngineOps final : public StepOps {
 public:
  // REQUIRES: all four outlive the object.
  EngineOps(xbase::Session* session, const store::Workstation* ws, ErrorHandler* errors, Screen* screen)
      : session_(session), ws_(ws), errors_(errors), screen_(screen) {}
  ~EngineOps() override { Finish(); }

  // Makes the structure changes still held back, unless the handler is
  // stopping, and reports the failure of each rename of a repeat that
  // waited for its old name to be added again and was not borne out. The
  // step frame calls it when the body has returned.
  void Finish();

  // This body repeats the step the last run was cut short in.
  void set_repeat(bool repeat) { repeat_ = repeat; }
  bool repeat() const override { return repeat_; }
  // How many changes were found done already (see above).
  size_t already_done() const { return already_done_; }

  // How many table rewrites the structure changes took (for tests and
  // benchmarks: the merging is what keeps big tables fast).
  size_t rewrites() const { return rewrites_; }

  std::string local(std::string_view relative) const override;
  std::string local_without_drive(std::string_view relative) const override;
  std::string shared(std::string_view relative) const override;

  void add_column(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void drop_column(std::string_view table, std::string_view name, Loc loc) override;
  void change_column(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void rename_column(std::string_view table, std::string_view from, std::string_view to, Loc loc) override;
  void add_column_if_missing(std::string_view table, std::string_view name, FieldType type, Loc loc) override;
  void drop_column_if_present(std::string_view table, std::string_view name, Loc loc) override;
  void add_column_filled(std::string_view table, std::string_view name, FieldType type, const Fill& fill,
                         Loc loc) override;
  using StepOps::create_table;  // the form without tags
  void create_table(std::string_view table, const std::vector<Column>& fields, const std::vector<IndexTag>& tags,
                    Records records, Loc loc) override;
  void add_tag(std::string_view name, std::string_view key_expression, Loc loc) override;
  void drop_all_tags(Loc loc) override;
  void empty_table(std::string_view table, Loc loc) override;
  void delete_all(Loc loc) override;
  void copy_file(std::string_view from, std::string_view to, Loc loc) override;
  void copy_file_if_missing(std::string_view from, std::string_view to, Loc loc) override;
  void make_folder(std::string_view folder, Loc loc) override;
  void delete_files(std::string_view pattern, Loc loc) override;
  void close_all(Loc loc) override;
  void use(std::string_view table, Mode mode, In in, std::string_view alias, Loc loc) override;
  void select(std::string_view alias, Loc loc) override;
  void close(std::string_view alias, Loc loc) override;
  void append_from(std::string_view table, Loc loc) override;
  void append_from_journaled(std::string_view table, std::string_view journal, Loc loc) override;
  void set_order(std::string_view tag, Loc loc) override;
  bool seek(const xbase::Value& key, std::string_view alias, Loc loc) override;
  void go_top(Loc loc) override;
  void go(uint32_t recno, Loc loc) override;
  void skip(Loc loc) override;
  void scan(const std::function<void()>& per_record, Loc loc) override;
  void append_blank(Loc loc) override;
  void replace(std::string_view field, const xbase::Value& value, Loc loc) override;
  xbase::Value value(std::string_view field, Loc loc) override;
  bool eof(std::string_view alias, Loc loc) override;
  uint32_t record_count(std::string_view alias, Loc loc) override;
  uint32_t recno(std::string_view alias, Loc loc) override;
  void message(std::string_view text, Loc loc) override;
  void message(std::string_view text, double number, Loc loc) override;
  bool file_exists(std::string_view path, Loc loc) override;
  bool folder_exists(std::string_view path, Loc loc) override;
  bool table_exists(std::string_view table, Loc loc) override;
  bool find_field(std::string_view table, std::string_view name, Loc loc) override;
  bool succeeded(Loc loc) override;

 private:
  // The guards: a read-only look at the workstation.
  bool Look(platform::Result<bool> (store::Files::*test)(std::string_view) const, std::string_view path, Loc loc);
  // One structure change, made from the layout it applies to (an added or
  // changed column takes the dialect of its table).
  using MakeChange = std::function<platform::Result<xbase::ColumnChange>(const xbase::DbfHeader&)>;
  struct Held {
    xbase::ColumnChange change;
    Loc loc;
    Fill fill;          // an add_column_filled's
    std::string field;  // ... and its column as the body named it
  };
  // The table whose changes are held back, open exclusively in `area`.
  struct Batch {
    std::string host;
    std::string name;  // as the body wrote it
    int area = 0;
    xbase::Table* table = nullptr;
    xbase::DbfHeader layout;  // after the held changes
    std::vector<Held> changes;
  };

  // The prologues of the two kinds of operation: a structure change, which
  // may join the changes held back (BeginHeld), and every other, which first
  // makes them (Begin). False when the handler is stopping, before or after
  // that, or when the body of a loop that cannot run has met the failure
  // that says so.
  bool BeginHeld();
  bool Begin();
  // An operation with nothing to say but its Status: Begin, then `op`,
  // whose failure is reported at `loc`.
  void Do(const Loc& loc, const std::function<platform::Status()>& op);
  // Where the failure of an operation on a table goes: Fail, or FailLoop
  // (always, or when the table is open for reading only).
  enum class Fails { kOnce, kEveryRecord, kEveryRecordIfReadOnly };
  void Report(const xbase::Table* t, const platform::Status& st, Fails fails, const Loc& loc);
  // Begin, then the table under `alias` (the current one for ""); null when
  // the operation is not to run or has no table (reported).
  xbase::Table* BeginOn(std::string_view alias, const char* what, const Loc& loc);
  // An operation on the current table: BeginOn, then `op`, whose failure
  // goes where `fails` says.
  void OnCurrent(const char* what, Fails fails, const Loc& loc,
                 const std::function<platform::Status(xbase::Table*)>& op);
  void Fail(const platform::Status& st, const Loc& loc);
  // Fail, where `st` is a failure.
  void Check(const platform::Status& st, const Loc& loc);
  // A failure every record of the running loop would meet: no table to work
  // on, no order to seek in, a table held too weakly for the operation. At
  // the loop's first record it ends the loop there, one report for all;
  // elsewhere it is a failure like any other.
  void FailLoop(const platform::Status& st, const Loc& loc);
  // Makes the held changes; false when they did not all take effect. The
  // rewrite handed to a thread before (Defer) is waited for first, or
  // while this one is written when it takes no fill.
  bool Flush();
  // Hands the rewrite of the held changes to a thread of its own, where the
  // file system allows (else it is made at the next wait), as the body
  // turns to another table in the same area: the table is not used again
  // before Settle, and its area is left empty, as the open of the next
  // table would leave it. False, having done nothing, where the rewrite
  // may not run beside another or the table is not in the current area.
  bool Defer();
  // Whether the rewrite of `b` may run beside another: it fills no column
  // and builds no tag.
  bool MayRunBeside(const Batch& b);
  static std::vector<xbase::ColumnChange> ChangesOf(const Batch& b);
  // Waits for the rewrite handed over. Where it found no room and changed
  // nothing, it is made again in line, in a free area; where it failed
  // otherwise, or again, what the failure would have done in line follows:
  // each change tried alone, each failure reported at its line.
  void Settle();
  // The wait, inside the next rewrite before it puts its files in place, so
  // that the tables change on disk in the order of the body: the status of
  // the rewrite handed over (an abort where it failed).
  platform::Status AwaitDeferred();
  // What a rewrite of `b` that failed with `st` leaves to do: the table
  // opened again in its area, the changes tried alone (see Flush).
  bool FailedRewrite(const Batch& b, const platform::Status& st, bool filled);
  // The rewrite's fill of a held add_column_filled: the loop's body, run
  // on each record the loop would visit, until a failure ends the loop.
  struct FillRun {
    std::string note;  // of the rewrite, shown before the first record's messages
    bool ended = false;
    std::optional<xbase::FieldNameIndex> names;  // of the new layout, from the first record
    // The few names the fill reads, each as `names` found it.
    struct Found {
      std::string name;
      int index = -1;
    };
    std::array<Found, 8> found;
    size_t next_found = 0;
    int Find(std::string_view name);
  };
  class RewrittenRecord;
  xbase::ColumnFill RewriteFill(const Held& held, const xbase::Table* table, FillRun* run);
  // The fill as the body's own loop: a scan of the current table.
  void FillByScan(const std::string& field, const Fill& fill, const Loc& loc);
  // Inside a rewrite's fill, the operations that would open, close, select
  // or change a table fail: the table being filled is not there to use.
  bool Refused(const char* what, const Loc& loc);
  // Holds the change; false when it is not held (failed, found done, or
  // nothing runs). `fill`: an add_column_filled's.
  bool Structure(std::string_view table, const MakeChange& make, Loc loc, const Fill* fill = nullptr,
                 std::string_view field = {});
  // In a repeat: whether `change` of `table` is there already in the layout
  // of the held changes, and if so shows it as done. A rename whose old
  // name is there as well waits in pending_ for an add of that name.
  bool AlreadyDone(const std::string& host, std::string_view table, const xbase::ColumnChange& change,
                   const Loc& loc);
  void Done(const std::string& what, const Loc& loc);
  // The change of add_column_if_missing or drop_column_if_present, made
  // when whether the table has the column is `when_present`.
  void ChangeColumnIf(bool when_present, std::string_view table, std::string_view name,
                      const std::function<void()>& change, Loc loc);
  // Whether `table` is the one whose changes are held back, still current.
  bool IsBatchTable(const std::string& host) const;
  // After a failed rewrite the engine's handle may be closed: open the
  // table again in its area so nothing uses a dead handle.
  void Reopen(int area, const std::string& host, const std::string& name, const Loc& loc);
  // The table under `alias`, or the current one for "".
  xbase::Table* Target(std::string_view alias, const char* what, const Loc& loc);
  // What a field name ("alias.field", or a field of the current table)
  // stands for: Target of its alias, and the field's number there (-1:
  // none of that name; asking by `name` then words the failure).
  struct Named {
    xbase::Table* table = nullptr;
    int field = -1;
    std::string_view name;
  };
  Named Resolve(std::string_view field, const char* what, const Loc& loc);
  // Target of an alias, as Resolve finds it.
  xbase::Table* TargetAlias(std::string_view alias, const char* what, const Loc& loc);
  // A table held exclusively in the current area, for tag operations.
  xbase::Table* CurrentExclusive(const char* what, const Loc& loc);
  // A change of the tags of that table. A failed change may leave the
  // handle closed, so the table is opened again; `failed` words the failure
  // for the table's name.
  using TagChange = std::function<platform::Status(std::unique_ptr<xbase::Table>*)>;
  void ChangeTags(const char* what, const TagChange& change,
                  const std::function<std::string(const std::string& table)>& failed, const Loc& loc);
  platform::Result<std::string> Host(std::string_view table, const Loc& loc);
  // `table` (at `host`) opened exclusively in the current area; false when
  // it cannot be (reported).
  bool UseExclusive(const std::string& host, std::string_view table, const Loc& loc);
  // An append into the current table from `table`, opened shared for
  // reading for it and closed after.
  using SourceAppend = std::function<platform::Status(xbase::Table* source)>;
  void AppendFromTable(std::string_view table, const SourceAppend& append, Loc loc);

  xbase::Session* session_;
  const store::Workstation* ws_;
  ErrorHandler* errors_;
  Screen* screen_;
  std::optional<Batch> batch_;
  // A rewrite handed to a thread. One at a time: each waits for the last.
  struct Deferred {
    Batch batch;  // `table` and `area` no longer hold it
    std::future<platform::Status> done;
    std::optional<platform::Status> result;  // once waited for
  };
  std::optional<Deferred> deferred_;
  // The record loop running now, over `table`. Its first change takes the
  // whole-table lock when the table is open shared for changes, as a
  // change of every record does in the run time; when another user holds
  // a record, the changes take record locks one by one instead.
  struct RecordLoop {
    xbase::Table* table = nullptr;
    std::string name;    // the table's, for failures
    bool tried = false;
    bool held = false;   // this loop took the whole-table lock, and lets go of it
    bool first = true;   // the body runs for the first record
    bool blocked = false;  // ... and met a failure every record would: the loop ends
  };
  RecordLoop loop_;
  // The area of the table a rewrite is filling now, or 0.
  int filling_area_ = 0;
  // A body names the same few fields and aliases record after record: each
  // as it last resolved, good while its area holds the same handle (and,
  // for a field of the current table, while that area is current).
  struct Resolved {
    std::string name;  // as the body wrote it
    bool alias_only = false;
    bool qualified = false;
    int area = 0;
    xbase::Table* table = nullptr;
    uint64_t serial = 0;
    int field = -1;
    // Where the area holds its table, while the session's areas_changed()
    // is this.
    const std::unique_ptr<xbase::Table>* holder = nullptr;
    uint64_t areas_changed = 0;
  };
  // Remembers `r` as resolved to `t` in `area`.
  void Remember(Resolved* r, std::string_view name, bool alias_only, bool qualified, int area, xbase::Table* t,
                int field);
  static constexpr size_t kResolvedWays = 4;
  std::array<Resolved, 64> resolved_;
  size_t resolved_turn_ = 0;
  // The entry `name` is remembered in; `*current`: it holds `name`, still
  // good.
  Resolved& Remembered(std::string_view name, bool alias_only, bool* current);
  std::string message_;  // message()'s text
  bool last_ok_ = true;
  size_t rewrites_ = 0;
  bool repeat_ = false;
  size_t already_done_ = 0;
  // A rename found with both names there, in a repeat: done if the step
  // adds the old name again and that add is done, else a failure.
  struct PendingRename {
    std::string host;
    std::string from;
    std::string what;  // the change on its table, for the note
    platform::Status failure;
    Loc loc;
  };
  std::vector<PendingRename> pending_;
};

}  // namespace qckstart
