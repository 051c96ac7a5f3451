#include "platform/read_only_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace platform {
namespace {

// Whatever is asked of it, nothing reaches the files but reading, and
// nobody is kept out: the wrapped Env sees no change point and a writer
// can still open every file.
TEST(ReadOnlyEnvTest, LetsReadingThroughAndRefusesEveryChangeAndExclusiveOpen) {
  MemEnv mem;
  ASSERT_TRUE(mem.MakeDir("/d").ok());
  mem.SetContents("/d/t.dbf", "abc");
  FaultEnv points(&mem);
  ReadOnlyEnv ro(&points);

  std::unique_ptr<File> f;
  ASSERT_TRUE(ro.OpenFile("/d/t.dbf", Access::kRead, Share::kShared, &f).ok());
  char buf[3];
  size_t got = 0;
  ASSERT_TRUE(f->ReadAt(0, buf, 3, &got).ok());
  EXPECT_EQ(std::string(buf, got), "abc");
  EXPECT_TRUE(ro.FileExists("/d/t.dbf"));
  EXPECT_TRUE(ro.DirExists("/d"));

  std::unique_ptr<File> other;
  struct Case {
    const char* what;
    Status st;
  } cases[] = {
      {"write", f->WriteAt(0, "x", 1)},
      {"truncate", f->Truncate(0)},
      {"flush", f->Sync()},
      {"open for writing", ro.OpenFile("/d/t.dbf", Access::kReadWrite, Share::kShared, &other)},
      {"open exclusively", ro.OpenFile("/d/t.dbf", Access::kRead, Share::kExclusive, &other)},
      {"create", ro.CreateFile("/d/new", &other)},
      {"make folder", ro.MakeDir("/d/e")},
      {"remove folder", ro.RemoveDir("/d")},
      {"remove", ro.RemoveFile("/d/t.dbf")},
      {"rename", ro.RenameFile("/d/t.dbf", "/d/u.dbf")},
      {"flush folder", ro.SyncDir("/d")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.st.code(), ErrorCode::kUnsupported) << c.what << ": " << c.st.ToString();
  }
  EXPECT_EQ(ro.refused(), 8u);  // the three of the open file are its own
  EXPECT_EQ(points.points(), 0);
  std::string data;
  ASSERT_TRUE(mem.GetContents("/d/t.dbf", &data));
  EXPECT_EQ(data, "abc");
  EXPECT_FALSE(mem.FileExists("/d/new"));
  // Held only shared: a writer opens it beside the reader.
  std::unique_ptr<File> writer;
  EXPECT_TRUE(mem.OpenFile("/d/t.dbf", Access::kReadWrite, Share::kShared, &writer).ok());
}

}  // namespace
}  // namespace platform
