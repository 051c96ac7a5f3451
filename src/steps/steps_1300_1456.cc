// Upgrade steps 13.00 to 14.56: those with work of their own.
#include <iterator>
#include <string>
#include <vector>

#include "qckstart/step_ops.h"
#include "steps/catalogue.h"

namespace steps {

using qckstart::In;
using qckstart::Mode;
using qckstart::Records;
using qckstart::StepOps;
using namespace qckstart::types;

void vv1304(StepOps& s) { s.add_column(s.local("data\\pass"), "screensize", C(15)); }

void vv1319(StepOps& s) { s.add_column(s.local("data\\pass"), "wo", L); }

void vv1324(StepOps& s) {
  // An fciv.exe already there is kept, whatever the shared copy holds. The folder is made first so
  // that the copy has somewhere to land.
  if (!s.file_exists(s.local("fciv\\fciv.exe"))) {
    s.make_folder(s.local("fciv"));
    s.copy_file(s.shared("upgradeit\\fciv.exe"), s.local("fciv\\fciv.exe"));
  }
}

void vv1342(StepOps& s) { s.add_column(s.local("ub\\data\\ub_userset"), "us_batchno", L); }

void vv1346(StepOps& s) { s.add_column(s.local("data\\ddirpath"), "multicycle", L); }

void vv1348(StepOps& s) {
  s.use(s.local("ub\\data\\ub_off"), Mode::kExclusive);
  // str pads a number to ten characters, so suffix 1 with cycle 12 and suffix 11 with cycle 2 give
  // different keys; joined bare, both would end in 112.
  s.add_tag("keycycle", "pa_acct + str(pa_suffix) + str(pa_cycle)");
  s.use(s.local("ub\\data\\ub_pay"), Mode::kExclusive);
  s.add_tag("keycycle", "pa_acct + str(pa_suffix) + str(pa_cycle)");
  s.close_all();
  s.add_column(s.local("ub\\data\\ub_pay"), "pa_webref", C(15));
}

// Takes back the column vv1346 added, along with what was stored in it.
void vv1353(StepOps& s) { s.drop_column(s.local("data\\ddirpath"), "multicycle"); }

void vv1358(StepOps& s) {
  s.copy_file_if_missing(s.shared("upgradeit\\mapping.html"), s.local("ub\\data\\mapping.html"));
}

void vv1362(StepOps& s) {
  // No extract on this workstation means no work. The file test names the .dbf; the table calls
  // below take the path without it.
  if (!s.file_exists(s.local("ub\\data\\xacct.dbf"))) return;
  const std::string xacct = s.local("ub\\data\\xacct");
  s.add_column_if_missing(xacct, "ac_status", C(1));
  s.add_column_if_missing(xacct, "ac_book", C(3));
  s.add_column_if_missing(xacct, "ac_xstreet", C(15));
  s.add_column_if_missing(xacct, "ac_inside", L);
  s.add_column_if_missing(xacct, "ac_cycle", N(2));
  // The extract is emptied only once the accounts it is rebuilt from are
  // open: when they cannot be, it stays as it was. And the accounts are
  // copied only into the emptied extract, never into a table that happens
  // to be current because the extract could not be taken.
  s.close_all();
  s.use(s.shared("ub\\ub_account"), Mode::kSharedReadOnly, In::kFreeArea);
  if (!s.succeeded()) return;
  s.use(xacct, Mode::kExclusive, In::kFreeArea);
  s.empty_table(xacct);
  if (!s.succeeded()) return;
  s.select("ub_account");
  struct Copied {
    const char* column;
    std::string source;
  };
  // Source names are built once, ahead of the loop: ac_acct becomes ub_account.ac_acct. The alias
  // is needed because xacct is current when the values are read.
  std::vector<Copied> copied;
  for (const char* column :
       {"ac_acct", "ac_suffix", "ac_name", "ac_last", "ac_status", "ac_book", "ac_xstreet", "ac_inside", "ac_cycle"})
    copied.push_back({column, std::string("ub_account.") + column});
  s.scan([&s, &copied] {
    // Records left to go: a table of 500 at record 20 shows 480. It is worked out before the
    // select, while ub_account is current, and in double because both counts are unsigned and a
    // difference below zero would wrap.
    s.message("Please wait...", static_cast<double>(s.record_count()) - s.recno());
    s.select("xacct");
    s.append_blank();
    for (const Copied& c : copied) s.replace(c.column, s.value(c.source));
  });
  // When ub_account has no records the loop never selects xacct, and without this line the tags
  // would be aimed at the accounts.
  s.select("xacct");
  s.add_tag("ac_name", "upper(ac_name)");
  s.add_tag("ac_last", "upper(ac_last)");
}

void vv1366(StepOps& s) {
  // A pdfs table already there keeps its settings. A new one has a blank record from the start, so
  // its fields can be set without an append.
  if (!s.file_exists(s.local("data\\pdfs.dbf")))
    s.create_table(s.local("data\\pdfs"), {{"watched", C(250)}, {"psprinter", C(250)}, {"distilpath", C(250)}},
                   Records::kOneBlank);
}

void vv1371(StepOps& s) { s.add_column_if_missing(s.local("data\\pass"), "alertoff", D); }

void vv1372(StepOps& s) { s.add_column_if_missing(s.local("data\\pass"), "noprogress", L); }

void vv1380(StepOps& s) { s.add_column_if_missing(s.local("ap\\data\\ap_items"), "budcomm", C(50)); }

void vv1387(StepOps& s) {
  s.add_column_if_missing(s.local("ar\\data\\ar_work"), "fund", C(2));
  s.add_column_if_missing(s.local("ar\\data\\ar_temppayx"), "fund", C(2));
}

void vv1395(StepOps& s) {
  if (s.file_exists(s.local("gl\\data\\gl_reports.dbf"))) {
    s.use(s.local_without_drive("gl\\data\\gl_reports"), Mode::kExclusive);
    // Orders by the first two characters of the number, then type, then the whole number: 0112345
    // of type AB gives 01AB0112345.
    s.add_tag("fundtypeno", "left(glnumber, 2) + type + glnumber");
  }
}

void vv1400(StepOps& s) { s.add_column_if_missing(s.local("ub\\data\\ub_userset"), "us_laser", L); }

void vv1408(StepOps& s) {
  s.change_column(s.local("ub\\data\\ub_off"), "pa_webref", C(20));
  s.change_column(s.local("ub\\data\\ub_pay"), "pa_webref", C(20));
}

void vv1410(StepOps& s) { s.add_column_if_missing(s.local("data\\pass"), "ub_noadj", L); }

void vv1420(StepOps& s) {
  // Each part of this step has its own guard, so a workstation without ub_userset can still get
  // the check_no tag and the settings table.
  if (s.file_exists(s.local("ub\\data\\ub_userset.dbf"))) {
    const std::string userset = s.local("ub\\data\\ub_userset");
    s.add_column_if_missing(userset, "ebill", L);
    s.add_column_if_missing(userset, "epath", C(100));
    s.add_column_if_missing(userset, "ccemail", C(40));
    s.add_column_if_missing(userset, "bemailpath", C(100));
    s.add_column_if_missing(userset, "billrep", C(25));
  }

  if (s.file_exists(s.local("ar\\data\\ar_temppayx.dbf"))) {
    s.use(s.local_without_drive("ar\\data\\ar_temppayx"), Mode::kExclusive);
    s.add_tag("check_no", "check_no");
  }

  // A run cut short after the table was made left the settings half moved:
  // the repeat moves them again into the table it finds.
  const bool had_usersetup = s.file_exists(s.local("bl\\data\\bl_usersetup.dbf"));
  // Three cases: no table, make it and move; table found on a repeat, move again; table found on a
  // first run, leave the settings where they are.
  const bool resume = had_usersetup && s.repeat();
  if (!had_usersetup || resume) {
    if (resume) {
      s.use(s.local("bl\\data\\bl_usersetup"), Mode::kExclusive);
    } else {
      s.create_table(s.local("bl\\data\\bl_usersetup"),
                     {{"bl_eren", L}, {"bl_epath", C(100)}, {"cc_email", C(40)}, {"remailpath", C(100)}},
                     Records::kOneBlank);
    }
    // bl_setup and the two columns of company hold the only copy of these
    // settings: they go only once all four are in the new table and it is
    // closed. Otherwise they stay for the next workstation.
    bool moved = s.succeeded();
    // Writes to the current table, so bl_usersetup must be selected before the calls. The first
    // failure turns moved off and later copies do nothing; a failed read is caught before the
    // replace, so it cannot blank a field moved by an earlier run.
    auto copy = [&s, &moved](const char* field, const std::string& from) {
      if (!moved) return;
      const xbase::Value v = s.value(from);
      if (s.succeeded()) s.replace(field, v);
      moved = s.succeeded();
    };
    s.use(s.shared("company"), Mode::kSharedReadOnly, In::kFreeArea);
    const bool had_setup = s.file_exists(s.shared("bl\\bl_setup.dbf"));
    if (had_setup) {
      s.use(s.shared("bl\\bl_setup"), Mode::kSharedReadOnly, In::kFreeArea);
      moved = moved && s.succeeded();
      // Opening bl_setup in a free area made it the current table; without this the copies would
      // be aimed at their own source.
      s.select("bl_usersetup");
      moved = moved && s.succeeded();
      copy("cc_email", "bl_setup.cc_email");
      copy("remailpath", "bl_setup.remailpath");
      copy("bl_eren", "company.bl_eren");
      copy("bl_epath", "company.bl_epath");
      // The sources are closed so that bl_setup can be deleted and company restructured below. The
      // closes count toward moved: a failure here keeps the old settings.
      s.close("bl_setup");
      s.close("company");
      s.close("bl_usersetup");
      moved = moved && s.succeeded();
    }
    if (moved || !had_setup) {
      // A cut delete leaves the files after its .dbf.
      if (s.file_exists(s.shared("bl\\bl_setup.dbf")) || resume) s.delete_files(s.shared("bl\\bl_setup.*"));
      // company is shared, so another workstation may have dropped these columns already.
      s.drop_column_if_present(s.shared("company"), "bl_eren");
      s.drop_column_if_present(s.shared("company"), "bl_epath");
    }
    s.close("company");
    s.close("bl_usersetup");
  }
}

void vv1423(StepOps& s) {
  // The test covers a missing table; the calls inside cover a column that is already there, as
  // when a cut run is repeated.
  if (s.file_exists(s.local("ub\\data\\ub_userset.dbf"))) {
    const std::string userset = s.local("ub\\data\\ub_userset");
    s.add_column_if_missing(userset, "wkpdf", L);
    s.add_column_if_missing(userset, "wkpdfpath", C(100));
    s.add_column_if_missing(userset, "batchcnt", N(4));
  }
}

void vv1424(StepOps& s) {
  if (s.file_exists(s.local("ub\\data\\ub_userset.dbf")))
    s.add_column_if_missing(s.local("ub\\data\\ub_userset"), "ebillwait", L);
}

void vv1436(StepOps& s) { s.make_folder(s.local("wo\\data")); }

void vv1439(StepOps& s) { s.make_folder(s.local("enforcenew\\data")); }

void vv1443(StepOps& s) {
  if (s.file_exists(s.local("ub\\data\\ub_userset.dbf")))
    s.add_column_if_missing(s.local("ub\\data\\ub_userset"), "ecomment", C(50));
}

namespace {

// STEP_ENTRY makes the step name from the function name, so renaming a function renames its step.
// A body left out of this list is not registered.
const Entry kSteps[] = {
    STEP_ENTRY(vv1304), STEP_ENTRY(vv1319), STEP_ENTRY(vv1324), STEP_ENTRY(vv1342), STEP_ENTRY(vv1346),
    STEP_ENTRY(vv1348), STEP_ENTRY(vv1353), STEP_ENTRY(vv1358), STEP_ENTRY(vv1362), STEP_ENTRY(vv1366),
    STEP_ENTRY(vv1371), STEP_ENTRY(vv1372), STEP_ENTRY(vv1380), STEP_ENTRY(vv1387), STEP_ENTRY(vv1395),
    STEP_ENTRY(vv1400), STEP_ENTRY(vv1408), STEP_ENTRY(vv1410), STEP_ENTRY(vv1420), STEP_ENTRY(vv1423),
    STEP_ENTRY(vv1424), STEP_ENTRY(vv1436), STEP_ENTRY(vv1439), STEP_ENTRY(vv1443),
};

}  // namespace

// The range only points at kSteps, which lives as long as the program. Its size follows the array,
// so a new entry needs no count changed.
Range Steps1300To1456() { return {kSteps, std::size(kSteps)}; }

}  // namespace steps
