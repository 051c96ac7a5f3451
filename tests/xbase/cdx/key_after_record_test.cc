// Records held back in the block cache (exclusive tables, the whole-table
// lock) must reach the file before any key written for them: a process
// that dies in between may leave a key missing, never a key for a record
// that is not on disk. Each case looks at the .dbf at every write of the
// .cdx.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "xbase/acct_table.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

struct OnDisk {
  uint32_t count = 0;
  std::vector<std::string> accts;  // acct of each record, as the file holds it
};

// Shared under the whole-table lock, or exclusive.
class KeyAfterRecordTest : public ::testing::TestWithParam<bool>, protected dbftest::AcctTable {
 protected:
  void SetUp() override {
    Make(300, /*tagged=*/true);
    fault_.set_observer([this](const std::string& what) {
      if (what == std::string("write ") + kCdx) seen_.push_back(Read());
    });
  }
  void TearDown() override { fault_.set_observer(nullptr); }

  std::unique_ptr<Table> OpenForTheCase() {
    auto t = Open(GetParam() ? OpenMode::kShared : OpenMode::kExclusive);
    if (GetParam()) {
      EXPECT_TRUE(t->LockAll().ok());
    }
    return t;
  }
  OnDisk Read() const {
    std::string b;
    OnDisk d;
    if (!mem_.GetContents(kPath, &b) || b.size() < 12) return d;
    std::memcpy(&d.count, b.data() + 4, 4);
    uint16_t first = 0, len = 0;
    std::memcpy(&first, b.data() + 8, 2);
    std::memcpy(&len, b.data() + 10, 2);
    for (size_t at = first; at + len <= b.size(); at += len) d.accts.push_back(b.substr(at + 1, 8));
    return d;
  }

  std::vector<OnDisk> seen_;
};

TEST_P(KeyAfterRecordTest, AnAppendedRecordAndItsCountPrecedeItsKey) {
  auto t = OpenForTheCase();
  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->Put("acct", Value::Char("NEW")).ok());
  ASSERT_TRUE(t->Close().ok());
  // Shared, the blank record is keyed at once and then its change.
  ASSERT_FALSE(seen_.empty());
  for (const OnDisk& d : seen_) {
    EXPECT_EQ(d.count, 301u);
    EXPECT_GE(d.accts.size(), 301u);
  }
  ASSERT_GE(seen_.back().accts.size(), 301u);
  EXPECT_EQ(seen_.back().accts[300], "NEW     ");
}

TEST_P(KeyAfterRecordTest, EveryChangedRecordPrecedesItsNewKey) {
  auto t = OpenForTheCase();
  ASSERT_TRUE(t->GoTop().ok());
  // Changes all over the file, more than the cache holds between keys.
  for (uint32_t r : {5u, 290u, 17u, 150u}) {
    seen_.clear();
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_TRUE(t->Put("acct", Value::Char("B" + std::to_string(r))).ok());
    ASSERT_TRUE(t->Skip(1).ok());
    ASSERT_FALSE(seen_.empty()) << r;
    ASSERT_GE(seen_.front().accts.size(), r);
    EXPECT_EQ(seen_.front().accts[r - 1], ("B" + std::to_string(r) + "        ").substr(0, 8)) << r;
  }
  ASSERT_TRUE(t->Close().ok());
}

INSTANTIATE_TEST_SUITE_P(Tables, KeyAfterRecordTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WholeTableLock" : "Exclusive"; });

}  // namespace
}  // namespace xbase
