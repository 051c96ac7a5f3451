#include <gtest/gtest.h>

#include <memory>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "testutil/testutil.h"

namespace platform {
namespace {

// The same share-mode and lock rules must hold on the real file system and
// on the memory one, since crash tests rely on the latter.
class ShareModeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      env_ = Env::Default();
      path_ = dir_.File("t.dbf");
    } else {
      mem_ = std::make_unique<MemEnv>();
      env_ = mem_.get();
      path_ = "/d/t.dbf";
      mem_->SetContents(path_, "");
    }
    std::unique_ptr<File> f;
    ASSERT_TRUE(env_->CreateFile(path_, &f).ok());
    ASSERT_TRUE(f->WriteAt(0, "abc", 3).ok());
  }
  testutil::TempDir dir_;
  std::unique_ptr<MemEnv> mem_;
  Env* env_ = nullptr;
  std::string path_;
};

TEST_P(ShareModeTest, ExclusiveKeepsEveryoneOut) {
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kExclusive, &a).ok());
  Status st = env_->OpenFile(path_, Access::kRead, Share::kShared, &b);
  EXPECT_EQ(st.code(), ErrorCode::kInUse) << st.ToString();
  st = env_->OpenFile(path_, Access::kRead, Share::kExclusive, &b);
  EXPECT_EQ(st.code(), ErrorCode::kInUse);
  a.reset();
  EXPECT_TRUE(env_->OpenFile(path_, Access::kRead, Share::kExclusive, &b).ok());
}

TEST_P(ShareModeTest, SharedOpensCoexistButBlockExclusive) {
  std::unique_ptr<File> a, b, c;
  ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, &a).ok());
  ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, &b).ok());
  EXPECT_EQ(env_->OpenFile(path_, Access::kReadWrite, Share::kExclusive, &c).code(),
            ErrorCode::kInUse);
  std::unique_ptr<File> created;
  EXPECT_EQ(env_->CreateFile(path_, &created).code(), ErrorCode::kInUse);
  // Refusing to create must not have emptied the file under its users.
  uint64_t size = 0;
  ASSERT_TRUE(a->Size(&size).ok());
  EXPECT_EQ(size, 3u);
}

TEST_P(ShareModeTest, RangeLocksExcludeOtherOpenersOnly) {
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, &a).ok());
  ASSERT_TRUE(env_->OpenFile(path_, Access::kReadWrite, Share::kShared, &b).ok());
  ASSERT_TRUE(a->Lock(0x7FFFFFFE, 1).ok());
  EXPECT_EQ(b->Lock(0x7FFFFFFE, 1).code(), ErrorCode::kLocked);
  EXPECT_TRUE(b->Lock(0x7FFFFFFD, 1).ok());  // the next record is free
  ASSERT_TRUE(a->Lock(0x7FFFFFFE, 1).ok()) << "taking a held range again is a no-op";
  ASSERT_TRUE(a->Unlock(0x7FFFFFFE, 1).ok());
  EXPECT_TRUE(b->Lock(0x7FFFFFFE, 1).ok()) << "one unlock frees it";
}

TEST_P(ShareModeTest, MissingFileIsNotFound) {
  std::unique_ptr<File> f;
  EXPECT_EQ(env_->OpenFile(path_ + "x", Access::kRead, Share::kShared, &f).code(),
            ErrorCode::kNotFound);
}

TEST_P(ShareModeTest, RemoveDirTakesOnlyAnEmptyFolder) {
  const std::string dir = DirName(path_) + "/sub";
  ASSERT_TRUE(env_->MakeDir(dir).ok());
  std::unique_ptr<File> f;
  ASSERT_TRUE(env_->CreateFile(dir + "/x", &f).ok());
  f.reset();
  EXPECT_FALSE(env_->RemoveDir(dir).ok());
  EXPECT_TRUE(env_->DirExists(dir));
  ASSERT_TRUE(env_->RemoveFile(dir + "/x").ok());
  EXPECT_TRUE(env_->RemoveDir(dir).ok());
  EXPECT_FALSE(env_->DirExists(dir));
  EXPECT_FALSE(env_->RemoveDir(dir).ok());
}

INSTANTIATE_TEST_SUITE_P(RealAndMemory, ShareModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Real" : "Memory"; });

TEST(PathTest, Parts) {
  EXPECT_EQ(DirName("/a/b/c.dbf"), "/a/b");
  EXPECT_EQ(DirName("c.dbf"), "");
  EXPECT_EQ(DirName("/c.dbf"), "/");
  EXPECT_EQ(BaseName("/a/b/c.dbf"), "c.dbf");
  EXPECT_EQ(Extension("/a/b.x/c.DBF"), ".DBF");
  EXPECT_EQ(Extension("/a/b.x/c"), "");
  EXPECT_EQ(StripExtension("/a/c.dbf"), "/a/c");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
}

TEST(PathTest, FindIgnoringCaseMatchesCompanionFiles) {
  MemEnv env;
  env.SetContents("/d/UB_PAY.CDX", "x");
  auto r = FindIgnoringCase(&env, "/d/ub_pay.cdx");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "/d/UB_PAY.CDX");
  EXPECT_EQ(FindIgnoringCase(&env, "/d/ub_pay.fpt").status().code(), ErrorCode::kNotFound);
}

TEST(PathTest, CaseOfNamesTouchesAsciiLettersOnly) {
  EXPECT_EQ(AsciiUpper("ub_pay.dbf 1"), "UB_PAY.DBF 1");
  EXPECT_EQ(AsciiLower("UB_PAY.DBF"), "ub_pay.dbf");
  // A table's own text (here 0xC4 and 0xE4, A and a umlaut in code page
  // 1252) is left as it is.
  EXPECT_EQ(AsciiUpper('\xE4'), '\xE4');
  EXPECT_EQ(AsciiLower('\xC4'), '\xC4');
  EXPECT_TRUE(EqualsIgnoreCase("Ub_Pay", "uB_pAY"));
  EXPECT_FALSE(EqualsIgnoreCase("\xC4", "\xE4"));
  EXPECT_FALSE(EqualsIgnoreCase("ub_pay", "ub_pa"));
}

// Every size around the chunk: a read that fills the chunk exactly must
// still go on to the end.
TEST(EnvTest, CopyContentsCopiesEveryByteWhateverTheSize) {
  constexpr size_t kChunk = 8;
  for (size_t size : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk}) {
    MemEnv env;
    std::string data;
    for (size_t i = 0; i < size; ++i) data += static_cast<char>('a' + i % 26);
    env.SetContents("/d/from", data);
    std::unique_ptr<File> from, to;
    ASSERT_TRUE(env.OpenFile("/d/from", Access::kRead, Share::kShared, &from).ok());
    ASSERT_TRUE(env.CreateFile("/d/to", &to).ok());
    ASSERT_TRUE(CopyContents(from.get(), to.get(), kChunk).ok()) << size;
    to.reset();
    std::string copied;
    ASSERT_TRUE(env.GetContents("/d/to", &copied));
    EXPECT_EQ(copied, data) << size;
  }
}

TEST(MemEnvTest, CrashKeepsOnlySyncedData) {
  MemEnv env;
  env.SetContents("/d/x", "");
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.OpenFile("/d/x", Access::kReadWrite, Share::kExclusive, &f).ok());
  ASSERT_TRUE(f->WriteAt(0, "old", 3).ok());
  ASSERT_TRUE(f->Sync().ok());
  ASSERT_TRUE(f->WriteAt(0, "new", 3).ok());
  f.reset();
  env.Crash();
  std::string data;
  ASSERT_TRUE(env.GetContents("/d/x", &data));
  EXPECT_EQ(data, "old");
}

TEST(MemEnvTest, WindowsRulesRefuseRenameOverOpenFile) {
  MemEnv env;
  env.set_windows_rules(true);
  env.SetContents("/d/a", "a");
  env.SetContents("/d/b", "b");
  std::unique_ptr<File> held;
  ASSERT_TRUE(env.OpenFile("/d/b", Access::kRead, Share::kShared, &held).ok());
  EXPECT_EQ(env.RenameFile("/d/a", "/d/b").code(), ErrorCode::kInUse);
  held.reset();
  EXPECT_TRUE(env.RenameFile("/d/a", "/d/b").ok());
}

// A full disk refuses growth alone: what lies within a file can still be
// written, and the free space says as much.
TEST(MemEnvTest, AFullDiskRefusesOnlyGrowth) {
  MemEnv env;
  env.SetContents("/d/x", "12345678");
  env.set_capacity(10);
  EXPECT_EQ(*env.FreeSpace("/d/x"), 2u);
  std::unique_ptr<File> f;
  ASSERT_TRUE(env.OpenFile("/d/x", Access::kReadWrite, Share::kExclusive, &f).ok());
  EXPECT_TRUE(f->WriteAt(0, "abcdefgh", 8).ok());
  EXPECT_TRUE(f->WriteAt(8, "ij", 2).ok());
  Status st = f->WriteAt(10, "k", 1);
  EXPECT_TRUE(st.no_room()) << st.ToString();
  EXPECT_TRUE(f->Truncate(11).no_room());
  EXPECT_EQ(*env.FreeSpace("/d"), 0u);
  std::string data;
  ASSERT_TRUE(env.GetContents("/d/x", &data));
  EXPECT_EQ(data, "abcdefghij");
}

// The real disk tells its free space for a file and for a folder, and says
// so when the path is not there.
TEST(EnvTest, FreeSpaceOfTheRealDisk) {
  testutil::TempDir dir;
  Env* env = Env::Default();
  testutil::WriteFile(dir.File("t"), "x");
  Result<uint64_t> of_file = env->FreeSpace(dir.File("t"));
  Result<uint64_t> of_folder = env->FreeSpace(dir.path());
  ASSERT_TRUE(of_file.ok()) << of_file.status().ToString();
  ASSERT_TRUE(of_folder.ok()) << of_folder.status().ToString();
  EXPECT_GT(*of_folder, 0u);
  EXPECT_FALSE(env->FreeSpace(dir.File("no/such/folder/t")).ok());
}

TEST(FaultEnvTest, CountsPointsAndFailsTheChosenOne) {
  MemEnv mem;
  mem.SetContents("/d/.keep", "");
  FaultEnv env(&mem);
  auto write_twice = [&]() -> Status {
    std::unique_ptr<File> f;
    RETURN_IF_ERROR(env.CreateFile("/d/f", &f));     // point 0
    RETURN_IF_ERROR(f->WriteAt(0, "abcdef", 6));    // point 1
    RETURN_IF_ERROR(f->Sync());                     // point 2
    return env.RenameFile("/d/f", "/d/g");          // point 3
  };
  ASSERT_TRUE(write_twice().ok());
  EXPECT_EQ(env.points(), 4);

  env.Arm(FaultEnv::Mode::kCrash, 1);
  EXPECT_FALSE(write_twice().ok());
  std::string data;
  ASSERT_TRUE(mem.GetContents("/d/f", &data));
  EXPECT_EQ(data, "abc");  // torn write
  EXPECT_FALSE(env.RenameFile("/d/f", "/d/h").ok()) << "no operation after a crash";

  env.Arm(FaultEnv::Mode::kError, 3);
  EXPECT_EQ(write_twice().code(), ErrorCode::kIoError);
  EXPECT_TRUE(env.RenameFile("/d/f", "/d/h").ok()) << "an I/O error is not a crash";
}

TEST(EnvTest, WriteFileAtomicallyLeavesOldContentsOnFailure) {
  MemEnv mem;
  mem.SetContents("/d/kel.exe", "old");
  FaultEnv env(&mem);
  // create, write, flush, rename: a failure at any of them keeps the old file.
  for (long point = 0; point < 4; ++point) {
    env.Arm(FaultEnv::Mode::kError, point);
    EXPECT_FALSE(WriteFileAtomically(&env, "/d/kel.exe", "new").ok());
    std::string data;
    ASSERT_TRUE(mem.GetContents("/d/kel.exe", &data));
    EXPECT_EQ(data, "old") << "point " << point;
    EXPECT_FALSE(mem.FileExists("/d/kel.exe.tmp~")) << "point " << point;
  }
}

}  // namespace
}  // namespace platform
