// The module and control tables as the whole upgrade ladder leaves them:
// for each, the columns it ends with (changed in place, dropped, renamed,
// then the added ones in ladder order), the index tags it ends with, and
// whether its records are gone. The whole-run, start-label, missing-module
// and old-kind tests check the step bodies against it.
//
// It is written by hand, table by table, from what each step with work is
// meant to change, not derived from src/steps/: a body that adds the wrong
// column, or forgets one, then differs from it. Keep it so.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace steps_test {

// What the ladder leaves on one table, relative to what the installation
// gave it: columns changed in their places, dropped, renamed, then the
// added ones in order; and every tag the table has afterwards.
struct Left {
  const char* table;  // "ap\\data\\ap_items", shared ones "//company"
  std::vector<std::string> changed;
  std::vector<std::string> dropped;
  std::vector<std::pair<std::string, std::string>> renamed;
  std::vector<std::string> added;
  std::vector<std::string> tags;
  bool emptied = false;  // records are not kept (emptied or created by the ladder)
};

inline std::vector<std::string> Pay(bool off) {
  std::vector<std::string> a = {"pa_astatus C(1)"};
  if (off) a.push_back("pa_posted L");
  for (const char* f : {"pa_aged L", "pa_hist L", "pa_apply L", "pa_retchk L", "pa_cycle N(2,0)"}) a.push_back(f);
  for (int k = 11; k <= 20; ++k) a.push_back("pa_chg" + std::to_string(k) + " N(9,2)");
  for (int k = 11; k <= 20; ++k) a.push_back("pa_desc" + std::to_string(k) + " C(10)");
  for (const char* f : {"pa_ccamt N(9,2)", "pa_dt T", "pa_webref C(20)"}) a.push_back(f);
  return a;
}

inline const std::vector<std::string> kBudget = {"status C(1)",    "glnumber C(15)", "month N(2,0)",   "date D",
                                                 "reference C(6)", "descript C(35)", "amount N(12,2)", "tcode C(2)",
                                                 "print L",        "control T",      "user C(15)"};
inline const std::vector<std::string> kBudgetTags = {"date: date",       "glnumber: glnumber", "reference: reference",
                                                     "control: control", "user: user",         "month: month"};

// clang-format off
inline const std::vector<Left>& ExpectedTables() {
  static const std::vector<Left> kLeft = {
      {"ap\\data\\ap_items", {}, {}, {},
       {"usetaxamt N(10,2)", "usetaxpct N(5,2)", "assetno C(10)", "fund C(2)", "desc C(50)", "localtax N(5,2)",
        "budcomm C(50)"}, {}},
      {"ap\\data\\ap_work", {}, {}, {},
       {"service N(10,2)", "fund C(2)", "nopost L", "po C(10)", "type C(20)", "inscert L", "contractor C(10)"}, {}},
      {"ar\\data\\ar_items", {}, {}, {}, {"date D"}, {}, true},
      {"ar\\data\\ar_temppay", {}, {}, {}, {"adjust L", "sname C(40)"}, {}, true},
      {"ar\\data\\ar_temppayx", {}, {}, {}, {"adjust L", "sname C(40)", "fund C(2)"}, {"check_no: check_no"}, true},
      {"ar\\data\\ar_work", {}, {}, {}, {"fund C(2)"}, {}, true},
      {"bl\\data\\bl_hpay", {}, {}, {},
       {"status C(1)", "customer C(10)", "name C(40)", "year N(4,0)", "monthno N(2,0)", "pay_amt N(12,2)",
        "cash N(12,2)", "checkno C(10)", "change N(12,2)", "date D", "receipt N(10,0)", "user C(15)",
        "check N(12,2)", "drange1 D", "drange2 D"},
       {"customer: customer", "name: name", "custmonoyr: customer + str(monthno) + str(year)"}, true},
      {"bl\\data\\bl_usersetup", {}, {}, {}, {"bl_eren L", "bl_epath C(100)", "cc_email C(40)", "remailpath C(100)"},
       {}, true},
      {"cash\\data\\cash_work", {"fullname C(60)"},
       {"firstname", "middlename", "lastname", "suffix", "address1", "address2", "city", "state", "zip"}, {},
       {"num_print N(2,0)", "length N(3,0)", "width N(3,0)", "height N(3,0)", "tot_yards N(5,2)", "cost_yard N(10,2)",
        "tot_tons N(5,2)", "cost_ton N(10,2)", "construct L", "yard_waste L", "county C(25)"},
       {"receipt_no: receipt_no", "fullname: fullname"}},
      {"gl\\data\\gl_reports", {}, {}, {}, {"cencumb N(12,2)", "type C(2)"},
       {"fundtypeno: left(glnumber, 2) + type + glnumber"}},
      {"gl\\data\\glwork", {}, {}, {}, {"checkno C(20)", "ddirpath C(100)"}, {}},
      {"gl\\data\\gl_budwork", {}, {}, {}, kBudget, kBudgetTags, true},
      {"gl\\data\\glbudwork", {}, {}, {}, kBudget, kBudgetTags, true},
      {"gl\\data\\glbegwork", {}, {}, {},
       {"status C(1)", "glnumber C(15)", "dbamount N(12,2)", "cramount N(12,2)", "tcode C(2)", "print L", "control T",
        "user C(15)", "date D"},
       {"glnumber: glnumber", "control: control", "user: user", "date: date"}, true},
      {"inventory\\data\\in_adjustwork", {}, {"sold1", "sold2"}, {}, {}, {}},
      {"inventory\\data\\in_receiptswork", {}, {}, {}, {"glnumber C(15)", "select L"}, {}},
      {"inventory\\data\\in_issueswork", {}, {}, {}, {"glnumber C(15)", "select L"}, {}},
      {"po\\data\\po_work", {}, {"ship_via", "ship_cost"}, {}, {"togl C(1)"}, {}},
      {"po\\data\\po_items", {}, {}, {}, {"togl C(1)"}, {}},
      {"ub\\data\\ub_pay", {"pa_ckno N(15,0)", "pa_license N(20,0)", "pa_userid C(15)"}, {},
       {{"pa_desc11", "pa_desc11x"}, {"pa_desc12", "pa_desc12x"}}, Pay(false),
       {"keycycle: pa_acct + str(pa_suffix) + str(pa_cycle)"}},
      {"ub\\data\\ub_off", {"pa_ckno N(15,0)", "pa_license N(20,0)", "pa_userid C(15)"}, {},
       {{"pa_desc11", "pa_desc11x"}, {"pa_desc12", "pa_desc12x"}}, Pay(true),
       {"keycycle: pa_acct + str(pa_suffix) + str(pa_cycle)"}},
      {"ub\\data\\ub_userset", {}, {}, {},
       {"us_endorse L", "us_adjust L", "us_lfeed N(2,0)", "us_batchno L", "us_laser L", "ebill L", "epath C(100)",
        "ccemail C(40)", "bemailpath C(100)", "billrep C(25)", "wkpdf L", "wkpdfpath C(100)", "batchcnt N(4,0)",
        "ebillwait L", "ecomment C(50)"},
       {}},
      {"ub\\data\\xacct", {}, {}, {}, {"ac_status C(1)", "ac_book C(3)", "ac_xstreet C(15)", "ac_inside L", "ac_cycle N(2,0)"},
       {"ac_name: upper(ac_name)", "ac_last: upper(ac_last)"}, true},
      {"data\\pass", {}, {}, {},
       {"vehicle L", "enforce L", "screensize C(15)", "wo L", "alertoff D", "noprogress L", "ub_noadj L"}, {}},
      {"data\\ddirpath", {"ddirpath C(75)"}, {}, {}, {"multipath C(75)", "coname C(20)"}, {}},
      {"data\\nddirpath", {}, {}, {}, {"ddirpath C(60)", "multipath C(40)", "coname C(20)"}, {}, true},
      {"data\\pdfs", {}, {}, {}, {"watched C(250)", "psprinter C(250)", "distilpath C(250)"}, {}, true},
      {"//company", {}, {"bl_eren", "bl_epath"}, {}, {}, {}},
      {"//ub\\ub_account", {}, {}, {}, {}, {"key: ac_acct + str(ac_suffix)"}},
      {"//cash\\cash_work", {}, {}, {}, {}, {"receipt_no: receipt_no"}},
      {"//upgrades", {}, {}, {}, {}, {"prevvers: prevvers"}},
  };
  return kLeft;
}
// clang-format on

inline std::string Name(const std::string& field) { return field.substr(0, field.find(' ')); }

// The fields the ladder leaves, from the ones the table had before.
inline std::vector<std::string> Expected(const Left& l, const std::vector<std::string>& before) {
  std::vector<std::string> out;
  for (std::string f : before) {
    const std::string name = Name(f);
    if (std::find(l.dropped.begin(), l.dropped.end(), name) != l.dropped.end()) continue;
    for (const std::string& c : l.changed)
      if (Name(c) == name) f = c;
    for (const auto& [from, to] : l.renamed)
      if (from == name) f = to + f.substr(f.find(' '));
    out.push_back(f);
  }
  out.insert(out.end(), l.added.begin(), l.added.end());
  return out;
}

// The tool's name of a table of the list, on this workstation.
template <class H>
std::string TableName(const H& h, const std::string& key) {
  return key.rfind("//", 0) == 0 ? h.Shared(key.substr(2)) : h.Local(key);
}

}  // namespace steps_test
