// Windows processes: CreateProcessW without a shell, and the instance lock
// as a file opened without sharing and removed on close (the system closes
// it when the process ends, however it ends).
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/process.h"
#include "platform/text_win32.h"

namespace platform {
namespace {

using win32::SystemMessage;

// The tool's text as a wide string; *ok false when it is not UTF-8.
std::wstring Widen(const std::string& s, bool* ok) {
  std::wstring w;
  *ok = win32::Widen(s, &w);
  return w;
}

// The system's reason a program cannot be started, as a status.
Status StartFailure(const std::string& program, DWORD err) {
  std::string msg = "cannot start " + program + ": " + SystemMessage(err);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return NotFound(msg);
  return IoError(msg);
}

bool IsAbsolute(const std::string& p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() >= 3 && p[1] == ':' && sep(p[2]) &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    return true;
  return p.size() >= 2 && sep(p[0]) && sep(p[1]);
}

// Quotes one argument so that the C run time's parser (CommandLineToArgvW
// rules) gives it back unchanged: backslashes count only before a quote.
void AppendQuoted(std::wstring* cmd, const std::wstring& arg) {
  if (!cmd->empty()) cmd->push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd->append(arg);
    return;
  }
  cmd->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      cmd->append(backslashes * 2 + 1, L'\\');
    } else {
      cmd->append(backslashes, L'\\');
    }
    backslashes = 0;
    cmd->push_back(c);
  }
  cmd->append(backslashes * 2, L'\\');
  cmd->push_back(L'"');
}

}  // namespace

Status StartProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& working_dir) {
  if (!IsAbsolute(program))
    return InvalidArgument("cannot start \"" + program + "\": the path is not absolute");
  bool ok = true;
  std::wstring wprogram = Widen(program, &ok);
  if (!ok || wprogram.find(L'\0') != std::wstring::npos)
    return InvalidArgument("cannot start " + program + ": the path is not valid text");
  DWORD attrs = ::GetFileAttributesW(wprogram.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return StartFailure(program, ::GetLastError());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY)
    return InvalidArgument("cannot start " + program + ": not a file");

  std::wstring cmd;
  AppendQuoted(&cmd, wprogram);
  for (const std::string& a : args) {
    std::wstring w = Widen(a, &ok);
    if (!ok || w.find(L'\0') != std::wstring::npos)
      return InvalidArgument("cannot start " + program + ": an argument is not valid text");
    AppendQuoted(&cmd, w);
  }
  std::wstring wdir;
  if (!working_dir.empty()) {
    wdir = Widen(working_dir, &ok);
    if (!ok) return InvalidArgument("cannot start " + program + ": the folder is not valid text");
    // CreateProcessW would only say "invalid directory name".
    DWORD dir_attrs = ::GetFileAttributesW(wdir.c_str());
    if (dir_attrs == INVALID_FILE_ATTRIBUTES || !(dir_attrs & FILE_ATTRIBUTE_DIRECTORY))
      return NotFound("cannot start " + program + ": cannot change to folder " + working_dir +
                      ": no such folder");
  }

  STARTUPINFOW si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  // The application name is given, so the system does not search for the
  // program or read it out of the command line; no handles are inherited.
  BOOL started = ::CreateProcessW(wprogram.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0,
                                  nullptr, wdir.empty() ? nullptr : wdir.c_str(), &si, &pi);
  if (!started) return StartFailure(program, ::GetLastError());
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return Status::OK();
}

Status MakeExecutable(const std::string& path) {
  bool ok = true;
  std::wstring wpath = Widen(path, &ok);
  if (!ok) return InvalidArgument("cannot use " + path + ": the path is not valid text");
  DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return NotFound("cannot find " + path);
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return InvalidArgument(path + " is a folder, not a program");
  return Status::OK();  // Windows runs a program by its name
}

namespace {

std::string LockPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') path += '\\';
  return path + name + ".lock";
}

}  // namespace

Result<InstanceLock> InstanceLock::Acquire(const std::string& folder, const std::string& name) {
  RETURN_IF_ERROR(CheckLockName(name));
  std::string path = LockPath(folder, name);
  bool ok = true;
  std::wstring wpath = Widen(path, &ok);
  if (!ok) return InvalidArgument("invalid lock folder " + folder);
  // No sharing at all: a second opener, in this process or another, gets a
  // sharing violation until our handle is closed. Ours being the only
  // handle, closing it removes the file, however the process ends; and no
  // one can hold a file that is no longer there.
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD err = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    h = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    err = ::GetLastError();
    // Access is refused to a file on its way out (its holder has just let
    // go): that is over in a moment.
    if (err != ERROR_ACCESS_DENIED) break;
    ::Sleep(1);
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return LockInUse(name, path);
    std::string msg = "cannot make the lock file " + path + ": " + SystemMessage(err);
    if (err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND) return NotFound(msg);
    return IoError(msg);
  }
  // The holder's number, for whoever looks; the lock does not depend on it.
  std::string pid = std::to_string(::GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  if (::SetEndOfFile(h)) ::WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  return InstanceLock(reinterpret_cast<intptr_t>(h), std::move(path));
}

Status InstanceLock::Probe(const std::string& folder, const std::string& name) {
  RETURN_IF_ERROR(CheckLockName(name));
  const std::string path = LockPath(folder, name);
  bool ok = true;
  std::wstring wpath = Widen(path, &ok);
  if (!ok) return InvalidArgument("invalid lock folder " + folder);
  // The file is there only while held, or when a crash of an older copy,
  // which kept its file, left it; only then does this open succeed.
  HANDLE h = ::CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return Status::OK();
  }
  DWORD err = ::GetLastError();
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return LockInUse(name, path);
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_ACCESS_DENIED)
    return Status::OK();  // none, or one on its way out
  return IoError("cannot look at the lock file " + path + ": " + SystemMessage(err));
}

void InstanceLock::Release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // removes the file
  handle_ = kNone;
}

}  // namespace platform

#endif  // _WIN32
