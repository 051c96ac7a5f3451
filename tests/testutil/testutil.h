// Helpers shared by the tests: scratch folders, the sample tables, running
// the independent readers (python3-dbf, python3-dbfread, Perl's XBase).
#pragma once

#include <string>
#include <vector>

namespace testutil {

// A fresh folder below the system's temporary folder, removed (with
// everything in it) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Folder of the tables written by the desktop run time (read-only).
std::string SamplesDir();
// Base names of the sample tables ("books_books"), sorted.
std::vector<std::string> SampleTables();
// The sample's .dbf with its companions as they are named there.
std::vector<std::string> SampleFiles(const std::string& table);
// Copies a sample table with its companions into dir; returns the .dbf path.
std::string CopySample(const std::string& table, const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
void CopyFile(const std::string& from, const std::string& to);

// Runs a command through the shell; returns its exit status and sets *out to
// what it printed on standard output.
int Run(const std::string& command, std::string* out = nullptr);
// True when a program can be found on PATH.
bool HaveProgram(const std::string& name);
// True when Debian's python3 has the named module.
bool HavePythonModule(const std::string& module);
// Debian's interpreter, where python3-dbf and python3-dbfread live.
std::string Python();
// Quotes a text for the shell.
std::string ShellQuote(const std::string& s);

// Path of a program built next to the tests (tools, launcher).
std::string BuiltProgram(const std::string& name);

}  // namespace testutil
