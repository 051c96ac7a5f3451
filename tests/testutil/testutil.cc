#include "testutil/testutil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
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

void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

int Run(const std::string& command, std::string* out) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = ::pclose(p);
  if (out) *out = text;
  if (rc == -1) return -1;
#ifdef _WIN32
  return rc;
#else
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
#endif
}

bool HaveProgram(const std::string& name) {
  return Run("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool HavePythonModule(const std::string& module) {
  return Run(Python() + " -c 'import " + module + "' >/dev/null 2>&1") == 0;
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

std::string BuiltProgram(const std::string& name) {
  for (const char* sub : {"/tools/", "/tests/", "/"}) {
    std::string p = std::string(UPG_BINARY_DIR) + sub + name;
    if (fs::exists(p)) return p;
  }
  return std::string(UPG_BINARY_DIR) + "/tools/" + name;
}

}  // namespace testutil
