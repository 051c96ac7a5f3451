#include "store/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/fault_sweep.h"
#include "testutil/testutil.h"

namespace store {
namespace {

using platform::ErrorCode;
using platform::Status;

bool Contains(const Status& st, const std::string& text) {
  return st.message().find(text) != std::string::npos;
}

// A workstation with drive C and the shared data directory \\srv\data, in
// memory, behind a FaultEnv; names on disk in the case installations have.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest()
      : fault_(&mem_),
        files_(PathResolver(&fault_, *DriveMap::FromMappings(
                                         {"C=/ws/c", "\\\\srv\\data=/srv/data"}))) {
    mem_.SetContents("/ws/c/KELMODULES/KEL.EXE", "old program");
    mem_.SetContents("/ws/c/KELMODULES/UB/DATA/XACCT.DBF", "table");
    mem_.SetContents("/ws/c/KELMODULES/graphics/.keep", "");
    mem_.SetContents("/srv/data/UPGRADEIT/NEWEXE/kel.exe", "new program");
  }
  std::string Get(const std::string& host) {
    std::string data;
    EXPECT_TRUE(mem_.GetContents(host, &data)) << host << " is missing";
    return data;
  }

  platform::MemEnv mem_;
  platform::FaultEnv fault_;
  Files files_;
};

TEST_F(FilesTest, ExistenceTestsIgnoreCaseAndReportBadPaths) {
  EXPECT_TRUE(*files_.TableExists(Local("ub\\data\\xacct")));
  EXPECT_TRUE(*files_.FileExists(Local("ub\\data\\xacct.dbf")));
  EXPECT_FALSE(*files_.TableExists(Local("ub\\data\\ub_pay")));
  EXPECT_TRUE(*files_.DirExists(Local("ub\\data\\")));
  EXPECT_FALSE(*files_.DirExists(Local("ub\\data\\xacct.dbf")));
  EXPECT_FALSE(*files_.FileExists(Local("ub\\data")));
  EXPECT_TRUE(*files_.FileExists(Shared("\\\\srv\\data\\", "upgradeit\\newexe\\kel.exe")));
  platform::Result<bool> r = files_.FileExists("q:\\kel.exe");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Contains(r.status(), "drive Q:")) << r.status().message();
}

TEST_F(FilesTest, MakeFolderMakesMissingParentsInTheGivenCase) {
  ASSERT_TRUE(files_.MakeFolder(Local("bl\\data\\")).ok());
  EXPECT_TRUE(mem_.DirExists("/ws/c/KELMODULES/bl/data"));
  EXPECT_FALSE(mem_.DirExists("/ws/c/kelmodules"));  // no twin of the existing folder
  ASSERT_TRUE(files_.MakeFolder(Local("BL\\Data")).ok());  // already there
  EXPECT_FALSE(mem_.DirExists("/ws/c/KELMODULES/BL"));
  ASSERT_TRUE(files_.MakeFolder("c:\\").ok());
}

TEST_F(FilesTest, MakeFolderFailsOnAFileInTheWayOrAMissingRoot) {
  Status st = files_.MakeFolder(Local("kel.exe\\sub"));
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(Contains(st, "cannot make folder c:\\kelmodules\\kel.exe\\sub")) << st.message();
  EXPECT_TRUE(Contains(st, "C:\\kelmodules\\kel.exe is a file")) << st.message();

  Files elsewhere(PathResolver(&mem_, *DriveMap::FromMappings({"C=/nowhere"})));
  st = elsewhere.MakeFolder(Local("fciv"));
  EXPECT_EQ(st.code(), ErrorCode::kNotFound) << st.ToString();
  EXPECT_FALSE(mem_.DirExists("/nowhere"));
}

TEST_F(FilesTest, CopyReplacesTheTargetInWhateverCaseItHas) {
  const std::string from = Shared("\\\\srv\\data\\", "upgradeit\\newexe\\kel.exe");
  ASSERT_TRUE(files_.CopyFile(from, Local("kel.exe")).ok());
  EXPECT_EQ(Get("/ws/c/KELMODULES/KEL.EXE"), "new program");
  EXPECT_FALSE(mem_.FileExists("/ws/c/KELMODULES/kel.exe"));
  EXPECT_EQ(Get("/srv/data/UPGRADEIT/NEWEXE/kel.exe"), "new program");

  // A new target is created with the tool's name.
  ASSERT_TRUE(files_.CopyFile(from, Local("graphics\\Laser.wav")).ok());
  EXPECT_EQ(Get("/ws/c/KELMODULES/graphics/Laser.wav"), "new program");
}

TEST_F(FilesTest, CopyIsByteForByteAcrossChunks) {
  std::string data(200 * 1024 + 7, '\0');
  std::mt19937 rng(7);
  for (char& c : data) c = static_cast<char>(rng());
  mem_.SetContents("/srv/data/UPGRADEIT/NEWDBF/gdiplus.dll", data);
  ASSERT_TRUE(files_.CopyFile("\\\\srv\\data\\upgradeit\\newdbf\\gdiplus.dll",
                              Local("gdiplus.dll"))
                  .ok());
  EXPECT_TRUE(Get("/ws/c/KELMODULES/gdiplus.dll") == data);

  mem_.SetContents("/srv/data/empty.txt", "");
  ASSERT_TRUE(files_.CopyFile("\\\\srv\\data\\empty.txt", Local("kel.exe")).ok());
  EXPECT_EQ(Get("/ws/c/KELMODULES/KEL.EXE"), "");
}

TEST_F(FilesTest, CopyFailuresNameTheWindowsPaths) {
  Status st = files_.CopyFile("\\\\srv\\data\\upgradeit\\newexe\\missing.exe", Local("kel.exe"));
  EXPECT_EQ(st.code(), ErrorCode::kNotFound);
  EXPECT_TRUE(Contains(st, "\\\\srv\\data\\upgradeit\\newexe\\missing.exe")) << st.message();

  st = files_.CopyFile("\\\\srv\\data\\upgradeit\\newexe\\kel.exe", Local("sounds\\laser.wav"));
  EXPECT_EQ(st.code(), ErrorCode::kNotFound);
  EXPECT_TRUE(Contains(st, "the folder C:\\kelmodules\\sounds does not exist")) << st.message();
  EXPECT_FALSE(mem_.DirExists("/ws/c/KELMODULES/sounds"));  // a copy never makes folders

  st = files_.CopyFile(Local("ub\\data"), Local("x"));
  EXPECT_FALSE(st.ok());
  st = files_.CopyFile(Local("kel.exe"), Local("ub\\data"));
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(mem_.DirExists("/ws/c/KELMODULES/UB/DATA"));
  for (const std::string& f : mem_.AllFiles())
    EXPECT_EQ(f.find(".copy~"), std::string::npos) << "left behind: " << f;
}

TEST_F(FilesTest, CopyRefusesATargetHeldByAnotherProgram) {
  const std::string from = "\\\\srv\\data\\upgradeit\\newexe\\kel.exe";
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "windows rules" : "posix rules");
    mem_.set_windows_rules(windows);
    std::unique_ptr<platform::File> running;  // the suite's program, still running
    ASSERT_TRUE(mem_.OpenFile("/ws/c/KELMODULES/KEL.EXE", platform::Access::kRead,
                              platform::Share::kShared, &running)
                    .ok());
    std::vector<std::string> before = mem_.AllFiles();
    Status st = files_.CopyFile(from, Local("kel.exe"));
    EXPECT_EQ(st.code(), ErrorCode::kInUse) << st.ToString();
    EXPECT_TRUE(Contains(st, "c:\\kelmodules\\kel.exe")) << st.message();
    EXPECT_EQ(Get("/ws/c/KELMODULES/KEL.EXE"), "old program");
    EXPECT_EQ(mem_.AllFiles(), before);
    running.reset();
    EXPECT_TRUE(files_.CopyFile(from, Local("kel.exe")).ok());
    mem_.SetContents("/ws/c/KELMODULES/KEL.EXE", "old program");
  }
}

TEST_F(FilesTest, CopyRefusesASourceHeldExclusively) {
  std::unique_ptr<platform::File> held;
  ASSERT_TRUE(mem_.OpenFile("/srv/data/UPGRADEIT/NEWEXE/kel.exe", platform::Access::kReadWrite,
                            platform::Share::kExclusive, &held)
                  .ok());
  Status st = files_.CopyFile("\\\\srv\\data\\upgradeit\\newexe\\kel.exe", Local("kel.exe"));
  EXPECT_EQ(st.code(), ErrorCode::kInUse);
  EXPECT_EQ(Get("/ws/c/KELMODULES/KEL.EXE"), "old program");
}

// An error at any write, flush, create or rename of the copy leaves the old
// target (or, past the rename, the whole new one) and no temporary file.
TEST_F(FilesTest, AFailedCopyNeverLeavesAHalfWrittenTarget) {
  const std::string from = "\\\\srv\\data\\upgradeit\\newexe\\kel.exe";
  std::string big(150 * 1024, 'n');  // three chunks, so three writes
  mem_.SetContents("/srv/data/UPGRADEIT/NEWEXE/kel.exe", big);
  const std::vector<std::string> files = mem_.AllFiles();

  Status st;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* made) {
            mem_.SetContents("/ws/c/KELMODULES/KEL.EXE", "old program");
            *made = {&mem_, &fault_};
          },
      .act = [&] { st = files_.CopyFile(from, Local("kel.exe")); },
      .check =
          [&](const testutil::FaultPoint& at) {
            EXPECT_FALSE(st.ok());
            EXPECT_TRUE(Contains(st, "c:\\kelmodules\\kel.exe")) << st.message();
            std::string now = Get("/ws/c/KELMODULES/KEL.EXE");
            EXPECT_TRUE(now == "old program" || now == big) << now.size() << " bytes";
            if (at.point < at.points - 1) {
              EXPECT_EQ(now, "old program");  // up to the rename
            }
            if (at.cut == testutil::Cut::kIoError) {
              EXPECT_EQ(mem_.AllFiles(), files);
            }
          },
      .clean =
          [&](long points) {
            ASSERT_TRUE(st.ok()) << st.ToString();
            ASSERT_GE(points, 6);  // create, 3 writes, flush, rename, flush folder
          },
  }.Run({testutil::Cut::kIoError, testutil::Cut::kPowerCut});
}

TEST_F(FilesTest, CopyIfMissingLeavesAnExistingTarget) {
  const std::string from = "\\\\srv\\data\\upgradeit\\newexe\\kel.exe";
  bool copied = true;
  ASSERT_TRUE(files_.CopyFileIfMissing(from, Local("kel.exe"), &copied).ok());
  EXPECT_FALSE(copied);
  EXPECT_EQ(Get("/ws/c/KELMODULES/KEL.EXE"), "old program");

  ASSERT_TRUE(files_.CopyFileIfMissing(from, Local("ub\\data\\mapping.html"), &copied).ok());
  EXPECT_TRUE(copied);
  EXPECT_EQ(Get("/ws/c/KELMODULES/UB/DATA/mapping.html"), "new program");

  EXPECT_EQ(files_.CopyFileIfMissing(from, Local("fciv\\fciv.exe")).code(), ErrorCode::kNotFound);
}

TEST(MatchesPatternTest, StarIsAnyRunAndCaseIsIgnored) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"bl_setup.*", "bl_setup.dbf", true},   {"bl_setup.*", "BL_SETUP.CDX", true},
      {"bl_setup.*", "Bl_Setup.fpt", true},   {"bl_setup.*", "bl_setup", false},
      {"bl_setup.*", "bl_setup2.dbf", false}, {"bl_setup.*", "xbl_setup.dbf", false},
      {"*", "anything", true},                {"*.dbf", "a.b.DBF", true},
      {"a*b*c", "aXXbYYc", true},             {"a*b*c", "aXXbYY", false},
      {"*a", "banana", true},                 {"a*a", "a", false},
      {"**", "x", true},                      {"kel.exe", "KEL.EXE", true},
      {"kel.exe", "kel.exe.copy~", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

class DeleteMatchingTest : public FilesTest {
 protected:
  DeleteMatchingTest() {
    for (const char* f : {"bl_setup.dbf", "BL_SETUP.CDX", "bl_setup.FPT", "bl_setup2.dbf",
                          "xbl_setup.dbf", "bl_setup", "bl_setup.old/bl_setup.dbf"})
      mem_.SetContents(std::string("/srv/data/BL/") + f, "x");
    mem_.SetContents("/srv/data/bl_setup.dbf", "x");
    mem_.SetContents("/srv/data/OTHER/bl_setup.dbf", "x");
  }
  std::vector<std::string> Left() {
    std::vector<std::string> out;
    for (const std::string& f : mem_.AllFiles()) {
      if (f.rfind("/srv/data/", 0) == 0) out.push_back(f.substr(10));
    }
    return out;
  }
};

TEST_F(DeleteMatchingTest, DeletesTheTableFilesOfOneFolderOnly) {
  int deleted = 0;
  Status st = files_.DeleteMatching(Shared("\\\\srv\\data\\", "bl\\bl_setup.*"), &deleted);
  ASSERT_TRUE(st.ok()) << st.ToString();
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(Left(), (std::vector<std::string>{"BL/bl_setup", "BL/bl_setup.old/bl_setup.dbf",
                                              "BL/bl_setup2.dbf", "BL/xbl_setup.dbf",
                                              "OTHER/bl_setup.dbf", "UPGRADEIT/NEWEXE/kel.exe",
                                              "bl_setup.dbf"}));
  EXPECT_TRUE(mem_.DirExists("/srv/data/BL/bl_setup.old"));  // a folder is not a file

  // Once the files are gone, the same deletion finds nothing and is content.
  ASSERT_TRUE(files_.DeleteMatching("\\\\SRV\\DATA\\BL\\BL_SETUP.*", &deleted).ok());
  EXPECT_EQ(deleted, 0);
}

TEST_F(DeleteMatchingTest, RefusesPatternsThatReachOutsideTheirFolder) {
  const std::vector<std::string> before = Left();
  const std::string patterns[] = {
      "\\\\srv\\data\\bl\\..\\other\\bl_setup.*",
      "\\\\srv\\data\\bl\\..\\bl\\bl_setup.*",
      "\\\\srv\\data\\*\\bl_setup.*",
      "\\\\srv\\data\\b*\\bl_setup.dbf",
      "bl_setup.*",
      "\\\\srv\\data\\bl\\bl_setup.?bf",
      "\\\\srv\\data\\bl\\..",
      "\\\\srv\\data\\bl\\",
      "\\\\srv\\data\\bl\\c:*",
  };
  for (const std::string& p : patterns) {
    Status st = files_.DeleteMatching(p);
    EXPECT_EQ(st.code(), ErrorCode::kInvalidArgument) << p << ": " << st.ToString();
  }
  const std::pair<const char*, const char*> split[] = {
      {"\\\\srv\\data\\bl\\", "..\\bl_setup.*"},
      {"\\\\srv\\data\\bl\\", "other/bl_setup.*"},
      {"\\\\srv\\data\\bl\\", "c:\\windows\\*"},
      {"\\\\srv\\data\\bl\\", "\\\\srv\\data\\*"},
      {"\\\\srv\\data\\bl\\", ".."},
      {"\\\\srv\\data\\bl\\", ""},
      {"\\\\srv\\data\\..\\", "*"},
  };
  for (const auto& [folder, name] : split) {
    Status st = files_.DeleteMatchingIn(folder, name);
    EXPECT_EQ(st.code(), ErrorCode::kInvalidArgument) << folder << " + " << name;
  }
  EXPECT_EQ(Left(), before);
}

TEST_F(DeleteMatchingTest, AMissingFolderOrAHeldFileIsReported) {
  Status st = files_.DeleteMatching("\\\\srv\\data\\nosuch\\bl_setup.*");
  EXPECT_EQ(st.code(), ErrorCode::kNotFound);
  EXPECT_TRUE(Contains(st, "\\\\srv\\data\\nosuch\\")) << st.message();

  mem_.set_windows_rules(true);
  std::unique_ptr<platform::File> held;
  ASSERT_TRUE(mem_.OpenFile("/srv/data/BL/BL_SETUP.CDX", platform::Access::kRead,
                            platform::Share::kShared, &held)
                  .ok());
  int deleted = 0;
  st = files_.DeleteMatching("\\\\srv\\data\\bl\\bl_setup.*", &deleted);
  EXPECT_EQ(st.code(), ErrorCode::kInUse);
  EXPECT_TRUE(Contains(st, "\\\\srv\\data\\bl\\BL_SETUP.CDX")) << st.message();
  EXPECT_EQ(st.message().find("/srv/"), std::string::npos) << st.message();
  EXPECT_EQ(deleted, 2);  // the others went all the same
}

// A table's .dbf goes first; while it cannot go, no file of its name does,
// so the table still opens with its index and memo.
TEST_F(DeleteMatchingTest, AHeldTableKeepsItsIndexAndMemo) {
  mem_.set_windows_rules(true);
  std::unique_ptr<platform::File> held;
  ASSERT_TRUE(mem_.OpenFile("/srv/data/BL/bl_setup.dbf", platform::Access::kRead, platform::Share::kShared, &held)
                  .ok());
  int deleted = 0;
  Status st = files_.DeleteMatching("\\\\srv\\data\\bl\\bl_setup*", &deleted);
  EXPECT_EQ(st.code(), ErrorCode::kInUse);
  EXPECT_EQ(st.message(), "cannot delete \\\\srv\\data\\bl\\bl_setup.dbf: another program has it open");
  EXPECT_EQ(deleted, 1);  // bl_setup2.dbf, another table
  EXPECT_EQ(Left(), (std::vector<std::string>{"BL/BL_SETUP.CDX", "BL/bl_setup", "BL/bl_setup.FPT", "BL/bl_setup.dbf",
                                              "BL/bl_setup.old/bl_setup.dbf", "BL/xbl_setup.dbf",
                                              "OTHER/bl_setup.dbf", "UPGRADEIT/NEWEXE/kel.exe", "bl_setup.dbf"}));
}

// The same operations on the real file system, where share modes are flock
// locks and names are case-sensitive.
TEST(FilesOnDiskTest, CaseInsensitiveCopyAndDelete) {
  testutil::TempDir dir;
  platform::Env* env = platform::Env::Default();
  ASSERT_TRUE(env->MakeDir(dir.File("c")).ok());
  ASSERT_TRUE(env->MakeDir(dir.File("c/KELMODULES")).ok());
  ASSERT_TRUE(env->MakeDir(dir.File("c/KELMODULES/Graphics")).ok());
  testutil::WriteFile(dir.File("c/KELMODULES/Graphics/TRFFC09.ICO"), "old icon");
  testutil::WriteFile(dir.File("c/KELMODULES/Graphics/trffc09.bak"), "backup");
  testutil::WriteFile(dir.File("c/new.ico"), "new icon");
  Files files(PathResolver(env, *DriveMap::FromMappings({"C=" + dir.File("c")})));

  ASSERT_TRUE(files.CopyFile("c:\\new.ico", Local("graphics\\trffc09.ico")).ok());
  EXPECT_EQ(testutil::ReadFile(dir.File("c/KELMODULES/Graphics/TRFFC09.ICO")), "new icon");

  {
    std::unique_ptr<platform::File> held;
    ASSERT_TRUE(env->OpenFile(dir.File("c/KELMODULES/Graphics/TRFFC09.ICO"),
                              platform::Access::kRead, platform::Share::kShared, &held)
                    .ok());
    testutil::WriteFile(dir.File("c/new.ico"), "newer icon");
    EXPECT_EQ(files.CopyFile("c:\\new.ico", Local("graphics\\trffc09.ico")).code(),
              ErrorCode::kInUse);
    EXPECT_EQ(testutil::ReadFile(dir.File("c/KELMODULES/Graphics/TRFFC09.ICO")), "new icon");
  }

  ASSERT_TRUE(files.MakeFolder(Local("fciv")).ok());
  EXPECT_TRUE(env->DirExists(dir.File("c/KELMODULES/fciv")));

  int deleted = 0;
  ASSERT_TRUE(files.DeleteMatching(Local("graphics\\trffc09.*"), &deleted).ok());
  EXPECT_EQ(deleted, 2);
  std::vector<std::string> names;
  ASSERT_TRUE(env->ListDir(dir.File("c/KELMODULES/Graphics"), &names).ok());
  EXPECT_TRUE(names.empty()) << names.front();
}

}  // namespace
}  // namespace store
