// Windows file system. Share modes are the share mode of CreateFileW:
// shared opens grant read and write sharing to others, exclusive ones grant
// none, and neither grants delete sharing, so nobody can rename or delete a
// table under a program that has it open. Byte-range locks are LockFileEx
// locks, which Windows attaches to the handle: two opens in one process
// exclude each other, as the POSIX side arranges with OFD locks.
//
// Handles are never inheritable, so a program we start does not keep our
// tables open.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/text_win32.h"

namespace platform {
namespace {

using win32::Narrow;
using win32::SystemMessage;

Status WinError(const std::string& what, const std::string& path, DWORD err) {
  std::string msg = what + " " + path + ": " + SystemMessage(err);
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
      return NotFound(msg);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return InUse(msg);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return AlreadyExists(msg);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return InvalidArgument(msg);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Status::NoRoom(msg);
    default:
      return IoError(msg);
  }
}

// A host path for the wide calls. Paths too long for the classic limit get
// the "\\?\" form, which takes only full paths with backslashes.
Status ToWide(const std::string& path, std::wstring* out) {
  if (path.find('\0') != std::string::npos || !win32::Widen(path, out))
    return InvalidArgument("not a valid file name: " + path);
  std::replace(out->begin(), out->end(), L'/', L'\\');
  if (out->size() < MAX_PATH - 12 || out->rfind(L"\\\\?\\", 0) == 0) return Status::OK();
  DWORD n = ::GetFullPathNameW(out->c_str(), 0, nullptr, nullptr);
  if (n == 0) return WinError("cannot resolve", path, ::GetLastError());
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(out->c_str(), n, full.data(), nullptr);
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0)
    *out = L"\\\\?\\UNC\\" + full.substr(2);
  else
    *out = L"\\\\?\\" + full;
  return Status::OK();
}

// Whether another program holds `path` open in a way that keeps it from
// being renamed or deleted (it did not grant delete sharing).
bool HeldByAnother(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Sets up an OVERLAPPED for a positioned call on a synchronous handle.
OVERLAPPED At(uint64_t offset) {
  OVERLAPPED ov;
  ZeroMemory(&ov, sizeof ov);
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

class WinFile final : public File {
 public:
  WinFile(HANDLE h, std::string path, bool writable)
      : h_(h), path_(std::move(path)), writable_(writable) {}
  ~WinFile() override { ::CloseHandle(h_); }

  Status ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) override {
    size_t done = 0;
    while (done < n) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
      DWORD r = 0;
      OVERLAPPED ov = At(offset + done);
      if (!::ReadFile(h_, static_cast<char*>(buf) + done, want, &r, &ov)) {
        DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF) break;
        return IoFailure("cannot read", err);
      }
      if (r == 0) break;
      done += r;
    }
    *got = done;
    return Status::OK();
  }

  Status WriteAt(uint64_t offset, const void* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
      DWORD w = 0;
      OVERLAPPED ov = At(offset + done);
      if (!::WriteFile(h_, static_cast<const char*>(buf) + done, want, &w, &ov))
        return IoFailure("cannot write", ::GetLastError());
      if (w == 0) return IoError("cannot write " + path_ + ": nothing was written");
      done += w;
    }
    return Status::OK();
  }

  Status Size(uint64_t* size) override {
    LARGE_INTEGER s;
    if (!::GetFileSizeEx(h_, &s)) return WinError("cannot get the size of", path_, ::GetLastError());
    *size = static_cast<uint64_t>(s.QuadPart);
    return Status::OK();
  }

  Status Truncate(uint64_t size) override {
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(h_, FileEndOfFileInfo, &eof, sizeof eof))
      return WinError("cannot truncate", path_, ::GetLastError());
    return Status::OK();
  }

  Status Sync() override {
    // A handle without write access has nothing to flush, and the system
    // refuses the call on it.
    if (!writable_) return Status::OK();
    if (!::FlushFileBuffers(h_)) return WinError("cannot flush", path_, ::GetLastError());
    return Status::OK();
  }

  // Windows refuses a second lock of a range the handle already holds,
  // where POSIX takes it as a no-op; the engine relocks a record it holds,
  // so the exact ranges held are remembered.
  Status Lock(uint64_t offset, uint64_t length) override {
    if (Held(offset, length) != held_.end()) return Status::OK();
    OVERLAPPED ov = At(offset);
    if (!::LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                      static_cast<DWORD>(length & 0xFFFFFFFFu), static_cast<DWORD>(length >> 32), &ov)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_LOCK_VIOLATION) {
        if (OverlapsHeld(offset, length))
          return Status::Error(ErrorCode::kInternal,
                               path_ + ": a lock overlaps one this program already holds");
        return Status::Error(ErrorCode::kLocked, path_ + ": record or header is locked by another user");
      }
      return WinError("cannot lock", path_, err);
    }
    held_.emplace_back(offset, length);
    return Status::OK();
  }

  Status Unlock(uint64_t offset, uint64_t length) override {
    auto it = Held(offset, length);
    if (it == held_.end()) return Status::OK();  // as POSIX: nothing held, nothing to do
    held_.erase(it);
    OVERLAPPED ov = At(offset);
    if (!::UnlockFileEx(h_, 0, static_cast<DWORD>(length & 0xFFFFFFFFu), static_cast<DWORD>(length >> 32), &ov))
      return WinError("cannot unlock", path_, ::GetLastError());
    return Status::OK();
  }

  const std::string& path() const override { return path_; }

 private:
  using Range = std::pair<uint64_t, uint64_t>;
  std::vector<Range>::iterator Held(uint64_t offset, uint64_t length) {
    return std::find(held_.begin(), held_.end(), Range(offset, length));
  }
  bool OverlapsHeld(uint64_t offset, uint64_t length) const {
    for (const Range& r : held_)
      if (offset < r.first + r.second && r.first < offset + length) return true;
    return false;
  }
  // Reads and writes meet the lock of another program only where it locked
  // data bytes (the memo header); that is a lock, not an I/O fault.
  Status IoFailure(const std::string& what, DWORD err) {
    if (err == ERROR_LOCK_VIOLATION)
      return Status::Error(ErrorCode::kLocked, what + " " + path_ + ": another user has locked that part of it");
    return WinError(what, path_, err);
  }

  HANDLE h_;
  std::string path_;
  bool writable_;
  std::vector<Range> held_;
};

class WinEnv final : public Env {
 public:
  bool ConcurrentFiles() const override { return true; }
  Status OpenFile(const std::string& path, Access access, Share share,
                  std::unique_ptr<File>* out) override {
    std::wstring w;
    RETURN_IF_ERROR(ToWide(path, &w));
    DWORD want = access == Access::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD sharing = share == Share::kExclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE h = ::CreateFileW(w.c_str(), want, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return NotFound("file does not exist: " + path);
      if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        return InUse("file is in use: " + path + " (another program has it open)");
      if (err == ERROR_ACCESS_DENIED && IsDir(w)) return NotFound("not a file: " + path);
      return WinError("cannot open", path, err);
    }
    *out = std::make_unique<WinFile>(h, path, access == Access::kReadWrite);
    return Status::OK();
  }

  Status CreateFile(const std::string& path, std::unique_ptr<File>* out) override {
    // Open (or make) the file without sharing and only then empty it: when
    // another program holds it, the open is refused and its data stays.
    std::wstring w;
    RETURN_IF_ERROR(ToWide(path, &w));
    HANDLE h = ::CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
        return InUse("file is in use: " + path + " (another program has it open)");
      return WinError("cannot create", path, err);
    }
    auto f = std::make_unique<WinFile>(h, path, true);
    RETURN_IF_ERROR(f->Truncate(0));
    *out = std::move(f);
    return Status::OK();
  }

  bool FileExists(const std::string& path) override {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
  }

  bool DirExists(const std::string& path) override {
    DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }

  Status ListDir(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    std::wstring w;
    RETURN_IF_ERROR(ToWide(dir.empty() ? "." : dir, &w));
    if (!w.empty() && w.back() != L'\\') w += L'\\';
    w += L'*';
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = ::GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) return Status::OK();  // an empty drive root
      if (err == ERROR_DIRECTORY) return NotFound("not a folder: " + dir);
      return WinError("cannot list", dir, err);
    }
    do {
      std::string n = Narrow(fd.cFileName);
      if (n != "." && n != "..") names->push_back(n);
    } while (::FindNextFileW(h, &fd));
    DWORD err = ::GetLastError();
    ::FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return WinError("cannot list", dir, err);
    return Status::OK();
  }

  Status MakeDir(const std::string& path) override {
    std::wstring w;
    RETURN_IF_ERROR(ToWide(path, &w));
    if (!::CreateDirectoryW(w.c_str(), nullptr)) return WinError("cannot make folder", path, ::GetLastError());
    return Status::OK();
  }

  Status RemoveFile(const std::string& path) override {
    std::wstring w;
    RETURN_IF_ERROR(ToWide(path, &w));
    if (::DeleteFileW(w.c_str())) return Status::OK();
    DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || (err == ERROR_ACCESS_DENIED && HeldByAnother(w)))
      return InUse("cannot delete " + path + ": another program has it open");
    return WinError("cannot delete", path, err);
  }

  Status RemoveDir(const std::string& path) override {
    std::wstring w;
    RETURN_IF_ERROR(ToWide(path, &w));
    if (!::RemoveDirectoryW(w.c_str())) return WinError("cannot remove folder", path, ::GetLastError());
    return Status::OK();
  }

  Status RenameFile(const std::string& from, const std::string& to) override {
    std::wstring wf, wt;
    RETURN_IF_ERROR(ToWide(from, &wf));
    RETURN_IF_ERROR(ToWide(to, &wt));
    // Write-through: the call returns once the new name is on disk, which
    // is what SyncDir gives on POSIX.
    if (::MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Status::OK();
    DWORD err = ::GetLastError();
    // The system reports a replaced file that is open as a sharing
    // violation or as access denied, depending on the version; find out
    // which file is held to say so.
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED) {
      if (HeldByAnother(wt)) return InUse("cannot replace " + to + ": another program has it open");
      if (HeldByAnother(wf)) return InUse("cannot rename " + from + ": another program has it open");
    }
    return WinError("cannot rename " + from + " to", to, err);
  }

  // NTFS journals its metadata, and Windows gives programs no way to flush
  // a folder; renames are made durable by MOVEFILE_WRITE_THROUGH instead.
  Status SyncDir(const std::string&) override { return Status::OK(); }

  Result<uint64_t> FreeSpace(const std::string& path) override {
    const DWORD a = Attributes(path);
    const std::string dir = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) ? path : DirName(path);
    std::wstring w;
    RETURN_IF_ERROR(ToWide(dir.empty() ? "." : dir, &w));
    if (w.back() != L'\\' && w.back() != L'/') w += L'\\';  // a share's folder must end so
    ULARGE_INTEGER avail;
    if (!::GetDiskFreeSpaceExW(w.c_str(), &avail, nullptr, nullptr))
      return WinError("cannot tell the free space of the disk of", path, ::GetLastError());
    return static_cast<uint64_t>(avail.QuadPart);
  }

 private:
  static DWORD Attributes(const std::string& path) {
    std::wstring w;
    if (!ToWide(path, &w).ok()) return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(w.c_str());
  }
  static bool IsDir(const std::wstring& w) {
    DWORD a = ::GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  }
};

}  // namespace

Env* Env::Default() {
  static WinEnv env;
  return &env;
}

}  // namespace platform

#endif  // _WIN32
