// POSIX processes. A program is started by a double fork: the middle
// process exits at once, so the program is adopted by init and never
// becomes our zombie, and a close-on-exec pipe tells the caller whether the
// exec itself succeeded.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process.h"
#include "platform/write_all_posix.h"

namespace platform {
namespace {

// What the started side reports back when it fails.
struct ChildError {
  int stage;  // one of the Stage values
  int err;    // errno
};
enum Stage { kFork = 1, kChdir = 2, kExec = 3 };

[[noreturn]] void Report(int fd, int stage, int err) {
  ChildError e{stage, err};
  WriteAll(fd, &e, sizeof e);
  ::_exit(127);
}

// Only async-signal-safe calls from here on: we run in a fork of a process
// that may have other threads.
[[noreturn]] void RunChild(int report_fd, const char* program, char* const* argv,
                           const char* working_dir) {
  ::setsid();  // out of the tool's session, so its terminal's signals do not reach
  pid_t pid = ::fork();
  if (pid < 0) Report(report_fd, kFork, errno);
  if (pid > 0) ::_exit(0);

  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM})
    ::sigaction(sig, &dfl, nullptr);
  if (working_dir != nullptr && ::chdir(working_dir) != 0) Report(report_fd, kChdir, errno);
  ::execv(program, argv);
  Report(report_fd, kExec, errno);
}

Status StartError(const std::string& program, const std::string& what, int err) {
  std::string msg = "cannot start " + program + ": " + what + ": " + std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) return NotFound(msg);
  return IoError(msg);
}

}  // namespace

Status StartProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir) {
  if (program.empty() || program[0] != '/')
    return InvalidArgument("cannot start \"" + program + "\": the path is not absolute");
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (has_nul(program) || has_nul(working_dir))
    return InvalidArgument("cannot start " + program + ": a path contains a NUL character");
  for (const std::string& a : args) {
    if (has_nul(a))
      return InvalidArgument("cannot start " + program + ": an argument contains a NUL character");
  }
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) return StartError(program, "no such program", errno);
  if (!S_ISREG(st.st_mode)) return InvalidArgument("cannot start " + program + ": not a file");

  // Everything the child needs is built before the fork.
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const char* dir = working_dir.empty() ? nullptr : working_dir.c_str();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return StartError(program, "cannot make a pipe", errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return StartError(program, "cannot fork", err);
  }
  if (pid == 0) {
    ::close(fds[0]);
    RunChild(fds[1], program.c_str(), argv.data(), dir);
  }
  ::close(fds[1]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // Blocks only until the program has been exec'd (the pipe closes) or the
  // attempt failed (an error arrives), never for the program's run.
  ChildError e{0, 0};
  size_t got = 0;
  while (got < sizeof e) {
    ssize_t r = ::read(fds[0], reinterpret_cast<char*>(&e) + got, sizeof e - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fds[0]);
  if (got == sizeof e) {
    switch (e.stage) {
      case kFork:
        return StartError(program, "cannot fork", e.err);
      case kChdir:
        return StartError(program, "cannot change to folder " + working_dir, e.err);
      default:
        return StartError(program, "cannot run it", e.err);
    }
  }
  if (got != 0) return IoError("cannot start " + program + ": no word from the started process");
  return Status::OK();
}

Status MakeExecutable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    std::string msg = "cannot make " + path + " executable: " + std::strerror(err);
    return err == ENOENT || err == ENOTDIR ? NotFound(msg) : IoError(msg);
  }
  if (!S_ISREG(st.st_mode)) return InvalidArgument("cannot make " + path + " executable: not a file");
  mode_t mode = st.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (mode == (st.st_mode & 07777)) return Status::OK();
  if (::chmod(path.c_str(), mode) != 0)
    return IoError("cannot make " + path + " executable: " + std::strerror(errno));
  return Status::OK();
}

namespace {

std::string LockPath(const std::string& folder, const std::string& name) {
  return (folder.empty() ? std::string(".") : folder) + "/" + name + ".lock";
}

// Whether `path` still names the file open at `fd`. A holder removes the
// file as it lets go, so a lock won on a file just removed is a lock on
// nothing: whoever comes next makes a new file at the name.
bool StillNamed(int fd, const std::string& path) {
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// When the exclusive lock was refused: true if only probes (shared locks,
// let go at once) were in the way, not a holder.
bool OnlyProbed(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
  ::flock(fd, LOCK_UN);
  return true;
}

}  // namespace

Result<InstanceLock> InstanceLock::Acquire(const std::string& folder, const std::string& name) {
  RETURN_IF_ERROR(CheckLockName(name));
  std::string path = LockPath(folder, name);
  // Each retry means the file went, or a probe looked, in between: both
  // are over in moments, so a few dozen tries are plenty.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      int err = errno;
      std::string msg = "cannot make the lock file " + path + ": " + std::strerror(err);
      return err == ENOENT ? NotFound(msg) : IoError(msg);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      bool probed = err == EWOULDBLOCK && OnlyProbed(fd);
      ::close(fd);
      if (probed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (err == EWOULDBLOCK) return LockInUse(name, path);
      return IoError("cannot lock " + path + ": " + std::strerror(err));
    }
    if (!StillNamed(fd, path)) {
      ::close(fd);
      continue;
    }
    // The holder's number, for whoever looks; the lock does not depend on it.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) WriteAll(fd, pid.data(), pid.size());
    return InstanceLock(fd, std::move(path));
  }
  return LockInUse(name, path);
}

Status InstanceLock::Probe(const std::string& folder, const std::string& name) {
  RETURN_IF_ERROR(CheckLockName(name));
  const std::string path = LockPath(folder, name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    // A holder keeps its file at the name for as long as it holds it.
    if (err == ENOENT || err == ENOTDIR) return Status::OK();
    return IoError("cannot look at the lock file " + path + ": " + std::strerror(err));
  }
  // Shared, so that a copy starting meanwhile can tell us from a holder.
  int rc = ::flock(fd, LOCK_SH | LOCK_NB);
  int err = errno;
  ::close(fd);
  if (rc == 0) return Status::OK();
  if (err == EWOULDBLOCK) return LockInUse(name, path);
  return IoError("cannot look at the lock " + path + ": " + std::strerror(err));
}

void InstanceLock::Release() {
  if (handle_ == kNone) return;
  int fd = static_cast<int>(handle_);
  // Removed while still held; see StillNamed for whoever opened it meanwhile.
  if (StillNamed(fd, path_)) ::unlink(path_.c_str());
  ::close(fd);
  handle_ = kNone;
}

}  // namespace platform

#endif  // !_WIN32
