// Upgrade steps 9.00 to 12.99: those with work of their own.
#include <iterator>
#include <string>

#include "qckstart/step_ops.h"
#include "steps/catalogue.h"
#include "store/runtime_files.h"
#include "xbase/base/value_text.h"

namespace steps {

using qckstart::StepOps;
using namespace qckstart::types;

void v904(StepOps& s) { s.add_column(s.local("ub\\data\\ub_userset"), "us_lfeed", N(2)); }

void v913(StepOps& s) {
  for (const char* folder : {"", "upgradeit\\", "upgradeserver\\"}) {
    for (const char* file : store::kRuntimeLibraryFiles)
      s.copy_file_if_missing(s.shared(std::string("upgradeit\\newdbf\\") + file), s.local(std::string(folder) + file));
    s.copy_file_if_missing(s.shared(std::string("upgradeit\\newdbf\\") + store::kGdiPlusFile),
                           s.local(std::string(folder) + store::kGdiPlusFile));
  }
}

void v930(StepOps& s) { s.copy_file(s.local("data\\ddirpath.dbf"), s.local("data\\nddirpath.dbf")); }

void v950(StepOps& s) { s.add_column(s.local("ap\\data\\ap_work"), "nopost", L); }

void v964(StepOps& s) { s.add_column(s.local("ap\\data\\ap_items"), "desc", C(20)); }

void v987(StepOps& s) {
  s.change_column(s.local("ub\\data\\ub_off"), "pa_userid", C(15));
  s.change_column(s.local("ub\\data\\ub_pay"), "pa_userid", C(15));
}

void vv1024(StepOps& s) {
  s.add_column(s.local("ub\\data\\ub_pay"), "pa_ccamt", N(9, 2));
  s.add_column(s.local("ub\\data\\ub_off"), "pa_ccamt", N(9, 2));
}

void vv1051(StepOps& s) {
  s.change_column(s.local("data\\ddirpath"), "multipath", C(75));
  s.change_column(s.local("data\\ddirpath"), "ddirpath", C(75));
}

void vv1084(StepOps& s) { s.change_column(s.local("ap\\data\\ap_items"), "desc", C(50)); }

void vv1112(StepOps& s) {
  // pa_dt from the date and the time text of each payment, filled as the
  // column is added. A text that does not read as a date and time, a blank
  // pa_date among them, gives an empty datetime, and the loop goes on; a
  // blank pa_time is midnight of pa_date. The fix-up runs also when the
  // column was there already (a repeat): it gives the same values. Each
  // record still shows its count: the window counts down as it always did.
  auto stamp = [&s](const char* what) {
    return [&s, what](qckstart::FillRecord& r) {
      s.message(what, static_cast<double>(r.record_count()) - r.recno());
      const std::string text = xbase::Dtoc(r.value("pa_date").day) + " " + r.value("pa_time").text;
      const auto when = xbase::Ctot(text);
      return when ? xbase::Value::DateTime(when->day, when->ms) : xbase::Value::DateTime(0, 0);
    };
  };
  s.add_column_filled(s.local("ub\\data\\ub_off"), "pa_dt", T, stamp("Processing Off Line Payments..."));
  s.add_column_filled(s.local("ub\\data\\ub_pay"), "pa_dt", T, stamp("Processing On Line Payments..."));
}

void vv1124(StepOps& s) {
  s.add_column(s.local("po\\data\\po_work"), "togl", C(1));
  s.add_column(s.local("po\\data\\po_items"), "togl", C(1));
  s.add_column(s.local("ap\\data\\ap_work"), "po", C(10));
}

void vv1149(StepOps& s) {
  s.add_column(s.local("ap\\data\\ap_work"), "type", C(20));
  s.add_column(s.local("ap\\data\\ap_work"), "inscert", L);
  s.add_column(s.local("ap\\data\\ap_work"), "contractor", C(10));
}

void vv1166(StepOps& s) {
  if (s.file_exists(s.local("gl\\data\\glbegwork.dbf"))) return;
  // control was declared "DT": a datetime, as in the sister tables
  // gl_budwork and glbudwork, so the time of day a control stamp carries
  // is kept.
  s.create_table(s.local("gl\\data\\glbegwork"), {{"status", C(1)},
                                                  {"glnumber", C(15)},
                                                  {"dbamount", N(12, 2)},
                                                  {"cramount", N(12, 2)},
                                                  {"tcode", C(2)},
                                                  {"print", L},
                                                  {"control", T},
                                                  {"user", C(15)},
                                                  {"date", D}},
                 {{"glnumber", "glnumber"}, {"control", "control"}, {"user", "user"}, {"date", "date"}});
}

void vv1177(StepOps& s) { s.add_column(s.local("gl\\data\\glwork"), "ddirpath", C(100)); }

void vv1214(StepOps& s) {
  s.drop_column(s.local("inventory\\data\\in_adjustwork"), "sold1");
  s.drop_column(s.local("inventory\\data\\in_adjustwork"), "sold2");
  s.add_column(s.local("inventory\\data\\in_receiptswork"), "glnumber", C(15));
  s.add_column(s.local("inventory\\data\\in_issueswork"), "glnumber", C(15));
}

void vv1225(StepOps& s) { s.add_column(s.local("inventory\\data\\in_receiptswork"), "select", L); }

void vv1226(StepOps& s) { s.add_column(s.local("inventory\\data\\in_issueswork"), "select", L); }

void vv1239(StepOps& s) { s.add_column(s.local("ub\\data\\ub_off"), "pa_webref", C(15)); }

void vv1256(StepOps& s) {
  s.change_column(s.local("ap\\data\\ap_items"), "usetaxpct", N(5, 2));
  s.add_column(s.local("ap\\data\\ap_items"), "localtax", N(5, 2));
  s.copy_file(s.shared("upgradeit\\newdbf\\mlogo.bmp"), s.local("graphics\\mlogo.bmp"));
}

void vv1266(StepOps& s) {
  s.drop_column(s.local("data\\pass"), "tax");
  s.add_column(s.local("data\\pass"), "vehical", L);
}

void vv1272(StepOps& s) {
  s.drop_column(s.local("data\\pass"), "vehical");
  s.add_column(s.local("data\\pass"), "vehicle", L);
  s.add_column(s.local("data\\pass"), "enforce", L);
}

void vv1275(StepOps& s) { s.copy_file_if_missing(s.shared("upgradeit\\mscomct2.ocx"), s.local("mscomct2.ocx")); }

void vv1276(StepOps& s) {
  s.make_folder(s.local("enforce\\data"));
  s.make_folder(s.local("vehicle\\data"));
}

void vv1282(StepOps& s) {
  s.drop_column(s.local("po\\data\\po_work"), "ship_via");
  s.drop_column(s.local("po\\data\\po_work"), "ship_cost");
}

namespace {

const Entry kSteps[] = {
    STEP_ENTRY(v904), STEP_ENTRY(v913), STEP_ENTRY(v930), STEP_ENTRY(v950), STEP_ENTRY(v964), STEP_ENTRY(v987),
    STEP_ENTRY(vv1024), STEP_ENTRY(vv1051), STEP_ENTRY(vv1084), STEP_ENTRY(vv1112), STEP_ENTRY(vv1124),
    STEP_ENTRY(vv1149), STEP_ENTRY(vv1166), STEP_ENTRY(vv1177), STEP_ENTRY(vv1214), STEP_ENTRY(vv1225),
    STEP_ENTRY(vv1226), STEP_ENTRY(vv1239), STEP_ENTRY(vv1256), STEP_ENTRY(vv1266), STEP_ENTRY(vv1272),
    STEP_ENTRY(vv1275), STEP_ENTRY(vv1276), STEP_ENTRY(vv1282),
};

}  // namespace

Range Steps900To1299() { return {kSteps, std::size(kSteps)}; }

}  // namespace steps
