// The cache in front of a table held exclusively: it reads and writes
// exactly like the file itself, whatever the mix of operations, and a
// write that fails on the way out is reported and kept until it is made.
#include "xbase/dbf/buffered_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace xbase {
namespace {

using platform::Access;
using platform::Share;

std::unique_ptr<platform::File> Create(platform::Env* env, const std::string& path) {
  std::unique_ptr<platform::File> f;
  EXPECT_TRUE(env->CreateFile(path, &f).ok());
  return f;
}

std::string Contents(platform::MemEnv* mem, const std::string& path) {
  std::string s;
  EXPECT_TRUE(mem->GetContents(path, &s));
  return s;
}

TEST(BufferedFileTest, ReadsAndWritesLikeTheFileItself) {
  for (size_t blocks : {1, 2, 5}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    platform::MemEnv mem;
    auto plain = Create(&mem, "/plain");
    BufferedFile cached(Create(&mem, "/cached"), 512, blocks);
    std::mt19937 rng(7 + static_cast<unsigned>(blocks));
    for (int step = 0; step < 3000; ++step) {
      uint64_t size = 0;
      ASSERT_TRUE(plain->Size(&size).ok());
      const int op = static_cast<int>(rng() % 20);
      if (op < 9) {  // a write, at times past the end (a hole) or across blocks
        const uint64_t at = rng() % (size + 1200);
        std::string bytes(1 + rng() % (op == 0 ? 3000 : 400), static_cast<char>('a' + step % 26));
        ASSERT_TRUE(plain->WriteAt(at, bytes.data(), bytes.size()).ok());
        ASSERT_TRUE(cached.WriteAt(at, bytes.data(), bytes.size()).ok());
      } else if (op < 17) {  // a read, small or large, at times past the end
        const uint64_t at = rng() % (size + 100);
        const size_t n = op == 9 ? 2500 + rng() % 2000 : 1 + rng() % 700;
        std::string a(n, '?'), b(n, '?');
        size_t got_a = 0, got_b = 0;
        ASSERT_TRUE(plain->ReadAt(at, a.data(), n, &got_a).ok());
        ASSERT_TRUE(cached.ReadAt(at, b.data(), n, &got_b).ok());
        ASSERT_EQ(got_b, got_a) << "step " << step;
        ASSERT_EQ(b.substr(0, got_b), a.substr(0, got_a)) << "step " << step;
      } else if (op == 17) {
        const uint64_t to = size == 0 ? 0 : rng() % size;
        ASSERT_TRUE(plain->Truncate(to).ok());
        ASSERT_TRUE(cached.Truncate(to).ok());
      } else {
        ASSERT_TRUE(cached.Sync().ok());
        ASSERT_EQ(Contents(&mem, "/cached"), Contents(&mem, "/plain")) << "step " << step;
      }
      uint64_t cached_size = 0;
      ASSERT_TRUE(cached.Size(&cached_size).ok());
      ASSERT_TRUE(plain->Size(&size).ok());
      ASSERT_EQ(cached_size, size) << "step " << step;
    }
    ASSERT_TRUE(cached.Sync().ok());
    EXPECT_EQ(Contents(&mem, "/cached"), Contents(&mem, "/plain"));
  }
}

TEST(BufferedFileTest, WritesReachTheFileOnSyncAndTheDurableState) {
  platform::MemEnv mem;
  {
    BufferedFile f(Create(&mem, "/t"), 512, 4);
    ASSERT_TRUE(f.WriteAt(0, "header", 6).ok());
    ASSERT_TRUE(f.WriteAt(100, "record", 6).ok());
    EXPECT_EQ(Contents(&mem, "/t"), "");  // held back
    ASSERT_TRUE(f.Sync().ok());
    EXPECT_EQ(Contents(&mem, "/t").size(), 106u);
    ASSERT_TRUE(f.WriteAt(100, "RECORD", 6).ok());
  }  // the owner went without a Sync: what was held back is written all the same
  EXPECT_EQ(Contents(&mem, "/t").substr(100), "RECORD");
  mem.Crash();  // but only the synced state was durable
  EXPECT_EQ(Contents(&mem, "/t").substr(100), "record");
}

TEST(BufferedFileTest, AWriteThatFailsOnTheWayOutIsReportedUntilItIsMade) {
  platform::MemEnv mem;
  platform::FaultEnv fault(&mem);
  std::unique_ptr<platform::File> base;
  ASSERT_TRUE(mem.CreateFile("/t", &base).ok());
  base.reset();
  ASSERT_TRUE(fault.OpenFile("/t", Access::kReadWrite, Share::kExclusive, &base).ok());
  BufferedFile f(std::move(base), 512, 2);
  ASSERT_TRUE(f.WriteAt(0, "abc", 3).ok());
  fault.Arm(platform::FaultEnv::Mode::kError, 0);
  EXPECT_EQ(f.Sync().code(), platform::ErrorCode::kIoError);
  fault.Disarm();
  char got[3];
  size_t n = 0;
  ASSERT_TRUE(f.ReadAt(0, got, 3, &n).ok());
  EXPECT_EQ(std::string(got, n), "abc");  // still held, not lost
  ASSERT_TRUE(f.Sync().ok());
  EXPECT_EQ(Contents(&mem, "/t"), "abc");
  // An eviction that cannot write fails the call that needed the room.
  ASSERT_TRUE(f.WriteAt(0, "x", 1).ok());
  ASSERT_TRUE(f.WriteAt(600, "y", 1).ok());
  fault.Arm(platform::FaultEnv::Mode::kError, 0);
  EXPECT_FALSE(f.WriteAt(1200, "z", 1).ok());
  fault.Disarm();
  ASSERT_TRUE(f.WriteAt(1200, "z", 1).ok());
  ASSERT_TRUE(f.Sync().ok());
  const std::string c = Contents(&mem, "/t");
  ASSERT_EQ(c.size(), 1201u);
  EXPECT_EQ(c[0], 'x');
  EXPECT_EQ(c[600], 'y');
  EXPECT_EQ(c[1200], 'z');
}

}  // namespace
}  // namespace xbase
