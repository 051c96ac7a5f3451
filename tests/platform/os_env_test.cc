// The operating system's Env must keep one contract on POSIX and on
// Windows, whose calls differ in exactly these places: names outside
// ASCII, long paths, how errors map to codes, locks taken twice, and
// handles that can only read.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/posix_flush_hook.h"
#include "testutil/testutil.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <thread>
#endif

namespace platform {
namespace {

class OsEnvTest : public ::testing::Test {
 protected:
  Env* env() { return Env::Default(); }
  testutil::TempDir dir_;
};

TEST_F(OsEnvTest, NamesOutsideAsciiAreStoredAsTheirCharacters) {
  // "Bêta €" in UTF-8, the tool's own encoding of names.
  const std::string name = "B\xC3\xAAta \xE2\x82\xAC.dbf";
  const std::string folder = "D\xC3\xA9p\xC3\xB4t";
  ASSERT_TRUE(env()->MakeDir(dir_.File(folder)).ok());
  const std::string path = dir_.File(folder) + "/" + name;
  std::unique_ptr<File> f;
  Status st = env()->CreateFile(path, &f);
  ASSERT_TRUE(st.ok()) << st.ToString();
  ASSERT_TRUE(f->WriteAt(0, "abc", 3).ok());
  f.reset();

  std::vector<std::string> names;
  ASSERT_TRUE(env()->ListDir(dir_.File(folder), &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_TRUE(env()->FileExists(path));
  EXPECT_TRUE(env()->DirExists(dir_.File(folder)));
  // Other programs see the same characters, not a code page's reading of
  // the bytes.
  std::u8string u8(reinterpret_cast<const char8_t*>(path.data()), path.size());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(u8)));
  std::string data;
  ASSERT_TRUE(ReadFileToString(env(), path, &data).ok());
  EXPECT_EQ(data, "abc");
}

// Windows refuses plain paths past 260 characters; Wine does not, so
// there this checks only that the long form the Env switches to works.
TEST_F(OsEnvTest, PathsLongerThanTheOldWindowsLimitWork) {
  std::string dir = dir_.path();
  while (dir.size() < 300) {
    dir += "/folder_of_a_deep_installation";
    ASSERT_TRUE(env()->MakeDir(dir).ok()) << dir.size();
  }
  const std::string path = dir + "/ub_pay.dbf";
  std::unique_ptr<File> f;
  Status st = env()->CreateFile(path, &f);
  ASSERT_TRUE(st.ok()) << st.ToString();
  ASSERT_TRUE(f->WriteAt(0, "abc", 3).ok());
  f.reset();
  EXPECT_TRUE(env()->FileExists(path));
  std::vector<std::string> names;
  ASSERT_TRUE(env()->ListDir(dir, &names).ok());
  EXPECT_EQ(names, std::vector<std::string>{"ub_pay.dbf"});
  ASSERT_TRUE(env()->RenameFile(path, dir + "/ub_pay.old").ok());
  ASSERT_TRUE(env()->RemoveFile(dir + "/ub_pay.old").ok());
  EXPECT_FALSE(env()->FileExists(dir + "/ub_pay.old"));
}

TEST_F(OsEnvTest, EachRefusalHasItsCode) {
  testutil::WriteFile(dir_.File("a"), "a");
  ASSERT_TRUE(env()->MakeDir(dir_.File("sub")).ok());
  std::unique_ptr<File> f;
  std::vector<std::string> names;
  struct Case {
    const char* what;
    std::function<Status()> run;
    ErrorCode code;
    std::string names;  // the message names this path
  };
  const Case cases[] = {
      {"open a missing file", [&] { return env()->OpenFile(dir_.File("x"), Access::kRead, Share::kShared, &f); },
       ErrorCode::kNotFound, dir_.File("x")},
      {"open in a missing folder",
       [&] { return env()->OpenFile(dir_.File("no/x"), Access::kRead, Share::kShared, &f); }, ErrorCode::kNotFound,
       dir_.File("no/x")},
      {"open a folder", [&] { return env()->OpenFile(dir_.File("sub"), Access::kRead, Share::kShared, &f); },
       ErrorCode::kNotFound, dir_.File("sub")},
      {"create in a missing folder", [&] { return env()->CreateFile(dir_.File("no/x"), &f); }, ErrorCode::kNotFound,
       dir_.File("no/x")},
      {"list a missing folder", [&] { return env()->ListDir(dir_.File("no"), &names); }, ErrorCode::kNotFound,
       dir_.File("no")},
      {"make an existing folder", [&] { return env()->MakeDir(dir_.File("sub")); }, ErrorCode::kAlreadyExists,
       dir_.File("sub")},
      {"make a folder in a missing one", [&] { return env()->MakeDir(dir_.File("no/sub")); }, ErrorCode::kNotFound,
       dir_.File("no/sub")},
      {"delete a missing file", [&] { return env()->RemoveFile(dir_.File("x")); }, ErrorCode::kNotFound,
       dir_.File("x")},
      {"rename a missing file", [&] { return env()->RenameFile(dir_.File("x"), dir_.File("y")); },
       ErrorCode::kNotFound, dir_.File("x")},
      {"rename into a missing folder", [&] { return env()->RenameFile(dir_.File("a"), dir_.File("no/a")); },
       ErrorCode::kNotFound, dir_.File("no/a")},
  };
  for (const Case& c : cases) {
    Status st = c.run();
    EXPECT_EQ(st.code(), c.code) << c.what << ": " << st.ToString();
    EXPECT_NE(st.message().find(c.names), std::string::npos) << c.what << ": " << st.message();
  }
  EXPECT_EQ(testutil::ReadFile(dir_.File("a")), "a");
}

#ifdef __linux__
// A write the disk has no room for says so, also once it names where it was.
TEST_F(OsEnvTest, AWriteWithoutRoomIsAnIoErrorThatSaysSo) {
  std::unique_ptr<File> f;
  ASSERT_TRUE(env()->OpenFile("/dev/full", Access::kReadWrite, Share::kShared, &f).ok());
  Status st = f->WriteAt(0, "x", 1);
  EXPECT_EQ(st.code(), ErrorCode::kIoError) << st.ToString();
  EXPECT_TRUE(st.no_room());
  EXPECT_TRUE(st.WithContext("ub_pay.dbf").no_room());
  EXPECT_FALSE(platform::IoError("cannot write").no_room());
}
#endif

TEST_F(OsEnvTest, ALockTakenTwiceIsOneLockAndOneUnlockFreesIt) {
  testutil::WriteFile(dir_.File("t"), "data");
  std::unique_ptr<File> a, b;
  ASSERT_TRUE(env()->OpenFile(dir_.File("t"), Access::kReadWrite, Share::kShared, &a).ok());
  ASSERT_TRUE(env()->OpenFile(dir_.File("t"), Access::kReadWrite, Share::kShared, &b).ok());
  const uint64_t record = 0x40000000ull + 100;
  ASSERT_TRUE(a->Lock(record, 1).ok());
  Status again = a->Lock(record, 1);
  EXPECT_TRUE(again.ok()) << "the holder relocking its own record: " << again.ToString();
  EXPECT_EQ(b->Lock(record, 1).code(), ErrorCode::kLocked);
  ASSERT_TRUE(a->Unlock(record, 1).ok());
  EXPECT_TRUE(b->Lock(record, 1).ok()) << "one unlock frees it, however often it was taken";
  EXPECT_TRUE(a->Unlock(record + 1, 1).ok()) << "unlocking what is not locked is no error";
}

TEST_F(OsEnvTest, AHandleForReadingFlushesAndLocks) {
  testutil::WriteFile(dir_.File("t"), "data");
  std::unique_ptr<File> r, w;
  ASSERT_TRUE(env()->OpenFile(dir_.File("t"), Access::kRead, Share::kShared, &r).ok());
  EXPECT_TRUE(r->Sync().ok());
  ASSERT_TRUE(r->Lock(0x7FFFFFFE, 1).ok());
  ASSERT_TRUE(env()->OpenFile(dir_.File("t"), Access::kReadWrite, Share::kShared, &w).ok());
  EXPECT_EQ(w->Lock(0x7FFFFFFE, 1).code(), ErrorCode::kLocked);
  Status st = w->WriteAt(0, "DA", 2);
  EXPECT_TRUE(st.ok()) << "the lock lies beyond the data: " << st.ToString();
}

TEST_F(OsEnvTest, WritesPastTheEndFillWithZerosAndTruncateCuts) {
  std::unique_ptr<File> f;
  ASSERT_TRUE(env()->CreateFile(dir_.File("t"), &f).ok());
  ASSERT_TRUE(f->WriteAt(4, "xy", 2).ok());
  uint64_t size = 0;
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 6u);
  std::string buf(8, '?');
  size_t got = 0;
  ASSERT_TRUE(f->ReadAt(0, buf.data(), buf.size(), &got).ok());
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(buf.substr(0, got), std::string("\0\0\0\0xy", 6));
  ASSERT_TRUE(f->ReadAt(100, buf.data(), buf.size(), &got).ok());
  EXPECT_EQ(got, 0u) << "reading past the end is no error";
  ASSERT_TRUE(f->Truncate(3).ok());
  ASSERT_TRUE(f->Size(&size).ok());
  EXPECT_EQ(size, 3u);
  ASSERT_TRUE(f->Sync().ok());
}

// Big files are let go in the background once their name is gone; what
// callers see must not change: the new contents under the name at once,
// the old name gone, a folder emptied that way removable, and many
// replacements in a row, as a run makes them, each whole.
TEST_F(OsEnvTest, ALargeFileReplacedOrDeletedIsGoneAtOnce) {
  auto write = [&](const std::string& name, size_t size, char fill) {
    std::unique_ptr<File> f;
    ASSERT_TRUE(env()->CreateFile(name, &f).ok());
    const std::string data(size, fill);
    ASSERT_TRUE(f->WriteAt(0, data.data(), data.size()).ok());
    ASSERT_TRUE(f->Sync().ok());
  };
  auto first_and_size = [&](const std::string& name) {
    std::unique_ptr<File> f;
    EXPECT_TRUE(env()->OpenFile(name, Access::kRead, Share::kShared, &f).ok());
    if (f == nullptr) return std::string();
    uint64_t size = 0;
    char c = 0;
    size_t got = 0;
    EXPECT_TRUE(f->Size(&size).ok());
    EXPECT_TRUE(f->ReadAt(0, &c, 1, &got).ok());
    return std::string(1, c) + std::to_string(size);
  };
  const std::string folder = dir_.File("big");
  ASSERT_TRUE(env()->MakeDir(folder).ok());
  const std::string table = folder + "/t.dbf", fresh = folder + "/t.dbf.new";
  constexpr size_t kBig = 6 << 20;
  for (int round = 0; round < 6; ++round) {
    const char fill = static_cast<char>('a' + round);
    write(fresh, kBig + round, fill);
    ASSERT_TRUE(env()->RenameFile(fresh, table).ok());
    EXPECT_FALSE(env()->FileExists(fresh));
    EXPECT_EQ(first_and_size(table), std::string(1, fill) + std::to_string(kBig + round));
  }
  write(fresh, 3, 'z');
  ASSERT_TRUE(env()->RenameFile(fresh, table).ok()) << "a big file replaced by a small one";
  EXPECT_EQ(first_and_size(table), "z3");
  write(fresh, kBig, 'q');
  ASSERT_TRUE(env()->RemoveFile(table).ok());
  ASSERT_TRUE(env()->RemoveFile(fresh).ok());
  EXPECT_FALSE(env()->FileExists(table));
  EXPECT_FALSE(env()->FileExists(fresh));
  EXPECT_TRUE(env()->RemoveDir(folder).ok()) << "nothing is left in the folder";
  EXPECT_FALSE(env()->RenameFile(fresh, table).ok()) << "a failed rename still fails";
}

#ifndef _WIN32
// A big file has what is written of it flushed while the writing goes on.
// The system tells of a failed write-out to the first flush after it only,
// so a failure that flush meets must still fail the file's own Sync(), and
// each one after it; and a file must not be closed under a flush of it.
namespace flush {
std::atomic<int> calls{0};
std::atomic<bool> fail_first{false};
std::atomic<bool> slow{false};
std::atomic<bool> closed_under{false};
std::atomic<int> finished{0};
int Fake(int fd) {
  const int n = calls.fetch_add(1);
  if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
  if (::fcntl(fd, F_GETFD) == -1) closed_under = true;
  finished.fetch_add(1);
  if (fail_first && n == 0) {
    errno = EIO;
    return -1;
  }
  return 0;
}
}  // namespace flush

TEST_F(OsEnvTest, AFlushMadeWhileWritingReportsAtSyncAndIsWaitedForAtClose) {
  struct Restore {
    DataSyncCall before = ReplaceDataSyncForTest(&flush::Fake);
    ~Restore() { ReplaceDataSyncForTest(before); }
  } restore;
  const std::string chunk(1 << 20, 'p');
  auto write_big = [&](File* f) {
    for (uint64_t i = 0; i < 9; ++i) ASSERT_TRUE(f->WriteAt(i * chunk.size(), chunk.data(), chunk.size()).ok());
  };

  flush::fail_first = true;
  std::unique_ptr<File> f;
  ASSERT_TRUE(env()->CreateFile(dir_.File("big"), &f).ok());
  write_big(f.get());
  Status st = f->Sync();
  EXPECT_GE(flush::calls.load(), 1) << "a flush while writing";
  EXPECT_EQ(st.code(), ErrorCode::kIoError) << st.ToString();
  EXPECT_NE(st.message().find("cannot flush"), std::string::npos) << st.message();
  EXPECT_FALSE(f->Sync().ok()) << "what was lost stays lost";
  f.reset();

  flush::fail_first = false;
  flush::slow = true;
  const int finished_before = flush::finished;
  ASSERT_TRUE(env()->CreateFile(dir_.File("other"), &f).ok());
  write_big(f.get());
  f.reset();  // no Sync(): the flush under way is left to the close
  for (int i = 0; i < 100 && flush::finished == finished_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(flush::finished.load(), finished_before);
  EXPECT_FALSE(flush::closed_under) << "the file was closed while a flush of it was under way";
  EXPECT_EQ(testutil::ReadFile(dir_.File("other")).size(), 9 * chunk.size());
}
#endif

}  // namespace
}  // namespace platform
