// A whole run from the first version on a generated installation: every
// module and control table ends as expected_tables.h says the ladder
// leaves it (fields in order, tags with their keys), every value
// the installation held survives where it is not meant to change, the
// data fix-ups are right record by record, and the folders and support
// files are in place. Read through the engine and, on disk, through
// python3-dbf and Perl's XBase.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "expected_tables.h"
#include "harness.h"
#include "platform/env.h"
#include "store/runtime_files.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"

namespace steps_test {
namespace {

using xbase::Value;

// A table's records as text, deleted marks first.
struct Snapshot {
  std::vector<std::string> fields;
  std::vector<bool> deleted;
  std::map<std::string, std::vector<std::string>> columns;
};

// The run, once per test process (ctest starts each test in a process of
// its own): the installation at 1.05, what it held, and what the run left.
class FullRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Install setup;
#ifndef _WIN32
    setup.on_disk = true;
#endif
    setup.sample.records = 40;
    h_ = new Harness(setup);
    for (const Left& l : ExpectedTables()) before_[l.table] = Take(l.table);
    for (const char* f : {"ub\\data\\ub_pay", "ub\\data\\ub_off"})
      for (const char* c : {"pa_date", "pa_time"}) payments_[f][c] = h_->Column(h_->Local(f), c);
    accounts_ = {h_->Column(h_->Shared("ub\\ub_account"), "ac_acct"),
                 h_->Column(h_->Shared("ub\\ub_account"), "ac_suffix"),
                 h_->Column(h_->Shared("ub\\ub_account"), "ac_cycle")};
    h_->Run();
  }
  static void TearDownTestSuite() {
    delete h_;
    h_ = nullptr;
    before_.clear();
  }

  static std::string Table(const std::string& key) { return TableName(*h_, key); }
  static Snapshot Take(const std::string& key) {
    Snapshot s;
    if (!h_->FileExists(Table(key) + ".dbf")) return s;
    s.fields = h_->Fields(Table(key));
    s.deleted = h_->DeletedMarks(Table(key));
    for (const std::string& f : s.fields) {
      std::vector<std::string> col;
      for (const Value& v : h_->Column(Table(key), Name(f))) col.push_back(Text(v));
      s.columns[Name(f)] = col;
    }
    return s;
  }

  static Harness* h_;
  static std::map<std::string, Snapshot> before_;
  static std::map<std::string, std::map<std::string, std::vector<Value>>> payments_;
  static std::vector<std::vector<Value>> accounts_;
};

Harness* FullRunTest::h_ = nullptr;
std::map<std::string, Snapshot> FullRunTest::before_;
std::map<std::string, std::map<std::string, std::vector<Value>>> FullRunTest::payments_;
std::vector<std::vector<Value>> FullRunTest::accounts_;

TEST_F(FullRunTest, EveryStepRanAndNothingFailed) {
  EXPECT_TRUE(h_->failures().empty()) << h_->DescribeFailures();
  EXPECT_EQ(h_->PassVersion(), "vv14.56");
  EXPECT_EQ(h_->Messages("Preparing for Version ").size(), 1015u);
}

TEST_F(FullRunTest, EveryTableHasTheFieldsAndTagsTheLadderLeaves) {
  for (const Left& l : ExpectedTables()) {
    SCOPED_TRACE(l.table);
    EXPECT_EQ(h_->Fields(Table(l.table)), Expected(l, before_[l.table].fields));
    EXPECT_EQ(h_->Tags(Table(l.table)), l.tags);
    // Every tag holds the keys of the records as they are now.
    auto t = h_->Open(Table(l.table));
    ASSERT_NE(t, nullptr);
    xbase::CheckReport report;
    ASSERT_TRUE(xbase::CheckIndex(t.get(), &report).ok());
    for (const auto& tag : report.tags) {
      EXPECT_TRUE(tag.checked) << tag.name;
      EXPECT_TRUE(tag.problems.empty()) << tag.name << ": " << tag.problems.front();
    }
  }
}

TEST_F(FullRunTest, ValuesSurviveWhereNoStepChangesThem) {
  // Columns a fix-up fills, and tables whose records the ladder replaces,
  // are checked by the tests below.
  for (const Left& l : ExpectedTables()) {
    if (l.emptied) continue;
    SCOPED_TRACE(l.table);
    const Snapshot& was = before_[l.table];
    const Snapshot now = Take(l.table);
    const std::string key = l.table;
    const bool cash = key == "cash\\data\\cash_work" || key == "//cash\\cash_work";
    if (key == "//cash\\cash_work") {
      ASSERT_GE(now.deleted.size(), was.deleted.size());  // appended to at 1.13b
    } else {
      ASSERT_EQ(now.deleted.size(), was.deleted.size());
      if (!cash) {
        EXPECT_EQ(now.deleted, was.deleted);
      }
    }
    for (const auto& [name, values] : was.columns) {
      std::string after = name;
      for (const auto& [from, to] : l.renamed)
        if (from == name) after = to;
      if (!now.columns.count(after)) continue;                 // dropped
      if (key == "data\\pass" && name == "version") continue;  // the frame stamps it
      std::vector<std::string> kept = now.columns.at(after);
      kept.resize(values.size());
      EXPECT_EQ(kept, values) << name;
    }
  }
  // The ones that are not the installation's own start blank, and stay so
  // unless a fix-up fills them: here the last column of each table.
  EXPECT_EQ(h_->Column(h_->Local("ap\\data\\ap_items"), "budcomm").front().text, std::string(50, ' '));
}

TEST_F(FullRunTest, TheDataFixUpsRecordByRecord) {
  // 1.13b: the live local cash records were appended to the shared table,
  // fields by name, memo texts along; then every local record was marked.
  {
    const Snapshot& local = before_["cash\\data\\cash_work"];
    const Snapshot& shared = before_["//cash\\cash_work"];
    std::vector<size_t> live;
    for (size_t i = 0; i < local.deleted.size(); ++i)
      if (!local.deleted[i]) live.push_back(i);
    ASSERT_FALSE(live.empty());
    ASSERT_LT(live.size(), local.deleted.size());  // some were deleted: they stay behind
    const Snapshot now = Take("//cash\\cash_work");
    ASSERT_EQ(now.deleted.size(), shared.deleted.size() + live.size());
    for (size_t k = 0; k < live.size(); ++k) {
      const size_t at = shared.deleted.size() + k;
      for (const char* f : {"receipt_no", "fullname", "amount", "rec_date", "comments"})
        EXPECT_EQ(now.columns.at(f)[at], local.columns.at(f)[live[k]]) << f << " of appended record " << k;
      EXPECT_EQ(now.columns.at("county")[at], "");
      EXPECT_FALSE(now.deleted[at]);
    }
    const std::vector<bool> marks = h_->DeletedMarks(h_->Local("cash\\data\\cash_work"));
    EXPECT_EQ(std::count(marks.begin(), marks.end(), true), static_cast<long>(marks.size()));
  }

  // 4.30 and 11.12 on both payment tables; deleted payments are never visited.
  std::map<std::string, double> cycle_of;  // live accounts by key
  const std::vector<bool> account_deleted = h_->DeletedMarks(h_->Shared("ub\\ub_account"));
  for (size_t i = 0; i < accounts_[0].size(); ++i)
    if (!account_deleted[i])
      cycle_of[accounts_[0][i].text + xbase::Str(accounts_[1][i].number)] = accounts_[2][i].number;
  // pa_time as the suite stores it -> the time of day it names ("" none).
  const std::map<std::string, std::string> times = {{"13:05:09", "13:05:09"},
                                                    {"08:30", "08:30:00"},
                                                    {"1:05 PM", "13:05:00"},
                                                    {"11:59:59", "11:59:59"},
                                                    {"12:30 AM", "00:30:00"},
                                                    {"7:45 pm", "19:45:00"},
                                                    {"late", ""}};
  for (const char* table : {"ub\\data\\ub_pay", "ub\\data\\ub_off"}) {
    SCOPED_TRACE(table);
    const std::string t = h_->Local(table);
    const std::vector<bool> deleted = h_->DeletedMarks(t);
    const auto acct = h_->Column(t, "pa_acct"), suffix = h_->Column(t, "pa_suffix");
    const auto cycle = h_->Column(t, "pa_cycle"), dt = h_->Column(t, "pa_dt");
    const auto& date = payments_[table]["pa_date"];
    const auto& time = payments_[table]["pa_time"];
    size_t matched = 0, unmatched = 0, empty_dt = 0;
    for (size_t i = 0; i < deleted.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(i + 1));
      if (deleted[i]) {
        EXPECT_TRUE(cycle[i].blank);
        EXPECT_EQ(dt[i].day, 0);
        continue;
      }
      auto found = cycle_of.find(acct[i].text + xbase::Str(suffix[i].number));
      EXPECT_FALSE(cycle[i].blank);
      EXPECT_EQ(cycle[i].number, found == cycle_of.end() ? 0 : found->second);
      ++(found == cycle_of.end() ? unmatched : matched);
      const std::string clock = times.at(Text(time[i]));
      const std::string want = date[i].day == 0 || clock.empty() ? "" : xbase::Dtos(date[i].day) + " " + clock;
      EXPECT_EQ(Text(dt[i]), want) << "from \"" << Text(time[i]) << "\"";
      empty_dt += want.empty();
    }
    EXPECT_GT(matched, 0u);
    EXPECT_GT(unmatched, 0u);
    EXPECT_GT(empty_dt, 0u);
  }

  // 4.36: the first settings record only.
  const auto adjust = h_->Column(h_->Local("ub\\data\\ub_userset"), "us_adjust");
  ASSERT_EQ(adjust.size(), 2u);
  EXPECT_TRUE(adjust[0].logical);
  EXPECT_TRUE(adjust[1].blank);

  // 13.62: the extract holds the live accounts, in their order.
  {
    const Snapshot accounts = Take("//ub\\ub_account");
    const Snapshot xacct = Take("ub\\data\\xacct");
    size_t k = 0;
    for (size_t i = 0; i < accounts.deleted.size(); ++i) {
      if (accounts.deleted[i]) continue;
      ASSERT_LT(k, xacct.deleted.size());
      for (const char* f : {"ac_acct", "ac_suffix", "ac_name", "ac_last", "ac_status", "ac_book", "ac_xstreet",
                            "ac_inside", "ac_cycle"})
        EXPECT_EQ(xacct.columns.at(f)[k], accounts.columns.at(f)[i]) << f << " of account " << i + 1;
      EXPECT_FALSE(xacct.deleted[k]);
      ++k;
    }
    EXPECT_EQ(k, xacct.deleted.size());
  }

  // 14.20: the four settings moved to the workstation; the shared ones gone.
  const std::string setup = h_->Local("bl\\data\\bl_usersetup");
  ASSERT_EQ(h_->RecordCount(setup), 1u);
  EXPECT_EQ(Text(h_->Column(setup, "bl_eren")[0]), "T");
  EXPECT_EQ(Text(h_->Column(setup, "bl_epath")[0]), "\\\\srv\\bills\\");
  EXPECT_EQ(Text(h_->Column(setup, "cc_email")[0]), "billing@sample.town");
  EXPECT_EQ(Text(h_->Column(setup, "remailpath")[0]), "\\\\srv\\remit\\");
  for (const char* ext : {".dbf", ".fpt", ".cdx"})
    EXPECT_FALSE(h_->FileExists(h_->Shared("bl\\bl_setup") + ext)) << ext;

  // Tables the ladder emptied, created or copied.
  for (const char* t : {"ar\\data\\ar_items", "ar\\data\\ar_temppay", "ar\\data\\ar_work", "ar\\data\\ar_temppayx",
                        "bl\\data\\bl_hpay", "gl\\data\\gl_budwork", "gl\\data\\glbudwork", "gl\\data\\glbegwork"})
    EXPECT_EQ(h_->RecordCount(h_->Local(t)), 0u) << t;
  ASSERT_EQ(h_->RecordCount(h_->Local("data\\pdfs")), 1u);
  EXPECT_EQ(Text(h_->Column(h_->Local("data\\pdfs"), "watched")[0]), "");
  ASSERT_EQ(h_->RecordCount(h_->Local("data\\nddirpath")), 1u);
  EXPECT_EQ(Text(h_->Column(h_->Local("data\\nddirpath"), "ddirpath")[0]), h_->sample().ddir);
  EXPECT_EQ(Text(h_->Column(h_->Local("data\\ddirpath"), "ddirpath")[0]), h_->sample().ddir);
}

TEST_F(FullRunTest, FoldersAndSupportFiles) {
  for (const char* d : {"bl\\data", "enforce\\data", "vehicle\\data", "fciv", "wo\\data", "enforcenew\\data"})
    EXPECT_TRUE(h_->FolderExists(h_->Local(d))) << d;
  const std::pair<const char*, const char*> copies[] = {
      {"upgradeit\\newdbf\\trffc09.ico", "graphics\\trffc09.ico"},
      {"ub\\laser.wav", "graphics\\laser.wav"},
      {"upgradeit\\newdbf\\mlogo.bmp", "graphics\\mlogo.bmp"},
      {"upgradeit\\mscomct2.ocx", "mscomct2.ocx"},
      {"upgradeit\\fciv.exe", "fciv\\fciv.exe"},
      {"upgradeit\\mapping.html", "ub\\data\\mapping.html"},
      {"upgradeit\\newexe\\kel.exe", "kel.exe"},
  };
  for (const auto& [from, to] : copies) EXPECT_EQ(h_->ReadFile(h_->Local(to)), h_->ReadFile(h_->Shared(from))) << to;
  std::vector<std::string> runtime(store::kRuntimeLibraryFiles.begin(), store::kRuntimeLibraryFiles.end());
  runtime.push_back(store::kGdiPlusFile);
  for (const char* folder : {"", "upgradeit\\", "upgradeserver\\"})
    for (const std::string& f : runtime)
      EXPECT_EQ(h_->ReadFile(h_->Local(folder + f)), h_->ReadFile(h_->Shared("upgradeit\\newdbf\\" + f)))
          << folder << f;
}

#ifndef _WIN32

// python3-dbf's view of a table: its structure, deleted marks and records.
nlohmann::json PythonRead(const std::string& dbf) {
  const std::string script =
      "import dbf, json, sys, datetime\n"
      "t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)\n"
      "def v(x):\n"
      "    if x is None: return None\n"
      "    if isinstance(x, bool): return x\n"
      "    if isinstance(x, datetime.datetime): return x.strftime('%Y%m%d %H:%M:%S')\n"
      "    if isinstance(x, datetime.date): return x.strftime('%Y%m%d')\n"
      "    if isinstance(x, (int, float)): return float(x)\n"
      "    return str(x).rstrip()\n"
      "rows = [[dbf.is_deleted(r)] + [v(r[n]) for n in t.field_names] for r in t]\n"
      "print(json.dumps({'fields': t.structure(), 'rows': rows}))\n";
  std::string out;
  int rc = testutil::Run(testutil::Command({testutil::Python(), "-c", script, dbf}) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << dbf << ": " << out;
  if (rc != 0) return {};
  return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
}

TEST_F(FullRunTest, Python3DbfReadsWhatTheEngineWrote) {
  if (!HavePythonDbf()) GTEST_SKIP() << "python3-dbf is not installed";
  for (const Left& l : ExpectedTables()) {
    SCOPED_TRACE(l.table);
    nlohmann::json t = PythonRead(h_->HostTable(Table(l.table)));
    ASSERT_TRUE(t.is_object());
    std::vector<std::string> fields = t["fields"].get<std::vector<std::string>>();
    for (std::string& f : fields)  // its mark of the binary datetime
      if (f.size() > 7 && f.compare(f.size() - 7, 7, " binary") == 0) f.resize(f.size() - 7);
    EXPECT_EQ(fields, h_->Fields(Table(l.table)));
    const std::vector<bool> deleted = h_->DeletedMarks(Table(l.table));
    ASSERT_EQ(t["rows"].size(), deleted.size());
    for (size_t i = 0; i < deleted.size(); ++i) EXPECT_EQ(t["rows"][i][0].get<bool>(), deleted[i]) << i;
  }
  // Values of the fix-ups, as python3-dbf reads them.
  nlohmann::json pay = PythonRead(h_->HostTable(h_->Local("ub\\data\\ub_pay")));
  const std::vector<std::string> fields = h_->Fields(h_->Local("ub\\data\\ub_pay"));
  const size_t at_dt = std::find(fields.begin(), fields.end(), "pa_dt T") - fields.begin() + 1;
  const auto dt = h_->Column(h_->Local("ub\\data\\ub_pay"), "pa_dt");
  for (size_t i = 0; i < dt.size(); ++i) {
    const nlohmann::json& cell = pay["rows"][i][at_dt];
    EXPECT_EQ(cell.is_null() ? std::string() : cell.get<std::string>(), Text(dt[i])) << "record " << i + 1;
  }
  nlohmann::json setup = PythonRead(h_->HostTable(h_->Local("bl\\data\\bl_usersetup")));
  EXPECT_EQ(setup["rows"][0].dump(), R"([false,true,"\\\\srv\\bills\\","billing@sample.town","\\\\srv\\remit\\"])");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Perl(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = "perl -MXBase::Index -e ";
  cmd += testutil::ShellQuote(script);
  for (const std::string& a : args) {
    cmd += ' ';
    cmd += testutil::ShellQuote(a);
  }
  std::string out;
  EXPECT_EQ(testutil::Run(cmd, &out), 0) << cmd;
  return out;
}

// Tag names and key expressions as Perl's XBase reads them.
std::vector<std::string> PerlTagExpressions(const std::string& cdx) {
  return Lines(
      Perl("my $f = shift; my $x = XBase::Index->new($f, type => 'char') or die XBase::Index->errstr;"
           "for my $t ($x->tags) { my $i = XBase::Index->new($f, tag => $t, type => 'char') or die;"
           " print lc($t), ': ', $i->{key_string}, \"\\n\" }",
           {cdx}));
}

// Every key of a tag with its record, in the table's order, as hex without
// the tag's fill (as Perl's XBase hands keys out).
testutil::HexPairs EngineKeys(const Harness& h, const std::string& table, const std::string& tag, char fill) {
  testutil::HexPairs out;
  auto t = h.Open(table);
  EXPECT_TRUE(t->SetOrder(tag).ok());
  EXPECT_TRUE(t->GoTop().ok());
  while (!t->eof()) {
    out.emplace_back(testutil::Hex(testutil::StripFill(std::string(t->cursor()->CurrentKey()), fill)), t->recno());
    if (!t->Skip(1).ok()) break;
  }
  return out;
}

TEST_F(FullRunTest, PerlXBaseReadsTheTagsAndTheirKeys) {
  if (!HavePerlXBase()) GTEST_SKIP() << "Perl's XBase is not installed";
  for (const Left& l : ExpectedTables()) {
    if (l.tags.empty()) continue;
    SCOPED_TRACE(l.table);
    auto t = h_->Open(Table(l.table));
    ASSERT_NE(t, nullptr);
    const std::string cdx = t->cdx_path();
    ASSERT_NE(t->index(), nullptr);
    std::map<std::string, char> fills;  // blanks after character keys, zeros after all others
    for (const xbase::TagInfo& info : t->index()->tags()) fills[info.name] = info.key_type == 'C' ? ' ' : '\0';
    t.reset();
    std::vector<std::string> want = l.tags;
    std::sort(want.begin(), want.end());  // Perl lists them by name
    EXPECT_EQ(PerlTagExpressions(cdx), want);
    for (const std::string& tag : l.tags) {
      const std::string name = platform::AsciiUpper(tag.substr(0, tag.find(':')));
      ASSERT_EQ(fills.count(name), 1u) << name;
      bool ok = false;
      EXPECT_EQ(testutil::PerlPairs(cdx, name, fills[name], &ok), EngineKeys(*h_, Table(l.table), name, fills[name]))
          << name;
      EXPECT_TRUE(ok) << "Perl's XBase could not read " << name << " of " << cdx;
    }
  }

  // The custmonoyr key of a record is the customer and two 10-character numbers.
  const std::string hpay = h_->Local("bl\\data\\bl_hpay");
  h_->Append(hpay, {{"customer", Value::Char("A1")}, {"monthno", Value::Number(3)}, {"year", Value::Number(2024)}});
  auto t = h_->Open(hpay);
  ASSERT_NE(t, nullptr);
  const std::string cdx = t->cdx_path();
  t.reset();
  std::string out;
  ASSERT_EQ(testutil::Run("index_dump --type=char " + testutil::ShellQuote(cdx) + " CUSTMONOYR", &out), 0);
  EXPECT_EQ(out, "A1                 3      2024 1\n");
  h_->Zap(hpay);
}

#endif

}  // namespace
}  // namespace steps_test
