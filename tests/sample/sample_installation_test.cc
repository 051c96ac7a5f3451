// The sample installation: what it holds at 1.05 and what it holds at a
// later label, as the catalogue's summary says the steps leave it.
#include "sample/sample_installation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/mem_env.h"
#include "store/peek.h"
#include "store/workstation.h"
#include "testutil/testutil.h"
#include "xbase/table.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sample {
namespace {

struct Sample {
  explicit Sample(SampleOptions o = {}) {
    EXPECT_TRUE(mem.MakeDir("/ws").ok());
    auto s = WriteSampleInstallation(&mem, "/ws", o);
    EXPECT_TRUE(s.ok()) << s.status().ToString();
    out = *s;
    ws = std::make_unique<store::Workstation>(&mem, *store::DriveMap::FromMappings(out.drives));
    ws->set_ddir(out.ddir);
  }
  // Each field of a table as "PA_WEBREF C(20)".
  std::vector<std::string> Fields(const std::string& table) {
    std::vector<std::string> names;
    auto h = store::PeekHeader(&mem, *ws->HostTable(table));
    EXPECT_TRUE(h.ok()) << table << ": " << h.status().ToString();
    if (!h.ok()) return names;
    for (const xbase::FieldDesc& f : h->fields) {
      if (f.is_system()) continue;
      std::string field = f.name + " " + f.type;
      if (f.type == 'C' || f.type == 'N') field += "(" + std::to_string(f.length) + (f.decimals ? "," + std::to_string(f.decimals) : "") + ")";
      names.push_back(field);
    }
    return names;
  }
  bool Has(const std::string& table, const std::string& field) {
    auto f = Fields(table);
    return std::find(f.begin(), f.end(), field) != f.end();
  }
  bool HasName(const std::string& table, const std::string& name) {
    for (const std::string& f : Fields(table))
      if (f.substr(0, f.find(' ')) == name) return true;
    return false;
  }
  bool Exists(const std::string& path) { return *ws->files().FileExists(path); }
  // "NAME:key" of every tag of a table's structural index.
  std::vector<std::string> Tags(const std::string& table) {
    std::vector<std::string> out;
    xbase::OpenOptions o;
    o.read_only = true;
    auto t = xbase::Table::Open(&mem, *ws->HostTable(table), o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    if (!t.ok() || (*t)->index() == nullptr) return out;
    for (const xbase::TagInfo& tag : (*t)->index()->tags()) out.push_back(tag.name + ":" + tag.key_expr);
    return out;
  }
  bool Folder(const std::string& path) { return *ws->files().DirExists(path); }

  platform::MemEnv mem;
  SampleInstallation out;
  std::unique_ptr<store::Workstation> ws;
};

TEST(SampleInstallationTest, AtTheFirstVersion) {
  Sample s;
  EXPECT_EQ(s.out.ddir, "s:\\kel\\");
  const std::string pay = s.ws->Local("ub\\data\\ub_pay");
  EXPECT_EQ(s.Fields(pay).front(), "PA_ACCT C(8)");
  for (const char* f : {"PA_SUFFIX N(3)", "PA_DATE D", "PA_TIME C(8)", "PA_CKNO N(10)", "PA_LICENSE N(15)",
                        "PA_USERID C(10)", "PA_DESC11 C(10)", "PA_DESC12 C(10)", "PA_NOTE M"})
    EXPECT_TRUE(s.Has(pay, f)) << f;
  EXPECT_FALSE(s.HasName(s.ws->Local("ap\\data\\ap_items"), "SERVICE"));
  for (const char* f : {"FULLNAME C(40)", "FIRSTNAME C(15)", "ZIP C(10)", "RECEIPT_NO C(10)"})
    EXPECT_TRUE(s.Has(s.ws->Local("cash\\data\\cash_work"), f)) << f;
  EXPECT_TRUE(s.Has(s.ws->Local("data\\ddirpath"), "DDIRPATH C(60)"));
  EXPECT_FALSE(s.Exists(s.ws->Local("data\\nddirpath.dbf")));
  EXPECT_FALSE(s.Folder(s.ws->Local("bl")));
  EXPECT_TRUE(s.Exists(s.ws->Shared("bl\\bl_setup.dbf")));
  EXPECT_TRUE(s.Exists(s.ws->Shared("bl\\bl_setup.fpt")));
  for (const char* f : {"upgradeit\\newexe\\kel.exe", "upgradeit\\newdbf\\trffc09.ico", "upgradeit\\newdbf\\mlogo.bmp",
                        "upgradeit\\newdbf\\gdiplus.dll", "upgradeit\\mscomct2.ocx", "upgradeit\\fciv.exe",
                        "upgradeit\\mapping.html", "ub\\laser.wav"})
    EXPECT_TRUE(s.Exists(s.ws->Shared(f))) << f;
  for (const char* d : {"upgradeit", "upgradeserver", "graphics", "gl\\data", "inventory\\data", "po\\data"})
    EXPECT_TRUE(s.Folder(s.ws->Local(d))) << d;
  EXPECT_FALSE(s.Exists(s.ws->Local("graphics\\trffc09.ico")));

  // Records: the label, ddir, memo texts, a deleted record.
  xbase::OpenOptions o;
  o.read_only = true;
  o.skip_deleted = false;
  auto pass = xbase::Table::Open(&s.mem, *s.ws->HostTable(s.ws->Local("data\\pass")), o);
  EXPECT_EQ(pass.value()->Get("version")->text.substr(0, 5), "1.05 ");
  auto p = xbase::Table::Open(&s.mem, *s.ws->HostTable(pay), o);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)->record_count(), 3u);
  EXPECT_EQ((*p)->Get("pa_note")->text, "memo text of record 1");
  ASSERT_TRUE((*p)->Go(3).ok());
  EXPECT_TRUE((*p)->deleted());

  std::string exe;
  ASSERT_TRUE(s.mem.GetContents(s.out.local_root + "/kel.exe", &exe));
  EXPECT_EQ(exe, StandInProgram("old"));

  EXPECT_TRUE(s.out.notes.empty());
  EXPECT_EQ(s.Tags(s.ws->Local("cash\\data\\cash_work")),
            (std::vector<std::string>{"RECEIPT_NO:receipt_no", "FULLNAME:fullname", "LASTNAME:lastname"}));
  EXPECT_EQ(s.Tags(s.ws->Shared("ub\\ub_account")), std::vector<std::string>{"KEY:ac_acct + str(ac_suffix)"});
  EXPECT_EQ(s.Tags(s.ws->Shared("upgrades")), std::vector<std::string>{"PREVVERS:prevvers"});
  EXPECT_TRUE(s.Tags(pay).empty());
}

TEST(SampleInstallationTest, AtALaterVersionHoldsWhatTheStepsLeave) {
  SampleOptions o;
  o.label = "vv14.56";
  Sample s(o);
  const std::string pay = s.ws->Local("ub\\data\\ub_pay");
  const std::string off = s.ws->Local("ub\\data\\ub_off");
  EXPECT_EQ(s.Fields(pay).back(), "PA_WEBREF C(20)");
  EXPECT_EQ(s.Fields(off).back(), "PA_WEBREF C(20)");
  for (const char* f : {"PA_CKNO N(15)", "PA_LICENSE N(20)", "PA_USERID C(15)", "PA_DESC11X C(10)", "PA_CHG20 N(9,2)",
                        "PA_DESC20 C(10)", "PA_CCAMT N(9,2)", "PA_DT T", "PA_CYCLE N(2)"})
    EXPECT_TRUE(s.Has(pay, f)) << f;
  EXPECT_FALSE(s.HasName(pay, "PA_POSTED"));
  EXPECT_TRUE(s.Has(off, "PA_POSTED L"));
  const std::vector<std::string> items = s.Fields(s.ws->Local("ap\\data\\ap_items"));
  const std::vector<std::string> added = {"USETAXAMT N(10,2)", "USETAXPCT N(5,2)", "ASSETNO C(10)", "FUND C(2)",
                                          "DESC C(50)", "LOCALTAX N(5,2)", "BUDCOMM C(50)"};
  EXPECT_EQ(std::vector<std::string>(items.end() - 7, items.end()), added);
  const std::vector<std::string> pass = s.Fields(s.ws->Local("data\\pass"));
  const std::vector<std::string> pass_added = {"VEHICLE L", "ENFORCE L", "SCREENSIZE C(15)", "WO L",
                                               "ALERTOFF D", "NOPROGRESS L", "UB_NOADJ L"};
  EXPECT_EQ(std::vector<std::string>(pass.end() - 7, pass.end()), pass_added);
  EXPECT_TRUE(s.Has(s.ws->Local("data\\ddirpath"), "DDIRPATH C(75)"));
  EXPECT_TRUE(s.Has(s.ws->Local("data\\ddirpath"), "MULTIPATH C(75)"));
  EXPECT_FALSE(s.HasName(s.ws->Local("data\\ddirpath"), "MULTICYCLE"));
  EXPECT_TRUE(s.Has(s.ws->Local("data\\nddirpath"), "MULTIPATH C(40)"));
  EXPECT_FALSE(s.HasName(s.ws->Shared("company"), "BL_EREN"));
  EXPECT_FALSE(s.Exists(s.ws->Shared("bl\\bl_setup.dbf")));
  EXPECT_TRUE(s.Exists(s.ws->Local("bl\\data\\bl_usersetup.dbf")));
  EXPECT_TRUE(s.Exists(s.ws->Local("data\\pdfs.dbf")));
  EXPECT_TRUE(s.Has(s.ws->Local("bl\\data\\bl_hpay"), "DRANGE2 D"));
  const std::vector<std::string> cash = s.Fields(s.ws->Local("cash\\data\\cash_work"));
  EXPECT_EQ(cash[1], "FULLNAME C(60)");
  EXPECT_EQ(cash.back(), "COUNTY C(25)");
  EXPECT_FALSE(s.HasName(s.ws->Local("cash\\data\\cash_work"), "ZIP"));
  for (const char* d : {"fciv", "wo\\data", "enforcenew\\data", "enforce\\data", "vehicle\\data"})
    EXPECT_TRUE(s.Folder(s.ws->Local(d))) << d;
  for (const char* f : {"graphics\\mlogo.bmp", "mscomct2.ocx", "gdiplus.dll", "upgradeserver\\kelrun.dll",
                        "ub\\data\\mapping.html", "fciv\\fciv.exe"})
    EXPECT_TRUE(s.Exists(s.ws->Local(f))) << f;
  EXPECT_EQ(s.Tags(pay), std::vector<std::string>{"KEYCYCLE:pa_acct + str(pa_suffix) + str(pa_cycle)"});
  EXPECT_EQ(s.Tags(s.ws->Local("cash\\data\\cash_work")),
            (std::vector<std::string>{"RECEIPT_NO:receipt_no", "FULLNAME:fullname"}));
  EXPECT_EQ(s.Tags(s.ws->Local("ub\\data\\xacct")),
            (std::vector<std::string>{"AC_NAME:upper(ac_name)", "AC_LAST:upper(ac_last)"}));
  EXPECT_EQ(s.Tags(s.ws->Local("ar\\data\\ar_temppayx")), std::vector<std::string>{"CHECK_NO:check_no"});
  EXPECT_EQ(s.Tags(s.ws->Local("gl\\data\\glbegwork")).size(), 4u);
}

TEST(SampleInstallationTest, BetweenTwoSteps) {
  SampleOptions o;
  o.label = "vv12.66";  // after 12.66, before 12.72
  Sample s(o);
  const std::string pass = s.ws->Local("data\\pass");
  EXPECT_TRUE(s.HasName(pass, "VEHICAL"));
  EXPECT_FALSE(s.HasName(pass, "VEHICLE"));
  EXPECT_FALSE(s.HasName(pass, "TAX"));
  EXPECT_FALSE(s.HasName(s.ws->Local("ub\\data\\ub_pay"), "PA_WEBREF"));
  EXPECT_TRUE(s.Has(s.ws->Local("ub\\data\\ub_off"), "PA_WEBREF C(15)"));
}

TEST(SampleInstallationTest, CountsOfItsOwnAndFoldersItNeverHad) {
  SampleOptions o;
  o.records = 4;
  o.payments = 30;
  o.accounts = 11;
  o.without_modules = {"gl", "graphics"};
  o.label = "vv14.56";
  Sample s(o);
  auto count = [&](const std::string& table) {
    xbase::OpenOptions ro;
    ro.read_only = true;
    auto t = xbase::Table::Open(&s.mem, *s.ws->HostTable(table), ro);
    EXPECT_TRUE(t.ok()) << table;
    return t.ok() ? (*t)->record_count() : 0u;
  };
  EXPECT_EQ(count(s.ws->Local("ub\\data\\ub_pay")), 30u);
  EXPECT_EQ(count(s.ws->Local("ub\\data\\ub_off")), 30u);
  EXPECT_EQ(count(s.ws->Shared("ub\\ub_account")), 11u);
  EXPECT_EQ(count(s.ws->Local("ub\\data\\xacct")), 11u);
  EXPECT_EQ(count(s.ws->Local("ap\\data\\ap_items")), 4u);
  for (const char* d : {"gl", "graphics"}) EXPECT_FALSE(s.Folder(s.ws->Local(d))) << d;
  EXPECT_TRUE(s.Folder(s.ws->Local("ub\\data")));
  // The columns come in ladder order: pa_posted (1.92) right after pa_astatus (1.75).
  const std::vector<std::string> off = s.Fields(s.ws->Local("ub\\data\\ub_off"));
  auto at = std::find(off.begin(), off.end(), "PA_ASTATUS C(1)");
  ASSERT_NE(at, off.end());
  EXPECT_EQ(*(at + 1), "PA_POSTED L");
}

TEST(SampleInstallationTest, OnANetworkShare) {
  SampleOptions o;
  o.unc = true;
  Sample s(o);
  EXPECT_EQ(s.out.ddir, "\\\\srv\\kel\\");
  EXPECT_TRUE(s.Exists(s.ws->Shared("company.dbf")));
  EXPECT_TRUE(s.Exists(s.ws->Shared("upgradeit\\newexe\\kel.exe")));
}

TEST(SampleInstallationTest, RefusesAFolderThatIsNotThere) {
  platform::MemEnv mem;
  EXPECT_EQ(WriteSampleInstallation(&mem, "/none", {}).status().code(), platform::ErrorCode::kNotFound);
  EXPECT_EQ(WriteSampleInstallation(&mem, "relative", {}).status().code(), platform::ErrorCode::kInvalidArgument);
  EXPECT_EQ(WriteSampleInstallation(&mem, "c:relative", {}).status().code(), platform::ErrorCode::kInvalidArgument);
}

TEST(SampleInstallationTest, TakesAFolderGivenWithADriveLetterOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "a folder with a drive letter is a Windows path";
#else
  // As makeinstall.exe is given one.
  testutil::TempDir dir;
  ASSERT_EQ(dir.path().substr(1, 1), ":") << dir.path();
  auto s = WriteSampleInstallation(platform::Env::Default(), dir.path(), {});
  ASSERT_TRUE(s.ok()) << s.status().ToString();
  EXPECT_TRUE(platform::Env::Default()->FileExists(s->local_root + "/data/pass.dbf")) << s->local_root;
#endif
}

TEST(SampleInstallationTest, StandInsCanRunOnARealFileSystem) {
#ifdef _WIN32
  GTEST_SKIP() << "the stand-ins are shell scripts, run on the build system only";
#else
  testutil::TempDir dir;
  SampleOptions o;
  o.executable_stand_ins = true;
  auto s = WriteSampleInstallation(platform::Env::Default(), dir.path(), o);
  ASSERT_TRUE(s.ok()) << s.status().ToString();
  std::string out;
  EXPECT_EQ(testutil::Run(testutil::ShellQuote(s->shared_root + "/upgradeit/newexe/kel.exe"), &out), 0);
  EXPECT_NE(testutil::ReadFile(s->shared_root + "/upgradeit/newexe/kel.started").find("kel.exe (new) started"),
            std::string::npos);
#endif
}

}  // namespace
}  // namespace sample
