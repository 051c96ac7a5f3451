// The whole-table lock of a shared table: other users read but cannot
// lock, change or append while it is held, the changes made under it reach
// the file when it is let go, and it is refused while another user holds a
// record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "xbase/acct_table.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

using platform::ErrorCode;

// With a tag on acct (the lock offsets of a table with a structural index)
// or without.
class LockAllTest : public ::testing::TestWithParam<bool>, protected dbftest::AcctTable {
 protected:
  void SetUp() override { Make(5, /*tagged=*/GetParam()); }
};

TEST_P(LockAllTest, OthersReadButCannotChangeUntilItIsLetGo) {
  auto mine = Open(OpenMode::kShared);
  auto other = Open(OpenMode::kShared);
  ASSERT_TRUE(mine->LockAll().ok());
  ASSERT_TRUE(mine->GoTop().ok());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(mine->Put("cycle", Value::Number(10 + i)).ok());
    ASSERT_TRUE(mine->Skip(1).ok());
  }
  ASSERT_TRUE(other->Go(2).ok());
  EXPECT_EQ(other->Get("acct")->text, "A1      ");  // reading goes on
  EXPECT_EQ(other->Put("cycle", Value::Number(99)).code(), ErrorCode::kLocked);
  EXPECT_EQ(other->AppendBlank().code(), ErrorCode::kLocked);
  EXPECT_EQ(other->Lock(3).code(), ErrorCode::kLocked);
  ASSERT_TRUE(mine->UnlockAll().ok());
  // The changes are in the file, and the others may change records again.
  ASSERT_TRUE(other->Go(2).ok());
  EXPECT_EQ(other->Get("cycle")->number, 11);
  ASSERT_TRUE(other->Put("cycle", Value::Number(99)).ok());
  ASSERT_TRUE(mine->Go(2).ok());
  EXPECT_EQ(mine->Get("cycle")->number, 99);
  ASSERT_TRUE(mine->Close().ok());
  ASSERT_TRUE(other->Close().ok());
}

TEST_P(LockAllTest, IsRefusedWhileAnotherUserHoldsARecord) {
  auto mine = Open(OpenMode::kShared);
  auto other = Open(OpenMode::kShared);
  ASSERT_TRUE(other->Lock(4).ok());
  EXPECT_EQ(mine->LockAll().code(), ErrorCode::kLocked);
  EXPECT_FALSE(mine->all_locked());
  // Records one by one still work, but the one held.
  ASSERT_TRUE(mine->Go(1).ok());
  EXPECT_TRUE(mine->Put("cycle", Value::Number(1)).ok());
  ASSERT_TRUE(mine->Go(4).ok());
  EXPECT_EQ(mine->Put("cycle", Value::Number(4)).code(), ErrorCode::kLocked);
  other->Unlock(4);
  EXPECT_TRUE(mine->LockAll().ok());
  EXPECT_TRUE(mine->Close().ok());  // lets go of it
  EXPECT_TRUE(other->Lock(4).ok());
}

TEST_P(LockAllTest, AChangeThatCannotBeWrittenKeepsTheLockUntilClose) {
  auto mine = Open(OpenMode::kShared);
  auto other = Open(OpenMode::kShared);
  ASSERT_TRUE(mine->LockAll().ok());
  ASSERT_TRUE(mine->Go(3).ok());
  ASSERT_TRUE(mine->Put("cycle", Value::Number(33)).ok());
  fault_.Arm(platform::FaultEnv::Mode::kError, 0);
  EXPECT_EQ(mine->UnlockAll().code(), ErrorCode::kIoError);
  fault_.Disarm();
  EXPECT_TRUE(mine->all_locked());
  EXPECT_EQ(other->Lock(3).code(), ErrorCode::kLocked);  // nobody changes it meanwhile
  EXPECT_TRUE(mine->Close().ok());
  ASSERT_TRUE(other->Go(3).ok());
  EXPECT_EQ(other->Get("cycle")->number, 33);
  EXPECT_TRUE(other->Lock(3).ok());
}

TEST_P(LockAllTest, DeleteAllTakesTheWholeTableWhenItCan) {
  auto mine = Open(OpenMode::kShared);
  ASSERT_TRUE(mine->DeleteAll().ok());
  EXPECT_FALSE(mine->all_locked());
  auto other = Open(OpenMode::kShared);
  other->set_skip_deleted(false);
  for (uint32_t r = 1; r <= 5; ++r) {
    ASSERT_TRUE(other->Go(r).ok());
    EXPECT_TRUE(other->deleted()) << r;
  }
  EXPECT_TRUE(other->Lock(2).ok());
}

// A loop inside a loop that holds the table must not let go of the outer
// loop's lock when it ends.
TEST_P(LockAllTest, TryLockAllTakesOnlyALockNobodyHoldsYet) {
  auto mine = Open(OpenMode::kShared);
  EXPECT_TRUE(mine->TryLockAll());
  EXPECT_FALSE(mine->TryLockAll());  // held already: not this caller's to let go
  EXPECT_TRUE(mine->all_locked());
  ASSERT_TRUE(mine->UnlockAll().ok());
  auto other = Open(OpenMode::kShared);
  ASSERT_TRUE(other->Lock(2).ok());
  EXPECT_FALSE(mine->TryLockAll());
  EXPECT_FALSE(mine->all_locked());
  ASSERT_TRUE(other->Close().ok());
  ASSERT_TRUE(mine->Close().ok());
  auto held = Open(OpenMode::kExclusive);
  EXPECT_FALSE(held->TryLockAll());
}

INSTANTIATE_TEST_SUITE_P(Tables, LockAllTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithIndex" : "WithoutIndex"; });

}  // namespace
}  // namespace xbase
