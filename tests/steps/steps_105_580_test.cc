// Steps 1.05 to 5.80: the edge cases of their bodies, and the local cash
// records of 1.13b, which stay their only copy until the append into the
// shared table has succeeded.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/fault_env.h"
#include "qckstart/ladder.h"
#include "testutil/fault_sweep.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"

namespace steps_test {
namespace {

using xbase::Value;

// The shared cash records that came from the local table: those after the
// shared table's own two.
size_t Appended(const Harness& h) { return h.RecordCount(h.Shared("cash\\cash_work")) - 2; }

TEST(Step113bTest, AnEmptyLocalTableAppendsAndMarksNothing) {
  Harness h(At("1.13a", 0));
  h.RunStep("1.13b");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(Appended(h), 0u);
  EXPECT_EQ(h.RecordCount(h.Local("cash\\data\\cash_work")), 0u);
  EXPECT_FALSE(h.FileExists(h.Local("upgradeit\\v113b.jnl")));
}

TEST(Step113bTest, TheLocalRecordsStayUnmarkedWhenTheSharedTableCannotBeOpened) {
  struct Case {
    const char* what;
    std::function<void(Harness&, std::unique_ptr<platform::File>*)> arrange;
  };
  const Case cases[] = {
      {"missing", [](Harness& h, auto*) { h.RemoveFile(h.Shared("cash\\cash_work.dbf")); }},
      {"not a table", [](Harness& h, auto*) { h.WriteFile(h.Shared("cash\\cash_work.dbf"), "no table at all"); }},
      {"held exclusively by another workstation",
       [](Harness& h, std::unique_ptr<platform::File>* held) {
         ASSERT_TRUE(h.env()
                         ->OpenFile(h.HostTable(h.Shared("cash\\cash_work")), platform::Access::kReadWrite,
                                    platform::Share::kExclusive, held)
                         .ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(At("1.13a"));
    const std::string local = h.Local("cash\\data\\cash_work");
    const std::vector<bool> marks = h.DeletedMarks(local);
    std::unique_ptr<platform::File> held;
    c.arrange(h, &held);
    h.RunStep("1.13b");
    held.reset();
    EXPECT_FALSE(h.failures().empty());
    for (const std::string& label : h.FailureLabels()) EXPECT_EQ(label, "1.13b");
    EXPECT_EQ(h.DeletedMarks(local), marks);
    EXPECT_EQ(h.PassVersion(), "1.13b");
  }
}

// A write that fails anywhere in the step: either every live local record
// reached the shared table, or none of the local records is marked.
TEST(Step113bTest, AFailedWriteAnywhereLeavesNoRecordWithoutACopy) {
  testutil::FaultFixture<Harness> h([](platform::Env* env) {
    Install o = At("1.13a");
    o.env = env;
    return std::make_unique<Harness>(o);
  });
  std::vector<bool> before;
  size_t live = 0, partial = 0;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* disk) {
            h.Build(disk);
            if (before.empty()) before = h->DeletedMarks(h->Local("cash\\data\\cash_work"));  // the clean run's
          },
      .act = [&] { h->RunStep("1.13b"); },
      .check =
          [&](const testutil::FaultPoint&) {
            EXPECT_FALSE(h->failures().empty());
            const size_t appended = Appended(*h);
            const std::vector<bool> marks = h->DeletedMarks(h->Local("cash\\data\\cash_work"));
            if (appended < live) {
              EXPECT_EQ(marks, before) << appended << " of " << live << " appended";
              partial += appended > 0;
            }
          },
      .clean =
          [&](long) {
            ASSERT_TRUE(h->failures().empty()) << h->DescribeFailures();
            live = std::count(before.begin(), before.end(), false);
            ASSERT_GT(live, 1u);
          },
  }.Run({testutil::Cut::kIoError});
  EXPECT_GT(partial, 0u);  // some faults did stop the append half-way
}

// Each record of a cash table as its receipt number, name and comments,
// from record `first` on; only the live ones when asked.
std::vector<std::string> Receipts(const Harness& h, const std::string& table, size_t first, bool live_only) {
  const std::vector<Value> receipt = h.Column(table, "receipt_no"), name = h.Column(table, "fullname"),
                           comments = h.Column(table, "comments");
  const std::vector<bool> deleted = h.DeletedMarks(table);
  std::vector<std::string> out;
  for (size_t i = first; i < receipt.size(); ++i)
    if (!live_only || !deleted[i]) out.push_back(Text(receipt[i]) + "|" + Text(name[i]) + "|" + Text(comments[i]));
  return out;
}

// The engine's check of every tag against the records; "" when they agree.
std::string IndexProblems(const Harness& h, const std::string& table) {
  auto t = h.Open(table);
  if (!t) return "cannot open " + table;
  xbase::CheckReport report;
  platform::Status st = xbase::CheckIndex(t.get(), &report);
  if (!st.ok()) return st.ToString();
  std::string out;
  for (const auto& tag : report.tags)
    for (const std::string& p : tag.problems) out += p + "\n";
  return out;
}

// Cut short anywhere, 1.13b is finished by its next run: the local records
// once in the shared table, its tag right, the local records marked, the
// journal gone. A kill leaves what was written (a write it stops half
// done); a power cut only what was synced; an I/O error fails one write.
TEST(Step113bTest, ACutAnywhereIsFinishedByTheNextRunWithEachRecordOnce) {
  const std::string local = "cash\\data\\cash_work", shared = "cash\\cash_work", journal = "upgradeit\\v113b.jnl";
  testutil::FaultFixture<Harness> h([](platform::Env* env) {
    Install o = At("1.13a");
    o.env = env;
    return std::make_unique<Harness>(o);
  });
  std::vector<std::string> carried;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* disk) {
            h.Build(disk);
            if (carried.empty()) carried = Receipts(*h, h->Local(local), 0, true);  // the clean run's
          },
      .act = [&] { h->RunStep("1.13b"); },
      .check =
          [&](const testutil::FaultPoint&) {
            const size_t failed = h->failures().size();
            h->RunStep("1.13b");
            EXPECT_EQ(h->failures().size(), failed) << h->DescribeFailures();
            EXPECT_EQ(Receipts(*h, h->Shared(shared), 2, false), carried);
            EXPECT_EQ(IndexProblems(*h, h->Shared(shared)), "");
            const std::vector<bool> marks = h->DeletedMarks(h->Local(local));
            EXPECT_EQ(std::count(marks.begin(), marks.end(), false), 0);
            EXPECT_FALSE(h->FileExists(h->Local(journal)));
          },
      .clean =
          [&](long) {
            ASSERT_TRUE(h->failures().empty()) << h->DescribeFailures();
            ASSERT_EQ(Receipts(*h, h->Shared(shared), 2, false), carried);
            ASSERT_GT(carried.size(), 1u);
          },
  }.Run({testutil::Cut::kKill, testutil::Cut::kPowerCut, testutil::Cut::kIoError});
}

TEST(Step207Test, ReplacesAnEarlierPaymentHistoryAndKeysMonthAndYearInTenCharactersEach) {
  Harness h(At("2.07"));
  const std::string hpay = h.Local("bl\\data\\bl_hpay");
  ASSERT_GT(h.RecordCount(hpay), 0u);
  h.RunStep("2.07");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  EXPECT_EQ(h.RecordCount(hpay), 0u);
  h.Append(hpay, {{"customer", Value::Char("A1")}, {"monthno", Value::Number(3)}, {"year", Value::Number(2024)}});
  auto t = h.Open(hpay);
  ASSERT_TRUE(t->SetOrder("custmonoyr").ok());
  ASSERT_TRUE(t->GoTop().ok());
  EXPECT_EQ(std::string(t->cursor()->CurrentKey()),
            "A1        "
            "         3"
            "      2024");
}

TEST(Step328Test, EmptiesTheFourTablesWhetherOrNotTheyHoldRecords) {
  Harness h(At("3.27"));
  h.Zap(h.Local("ar\\data\\ar_work"));
  h.RunStep("3.28");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  for (const char* t : {"ar\\data\\ar_items", "ar\\data\\ar_temppay", "ar\\data\\ar_work", "ar\\data\\ar_temppayx"})
    EXPECT_EQ(h.RecordCount(h.Local(t)), 0u) << t;
}

TEST(Step398To400Test, GlbudworkIsMadeAgainWithoutTagsThenGivenThemBack) {
  Harness h(At("3.98"));
  const std::string glbud = h.Local("gl\\data\\glbudwork");
  const std::string gl_bud = h.Local("gl\\data\\gl_budwork");
  h.Append(glbud, {{"glnumber", Value::Char("01-100")}});
  h.Append(gl_bud, {{"glnumber", Value::Char("02-200")}});
  const std::vector<std::string> tags = {"date: date",       "glnumber: glnumber", "reference: reference",
                                         "control: control", "user: user",         "month: month"};
  ASSERT_EQ(h.Tags(glbud), tags);
  h.RunStep("3.99");
  EXPECT_EQ(h.RecordCount(glbud), 0u);
  EXPECT_TRUE(h.Tags(glbud).empty());
  EXPECT_FALSE(h.FileExists(glbud + ".cdx"));
  h.RunStep("4.00");
  EXPECT_EQ(h.Tags(glbud), tags);
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  // gl_budwork of 3.96 stays beside it as it was.
  EXPECT_EQ(h.RecordCount(gl_bud), 1u);
  EXPECT_EQ(h.Tags(gl_bud), tags);
}

TEST(Step430Test, EachPaymentTakesTheCycleOfItsLiveAccountOrZero) {
  Harness h(At("4.29", 8));
  // Account 7 is marked deleted; account 2 (suffix 1) has cycle 2.
  const struct {
    const char* acct;
    int suffix;
    double cycle;
  } payments[] = {{"00000002", 1, 2}, {"00000007", 0, 0}, {"00000002", 2, 0}, {"99999999", 0, 0}};
  for (const char* t : {"ub\\data\\ub_pay", "ub\\data\\ub_off"})
    for (const auto& p : payments)
      h.Append(h.Local(t), {{"pa_acct", Value::Char(p.acct)}, {"pa_suffix", Value::Number(p.suffix)}});
  ASSERT_TRUE(h.DeletedMarks(h.Shared("ub\\ub_account"))[6]);
  h.RunStep("4.30");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  for (const char* t : {"ub\\data\\ub_pay", "ub\\data\\ub_off"}) {
    const auto cycle = h.Column(h.Local(t), "pa_cycle");
    ASSERT_EQ(cycle.size(), 12u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cycle[8 + i].number, payments[i].cycle) << t << " payment " << i;
  }
}

// A repeat while another program has ub_pay open and holds one of its
// records: the loop takes record locks one by one, that record fails
// alone, every other payment gets its cycle.
TEST(Step430Test, ARecordAnotherProgramHoldsFailsAlone) {
  Harness h(At("4.29", 8));
  h.RunStep("4.30");
  ASSERT_TRUE(h.failures().empty()) << h.DescribeFailures();
  const std::string pay = h.Local("ub\\data\\ub_pay");
  const auto cycles = h.Column(pay, "pa_cycle");
  for (uint32_t r = 1; r <= 8; ++r) h.Put(pay, r, "pa_cycle", Value::Number(0));
  xbase::OpenOptions o;
  auto other = xbase::Table::Open(h.env(), h.HostTable(pay), o);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE((*other)->Lock(2).ok());
  h.RunStep("4.30");
  // The two adds (the columns are there; ub_pay is open elsewhere), then record 2.
  ASSERT_EQ(h.failures().size(), 3u) << h.DescribeFailures();
  EXPECT_EQ(h.failures()[2].number, static_cast<int>(platform::ErrorCode::kLocked)) << h.DescribeFailures();
  other->reset();
  const auto now = h.Column(pay, "pa_cycle");
  for (size_t i = 0; i < now.size(); ++i) {
    if (i == 1 || h.DeletedMarks(pay)[i]) continue;
    EXPECT_EQ(now[i].number, cycles[i].number) << "record " << i + 1;
  }
  EXPECT_EQ(now[1].number, 0);
}

// The line where v430's body opens in its source, so that its statements
// can be named by their place in the body whatever stands above it.
int V430Opens() {
  static const int line = [] {
    std::istringstream in(testutil::ReadFile(std::string(UPG_TESTS_SOURCE_DIR) + "/../src/steps/steps_105_580.cc"));
    std::string l;
    for (int n = 1; std::getline(in, l); ++n)
      if (l.rfind("void v430(StepOps& s) {", 0) == 0) return n;
    ADD_FAILURE() << "v430 not found in its source";
    return 0;
  }();
  return line;
}

// The failures of a run as "line number count", the line counted from the
// opening of v430's body, to compare whole lists.
std::vector<std::string> Shape(const Harness& h) {
  std::vector<std::string> out;
  for (const ui::Failure& f : h.failures())
    out.push_back("+" + std::to_string(f.line - V430Opens()) + " " + std::to_string(f.number) + " " +
                  std::to_string(f.count));
  return out;
}

size_t LivePayments(const Harness& h) {
  const auto marks = h.DeletedMarks(h.Local("ub\\data\\ub_pay"));
  return static_cast<size_t>(std::count(marks.begin(), marks.end(), false));
}

// ub_pay in another program's hands: the loop over it cannot start, or
// each payment fails the same way: one report, counted; ub_off is done.
TEST(Step430Test, APaymentTableAnotherProgramHoldsIsOneReport) {
  using platform::ErrorCode;
  const int kInUse = static_cast<int>(ErrorCode::kInUse), kNotFound = static_cast<int>(ErrorCode::kNotFound),
            kNoTable = static_cast<int>(ErrorCode::kNoTable), kLocked = static_cast<int>(ErrorCode::kLocked);
  struct Case {
    const char* what;
    bool column_there;  // 4.30 ran before
    xbase::OpenMode mode;
    bool lock_all;
  };
  const Case cases[] = {{"open exclusively", false, xbase::OpenMode::kExclusive, false},
                        {"open shared: no column to set", false, xbase::OpenMode::kShared, false},
                        {"every record locked", true, xbase::OpenMode::kShared, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(At("4.29", 40));
    const std::string pay = h.Local("ub\\data\\ub_pay");
    if (c.column_there) {
      h.RunStep("4.30");
      ASSERT_TRUE(h.failures().empty()) << h.DescribeFailures();
    }
    const size_t before = h.failures().size();
    const std::string live = std::to_string(LivePayments(h));
    xbase::OpenOptions o;
    o.mode = c.mode;
    auto other = xbase::Table::Open(h.env(), h.HostTable(pay), o);
    ASSERT_TRUE(other.ok());
    if (c.lock_all) {
      ASSERT_TRUE((*other)->LockAll().ok());
    }
    h.RunStep("4.30");
    std::vector<std::string> want;
    if (c.column_there) want.push_back("+1 3 1");  // ub_off has the column
    want.push_back("+2 " + std::to_string(kInUse) + " 1");
    if (c.mode == xbase::OpenMode::kExclusive) {
      want.push_back("+10 " + std::to_string(kInUse) + " 1");
      want.push_back("+11 " + std::to_string(kNoTable) + " 1");
    } else {
      want.push_back("+14 " + std::to_string(c.lock_all ? kLocked : kNotFound) + " " + live);
    }
    const std::vector<std::string> shape = Shape(h);
    EXPECT_EQ(std::vector<std::string>(shape.begin() + static_cast<long>(before), shape.end()), want)
        << h.DescribeFailures();
    EXPECT_EQ(h.screen().failures().size(), h.failures().size());  // a box each, once
    other->reset();
    const auto off = h.Column(h.Local("ub\\data\\ub_off"), "pa_cycle");
    EXPECT_TRUE(std::any_of(off.begin(), off.end(), [](const Value& v) { return v.number != 0; }));
  }
}

// The accounts cannot be read, or not by their key: each loop cannot start
// and says so once, and no payment is touched.
TEST(Step430Test, AccountsThatCannotBeLookedUpStopEachLoopAtItsFirstRecord) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> spoil;
    std::vector<std::string> want;  // after the two adds of columns already there
  };
  const auto accounts = [](Harness& h) { return h.Shared("ub\\ub_account"); };
  const Case cases[] = {
      {"missing",
       [&](Harness& h) {
         for (const char* ext : {".dbf", ".cdx", ".fpt"}) h.RemoveFile(accounts(h) + ext);
       },
       {"+4 1 1", "+5 11 1", "+13 11 1", "+13 11 1"}},
      {"damaged", [&](Harness& h) { h.WriteFile(accounts(h) + ".dbf", "not a table"); },
       {"+4 5 1", "+5 11 1", "+13 11 1", "+13 11 1"}},
      {"without the tag key",
       [&](Harness& h) {
         xbase::OpenOptions o;
         o.mode = xbase::OpenMode::kExclusive;
         auto t = xbase::Table::Open(h.env(), h.HostTable(accounts(h)), o);
         ASSERT_TRUE(t.ok());
         ASSERT_TRUE(xbase::DropAllTags(&*t).ok());
         ASSERT_TRUE(xbase::AddTag(&*t, {"acct", "ac_acct", "", false, false}).ok());
         ASSERT_TRUE((*t)->Close().ok());
       },
       {"+5 1 1", "+13 4 1", "+13 4 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(At("4.29", 40));
    h.RunStep("4.30");
    ASSERT_TRUE(h.failures().empty()) << h.DescribeFailures();
    const char* const payments[] = {"ub\\data\\ub_pay", "ub\\data\\ub_off"};
    for (const char* t : payments)
      for (uint32_t r = 1; r <= h.RecordCount(h.Local(t)); ++r) h.Put(h.Local(t), r, "pa_cycle", Value::Number(99));
    c.spoil(h);
    h.RunStep("4.30");
    std::vector<std::string> want = {"+1 3 1", "+2 3 1"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(Shape(h), want) << h.DescribeFailures();
    const size_t n = h.failures().size();
    EXPECT_NE(h.failures()[n - 2].message.find("the record loop over ub_pay stops at its first record"),
              std::string::npos);
    EXPECT_NE(h.failures()[n - 1].message.find("the record loop over ub_off stops at its first record"),
              std::string::npos);
    for (const char* t : payments)
      for (const Value& v : h.Column(h.Local(t), "pa_cycle")) EXPECT_EQ(v.number, 99) << t;
  }
}

TEST(Step430Test, EmptyPaymentTablesOnlyGainTheColumn) {
  Harness h(At("4.29", 0));
  h.RunStep("4.30");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  for (const char* t : {"ub\\data\\ub_pay", "ub\\data\\ub_off"}) {
    EXPECT_EQ(h.Fields(h.Local(t)).back(), "pa_cycle N(2,0)");
    EXPECT_EQ(h.RecordCount(h.Local(t)), 0u);
  }
}

TEST(Step436Test, OnlyTheFirstSettingsRecordTakesUsNosec) {
  struct Case {
    std::vector<bool> nosec;          // per record
    std::vector<std::string> adjust;  // Text(), "" for a blank never written
    bool first_deleted = false;       // record 1 marked deleted: still the one a fresh open stands on
  };
  const Case cases[] = {
      {{true, false}, {"T", ""}},
      {{false, true, true}, {"F", "", ""}},
      {{}, {}},
      {{true, false}, {"T", ""}, true},
  };
  for (const Case& c : cases) {
    Harness h(At("4.35"));
    const std::string userset = h.Local("ub\\data\\ub_userset");
    h.Zap(userset);
    for (size_t i = 0; i < c.nosec.size(); ++i)
      h.Append(userset, {{"us_nosec", Value::Logical(c.nosec[i])}}, i == 0 && c.first_deleted);
    h.RunStep("4.36");
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    std::vector<std::string> got;
    for (const Value& v : h.Column(userset, "us_adjust")) got.push_back(v.blank ? "" : Text(v));
    EXPECT_EQ(got, c.adjust);
  }
}

TEST(Step502Test, TheDateRangeOfEachRecordsYear) {
  Harness h(At("5.01", 0));
  const std::string hpay = h.Local("bl\\data\\bl_hpay");
  ASSERT_EQ(h.RecordCount(hpay), 0u);
  h.RunStep("5.02");  // an empty table only gains the columns
  EXPECT_EQ(h.Fields(hpay).back(), "drange2 D");
  EXPECT_EQ(h.RecordCount(hpay), 0u);

  Harness g(At("5.01", 0));
  const struct {
    const char* year;  // "" leaves it blank
    const char* from;
    const char* to;
  } years[] = {{"2024", "20240101", "20241231"},
               {"1999", "19990101", "19991231"},
               {"9999", "99990101", "99991231"},
               {"24", "00240101", "00241231"},
               {"0", "", ""},
               {"-5", "", ""},
               {"", "", ""}};
  for (const auto& y : years) {
    std::map<std::string, Value> row = {{"customer", Value::Char("C")}};
    if (*y.year) row["year"] = Value::Number(std::stod(y.year));
    g.Append(hpay, row);
  }
  g.Append(hpay, {{"year", Value::Number(2020)}}, /*deleted=*/true);
  g.RunStep("5.02");
  EXPECT_TRUE(g.failures().empty()) << g.DescribeFailures();
  const auto d1 = g.Column(hpay, "drange1"), d2 = g.Column(hpay, "drange2");
  ASSERT_EQ(d1.size(), std::size(years) + 1);
  for (size_t i = 0; i < std::size(years); ++i) {
    EXPECT_EQ(Text(d1[i]), years[i].from) << "year \"" << years[i].year << "\"";
    EXPECT_EQ(Text(d2[i]), years[i].to) << "year \"" << years[i].year << "\"";
  }
  EXPECT_EQ(Text(d1.back()), "");  // a deleted record is not visited
}

TEST(Step506Test, TheRenamedColumnsKeepTheirValuesAndTheNewOnesStartBlank) {
  Harness h(At("5.05", 5));
  const char* const tables[] = {"ub\\data\\ub_pay", "ub\\data\\ub_off"};
  std::map<std::string, std::vector<Value>> was;
  for (const char* t : tables)
    for (const char* f : {"pa_desc11", "pa_desc12"}) was[std::string(t) + f] = h.Column(h.Local(t), f);
  h.RunStep("5.06");
  EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
  for (const char* t : tables) {
    for (const char* f : {"pa_desc11", "pa_desc12"}) {
      SCOPED_TRACE(std::string(t) + " " + f);
      const std::vector<Value>& old = was[std::string(t) + f];
      const auto renamed = h.Column(h.Local(t), std::string(f) + "x");
      ASSERT_EQ(renamed.size(), old.size());
      for (size_t i = 0; i < old.size(); ++i) {
        EXPECT_NE(Text(old[i]), "");
        EXPECT_EQ(renamed[i].text, old[i].text);
      }
      for (const Value& v : h.Column(h.Local(t), f)) EXPECT_EQ(Text(v), "");
    }
  }
}

TEST(CopyStepsTest, GraphicsFilesAreReplacedAndAMissingFolderFailsAlone) {
  struct Case {
    const char* label;
    const char* target;
    const char* source;
  };
  const Case cases[] = {{"1.10", "graphics\\trffc09.ico", "upgradeit\\newdbf\\trffc09.ico"},
                        {"3.33", "graphics\\laser.wav", "ub\\laser.wav"},
                        {"vv12.56", "graphics\\mlogo.bmp", "upgradeit\\newdbf\\mlogo.bmp"}};
  const qckstart::Ladder& ladder = qckstart::Ladder::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h(At(ladder[ladder.FirstAbove(c.label) - 2].label.c_str()));
    h.WriteFile(h.Local(c.target), "an older file");
    h.RunStep(c.label);
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    EXPECT_EQ(h.ReadFile(h.Local(c.target)), h.ReadFile(h.Shared(c.source)));
  }
  // Without graphics\ the copy of 1.10 fails; the step goes on with its column.
  Install o = At("1.09");
  o.sample.without_modules = {"graphics"};
  Harness h(o);
  h.RunStep("1.10");
  ASSERT_EQ(h.FailureLabels(), std::vector<std::string>{"1.10"});
  EXPECT_NE(h.failures()[0].message.find("graphics"), std::string::npos) << h.failures()[0].message;
  EXPECT_EQ(h.Fields(h.Local("gl\\data\\gl_reports")).back(), "cencumb N(12,2)");
  EXPECT_FALSE(h.FolderExists(h.Local("graphics")));
}

}  // namespace
}  // namespace steps_test
