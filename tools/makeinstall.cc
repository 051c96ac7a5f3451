// makeinstall: writes a sample installation (a workstation and its shared
// data directory as host folders) at a chosen version label, and prints
// the drive mappings that upgradeit needs to find it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/version.h"
#include "sample/sample_installation.h"

// Checks the whole command line before touching the disk, then creates the folder, writes the
// sample and prints the command to run next. Returns 64 for a usage mistake, 1 when the folder or
// the installation cannot be written, and 0 otherwise.
int main(int argc, char** argv) {
  CLI::App app("Writes a sample KEL workstation installation for trying upgradeit.", "makeinstall");
  app.set_version_flag("--version", std::string("makeinstall ") + platform::kVersion);
  std::string dir;
  sample::SampleOptions o;
  // Parsed as 64 bits and narrowed after the parse; the range limit of 5000000 guarantees that it
  // fits in 32.
  uint64_t records = o.records;
  // --dir is checked after the parse, and stray words are kept for it:
  // otherwise a missing --dir would hide which word was not understood.
  app.add_option("--dir", dir, "Folder to write into (made if missing; required)");
  app.allow_extras();
  app.add_option("--label", o.label, "Version label recorded in pass.version (default 1.05)");
  app.add_option("--records", records, "Rows of the big module tables (default 3)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{5000000}));
  // These zeros do not mean "not given": app.count tells that below, so an explicit --payments 0
  // is honoured.
  uint64_t payments = 0, accounts = 0;
  app.add_option("--payments", payments, "Rows of each of ub_pay and ub_off (default: --records)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{5000000}));
  app.add_option("--accounts", accounts, "Rows of ub_account and xacct (default: --records)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{5000000}));
  app.add_option("--without", o.without_modules, "A module the workstation never had, such as gl (repeatable)");
  app.add_flag("--unc", o.unc, "Put the shared data directory on the share \\\\srv\\kel instead of drive S");
  app.add_flag("--no-tags", [&](int64_t) { o.tags = false; }, "Make no index tags");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for --help and --version; exit prints their text and returns 0. Its
    // various error codes all become 64.
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (!app.remaining().empty()) {
    std::fprintf(stderr, "makeinstall: unknown option or argument %s\nRun with --help for more information.\n",
                 app.remaining().front().c_str());
    return 64;
  }
  if (dir.empty()) {
    std::fprintf(stderr, "makeinstall: --dir is required\nRun with --help for more information.\n");
    return 64;
  }
  // size counts bytes, and a label of exactly 10 passes.
  if (o.label.size() > 10) {
    std::fprintf(stderr, "makeinstall: the label \"%s\" does not fit pass.version (10 characters)\n", o.label.c_str());
    return 64;
  }
  o.records = static_cast<uint32_t>(records);
  if (app.count("--payments") > 0) o.payments = static_cast<uint32_t>(payments);
  if (app.count("--accounts") > 0) o.accounts = static_cast<uint32_t>(accounts);
  o.executable_stand_ins = true;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::filesystem::path abs;
  // Runs only if the folder could be made, so ec still holds the first failure for the message
  // below. Both calls report through ec and not by throwing.
  if (!ec) abs = std::filesystem::absolute(dir, ec);
  if (ec) {
    std::fprintf(stderr, "makeinstall: cannot use the folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  // Normalizing keeps a trailing slash, as in "out/", so the loop below strips it but leaves a
  // bare "/" alone.
  std::string root = abs.lexically_normal().generic_string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  auto sample = sample::WriteSampleInstallation(platform::Env::Default(), root, o);
  if (!sample.ok()) {
    std::fprintf(stderr, "makeinstall: %s\n", sample.status().ToString().c_str());
    return 1;
  }
  std::printf("Workstation at version %s in %s\n", o.label.c_str(), sample->local_root.c_str());
  std::printf("Shared data directory %s in %s\n", sample->ddir.c_str(), sample->shared_root.c_str());
  std::string args;
  // The single quotes keep a mapping with spaces as one argument when the printed command is
  // pasted into a shell.
  for (const std::string& d : sample->drives) args += " --drive '" + d + "'";
  std::printf("Run: upgradeit --batch%s\n", args.c_str());
  for (const std::string& n : sample->notes) std::printf("Note: %s\n", n.c_str());
  return 0;
}
