// Upgrade steps 1.05 to 5.80: those with work of their own.
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "qckstart/step_ops.h"
#include "steps/catalogue.h"
#include "xbase/base/value_text.h"

namespace steps {

using qckstart::Column;
using qckstart::In;
using qckstart::IndexTag;
using qckstart::Mode;
using qckstart::StepOps;
using namespace qckstart::types;

namespace {

// The budget work tables of 3.96, 3.98 and 3.99, and their tags (each on
// the column of its name).
const std::vector<Column> kBudgetFields = {
    {"status", C(1)},    {"glnumber", C(15)}, {"month", N(2)},      {"date", D},
    {"reference", C(6)}, {"descript", C(35)}, {"amount", N(12, 2)}, {"tcode", C(2)},
    {"print", L},        {"control", T},      {"user", C(15)},
};
// Each on the field of its name.
const std::vector<IndexTag> kBudgetTags = {
    {"date", "date"},       {"glnumber", "glnumber"}, {"reference", "reference"},
    {"control", "control"}, {"user", "user"},         {"month", "month"},
};

// 1 January or 31 December ("01/01/", "12/31/") of a bl_hpay year, read
// from month/day/year text. The year is written with four digits, as the
// tool writes every date, so that a small one is not taken for 19yy. A
// year of 0 or below, a fraction or one past 9999 names no year: both
// dates stay empty rather than take a range the payment never had.
xbase::Value DayOfYear(const char* month_day, const xbase::Value& year) {
  const double y = year.AsDouble();
  if (!(y >= 1 && y <= 9999) || y != std::floor(y)) return xbase::Value::Date(0);
  std::string digits = xbase::FormatFixed(y, 0);
  digits.insert(0, 4 - digits.size(), '0');
  const auto day = xbase::Ctod(month_day + digits);
  return xbase::Value::Date(day ? *day : 0);
}

}  // namespace

void v105a(StepOps& s) {
  s.add_column(s.local("ap\\data\\ap_items"), "service", L);
  s.add_column(s.local("ap\\data\\ap_items"), "usetaxamt", N(10, 2));
  s.add_column(s.local("ap\\data\\ap_items"), "usetaxpct", N(4, 2));
}

void v105b(StepOps& s) {
  s.drop_column(s.local("ap\\data\\ap_items"), "service");
  s.add_column(s.local("ap\\data\\ap_work"), "service", N(10, 2));
}

void v107(StepOps& s) {
  const std::string cash = s.local("cash\\data\\cash_work");
  s.change_column(cash, "fullname", C(60));
  s.close_all();
  s.use(cash, Mode::kExclusive, In::kFreeArea);
  // The tags go first: a tag on a column below would keep it from being dropped.
  s.drop_all_tags();
  s.add_tag("receipt_no", "receipt_no");
  s.add_tag("fullname", "fullname");
  s.close_all();
  for (const char* name :
       {"firstname", "middlename", "lastname", "suffix", "address1", "address2", "city", "state", "zip"})
    s.drop_column(cash, name);
  s.add_column(cash, "num_print", N(2, 0));
  s.add_column(cash, "length", N(3, 0));
  s.add_column(cash, "width", N(3, 0));
  s.add_column(cash, "height", N(3, 0));
  s.add_column(cash, "tot_yards", N(5, 2));
  s.add_column(cash, "cost_yard", N(10, 2));
  s.add_column(cash, "tot_tons", N(5, 2));
  s.add_column(cash, "cost_ton", N(10, 2));
  s.add_column(cash, "construct", L);
  s.add_column(cash, "yard_waste", L);
  s.add_column(cash, "county", C(25));
}

void v110(StepOps& s) {
  s.copy_file(s.shared("upgradeit\\newdbf\\trffc09.ico"), s.local("graphics\\trffc09.ico"));
  s.add_column(s.local("gl\\data\\gl_reports"), "cencumb", N(12, 2));
}

void v113b(StepOps& s) {
  // What the append carries is noted before it starts, so that a run cut
  // short is finished by the next one instead of appending twice; the note
  // goes once the local records are marked.
  const std::string journal = s.local("upgradeit\\v113b.jnl");
  s.use(s.shared("cash\\cash_work"), Mode::kShared, In::kFreeArea);
  s.append_from_journaled(s.local("cash\\data\\cash_work"), journal);
  // Until the append has succeeded the local records are their only copy:
  // after a failure they stay as they are, unmarked.
  if (!s.succeeded()) return;
  s.close_all();
  s.use(s.local("cash\\data\\cash_work"), Mode::kShared);
  s.delete_all();
  if (!s.succeeded()) return;
  // Closed, the marks are durable before the note goes.
  s.close_all();
  if (s.succeeded()) s.delete_files(journal);
}

void v175(StepOps& s) {
  s.add_column(s.local("ub\\data\\ub_pay"), "pa_astatus", C(1));
  s.add_column(s.local("ub\\data\\ub_off"), "pa_astatus", C(1));
}

void v176(StepOps& s) { s.add_column(s.local("ub\\data\\ub_userset"), "us_endorse", L); }

void v179(StepOps& s) { s.add_column(s.local("ap\\data\\ap_work"), "fund", C(2)); }

void v192(StepOps& s) { s.add_column(s.local("ub\\data\\ub_off"), "pa_posted", L); }

void v207(StepOps& s) {
  const std::string hpay = s.local("bl\\data\\bl_hpay");
  s.make_folder(s.local("bl"));
  s.make_folder(s.local("bl\\data"));
  s.create_table(hpay, {{"status", C(1)},
                        {"customer", C(10)},
                        {"name", C(40)},
                        {"year", N(4)},
                        {"monthno", N(2)},
                        {"pay_amt", N(12, 2)},
                        {"cash", N(12, 2)},
                        {"checkno", C(10)},
                        {"change", N(12, 2)},
                        {"date", D},
                        {"receipt", N(10)},
                        {"user", C(15)}});
  s.close_all();
  s.add_column(hpay, "check", N(12, 2));
  s.add_tag("customer", "customer");
  s.add_tag("name", "name");
  s.add_tag("custmonoyr", "customer + str(monthno) + str(year)");
}

void v232(StepOps& s) { s.add_column(s.local("ap\\data\\ap_items"), "assetno", C(10)); }

void v291(StepOps& s) {
  for (const char* table : {"ub\\data\\ub_pay", "ub\\data\\ub_off"}) {
    s.add_column(s.local(table), "pa_aged", L);
    s.add_column(s.local(table), "pa_hist", L);
    s.add_column(s.local(table), "pa_apply", L);
  }
}

void v295(StepOps& s) { s.add_column(s.local("data\\pass"), "tax", L); }

void v308(StepOps& s) { s.add_column(s.local("gl\\data\\glwork"), "checkno", C(20)); }

void v328(StepOps& s) {
  s.empty_table(s.local("ar\\data\\ar_items"));
  s.empty_table(s.local("ar\\data\\ar_temppay"));
  s.empty_table(s.local("ar\\data\\ar_work"));
  s.empty_table(s.local("ar\\data\\ar_temppayx"));
}

void v333(StepOps& s) { s.copy_file(s.shared("ub\\laser.wav"), s.local("graphics\\laser.wav")); }

void v338(StepOps& s) { s.add_column(s.local("ar\\data\\ar_items"), "date", D); }

void v341(StepOps& s) {
  s.add_column(s.local("ar\\data\\ar_temppayx"), "adjust", L);
  s.add_column(s.local("ar\\data\\ar_temppay"), "adjust", L);
}

void v365(StepOps& s) {
  s.add_column(s.local("ar\\data\\ar_temppayx"), "sname", C(40));
  s.add_column(s.local("ar\\data\\ar_temppay"), "sname", C(40));
}

void v368(StepOps& s) { s.add_column(s.local("gl\\data\\gl_reports"), "type", C(2)); }

void v381(StepOps& s) {
  s.add_column(s.local("ub\\data\\ub_pay"), "pa_retchk", L);
  s.add_column(s.local("ub\\data\\ub_off"), "pa_retchk", L);
}

void v396(StepOps& s) {
  s.create_table(s.local("gl\\data\\gl_budwork"), kBudgetFields, kBudgetTags);
}

void v398(StepOps& s) {
  s.create_table(s.local("gl\\data\\glbudwork"), kBudgetFields, kBudgetTags);
}

void v399(StepOps& s) {
  s.create_table(s.local("gl\\data\\glbudwork"), kBudgetFields);
  s.add_column(s.local("data\\ddirpath"), "multipath", C(40));
  s.add_column(s.local("data\\ddirpath"), "coname", C(20));
}

void v400(StepOps& s) {
  s.use(s.local("gl\\data\\glbudwork"), Mode::kExclusive);
  for (const IndexTag& tag : kBudgetTags) s.add_tag(tag.name, tag.key_expression);
}

void v424(StepOps& s) {
  s.change_column(s.local("ub\\data\\ub_off"), "pa_ckno", N(15));
  s.change_column(s.local("ub\\data\\ub_pay"), "pa_ckno", N(15));
}

void v430(StepOps& s) {
  s.add_column(s.local("ub\\data\\ub_off"), "pa_cycle", N(2));
  s.add_column(s.local("ub\\data\\ub_pay"), "pa_cycle", N(2));
  s.close_all();
  s.use(s.shared("ub\\ub_account"), Mode::kSharedReadOnly, In::kFreeArea);  // shared, and only read
  s.set_order("key");
  // Each payment takes the billing cycle of its account, 0 when no account
  // has its key; an account marked deleted is passed over like any record.
  // The lookup stands in for a relation, so there is no link to drop.
  auto cycles = [&s](const std::string& payments) {
    s.use(payments, Mode::kShared, In::kFreeArea);
    s.scan([&s] {
      std::string key = s.value("pa_acct").text + xbase::Str(s.value("pa_suffix").AsDouble());
      const bool found = s.seek(xbase::Value::Char(std::move(key)), "ub_account");
      s.replace("pa_cycle", found ? s.value("ub_account.ac_cycle") : xbase::Value::Number(0));
    });
  };
  cycles(s.local("ub\\data\\ub_pay"));
  cycles(s.local("ub\\data\\ub_off"));
}

void v436(StepOps& s) {
  s.add_column(s.local("ub\\data\\ub_userset"), "us_adjust", L);
  s.close_all();
  s.use(s.local("ub\\data\\ub_userset"), Mode::kShared);
  s.replace("us_adjust", s.value("us_nosec"));
}

void v446(StepOps& s) { s.add_column(s.local("ap\\data\\ap_items"), "fund", C(2)); }

void v454(StepOps& s) {
  s.change_column(s.local("ub\\data\\ub_pay"), "pa_license", N(20));
  s.change_column(s.local("ub\\data\\ub_off"), "pa_license", N(20));
}

void v502(StepOps& s) {
  s.add_column(s.local("bl\\data\\bl_hpay"), "drange1", D);
  s.add_column(s.local("bl\\data\\bl_hpay"), "drange2", D);
  s.scan([&s] {
    const xbase::Value year = s.value("year");
    s.replace("drange1", DayOfYear("01/01/", year));
    s.replace("drange2", DayOfYear("12/31/", year));
  });
}

void v506(StepOps& s) {
  const std::string off = s.local("ub\\data\\ub_off");
  const std::string pay = s.local("ub\\data\\ub_pay");
  s.rename_column(off, "pa_desc11", "pa_desc11x");
  s.rename_column(off, "pa_desc12", "pa_desc12x");
  s.rename_column(pay, "pa_desc11", "pa_desc11x");
  s.rename_column(pay, "pa_desc12", "pa_desc12x");
  for (int k = 11; k <= 20; ++k) s.add_column(off, "pa_chg" + std::to_string(k), N(9, 2));
  for (int k = 11; k <= 20; ++k) s.add_column(off, "pa_desc" + std::to_string(k), C(10));
  for (int k = 11; k <= 20; ++k) s.add_column(pay, "pa_chg" + std::to_string(k), N(9, 2));
  for (int k = 11; k <= 20; ++k) s.add_column(pay, "pa_desc" + std::to_string(k), C(10));
}

namespace {

const Entry kSteps[] = {
    STEP_ENTRY(v105a), STEP_ENTRY(v105b), STEP_ENTRY(v107), STEP_ENTRY(v110), STEP_ENTRY(v113b), STEP_ENTRY(v175),
    STEP_ENTRY(v176), STEP_ENTRY(v179), STEP_ENTRY(v192), STEP_ENTRY(v207), STEP_ENTRY(v232), STEP_ENTRY(v291),
    STEP_ENTRY(v295), STEP_ENTRY(v308), STEP_ENTRY(v328), STEP_ENTRY(v333), STEP_ENTRY(v338), STEP_ENTRY(v341),
    STEP_ENTRY(v365), STEP_ENTRY(v368), STEP_ENTRY(v381), STEP_ENTRY(v396), STEP_ENTRY(v398), STEP_ENTRY(v399),
    STEP_ENTRY(v400), STEP_ENTRY(v424), STEP_ENTRY(v430), STEP_ENTRY(v436), STEP_ENTRY(v446), STEP_ENTRY(v454),
    STEP_ENTRY(v502), STEP_ENTRY(v506),
};

}  // namespace

Range Steps105To580() { return {kSteps, std::size(kSteps)}; }

}  // namespace steps
