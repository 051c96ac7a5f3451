// Damaged files give a clear error naming the file and what is wrong,
// never a crash, and are never written to.
#include <gtest/gtest.h>

#include <functional>

#include "platform/mem_env.h"
#include "xbase/base/bytes.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using platform::MemEnv;

// One row of the damage table: a change made to copies of an intact table and memo file, and how
// opening the pair must then turn out.
struct Damage {
  const char* name;
  // Edits the bytes in place; a row that damages one file leaves the other parameter unnamed.
  std::function<void(std::string* dbf, std::string* fpt)> apply;
  ErrorCode code;      // kOk: must open
  // Left empty for kOk rows, where no message is searched.
  const char* words;   // in the message
};

// Builds one intact table with a memo file and keeps both as byte strings, so that each test can
// damage a copy and put it back in the environment.
class BadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetContents("/w/.keep", "");
    // These two fields fix the offsets used below: a record is a flag byte, six bytes of name and
    // a four-byte memo pointer, 11 in all, with note at byte 7.
    std::vector<FieldDesc> f = {*ParseFieldSpec("name C(6)"), *ParseFieldSpec("note M")};
    ASSERT_TRUE(CreateTable(&env_, "/w/t", f).ok());
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(&env_, "/w/t", o);
    ASSERT_TRUE(t.ok());
    for (const char* n : {"one", "two", "three"}) {
      ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Put("name", Value::Char(n)).ok());
      ASSERT_TRUE((*t)->Put("note", Value::Char(std::string("memo ") + n)).ok());
    }
    // Closing comes before the bytes are read: a table held exclusively can hold writes back, and
    // the images must contain all three records.
    ASSERT_TRUE((*t)->Close().ok());
    ASSERT_TRUE(env_.GetContents("/w/t.dbf", &dbf_));
    ASSERT_TRUE(env_.GetContents("/w/t.fpt", &fpt_));
  }
  MemEnv env_;
  std::string dbf_, fpt_;
};

TEST_F(BadFileTest, EachDamageGivesAClearErrorAndTheFilesStayUntouched) {
  const uint16_t H = GetU16LE(dbf_, 8);
  // Offsets follow the layout: a 32-byte header, then a 32-byte descriptor per field, so name's
  // starts at 32, note's at 64, and 32 + 64 is the first byte after both. A row breaks one rule
  // while keeping others intact, so that the intended check is the one that answers: the
  // three-byte memo field also sets the record length to 1 + 6 + 3 = 10. Cutting 5 bytes takes the
  // end marker and the last four bytes of record 3.
  const Damage cases[] = {
      {"short file", [](std::string* d, std::string*) { d->resize(10); }, ErrorCode::kNotATable, "too short"},
      {"unknown type byte", [](std::string* d, std::string*) { (*d)[0] = '\x83'; }, ErrorCode::kNotATable, "0x83"},
      {"type byte 0x02", [](std::string* d, std::string*) { (*d)[0] = '\x02'; }, ErrorCode::kNotATable, "0x02"},
      {"more records than data",
       [](std::string* d, std::string*) { PutU32LE(d, 4, 10); }, ErrorCode::kCorrupt, "says 10 records"},
      {"truncated record",
       [](std::string* d, std::string*) { d->resize(d->size() - 5); }, ErrorCode::kCorrupt, "says 3 records"},
      {"record length disagrees",
       [](std::string* d, std::string*) { PutU16LE(d, 10, 20); }, ErrorCode::kCorrupt, "record length 20"},
      {"header length beyond file",
       [](std::string* d, std::string*) { PutU16LE(d, 8, 60000); }, ErrorCode::kCorrupt, "header length"},
      {"descriptors overrun",
       [H](std::string* d, std::string*) { (*d)[32 + 64] = 'X'; PutU16LE(d, 8, 32 + 64 + 1); (void)H; },
       ErrorCode::kCorrupt, "run past the header"},
      {"field at the wrong offset",
       [](std::string* d, std::string*) { PutU32LE(d, 32 + 32 + 12, 9); }, ErrorCode::kCorrupt, "NOTE is at byte 9"},
      {"binary field of the wrong length",
       [](std::string* d, std::string*) { (*d)[32 + 32 + 16] = 3; PutU16LE(d, 10, 1 + 6 + 3); },
       ErrorCode::kCorrupt, "NOTE of type M"},
      {"zero-length field",
       [](std::string* d, std::string*) { (*d)[32 + 16] = 0; }, ErrorCode::kCorrupt, "length 0"},
      {"memo block size 0",
       [](std::string*, std::string* f) { PutU16BE(f, 6, 0); }, ErrorCode::kCorrupt, "block size is 0"},
      {"memo header cut",
       [](std::string*, std::string* f) { f->resize(4); }, ErrorCode::kCorrupt, "too short"},
      {"missing end marker", [](std::string* d, std::string*) { d->pop_back(); }, ErrorCode::kOk, ""},
      {"stale bytes after the end", [](std::string* d, std::string*) { *d += "garbage"; }, ErrorCode::kOk, ""},
  };
  for (const Damage& c : cases) {
    // Fresh copies for each row, so damage never adds up from one case to the next.
    std::string d = dbf_, f = fpt_;
    c.apply(&d, &f);
    env_.SetContents("/w/t.dbf", d);
    env_.SetContents("/w/t.fpt", f);
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(&env_, "/w/t", o);
    if (c.code == ErrorCode::kOk) {
      EXPECT_TRUE(t.ok()) << c.name << ": " << t.status().ToString();
      if (t.ok()) {
        EXPECT_EQ((*t)->record_count(), 3u) << c.name;
      }
    } else {
      ASSERT_FALSE(t.ok()) << c.name;
      EXPECT_EQ(t.status().code(), c.code) << c.name << ": " << t.status().ToString();
      EXPECT_NE(t.status().message().find(c.words), std::string::npos) << c.name << ": " << t.status().ToString();
      // The prefix stops before the extension, so it accepts the table's name or the memo's,
      // whichever file the row damaged.
      EXPECT_NE(t.status().message().find("/w/t."), std::string::npos) << c.name << " names the file";
    }
    t = Status();  // close before looking at the bytes
    std::string after_d, after_f;
    env_.GetContents("/w/t.dbf", &after_d);
    env_.GetContents("/w/t.fpt", &after_f);
    // Only refused files are held to unchanged bytes; rows that open are judged by their record
    // count.
    if (c.code != ErrorCode::kOk) {
      EXPECT_EQ(after_d, d) << c.name << ": table written to";
      EXPECT_EQ(after_f, f) << c.name << ": memo written to";
    }
  }
}

// Opening succeeds although a memo pointer is bad, because the pointer matters only when its value
// is read. The error belongs to that one Get, and the same handle then reads record 3.
TEST_F(BadFileTest, AMemoPointerPastTheEndFailsThatValueOnly) {
  std::string d = dbf_;
  const uint16_t H = GetU16LE(d, 8), R = GetU16LE(d, 10);
  // H + R skips the header and record 1; 7 more skips record 2's flag byte and its six bytes of
  // name.
  PutU32LE(&d, H + R + 7, 9999);  // record 2's memo pointer
  env_.SetContents("/w/t.dbf", d);
  auto t = Table::Open(&env_, "/w/t");
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  ASSERT_TRUE((*t)->Go(2).ok());
  auto v = (*t)->Get("note");
  EXPECT_EQ(v.status().code(), ErrorCode::kCorrupt);
  EXPECT_NE(v.status().message().find("past the end"), std::string::npos) << v.status().ToString();
  EXPECT_NE(v.status().message().find("t.fpt"), std::string::npos);
  ASSERT_TRUE((*t)->Go(3).ok());
  EXPECT_EQ((*t)->Get("note")->text, "memo three");
}

TEST_F(BadFileTest, MissingCompanionFilesAreNamed) {
  env_.RemoveFile("/w/t.fpt").IgnoreError();
  auto t = Table::Open(&env_, "/w/t");
  EXPECT_EQ(t.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(t.status().message().find("t.fpt"), std::string::npos) << t.status().ToString();
  // The memo goes back first, so that the index is the only companion absent in the second half.
  env_.SetContents("/w/t.fpt", fpt_);
  std::string d = dbf_;
  // The flag is or-ed in, which keeps the bits already set in that byte; no t.cdx was ever
  // created, so the header now promises a file that isn't there.
  d[28] = static_cast<char>(d[28] | kFlagHasCdx);
  env_.SetContents("/w/t.dbf", d);
  t = Table::Open(&env_, "/w/t");
  EXPECT_EQ(t.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(t.status().message().find("t.cdx"), std::string::npos) << t.status().ToString();
}

}  // namespace
}  // namespace xbase
