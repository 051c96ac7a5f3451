// Tables of the old kinds, written by python3-dbf, that a structure change
// gives a type or nulls they cannot hold: the rewrite takes them into the
// 0x30 kind with their records, code page, memo texts and tags, and both
// independent readers read them back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "testutil/testutil.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/table.h"
#include "xbase/python_readers.h"
#include "xbase/restructure.h"

namespace xbase {
namespace {

using nlohmann::json;

Result<std::unique_ptr<Table>> OpenExclusive(const std::string& path) {
  OpenOptions o;
  o.mode = OpenMode::kExclusive;
  return Table::Open(platform::Env::Default(), path, o);
}

TEST(OldKindTest, AChangeThatNeedsTheModernKindConvertsTheTable) {
  SKIP_WITHOUT_BOTH_READERS();
  struct Case {
    const char* kind;  // write_old_table.py
    uint8_t type_byte;
    const char* spec;  // parsed for the table's own dialect, as the steps do
    uint8_t want_type;
  } cases[] = {
      {"plain", 0x03, "pa_dt T", 0x30},
      {"memo", 0xF5, "pa_dt T", 0x30},
      {"memo", 0xF5, "pa_cnt I", 0x30},
      {"plain", 0x03, "pa_ref C(4) NULL", 0x30},
      {"plain", 0x03, "pa_note M", 0x30},  // the 0x03 kind has no memo file
      {"plain", 0x03, "pa_ref C(4)", 0x03},  // the old kind holds it: no conversion
      {"memo", 0xF5, "pa_more M", 0xF5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " + " + c.spec);
    testutil::TempDir dir;
    std::string path = dir.File("pay.dbf");
    std::string out;
    ASSERT_EQ(testutil::Run(testutil::Python() + " " + Script("write_old_table.py") + " " + c.kind + " " +
                                testutil::ShellQuote(path) + " 2>&1",
                            &out),
              0)
        << out;
    json before = ReadWith("dbfread", path);
    ASSERT_EQ(before.size(), 3u);
    FieldDesc f;
    {
      auto t = OpenExclusive(path);
      ASSERT_TRUE(t.ok()) << t.status().ToString();
      ASSERT_EQ((*t)->header().type_byte, c.type_byte);
      ASSERT_TRUE(AddTag(&*t, {"NAME", "UPPER(name)", "", false, false}).ok());
      ASSERT_TRUE(AddTag(&*t, {"AMT", "amt", "!DELETED()", true, false}).ok());
      uint8_t codepage = (*t)->header().codepage;
      auto parsed = ParseFieldSpec(c.spec, (*t)->header().dialect());
      ASSERT_TRUE(parsed.ok()) << parsed.status().ToString();
      f = *parsed;

      DbfHeader planned;
      platform::Status checked = CheckChanges((*t)->header(), {ColumnChange::Add(f)}, &planned);
      ASSERT_TRUE(checked.ok()) << checked.ToString();
      EXPECT_EQ(planned.type_byte, c.want_type);

      RestructureStats stats;
      platform::Status st = AlterTable(&*t, {ColumnChange::Add(f)}, &stats);
      ASSERT_TRUE(st.ok()) << st.ToString();
      const DbfHeader& h = (*t)->header();
      EXPECT_EQ(h.type_byte, c.want_type);
      EXPECT_EQ(h.codepage, codepage);
      EXPECT_EQ(h.record_count, 3u);
      EXPECT_EQ(stats.tags_kept.size(), 2u);
      EXPECT_EQ(stats.note.empty(), c.want_type == c.type_byte) << stats.note;
      if (!stats.note.empty()) {
        EXPECT_NE(stats.note.find("0x30"), std::string::npos) << stats.note;
      }
      CheckReport report;
      ASSERT_TRUE(CheckIndex(t->get(), &report).ok());
      EXPECT_TRUE(report.ok());
      if (c.want_type == 0x30 && f.type == 'T') {
        // The new column takes values, and the converted table takes writes.
        ASSERT_TRUE((*t)->Go(1).ok());
        ASSERT_TRUE((*t)->Put("pa_dt", Value::DateTime(JulianDay(2024, 2, 29), 3600000)).ok());
        if (std::string(c.kind) == "memo") {
          ASSERT_TRUE((*t)->Put("note", Value::Char("replaced")).ok());
        }
        ASSERT_TRUE((*t)->Flush().ok());
        report = {};
        ASSERT_TRUE(CheckIndex(t->get(), &report).ok());
        EXPECT_TRUE(report.ok());
      }
      ASSERT_TRUE((*t)->Close().ok());
    }
    for (const char* reader : {"dbf", "dbfread"}) {
      json after = ReadWith(reader, path);
      ASSERT_EQ(after.size(), before.size()) << reader;
      for (size_t i = 0; i < before.size(); ++i) {
        json want = before[i];
        std::string added = platform::AsciiUpper(f.name);
        want[added] = f.type == 'I' ? json(0.0) : json(nullptr);  // a blank integer is 0
        if (c.want_type == 0x30 && f.type == 'T' && i == 0) {
          want["PA_DT"] = "2024-02-29T01:00:00.000";
          if (want.contains("NOTE")) want["NOTE"] = "replaced";
        }
        json got = after[i];
        got.erase("_NULLFLAGS");  // dbfread shows the hidden field
        // python3-dbf reads a blank logical as false.
        if (std::string(reader) == "dbf" && want["FLAG"].is_null()) got["FLAG"] = nullptr;
        EXPECT_EQ(got, want) << reader << " record " << i + 1;
      }
    }
  }
}

}  // namespace
}  // namespace xbase
