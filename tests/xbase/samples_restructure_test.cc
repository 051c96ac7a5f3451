// Structure changes of the run time's own tables: a copy of every sample
// (made a free table by clearing its back-link) goes through add, widen,
// rename and drop of a column and a pack. Every value, memo and deleted
// mark survives; every tag is kept byte for byte or rebuilt to the same
// keys and record numbers; only a tag that cannot be built exactly may
// make a change refuse, and then the copy is left as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>

#include "normalized.h"
#include "platform/env.h"
#include "testutil/testutil.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/expr/expr.h"
#include "xbase/restructure.h"

namespace xbase {
namespace {

using Pairs = std::vector<std::pair<std::string, uint32_t>>;

struct Snapshot {
  nlohmann::json rows;
  std::map<std::string, Pairs> tags;
  std::map<std::string, char> fill;
};

std::string Trimmed(std::string s, char fill) {
  while (!s.empty() && s.back() == fill) s.pop_back();
  return s;
}

Snapshot Take(Table* t) {
  Snapshot s;
  std::string err;
  s.rows = NormalizedRows(t, &err);
  EXPECT_TRUE(err.empty()) << err;
  if (!t->index()) return s;
  for (const TagInfo& tag : t->index()->tags()) {
    auto c = t->index()->OpenOrder(tag.name);
    EXPECT_TRUE(c.ok()) << c.status().ToString();
    if (!c.ok()) continue;
    Pairs p;
    auto r = (*c)->First();
    while (r.ok() && *r) {
      p.emplace_back(std::string((*c)->CurrentKey()), *r);
      r = (*c)->Next();
    }
    EXPECT_TRUE(r.ok()) << r.status().ToString();
    s.tags[tag.name] = p;
    s.fill[tag.name] = (*c)->format().fill();
  }
  return s;
}

std::set<std::string> Words(const std::string& text) {
  std::set<std::string> out;
  std::string w;
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      w += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.insert(w);
      w.clear();
    }
  }
  return out;
}

class SampleRestructureTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dbf_ = testutil::CopySample(GetParam(), dir_.path());
    std::string bytes = testutil::ReadFile(dbf_);
    auto h = ParseHeader(bytes, dbf_);
    ASSERT_TRUE(h.ok()) << h.status().ToString();
    size_t at = 32 + 32 * h->fields.size() + 1;
    bytes.replace(at, kBacklinkSize, std::string(kBacklinkSize, '\0'));
    testutil::WriteFile(dbf_, bytes);
  }

  std::unique_ptr<Table> Open() {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    o.skip_deleted = false;
    auto t = Table::Open(platform::Env::Default(), dbf_, o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return t.ok() ? std::move(t).value() : nullptr;
  }

  // Names tags read (every word of their expressions, to be careful).
  std::set<std::string> TagWords(Table* t) {
    std::set<std::string> out;
    if (!t->index()) return out;
    for (const TagInfo& tag : t->index()->tags()) {
      for (const std::string& w : Words(tag.key_expr)) out.insert(w);
      for (const std::string& w : Words(tag.for_expr)) out.insert(w);
    }
    return out;
  }

  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> out;
    for (const std::string& f : {dbf_, platform::StripExtension(dbf_) + ".FPT", platform::StripExtension(dbf_) + ".CDX",
                                 platform::StripExtension(dbf_) + ".fpt", platform::StripExtension(dbf_) + ".cdx"})
      if (platform::Env::Default()->FileExists(f)) out[f] = testutil::ReadFile(f);
    return out;
  }

  // Runs a change; on success checks it against `expect`, on refusal that
  // only an unbuildable tag refused and nothing changed.
  void Change(const char* what, const std::function<platform::Status(std::unique_ptr<Table>*)>& op,
              const std::function<void(const Snapshot& before, const Snapshot& after, Table* t)>& expect) {
    SCOPED_TRACE(what);
    auto files = Files();
    auto t = Open();
    ASSERT_TRUE(t);
    Snapshot before = Take(t.get());
    bool unbuildable = false;
    if (t->index())
      for (const TagInfo& tag : t->index()->tags()) unbuildable |= !tag.buildable;
    platform::Status st = op(&t);
    if (!st.ok()) {
      EXPECT_EQ(st.code(), platform::ErrorCode::kUnsupported) << st.ToString();
      EXPECT_TRUE(unbuildable) << "refused without an unbuildable tag: " << st.ToString();
      t.reset();
      EXPECT_EQ(Files(), files) << "a refused change left the copy changed";
      return;
    }
    Snapshot after = Take(t.get());
    expect(before, after, t.get());
    CheckReport report;
    ASSERT_TRUE(CheckIndex(t.get(), &report).ok());
    for (const auto& tag : report.tags)
      for (const auto& p : tag.problems) ADD_FAILURE() << tag.name << ": " << p;
  }

  testutil::TempDir dir_;
  std::string dbf_;
};

void ExpectTagsKept(const Snapshot& before, const Snapshot& after) {
  EXPECT_EQ(after.tags, before.tags) << "tags kept byte for byte";
}

TEST_P(SampleRestructureTest, EveryChangeKeepsValuesAndTags) {
  std::string text_field, other_field;
  {
    auto t = Open();
    ASSERT_TRUE(t);
    std::set<std::string> used = TagWords(t.get());
    for (const FieldDesc& f : t->header().fields) {
      if (f.is_system()) continue;
      if (f.type == 'C' && f.length <= 200 && text_field.empty()) text_field = f.name;
      if (!used.count(f.name) && f.name != text_field) other_field = f.name;
    }
  }
  // Add a column: everything else as it was, the new one blank.
  Change("add", [](auto* t) { return AlterTable(t, {ColumnChange::Add(*ParseFieldSpec("zz_added C(5)"))}); },
         [](const Snapshot& b, const Snapshot& a, Table*) {
           ASSERT_EQ(a.rows.size(), b.rows.size());
           for (size_t i = 0; i < a.rows.size(); ++i) {
             nlohmann::json row = a.rows[i];
             EXPECT_TRUE(row["ZZ_ADDED"].is_null());
             row.erase("ZZ_ADDED");
             EXPECT_EQ(row, b.rows[i]) << "record " << i + 1;
           }
           ExpectTagsKept(b, a);
         });
  // Widen a text column: values padded, tags on it rebuilt to the same
  // keys (longer by the padding) and records.
  if (!text_field.empty()) {
    Change("widen", [&](auto* t) {
             const FieldDesc& f = (*t)->header().fields[(*t)->FieldIndex(text_field)];
             return AlterTable(t, {ColumnChange::Alter(text_field, MakeField(text_field, 'C', f.length + 5, 0))});
           },
           [](const Snapshot& b, const Snapshot& a, Table*) {
             EXPECT_EQ(a.rows, b.rows);
             for (const auto& [name, pairs] : b.tags) {
               const Pairs& now = a.tags.at(name);
               ASSERT_EQ(now.size(), pairs.size()) << name;
               for (size_t i = 0; i < pairs.size(); ++i) {
                 EXPECT_EQ(now[i].second, pairs[i].second) << name << " entry " << i;
                 EXPECT_EQ(Trimmed(now[i].first, a.fill.at(name)), Trimmed(pairs[i].first, b.fill.at(name)))
                     << name << " entry " << i;
               }
             }
           });
  }
  // Rename and drop a column no tag reads: tags kept as they are.
  if (!other_field.empty()) {
    Change("rename", [&](auto* t) { return AlterTable(t, {ColumnChange::Rename(other_field, "zz_renamed")}); },
           [&](const Snapshot& b, const Snapshot& a, Table*) {
             ASSERT_EQ(a.rows.size(), b.rows.size());
             for (size_t i = 0; i < a.rows.size(); ++i)
               EXPECT_EQ(a.rows[i]["ZZ_RENAMED"], b.rows[i][other_field]) << "record " << i + 1;
             ExpectTagsKept(b, a);
           });
    Change("drop", [](auto* t) { return AlterTable(t, {ColumnChange::Drop("zz_renamed")}); },
           [](const Snapshot& b, const Snapshot& a, Table*) {
             ASSERT_EQ(a.rows.size(), b.rows.size());
             for (size_t i = 0; i < a.rows.size(); ++i) {
               nlohmann::json row = b.rows[i];
               row.erase("ZZ_RENAMED");
               EXPECT_EQ(a.rows[i], row) << "record " << i + 1;
             }
             ExpectTagsKept(b, a);
           });
  }
  // Pack: the live records in order, tags rebuilt with their new numbers.
  Change("pack", [](auto* t) { return PackTable(t); },
         [](const Snapshot& b, const Snapshot& a, Table*) {
           std::map<uint32_t, uint32_t> renumber;
           nlohmann::json live = nlohmann::json::array();
           for (size_t i = 0; i < b.rows.size(); ++i) {
             if (b.rows[i]["_deleted"].get<bool>()) continue;
             live.push_back(b.rows[i]);
             renumber[static_cast<uint32_t>(i + 1)] = static_cast<uint32_t>(live.size());
           }
           EXPECT_EQ(a.rows, live);
           for (const auto& [name, pairs] : b.tags) {
             Pairs want;
             for (const auto& [key, rec] : pairs)
               if (renumber.count(rec)) want.emplace_back(key, renumber[rec]);
             EXPECT_EQ(a.tags.at(name), want) << name;
           }
         });
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleRestructureTest, ::testing::ValuesIn(testutil::SampleTables()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace xbase
