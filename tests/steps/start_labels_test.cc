// Workstations generated at other labels: each has the tables, tags,
// folders and files the steps up to its label leave on one generated at
// 1.05, keeps the sample's own records, and runs the steps above it to the
// same tables as one brought up from 1.05, with the data fix-ups of the
// steps it ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expected_tables.h"
#include "harness.h"
#include "qckstart/ladder.h"
#include "xbase/base/value_text.h"

namespace steps_test {
namespace {

using xbase::Value;

struct Layout {
  std::vector<std::string> fields;
  std::vector<std::string> tags;
  bool operator==(const Layout&) const = default;
};

std::map<std::string, Layout> Layouts(const Harness& h) {
  std::map<std::string, Layout> out;
  for (const Left& l : ExpectedTables()) {
    const std::string t = TableName(h, l.table);
    out[l.table] = {h.Fields(t), h.Tags(t)};
  }
  return out;
}

// What a run from 1.05 leaves (in memory: the full-run test checks it
// against expected_tables.h on disk).
const std::map<std::string, Layout>& Reference() {
  static const std::map<std::string, Layout> kReference = [] {
    Install o;
    o.sample.records = 12;
    Harness h(o);
    h.Run();
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    return Layouts(h);
  }();
  return kReference;
}

struct Case {
  const char* label;
  const char* first;  // the first step the run executes, as shown
  std::function<void(Harness&)> before;
  std::function<void(Harness&)> after;
};

// Live payments of a table, in record order.
std::vector<size_t> Live(const Harness& h, const std::string& table) {
  std::vector<size_t> out;
  const std::vector<bool> d = h.DeletedMarks(table);
  for (size_t i = 0; i < d.size(); ++i)
    if (!d[i]) out.push_back(i);
  return out;
}

// Every folder and file below the harness's folder, relative to it.
void Tree(const Harness& h, const std::string& rel, std::set<std::string>* out) {
  std::vector<std::string> names;
  ASSERT_TRUE(h.env()->ListDir(h.dir() + "/" + rel, &names).ok()) << rel;
  for (const std::string& n : names) {
    const std::string path = rel.empty() ? n : rel + "/" + n;
    out->insert(path);
    if (h.env()->DirExists(h.dir() + "/" + path)) Tree(h, path, out);
  }
}
std::set<std::string> Tree(const Harness& h) {
  std::set<std::string> out;
  Tree(h, "", &out);
  return out;
}

// The tool's name of a table of the tree ("c/kelmodules/ub/data/ub_pay.dbf").
std::string TreeTable(const Harness& h, const std::string& path) {
  std::string rel = path.substr(0, path.size() - 4);
  const bool local = rel.rfind("c/kelmodules/", 0) == 0;
  rel = rel.substr(rel.find('/', local ? 2 : 0) + 1);
  if (!local) rel = rel.substr(rel.find('/') + 1);  // below s/kel or srv/kel
  std::replace(rel.begin(), rel.end(), '/', '\\');
  return local ? h.Local(rel) : h.Shared(rel);
}

TEST(StartLabelTest, AWorkstationGeneratedAtALabelHasWhatTheStepsUpToItLeave) {
  // One workstation from 1.05 is taken up the ladder and, at each label on
  // the way, compared with one generated there.
  Harness run(At("1.05", 12));
  const qckstart::Ladder& ladder = qckstart::Ladder::Get();
  size_t next = ladder.FirstAbove("1.05");
  for (const char* label : {"1.07", "1.13b", "3.28", "3.99", "5.06", "9.30", "vv12.66", "vv13.62", "vv14.20",
                            "vv14.56"}) {
    SCOPED_TRACE(label);
    for (const size_t end = ladder.FirstAbove(label); next < end; ++next)
      if (run.steps().Find(ladder[next].step) != nullptr) run.RunStep(ladder[next].label);
    run.Close();
    ASSERT_TRUE(run.failures().empty()) << run.DescribeFailures();
    Harness made(At(label, 12));
    const std::set<std::string> tree = Tree(made);
    EXPECT_EQ(tree, Tree(run));
    for (const std::string& path : tree) {
      if (path.size() < 4 || path.compare(path.size() - 4, 4, ".dbf") != 0) continue;
      SCOPED_TRACE(path);
      const std::string table = TreeTable(made, path);
      EXPECT_EQ(made.Fields(table), run.Fields(table));
      EXPECT_EQ(made.Tags(table), run.Tags(table));
    }
  }
}

TEST(StartLabelTest, AWorkstationGeneratedAtTheNewestLabelHoldsTheSamplesOwnValuesAndBlankAddedColumns) {
  Harness first(At("1.05", 12));
  Harness last(At("vv14.56", 12));
  for (const Left& l : ExpectedTables()) {
    // The upgrades on offer include the workstation's own label.
    if (l.emptied || l.table == std::string("//upgrades")) continue;
    SCOPED_TRACE(l.table);
    const std::string t = TableName(first, l.table);
    const std::vector<std::string> now = last.Fields(t);
    for (const std::string& f : first.Fields(t)) {
      std::string name = Name(f);
      for (const auto& [from, to] : l.renamed)
        if (from == name) name = to;
      const bool kept = std::any_of(now.begin(), now.end(), [&](const std::string& g) { return Name(g) == name; });
      if (!kept || (l.table == std::string("data\\pass") && name == "version")) continue;
      std::vector<std::string> was, is;
      for (const Value& v : first.Column(t, Name(f))) was.push_back(Text(v));
      for (const Value& v : last.Column(t, name)) is.push_back(Text(v));
      EXPECT_EQ(is, was) << name;
    }
    for (const std::string& f : l.added) {
      const std::vector<Value> values = last.Column(t, Name(f));
      for (size_t i = 0; i < values.size(); ++i) {
        // The town's name is the sample's own, given wherever the column is.
        const std::string want = Name(f) == "coname" ? "SAMPLE TOWN" : "";
        EXPECT_EQ(values[i].blank ? "" : Text(values[i]), want) << Name(f) << " of record " << i + 1;
      }
    }
  }
  EXPECT_EQ(last.PassVersion(), "vv14.56");
}

TEST(StartLabelTest, EveryStartEndsLikeAWorkstationBroughtUpFromTheFirstVersion) {
  const Case cases[] = {
      {"1.05a", "1.05b", nullptr,
       [](Harness& h) {
         const auto items = h.Fields(h.Local("ap\\data\\ap_items"));
         EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& f) { return Name(f) == "service"; }),
                   0);
         EXPECT_EQ(h.Fields(h.Local("ap\\data\\ap_work"))[3], "service N(10,2)");
       }},
      {"1.13a", "1.13b", nullptr,
       [](Harness& h) {
         const auto live = Live(h, h.Shared("cash\\cash_work"));
         EXPECT_EQ(live.size(), 2u + 11u);  // its own two and the local live ones (12, the 7th deleted)
         const auto marks = h.DeletedMarks(h.Local("cash\\data\\cash_work"));
         EXPECT_EQ(std::count(marks.begin(), marks.end(), false), 0);
       }},
      {"3.98", "3.99",
       [](Harness& h) {
         // Budget records of the workstation, a payment year of 0, a small one.
         for (const char* t : {"gl\\data\\glbudwork", "gl\\data\\gl_budwork"})
           h.Append(h.Local(t), {{"glnumber", Value::Char("01-100")}, {"amount", Value::Number(5)}});
         h.Append(h.Local("bl\\data\\bl_hpay"), {{"customer", Value::Char("Z0")}, {"year", Value::Number(0)}});
         h.Append(h.Local("bl\\data\\bl_hpay"), {{"customer", Value::Char("Z1")}, {"year", Value::Number(24)}});
       },
       [](Harness& h) {
         EXPECT_EQ(h.RecordCount(h.Local("gl\\data\\glbudwork")), 0u);
         EXPECT_EQ(h.RecordCount(h.Local("gl\\data\\gl_budwork")), 1u);  // stays beside it, as it was
         // 5.02: 1 January and 31 December of each record's year.
         const std::string hpay = h.Local("bl\\data\\bl_hpay");
         const auto year = h.Column(hpay, "year"), d1 = h.Column(hpay, "drange1"), d2 = h.Column(hpay, "drange2");
         ASSERT_EQ(year.size(), 14u);
         for (size_t i = 0; i < year.size(); ++i) {
           SCOPED_TRACE("bl_hpay record " + std::to_string(i + 1));
           char y[8];
           std::snprintf(y, sizeof y, "%04d", static_cast<int>(year[i].number));
           const bool none = year[i].number < 1;
           EXPECT_EQ(Text(d1[i]), none ? "" : std::string(y) + "0101");
           EXPECT_EQ(Text(d2[i]), none ? "" : std::string(y) + "1231");
         }
         EXPECT_EQ(Text(d1[13]), "00240101");  // 24 is the year 24, not 1924 or 2024
         EXPECT_EQ(Text(d1[12]), "");
       }},
      {"5.80", "9.00", nullptr,
       [](Harness& h) {
         // 11.12 counted down the records after each live one.
         std::vector<std::string> want;
         for (size_t i : Live(h, h.Local("ub\\data\\ub_off")))
           want.push_back("Processing Off Line Payments..." + xbase::Str(12.0 - static_cast<double>(i + 1)));
         EXPECT_EQ(h.Messages("Processing Off Line Payments..."), want);
         EXPECT_EQ(h.Messages("Processing On Line Payments...").size(), want.size());
       }},
      {"9.99", "9.99a", nullptr,
       [](Harness& h) {
         const auto prepared = h.Messages("Preparing for Version ");
         ASSERT_GE(prepared.size(), 2u);
         EXPECT_EQ(prepared[1], "Preparing for Version 10.00");
       }},
      {"vv12.66", "12.67", nullptr,
       [](Harness& h) {
         std::vector<std::string> names;
         for (const std::string& f : h.Fields(h.Local("data\\pass"))) names.push_back(Name(f));
         for (const char* gone : {"tax", "vehical"}) EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
         for (const char* there : {"vehicle", "enforce"})
           EXPECT_EQ(std::count(names.begin(), names.end(), there), 1) << there;
       }},
      // A plain "12.66" sorts between "1.99" and "2.00": such a workstation
      // is at 1.99 as far as the ladder can tell, and runs 2.00 onwards.
      {"12.66", "2.00", nullptr, nullptr},
      {"vv13.46", "13.47", nullptr, [](Harness& h) { EXPECT_EQ(h.Fields(h.Local("data\\ddirpath")).size(), 3u); }},
      {"vv14.20", "14.21",
       [](Harness& h) { h.Put(h.Local("bl\\data\\bl_usersetup"), 1, "cc_email", Value::Char("kept@sample.town")); },
       [](Harness& h) {
         // 14.20 is done: its settings table and the shared company stay as they were.
         EXPECT_EQ(Text(h.Column(h.Local("bl\\data\\bl_usersetup"), "cc_email")[0]), "kept@sample.town");
         EXPECT_EQ(h.Fields(h.Shared("company")), std::vector<std::string>{"co_name C(40)"});
       }},
  };
  const auto& reference = Reference();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("from ") + c.label);
    Harness h(At(c.label, 12));
    if (c.before) c.before(h);
    h.Run();
    EXPECT_TRUE(h.failures().empty()) << h.DescribeFailures();
    EXPECT_EQ(h.PassVersion(), "vv14.56");
    const auto prepared = h.Messages("Preparing for Version ");
    ASSERT_FALSE(prepared.empty());
    EXPECT_EQ(prepared.front(), std::string("Preparing for Version ") + c.first);
    const auto layouts = Layouts(h);
    for (const auto& [table, layout] : reference) {
      EXPECT_EQ(layouts.at(table).fields, layout.fields) << table;
      EXPECT_EQ(layouts.at(table).tags, layout.tags) << table;
    }
    if (c.after) c.after(h);
  }
}

}  // namespace
}  // namespace steps_test
