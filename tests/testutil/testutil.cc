#include "testutil/testutil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#undef CopyFile  // ours, not the system's macro
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("upg-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p.generic_string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string SamplesDir() { return std::string(UPG_TEST_DATA_DIR) + "/samples"; }

std::vector<std::string> SampleTables() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(SamplesDir())) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".dbf") out.push_back(e.path().stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> SampleFiles(const std::string& table) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(SamplesDir())) {
    if (e.path().stem().string() == table) out.push_back(e.path().generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string CopySample(const std::string& table, const std::string& dir) {
  std::string dbf;
  for (const std::string& f : SampleFiles(table)) {
    fs::path to = fs::path(dir) / fs::path(f).filename();
    fs::copy_file(f, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    std::string ext = to.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == ".dbf") dbf = to.generic_string();
  }
  return dbf;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << data;
}

std::string AwaitFile(const std::string& path, const std::function<bool(const std::string&)>& done) {
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      text = ss.str();
      if (done(text)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

std::string AwaitLine(const std::string& path) {
  return AwaitFile(path, [](const std::string& text) { return !text.empty() && text.back() == '\n'; });
}

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

bool NotStarted(const std::string& output) {
  return output.find("internal or external command") != std::string::npos;
}

#ifdef _WIN32

// cmd.exe /c takes the line after it apart by its own rules: when it
// starts with a quote it drops that quote and the last one on the line, so
// the whole command gets one more pair that is there only to be dropped.
std::FILE* OpenPipe(const std::string& command) {
  return ::_popen(("\"" + command + "\"").c_str(), "rb");
}

int ClosePipe(std::FILE* pipe) { return ::_pclose(pipe); }

namespace {

// What cmd.exe exits with when it cannot start the program it was given.
constexpr int kCannotLaunch = 9009;

// Run's command through cmd.exe as _popen starts it, waited for with the
// system's own calls: under Wine at many tests at once, _pclose now and
// then returned -1 for a command that had ended. *launched tells whether
// anything ran at all.
int RunCaptured(const std::string& command, std::string* text, bool* launched) {
  *launched = false;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end;
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  std::string line = "cmd.exe /c \"" + command + "\"";
  PROCESS_INFORMATION pi{};
  const BOOL started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(write_end);
  if (!started) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(read_end);
    std::fprintf(stderr, "testutil::Run: cmd.exe did not start (error %lu)\n", static_cast<unsigned long>(error));
    return -1;
  }
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) text->append(buf, n);
  ::CloseHandle(read_end);
  DWORD code = 0;
  const bool ended = ::WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                     ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  // With "2>&1" the complaint of cmd.exe is all the text there is.
  const bool refused = code == kCannotLaunch && (text->empty() || NotStarted(*text));
  *launched = !(ended && refused);
  return ended ? static_cast<int>(code) : -1;
}

// Under Wine at many tests at once, a start of a program now and then fails
// for no reason of its own (CreateProcess: error 1359, an internal error;
// cmd.exe: "Can't recognize ..."); nothing ran, so the command is given
// again.
int RunCapturedRetrying(const std::string& command, std::string* text) {
  int rc = -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) {
      std::fprintf(stderr, "testutil::Run: the command did not start; again: %s\n", command.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool launched = false;
    text->clear();
    rc = RunCaptured(command, text, &launched);
    if (launched) break;
  }
  return rc;
}

}  // namespace

// Quoted as the C run time's parser of a command line reads it back
// (backslashes count only before a quote). cmd.exe leaves the inside of
// quotes alone, except '%' and a quote within the argument (which ends its
// quoting): no test passes those to a command.
std::string ShellQuote(const std::string& s) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ';')) {
    if (dir.empty()) continue;
    for (const char* ext : {"", ".exe", ".com", ".bat", ".cmd"}) {
      std::error_code ec;
      if (fs::is_regular_file(fs::path(dir) / (name + ext), ec)) return true;
    }
  }
  return false;
}

std::string Python() { return "python3"; }

bool HavePythonModule(const std::string&) { return false; }

bool HavePerlXBase() { return false; }

#else  // POSIX

std::FILE* OpenPipe(const std::string& command) { return ::popen(command.c_str(), "r"); }

int ClosePipe(std::FILE* pipe) {
  int rc = ::pclose(pipe);
  if (rc == -1) return -1;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool HaveProgram(const std::string& name) {
  return Run("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool HavePythonModule(const std::string& module) {
  return Run(Python() + " -c 'import " + module + "' >/dev/null 2>&1") == 0;
}

bool HavePerlXBase() { return Run("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0; }

#endif

std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string StripFill(std::string s, char fill) {
  while (!s.empty() && s.back() == fill) s.pop_back();
  return s;
}

std::vector<HexPairs> PerlTags(const std::string& cdx, const std::vector<std::string>& tags,
                               const std::vector<char>& fills, bool* ok) {
  std::string script =
      "my $f = shift; for my $t (@ARGV) { print \"#\\n\"; my $i = XBase::Index->new($f, tag => $t, "
      "type => 'char') or die XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = "
      "$i->fetch) { print unpack('H*', $k), ' ', $v, \"\\n\" } }";
  std::string cmd = "perl -MXBase::Index -e " + ShellQuote(script) + " " + ShellQuote(cdx);
  for (const std::string& t : tags) cmd += " " + ShellQuote(t);
  std::string out;
  *ok = Run(cmd + " 2>/dev/null", &out) == 0;
  std::vector<HexPairs> result;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "#") {
      result.emplace_back();
      continue;
    }
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos || result.empty()) {
      *ok = false;
      break;
    }
    std::string hex = line.substr(0, sp);
    std::string fill_hex = Hex(std::string(1, fills[result.size() - 1]));
    while (hex.size() >= 2 && hex.compare(hex.size() - 2, 2, fill_hex) == 0) hex.resize(hex.size() - 2);
    result.back().emplace_back(hex, static_cast<uint32_t>(std::stoul(line.substr(sp + 1))));
  }
  if (result.size() != tags.size()) *ok = false;
  result.resize(tags.size());
  return result;
}

HexPairs PerlPairs(const std::string& cdx, const std::string& tag, char fill, bool* ok) {
  return PerlTags(cdx, {tag}, {fill}, ok)[0];
}

std::string Command(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty()) out += ' ';
    out += ShellQuote(a);
  }
  return out;
}

int Run(const std::string& command, std::string* out) {
  std::string text;
#ifdef _WIN32
  const int rc = RunCapturedRetrying(command, &text);
  // The programs' text-mode output ends lines with "\r\n".
  size_t w = 0;
  for (size_t r = 0; r < text.size(); ++r)
    if (!(text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n')) text[w++] = text[r];
  text.resize(w);
#else
  std::FILE* p = OpenPipe(command);
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int rc = ClosePipe(p);
#endif
  if (out) *out = text;
  return rc;
}

std::string BuiltProgram(const std::string& name) {
#ifdef _WIN32
  const std::string file = name + ".exe";
#else
  const std::string& file = name;
#endif
  for (const char* sub : {"tools", "tests", ""}) {
    fs::path p = fs::path(UPG_BINARY_DIR) / sub / file;
    if (fs::exists(p)) return p.make_preferred().string();
  }
  return (fs::path(UPG_BINARY_DIR) / "tools" / file).make_preferred().string();
}

}  // namespace testutil
