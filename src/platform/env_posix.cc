// POSIX file system. Share modes are flock() locks on the open descriptor
// (independent of the byte-range locks, which are open-file-description
// fcntl locks so that two opens in one process also exclude each other).
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/posix_flush_hook.h"

namespace platform {
namespace {

std::atomic<DataSyncCall> g_data_sync{&::fdatasync};
int DataSync(int fd) { return g_data_sync.load(std::memory_order_relaxed)(fd); }

Status PosixError(const std::string& what, const std::string& path, int err) {
  std::string msg = what + " " + path + ": " + std::strerror(err);
  if (err == ENOENT || err == ENOTDIR) return NotFound(msg);
  if (err == EEXIST) return AlreadyExists(msg);
  if (err == EBUSY || err == ETXTBSY) return InUse(msg);
  if (err == ENOSPC || err == EDQUOT) return Status::NoRoom(msg);
  return IoError(msg);
}

// A thread of its own that does the jobs handed to it, one after another,
// started with the first. At exit the jobs handed over are still done.
template <typename Job>
class Worker {
 public:
  explicit Worker(void (*run)(Job&)) : run_(run) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

  void Hand(Job job) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

  // Waits until every job handed over is done; true when there was any.
  bool Drain() {
    std::unique_lock<std::mutex> lock(mu_);
    const bool any = !queue_.empty() || busy_;
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return any;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left
      Job job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      run_(job);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  void (*const run_)(Job&);
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The last name of a large file taken away (by a rename over it or a
// delete) frees its blocks and drops its cached pages there and then: a
// few hundred milliseconds for a big table, spent inside the call. Such a
// file is held open across the call and let go here, on a thread of its
// own, so the caller goes on while the kernel frees it. Nothing a reader
// sees changes: the name is gone either way.
class LateCloser {
 public:
  static constexpr off_t kLargeBytes = 4 << 20;

  static LateCloser& Get() {
    static LateCloser closer;
    return closer;
  }

  // An open descriptor of `path` when it is a large file, or -1.
  static int HoldIfLarge(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kLargeBytes) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void Close(int fd) {
    if (fd >= 0) worker_.Hand(fd);
  }

  // Waits until every file handed over is let go: their space is free.
  // True when there was any.
  bool Drain() { return worker_.Drain(); }

 private:
  LateCloser() = default;
  static void Let(int& fd) { ::close(fd); }
  Worker<int> worker_{&Let};
};

// fdatasync() waits for the disk to take in everything written since the
// last flush, and a disk (a virtual one most of all) takes that in slowly:
// for a big table rewritten in one go, the final flush took up to half of
// the rewrite. A writer of many megabytes has what it wrote so far flushed
// here, on a thread of its own, while it goes on writing; its own Sync()
// then waits only for the rest. What a flush here finds wrong stays with
// the file and is what each later Sync() of it reports: the system tells
// of a failed write-out only once.
class FlushBehind {
 public:
  struct Flushing {
    std::mutex mu;
    std::condition_variable done;
    bool busy = false;
    int err = 0;  // the first failure, kept
  };

  static FlushBehind& Get() {
    static FlushBehind flusher;
    return flusher;
  }

  // Starts a flush of `fd` unless one of it is still under way.
  void Start(int fd, const std::shared_ptr<Flushing>& f) {
    {
      std::lock_guard<std::mutex> lock(f->mu);
      if (f->busy) return;
      f->busy = true;
    }
    worker_.Hand(Job{fd, f});
  }

  // Waits for the flush of `f` under way, if any; its failure, or 0.
  static int Wait(Flushing* f) {
    std::unique_lock<std::mutex> lock(f->mu);
    f->done.wait(lock, [f] { return !f->busy; });
    return f->err;
  }

 private:
  struct Job {
    int fd;
    std::shared_ptr<Flushing> f;
  };

  FlushBehind() = default;
  // The descriptor stays open: its file waits for this before closing.
  static void Flush(Job& job) {
    const int err = DataSync(job.fd) == 0 ? 0 : errno;
    std::lock_guard<std::mutex> held(job.f->mu);
    if (err != 0 && job.f->err == 0) job.f->err = err;
    job.f->busy = false;
    job.f->done.notify_all();
  }
  Worker<Job> worker_{&Flush};
};

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, bool writable)
      : fd_(fd), path_(std::move(path)), writable_(writable) {}
  ~PosixFile() override {
    if (flushing_) FlushBehind::Wait(flushing_.get());
    ::close(fd_);
  }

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
        // A file let go a moment ago may still be freeing the room asked for.
        if (errno == ENOSPC && LateCloser::Get().Drain()) continue;
        return PosixError("cannot write", path_, errno);
      }
      done += static_cast<size_t>(r);
    }
    unsynced_ += n;
    if (unsynced_ >= kWritebackBytes) StartWriteback();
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
    unsynced_ = 0;
    if (flushing_) {
      if (int err = FlushBehind::Wait(flushing_.get())) return PosixError("cannot flush", path_, err);
    }
    if (DataSync(fd_) != 0) return PosixError("cannot flush", path_, errno);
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
  // Dirty pages otherwise wait for the final flush, and the program waits on
  // the disk with nothing to do. Every few megabytes their write-out is
  // started, and a flush of what is written so far (see FlushBehind), so
  // that the disk works while the program goes on. The write-out is a hint
  // only: a failure here shows again, and is reported, at Sync().
  static constexpr uint64_t kWritebackBytes = 8u << 20;
  void StartWriteback() {
    unsynced_ = 0;
#ifdef SYNC_FILE_RANGE_WRITE
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    if (!flushing_) flushing_ = std::make_shared<FlushBehind::Flushing>();
    FlushBehind::Get().Start(fd_, flushing_);
  }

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
  uint64_t unsynced_ = 0;  // bytes written since the write-out was last started
  std::shared_ptr<FlushBehind::Flushing> flushing_;  // once a flush has been handed over
};

class PosixEnv final : public Env {
 public:
  bool ConcurrentFiles() const override { return true; }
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
    const int held = LateCloser::HoldIfLarge(path);
    if (::unlink(path.c_str()) != 0) {
      const int err = errno;
      if (held >= 0) ::close(held);
      return PosixError("cannot delete", path, err);
    }
    LateCloser::Get().Close(held);
    return Status::OK();
  }

  Status RemoveDir(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return PosixError("cannot remove folder", path, errno);
    return Status::OK();
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    const int held = LateCloser::HoldIfLarge(to);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const int err = errno;
      if (held >= 0) ::close(held);
      return PosixError("cannot rename " + from + " to", to, err);
    }
    LateCloser::Get().Close(held);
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

  Result<uint64_t> FreeSpace(const std::string& path) override {
    struct statvfs s;
    if (::statvfs(path.c_str(), &s) != 0 && ::statvfs(DirName(path).c_str(), &s) != 0)
      return PosixError("cannot tell the free space of the disk of", path, errno);
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
  }
};

}  // namespace

DataSyncCall ReplaceDataSyncForTest(DataSyncCall call) { return g_data_sync.exchange(call); }

Env* Env::Default() {
  static PosixEnv env;
  return &env;
}

}  // namespace platform

#endif  // !_WIN32
