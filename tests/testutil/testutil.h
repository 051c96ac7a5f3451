// Helpers shared by the tests: scratch folders, the sample tables, running
// programs (the independent readers python3-dbf, python3-dbfread and Perl's
// XBase, the tools, helper processes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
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
// What another process writes to PATH, once DONE takes it; what the file
// held when a minute has gone by otherwise ("" if it never could be read).
// A file can be there before its text is, and under Windows refuse a reader
// for a moment while its writer lets go of it.
std::string AwaitFile(const std::string& path, const std::function<bool(const std::string&)>& done);
// The same for a file that another process writes lines to: done once
// it ends with a whole line.
std::string AwaitLine(const std::string& path);

// Commands go through the system's shell: sh on POSIX, cmd.exe on Windows.
// Quotes one argument for it (and for the program's own parsing of its
// command line on Windows).
std::string ShellQuote(const std::string& s);
// Quotes each argument and joins them with spaces.
std::string Command(const std::vector<std::string>& args);

// Starts a command with its standard output readable from the stream (as
// bytes: Windows programs end their lines with "\r\n"); nullptr when the
// shell cannot be started.
std::FILE* OpenPipe(const std::string& command);
// Waits for the command to end: its exit status, 128 when it died of a
// signal, -1 when it could not be waited for.
int ClosePipe(std::FILE* pipe);
// Whether a command's output is only cmd.exe's complaint that it could not
// start the program (Windows).
bool NotStarted(const std::string& output);
// Runs a command; returns its exit status (as ClosePipe) and sets *out to
// what it printed on standard output, with lines ending in "\n" on both
// systems.
int Run(const std::string& command, std::string* out = nullptr);
// True when a program can be found on PATH.
bool HaveProgram(const std::string& name);
// True when Debian's python3 has the named module (never on Windows, where
// the independent readers are not installed).
bool HavePythonModule(const std::string& module);
// Debian's interpreter, where python3-dbf and python3-dbfread live.
std::string Python();
// True when Perl's XBase is installed (never on Windows).
bool HavePerlXBase();

// Bytes as lower-case hex, two digits each.
std::string Hex(std::string_view bytes);
// `s` without the trailing `fill` bytes.
std::string StripFill(std::string s, char fill);

// Every (key, record) of each of `tags` of a .cdx as Perl's XBase reads
// them, in tag order, in one Perl run: keys as hex with the tag's fill
// (from `fills`) stripped, as Perl hands them out. *ok is false when Perl
// failed.
using HexPairs = std::vector<std::pair<std::string, uint32_t>>;
std::vector<HexPairs> PerlTags(const std::string& cdx, const std::vector<std::string>& tags,
                               const std::vector<char>& fills, bool* ok);
HexPairs PerlPairs(const std::string& cdx, const std::string& tag, char fill, bool* ok);

// Path of a program built next to the tests (tools, launcher); the name
// without ".exe", which is added on Windows.
std::string BuiltProgram(const std::string& name);

}  // namespace testutil

// For a test that can only run on a POSIX system (it forks, uses FIFOs, or
// needs the independent readers): on Windows it is skipped, saying why.
#ifdef _WIN32
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif
