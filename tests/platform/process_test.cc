#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testutil/testutil.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {
namespace {

#ifndef _WIN32

// Reads a FIFO until its writer closes it.
std::string ReadFifo(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "cannot open " + path;
  std::string out;
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void WriteFifo(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY);  // waits for the reader to open it
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// A started script that waits on a FIFO "go", then writes its arguments and
// folder to the FIFO "out". FIFOs make every wait a blocking open or read,
// so nothing here depends on timing.
class StartProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_.File("job.sh");
    testutil::WriteFile(script_,
                        "#!/bin/sh\n"
                        "read line < \"$1\"\n"
                        "printf '%s|%s|%s' \"$2\" \"$3\" \"$(pwd)\" > \"$4\"\n");
    ASSERT_EQ(::chmod(script_.c_str(), 0755), 0);
    go_ = dir_.File("go");
    out_ = dir_.File("out");
    ASSERT_EQ(::mkfifo(go_.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(out_.c_str(), 0600), 0);
  }
  testutil::TempDir dir_;
  std::string script_, go_, out_;
};

TEST_F(StartProgramTest, StartsWithoutWaitingOrAShellAndLeavesNoChild) {
  const std::string tricky = "$(touch pwned); * `touch pwned2`";
  Status st = StartProgram(script_, {go_, "two  words", tricky, out_}, dir_.path());
  ASSERT_TRUE(st.ok()) << st.ToString();
  // The script is still blocked on "go" here: had StartProgram waited for
  // it to end, we would never have got this far.
  WriteFifo(go_, "go\n");
  std::string real_dir = std::filesystem::canonical(dir_.path()).string();
  EXPECT_EQ(ReadFifo(out_), "two  words|" + tricky + "|" + real_dir);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned2")));
  // The middle process has been reaped and the script is not our child.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(StartProgramTest, TheStartedProgramDoesNotInheritTheInstanceLock) {
  Result<InstanceLock> lock = InstanceLock::Acquire(dir_.path(), "upgradeit");
  ASSERT_TRUE(lock.ok()) << lock.status().ToString();
  ASSERT_TRUE(StartProgram(script_, {go_, "a", "b", out_}).ok());
  lock->Release();
  // Were the descriptor inherited, the script would still hold the lock.
  Result<InstanceLock> again = InstanceLock::Acquire(dir_.path(), "upgradeit");
  EXPECT_TRUE(again.ok()) << again.status().ToString();
  WriteFifo(go_, "go\n");
  ReadFifo(out_);
}

TEST_F(StartProgramTest, ReportsWhatKeepsAProgramFromStarting) {
  testutil::WriteFile(dir_.File("plain.txt"), "not a program");
  ASSERT_EQ(::chmod(dir_.File("plain.txt").c_str(), 0644), 0);
  struct Case {
    std::string program;
    std::string dir;
    ErrorCode code;
  };
  const Case cases[] = {
      {"job.sh", "", ErrorCode::kInvalidArgument},  // relative: no search on PATH
      {"", "", ErrorCode::kInvalidArgument},
      {dir_.File("missing.sh"), "", ErrorCode::kNotFound},
      {dir_.path(), "", ErrorCode::kInvalidArgument},  // a folder
      {dir_.File("plain.txt"), "", ErrorCode::kIoError},  // not executable
      {script_, dir_.File("nowhere"), ErrorCode::kNotFound},
  };
  for (const Case& c : cases) {
    Status st = StartProgram(c.program, {}, c.dir);
    EXPECT_EQ(st.code(), c.code) << c.program << " in " << c.dir << ": " << st.ToString();
    EXPECT_NE(st.message().find(c.program), std::string::npos) << st.message();
  }
  EXPECT_EQ(StartProgram(script_, {std::string("a\0b", 3)}).code(), ErrorCode::kInvalidArgument);
}

#else  // _WIN32

// The started program is tests/helpers/procprobe: it waits for a file "go",
// then writes its arguments and folder to the file "out". Waiting on files
// keeps timing out of the checks; every wait of the probe ends after a
// minute.
class StartProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = testutil::BuiltProgram("procprobe");
    ASSERT_TRUE(std::filesystem::exists(probe_)) << probe_;
    go_ = dir_.File("go");
    out_ = dir_.File("out");
  }
  // What the probe wrote once it has ("" if it never does): it appears
  // whole, through a rename.
  std::string Output() {
    return testutil::AwaitFile(out_, [](const std::string&) { return true; });
  }
  testutil::TempDir dir_;
  std::string probe_, go_, out_;
};

TEST_F(StartProgramTest, StartsWithoutWaitingOrAShell) {
  // What cmd.exe would act on, and what the started program's parser of
  // its command line would take apart without the right quoting.
  const std::vector<std::string> tricky = {
      "two  words", "& echo pwned > pwned.txt", "%PATH%", "say \"hi\"", "C:\\trailing\\",
      "back\\\\\"slash", "", "B\xC3\xAAta"};
  std::vector<std::string> args = {"args", go_, out_};
  args.insert(args.end(), tricky.begin(), tricky.end());
  Status st = StartProgram(probe_, args, dir_.path());
  ASSERT_TRUE(st.ok()) << st.ToString();
  // The probe is still waiting for "go": had StartProgram waited for it to
  // end, we would never have got this far.
  EXPECT_FALSE(std::filesystem::exists(out_));
  testutil::WriteFile(go_, "");
  std::string got = Output();
  std::string want;
  for (const std::string& a : tricky) want += a + "|";
  ASSERT_EQ(got.substr(0, want.size()), want);
  EXPECT_TRUE(std::filesystem::equivalent(got.substr(want.size()), dir_.path())) << got;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("pwned.txt")));
}

TEST_F(StartProgramTest, TheStartedProgramDoesNotInheritTheInstanceLock) {
  Result<InstanceLock> lock = InstanceLock::Acquire(dir_.path(), "upgradeit");
  ASSERT_TRUE(lock.ok()) << lock.status().ToString();
  ASSERT_TRUE(StartProgram(probe_, {"args", go_, out_}).ok());
  lock->Release();
  // Were the handle inherited, the probe would still hold the lock.
  Result<InstanceLock> again = InstanceLock::Acquire(dir_.path(), "upgradeit");
  EXPECT_TRUE(again.ok()) << again.status().ToString();
  testutil::WriteFile(go_, "");
  Output();
}

TEST_F(StartProgramTest, ReportsWhatKeepsAProgramFromStarting) {
  testutil::WriteFile(dir_.File("plain.txt"), "not a program");
  struct Case {
    std::string program;
    std::string dir;
    ErrorCode code;
  };
  const Case cases[] = {
      {"procprobe.exe", "", ErrorCode::kInvalidArgument},  // relative: no search on PATH
      {"", "", ErrorCode::kInvalidArgument},
      {dir_.File("missing.exe"), "", ErrorCode::kNotFound},
      {dir_.path(), "", ErrorCode::kInvalidArgument},  // a folder
      {dir_.File("plain.txt"), "", ErrorCode::kIoError},  // not a program
      {probe_, dir_.File("nowhere"), ErrorCode::kNotFound},
  };
  for (const Case& c : cases) {
    Status st = StartProgram(c.program, {}, c.dir);
    EXPECT_EQ(st.code(), c.code) << c.program << " in " << c.dir << ": " << st.ToString();
    EXPECT_NE(st.message().find(c.program), std::string::npos) << st.message();
  }
  EXPECT_EQ(StartProgram(probe_, {std::string("a\0b", 3)}).code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(StartProgram(probe_, {"\xFF\xFE"}).code(), ErrorCode::kInvalidArgument) << "not UTF-8";
}

#endif  // _WIN32

TEST(InstanceLockTest, ASecondHolderInTheSameProcessIsRefused) {
  testutil::TempDir dir;
  Result<InstanceLock> first = InstanceLock::Acquire(dir.path(), "upgradeit");
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  Result<InstanceLock> second = InstanceLock::Acquire(dir.path(), "upgradeit");
  EXPECT_EQ(second.status().code(), ErrorCode::kInUse);
  EXPECT_TRUE(InstanceLock::Acquire(dir.path(), "cleanup").ok());  // another name

  InstanceLock moved = std::move(*first);
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(InstanceLock::Acquire(dir.path(), "upgradeit").ok());
  moved.Release();
  EXPECT_TRUE(InstanceLock::Acquire(dir.path(), "upgradeit").ok());
}

TEST(InstanceLockTest, TheFileIsThereOnlyWhileHeld) {
  testutil::TempDir dir;
  const std::string file = dir.File("upgradeit.lock");
  EXPECT_TRUE(InstanceLock::Probe(dir.path(), "upgradeit").ok());
  EXPECT_FALSE(std::filesystem::exists(file));  // looking makes nothing
  {
    Result<InstanceLock> lock = InstanceLock::Acquire(dir.path(), "upgradeit");
    ASSERT_TRUE(lock.ok()) << lock.status().ToString();
    EXPECT_TRUE(std::filesystem::exists(file));
    Status look = InstanceLock::Probe(dir.path(), "upgradeit");
    EXPECT_EQ(look.code(), ErrorCode::kInUse);
    EXPECT_NE(look.message().find("already running"), std::string::npos) << look.message();
    // Neither a look nor a refused copy takes the lock or its file away.
    EXPECT_EQ(InstanceLock::Acquire(dir.path(), "upgradeit").status().code(), ErrorCode::kInUse);
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(InstanceLock::Probe(dir.path(), "upgradeit").ok());

  // A file nobody holds (a crash left it): taken over, and gone after.
  testutil::WriteFile(file, "12345\n");
  EXPECT_TRUE(InstanceLock::Probe(dir.path(), "upgradeit").ok());
  {
    Result<InstanceLock> lock = InstanceLock::Acquire(dir.path(), "upgradeit");
    ASSERT_TRUE(lock.ok()) << lock.status().ToString();
    EXPECT_EQ(InstanceLock::Probe(dir.path(), "upgradeit").code(), ErrorCode::kInUse);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Copies that take and let go of the lock over and over, each through an
// open of its own, while another keeps looking at it: never do two hold it
// at once (as two would, were the file removed after the unlock, or a lock
// won on a file just removed taken for the lock), and nothing is left.
TEST(InstanceLockTest, RacingCopiesNeverHoldItTogether) {
  testutil::TempDir dir;
  std::atomic<int> holders{0}, most{0}, taken{0}, odd{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> copies;
  for (int t = 0; t < 6; ++t) {
    copies.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        Result<InstanceLock> lock = InstanceLock::Acquire(dir.path(), "upgradeit");
        if (!lock.ok()) {
          if (lock.status().code() != ErrorCode::kInUse) ++odd;
          continue;
        }
        int now = ++holders;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        --holders;
        ++taken;
      }
    });
  }
  std::thread looker([&] {
    while (!done) {
      Status st = InstanceLock::Probe(dir.path(), "upgradeit");
      if (!st.ok() && st.code() != ErrorCode::kInUse) ++odd;
    }
  });
  for (std::thread& t : copies) t.join();
  done = true;
  looker.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(odd.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("upgradeit.lock")));
}

#ifndef _WIN32

TEST(InstanceLockTest, HeldByAnotherProcessUntilItIsKilled) {
  testutil::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    Result<InstanceLock> lock = InstanceLock::Acquire(dir.path(), "upgradeit");
    char c = lock.ok() ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');

  Result<InstanceLock> mine = InstanceLock::Acquire(dir.path(), "upgradeit");
  EXPECT_EQ(mine.status().code(), ErrorCode::kInUse);
  EXPECT_NE(mine.status().message().find("already running"), std::string::npos)
      << mine.status().message();
  EXPECT_EQ(InstanceLock::Probe(dir.path(), "upgradeit").code(), ErrorCode::kInUse);

  // A crash releases it: no stale lock, though the file stays until the
  // next holder lets go.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(std::filesystem::exists(dir.File("upgradeit.lock")));
  EXPECT_TRUE(InstanceLock::Probe(dir.path(), "upgradeit").ok());
  mine = InstanceLock::Acquire(dir.path(), "upgradeit");
  EXPECT_TRUE(mine.ok()) << mine.status().ToString();
  mine->Release();
  EXPECT_FALSE(std::filesystem::exists(dir.File("upgradeit.lock")));
}

#else  // _WIN32

TEST(InstanceLockTest, HeldByAnotherProcessUntilItIsKilled) {
  testutil::TempDir dir;
  std::FILE* probe = testutil::OpenPipe(
      testutil::Command({testutil::BuiltProgram("procprobe"), "instance", dir.path(), "upgradeit"}));
  ASSERT_NE(probe, nullptr);
  char line[512] = {0};
  int pid = 0;
  if (!std::fgets(line, sizeof line, probe) || std::sscanf(line, "ready %d", &pid) != 1) {
    testutil::ClosePipe(probe);
    FAIL() << "the probe did not take the lock: " << line;
  }
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr) << "process " << pid;

  Result<InstanceLock> mine = InstanceLock::Acquire(dir.path(), "upgradeit");
  EXPECT_EQ(mine.status().code(), ErrorCode::kInUse);
  EXPECT_NE(mine.status().message().find("already running"), std::string::npos)
      << mine.status().message();
  EXPECT_EQ(InstanceLock::Probe(dir.path(), "upgradeit").code(), ErrorCode::kInUse);

  // A crash releases it, and the system removes the file with the handle.
  EXPECT_TRUE(::TerminateProcess(process, 9));
  EXPECT_EQ(::WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  ::CloseHandle(process);
  testutil::ClosePipe(probe);
  EXPECT_FALSE(std::filesystem::exists(dir.File("upgradeit.lock")));
  EXPECT_TRUE(InstanceLock::Probe(dir.path(), "upgradeit").ok());
  mine = InstanceLock::Acquire(dir.path(), "upgradeit");
  EXPECT_TRUE(mine.ok()) << mine.status().ToString();
}

#endif  // _WIN32

TEST(InstanceLockTest, RefusesNamesThatAreNotPlainFileNames) {
  testutil::TempDir dir;
  for (const char* name : {"", "../upgradeit", "a/b", ".hidden", "two words", "a\\b"}) {
    EXPECT_EQ(InstanceLock::Acquire(dir.path(), name).status().code(),
              ErrorCode::kInvalidArgument)
        << name;
    EXPECT_EQ(InstanceLock::Probe(dir.path(), name).code(), ErrorCode::kInvalidArgument) << name;
  }
  EXPECT_EQ(InstanceLock::Acquire(dir.File("missing"), "upgradeit").status().code(),
            ErrorCode::kNotFound);
  EXPECT_TRUE(InstanceLock::Probe(dir.File("missing"), "upgradeit").ok());  // no folder, no holder
}

}  // namespace
}  // namespace platform
