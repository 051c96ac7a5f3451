// An installation whose payment tables are still of the old kind (type
// byte 0xF5, memo pointers as text) goes through the whole ladder: the
// step that adds pa_dt T takes them into the 0x30 kind, and every fix-up
// after it works on them as on any other payment table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "expected_tables.h"
#include "harness.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"

namespace steps_test {
namespace {

using xbase::Value;

// Both names are relative to the local folder and go through Local before use. They are also
// compared as text with the table names in ExpectedTables, so the spelling has to match there.
const char* const kPayments[] = {"ub\\data\\ub_pay", "ub\\data\\ub_off"};

// The table made again as the old kind with the same fields, records,
// deleted marks and memo texts, as an installation that never converted
// it has it.
void MakeOldKind(Harness& h, const std::string& table) {
  // The whole table is read into memory first, because the new one is created at the same host
  // path. The inner scope lets go of the old table before CreateTable runs.
  std::vector<xbase::FieldDesc> fields;
  std::vector<std::vector<Value>> rows;
  std::vector<bool> deleted = h.DeletedMarks(table);
  uint8_t codepage = 0;
  {
    auto t = h.Open(table);
    ASSERT_NE(t, nullptr);
    // Only fields, records, deleted marks and the code page are carried over, so a table with tags
    // would lose them here.
    ASSERT_EQ(t->index(), nullptr) << "the old kind's tables here have no tags at 1.05";
    codepage = t->header().codepage;
    for (const xbase::FieldDesc& f : t->header().fields) {
      // Values are read and put back by visible column number, so this list has to hold just the
      // visible columns, in order. System fields would shift or lengthen it.
      if (f.is_system()) continue;
      // The old kind keeps a memo pointer as ten characters of text, so a memo field is ten wide
      // whatever its length was in the source table.
      fields.push_back(xbase::MakeField(f.name, f.type, f.is_memo() ? 10 : f.length, f.decimals));
    }
    // Records count from 1, rows and deleted from 0: record 1 is rows[0] and deleted[0].
    for (uint32_t r = 1; r <= t->record_count(); ++r) {
      ASSERT_TRUE(t->Go(r).ok());
      rows.emplace_back();
      for (int i = 0; i < t->header().visible_fields(); ++i) rows.back().push_back(*t->Get(i));
    }
  }
  xbase::CreateOptions o;
  o.type_byte = 0xF5;
  o.codepage = codepage;
  const std::string host = h.HostTable(table);
  ASSERT_TRUE(xbase::CreateTable(h.env(), host, fields, o).ok());
  xbase::OpenOptions open;
  open.mode = xbase::OpenMode::kExclusive;
  auto t = xbase::Table::Open(h.env(), host, open);
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  // Put and Delete work on the record AppendBlank has just added, so each record is filled and
  // marked before the next is appended.
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_TRUE((*t)->AppendBlank().ok());
    for (size_t i = 0; i < rows[r].size(); ++i) ASSERT_TRUE((*t)->Put(static_cast<int>(i), rows[r][i]).ok());
    if (deleted[r]) {
      ASSERT_TRUE((*t)->Delete().ok());
    }
  }
  ASSERT_TRUE((*t)->Close().ok());
}

#ifndef _WIN32
// python3-dbf and python3-dbfread: the field names, deleted marks and the
// text of every value, as each reads them.
nlohmann::json ReadWith(const std::string& reader, const std::string& dbf) {
  // Brings every value to the form Text gives, so both sides compare as strings. The order of the
  // tests matters: in Python a bool is also an int and a datetime is also a date, so the narrower
  // type is asked first. Each row is the deleted mark followed by the values in the order of
  // names.
  const std::string script =
      "import json, sys, datetime\n"
      "def v(x):\n"
      "    if x is None: return ''\n"
      "    if isinstance(x, bool): return 'T' if x else 'F'\n"
      "    if isinstance(x, datetime.datetime): return x.strftime('%Y%m%d %H:%M:%S')\n"
      "    if isinstance(x, datetime.date): return x.strftime('%Y%m%d')\n"
      "    if isinstance(x, (int, float)): return '%g' % x\n"
      "    return str(x).rstrip()\n"
      "if sys.argv[1] == 'dbf':\n"
      "    import dbf\n"
      "    t = dbf.Table(sys.argv[2]); t.open(dbf.READ_ONLY)\n"
      "    rows = [[dbf.is_deleted(r)] + [v(r[n]) for n in t.field_names] for r in t]\n"
      "    names = list(t.field_names)\n"
      "else:\n"
      "    import dbfread\n"
      "    t = dbfread.DBF(sys.argv[2], load=True)\n"
      "    names = [n.lower() for n in t.field_names if n != '_NullFlags']\n"
      "    rows = []\n"
      "    for deleted, records in ((False, t.records), (True, t.deleted)):\n"
      "        rows += [[deleted] + [v(r[n]) for n in t.field_names if n != '_NullFlags'] for r in records]\n"
      "print(json.dumps({'names': names, 'rows': rows}))\n";
  std::string out;
  // Error output is merged in so that a failing reader's message shows in the expectation. Output
  // that is not pure JSON parses to a discarded value, and a failed run returns null; the caller's
  // is_object check stops on both.
  int rc = testutil::Run(testutil::Command({testutil::Python(), "-c", script, reader, dbf}) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << dbf << ": " << out;
  if (rc != 0) return {};
  return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
}
#endif

TEST(OldKindPaymentsTest, TheWholeLadderConvertsThemAndFillsEveryColumn) {
  Install setup;
#ifndef _WIN32
  // The Python readers are separate processes and need real files; elsewhere the installation
  // stays in memory.
  setup.on_disk = true;
#endif
  setup.sample.payments = 26;  // two with an empty pa_date
  Harness h(setup);
  std::map<std::string, std::vector<std::string>> fields_before;
  std::map<std::string, std::map<std::string, std::vector<Value>>> before;
  for (const char* table : kPayments) {
    SCOPED_TRACE(table);
    const std::string t = h.Local(table);
    // A fatal assertion inside MakeOldKind leaves only that function, so the test has to be
    // stopped here.
    ASSERT_NO_FATAL_FAILURE(MakeOldKind(h, t));
    auto opened = h.Open(t);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->header().type_byte, 0xF5);
    fields_before[table] = h.Fields(t);
    // Taken after the table was remade, so the later comparison starts from what the old kind
    // gives back, keyed by the column names before any rename.
    for (const std::string& f : fields_before[table]) before[table][Name(f)] = h.Column(t, Name(f));
    const auto& notes = before[table]["pa_note"];
    ASSERT_TRUE(std::any_of(notes.begin(), notes.end(), [](const Value& v) { return !Text(v).empty(); }))
        << "memo texts to carry";
  }

  h.Run();
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(h.PassVersion(), "vv14.56");
  // Each conversion says so, once.
  std::vector<std::string> said;
  // Every text begins with the empty prefix, so this goes through all messages.
  for (const std::string& m : h.Messages(""))
    if (m.find("converted from the old kind") != std::string::npos) said.push_back(m);
  EXPECT_EQ(said.size(), 2u) << ::testing::PrintToString(said);

  // pa_time as the sample stores it -> the time of day it names ("" none).
  const std::map<std::string, std::string> times = {{"13:05:09", "13:05:09"}, {"08:30", "08:30:00"},
                                                    {"1:05 PM", "13:05:00"},  {"11:59:59", "11:59:59"},
                                                    {"12:30 AM", "00:30:00"}, {"7:45 pm", "19:45:00"},
                                                    {"late", ""}};
  for (const Left& l : ExpectedTables()) {
    if (std::string(l.table) != kPayments[0] && std::string(l.table) != kPayments[1]) continue;
    SCOPED_TRACE(l.table);
    const std::string t = h.Local(l.table);
    {
      auto opened = h.Open(t);
      ASSERT_NE(opened, nullptr);
      EXPECT_EQ(opened->header().type_byte, 0x30);
      xbase::CheckReport report;
      ASSERT_TRUE(xbase::CheckIndex(opened.get(), &report).ok());
      EXPECT_TRUE(report.ok());
    }
    const std::vector<std::string> fields = h.Fields(t);
    EXPECT_EQ(fields, Expected(l, fields_before[l.table]));
    EXPECT_EQ(h.Tags(t), l.tags);

    // The installation's values (memo texts among them) where no step changes them.
    for (const auto& [name, values] : before[l.table]) {
      if (name == "pa_ckno" || name == "pa_license" || name == "pa_userid") continue;  // widened
      std::string after = name;
      // A renamed column's old name can be added again, as step 5.06 does with pa_desc11, so the
      // old values are looked for under the new name.
      for (const auto& [from, to] : l.renamed)
        if (from == name) after = to;
      std::vector<std::string> was, now;
      for (const Value& v : values) was.push_back(Text(v));
      for (const Value& v : h.Column(t, after)) now.push_back(Text(v));
      EXPECT_EQ(now, was) << name;
    }
    // pa_dt from pa_date and pa_time of every live payment.
    const std::vector<bool> deleted = h.DeletedMarks(t);
    const auto date = before[l.table]["pa_date"], time = before[l.table]["pa_time"];
    const auto dt = h.Column(t, "pa_dt");
    ASSERT_EQ(dt.size(), date.size());
    size_t filled = 0;
    for (size_t i = 0; i < dt.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      // A time text not in the map becomes "?", not "", so it cannot pass for a payment without a
      // time: the wanted stamp then matches nothing and the test fails.
      std::string tod = times.count(Text(time[i])) ? times.at(Text(time[i])) : "?";
      if (deleted[i] || date[i].day == 0 || tod.empty()) {
        EXPECT_EQ(Text(dt[i]), "");
        continue;
      }
      // For example, a pa_date of 20240305 with "1:05 PM" must give "20240305 13:05:00", and with
      // "late" an empty pa_dt by the branch above.
      EXPECT_EQ(Text(dt[i]), Text(date[i]) + " " + tod);
      ++filled;
    }
    // Keeps the loop from passing with nearly every record in the empty branch: of 26 records at
    // least 14 must be stamped.
    EXPECT_GT(filled, dt.size() / 2);

#ifndef _WIN32
    // Without both modules neither reader is tried, but the checks above have already been made
    // for this table and the loop goes on to the next.
    if (!HavePythonDbf() || !testutil::HavePythonModule("dbfread")) continue;
    std::vector<std::string> names;
    for (const std::string& f : fields) names.push_back(Name(f));
    std::vector<std::vector<std::string>> live, dead;  // the engine's, for dbfread's order
    // One empty row per record, filled column by column below.
    for (size_t i = 0; i < deleted.size(); ++i) (deleted[i] ? dead : live).emplace_back();
    for (const std::string& n : names) {
      const auto col = h.Column(t, n);
      // The counters start again for each column, so a record always reaches the same row: with
      // marks live, deleted, live, the records go to live[0], dead[0] and live[1].
      for (size_t i = 0, a = 0, b = 0; i < col.size(); ++i) {
        // The script prints a missing value as '', so a blank field must be empty here too and not
        // the text of its type.
        std::string s = col[i].blank ? std::string() : Text(col[i]);
        if (col[i].type == xbase::ValueType::kChar) s.erase(s.find_last_not_of(' ') + 1);
        (deleted[i] ? dead[b++] : live[a++]).push_back(s);
      }
    }
    for (const char* reader : {"dbf", "dbfread"}) {
      SCOPED_TRACE(reader);
      nlohmann::json got = ReadWith(reader, h.HostTable(t));
      ASSERT_TRUE(got.is_object());
      EXPECT_EQ(got["names"].get<std::vector<std::string>>(), names);
      ASSERT_EQ(got["rows"].size(), deleted.size());
      size_t a = 0, b = 0;
      for (size_t i = 0; i < deleted.size(); ++i) {
        // python3-dbf keeps record order; dbfread lists the live records first.
        const bool in_order = std::string(reader) == "dbf";
        // With 3 live records out of 5, dbfread's rows 0 to 2 are live and 3 to 4 deleted.
        const bool del = in_order ? deleted[i] : i >= live.size();
        const nlohmann::json& row = got["rows"][i];
        EXPECT_EQ(row[0].get<bool>(), del) << "row " << i;
        // Within the live and within the deleted records both readers keep record order, so the
        // same two counters serve either layout.
        const std::vector<std::string>& want = del ? dead[b++] : live[a++];
        for (size_t k = 0; k < names.size(); ++k) {
          // Element 0 is the deleted mark, so column k is at k + 1. An "F" is cleared below only
          // where the engine has a blank; against "T" or other text it still fails.
          std::string g = row[k + 1].get<std::string>();
          // python3-dbf reads a blank logical as false.
          if (in_order && g == "F" && want[k].empty()) g.clear();
          EXPECT_EQ(g, want[k]) << names[k] << " of row " << i;
        }
      }
    }
#endif
  }
}

}  // namespace
}  // namespace steps_test
