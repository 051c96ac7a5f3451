// The sample installation: what it holds at 1.05, the counts it is given,
// the folders it never had, its two kinds of shared data directory. What
// it holds at a later label is checked against the steps in
// tests/steps/start_labels_test.cc.
#include "sample/sample_installation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/mem_env.h"
#include "store/peek.h"
#include "store/workstation.h"
#include "testutil/testutil.h"
#include "xbase/dbf/table.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace sample {
namespace {

// Writes sample installations, mostly into an in-memory file system, and checks the folders,
// columns, records and index tags that come out. Sample writes one below /ws, builds a Workstation
// from the drive mappings that come back and gives it the returned ddir, so the tests can ask for
// files by the workstation's own names. Its helpers read through that Workstation and the same
// MemEnv. The tests of refused folders and of a real file system call WriteSampleInstallation
// directly instead.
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
    // Stays empty when the header can't be read; the failure is recorded first, so an empty list
    // from a broken table doesn't pass unnoticed.
    std::vector<std::string> names;
    auto h = store::PeekHeader(&mem, *ws->HostTable(table));
    EXPECT_TRUE(h.ok()) << table << ": " << h.status().ToString();
    if (!h.ok()) return names;
    for (const xbase::FieldDesc& f : h->fields) {
      // System fields are skipped, so front() and the searches below see ordinary columns only.
      if (f.is_system()) continue;
      std::string field = f.name + " " + f.type;
      // Only C and N carry a width, and decimals appear only when they aren't zero: length 9 with
      // 2 decimals gives "N(9,2)", length 3 with none gives "N(3)", not "N(3,0)". A date is just
      // "D".
      if (f.type == 'C' || f.type == 'N') field += "(" + std::to_string(f.length) + (f.decimals ? "," + std::to_string(f.decimals) : "") + ")";
      names.push_back(field);
    }
    return names;
  }
  // Compares the whole text, so a column of the right name but the wrong type or width counts as
  // absent.
  bool Has(const std::string& table, const std::string& field) {
    auto f = Fields(table);
    return std::find(f.begin(), f.end(), field) != f.end();
  }
  // Compares only what stands before the first blank, which lets a test show that a column is
  // absent whatever its type.
  bool HasName(const std::string& table, const std::string& name) {
    for (const std::string& f : Fields(table))
      if (f.substr(0, f.find(' ')) == name) return true;
    return false;
  }
  // Takes a name as the workstation uses it, with backslashes, not a path of the MemEnv.
  bool Exists(const std::string& path) { return *ws->files().FileExists(path); }
  // "NAME:key" of every tag of a table's structural index.
  std::vector<std::string> Tags(const std::string& table) {
    std::vector<std::string> out;
    xbase::OpenOptions o;
    o.read_only = true;
    auto t = xbase::Table::Open(&mem, *ws->HostTable(table), o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    // A table without a structural index has a null index(), which gives an empty list rather than
    // a failure; the last check on ub_pay relies on this.
    if (!t.ok() || (*t)->index() == nullptr) return out;
    for (const xbase::TagInfo& tag : (*t)->index()->tags()) out.push_back(tag.name + ":" + tag.key_expr);
    return out;
  }
  bool Folder(const std::string& path) { return *ws->files().DirExists(path); }

  // Declared before ws, which keeps a pointer to it: members are destroyed in reverse order, so
  // the file system outlives the workstation.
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
  // The ladder later widens FULLNAME to 60 and drops FIRSTNAME and ZIP, so these must start out in
  // their early form.
  for (const char* f : {"FULLNAME C(40)", "FIRSTNAME C(15)", "ZIP C(10)", "RECEIPT_NO C(10)"})
    EXPECT_TRUE(s.Has(s.ws->Local("cash\\data\\cash_work"), f)) << f;
  EXPECT_TRUE(s.Has(s.ws->Local("data\\ddirpath"), "DDIRPATH C(60)"));
  EXPECT_FALSE(s.Exists(s.ws->Local("data\\nddirpath.dbf")));
  // Only the workstation lacks bl; the shared directory has its own bl folder with a table and the
  // memo file beside it.
  EXPECT_FALSE(s.Folder(s.ws->Local("bl")));
  EXPECT_TRUE(s.Exists(s.ws->Shared("bl\\bl_setup.dbf")));
  EXPECT_TRUE(s.Exists(s.ws->Shared("bl\\bl_setup.fpt")));
  for (const char* f : {"upgradeit\\newexe\\kel.exe", "upgradeit\\newdbf\\trffc09.ico", "upgradeit\\newdbf\\mlogo.bmp",
                        "upgradeit\\newdbf\\gdiplus.dll", "upgradeit\\mscomct2.ocx", "upgradeit\\fciv.exe",
                        "upgradeit\\mapping.html", "ub\\laser.wav"})
    EXPECT_TRUE(s.Exists(s.ws->Shared(f))) << f;
  for (const char* d : {"upgradeit", "upgradeserver", "graphics", "gl\\data", "inventory\\data", "po\\data"})
    EXPECT_TRUE(s.Folder(s.ws->Local(d))) << d;
  // The folder is there but the icon isn't: at this label it lies only in the shared
  // upgradeit\newdbf.
  EXPECT_FALSE(s.Exists(s.ws->Local("graphics\\trffc09.ico")));

  // Records: the label, ddir, memo texts, a deleted record.
  xbase::OpenOptions o;
  o.read_only = true;
  // Deleted records stay visible, so that record 3 can be visited and its mark read.
  o.skip_deleted = false;
  auto pass = xbase::Table::Open(&s.mem, *s.ws->HostTable(s.ws->Local("data\\pass")), o);
  // The blank after the label matters: a prefix of "1.05" alone would also match "1.05a".
  EXPECT_EQ(pass.value()->Get("version")->text.substr(0, 5), "1.05 ");
  auto p = xbase::Table::Open(&s.mem, *s.ws->HostTable(pay), o);
  ASSERT_TRUE(p.ok());
  // The count includes record 3, which is marked deleted.
  EXPECT_EQ((*p)->record_count(), 3u);
  EXPECT_EQ((*p)->Get("pa_note")->text, "memo text of record 1");
  ASSERT_TRUE((*p)->Go(3).ok());
  EXPECT_TRUE((*p)->deleted());

  std::string exe;
  // Reads by the MemEnv's own path, below local_root, and not through the workstation's drive
  // names.
  ASSERT_TRUE(s.mem.GetContents(s.out.local_root + "/kel.exe", &exe));
  EXPECT_EQ(exe, StandInProgram("old"));

  EXPECT_TRUE(s.out.notes.empty());
  // The lists are compared in order, so a tag that moves within the index fails too.
  EXPECT_EQ(s.Tags(s.ws->Local("cash\\data\\cash_work")),
            (std::vector<std::string>{"RECEIPT_NO:receipt_no", "FULLNAME:fullname", "LASTNAME:lastname"}));
  EXPECT_EQ(s.Tags(s.ws->Shared("ub\\ub_account")), std::vector<std::string>{"KEY:ac_acct + str(ac_suffix)"});
  EXPECT_EQ(s.Tags(s.ws->Shared("upgrades")), std::vector<std::string>{"PREVVERS:prevvers"});
  EXPECT_TRUE(s.Tags(pay).empty());
}

TEST(SampleInstallationTest, CountsOfItsOwnAndFoldersItNeverHad) {
  SampleOptions o;
  // Three different counts, so a table filled by the wrong one shows: payments size ub_pay and
  // ub_off, accounts size ub_account and xacct, and records sizes ap_items.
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
  // Leaving out two folders must not take the others with them.
  EXPECT_TRUE(s.Folder(s.ws->Local("ub\\data")));
}

TEST(SampleInstallationTest, OnANetworkShare) {
  SampleOptions o;
  o.unc = true;
  Sample s(o);
  // Shared names must still reach their files when ddir starts with a server name instead of a
  // drive letter.
  EXPECT_EQ(s.out.ddir, "\\\\srv\\kel\\");
  EXPECT_TRUE(s.Exists(s.ws->Shared("company.dbf")));
  EXPECT_TRUE(s.Exists(s.ws->Shared("upgradeit\\newexe\\kel.exe")));
}

TEST(SampleInstallationTest, RefusesAFolderThatIsNotThere) {
  platform::MemEnv mem;
  EXPECT_EQ(WriteSampleInstallation(&mem, "/none", {}).status().code(), platform::ErrorCode::kNotFound);
  EXPECT_EQ(WriteSampleInstallation(&mem, "relative", {}).status().code(), platform::ErrorCode::kInvalidArgument);
  // A drive letter without a slash after it is still relative, to that drive's current directory,
  // so it is refused like the plain relative path.
  EXPECT_EQ(WriteSampleInstallation(&mem, "c:relative", {}).status().code(), platform::ErrorCode::kInvalidArgument);
}

TEST(SampleInstallationTest, TakesAFolderGivenWithADriveLetterOnWindows) {
#ifndef _WIN32
  GTEST_SKIP() << "a folder with a drive letter is a Windows path";
#else
  // As makeinstall.exe is given one.
  testutil::TempDir dir;
  // Without a drive letter in the temporary path, the test would pass without trying what it is
  // for.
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
