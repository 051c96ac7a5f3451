// Windows processes: CreateProcessW without a shell, and the instance lock
// as a file opened without sharing (the system closes it when the process
// ends, however it ends).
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

Result<InstanceLock> InstanceLock::Acquire(const std::string& folder, const std::string& name) {
  if (!IsValidLockName(name))
    return InvalidArgument("invalid lock name \"" + name +
                           "\": use letters, digits, '.', '_' and '-'");
  std::string path = folder.empty() ? name + ".lock" : folder;
  if (!folder.empty()) {
    char last = folder.back();
    if (last != '\\' && last != '/') path += '\\';
    path += name + ".lock";
  }
  bool ok = true;
  std::wstring wpath = Widen(path, &ok);
  if (!ok) return InvalidArgument("invalid lock folder " + folder);
  // No sharing at all: a second opener, in this process or another, gets a
  // sharing violation until our handle is closed.
  HANDLE h = ::CreateFileW(wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
      return InUse(name + " is already running (another process holds " + path + ")");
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

void InstanceLock::Release() {
  if (handle_ == kNone) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace platform

#endif  // _WIN32
