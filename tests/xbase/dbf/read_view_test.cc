// A table opened shared for reading only, beside another handle that
// changes it: the reader answers from its view until the view's bound has
// passed, never from a record older than the index page it found it by,
// and reads records appended meanwhile at the ends of the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/mem_env.h"
#include "xbase/base/read_view.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

class HandClock final : public Clock {
 public:
  uint64_t NowMicros() override { return now; }
  uint64_t now = 1000000;
};

std::string Acct(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "A%04d", i);
  return b;
}

class ReadViewTest : public ::testing::Test {
 protected:
  // `records` accounts A0000, A0001, ... with cycle 0 and a tag on acct.
  void Make(int records) {
    ASSERT_TRUE(CreateTable(&env_, kPath, {*ParseFieldSpec("acct C(8)"), *ParseFieldSpec("cycle N(2)")}).ok());
    auto t = Open(OpenMode::kExclusive, false);
    ASSERT_TRUE(t);
    for (int i = 0; i < records; ++i) {
      ASSERT_TRUE(t->AppendBlank().ok());
      ASSERT_TRUE(t->Put("acct", Value::Char(Acct(i))).ok());
    }
    TagDefinition tag;
    tag.name = "acct";
    tag.key_expr = "acct";
    ASSERT_TRUE(AddTag(&t, tag).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  std::unique_ptr<Table> Open(OpenMode mode, bool read_only) {
    OpenOptions o;
    o.mode = mode;
    o.read_only = read_only;
    o.clock = &clock_;
    auto t = Table::Open(&env_, kPath, o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }
  // Seeks the account; its record number, 0 when not found.
  static uint32_t Find(Table* t, const std::string& acct) {
    Result<bool> found = t->Seek(Value::Char(acct), false);
    EXPECT_TRUE(found.ok()) << found.status().ToString();
    return found.ok() && *found ? t->recno() : 0;
  }
  static void Change(Table* t, uint32_t recno, const char* field, const Value& v) {
    ASSERT_TRUE(t->Go(recno).ok());
    ASSERT_TRUE(t->Put(field, v).ok());
  }

  static constexpr const char* kPath = "/acct.dbf";
  platform::MemEnv env_;
  HandClock clock_;
};

TEST_F(ReadViewTest, TheReaderSeesAWritersChangesOnceTheBoundHasPassed) {
  Make(50);  // one leaf: the reader holds all of its index after one seek
  auto reader = Open(OpenMode::kShared, true);
  auto writer = Open(OpenMode::kShared, false);
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(reader->SetOrder("acct").ok());
  ASSERT_EQ(Find(reader.get(), Acct(1)), 2u);
  EXPECT_EQ(reader->Get("cycle")->number, 0);

  Change(writer.get(), 2, "cycle", Value::Number(7));               // no key changes
  Change(writer.get(), 3, "acct", Value::Char("Z0002"));            // a key changes
  ASSERT_TRUE(writer->Flush().ok());

  // Within the bound: the files as the view found them.
  clock_.now += ReadView::kBoundMicros - 1;
  EXPECT_EQ(Find(reader.get(), Acct(1)), 2u);
  EXPECT_EQ(reader->Get("cycle")->number, 0);
  EXPECT_EQ(Find(reader.get(), Acct(2)), 3u);
  EXPECT_EQ(reader->Get("acct")->text, "A0002   ");
  EXPECT_EQ(Find(reader.get(), "Z0002"), 0u);

  // Past it: both changes, in the index and in the records.
  clock_.now += 1;
  EXPECT_EQ(Find(reader.get(), Acct(1)), 2u);
  EXPECT_EQ(reader->Get("cycle")->number, 7);
  EXPECT_EQ(Find(reader.get(), Acct(2)), 0u);
  EXPECT_EQ(Find(reader.get(), "Z0002"), 3u);
  EXPECT_EQ(reader->Get("acct")->text, "Z0002   ");

  // A view begun by the index's look lasts the bound again.
  Change(writer.get(), 2, "cycle", Value::Number(8));
  ASSERT_TRUE(writer->Flush().ok());
  EXPECT_EQ(Find(reader.get(), Acct(1)), 2u);
  EXPECT_EQ(reader->Get("cycle")->number, 7);
  clock_.now += ReadView::kBoundMicros;
  EXPECT_EQ(Find(reader.get(), Acct(1)), 2u);
  EXPECT_EQ(reader->Get("cycle")->number, 8);
}

TEST_F(ReadViewTest, ARecordIsNeverOlderThanTheIndexPageThatLedToIt) {
  // Many leaves: the reader holds the first one and the records around it.
  Make(2000);
  auto reader = Open(OpenMode::kShared, true);
  auto writer = Open(OpenMode::kShared, false);
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(reader->SetOrder("acct").ok());
  ASSERT_EQ(Find(reader.get(), Acct(1)), 2u);

  // Record 300 lies in the block the reader holds; its new key in a leaf
  // the reader has not read yet.
  ASSERT_TRUE(writer->Go(300).ok());
  ASSERT_TRUE(writer->Put("acct", Value::Char("Q0299")).ok());
  ASSERT_TRUE(writer->Put("cycle", Value::Number(5)).ok());
  ASSERT_TRUE(writer->Flush().ok());

  // Within the bound, the new leaf is read from the file, and so is the
  // record it leads to.
  EXPECT_EQ(Find(reader.get(), "Q0299"), 300u);
  EXPECT_EQ(reader->Get("acct")->text, "Q0299   ");
  EXPECT_EQ(reader->Get("cycle")->number, 5);
}

TEST_F(ReadViewTest, RecordsAppendedMeanwhileAreReadAtTheEnds) {
  Make(50);
  auto reader = Open(OpenMode::kShared, true);
  auto writer = Open(OpenMode::kShared, false);
  ASSERT_TRUE(reader && writer);
  ASSERT_TRUE(reader->GoBottom().ok());
  ASSERT_EQ(reader->recno(), 50u);
  ASSERT_TRUE(writer->AppendBlank().ok());
  ASSERT_TRUE(writer->Put("acct", Value::Char("B0050")).ok());
  ASSERT_TRUE(writer->Flush().ok());
  // The record count is read again at the end of the table, as before.
  ASSERT_TRUE(reader->GoBottom().ok());
  EXPECT_EQ(reader->recno(), 51u);
  EXPECT_EQ(reader->Get("acct")->text, "B0050   ");
  ASSERT_TRUE(reader->Go(1).ok());
  ASSERT_TRUE(reader->Skip(50).ok());
  EXPECT_FALSE(reader->eof());
  EXPECT_EQ(reader->recno(), 51u);
}

}  // namespace
}  // namespace xbase
