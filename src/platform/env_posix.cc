// POSIX file system. Share modes are flock() locks on the open descriptor
// (independent of the byte-range locks, which are open-file-description
// fcntl locks so that two opens in one process also exclude each other).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/env.h"

namespace platform {
namespace {

Status PosixError(const std::string& what, const std::string& path, int err) {
  std::string msg = what + " " + path + ": " + std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) return NotFound(msg);
  if (err == EEXIST) return AlreadyExists(msg);
  if (err == EBUSY || err == ETXTBSY) return InUse(msg);
  return IoError(msg);
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, bool writable)
      : fd_(fd), path_(std::move(path)), writable_(writable) {}
  ~PosixFile() override { ::close(fd_); }

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done,
                          static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PosixError("cannot read", path_, errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    *got = done;
    return Status::OK();
  }

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done,
                           static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return PosixError("cannot write", path_, errno);
      }
      done += static_cast<size_t>(r);
    }
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return PosixError("cannot stat", path_, errno);
    *size = static_cast<uint64_t>(st.st_size);
    return Status::OK();
  }

  Status Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
      return PosixError("cannot truncate", path_, errno);
    return Status::OK();
  }

  Status Sync() override {
    if (::fdatasync(fd_) != 0) return PosixError("cannot flush", path_, errno);
    return Status::OK();
  }

  Status Lock(uint64_t offset, uint64_t length) override {
    // A descriptor opened for reading can hold only a read lock: it keeps
    // every writer's lock off the range, though not another reader's.
    return RangeLock(writable_ ? F_WRLCK : F_RDLCK, offset, length);
  }
  Status Unlock(uint64_t offset, uint64_t length) override {
    return RangeLock(F_UNLCK, offset, length);
  }
  const std::string& path() const override { return path_; }

 private:
  Status RangeLock(short type, uint64_t offset, uint64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
    int cmd = F_OFD_SETLK;
#else
    int cmd = F_SETLK;
#endif
    if (::fcntl(fd_, cmd, &fl) != 0) {
      if (errno == EACCES || errno == EAGAIN)
        return Status::Error(ErrorCode::kLocked,
                             path_ + ": record or header is locked by another user");
      return PosixError("cannot lock", path_, errno);
    }
    return Status::OK();
  }

  int fd_;
  std::string path_;
  bool writable_;
};

class PosixEnv final : public Env {
 public:
  Status OpenFile(const std::string& path, Access access, Share share,
                  std::unique_ptr<File>* out) override {
    int flags = (access == Access::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
      if (errno == ENOENT) return NotFound("file does not exist: " + path);
      return PosixError("cannot open", path, errno);
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return NotFound("not a file: " + path);
    }
    int op = (share == Share::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (::flock(fd, op) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return InUse("file is in use: " + path);
      return PosixError("cannot open", path, err);
    }
    *out = std::make_unique<PosixFile>(fd, path, access == Access::kReadWrite);
    return Status::OK();
  }

  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override {
    // Take the lock before truncating so that a file held by another
    // program is refused rather than emptied under it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return PosixError("cannot create", path, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return InUse("file is in use: " + path);
      return PosixError("cannot create", path, err);
    }
    if (::ftruncate(fd, 0) != 0) {
      int err = errno;
      ::close(fd);
      return PosixError("cannot create", path, err);
    }
    *out = std::make_unique<PosixFile>(fd, path, true);
    return Status::OK();
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool DirExists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  Status ListDir(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return PosixError("cannot list", dir, errno);
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names->push_back(n);
    }
    ::closedir(d);
    return Status::OK();
  }

  Status MakeDir(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) != 0) return PosixError("cannot make folder", path, errno);
    return Status::OK();
  }

  Status RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return PosixError("cannot delete", path, errno);
    return Status::OK();
  }

  Status RemoveDir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return PosixError("cannot remove folder", path, errno);
    return Status::OK();
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0)
      return PosixError("cannot rename " + from + " to", to, errno);
    return Status::OK();
  }

  Status SyncDir(const std::string& dir) override {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PosixError("cannot open folder", dir, errno);
    int r = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (r != 0 && err != EINVAL) return PosixError("cannot flush folder", dir, err);
    return Status::OK();
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

}  // namespace platform

#endif  // !_WIN32
