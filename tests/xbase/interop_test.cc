// Files must read the same through readers nobody here wrote: tables
// written by python3-dbf read back through the engine (and dbftool), and
// tables written by the engine read back through python3-dbf and
// python3-dbfread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/env.h"
#include "testutil/testutil.h"
#include "xbase/base/value_text.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"
#include "xbase/normalized.h"
#include "xbase/python_readers.h"
#include "xbase/restructure.h"

namespace xbase {
namespace {

using nlohmann::json;

// Goes through two separate processes: a script writes the table, then dbftool dumps it as JSON.
// Rows are checked by position, so the order and the values here must stay in step with what
// write_table.py writes.
TEST(InteropTest, TablesWrittenByPythonDbfReadThroughDbftool) {
  SKIP_ON_WINDOWS("python3-dbf runs on the Linux host");
  if (!testutil::HavePythonModule("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  testutil::TempDir dir;
  std::string path = dir.File("py.dbf");
  std::string out;
  // The redirect puts the script's error text into out, so a Python traceback shows up in the
  // failure message.
  ASSERT_EQ(testutil::Run(testutil::Python() + " " + Script("write_table.py") + " " + path + " 2>&1", &out), 0)
      << out;
  ASSERT_EQ(testutil::Run(testutil::BuiltProgram("dbftool") + " dump --json --deleted " + path, &out), 0) << out;
  json rows = json::parse(out);
  ASSERT_EQ(rows.size(), 3u);
  const json& a = rows[0];
  // The dump keeps the blank padding of a character field: five letters and five blanks make ten
  // characters.
  EXPECT_EQ(a["NAME"], "Alpha     ");
  EXPECT_EQ(a["AMT"], 12.5);
  EXPECT_EQ(a["CNT"], 7);
  EXPECT_EQ(a["CUR"], 18.25) << "a JSON number with its four decimals";
  EXPECT_EQ(a["DBL"], 8.0);
  EXPECT_EQ(a["FLAG"], true);
  EXPECT_EQ(a["DAY"], "2024-01-31");
  EXPECT_EQ(a["WHEN"], "2000-01-01T12:00:00.000");
  EXPECT_EQ(a["NOTE"], "hello memo");
  EXPECT_EQ(a["_deleted"], false);
  const json& b = rows[1];
  // The padding is counted in characters of the code page: four letters and six blanks, though the
  // second letter takes two bytes in UTF-8.
  EXPECT_EQ(b["NAME"], "B\u00eata      ") << "1252 text shown as UTF-8";
  EXPECT_EQ(b["AMT"], -3.0);
  EXPECT_EQ(b["CNT"], -2);
  EXPECT_EQ(b["CUR"], -1.5);
  EXPECT_EQ(b["DBL"], 1.25);
  EXPECT_EQ(b["FLAG"], false);
  // A blank date or datetime is dumped as null, while the empty memo below is an empty string.
  EXPECT_TRUE(b["DAY"].is_null());
  EXPECT_TRUE(b["WHEN"].is_null());
  EXPECT_EQ(b["NOTE"], "");
  const json& c = rows[2];
  EXPECT_EQ(c["_deleted"], true);
  EXPECT_EQ(c["AMT"], 123456.78);
  EXPECT_EQ(c["CNT"], 2147483000);
  EXPECT_EQ(c["CUR"], 123456789.1234);
  EXPECT_EQ(c["DBL"], -0.5);
  EXPECT_EQ(c["DAY"], "1999-12-31");
  // The time part checks milliseconds: 13:35:38.999 is 48938999 ms after midnight.
  EXPECT_EQ(c["WHEN"], "1995-01-02T13:35:38.999");
  // The memo is 219 bytes long and holds a CR LF pair, which has to come through unchanged.
  EXPECT_EQ(c["NOTE"], "line one\r\nline two " + std::string(200, 'x'));
  // Without --deleted the deleted record is not listed.
  ASSERT_EQ(testutil::Run(testutil::BuiltProgram("dbftool") + " dump --json " + path, &out), 0);
  EXPECT_EQ(json::parse(out).size(), 2u);
}

// Writes three records through Put, closes the table, then compares what each Python reader
// returns with one shared expected array.
TEST(InteropTest, TablesWrittenByTheEngineReadThroughPythonDbfAndDbfread) {
  SKIP_WITHOUT_BOTH_READERS();
  testutil::TempDir dir;
  std::string path = dir.File("ours.dbf");
  std::vector<FieldDesc> fields;
  // Nine fields, each of a different type. The names are given in lower case here but come back as
  // upper case keys in the expected JSON.
  for (const char* s : {"name C(10)", "amt N(9,2)", "cnt I", "cur Y", "dbl B", "flag L", "day D", "when T",
                        "note M"})
    fields.push_back(*ParseFieldSpec(s));
  ASSERT_TRUE(CreateTable(platform::Env::Default(), path, fields).ok());
  {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(platform::Env::Default(), path, o);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    Table& tb = **t;
    struct Row {
      const char* name;
      double amt, cnt;
      // Currency is a whole number of ten-thousandths: 182500 stands for 18.2500. The third row
      // uses the largest int64, which is 922337203685477.5807.
      int64_t cur;
      double dbl;
      int flag;  // -1 blank
      // Day 0 stands for a blank date, and day 0 with 0 ms for a blank datetime; both are expected
      // back as null.
      int32_t day;
      int32_t when_day, when_ms;
      const char* note;
      bool deleted;
    } rows[] = {
        {"Alpha", 12.5, 7, 182500, 8.0, 1, JulianDay(2024, 1, 31), JulianDay(2000, 1, 1), 43200000, "hello memo", false},
        {"B\xEAta", -3, -2, -15000, 1.25, 0, 0, 0, 0, "", false},
        {"Gamma", 123456.78, 2147483647, 9223372036854775807LL, -0.5, -1, JulianDay(1999, 12, 31),
         JulianDay(1995, 1, 2), 48938999, "line one\r\nline two", true},
    };
    for (const Row& r : rows) {
      ASSERT_TRUE(tb.AppendBlank().ok());
      ASSERT_TRUE(tb.Put("name", Value::Char(r.name)).ok());
      ASSERT_TRUE(tb.Put("amt", Value::Number(r.amt)).ok());
      ASSERT_TRUE(tb.Put("cnt", Value::Number(r.cnt)).ok());
      ASSERT_TRUE(tb.Put("cur", Value::Currency(r.cur)).ok());
      ASSERT_TRUE(tb.Put("dbl", Value::Number(r.dbl)).ok());
      // For -1 no Put is made, so the field keeps the blank that AppendBlank gave it.
      if (r.flag >= 0) {
        ASSERT_TRUE(tb.Put("flag", Value::Logical(r.flag == 1)).ok());
      }
      ASSERT_TRUE(tb.Put("day", Value::Date(r.day)).ok());
      ASSERT_TRUE(tb.Put("when", Value::DateTime(r.when_day, r.when_ms)).ok());
      ASSERT_TRUE(tb.Put("note", Value::Char(r.note)).ok());
      // Delete marks the record but leaves it in the file, so the readers still return it, with
      // _deleted true.
      if (r.deleted) {
        ASSERT_TRUE(tb.Delete().ok());
      }
    }
    // Closing is checked and comes before the readers start, since they open the file from outside
    // this process.
    ASSERT_TRUE(tb.Close().ok());
  }
  // Currency is expected as text because a double cannot hold the 19 digits of the largest value.
  // Dates are bare digits, padding is gone and an empty memo is null. In the raw string the
  // escapes are left for the JSON parser to resolve.
  json expected = json::parse(R"([
    {"NAME":"Alpha","AMT":12.5,"CNT":7.0,"CUR":"18.2500","DBL":8.0,"FLAG":true,"DAY":"20240131",
     "WHEN":"2000-01-01T12:00:00.000","NOTE":"hello memo","_deleted":false},
    {"NAME":"B\u00eata","AMT":-3.0,"CNT":-2.0,"CUR":"-1.5000","DBL":1.25,"FLAG":false,"DAY":null,
     "WHEN":null,"NOTE":null,"_deleted":false},
    {"NAME":"Gamma","AMT":123456.78,"CNT":2147483647.0,"CUR":"922337203685477.5807","DBL":-0.5,"FLAG":null,
     "DAY":"19991231","WHEN":"1995-01-02T13:35:38.999","NOTE":"line one\r\nline two","_deleted":true}])");
  for (const char* reader : {"dbf", "dbfread"}) {
    json got = ReadWith(reader, path);
    // Must stop the test on a mismatch, because the loop below uses the same index for both
    // arrays.
    ASSERT_EQ(got.size(), expected.size()) << reader;
    for (size_t i = 0; i < got.size(); ++i) {
      for (auto it = expected[i].begin(); it != expected[i].end(); ++it) {
        json g = got[i][it.key()];
        // python3-dbf reads a blank logical as false, currency through a float.
        if (std::string(reader) == "dbf" && it.key() == "FLAG" && it.value().is_null()) continue;
        // Just the third row is passed over: 18.25 and -1.5 are exact as floats, so they are still
        // compared.
        if (std::string(reader) == "dbf" && it.key() == "CUR" && i == 2) continue;
        EXPECT_EQ(g, it.value()) << reader << " record " << i + 1 << " " << it.key();
      }
    }
  }
}

}  // namespace
}  // namespace xbase

namespace xbase {
namespace {

// A table python3-dbf wrote goes through every structure change; both
// independent readers then see the new layout and every value.
TEST(InteropTest, StructureChangesOfAPythonDbfTableReadBackThroughBothReaders) {
  SKIP_WITHOUT_BOTH_READERS();
  testutil::TempDir dir;
  std::string path = dir.File("py.dbf");
  std::string out;
  ASSERT_EQ(testutil::Run(testutil::Python() + " " + Script("write_table.py") + " " + path + " 2>&1", &out), 0)
      << out;
  // Taken before any change and used as the baseline for both readers. It still includes the
  // deleted third record.
  json before = ReadWith("dbfread", path);
  {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(platform::Env::Default(), path, o);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    // All five changes go into one AlterTable call. The wider name and the extra decimal of amt
    // must not alter a value: 12.5 stays 12.5.
    std::vector<ColumnChange> changes = {
        ColumnChange::Add(*ParseFieldSpec("added C(4)")),  ColumnChange::Alter("name", *ParseFieldSpec("name C(20)")),
        ColumnChange::Rename("cnt", "count"),               ColumnChange::Drop("dbl"),
        ColumnChange::Alter("amt", *ParseFieldSpec("amt N(12,3)")),
    };
    // The call gets the owning pointer itself, not the Table, so a Table reference taken earlier
    // should not be relied on afterwards.
    platform::Status st = AlterTable(&*t, changes);
    ASSERT_TRUE(st.ok()) << st.ToString();
    st = PackTable(&*t);
    ASSERT_TRUE(st.ok()) << st.ToString();
  }
  for (const char* reader : {"dbf", "dbfread"}) {
    json after = ReadWith(reader, path);
    ASSERT_EQ(after.size(), 2u) << reader << ": pack removed the deleted record";
    for (size_t i = 0; i < 2; ++i) {
      // Row i of the old table matches row i of the new one because pack keeps the order and the
      // record it removes was the last.
      json want = before[i];
      want.erase("DBL");
      // The value has to be copied to its new name before the old key is erased.
      want["COUNT"] = want["CNT"];
      want.erase("CNT");
      want["ADDED"] = nullptr;
      json got = after[i];
      if (std::string(reader) == "dbf" && want["FLAG"].is_null()) got["FLAG"] = nullptr;
      // Whole objects are compared, so a dropped column that is still there, or an unexpected one,
      // fails too.
      EXPECT_EQ(got, want) << reader << " record " << i + 1;
    }
  }
}

// Wide numbers converted by a change of column read back with every digit
// through python3-dbf (whole numbers come back as int) and, where it gives
// floats, as the field text python3-dbfread reads raw.
TEST(InteropTest, ConvertedWideNumbersKeepEveryDigitForPythonDbf) {
  SKIP_WITHOUT_BOTH_READERS();
  testutil::TempDir dir;
  std::string path = dir.File("wide.dbf");
  auto F = [](const char* spec) { return *ParseFieldSpec(spec); };
  ASSERT_TRUE(CreateTable(platform::Env::Default(), path,
                          {F("a N(20,0)"), F("b N(20,3)"), F("lic C(24)"), F("num N(20,0)"), F("neg C(24)"),
                           F("c C(5)")})
                  .ok());
  {
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(platform::Env::Default(), path, o);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    // The bytes go in as they are: Put would hand the numbers over as doubles.
    std::string rec = BlankRecord((*t)->header());
    // Copies bytes to the start of field i, counted in the order of the CreateTable list. There is
    // no length check, so the text must not be longer than the field; the rest of a shorter one
    // stays blank.
    auto put = [&](int i, const std::string& bytes) {
      std::memcpy(rec.data() + (*t)->header().fields[i].offset, bytes.data(), bytes.size());
    };
    // Twenty digits fill the field and exceed both a double's precision and the int64 range. This
    // column is not changed itself, but its record is rewritten.
    put(0, "12345678901234567890");
    // At this size doubles are 0.25 apart, so .125 would already be lost. Cut to two decimals the
    // half rounds up to .13.
    put(1, "1234567890123456.125");
    // Leading blanks and the plus sign must be accepted and dropped when the text becomes a
    // number.
    put(2, "  +1234567890123456789");
    put(3, "98765432109876543210");
    // The half rounds away from zero, to -9876543210987654322, which with its sign fills the 20
    // places exactly.
    put(4, " -9876543210987654321.5");
    put(5, "x");
    ASSERT_TRUE((*t)->AppendRecord(rec).ok());
    // lic and neg shrink from 24 to 20 bytes each, so c, though unchanged, starts 8 bytes earlier
    // in the new record.
    platform::Status st = AlterTable(&*t, {ColumnChange::Alter("b", F("b N(20,2)")),
                                           ColumnChange::Alter("lic", F("lic N(20,0)")),
                                           ColumnChange::Alter("num", F("num C(20)")),
                                           ColumnChange::Alter("neg", F("neg N(20,0)"))});
    ASSERT_TRUE(st.ok()) << st.ToString();
    ASSERT_TRUE((*t)->Close().ok());
  }
  std::string script = dir.File("digits.py");
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Values are printed as strings so that no JSON number parsing can round them. raw=True makes
    // python3-dbfread hand over the undecoded field bytes.
    std::fputs(
        "import json, sys, dbf, dbfread\n"
        "t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)\n"
        "r = t[0]\n"
        "out = {n.upper(): (repr(r[n]) if isinstance(r[n], float) else str(r[n]).strip()) for n in t.field_names}\n"
        "t.close()\n"
        "raw = next(iter(dbfread.DBF(sys.argv[1], raw=True)))\n"
        "out['raw'] = {k.upper(): v.decode('ascii').strip() for k, v in raw.items()}\n"
        "print(json.dumps(out))\n",
        f);
    // Closing flushes the buffered text, which must be on disk before Python runs the script.
    std::fclose(f);
  }
  std::string out;
  ASSERT_EQ(testutil::Run(testutil::Python() + " " + testutil::ShellQuote(script) + " " + testutil::ShellQuote(path) +
                              " 2>&1",
                          &out),
            0)
      << out;
  json got = json::parse(out);
  EXPECT_EQ(got["A"], "12345678901234567890");
  EXPECT_EQ(got["LIC"], "1234567890123456789");
  EXPECT_EQ(got["NUM"], "98765432109876543210");
  EXPECT_EQ(got["NEG"], "-9876543210987654322");
  EXPECT_EQ(got["C"], "x");
  // B has decimals, so python3-dbf gives a float: its field text decides.
  EXPECT_EQ(got["raw"]["B"], "1234567890123456.13");
}

}  // namespace
}  // namespace xbase
