#include "store/paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "testutil/testutil.h"

namespace store {
namespace {

using platform::ErrorCode;

TEST(RootsTest, LocalSharedAndTablePaths) {
  EXPECT_EQ(Local("ub\\data\\ub_pay"), "c:\\kelmodules\\ub\\data\\ub_pay");
  EXPECT_EQ(Local("kel.exe"), "c:\\kelmodules\\kel.exe");
  EXPECT_EQ(LocalWithoutDrive("gl\\data\\gl_reports"), "\\kelmodules\\gl\\data\\gl_reports");
  EXPECT_EQ(Shared("\\\\srv\\data\\", "company"), "\\\\srv\\data\\company");
  // No separator is added: a ddir without its backslash names another file.
  EXPECT_EQ(Shared("\\\\srv\\data", "company"), "\\\\srv\\datacompany");
  EXPECT_EQ(Shared("f:\\kel\\", "upgradeit\\newexe\\kel.exe"), "f:\\kel\\upgradeit\\newexe\\kel.exe");

  EXPECT_EQ(TableFile(Local("data\\pass")), "c:\\kelmodules\\data\\pass.dbf");
  EXPECT_EQ(TableFile("c:\\old.v1\\pass"), "c:\\old.v1\\pass.dbf");  // a dot in a folder
  EXPECT_EQ(TableFile("c:\\kelmodules\\data\\pass.DBF"), "c:\\kelmodules\\data\\pass.DBF");
  EXPECT_EQ(TableFile("c:\\kelmodules\\data\\nddirpath.dbf"), "c:\\kelmodules\\data\\nddirpath.dbf");
}

TEST(WinPathTest, ParsesTheThreeRoots) {
  struct Case {
    const char* path;
    WinPath::Root root;
    const char* normalized;
    bool climbed;
  };
  const Case cases[] = {
      {"c:\\kelmodules\\ub\\", WinPath::Root::kDrive, "C:\\kelmodules\\ub", false},
      {"C:/kelmodules/ub/data", WinPath::Root::kDrive, "C:\\kelmodules\\ub\\data", false},
      {"c:\\", WinPath::Root::kDrive, "C:\\", false},
      {"d:\\a\\\\b\\.\\c", WinPath::Root::kDrive, "D:\\a\\b\\c", false},
      {"\\kelmodules\\upgradeit\\", WinPath::Root::kCurrentDrive, "\\kelmodules\\upgradeit", false},
      {"\\\\SRV\\Data\\ub\\ub_account", WinPath::Root::kShare, "\\\\srv\\data\\ub\\ub_account",
       false},
      {"\\\\srv\\data", WinPath::Root::kShare, "\\\\srv\\data\\", false},
      {"c:\\a\\..\\b", WinPath::Root::kDrive, "C:\\b", true},
      // ".." stops at the root, as on Windows: no way out of a drive.
      {"c:\\kelmodules\\..\\..\\..\\etc\\passwd", WinPath::Root::kDrive, "C:\\etc\\passwd", true},
      {"\\\\srv\\data\\..\\..\\x", WinPath::Root::kShare, "\\\\srv\\data\\x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::Result<WinPath> p = WinPath::Parse(c.path);
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    EXPECT_EQ(p->root, c.root);
    EXPECT_EQ(p->ToString(), c.normalized);
    EXPECT_EQ(p->climbed, c.climbed);
  }
}

TEST(WinPathTest, RefusesWhatWindowsWouldNotStoreOrResolveThere) {
  const std::string cases[] = {
      "",
      "kelmodules\\data",   // relative to an unknown folder
      "c:data\\pass",       // relative to C's current folder
      "c:",
      "\\\\srv",            // a server without a share
      "\\\\?\\c:\\x",       // device namespace
      "\\\\.\\pipe\\x",
      "c:\\a:b",            // alternate data stream
      "c:\\kelmodules\\nul",
      "c:\\kelmodules\\Com1.dbf",
      "c:\\trailing.",
      "c:\\blank \\x",
      "c:\\a*b",
      "c:\\a?b",
      "c:\\a\x01" "b",
      std::string("c:\\a\0b", 6),
  };
  for (const std::string& path : cases) {
    platform::Result<WinPath> p = WinPath::Parse(path);
    EXPECT_EQ(p.status().code(), ErrorCode::kInvalidArgument) << "accepted \"" << path << "\"";
  }
}

TEST(DriveMapTest, MappingsAreCheckedWhenAdded) {
  DriveMap m;
  EXPECT_TRUE(m.Add("c=/ws/c").ok());
  EXPECT_TRUE(m.Add("D=/ws/d/").ok());
  EXPECT_TRUE(m.Add("\\\\Srv\\Data=/srv/data").ok());
  for (const char* bad : {"C=/elsewhere", "\\\\srv\\data=/x", "E", "E=", "E=relative/x", "EF=/x",
                          "1=/x", "\\\\srv=/x", "\\\\srv\\data\\sub=/x", "c:\\=/x"}) {
    EXPECT_EQ(m.Add(bad).code(), ErrorCode::kInvalidArgument) << bad;
  }
  EXPECT_EQ(DriveMap::Native().Add("C=/x").code(), ErrorCode::kInvalidArgument);
}

TEST(DriveMapTest, CAndTheCurrentDriveMustBeMapped) {
  EXPECT_FALSE(DriveMap::FromMappings({}).ok());
  platform::Result<DriveMap> m = DriveMap::FromMappings({"D=/ws/d"}, 'D');
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.status().message().find("drive C:"), std::string::npos) << m.status().message();
  m = DriveMap::FromMappings({"C=/ws/c"}, 'e');
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.status().message().find("E:"), std::string::npos) << m.status().message();
  m = DriveMap::FromMappings({"C=/ws/c", "E=/ws/e"}, 'e');
  ASSERT_TRUE(m.ok()) << m.status().ToString();
  EXPECT_EQ(m->current_drive(), 'E');
  EXPECT_TRUE(DriveMap::Native().Check().ok());
}

TEST(DriveMapTest, AnUnmappedDriveOrShareIsAnErrorNamingIt) {
  platform::MemEnv env;
  PathResolver r(&env, *DriveMap::FromMappings({"C=/ws/c"}));
  platform::Result<std::string> p = r.Resolve("d:\\data\\company");
  EXPECT_EQ(p.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(p.status().message().find("drive D:"), std::string::npos) << p.status().message();
  EXPECT_NE(p.status().message().find("d:\\data\\company"), std::string::npos);
  p = r.Resolve("\\\\srv\\data\\company");
  EXPECT_EQ(p.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(p.status().message().find("\\\\srv\\data"), std::string::npos) << p.status().message();
}

TEST(DriveMapTest, NativeKeepsWindowsPathsNormalized) {
  platform::MemEnv env;
  PathResolver r(&env, DriveMap::Native());
  const std::pair<const char*, const char*> cases[] = {
      {"c:\\kelmodules\\ub\\..\\data\\pass.dbf", "C:\\kelmodules\\data\\pass.dbf"},
      {"\\kelmodules\\upgradeit\\", "\\kelmodules\\upgradeit"},
      {"\\\\Srv\\Data\\company", "\\\\srv\\data\\company"},
      {"c:\\", "C:\\"},
  };
  for (const auto& [in, out] : cases) {
    platform::Result<std::string> p = r.Resolve(in);
    ASSERT_TRUE(p.ok()) << p.status().ToString();
    EXPECT_EQ(*p, out);
  }
  EXPECT_FALSE(r.Resolve("c:\\kelmodules\\aux").ok());
}

// Case-insensitive lookup must behave the same on a real folder (what runs
// in the field) and in memory (what the step tests use).
class ResolveTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      env_ = platform::Env::Default();
      root_ = dir_.path();
    } else {
      mem_ = std::make_unique<platform::MemEnv>();
      env_ = mem_.get();
      root_ = "/ws";
      ASSERT_TRUE(env_->MakeDir(root_).ok());
    }
    for (const char* d : {"c", "c/KelModules", "c/KelModules/UB", "c/KelModules/UB/Data", "d",
                          "d/KELMODULES", "d/KELMODULES/Upgradeit", "srv", "srv/Upgradeit"})
      ASSERT_TRUE(env_->MakeDir(root_ + "/" + d).ok()) << d;
    for (const char* f : {"c/KelModules/UB/Data/UB_PAY.DBF", "c/KelModules/UB/Data/ub_pay.cdx",
                          "srv/COMPANY.DBF", "srv/Upgradeit/KEL.EXE"})
      Touch(f);
    ignores_case_ = env_->FileExists(root_ + "/c/kelmodules/ub/data/ub_pay.dbf");
    resolver_ = std::make_unique<PathResolver>(
        env_, *DriveMap::FromMappings({"C=" + root_ + "/c", "d=" + root_ + "/d",
                                       "\\\\srv\\data=" + root_ + "/srv"},
                                      'D'));
  }
  void Touch(const std::string& rel) {
    std::unique_ptr<platform::File> f;
    ASSERT_TRUE(env_->CreateFile(root_ + "/" + rel, &f).ok()) << rel;
  }
  std::string Resolve(const std::string& path) {
    platform::Result<std::string> p = resolver_->Resolve(path);
    EXPECT_TRUE(p.ok()) << path << ": " << p.status().ToString();
    return p.ok() ? Disk(p->substr(root_.size())) : "";
  }
  // Where names ignore case (Windows) a name that exists in another case
  // is the same file in the tool's case: compare without case there.
  std::string Disk(std::string path) const {
    if (ignores_case_)
      for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
  }

  testutil::TempDir dir_;
  std::unique_ptr<platform::MemEnv> mem_;
  platform::Env* env_ = nullptr;
  std::string root_;
  std::unique_ptr<PathResolver> resolver_;
  bool ignores_case_ = false;
};

TEST_P(ResolveTest, FindsExistingNamesInAnyCaseAtEveryLevel) {
  EXPECT_EQ(Resolve("c:\\kelmodules\\ub\\data\\ub_pay.dbf"), Disk("/c/KelModules/UB/Data/UB_PAY.DBF"));
  EXPECT_EQ(Resolve("C:\\KELMODULES\\ub\\DATA\\UB_PAY.CDX"), Disk("/c/KelModules/UB/Data/ub_pay.cdx"));
  EXPECT_EQ(Resolve(TableFile(Local("ub\\data\\ub_pay"))), Disk("/c/KelModules/UB/Data/UB_PAY.DBF"));
  EXPECT_EQ(Resolve("c:\\kelmodules\\ub\\"), Disk("/c/KelModules/UB"));
  EXPECT_EQ(Resolve("\\\\SRV\\DATA\\company.dbf"), Disk("/srv/COMPANY.DBF"));
  EXPECT_EQ(Resolve(Shared("\\\\srv\\data\\", "upgradeit\\kel.exe")), Disk("/srv/Upgradeit/KEL.EXE"));
  EXPECT_EQ(Resolve("c:\\"), Disk("/c"));
}

TEST_P(ResolveTest, NewNamesKeepTheCaseTheToolGives) {
  EXPECT_EQ(Resolve("c:\\kelmodules\\ub\\data\\New_Pay.dbf"), Disk("/c/KelModules/UB/Data/New_Pay.dbf"));
  EXPECT_EQ(Resolve("c:\\KELMODULES\\bl\\data\\bl_hpay.dbf"), Disk("/c/KelModules/bl/data/bl_hpay.dbf"));
}

TEST_P(ResolveTest, PathsWithoutADriveLieOnTheCurrentDrive) {
  EXPECT_EQ(Resolve("\\kelmodules\\upgradeit\\"), Disk("/d/KELMODULES/Upgradeit"));
  EXPECT_EQ(Resolve(LocalWithoutDrive("gl\\data\\gl_reports.dbf")),
            Disk("/d/KELMODULES/gl/data/gl_reports.dbf"));
}

TEST_P(ResolveTest, NothingReachesAboveTheMappedFolder) {
  EXPECT_EQ(Resolve("c:\\kelmodules\\..\\..\\..\\d\\kelmodules"), "/c/d/kelmodules");
  EXPECT_EQ(Resolve("\\\\srv\\data\\..\\c"), "/srv/c");
}

TEST_P(ResolveTest, AnExactMatchWinsOverAnotherCase) {
  if (ignores_case_) GTEST_SKIP() << "this file system ignores case";
  Touch("c/KelModules/UB/Data/ub_pay.dbf");
  EXPECT_EQ(Resolve("c:\\kelmodules\\ub\\data\\ub_pay.dbf"), "/c/KelModules/UB/Data/ub_pay.dbf");
  EXPECT_EQ(Resolve("c:\\kelmodules\\ub\\data\\UB_PAY.DBF"), "/c/KelModules/UB/Data/UB_PAY.DBF");
}

TEST_P(ResolveTest, TheShortDdirNamesAnotherFile) {
  EXPECT_EQ(Resolve(Shared("c:\\kelmodules", "ub\\data")), "/c/kelmodulesub/data");
  // On a share the lost backslash makes another share, which nothing maps.
  platform::Result<std::string> p = resolver_->Resolve(Shared("\\\\srv\\data", "company.dbf"));
  EXPECT_EQ(p.status().code(), ErrorCode::kNotFound);
  EXPECT_NE(p.status().message().find("\\\\srv\\datacompany.dbf"), std::string::npos)
      << p.status().message();
}

INSTANTIATE_TEST_SUITE_P(RealAndMemory, ResolveTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Real" : "Memory"; });

}  // namespace
}  // namespace store
