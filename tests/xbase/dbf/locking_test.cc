// Shared and exclusive opening and record locks between two real
// processes: the other process is tests/helpers/lockholder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/env.h"
#include "testutil/holder.h"
#include "testutil/testutil.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using testutil::Holder;

// Works on a real file in a temporary directory through Env::Default(), because the lock of a
// second process can only be met on a file both can reach. SetUp leaves three blank records, and
// its exclusive handle goes away when it returns, so each test starts with the table closed.
class LockingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("pay.dbf");
    std::vector<FieldDesc> fields = {*ParseFieldSpec("acct C(8)"), *ParseFieldSpec("amt N(9,2)")};
    ASSERT_TRUE(CreateTable(env(), path_, fields).ok());
    auto t = Open(OpenMode::kExclusive);
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((*t)->AppendBlank().ok());
  }
  platform::Env* env() { return platform::Env::Default(); }
  // Hands back the Result instead of asserting on it, since several tests expect the open to be
  // refused.
  Result<std::unique_ptr<Table>> Open(OpenMode mode) {
    OpenOptions o;
    o.mode = mode;
    return Table::Open(env(), path_, o);
  }
  std::string Release() { return dir_.File("release"); }
  testutil::TempDir dir_;
  std::string path_;
};

TEST_F(LockingTest, ExclusiveUseKeepsOtherProcessesOut) {
  // Taken while the table is closed and compared once the refusals are over: a CreateTable that
  // emptied the file before finding it in use would show here.
  std::string before = testutil::ReadFile(path_);
  {
    Holder other(path_, "exclusive", Release());
    ASSERT_TRUE(other.ready()) << other.first_line();
    auto shared = Open(OpenMode::kShared);
    EXPECT_EQ(shared.status().code(), ErrorCode::kInUse) << shared.status().ToString();
    EXPECT_NE(shared.status().message().find("pay.dbf"), std::string::npos) << "the error names the table";
    EXPECT_EQ(Open(OpenMode::kExclusive).status().code(), ErrorCode::kInUse);
    EXPECT_EQ(CreateTable(env(), path_, {*ParseFieldSpec("x C(1)")}).code(), ErrorCode::kInUse);
  }
  EXPECT_EQ(testutil::ReadFile(path_), before) << "nothing written while refused";
  EXPECT_TRUE(Open(OpenMode::kExclusive).ok()) << "free again once the other process ended";
}

TEST_F(LockingTest, SharedUseByAnotherProcessRefusesOnlyExclusiveOpens) {
  Holder other(path_, "shared", Release());
  ASSERT_TRUE(other.ready()) << other.first_line();
  EXPECT_EQ(Open(OpenMode::kExclusive).status().code(), ErrorCode::kInUse);
  auto shared = Open(OpenMode::kShared);
  ASSERT_TRUE(shared.ok()) << shared.status().ToString();
  // Shared changes work beside the other process.
  ASSERT_TRUE((*shared)->Go(2).ok());
  EXPECT_TRUE((*shared)->Put("acct", Value::Char("A100")).ok());
  EXPECT_TRUE((*shared)->AppendBlank().ok());
  EXPECT_EQ((*shared)->record_count(), 4u);
}

// Under table buffering Put changes only the buffer, so it succeeds on record 2 although the other
// process holds that lock. The lock is needed when the change is to be written, by Commit or by a
// Go to another record, and both answer kLocked. The change stays pending after each refusal,
// hence the Revert before record 1 can be reached.
TEST_F(LockingTest, ARecordLockedElsewhereRefusesTheCommit) {
  Holder other(path_, "shared", Release(), 2);
  ASSERT_TRUE(other.ready()) << other.first_line();
  auto t = Open(OpenMode::kShared);
  ASSERT_TRUE(t.ok());
  Table& tb = **t;
  tb.SetBuffering(Buffering::kOptimisticTable);
  ASSERT_TRUE(tb.Go(2).ok());
  ASSERT_TRUE(tb.Put("acct", Value::Char("B200")).ok());
  EXPECT_EQ(tb.Commit().code(), ErrorCode::kLocked);
  EXPECT_EQ(tb.Go(1).code(), ErrorCode::kLocked) << "a pending change is not dropped by moving on";
  tb.Revert();
  // Record 1 is free.
  ASSERT_TRUE(tb.Go(1).ok());
  ASSERT_TRUE(tb.Put("acct", Value::Char("C300")).ok());
  EXPECT_TRUE(tb.Commit().ok());
  // The lock sits where the suite's programs look for it: beyond the
  // data, at the record's offset + 0x40000000 for a table without index.
  std::unique_ptr<platform::File> raw;
  ASSERT_TRUE(env()->OpenFile(path_, platform::Access::kRead, platform::Share::kShared, &raw).ok());
  const DbfHeader& h = tb.header();
  // Asks the file itself, past the Table's own bookkeeping. A record here takes 18 bytes (deletion
  // flag, 8 for acct, 9 for amt), so the lock bytes of records 2 and 3 lie 18 apart and one can be
  // taken while the other is free.
  EXPECT_EQ(raw->Lock(0x40000000ull + h.DataOffset(2), 1).code(), ErrorCode::kLocked);
  platform::Status free_lock = raw->Lock(0x40000000ull + h.DataOffset(3), 1);
  EXPECT_TRUE(free_lock.ok()) << free_lock.ToString();
}

TEST_F(LockingTest, OptimisticBufferingDetectsAChangeMadeMeanwhile) {
  auto mine = Open(OpenMode::kShared);
  auto theirs = Open(OpenMode::kShared);
  ASSERT_TRUE(mine.ok() && theirs.ok());
  (*mine)->SetBuffering(Buffering::kOptimisticTable);
  // Both handles stand on record 1 before either changes it. The conflict arises because the file
  // then holds 20, no longer the amount this handle had read before it put 10 in its buffer.
  ASSERT_TRUE((*mine)->Go(1).ok());
  ASSERT_TRUE((*theirs)->Go(1).ok());
  ASSERT_TRUE((*mine)->Put("amt", Value::Number(10)).ok());
  ASSERT_TRUE((*theirs)->Put("amt", Value::Number(20)).ok());  // unbuffered: written at once
  platform::Status st = (*mine)->Commit();
  EXPECT_EQ(st.code(), ErrorCode::kConflict) << st.ToString();
  (*mine)->Revert();
  auto check = Open(OpenMode::kShared);
  ASSERT_TRUE((*check)->Go(1).ok());
  EXPECT_EQ((*check)->Get("amt")->number, 20) << "the other user's change stands";
  // Without a change in between the commit goes through.
  ASSERT_TRUE((*mine)->Go(2).ok());
  ASSERT_TRUE((*mine)->Put("amt", Value::Number(30)).ok());
  EXPECT_TRUE((*mine)->Commit().ok());
  ASSERT_TRUE((*check)->Go(2).ok());
  EXPECT_EQ((*check)->Get("amt")->number, 30);
}

}  // namespace
}  // namespace xbase
