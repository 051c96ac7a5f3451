/*
 * Puts tables through column changes, pack and zap, and checks what each keeps, what it refuses
 * and what is on disk after it is broken off. The calls take the address of the caller's table
 * pointer, and the tests go on through that pointer after success and after refusal. One fixture
 * holds a small table in memory, whose files can be compared byte for byte and written through a
 * layer that fails on demand; the other fills a table large enough to be written in several
 * chunks. The last test takes single values through conversion and storing without any table.
 */
#include "xbase/restructure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env_wrapper.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "testutil/testutil.h"
#include "xbase/base/value_text.h"
#include "xbase/create.h"
#include "xbase/dbf/field_conversion.h"
#include "xbase/normalized.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using platform::FaultEnv;
using platform::MemEnv;

// Dereferences the result without looking at its status, so the spec must parse. Out-of-range
// columns for the refusal cases come from MakeField instead.
FieldDesc F(const char* spec) { return *ParseFieldSpec(spec); }

// What a person sees of a table: its fields and every record's values.
std::string Snapshot(platform::Env* env, const std::string& path, std::string* error = nullptr) {
  // The open is part of what the crash test measures: leftovers of a broken-off change have to be
  // dealt with here, before any value is read.
  auto t = Table::Open(env, path);
  if (!t.ok()) {
    if (error) *error = t.status().ToString();
    // The angle brackets keep a failed open from ever equalling a good snapshot, which is the dump
    // of a JSON object and begins with a brace.
    return "<" + t.status().ToString() + ">";
  }
  nlohmann::json j;
  // Type and size go in beside the name, so a change of structure shows even where the values stay
  // equal: amt N(9,2) becomes "AMT N9,2".
  for (const FieldDesc& f : (*t)->header().fields)
    j["fields"].push_back(f.name + " " + f.type + std::to_string(f.length) + "," + std::to_string(f.decimals) +
                          (f.nullable() ? " null" : ""));
  std::string err;
  j["rows"] = NormalizedRows(t->get(), &err);
  // A read error becomes part of the text, so rows cut short by it cannot pass for a whole table.
  if (!err.empty()) j["error"] = err;
  return j.dump();
}

// Each test gets its own in-memory file system with a fresh table of ten columns and three
// records. Record 2 is the awkward one: deleted, with a null in opt, no date, an empty memo and a
// ckno that is not a number. Record 3 has a line break in its memo.
class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetContents("/w/.keep", "");
    ASSERT_TRUE(CreateTable(&env_, "/w/pay", {F("acct C(8)"), F("suffix N(3)"), F("ckno C(6)"), F("amt N(9,2)"),
                                              F("paid D"), F("ok L"), F("note M"), F("opt C(4) NULL"), F("when T"),
                                              F("cnt I")})
                    .ok());
    auto t = Open();
    struct Row {
      const char* acct;
      double suffix;
      const char* ckno;
      double amt;
      int32_t paid;
      bool ok;
      const char* note;
      bool deleted;
    } rows[] = {{"A100", 1, "1042", 12.5, JulianDay(2024, 3, 7), true, "first note", false},
                {"A200", 2, "x7", -3, 0, false, "", true},
                {"B300", 12, "  55", 1234567.89, JulianDay(1999, 12, 31), true, "third\r\nnote", false}};
    // Put writes to the record AppendBlank has just made current. The null and the deletion mark
    // go on the same record, so one look at record 2 later tells whether both kinds of flag came
    // through.
    for (const Row& r : rows) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->Put("acct", Value::Char(r.acct)).ok());
      ASSERT_TRUE(t->Put("suffix", Value::Number(r.suffix)).ok());
      ASSERT_TRUE(t->Put("ckno", Value::Char(r.ckno)).ok());
      ASSERT_TRUE(t->Put("amt", Value::Number(r.amt)).ok());
      ASSERT_TRUE(t->Put("paid", Value::Date(r.paid)).ok());
      ASSERT_TRUE(t->Put("ok", Value::Logical(r.ok)).ok());
      ASSERT_TRUE(t->Put("note", Value::Char(r.note)).ok());
      ASSERT_TRUE(t->Put("when", Value::DateTime(r.paid, 3600000)).ok());
      ASSERT_TRUE(t->Put("cnt", Value::Number(r.suffix * 100)).ok());
      if (r.deleted) {
        ASSERT_TRUE(t->Delete().ok());
        ASSERT_TRUE(t->Put("opt", Value::Null()).ok());
      }
    }
    // Closed by hand because a destructor has no way to return a status: an error in the last
    // writes fails the setup here.
    ASSERT_TRUE(t->Close().ok());
  }
  // Opens exclusively, on env_ unless another file system is passed. A failed open is noted with
  // EXPECT, since ASSERT cannot be used in a function that returns a value, and gives back null.
  std::unique_ptr<Table> Open(platform::Env* env = nullptr) {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(env ? env : &env_, "/w/pay", o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }
  MemEnv env_;
};

TEST_F(RestructureTest, AddingAColumnKeepsEveryValueAndStartsItBlank) {
  std::string before = Snapshot(&env_, "/w/pay");
  auto t = Open();
  RestructureStats stats;
  // Both columns go in with one call. They land after the ten existing ones, at indexes 10 and 11,
  // with their names in upper case.
  platform::Status st = AlterTable(&t, {ColumnChange::Add(F("pa_cycle N(2)")), ColumnChange::Add(F("pa_dt T"))}, &stats);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(t->mode(), OpenMode::kExclusive) << "left open exclusively";
  // All three records are counted, the deleted one included: unlike a pack, adding a column
  // carries deleted records over.
  EXPECT_EQ(stats.records_out, 3u);
  const DbfHeader& h = t->header();
  ASSERT_EQ(h.visible_fields(), 12);
  EXPECT_EQ(h.fields[10].name, "PA_CYCLE");
  EXPECT_EQ(h.fields[11].name, "PA_DT");
  for (uint32_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(t->Go(r).ok());
    EXPECT_TRUE(t->Get("pa_cycle")->blank);
    EXPECT_EQ(t->Get("pa_dt")->day, 0);
  }
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_TRUE(t->deleted()) << "deletion marks survive";
  EXPECT_TRUE(t->Get("opt")->is_null()) << "null flags survive";
  ASSERT_TRUE(t->Go(3).ok());
  EXPECT_EQ(t->Get("note")->text, "third\r\nnote") << "memo texts survive";
  t.reset();
  // Dropping the two again gives back exactly what there was.
  t = Open();
  // The names are given in the other order and in mixed case, so the lookup must ignore case and
  // must not depend on position.
  ASSERT_TRUE(AlterTable(&t, {ColumnChange::Drop("PA_DT"), ColumnChange::Drop("pa_cycle")}).ok());
  t.reset();
  EXPECT_EQ(Snapshot(&env_, "/w/pay"), before);
}

TEST_F(RestructureTest, RenamingKeepsPlaceTypeAndValues) {
  auto t = Open();
  // The new name has exactly 10 characters, the longest allowed; the 11 of "toolongname" are
  // refused in a later test.
  ASSERT_TRUE(AlterTable(&t, {ColumnChange::Rename("ckno", "pa_ckno11x")}).ok());
  EXPECT_EQ(t->header().fields[2].name, "PA_CKNO11X");
  ASSERT_TRUE(t->Go(1).ok());
  // The text comes back with the padding of its C(6) column, two blanks after the four digits.
  EXPECT_EQ(t->Get("pa_ckno11x")->text, "1042  ");
  EXPECT_EQ(t->FieldIndex("ckno"), -1);
}

TEST_F(RestructureTest, ChangingAColumnConvertsInPlace) {
  auto t = Open();
  ASSERT_TRUE(AlterTable(&t, {ColumnChange::Alter("acct", F("acct C(2)")), ColumnChange::Alter("ckno", F("ckno N(15)")),
                              ColumnChange::Alter("amt", F("amt N(12,3)")), ColumnChange::Alter("suffix", F("suffix C(5)")),
                              ColumnChange::Alter("paid", F("paid C(10)"))})
                  .ok());
  // Taken after the change, so that it describes the new layout by which FieldBytes finds a column
  // in the record.
  const DbfHeader& h = t->header();
  EXPECT_EQ(h.fields[0].name, "ACCT");
  EXPECT_EQ(h.fields[0].length, 2);
  EXPECT_EQ(h.fields[2].type, 'N');
  ASSERT_TRUE(t->Go(1).ok());
  EXPECT_EQ(t->Get("acct")->text, "A1") << "a narrower text is cut";
  // The raw bytes are compared because the number alone would not show the width: N(15) stores 11
  // blanks and then the four digits.
  EXPECT_EQ(FieldBytes(h, 2, t->record()), "           1042") << "text read as a number";
  EXPECT_EQ(FieldBytes(h, 3, t->record()), "      12.500");
  EXPECT_EQ(t->Get("suffix")->text, "1    ") << "a number as text, left-aligned";
  EXPECT_EQ(t->Get("paid")->text, "03/07/2024");
  ASSERT_TRUE(t->Go(2).ok());
  // Record 2 holds "x7". The conversion reads a number from the start of the text and does not
  // search further on for the 7.
  EXPECT_EQ(t->Get("ckno")->number, 0) << "text that does not begin with a number reads as 0";
}

TEST_F(RestructureTest, EachFailingChangeLeavesTheTableAsItWas) {
  std::string dbf, fpt;
  ASSERT_TRUE(env_.GetContents("/w/pay.dbf", &dbf));
  ASSERT_TRUE(env_.GetContents("/w/pay.fpt", &fpt));
  std::vector<FieldDesc> many;
  // The words are a piece of the expected message, so a case fails if the right code comes with
  // the wrong explanation. In the second case the first change is valid and the second clashes
  // with it, so a list must be refused as a whole.
  struct Case {
    std::vector<ColumnChange> changes;
    ErrorCode code;
    const char* words;
  } cases[] = {
      {{ColumnChange::Add(F("acct C(3)"))}, ErrorCode::kAlreadyExists, "column ACCT already exists"},
      {{ColumnChange::Add(F("x L")), ColumnChange::Add(F("x N(2)"))}, ErrorCode::kAlreadyExists, "add column X"},
      {{ColumnChange::Drop("nothere")}, ErrorCode::kNotFound, "column nothere does not exist"},
      {{ColumnChange::Alter("nothere", F("nothere C(3)"))}, ErrorCode::kNotFound, "does not exist"},
      {{ColumnChange::Rename("nothere", "x")}, ErrorCode::kNotFound, "does not exist"},
      {{ColumnChange::Rename("acct", "amt")}, ErrorCode::kAlreadyExists, "column amt already exists"},
      {{ColumnChange::Rename("acct", "toolongname")}, ErrorCode::kInvalidArgument, "longer than 10"},
      {{ColumnChange::Rename("acct", "9lives")}, ErrorCode::kInvalidArgument, "begin with a letter"},
      {{ColumnChange::Alter("acct", MakeField("acct", 'C', 0, 0))}, ErrorCode::kInvalidArgument, "out of range"},
      {{ColumnChange::Add(MakeField("big", 'N', 30, 0))}, ErrorCode::kInvalidArgument, "out of range"},
  };
  // The table is not rebuilt between cases. Each one relies on the case before having left the
  // files untouched, which the byte comparison at its end confirms.
  for (const Case& c : cases) {
    auto t = Open();
    platform::Status st = AlterTable(&t, c.changes);
    EXPECT_EQ(st.code(), c.code) << st.ToString();
    EXPECT_NE(st.message().find(c.words), std::string::npos) << st.ToString();
    EXPECT_EQ(t->header().visible_fields(), 10) << "the unchanged table is still open";
    // Closed before the files are compared, so that anything written by closing would show as
    // well.
    t.reset();
    std::string d2, f2;
    ASSERT_TRUE(env_.GetContents("/w/pay.dbf", &d2));
    ASSERT_TRUE(env_.GetContents("/w/pay.fpt", &f2));
    EXPECT_EQ(d2, dbf) << c.words;
    EXPECT_EQ(f2, fpt) << c.words;
  }
  // A record over 65500 bytes.
  std::vector<ColumnChange> wide;
  // 258 columns of 254 bytes come to 65532 bytes, even before the table's own columns are counted.
  for (int i = 0; i < 258; ++i) wide.push_back(ColumnChange::Add(MakeField("w" + std::to_string(i), 'C', 254, 0)));
  auto t = Open();
  platform::Status st = AlterTable(&t, wide);
  EXPECT_EQ(st.code(), ErrorCode::kLimit) << st.ToString();
}

TEST_F(RestructureTest, PackRemovesDeletedRecordsAndTheirMemos) {
  auto t = Open();
  RestructureStats stats;
  ASSERT_TRUE(PackTable(&t, &stats).ok());
  EXPECT_EQ(stats.records_in, 3u);
  // Of the three records the deleted second goes, so B300 moves up from record 3 to record 2 and
  // still has to find its memo.
  EXPECT_EQ(t->record_count(), 2u);
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_EQ(t->Get("acct")->text, "B300    ");
  EXPECT_EQ(t->Get("note")->text, "third\r\nnote");
  EXPECT_EQ(t->memo()->next_free(), 10u) << "two short memos: blocks 8 and 9";
  ASSERT_TRUE(ZapTable(&t).ok());
  EXPECT_EQ(t->record_count(), 0u);
  // With no memo left, the next free block is 8 again, the one the first memo took.
  EXPECT_EQ(t->memo()->next_free(), 8u);
}

TEST_F(RestructureTest, TablesOfADatabaseContainerAreRefused) {
  std::string dbf;
  ASSERT_TRUE(env_.GetContents("/w/pay.dbf", &dbf));
  // Counts every field descriptor, not just the visible columns, because each takes 32 bytes of
  // the header.
  uint16_t n = static_cast<uint16_t>(ParseHeader(dbf, "pay")->fields.size());
  std::string name = "town.dbc";
  // The container's name stands after the 32-byte header, the descriptors and one end byte; ten
  // descriptors would put it at 353. As many bytes are replaced as are put in, so the file keeps
  // its length and the records their place.
  dbf.replace(32 + 32 * n + 1, name.size(), name);
  env_.SetContents("/w/pay.dbf", dbf);
  auto t = Open();
  platform::Status st = AlterTable(&t, {ColumnChange::Add(F("x L"))});
  EXPECT_EQ(st.code(), ErrorCode::kUnsupported);
  EXPECT_NE(st.message().find("town.dbc"), std::string::npos) << st.ToString();
  EXPECT_EQ(PackTable(&t).code(), ErrorCode::kUnsupported);
}

// A crash or an I/O error at any write, flush or rename of an operation
// leaves, at the next open, the whole old table or the whole new one.
TEST_F(RestructureTest, ACrashAtAnyPointLeavesTheOldOrTheNewTable) {
  // The operations differ in what they touch: "drop" takes away the table's only memo column, "to
  // memo" turns a text column into one, and "pack" and "zap" change which records remain.
  struct Op {
    const char* name;
    std::function<platform::Status(std::unique_ptr<Table>*)> run;
  } ops[] = {
      {"add", [](auto* t) { return AlterTable(t, {ColumnChange::Add(F("pa_cycle N(2)"))}); }},
      {"drop", [](auto* t) { return AlterTable(t, {ColumnChange::Drop("note")}); }},
      {"change", [](auto* t) { return AlterTable(t, {ColumnChange::Alter("ckno", F("ckno N(15)"))}); }},
      {"to memo", [](auto* t) { return AlterTable(t, {ColumnChange::Alter("acct", F("acct M"))}); }},
      {"rename", [](auto* t) { return AlterTable(t, {ColumnChange::Rename("acct", "pa_acct")}); }},
      {"pack", [](auto* t) { return PackTable(t); }},
      {"zap", [](auto* t) { return ZapTable(t); }},
  };
  // The files are kept as bytes so that each run can start from the same table on a new disk.
  std::map<std::string, std::string> original;
  for (const std::string& p : env_.AllFiles()) env_.GetContents(p, &original[p]);
  const std::string old_snapshot = Snapshot(&env_, "/w/pay");
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // Declared before the table, so that it is destroyed after it: the open table still works
    // through this file system.
    std::unique_ptr<testutil::FaultMem> rig;
    std::unique_ptr<Table> t;
    platform::Status st;
    std::string new_snapshot;
    // The clean step fills in new_snapshot and the check step reads it, so the run without faults
    // has to come before those with them.
    testutil::FaultSweep{
        .build =
            [&](testutil::FaultDisk* made) {
              // The table of the previous run must go before its file system is replaced in the
              // next statement.
              t.reset();
              rig = std::make_unique<testutil::FaultMem>();
              for (const auto& [p, d] : original) rig->mem.SetContents(p, d);
              t = Open(&rig->fault);
              *made = rig->disk();
            },
        .act =
            [&] {
              st = op.run(&t);
              // Closing belongs to the act, so a fault may also strike whatever closing still
              // writes.
              t.reset();
            },
        .check =
            [&](const testutil::FaultPoint&) {
              std::string error;
              // Read through the memory below the fault layer, as if after a restart with a
              // working disk. After a reported error either table will do, since the fault may
              // come after the new one is in place; after reported success only the new one will.
              std::string after = Snapshot(&rig->mem, "/w/pay", &error);
              EXPECT_TRUE(after == old_snapshot || after == new_snapshot)
                  << "left " << after << (error.empty() ? "" : " / " + error);
              if (st.ok()) {
                EXPECT_EQ(after, new_snapshot) << "reported success";
              }
              // No staged file or journal is left behind once the table was opened.
              for (const std::string& p : rig->mem.AllFiles())
                EXPECT_TRUE(p.find('~') == std::string::npos) << "left " << p;
            },
        .clean =
            [&](long points) {
              // The new table, and how many points the operation has.
              ASSERT_TRUE(st.ok()) << st.ToString();
              new_snapshot = Snapshot(&rig->mem, "/w/pay");
              // If the two were equal, the check could not tell a finished change from one that
              // never happened.
              ASSERT_NE(new_snapshot, old_snapshot);
              // Guards against a sweep that passes because it found next to nothing to break.
              ASSERT_GT(points, 3);
            },
    }.Run({testutil::Cut::kPowerCut, testutil::Cut::kIoError});
  }
}

// A table of several chunks on the system's file system, where the records
// are written on a thread of their own, and the same table in memory,
// where they are not.
class RestructureOnDiskTest : public ::testing::Test {
 protected:
  // The note column alone takes 250 bytes a record, 10 MB over all of them.
  static constexpr int kRecords = 40000;  // 11 MB: three chunks
  // The contents depend on the record number alone, so two file systems filled by this hold the
  // same table. An ASSERT in here returns only from Fill, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  static void Fill(platform::Env* env, const std::string& path) {
    ASSERT_TRUE(CreateTable(env, path, {F("acct C(8)"), F("note C(250)"), F("amt N(9,2)"), F("memo M")}).ok());
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(env, path, o);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_TRUE((*t)->AppendBlank().ok());
      // Text and length vary from record to record, so a chunk in the wrong place would show.
      // Record 1234 gets "A1234" and 34 times "m"; the longest text is 1 + 5 + 239 = 245
      // characters and fits the column.
      ASSERT_TRUE((*t)->Put("note", Value::Char("A" + std::to_string(i) + std::string(i % 240, 'a' + i % 26))).ok());
      if (i % 1000 == 0) {
        ASSERT_TRUE((*t)->Put("amt", Value::Number(i / 100.0)).ok());
        ASSERT_TRUE((*t)->Put("memo", Value::Char("memo of " + std::to_string(i))).ok());
      }
      if (i % 7 == 3) {
        ASSERT_TRUE((*t)->Delete().ok());
      }
    }
    ASSERT_TRUE((*t)->Close().ok());
  }
  // Drops a column from the middle and adds one, so the records get a new layout. The table is
  // closed when this returns, and callers can then read the finished files.
  static Status Add(platform::Env* env, const std::string& path) {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(env, path, o);
    if (!t.ok()) return t.status();
    return AlterTable(&*t, {ColumnChange::Add(F("pa_cycle N(2)")), ColumnChange::Drop("amt")});
  }
  testutil::TempDir dir_;
};

TEST_F(RestructureOnDiskTest, WritingBehindTheCopyGivesTheBytesOfAWriteInLine) {
  // The two file systems must differ in this, or both tables would be written the same way and
  // equal bytes would prove nothing.
  ASSERT_TRUE(platform::Env::Default()->ConcurrentFiles());
  MemEnv mem;
  ASSERT_FALSE(mem.ConcurrentFiles());
  mem.SetContents("/w/.keep", "");
  const std::string disk = dir_.File("pay");
  ASSERT_NO_FATAL_FAILURE(Fill(platform::Env::Default(), disk));
  ASSERT_NO_FATAL_FAILURE(Fill(&mem, "/w/pay"));
  ASSERT_TRUE(Add(platform::Env::Default(), disk).ok());
  ASSERT_TRUE(Add(&mem, "/w/pay").ok());
  for (const char* ext : {".dbf", ".fpt"}) {
    std::string want;
    ASSERT_TRUE(mem.GetContents(std::string("/w/pay") + ext, &want));
    const std::string got = testutil::ReadFile(disk + ext);
    // More than 8 MB shows that the large table was really written, not that two short files
    // happen to agree.
    EXPECT_GT(got.size(), ext == std::string(".dbf") ? 8u << 20 : 0u);
    // The date of the last change is the day's on both.
    EXPECT_TRUE(got == want) << ext << ": " << got.size() << " bytes where " << want.size() << " expected";
  }
}

// The system's file system, where the second chunk written to a staged
// table fails and every write after it works: on the writing thread.
class SecondChunkFailsEnv final : public platform::EnvWrapper {
 public:
  SecondChunkFailsEnv() : EnvWrapper(platform::Env::Default()) {}
  bool ConcurrentFiles() const override { return true; }
  // The file is made by the real file system first, and an error there is passed on. Only a path
  // with something after ".dbf." gets the failing wrapper, so the table itself and its memo file
  // are written normally.
  Status CreateFile(const std::string& path, std::unique_ptr<platform::File>* out) override {
    RETURN_IF_ERROR(target()->CreateFile(path, out));
    if (path.find(".dbf.") != std::string::npos) *out = std::make_unique<Staged>(std::move(*out), &chunks_);
    return Status::OK();
  }

 private:
  class Staged final : public platform::OwningFileWrapper {
   public:
    // The counter belongs to the file system object, which must therefore outlive the files it
    // creates. It is atomic because chunks may be written on another thread.
    Staged(std::unique_ptr<platform::File> f, std::atomic<int>* chunks)
        : OwningFileWrapper(std::move(f)), chunks_(chunks) {}
    Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
      // The size is tested first, so writes under 1 MB are not counted. The count passes 2 once,
      // so the third chunk and later ones succeed, and an error noticed only in the last write
      // would be missed.
      if (n >= (1u << 20) && ++*chunks_ == 2) return platform::IoError("cannot write " + path() + ": the disk failed");
      return target()->WriteAt(offset, buf, n);
    }

   private:
    std::atomic<int>* chunks_;
  };
  std::atomic<int> chunks_{0};
};

// A chunk whose write fails while the next is made fails the rewrite, even
// when the writes after it work, and leaves the table as it was.
TEST_F(RestructureOnDiskTest, AWriteThatFailsBehindTheCopyFailsTheRewriteAndKeepsTheTable) {
  const std::string disk = dir_.File("pay");
  ASSERT_NO_FATAL_FAILURE(Fill(platform::Env::Default(), disk));
  const std::string dbf = testutil::ReadFile(disk + ".dbf"), fpt = testutil::ReadFile(disk + ".fpt");
  std::vector<std::string> files_before;
  ASSERT_TRUE(platform::Env::Default()->ListDir(dir_.path(), &files_before).ok());
  SecondChunkFailsEnv flaky;
  const Status st = Add(&flaky, disk);
  EXPECT_FALSE(st.ok());
  // The text of the failed write itself has to reach the caller, not some later error.
  EXPECT_NE(st.message().find("the disk failed"), std::string::npos) << st.ToString();
  // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of table.
  EXPECT_TRUE(testutil::ReadFile(disk + ".dbf") == dbf);
  EXPECT_TRUE(testutil::ReadFile(disk + ".fpt") == fpt);
  std::vector<std::string> files_after;
  ASSERT_TRUE(platform::Env::Default()->ListDir(dir_.path(), &files_after).ok());
  // Sorted because the test does not rely on the order in which ListDir gives the names.
  std::sort(files_before.begin(), files_before.end());
  std::sort(files_after.begin(), files_after.end());
  EXPECT_EQ(files_after, files_before);  // nothing staged is left
}

TEST(ConversionTest, ValuesCarryOverByOneTable) {
  struct Case {
    const char* from;
    Value v;
    const char* to;
    std::string stored;  // the field's bytes afterwards
  };
  int32_t day = JulianDay(2024, 3, 7);
  // A blank number is 0 with a flag set. It has to become blanks in the new column, while text
  // that is no number becomes a real 0.
  Value blank_n = Value::Number(0);
  blank_n.blank = true;
  Value blank_c = Value::Char("     ");
  blank_c.blank = true;
  // A number too wide for its column is stored as stars, not cut: -1234.50 needs eight places and
  // C(5) has five. Currency counts ten-thousandths, so 180000 is 18.00. Binary fields are lowest
  // byte first, and their strings are given a length because they contain zero bytes. 12.5 rounds
  // to 13, hex 0D, in an integer column.
  const Case cases[] = {
      {"c C(5)", Value::Char("abcde"), "c C(8)", "abcde   "},
      {"c C(5)", Value::Char("abcde"), "c C(3)", "abc"},
      {"c C(6)", Value::Char(" 12.5x"), "n N(6,2)", " 12.50"},
      {"c C(6)", Value::Char("abc"), "n N(4)", "   0"},
      {"c C(5)", blank_c, "n N(4)", "    "},
      {"n N(6,2)", Value::Number(12.5, 2), "c C(8)", "12.50   "},
      {"n N(6,2)", Value::Number(-1234.5, 2), "c C(5)", "*****"},
      {"n N(6,2)", blank_n, "c C(3)", "   "},
      {"n N(6,2)", Value::Number(12.345, 2), "n N(5,1)", " 12.3"},
      {"n N(6,2)", Value::Number(1234.5, 2), "n N(4,1)", "****"},
      {"n N(6,2)", blank_n, "n N(8,3)", "        "},
      {"n N(6,2)", Value::Number(12.5, 2), "i I", std::string("\x0D\x00\x00\x00", 4)},
      {"i I", Value::Number(42), "n N(4)", "  42"},
      {"y Y", Value::Currency(180000), "n N(8,2)", "   18.00"},
      {"n N(6,2)", Value::Number(18.0, 2), "y Y", std::string("\x20\xBF\x02\x00\x00\x00\x00\x00", 8)},
      {"l L", Value::Logical(true), "c C(1)", "T"},
      {"c C(3)", Value::Char(".T."), "l L", "T"},
      {"c C(3)", Value::Char("n"), "l L", "F"},
      {"d D", Value::Date(day), "c C(10)", "03/07/2024"},
      {"c C(10)", Value::Char("03/07/2024"), "d D", "20240307"},
      {"c C(10)", Value::Char("garbage"), "d D", "        "},
      {"d D", Value::Date(day), "t T", std::string("\xD9\x8A\x25\x00\x00\x00\x00\x00", 8)},
      {"t T", Value::DateTime(day, 3600000), "d D", "20240307"},
      {"t T", Value::DateTime(day, 3600000), "c C(22)", "03/07/2024 01:00:00 AM"},
      {"n N(3)", Value::Number(5), "l L", "F"},
      {"l L", Value::Logical(true), "n N(3)", "  0"},
  };
  for (const Case& c : cases) {
    FieldDesc from = F(c.from), to = F(c.to);
    DbfHeader h;
    h.fields = {to};
    // Gives the single field its place in the record, which BlankRecord and SetFieldValue need, so
    // it comes before both.
    ASSERT_TRUE(LayOutFields(&h).ok());
    std::string rec = BlankRecord(h);
    Value out = ConvertValue(from, c.v, h.fields[0]);
    ASSERT_TRUE(SetFieldValue(h, 0, out, &rec).ok()) << c.from << " -> " << c.to;
    EXPECT_EQ(std::string(FieldBytes(h, 0, rec)), c.stored) << c.from << " -> " << c.to;
  }
}

}  // namespace
}  // namespace xbase
