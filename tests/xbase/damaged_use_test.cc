// A table whose files took random damage meets every kind of use, reads
// and changes, exclusive and shared, without a crash, a hang or a
// sanitizer report: each operation either works or says what is wrong.
#include <gtest/gtest.h>

#include <random>

#include "platform/mem_env.h"
#include "xbase/base/bytes.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using platform::MemEnv;

TagDefinition Def(std::string name, std::string key, std::string cond = "", bool descending = false) {
  TagDefinition d;
  d.name = std::move(name);
  d.key_expr = std::move(key);
  d.for_expr = std::move(cond);
  d.descending = descending;
  return d;
}

class DamagedUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetContents("/w/.keep", "");
    std::vector<FieldDesc> f = {*ParseFieldSpec("name C(12)"), *ParseFieldSpec("n N(7)"),
                                *ParseFieldSpec("note M")};
    ASSERT_TRUE(CreateTable(&env_, "/w/t", f).ok());
    auto t = Open(OpenMode::kExclusive);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    std::mt19937 rng(20261223);
    // Enough keys for interior pages, many sharing a prefix (compression).
    for (int i = 0; i < 800; ++i) {
      ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Put("name", Value::Char("acct" + std::to_string(rng() % 100000))).ok());
      ASSERT_TRUE((*t)->Put("n", Value::Number(static_cast<double>(rng() % 1000000))).ok());
      if (i % 3 == 0) {
        ASSERT_TRUE((*t)->Put("note", Value::Char(std::string(1 + rng() % 700, 'm'))).ok());
      }
    }
    for (const TagDefinition& d : {Def("name", "upper(name)"), Def("n", "str(n)", "n > 1000"),
                                   Def("both", "name + str(n)", "", true)})
      ASSERT_TRUE(AddTag(&*t, d).ok());
    ASSERT_TRUE((*t)->Close().ok());
    for (const char* ext : {".dbf", ".cdx", ".fpt"}) {
      std::string bytes;
      ASSERT_TRUE(env_.GetContents(std::string("/w/t") + ext, &bytes));
      good_.push_back(bytes);
    }
  }

  Result<std::unique_ptr<Table>> Open(OpenMode mode) {
    OpenOptions o;
    o.mode = mode;
    return Table::Open(&env_, "/w/t", o);
  }

  // Each operation's failure must say something; anything else is what
  // the damage allows.
  static void Said(const Status& st, const char* what) {
    if (!st.ok()) {
      EXPECT_FALSE(st.message().empty()) << what;
    }
  }

  // Reads every order and seeks in it, then changes keys, memos and the
  // record count, then closes.
  void Use(Table* t, std::mt19937& rng) {
    for (const char* order : {"", "name", "n", "both"}) {
      Status st = t->SetOrder(order);
      Said(st, "set order");
      if (!st.ok()) continue;
      st = t->GoTop();
      Said(st, "go top");
      for (int i = 0; st.ok() && !t->eof() && i < 300; ++i) {
        for (int f = 0; f < 3; ++f) Said(t->Get(f).status(), "get");
        st = t->Skip(1);
        Said(st, "skip");
      }
      if (*order != '\0') {
        for (const char* key : {"ACCT1", "acct5", "", "ZZZ"}) Said(t->Seek(Value::Char(key), true).status(), "seek");
      }
    }
    Said(t->SetOrder("name"), "set order");
    for (int i = 0; i < 12; ++i) {
      Status st = t->Go(1 + rng() % (t->record_count() + 3));
      Said(st, "go");
      if (!st.ok()) continue;
      switch (rng() % 5) {
        case 0: Said(t->Put("name", Value::Char("moved" + std::to_string(rng() % 1000))), "put name"); break;
        case 1: Said(t->Put("n", Value::Number(static_cast<double>(rng() % 5000))), "put n"); break;
        case 2: Said(t->Put("note", Value::Char(std::string(rng() % 2000, 'x'))), "put note"); break;
        case 3: Said(t->Delete(), "delete"); break;
        default:
          st = t->AppendBlank();
          Said(st, "append");
          if (st.ok()) Said(t->Put("name", Value::Char("new" + std::to_string(i))), "put new");
      }
    }
    Said(t->Close(), "close");
  }

  // `rounds` rounds of damage to the file `which` (0 table, 1 index, 2 memo).
  void Run(size_t which, int rounds, unsigned seed) {
    const char* exts[] = {".dbf", ".cdx", ".fpt"};
    std::mt19937 rng(seed);
    int opened = 0;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<std::string> files = good_;
      std::string& b = files[which];
      switch (rng() % 4) {
        case 0:  // a few bytes anywhere
          for (int k = 1 + rng() % 6; k > 0; --k) b[rng() % b.size()] = static_cast<char>(rng());
          break;
        case 1: {  // a 32-bit field: counts, offsets, record numbers and links
          const size_t at = (rng() % (b.size() / 4)) * 4;
          PutU32LE(&b[at], rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % (static_cast<uint32_t>(b.size()) * 2));
          break;
        }
        case 2: {  // a 16-bit field
          const size_t at = (rng() % (b.size() / 2)) * 2;
          PutU16LE(&b[at], static_cast<uint16_t>(rng()));
          break;
        }
        default:  // cut short
          b.resize(rng() % b.size());
      }
      for (size_t k = 0; k < 3; ++k) env_.SetContents(std::string("/w/t") + exts[k], files[k]);
      auto t = Open(round % 3 == 0 ? OpenMode::kShared : OpenMode::kExclusive);
      Said(t.status(), "open");
      if (!t.ok()) continue;
      ++opened;
      Use(t->get(), rng);
      t = Status();
      // What the changes left opens again, or says why not, and checks.
      auto again = Open(OpenMode::kExclusive);
      Said(again.status(), "open again");
      if (again.ok() && round % 4 == 0) {  // the check reads every key: not each round
        CheckReport report;
        Said(CheckIndex(again->get(), &report), "check");
      }
    }
    // Most damage must leave the table open, or the changes went untried.
    EXPECT_GT(opened, rounds / 3) << opened;
  }

  MemEnv env_;
  std::vector<std::string> good_;  // the table, index and memo as written
};

TEST_F(DamagedUseTest, ADamagedIndex) { Run(1, 400, 7); }
TEST_F(DamagedUseTest, ADamagedTable) { Run(0, 250, 8); }
TEST_F(DamagedUseTest, ADamagedMemo) { Run(2, 250, 9); }

}  // namespace
}  // namespace xbase
