// Appends to a shared indexed table cut short at every point (a kill
// leaves what was written, a write it stops half done; a power cut only
// what was synced; an I/O error fails one write) and what mends them:
// the engine on its own never lets the count cover a record that is not
// written, nor a key stand for a record the count does not cover, so a
// cut leaves at most counted records without their keys, or, cut inside
// a page split, a damaged tree. RepairAppendedKeys mends the first, a
// rebuild the second; JournaledAppendFrom, run again, does both and
// carries each record once. A key change the disk has no room for is
// refused whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "xbase/append.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using platform::FaultEnv;
using testutil::Cut;

constexpr const char* kDest = "/d.dbf";
constexpr const char* kSource = "/s.dbf";
constexpr const char* kJournal = "/j.jnl";
// Enough records that the appends below split leaves of the acct tag.
constexpr int kDestRecords = 36;
constexpr int kAppends = 12;

std::string Acct(char prefix, int i) {
  std::string n = std::to_string(i);
  return std::string(1, prefix) + std::string(4 - n.size(), '0') + n;
}

// A shared table with three tags, one with a FOR clause and one unique,
// and a source table of the same fields (but one) with some records
// marked deleted. Everything in memory, through a FaultEnv.
class Install {
 public:
  explicit Install(int appends = kAppends) {
    std::vector<FieldDesc> fields = {*ParseFieldSpec("acct C(8)"), *ParseFieldSpec("amount N(8,2)"),
                                     *ParseFieldSpec("note M")};
    EXPECT_TRUE(CreateTable(&fault, kDest, fields).ok());
    auto d = Open(kDest, OpenMode::kExclusive);
    for (int i = 0; i < kDestRecords; ++i) {
      EXPECT_TRUE(d->AppendBlank().ok());
      EXPECT_TRUE(d->Put("acct", Value::Char(Acct('A', i))).ok());
      EXPECT_TRUE(d->Put("amount", Value::Number(i % 10)).ok());
    }
    for (const TagDefinition& tag : {TagDefinition{"acct", "acct", "", false, false},
                                     TagDefinition{"amount", "str(amount)", "amount > 4", false, false},
                                     TagDefinition{"prefix", "left(acct, 2)", "", false, true}})
      EXPECT_TRUE(AddTag(&d, tag).ok());
    EXPECT_TRUE(d->Close().ok());
    fields.push_back(*ParseFieldSpec("origin C(3)"));
    EXPECT_TRUE(CreateTable(&fault, kSource, fields).ok());
    auto s = Open(kSource, OpenMode::kExclusive);
    for (int i = 0; i < appends; ++i) {
      EXPECT_TRUE(s->AppendBlank().ok());
      EXPECT_TRUE(s->Put("acct", Value::Char(Acct('B', i))).ok());
      EXPECT_TRUE(s->Put("amount", Value::Number(i)).ok());
      if (i % 3 == 0) {
        EXPECT_TRUE(s->Put("note", Value::Char("note of " + Acct('B', i))).ok());
      }
      if (i % 5 == 4) {
        EXPECT_TRUE(s->Delete().ok());
      }
    }
    EXPECT_TRUE(s->Close().ok());
  }

  std::unique_ptr<Table> Open(const char* path, OpenMode mode, bool read_only = false) {
    OpenOptions o;
    o.mode = mode;
    o.read_only = read_only;
    o.skip_deleted = false;
    auto t = Table::Open(&fault, path, o);
    EXPECT_TRUE(t.ok()) << path << ": " << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }

  // The journaled append as a step makes it.
  Status Carry(AppendStats* stats = nullptr) {
    auto dest = Open(kDest, OpenMode::kShared);
    auto source = Open(kSource, OpenMode::kShared, /*read_only=*/true);
    if (!dest || !source) return platform::IoError("cannot open the tables");
    Status st = JournaledAppendFrom(&dest, source.get(), kJournal, stats);
    Status closed = dest ? dest->Close() : Status::OK();
    return st.ok() ? closed : st;
  }

  // Each record from `first` on as "acct|note".
  std::vector<std::string> Records(const char* path, uint32_t first, bool live_only = false) {
    std::vector<std::string> out;
    auto t = Open(path, OpenMode::kShared, true);
    for (uint32_t r = first; t && r <= t->record_count(); ++r) {
      EXPECT_TRUE(t->Go(r).ok());
      if (live_only && t->deleted()) continue;
      out.push_back(std::string(TrimBlanks(t->Get("acct")->text)) + "|" + t->Get("note")->text);
    }
    return out;
  }

  std::string IndexProblems() {
    auto t = Open(kDest, OpenMode::kShared, true);
    CheckReport report;
    Status st = CheckIndex(t.get(), &report);
    if (!st.ok()) return st.ToString();
    std::string out;
    for (const auto& tag : report.tags)
      for (const std::string& p : tag.problems) out += p + "\n";
    return out;
  }

  // Cuts what `run` does at `point`; the program is then gone.
  void CutAt(Cut cut, long point, const std::function<void()>& run) {
    fault.Arm(cut == Cut::kIoError ? FaultEnv::Mode::kError : FaultEnv::Mode::kCrash, point);
    run();
    EXPECT_TRUE(fault.fired());
    fault.Disarm();
    if (cut == Cut::kPowerCut) mem.Crash();
  }

  testutil::FaultDisk disk() { return {&mem, &fault}; }

  long Points(const std::function<void()>& run) {
    fault.Arm(FaultEnv::Mode::kNone, -1);
    run();
    return fault.points();
  }

  // The first point of an unarmed Carry() whose description begins with `what`.
  static long PointOf(const std::string& what) {
    Install in;
    long at = -1, n = 0;
    in.fault.set_observer([&](const std::string& d) {
      if (at < 0 && d.rfind(what, 0) == 0) at = n;
      ++n;
    });
    in.Points([&] { in.Carry().IgnoreError(); });
    in.fault.set_observer(nullptr);
    EXPECT_GE(at, 0) << what;
    return at;
  }

  platform::MemEnv mem;
  FaultEnv fault{&mem};
};

class AppendRecordCutTest : public ::testing::TestWithParam<bool> {};  // under the whole-table lock or not

TEST_P(AppendRecordCutTest, LeavesOnlyKeysMissingOrATreeARebuildMends) {
  auto append = [](Install& in) {
    auto t = in.Open(kDest, OpenMode::kShared);
    if (!t) return;
    if (GetParam() && !t->LockAll().ok()) return;
    for (int i = 0; i < kAppends; ++i) {
      std::string rec = BlankRecord(t->header());
      if (!SetFieldValue(t->header(), 0, Value::Char(Acct('B', i)), &rec).ok() ||
          !SetFieldValue(t->header(), 1, Value::Number(i), &rec).ok() || !t->AppendRecord(rec).ok())
        return;
      if (i % 3 == 0 && !t->Put("note", Value::Char("note " + std::to_string(i))).ok()) return;
    }
    t->UnlockAll().IgnoreError();
    t->Close().IgnoreError();
  };
  std::unique_ptr<Install> in;
  std::vector<std::string> before;
  int rebuilt = 0;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* disk) {
            in = std::make_unique<Install>();
            before = in->Records(kDest, 1);
            *disk = in->disk();
          },
      .act = [&] { append(*in); },
      .check =
          [&](const testutil::FaultPoint& at) {
            auto t = in->Open(kDest, OpenMode::kShared);
            ASSERT_NE(t, nullptr);
            const uint32_t count = t->record_count();
            ASSERT_GE(count, static_cast<uint32_t>(kDestRecords));
            ASSERT_LE(count, static_cast<uint32_t>(kDestRecords + kAppends));
            // The records before the append are as they were; those after it
            // are the appended ones, in order.
            std::vector<std::string> now = in->Records(kDest, 1);
            ASSERT_EQ(std::vector<std::string>(now.begin(), now.begin() + kDestRecords), before);
            for (uint32_t r = kDestRecords + 1; r <= count; ++r)
              EXPECT_EQ(now[r - 1].substr(0, 5), Acct('B', static_cast<int>(r) - kDestRecords - 1));
            // No key stands for a record past the count, wherever the tree can be walked.
            auto* ix = dynamic_cast<CdxIndex*>(t->index());
            ASSERT_NE(ix, nullptr);
            for (size_t tag = 0; tag < ix->file()->tag_count(); ++tag) {
              auto c = ix->file()->NewCursor(static_cast<int>(tag));
              Result<bool> on = c->First();
              while (on.ok() && *on) {
                EXPECT_LE(c->recno(), count);
                on = c->Next();
              }
            }
            ASSERT_TRUE(t->LockAll().ok());
            Status st = RepairAppendedKeys(t.get(), kDestRecords + 1);
            ASSERT_TRUE(t->UnlockAll().ok());
            if (st.code() == ErrorCode::kCorrupt) {
              // Only a cut inside a page split of the key insert does this; a
              // power cut never leaves the tree unsynced half-way.
              EXPECT_NE(at.cut, Cut::kPowerCut) << st.ToString();
              ++rebuilt;
              ASSERT_TRUE(t->Close().ok());
              t = in->Open(kDest, OpenMode::kExclusive);
              ReindexReport report;
              ASSERT_TRUE(Reindex(&t, &report).ok());
            } else {
              EXPECT_TRUE(st.ok()) << st.ToString();
            }
            ASSERT_TRUE(t->Close().ok());
            EXPECT_EQ(in->IndexProblems(), "");
          },
  }.Run({Cut::kKill, Cut::kPowerCut, Cut::kIoError});
  EXPECT_GT(rebuilt, 0);  // the appends did split pages
}

INSTANTIATE_TEST_SUITE_P(Appends, AppendRecordCutTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WholeTableLock" : "HeaderLock"; });

// Held exclusively or under the whole-table lock, the file is a cache
// that writes in file order, header first; in a table of several blocks
// the record must still reach the file before the count that covers it.
class CountAfterRecordTest : public ::testing::TestWithParam<int> {};  // exclusive, whole-table lock, shared

TEST_P(CountAfterRecordTest, TheCountOnDiskNeverCoversARecordThatIsNot) {
  platform::MemEnv mem;
  FaultEnv fault(&mem);
  ASSERT_TRUE(CreateTable(&fault, kDest, {*ParseFieldSpec("acct C(8)"), *ParseFieldSpec("pad C(250)")}).ok());
  OpenOptions o;
  o.mode = OpenMode::kExclusive;
  {
    auto t = Table::Open(&fault, kDest, o);
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < 300; ++i) {  // past the cache's first block
      ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Put("acct", Value::Char(Acct('A', i))).ok());
    }
    TagDefinition tag{"acct", "acct", "", false, false};
    ASSERT_TRUE(AddTag(&*t, tag).ok());
  }
  int looks = 0;
  fault.set_observer([&](const std::string&) {
    std::string b;
    if (!mem.GetContents(kDest, &b)) return;
    ++looks;
    uint32_t count = 0;
    uint16_t first = 0, length = 0;
    std::memcpy(&count, b.data() + 4, 4);
    std::memcpy(&first, b.data() + 8, 2);
    std::memcpy(&length, b.data() + 10, 2);
    const uint64_t end = first + static_cast<uint64_t>(count) * length;
    ASSERT_LE(end, b.size()) << count << " records counted";
    EXPECT_EQ(b.substr(end - length + 1, 1), count > 300 ? "N" : "A") << count << " records counted";
  });
  o.mode = GetParam() == 0 ? OpenMode::kExclusive : OpenMode::kShared;
  auto t = Table::Open(&fault, kDest, o);
  ASSERT_TRUE(t.ok());
  if (GetParam() == 1) {
    ASSERT_TRUE((*t)->LockAll().ok());
  }
  for (int i = 0; i < 3; ++i) {
    std::string rec = BlankRecord((*t)->header());
    ASSERT_TRUE(SetFieldValue((*t)->header(), 0, Value::Char(Acct('N', i)), &rec).ok());
    ASSERT_TRUE((*t)->AppendRecord(rec).ok());
  }
  ASSERT_TRUE((*t)->Close().ok());
  fault.set_observer(nullptr);
  EXPECT_GT(looks, 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, CountAfterRecordTest, ::testing::Values(0, 1, 2), [](const auto& info) {
  return std::string(info.param == 0 ? "Exclusive" : info.param == 1 ? "WholeTableLock" : "Shared");
});

// Cut anywhere and run again, the journaled append carries each live
// record once and leaves the index agreeing with the records.
TEST(JournaledAppendTest, ACutAnywhereIsFinishedByTheNextRunWithEachRecordOnce) {
  const std::vector<std::string> live = Install().Records(kSource, 1, /*live_only=*/true);
  ASSERT_GT(live.size(), 2u);
  std::unique_ptr<Install> in;
  Status carried;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* disk) {
            in = std::make_unique<Install>();
            *disk = in->disk();
          },
      .act = [&] { carried = in->Carry(); },
      .check =
          [&](const testutil::FaultPoint&) {
            AppendStats stats;
            Status st = in->Carry(&stats);
            ASSERT_TRUE(st.ok()) << st.ToString();
            EXPECT_EQ(in->Records(kDest, kDestRecords + 1), live);
            EXPECT_EQ(stats.found + stats.appended, live.size());
            EXPECT_EQ(in->IndexProblems(), "");
            EXPECT_TRUE(in->mem.FileExists(kJournal));  // the caller's to remove
          },
      .clean =
          [&](long) {
            ASSERT_TRUE(carried.ok()) << carried.ToString();
            ASSERT_EQ(in->Records(kDest, kDestRecords + 1), live);
          },
  }.Run({Cut::kKill, Cut::kPowerCut, Cut::kIoError});
}

// A failed write anywhere in an append, the caller going on: whatever the
// append got done, the index agrees with the records (a record counted
// before its keys were all in gets them at once), for the journaled append
// and for the plain one.
TEST(JournaledAppendTest, AFailedWriteLeavesTheIndexAgreeingWithTheRecords) {
  for (bool journaled : {true, false}) {
    SCOPED_TRACE(journaled ? "journaled" : "at once");
    std::unique_ptr<Install> in;
    testutil::FaultSweep{
        .build =
            [&](testutil::FaultDisk* disk) {
              in = std::make_unique<Install>();
              *disk = in->disk();
            },
        .act =
            [&] {
              if (journaled) {
                in->Carry().IgnoreError();
                return;
              }
              auto dest = in->Open(kDest, OpenMode::kShared);
              auto source = in->Open(kSource, OpenMode::kShared, /*read_only=*/true);
              if (dest && source) AppendFrom(dest.get(), source.get()).IgnoreError();
              if (dest) dest->Close().IgnoreError();
            },
        .check = [&](const testutil::FaultPoint&) { EXPECT_EQ(in->IndexProblems(), ""); },
        .clean = [&](long) { EXPECT_EQ(in->IndexProblems(), ""); },
    }.Run({Cut::kIoError});
  }
}

// A disk that fills during the append: writes within a file still work,
// growing one does not. Other programs read the table before anyone can
// make room, so the index must agree with the records the count covers,
// and the run after room is made carries each record once.
TEST(JournaledAppendTest, AFullDiskStopsTheAppendWithTheIndexWhole) {
  constexpr int kMany = 120;  // enough that the index grows by pages
  const std::vector<std::string> want = [] {
    Install in(kMany);
    EXPECT_TRUE(in.Carry().ok());
    return in.Records(kDest, kDestRecords + 1);
  }();
  // Little room, and about as much as the engine keeps free for one more
  // record, so that some records go before the disk is full.
  std::vector<uint64_t> rooms;
  for (uint64_t r = 0; r < 8192; r += 256) rooms.push_back(r);
  for (uint64_t r = 180 << 10; r < 260 << 10; r += 1024) rooms.push_back(r);
  int stopped = 0, part_way = 0;
  for (uint64_t room : rooms) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    Install in(kMany);
    in.mem.set_capacity(in.mem.used_bytes() + room);
    Status st = in.Carry();
    in.mem.set_capacity(std::nullopt);
    if (!st.ok()) {
      ++stopped;
      EXPECT_TRUE(st.no_room()) << st.ToString();
      const size_t carried = in.Records(kDest, kDestRecords + 1).size();
      if (carried > 0 && carried < want.size()) ++part_way;
    }
    EXPECT_EQ(in.IndexProblems(), "");
    ASSERT_TRUE(in.Carry().ok());
    EXPECT_EQ(in.Records(kDest, kDestRecords + 1), want);
    EXPECT_EQ(in.IndexProblems(), "");
  }
  EXPECT_GT(stopped, 10);
  EXPECT_GT(part_way, 0);
}

// What a stop on a full disk must leave: a failure for want of room that
// calls nothing damaged, and an index that agrees with the records.
void ExpectStoppedWhole(Install& in, const Status& st) {
  EXPECT_TRUE(st.no_room()) << st.ToString();
  EXPECT_EQ(st.message().find("could not"), std::string::npos) << st.ToString();
  EXPECT_EQ(in.IndexProblems(), "");
}

// Appends to a table held exclusively on a disk that fills: nobody else
// has seen the table, so a record whose memo, bytes or keys find no room
// is taken back, and the table is left whole with the records before it,
// which no message calls damaged.
TEST(ExclusiveAppendTest, AFullDiskLeavesTheRecordsBeforeTheRefusedOneWithTheirKeys) {
  constexpr int kMany = 400;
  const std::vector<std::string> want = [] {
    Install in(kMany);
    auto dest = in.Open(kDest, OpenMode::kExclusive);
    auto source = in.Open(kSource, OpenMode::kShared, true);
    EXPECT_TRUE(AppendFrom(dest.get(), source.get()).ok());
    EXPECT_TRUE(dest->Close().ok());
    return in.Records(kDest, kDestRecords + 1);
  }();
  int stopped = 0, part_way = 0;
  // In an order each record gets its keys as it is appended; in none,
  // once it is filled.
  for (bool ordered : {false, true})
  for (uint64_t room = 0; room < 24 << 10; room += 512) {
    SCOPED_TRACE((ordered ? "in an order, room for " : "room for ") + std::to_string(room) + " bytes");
    Install in(kMany);
    in.mem.set_capacity(in.mem.used_bytes() + room);
    Status st;
    {
      auto dest = in.Open(kDest, OpenMode::kExclusive);
      auto source = in.Open(kSource, OpenMode::kShared, true);
      ASSERT_TRUE(dest && source);
      if (ordered) ASSERT_TRUE(dest->SetOrder("acct").ok());
      st = AppendFrom(dest.get(), source.get());
      Status closed = dest->Close();
      if (st.ok()) st = closed;
    }
    in.mem.set_capacity(std::nullopt);
    if (st.ok()) continue;
    ++stopped;
    ExpectStoppedWhole(in, st);
    const std::vector<std::string> kept = in.Records(kDest, kDestRecords + 1);
    ASSERT_LE(kept.size(), want.size());
    EXPECT_EQ(kept, std::vector<std::string>(want.begin(), want.begin() + static_cast<long>(kept.size())));
    if (!kept.empty()) ++part_way;
  }
  EXPECT_GT(stopped, 40);
  EXPECT_GT(part_way, 20);
}

// The same with whole records appended in an order, each getting its
// keys at once: a record whose keys found no room is taken back with the
// keys it got in other tags.
TEST(ExclusiveAppendTest, AFullDiskLeavesNoKeyOfARecordTakenBack) {
  int stopped = 0;
  for (uint64_t room = 0; room < 16 << 10; room += 512) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    Install in(0);
    in.mem.set_capacity(in.mem.used_bytes() + room);
    Status st;
    {
      auto dest = in.Open(kDest, OpenMode::kExclusive);
      ASSERT_TRUE(dest && dest->SetOrder("acct").ok());
      const DbfHeader& h = dest->header();
      for (int i = 0; i < 400 && st.ok(); ++i) {
        std::string rec = BlankRecord(h);
        ASSERT_TRUE(SetFieldValue(h, h.FieldIndex("acct"), Value::Char(Acct('B', i)), &rec).ok());
        ASSERT_TRUE(SetFieldValue(h, h.FieldIndex("amount"), Value::Number(i % 10), &rec).ok());
        st = dest->AppendRecord(rec);
      }
      dest->Close().IgnoreError();
    }
    in.mem.set_capacity(std::nullopt);
    if (st.ok()) continue;
    ++stopped;
    ExpectStoppedWhole(in, st);
  }
  EXPECT_GT(stopped, 10);
}

// A key change on a disk without room for the index to grow: refused,
// with the record and every key as they were, held exclusively or shared.
// Each change that succeeded stays; once there is room, the refused one
// goes in.
TEST(KeyChangeTest, ADiskWithoutRoomRefusesTheChangeWithTheRecordAsItWas) {
  int refused = 0;
  for (OpenMode mode : {OpenMode::kExclusive, OpenMode::kShared}) {
    for (uint64_t room = 0; room < 4096; room += 512) {
      SCOPED_TRACE((mode == OpenMode::kShared ? "shared, room for " : "exclusive, room for ") +
                   std::to_string(room) + " bytes");
      Install in(0);
      {
        auto d = in.Open(kDest, OpenMode::kExclusive);
        for (int i = 0; i < 400; ++i) {
          ASSERT_TRUE(d->AppendBlank().ok());
          ASSERT_TRUE(d->Put("acct", Value::Char(Acct('C', i))).ok());
        }
        ASSERT_TRUE(d->Close().ok());
      }
      auto read_all = [&] {
        std::vector<std::string> out;
        auto t = in.Open(kDest, OpenMode::kShared, true);
        for (uint32_t r = 1; t && r <= t->record_count(); ++r) {
          EXPECT_TRUE(t->Go(r).ok());
          out.push_back(std::string(TrimBlanks(t->Get("acct")->text)) + "|" + std::to_string(t->Get("amount")->number));
        }
        return out;
      };
      std::vector<std::string> want = read_all();
      in.mem.set_capacity(in.mem.used_bytes() + room);
      uint32_t failed_at = 0;
      {
        auto d = in.Open(kDest, mode);
        for (uint32_t r = 1; r <= d->record_count() && failed_at == 0; ++r) {
          ASSERT_TRUE(d->Go(r).ok());
          const std::string acct = Acct('Z', static_cast<int>(r * 7919 % 1000)) + "XY";
          const double amount = r % 7 + 3;
          std::string& w = want[r - 1];
          Status st = d->Put("acct", Value::Char(acct));
          if (st.ok()) w = acct + w.substr(w.find('|'));
          if (st.ok()) st = d->Put("amount", Value::Number(amount));
          if (st.ok()) w = w.substr(0, w.find('|') + 1) + std::to_string(amount);
          if (!st.ok()) {
            EXPECT_TRUE(st.no_room()) << st.ToString();
            failed_at = r;
          }
        }
        d->Close().IgnoreError();
      }
      in.mem.set_capacity(std::nullopt);
      ASSERT_NE(failed_at, 0u);
      ++refused;
      EXPECT_EQ(in.IndexProblems(), "");
      EXPECT_EQ(read_all(), want);
      auto d = in.Open(kDest, mode);
      ASSERT_TRUE(d->Go(failed_at).ok());
      ASSERT_TRUE(d->Put("acct", Value::Char("ROOM")).ok());
      ASSERT_TRUE(d->Close().ok());
      EXPECT_EQ(in.IndexProblems(), "");
    }
  }
  EXPECT_GT(refused, 10);
}

TEST(JournaledAppendTest, ARunAgainAfterTheAppendAppendsNothing) {
  Install in;
  AppendStats first, again;
  ASSERT_TRUE(in.Carry(&first).ok());
  ASSERT_TRUE(in.Carry(&again).ok());
  EXPECT_EQ(first.found, 0u);
  EXPECT_EQ(again.appended, 0u);
  EXPECT_EQ(again.found, first.appended);
  EXPECT_EQ(in.Records(kDest, kDestRecords + 1), in.Records(kSource, 1, true));
}

TEST(JournaledAppendTest, NothingToCarryWritesNoJournal) {
  Install in;
  {
    auto s = in.Open(kSource, OpenMode::kExclusive);
    ASSERT_TRUE(s->DeleteAll().ok());
  }
  AppendStats stats;
  ASSERT_TRUE(in.Carry(&stats).ok());
  EXPECT_EQ(stats.appended, 0u);
  EXPECT_FALSE(in.mem.FileExists(kJournal));
  EXPECT_EQ(in.Records(kDest, 1).size(), static_cast<size_t>(kDestRecords));
}

// A cut after two records, then another program appends before the run
// again: its record stays and ours are not carried twice; one equal to
// the next record to carry is taken for it.
TEST(JournaledAppendTest, RecordsAnotherProgramAppendedAfterTheCutStay) {
  const std::vector<std::string> live = Install().Records(kSource, 1, true);
  ASSERT_GT(live.size(), 3u);
  struct Case {
    const char* what;
    const char* acct;
    int amount;
    const char* note;
    bool is_next;
  };
  const Case cases[] = {
      {"another record", "X1", 0, "", false},
      {"one equal to the next record to carry", "B0002", 2, "", true},
  };
  ASSERT_EQ(live[2], "B0002|");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Install> in;
    // The first I/O error that stops the append after two records.
    for (long p = 0; !in; ++p) {
      ASSERT_LT(p, 1000);
      auto probe = std::make_unique<Install>();
      probe->CutAt(Cut::kIoError, p, [&] { probe->Carry().IgnoreError(); });
      if (probe->Records(kDest, kDestRecords + 1).size() == 2) in = std::move(probe);
    }
    {
      auto other = in->Open(kDest, OpenMode::kShared);
      ASSERT_TRUE(other->AppendBlank().ok());
      ASSERT_TRUE(other->Put("acct", Value::Char(c.acct)).ok());
      ASSERT_TRUE(other->Put("amount", Value::Number(c.amount)).ok());
    }
    ASSERT_TRUE(in->Carry().ok());
    std::vector<std::string> want = {live[0], live[1]};
    if (!c.is_next) want.push_back(std::string(c.acct) + "|" + c.note);
    want.insert(want.end(), live.begin() + 2, live.end());
    EXPECT_EQ(in->Records(kDest, kDestRecords + 1), want);
    EXPECT_EQ(in->IndexProblems(), "");
  }
}

// What another program does can keep a run again from finishing; it then
// changes nothing, and finishes once the program lets go.
TEST(JournaledAppendTest, ARunAgainWaitsForWhatAnotherProgramHolds) {
  struct Case {
    const char* what;
    ErrorCode code;
    std::function<std::unique_ptr<Table>(Install&)> hold;
  };
  const Case cases[] = {
      {"a record locked", ErrorCode::kLocked,
       [](Install& in) {
         auto other = in.Open(kDest, OpenMode::kShared);
         EXPECT_TRUE(other->Lock(3).ok());
         return other;
       }},
      {"the table open while its index needs a rebuild", ErrorCode::kInUse,
       [](Install& in) {
         {
           // An old record's key gone: beyond what the mending looks at.
           auto t = in.Open(kDest, OpenMode::kExclusive);
           auto* ix = dynamic_cast<CdxIndex*>(t->index());
           EXPECT_TRUE(ix->file()->Remove(0, Acct('A', 0) + "   ", 1).ok());
         }
         return in.Open(kDest, OpenMode::kShared);
       }},
  };
  const long first_dest_write = Install::PointOf(std::string("write ") + kDest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    // Cut with the journal written and nothing carried yet.
    in.CutAt(Cut::kKill, first_dest_write, [&] { in.Carry().IgnoreError(); });
    ASSERT_TRUE(in.mem.FileExists(kJournal));
    std::unique_ptr<Table> other = c.hold(in);
    EXPECT_EQ(in.Carry().code(), c.code);
    EXPECT_EQ(in.Records(kDest, kDestRecords + 1).size(), 0u);
    other.reset();
    ASSERT_TRUE(in.Carry().ok());
    EXPECT_EQ(in.Records(kDest, kDestRecords + 1), in.Records(kSource, 1, true));
    EXPECT_EQ(in.IndexProblems(), "");
  }
}

TEST(JournaledAppendTest, AJournalThatCannotBeTrustedIsRefusedAndNothingAppended) {
  struct Case {
    const char* what;
    std::function<Status(Install&)> run_again;
    ErrorCode code;
  };
  auto damaged = [](std::function<void(std::string*)> damage) {
    return [damage](Install& in) {
      std::string journal;
      EXPECT_TRUE(in.mem.GetContents(kJournal, &journal));
      damage(&journal);
      in.mem.SetContents(kJournal, journal);
      return in.Carry();
    };
  };
  const Case cases[] = {
      {"cut short", damaged([](std::string* j) { j->resize(j->size() - 3); }), ErrorCode::kCorrupt},
      {"a digit changed", damaged([](std::string* j) { (*j)[j->find("count\t") + 6] ^= 1; }), ErrorCode::kCorrupt},
      {"the journal of another append",
       [](Install& in) {
         EXPECT_TRUE(CreateTable(&in.fault, "/t.dbf", {*ParseFieldSpec("acct C(8)")}).ok());
         auto dest = in.Open(kDest, OpenMode::kShared);
         auto other = in.Open("/t.dbf", OpenMode::kShared, true);
         return JournaledAppendFrom(&dest, other.get(), kJournal);
       },
       ErrorCode::kInvalidArgument},
  };
  const long first_dest_write = Install::PointOf(std::string("write ") + kDest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    in.CutAt(Cut::kKill, first_dest_write, [&] { in.Carry().IgnoreError(); });
    EXPECT_EQ(c.run_again(in).code(), c.code);
    EXPECT_EQ(in.Records(kDest, kDestRecords + 1).size(), 0u);
  }
}

}  // namespace
}  // namespace xbase
