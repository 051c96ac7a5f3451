// The compound index under tables: every sample's tags agree with their
// records and rebuild to the run time's bytes; tags added, replaced and
// dropped; seeks and orders; upkeep in shared and exclusive use; tags the
// engine cannot build; unique and descending tags; structure changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <cctype>
#include <random>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "testutil/testutil.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/cdx/cdx_writer.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/cdx_testutil.h"
#include "xbase/create.h"
#include "xbase/dbf/swap.h"
#include "xbase/dbf/table.h"
#include "xbase/restructure.h"

namespace xbase {
namespace {

using cdxtest::CharKey;
using cdxtest::NumberKey;
using cdxtest::Pairs;
using platform::ErrorCode;

platform::Env* Env() { return platform::Env::Default(); }

std::unique_ptr<Table> Open(const std::string& path, OpenMode mode = OpenMode::kExclusive) {
  OpenOptions o;
  o.mode = mode;
  o.skip_deleted = false;
  auto t = Table::Open(Env(), path, o);
  EXPECT_TRUE(t.ok()) << t.status().ToString();
  return t.ok() ? std::move(*t) : nullptr;
}

TagDefinition Def(std::string name, std::string key, std::string cond = "") {
  TagDefinition d;
  d.name = std::move(name);
  d.key_expr = std::move(key);
  d.for_expr = std::move(cond);
  return d;
}

CdxIndex* Index(Table* t) { return dynamic_cast<CdxIndex*>(t->index()); }

Pairs TagPairs(Table* t, const std::string& tag) {
  CdxFile* f = Index(t)->file();
  return cdxtest::ReadPairs(f, f->FindTag(tag));
}

// Record numbers in the table's current order, read through the table.
std::vector<uint32_t> Walk(Table* t) {
  std::vector<uint32_t> out;
  EXPECT_TRUE(t->GoTop().ok());
  while (!t->eof()) {
    out.push_back(t->recno());
    Status st = t->Skip(1);
    EXPECT_TRUE(st.ok()) << st.ToString();
    if (!st.ok()) break;
  }
  return out;
}

std::vector<uint32_t> Recnos(const Pairs& p) {
  std::vector<uint32_t> out;
  for (const auto& x : p) out.push_back(x.second);
  return out;
}

void ExpectIndexAgrees(Table* t) {
  CheckReport r;
  Status st = CheckIndex(t, &r);
  ASSERT_TRUE(st.ok()) << st.ToString();
  for (const auto& tag : r.tags)
    for (const std::string& p : tag.problems) ADD_FAILURE() << tag.name << ": " << p;
}

// ---------------------------------------------------------------- samples

std::vector<std::string> IndexedSamples() {
  std::vector<std::string> out;
  for (const std::string& t : testutil::SampleTables())
    for (const std::string& f : testutil::SampleFiles(t))
      if (platform::EqualsIgnoreCase(platform::Extension(f), ".cdx")) out.push_back(t);
  return out;
}

class CdxTableSampleTest : public ::testing::TestWithParam<std::string> {};

// Every tag the engine can build agrees with the records and rebuilds to
// the same pairs and the same page bytes; the others are kept byte for
// byte; the table walks each order as its tag stores it; Perl reads the
// rebuilt file alike.
TEST_P(CdxTableSampleTest, AgreesAndRebuildsToTheSameBytes) {
  testutil::TempDir dir;
  std::string path = testutil::CopySample(GetParam(), dir.path());
  auto t = Open(path);
  ASSERT_TRUE(t && Index(t.get()));
  ExpectIndexAgrees(t.get());
  CheckReport cr;
  ASSERT_TRUE(CheckIndex(t.get(), &cr).ok());
  std::vector<TagInfo> tags = t->index()->tags();
  std::vector<Pairs> before;
  std::vector<std::string> roots;
  for (size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(cr.tags[i].checked, tags[i].buildable) << tags[i].name;
    before.push_back(TagPairs(t.get(), tags[i].name));
    std::string page;
    ASSERT_TRUE(Index(t.get())->file()->ReadPage(Index(t.get())->file()->tag(static_cast<int>(i)).header.root, &page).ok());
    roots.push_back(page);
  }
  ReindexReport rr;
  Status st = Reindex(&t, &rr);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(rr.rebuilt.size() + rr.kept.size(), tags.size());
  ASSERT_TRUE(Index(t.get()));
  CdxFile* f = Index(t.get())->file();
  ASSERT_EQ(f->tag_count(), tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    SCOPED_TRACE(tags[i].name);
    EXPECT_EQ(f->tag(static_cast<int>(i)).name, tags[i].name);
    EXPECT_EQ(std::count(rr.kept.begin(), rr.kept.end(), tags[i].name), tags[i].buildable ? 0 : 1);
    EXPECT_EQ(TagPairs(t.get(), tags[i].name), before[i]);
    std::string page;
    ASSERT_TRUE(f->ReadPage(f->tag(static_cast<int>(i)).header.root, &page).ok());
    if ((roots[i][0] & 3) == 3) {
      EXPECT_EQ(cdxtest::Hex(page), cdxtest::Hex(roots[i]));
    }
    if (!tags[i].descending) {
      ASSERT_TRUE(t->SetOrder(tags[i].name).ok());
      EXPECT_EQ(Walk(t.get()), Recnos(before[i]));
    }
  }
  ExpectIndexAgrees(t.get());
  cdxtest::ExpectPerlReadsAlike(f);
}

INSTANTIATE_TEST_SUITE_P(Samples, CdxTableSampleTest, ::testing::ValuesIn(IndexedSamples()),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------- made tables

struct Row {
  std::string name;
  double amt;
  int32_t due;  // Julian day, 0 = empty
  bool flag;
  int32_t id;
};

class CdxTableTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, const std::vector<Row>& rows) {
    std::vector<FieldDesc> fields;
    for (const char* spec : {"name C(20)", "amt N(10,2)", "due D", "flag L", "id I"}) {
      auto f = ParseFieldSpec(spec);
      EXPECT_TRUE(f.ok());
      fields.push_back(*f);
    }
    std::string path = dir_.File(name + ".dbf");
    EXPECT_TRUE(CreateTable(Env(), path, fields).ok());
    auto t = Open(path);
    for (const Row& r : rows) Append(t.get(), r);
    EXPECT_TRUE(t->Close().ok());
    return path;
  }
  static void Put(Table* t, const Row& r) {
    ASSERT_TRUE(t->Put("name", Value::Char(r.name)).ok());
    ASSERT_TRUE(t->Put("amt", Value::Number(r.amt, 2)).ok());
    ASSERT_TRUE(t->Put("due", Value::Date(r.due)).ok());
    ASSERT_TRUE(t->Put("flag", Value::Logical(r.flag)).ok());
    ASSERT_TRUE(t->Put("id", Value::Number(r.id)).ok());
  }
  static void Append(Table* t, const Row& r) {
    Status st = t->AppendBlank();
    ASSERT_TRUE(st.ok()) << st.ToString();
    Put(t, r);
    ASSERT_TRUE(t->Commit().ok());
  }
  static std::vector<Row> RandomRows(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Row> rows;
    static const char* names[] = {"smith", "Smith", "SMITHERS", "jones", "", "Baker", "baker  x", "zed"};
    for (size_t i = 0; i < n; ++i)
      rows.push_back({std::string(names[rng() % 8]) + (rng() % 3 ? "" : std::to_string(rng() % 50)),
                      static_cast<double>(static_cast<int>(rng() % 20000) - 10000) / 100,
                      rng() % 5 ? static_cast<int32_t>(2451545 + rng() % 400) : 0, rng() % 2 == 0,
                      static_cast<int32_t>(rng() % 1000) - 500});
    return rows;
  }
  static std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  testutil::TempDir dir_;
};

TEST_F(CdxTableTest, AddReplaceAndDropTags) {
  std::vector<Row> rows = RandomRows(3000, 1);
  std::string path = Make("t", rows);
  auto t = Open(path);
  EXPECT_EQ(t->index(), nullptr);
  ASSERT_TRUE(AddTag(&t, Def("name", "upper(name)")).ok());
  ASSERT_TRUE(t->index());
  EXPECT_TRUE(t->header().table_flags & kFlagHasCdx);
  EXPECT_TRUE(Env()->FileExists(t->cdx_path()));
  EXPECT_EQ(t->order(), "NAME");
  Pairs want;
  for (size_t i = 0; i < rows.size(); ++i)
    want.push_back({CharKey(Upper(rows[i].name), 20), static_cast<uint32_t>(i + 1)});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(TagPairs(t.get(), "NAME"), want);
  EXPECT_EQ(Walk(t.get()), Recnos(want));

  TagDefinition id = Def("ID", "id");
  id.descending = true;
  for (const TagDefinition& d : {Def("amt", "amt"), Def("due", "due", "flag"), id}) {
    Status st = AddTag(&t, d);
    ASSERT_TRUE(st.ok()) << d.name << ": " << st.ToString();
  }
  Pairs amt, dues;
  for (size_t i = 0; i < rows.size(); ++i) {
    amt.push_back({NumberKey(rows[i].amt), static_cast<uint32_t>(i + 1)});
    if (rows[i].flag) dues.push_back({NumberKey(rows[i].due), static_cast<uint32_t>(i + 1)});
  }
  std::sort(amt.begin(), amt.end());
  std::sort(dues.begin(), dues.end());
  EXPECT_EQ(TagPairs(t.get(), "AMT"), amt);
  EXPECT_EQ(TagPairs(t.get(), "DUE"), dues);
  const CdxFile* f = Index(t.get())->file();
  EXPECT_EQ(f->tag(f->FindTag("DUE")).header.for_expr, "flag");
  EXPECT_EQ(f->tag(f->FindTag("DUE")).header.options, 0x68);
  EXPECT_TRUE(f->tag(f->FindTag("ID")).header.descending);
  EXPECT_EQ(f->tag(f->FindTag("ID")).header.key_length, 4);
  ExpectIndexAgrees(t.get());
  cdxtest::ExpectPerlReadsAlike(Index(t.get())->file());
  if (cdxtest::HavePerlXBase()) {
    std::string out;
    ASSERT_EQ(testutil::Run("index_dump --type=num " + testutil::ShellQuote(t->cdx_path()) + " AMT", &out), 0);
    std::istringstream in(out);
    double v;
    uint32_t r;
    size_t i = 0;
    while (in >> v >> r) {
      ASSERT_LT(i, amt.size());
      EXPECT_EQ(r, amt[i].second);
      EXPECT_NEAR(v, rows[r - 1].amt, 1e-9);
      ++i;
    }
    EXPECT_EQ(i, amt.size());
  }

  // Replacing NAME keeps the other tags as they were.
  Pairs amt_before = TagPairs(t.get(), "AMT");
  ASSERT_TRUE(AddTag(&t, Def("Name", "name")).ok());
  EXPECT_EQ(t->index()->tags().size(), 4u);
  EXPECT_EQ(t->index()->tags().back().name, "NAME");
  EXPECT_EQ(t->index()->tags().back().key_expr, "name");
  EXPECT_EQ(TagPairs(t.get(), "AMT"), amt_before);
  ExpectIndexAgrees(t.get());

  ASSERT_TRUE(DropAllTags(&t).ok());
  EXPECT_EQ(t->index(), nullptr);
  EXPECT_FALSE(t->header().table_flags & kFlagHasCdx);
  EXPECT_FALSE(Env()->FileExists(dir_.File("t.cdx")));
  EXPECT_EQ(Walk(t.get()).size(), rows.size());
  ASSERT_TRUE(t->Close().ok());
  t = Open(path);
  EXPECT_EQ(t->index(), nullptr);
}

TEST_F(CdxTableTest, RefusesBadTagDefinitions) {
  std::string path = Make("t", RandomRows(10, 2));
  auto t = Open(path);
  struct Case {
    TagDefinition def;
    ErrorCode code;
  } cases[] = {
      {Def("toolongname", "name"), ErrorCode::kInvalidArgument},
      {Def("x", "nosuchfield"), ErrorCode::kInvalidArgument},
      {Def("x", "name", "amt"), ErrorCode::kInvalidArgument},  // FOR not logical
      {Def("x", "trim(name)"), ErrorCode::kUnsupported},       // key length varies
  };
  for (const Case& c : cases) {
    Status st = AddTag(&t, c.def);
    EXPECT_EQ(st.code(), c.code) << c.def.name << " " << c.def.key_expr << ": " << st.ToString();
  }
  // A key that cannot be made for a record names the tag and the record.
  Status st = AddTag(&t, Def("x", "1 / (id - id)"));
  EXPECT_NE(st.message().find("tag X: record 1:"), std::string::npos) << st.ToString();
  EXPECT_EQ(t->index(), nullptr);
  ASSERT_TRUE(t->Close().ok());
  std::unique_ptr<Table> s = Open(path, OpenMode::kShared);
  EXPECT_EQ(AddTag(&s, Def("x", "name")).code(), ErrorCode::kInvalidArgument);
}

// The upgrade window's lookup: the first row in tag order whose key begins
// with the text, and the last row in tag order.
TEST_F(CdxTableTest, SeekPartialAndLastInTagOrder) {
  std::vector<FieldDesc> fields = {*ParseFieldSpec("prevvers C(7)"), *ParseFieldSpec("version C(7)")};
  std::string path = dir_.File("upgrades.dbf");
  ASSERT_TRUE(CreateTable(Env(), path, fields).ok());
  auto t = Open(path);
  for (auto [p, v] : std::vector<std::pair<const char*, const char*>>{
           {"vv10.00", "vv10.01"}, {"1.05a", "1.06"}, {"1.05", "1.05a"}, {"9.99a", "vv10.00"}, {"1.06", "1.07"}}) {
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Put("prevvers", Value::Char(p)).ok());
    ASSERT_TRUE(t->Put("version", Value::Char(v)).ok());
  }
  ASSERT_TRUE(AddTag(&t, Def("prevvers", "prevvers")).ok());
  auto prevvers = [&] { return t->Get("prevvers")->text; };
  struct Case {
    const char* key;
    bool partial;
    const char* found;  // nullptr: not found
  } cases[] = {{"1.05", true, "1.05   "}, {"1.0", true, "1.05   "},  {"1.05a", true, "1.05a  "},
               {"2", true, nullptr},      {"1.05", false, "1.05   "}, {"1.0", false, nullptr},
               {"vv", true, "vv10.00"},   {"", true, "1.05   "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Result<bool> found = t->Seek(Value::Char(c.key), c.partial);
    ASSERT_TRUE(found.ok()) << found.status().ToString();
    EXPECT_EQ(*found, c.found != nullptr);
    if (c.found)
      EXPECT_EQ(prevvers(), c.found);
    else
      EXPECT_TRUE(t->eof());
  }
  ASSERT_TRUE(t->GoBottom().ok());
  EXPECT_EQ(prevvers(), "vv10.00");
  EXPECT_EQ(t->Get("version")->text, "vv10.01");
  ASSERT_TRUE(t->Skip(1).ok());
  EXPECT_TRUE(t->eof());
  ASSERT_TRUE(t->Skip(-1).ok());
  EXPECT_EQ(prevvers(), "vv10.00");
}

// Two programs with the table open shared: the changes of one reach the
// other's orders and leave a file both the check and Perl accept.
TEST_F(CdxTableTest, SharedTablesKeepTheIndexRight) {
  std::string path = Make("s", RandomRows(50, 3));
  {
    auto t = Open(path);
    ASSERT_TRUE(AddTag(&t, Def("name", "upper(name)")).ok());
    ASSERT_TRUE(AddTag(&t, Def("amt", "amt", "!flag")).ok());
  }
  auto a = Open(path, OpenMode::kShared);
  auto b = Open(path, OpenMode::kShared);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->SetOrder("name").ok());
  ASSERT_TRUE(b->GoTop().ok());
  std::vector<Row> more = RandomRows(400, 4);
  for (const Row& r : more) Append(a.get(), r);
  // Change keys, FOR results and deletion marks of earlier records.
  for (uint32_t r = 1; r <= 450; r += 7) {
    ASSERT_TRUE(a->Go(r).ok());
    ASSERT_TRUE(a->Put("name", Value::Char("renamed " + std::to_string(r % 13))).ok());
    ASSERT_TRUE(a->Put("flag", Value::Logical(r % 2 == 0)).ok());
    if (r % 3 == 0) {
      ASSERT_TRUE(a->Delete().ok());
    }
    ASSERT_TRUE(a->Commit().ok());
  }
  ASSERT_TRUE(a->Flush().ok());
  EXPECT_EQ(Walk(b.get()).size(), 450u);
  ExpectIndexAgrees(b.get());
  EXPECT_GT(Index(b.get())->file()->counter(), 400u);
  cdxtest::ExpectPerlReadsAlike(Index(b.get())->file());
}

// A stored record held exclusively, or under the whole-table lock, has one
// field changed where it lies. The record, its keys and what is on disk
// must come out as a change through a copy of the record leaves them: the
// value taken, the other fields untouched, the keys moved, a value that
// changes nothing writing nothing, and a refused value leaving the record
// as it was, also for the change after it.
TEST_F(CdxTableTest, FieldsChangedInPlaceKeepRecordsAndKeysRight) {
  for (const OpenMode mode : {OpenMode::kExclusive, OpenMode::kShared}) {
    SCOPED_TRACE(mode == OpenMode::kExclusive ? "exclusive" : "shared, whole table locked");
    std::vector<Row> rows = RandomRows(300, 11);
    const std::string path = Make(mode == OpenMode::kExclusive ? "ix" : "is", rows);
    {
      auto t = Open(path);
      ASSERT_TRUE(AddTag(&t, Def("name", "upper(name)")).ok());
      ASSERT_TRUE(AddTag(&t, Def("amt", "amt", "!flag")).ok());
      ASSERT_TRUE(AddTag(&t, Def("id", "id")).ok());
    }
    auto t = Open(path, mode);
    ASSERT_TRUE(t);
    if (mode == OpenMode::kShared) {
      ASSERT_TRUE(t->TryLockAll());
    }
    std::mt19937 rng(12);
    for (int i = 0; i < 600; ++i) {
      const uint32_t r = 1 + rng() % 300;
      Row& want = rows[r - 1];
      ASSERT_TRUE(t->Go(r).ok());
      const std::string before = t->record();
      switch (rng() % 5) {
        case 0:
          want.name = "n" + std::to_string(rng() % 40);
          ASSERT_TRUE(t->Put("name", Value::Char(want.name)).ok());
          break;
        case 1:
          want.amt = static_cast<double>(static_cast<int>(rng() % 2000) - 1000) / 100;
          ASSERT_TRUE(t->Put("amt", Value::Number(want.amt, 2)).ok());
          break;
        case 2:
          want.flag = !want.flag;
          ASSERT_TRUE(t->Put("flag", Value::Logical(want.flag)).ok());
          break;
        case 3: {
          ASSERT_TRUE(t->Put("id", Value::Number(want.id)).ok());  // as it is
          EXPECT_EQ(t->record(), before);
          break;
        }
        case 4: {
          Status st = t->Put("id", Value::Char("not a number"));
          EXPECT_EQ(st.code(), ErrorCode::kInvalidArgument) << st.ToString();
          EXPECT_EQ(t->record(), before) << "a refused value changes nothing";
          st = t->Put("id", Value::Number(3e9));
          EXPECT_EQ(st.code(), ErrorCode::kLimit) << st.ToString();
          EXPECT_EQ(t->record(), before);
          want.id = static_cast<int32_t>(rng() % 1000);
          ASSERT_TRUE(t->Put("id", Value::Number(want.id)).ok());
          break;
        }
      }
      EXPECT_FALSE(t->dirty());
      std::string disk;
      ASSERT_TRUE(t->ReadRecord(r, &disk).ok());
      EXPECT_EQ(disk, t->record()) << "record " << r << " is written at once";
    }
    auto check = [&](Table* tt) {
      for (uint32_t r = 1; r <= rows.size(); ++r) {
        ASSERT_TRUE(tt->Go(r).ok());
        const Row& want = rows[r - 1];
        EXPECT_EQ(tt->Get("name")->text.substr(0, want.name.size()), want.name) << r;
        EXPECT_DOUBLE_EQ(tt->Get("amt")->AsDouble(), want.amt) << r;
        EXPECT_EQ(tt->Get("flag")->logical, want.flag) << r;
        EXPECT_EQ(tt->Get("id")->AsDouble(), want.id) << r;
      }
      ExpectIndexAgrees(tt);
    };
    check(t.get());
    ASSERT_TRUE(t->Close().ok());
    auto again = Open(path);
    ASSERT_TRUE(again);
    check(again.get());
  }
}

// Held exclusively, a table that changes a lot stops keeping its tags in
// place and rebuilds them at once when they are next needed.
TEST_F(CdxTableTest, ExclusiveTablesRebuildAfterManyChanges) {
  std::string path = Make("x", RandomRows(500, 5));
  auto t = Open(path);
  ASSERT_TRUE(AddTag(&t, Def("name", "upper(name)")).ok());
  ASSERT_TRUE(t->SetOrder("").ok());
  CdxIndex* ix = Index(t.get());
  ix->set_defer_after(20);
  for (uint32_t r = 1; r <= 500; r += 3) {
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_TRUE(t->Put("name", Value::Char("n" + std::to_string(r * 7 % 101))).ok());
  }
  for (int i = 0; i < 30; ++i) Append(t.get(), {"appended" + std::to_string(i), 1, 0, true, 1});
  EXPECT_EQ(ix->epoch(), 0u);
  ASSERT_TRUE(t->SetOrder("name").ok());  // catches up before the order is used
  EXPECT_EQ(ix->epoch(), 1u);
  std::vector<uint32_t> order = Walk(t.get());
  EXPECT_EQ(order.size(), 530u);
  EXPECT_EQ(Recnos(TagPairs(t.get(), "NAME")), order);
  ExpectIndexAgrees(t.get());
  // Nothing of the rebuild is left beside the table.
  std::vector<std::string> names;
  ASSERT_TRUE(Env()->ListDir(dir_.path(), &names).ok());
  for (const std::string& n : names) EXPECT_EQ(n.find('~'), std::string::npos) << n;
}

// A tag the engine cannot compute keys for: kept by a rebuild, and every
// change that could touch its keys is refused by name.
TEST_F(CdxTableTest, TagsThatCannotBeBuiltRefuseChangesThatTouchThem) {
  std::string path = Make("n", RandomRows(20, 6));
  {
    auto t = Open(path);
    ASSERT_TRUE(AddTag(&t, Def("amt", "amt")).ok());
    // A second tag on an expression the engine has no function for.
    auto w = CdxWriter::Create(Env(), StagedPath(t->cdx_path()));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE((*w)->CopyTag(Index(t.get())->file(), 0).ok());
    CdxTagDef odd;
    odd.name = "ODD";
    odd.key_expr = "soundex(name)";
    odd.key_length = 4;
    ASSERT_TRUE((*w)->BeginTag(odd).ok());
    for (uint32_t r = 1; r <= 20; ++r) ASSERT_TRUE((*w)->Add("A" + std::to_string(100 + r), r).ok());
    ASSERT_TRUE((*w)->EndTag().ok());
    ASSERT_TRUE((*w)->Finish().ok());
    std::string cdx = t->cdx_path();
    ASSERT_TRUE(t->Close().ok());
    ASSERT_TRUE(Env()->RenameFile(StagedPath(cdx), cdx).ok());
  }
  auto t = Open(path);
  const TagInfo& odd = t->index()->tags()[1];
  EXPECT_FALSE(odd.buildable);
  EXPECT_NE(odd.why_not_buildable.find("soundex"), std::string::npos) << odd.why_not_buildable;
  Pairs odd_pairs = TagPairs(t.get(), "ODD");
  ASSERT_TRUE(t->Go(3).ok());
  ASSERT_TRUE(t->Put("amt", Value::Number(12.5, 2)).ok());
  EXPECT_TRUE(t->Commit().ok());  // ODD does not read amt
  // Refused before anything is written: the record and the tag still agree.
  std::string before = t->record();
  Status st = t->Put("name", Value::Char("other"));
  EXPECT_EQ(st.code(), ErrorCode::kUnsupported);
  EXPECT_NE(st.message().find("ODD"), std::string::npos) << st.ToString();
  EXPECT_EQ(t->record(), before);
  EXPECT_FALSE(t->dirty());
  std::string disk;
  ASSERT_TRUE(t->ReadRecord(3, &disk).ok());
  EXPECT_EQ(disk, before);
  uint32_t count = t->record_count();
  EXPECT_EQ(t->AppendBlank().code(), ErrorCode::kUnsupported);
  EXPECT_EQ(t->record_count(), count) << "no record appended behind the tag's back";
  ReindexReport rr;
  st = Reindex(&t, &rr);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(rr.rebuilt, std::vector<std::string>{"AMT"});
  EXPECT_EQ(rr.kept, std::vector<std::string>{"ODD"});
  EXPECT_EQ(TagPairs(t.get(), "ODD"), odd_pairs);
}

// A unique tag holds the lowest record of each key, through changes too.
TEST_F(CdxTableTest, UniqueTagsHoldTheFirstRecordOfEachKey) {
  std::vector<Row> rows;
  for (int i = 0; i < 60; ++i) rows.push_back({std::string("k").append(std::to_string(i % 5)), 0, 0, false, i});
  std::string path = Make("u", rows);
  auto t = Open(path);
  TagDefinition u = Def("k", "name");
  u.unique = true;
  ASSERT_TRUE(AddTag(&t, u).ok());
  EXPECT_EQ(Recnos(TagPairs(t.get(), "K")), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  // Record 2 leaves k1: record 7 holds it now; record 1 takes k1 from it.
  for (auto [r, name] : std::vector<std::pair<uint32_t, const char*>>{{2, "k9"}, {1, "k1"}, {7, "k1x"}}) {
    ASSERT_TRUE(t->Go(r).ok());
    ASSERT_TRUE(t->Put("name", Value::Char(name)).ok());
    ASSERT_TRUE(t->Commit().ok());
    ExpectIndexAgrees(t.get());
  }
  EXPECT_EQ(Recnos(TagPairs(t.get(), "K")), (std::vector<uint32_t>{6, 1, 7, 3, 4, 5, 2}));
  Append(t.get(), {"k3", 0, 0, false, 0});
  Append(t.get(), {"new", 0, 0, false, 0});
  ExpectIndexAgrees(t.get());
}

// A descending tag is stored ascending and walked backwards: equal keys
// come highest record first, and a seek lands on the first of them in
// that order.
TEST_F(CdxTableTest, DescendingTagsWalkAndSeekBackwards) {
  std::vector<Row> rows = RandomRows(300, 7);
  std::string path = Make("d", rows);
  auto t = Open(path);
  TagDefinition d = Def("name", "upper(name)");
  d.descending = true;
  ASSERT_TRUE(AddTag(&t, d).ok());
  std::vector<uint32_t> want = Recnos(TagPairs(t.get(), "NAME"));
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(Walk(t.get()), want);
  for (const std::string& probe : {std::string("SMITH"), std::string("BAKER"), std::string("ZED")}) {
    uint32_t expect = 0;
    for (uint32_t r : want)
      if (Upper(rows[r - 1].name) == probe) {
        expect = r;
        break;
      }
    ASSERT_TRUE(*t->Seek(Value::Char(probe), false)) << probe;
    EXPECT_EQ(t->recno(), expect) << probe;
  }
  // Partial: the first in descending order that begins with the text.
  ASSERT_TRUE(*t->Seek(Value::Char("SMITH"), true));
  EXPECT_EQ(Upper(t->Get("name")->text).substr(0, 8), "SMITHERS");
  EXPECT_FALSE(*t->Seek(Value::Char("AAA"), true));
  EXPECT_TRUE(t->eof());
  ASSERT_TRUE(t->Skip(-1).ok());
  EXPECT_EQ(t->recno(), want.back());
}

// Structure changes keep the tags they cannot touch byte for byte and
// rebuild the others from their expressions (a wider key column makes
// wider keys).
TEST_F(CdxTableTest, StructureChangesKeepOrRebuildTags) {
  std::vector<Row> rows = RandomRows(800, 8);
  std::string path = Make("r", rows);
  auto t = Open(path);
  ASSERT_TRUE(AddTag(&t, Def("name", "upper(name)")).ok());
  ASSERT_TRUE(AddTag(&t, Def("amt", "amt")).ok());
  Pairs amt = TagPairs(t.get(), "AMT");
  RestructureStats stats;
  Status st = AlterTable(&t, {ColumnChange::Add(MakeField("extra", 'C', 5, 0))}, &stats);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(stats.tags_kept, (std::vector<std::string>{"NAME", "AMT"}));
  EXPECT_EQ(TagPairs(t.get(), "AMT"), amt);
  ExpectIndexAgrees(t.get());
  st = AlterTable(&t, {ColumnChange::Alter("name", MakeField("name", 'C', 30, 0))}, &stats);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(Index(t.get())->file()->tag(0).header.key_length, 30);
  EXPECT_EQ(TagPairs(t.get(), "AMT"), amt);
  ExpectIndexAgrees(t.get());
  for (int i = 0; i < 5; ++i) Append(t.get(), {"after" + std::to_string(i), 3, 0, false, 0});
  ASSERT_TRUE(PackTable(&t).ok());
  ExpectIndexAgrees(t.get());
  cdxtest::ExpectPerlReadsAlike(Index(t.get())->file());
}

// A crash at any write, sync or rename of a tag operation leaves a table
// that opens, whose index agrees with its records, and that has either
// the old tags or the new ones.
TEST(CdxCrashTest, TagOperationsSurviveACrashAnywhere) {
  platform::MemEnv mem;
  const std::string path = "/d/t.dbf";
  ASSERT_TRUE(mem.MakeDir("/d").ok());
  ASSERT_TRUE(CreateTable(&mem, path, {*ParseFieldSpec("name C(12)"), *ParseFieldSpec("amt N(8,2)")}).ok());
  OpenOptions excl;
  excl.mode = OpenMode::kExclusive;
  {
    auto t = Table::Open(&mem, path, excl);
    ASSERT_TRUE(t.ok());
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Put("name", Value::Char("n" + std::to_string(i * 37 % 101))).ok());
      ASSERT_TRUE((*t)->Put("amt", Value::Number(i % 17, 2)).ok());
    }
    ASSERT_TRUE(AddTag(&*t, Def("a", "upper(name)")).ok());
    ASSERT_TRUE((*t)->Close().ok());
  }
  std::map<std::string, std::string> snapshot;
  for (const std::string& f : mem.AllFiles()) mem.GetContents(f, &snapshot[f]);
  auto restore = [&] {
    for (const std::string& f : mem.AllFiles())
      if (!snapshot.count(f)) mem.RemoveFile(f).IgnoreError();
    for (const auto& [f, data] : snapshot) mem.SetContents(f, data);
  };
  using Op = std::function<Status(std::unique_ptr<Table>*)>;
  struct Case {
    const char* what;
    Op op;
    std::vector<std::vector<std::string>> outcomes;  // tag names, old or new
  } cases[] = {
      {"add tag", [](std::unique_ptr<Table>* t) { return AddTag(t, Def("b", "amt")); }, {{"A"}, {"A", "B"}}},
      {"replace tag", [](std::unique_ptr<Table>* t) { return AddTag(t, Def("a", "name")); }, {{"A"}}},
      {"reindex", [](std::unique_ptr<Table>* t) { return Reindex(t, nullptr); }, {{"A"}}},
      {"drop all", [](std::unique_ptr<Table>* t) { return DropAllTags(t); }, {{"A"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<platform::FaultEnv> fe;
    std::unique_ptr<Table> held;
    Status st;
    std::set<std::vector<std::string>> seen;
    const long points = testutil::FaultSweep{
        .build =
            [&](testutil::FaultDisk* disk) {
              held.reset();
              fe.reset();
              restore();
              fe = std::make_unique<platform::FaultEnv>(&mem);
              auto t = Table::Open(fe.get(), path, excl);
              ASSERT_TRUE(t.ok());
              held = std::move(t).value();
              *disk = {&mem, fe.get()};
            },
        .act = [&] { st = c.op(&held); },
        .wind_down = [&] { held.reset(); },  // the machine stops: nothing more reaches the disk
        .check =
            [&](const testutil::FaultPoint&) {
              auto t = Table::Open(&mem, path, excl);
              ASSERT_TRUE(t.ok()) << t.status().ToString();
              std::vector<std::string> names;
              if ((*t)->index())
                for (const TagInfo& i : (*t)->index()->tags()) names.push_back(i.name);
              EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), names), c.outcomes.end());
              seen.insert(names);
              ExpectIndexAgrees(t->get());
            },
        .clean =
            [&](long points) {
              ASSERT_TRUE(st.ok()) << st.ToString();
              ASSERT_GT(points, 3);
            },
    }.Run({testutil::Cut::kPowerCut});
    // Crashes early and late: both outcomes happen.
    EXPECT_EQ(seen.size(), c.outcomes.size()) << points << " points";
  }
}

}  // namespace
}  // namespace xbase

namespace xbase {
namespace {

// Records appended to a table held exclusively get their keys once, when
// they are complete; the tags agree with the records at every step.
TEST(AppendedRecordsTest, KeysFollowTheFinishedRecord) {
  platform::MemEnv env;
  env.SetContents("/w/.keep", "");
  ASSERT_TRUE(CreateTable(&env, "/w/x", {*ParseFieldSpec("acct C(6)"), *ParseFieldSpec("name C(10)")}).ok());
  OpenOptions o;
  o.mode = OpenMode::kExclusive;
  auto t = std::move(Table::Open(&env, "/w/x", o)).value();
  ASSERT_TRUE(AddTag(&t, {"name", "upper(name)", "", false, false}).ok());
  ASSERT_TRUE(t->SetOrder("").ok());
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Put("acct", Value::Char(std::to_string(i))).ok());
    ASSERT_TRUE(t->Put("name", Value::Char("n" + std::to_string((i * 37) % 300))).ok());
    if (i % 50 == 49) {
      CheckReport r;
      ASSERT_TRUE(CheckIndex(t.get(), &r).ok());
      EXPECT_TRUE(r.ok()) << "after " << i + 1 << " records";
    }
  }
  ASSERT_TRUE(t->Close().ok());
  auto again = std::move(Table::Open(&env, "/w/x")).value();
  CheckReport r;
  ASSERT_TRUE(CheckIndex(again.get(), &r).ok());
  ASSERT_EQ(r.tags.size(), 1u);
  EXPECT_EQ(r.tags[0].keys, 300u);
  EXPECT_TRUE(r.ok());
  ASSERT_TRUE(again->SetOrder("name").ok());
  auto found = again->Seek(Value::Char("N37"), false);
  ASSERT_TRUE(found.ok() && *found);
  EXPECT_EQ(again->Get("acct")->text, "1     ");
}

}  // namespace
}  // namespace xbase
