/*
 * Sets up a sample installation, in memory or on disk, runs the upgrade steps over it and reads
 * the result back for the tests. The constructor writes the sample, builds the drive map and
 * registers the steps, so it must succeed before a run means anything. Tables are named as the
 * installation names them and turned into host paths on each access. Each read or edit opens the
 * table afresh and lets it go again, so no table stays open here between calls. Problems are
 * reported as test failures, and the readers then hand back a fallback such as an empty list.
 */
#include "harness.h"

#include <cstdio>

#include "platform/env.h"
#include "qckstart/ladder.h"
#include "steps/catalogue.h"
#include "store/control_tables.h"
#include "xbase/base/value_text.h"
#include "xbase/restructure.h"

namespace steps_test {

using platform::Status;

namespace {

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again. The pattern must not be empty, or the loop would not end.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// A constructor cannot use the ASSERT macros, which return, so each failure is recorded with
// EXPECT and the setup goes on with what it has.
Harness::Harness(Install setup) {
  if (setup.on_disk) {
    temp_ = std::make_unique<testutil::TempDir>();
    env_ = platform::Env::Default();
    dir_ = temp_->path();
  } else {
    // An environment passed in is only pointed to, so it must outlive the harness. It is ignored
    // for an installation on disk.
    env_ = setup.env != nullptr ? setup.env : &context_.mem();
    dir_ = setup.dir;
    EXPECT_TRUE(env_->MakeDir(dir_).ok());
  }
  auto s = sample::WriteSampleInstallation(env_, dir_, setup.sample);
  EXPECT_TRUE(s.ok()) << s.status().ToString();
  if (s.ok()) sample_ = *s;
  EXPECT_TRUE(sample_.notes.empty()) << sample_.notes.front();
  std::vector<std::string> drives = sample_.drives;
  for (const std::string& d : setup.drives) {
    const std::string root = d.substr(0, d.find('='));
    // A drive given by the test replaces the sample's mapping of the same root, whatever the case:
    // "s:={dir}/x" removes an existing "S:=..." before it is added with the folder filled in.
    std::erase_if(drives,
                  [&](const std::string& m) { return platform::EqualsIgnoreCase(m.substr(0, m.find('=')), root); });
    drives.push_back(Replace(d, "{dir}", dir_));
  }
  auto map = store::DriveMap::FromMappings(drives, setup.current_drive);
  EXPECT_TRUE(map.ok()) << map.status().ToString();
  context_.step_pause = std::chrono::milliseconds(0);
  context_.Attach(env_, map.ok() ? *map : store::DriveMap());
  context_.ws->set_ddir(sample_.ddir);
  Status st = steps::RegisterSteps(&context_.steps);
  EXPECT_TRUE(st.ok()) << st.ToString();
}

void Harness::Close() { ASSERT_TRUE(context_.session->CloseAll().ok()); }

void Harness::Restart() { context_.Restart(); }

void Harness::Run() { context_.Run(); }

// Runs the first rung whose label matches exactly, without the rungs before it; a step that relies
// on their work needs it prepared by the test.
void Harness::RunStep(const std::string& label) {
  context_.OpenLikeInit();
  for (const qckstart::Rung& r : qckstart::Ladder::Get().rungs()) {
    if (r.label == label) {
      context_.window->RunStep(r);
      return;
    }
  }
  ADD_FAILURE() << label << " is no label of the ladder";
}

std::string Harness::Host(const std::string& name) const {
  auto h = context_.ws->HostPath(name);
  EXPECT_TRUE(h.ok()) << h.status().ToString();
  return h.ok() ? *h : std::string();
}

std::string Harness::HostTable(const std::string& name) const {
  auto h = context_.ws->HostTable(name);
  EXPECT_TRUE(h.ok()) << h.status().ToString();
  return h.ok() ? *h : std::string();
}

// A lookup that fails counts as absent and records no test failure, unlike the path helpers above.
bool Harness::FileExists(const std::string& name) const {
  auto r = context_.ws->files().FileExists(name);
  return r.ok() && *r;
}

bool Harness::FolderExists(const std::string& name) const {
  auto r = context_.ws->files().DirExists(name);
  return r.ok() && *r;
}

std::string Harness::ReadFile(const std::string& name) const {
  std::string out;
  Status st = platform::ReadFileToString(env_, Host(name), &out);
  EXPECT_TRUE(st.ok()) << st.ToString();
  return out;
}

void Harness::WriteFile(const std::string& name, const std::string& bytes) {
  Status st = platform::WriteFileAtomically(env_, Host(name), bytes);
  ASSERT_TRUE(st.ok()) << st.ToString();
}

void Harness::RemoveFile(const std::string& name) {
  Status st = env_->RemoveFile(Host(name));
  ASSERT_TRUE(st.ok()) << name << ": " << st.ToString();
}

// Parents come first: with only /a there, /a/b/c makes /a/b and then /a/b/c. The recursion ends at
// a folder that exists or at an empty path.
void Harness::MakeHostFolders(const std::string& host) {
  if (host.empty() || env_->DirExists(host)) return;
  MakeHostFolders(platform::DirName(host));
  platform::Status st = env_->MakeDir(host);
  ASSERT_TRUE(st.ok() || env_->DirExists(host)) << host << ": " << st.ToString();
}

std::unique_ptr<xbase::Table> Harness::Open(const std::string& table, bool with_deleted) const {
  xbase::OpenOptions o;
  o.read_only = true;
  o.skip_deleted = !with_deleted;
  auto t = xbase::Table::Open(env_, HostTable(table), o);
  EXPECT_TRUE(t.ok()) << table << ": " << t.status().ToString();
  return t.ok() ? std::move(t).value() : nullptr;
}

// Gives each field as lower-case name and type, such as "pa_dt T", with the length for C and
// length and decimals for N. System fields are left out, so positions count visible fields only.
std::vector<std::string> Harness::Fields(const std::string& table) const {
  std::vector<std::string> out;
  auto t = Open(table);
  if (!t) return out;
  for (const xbase::FieldDesc& f : t->header().fields) {
    if (f.is_system()) continue;
    std::string s = platform::AsciiLower(f.name) + " " + f.type;
    if (f.type == 'C') s += "(" + std::to_string(f.length) + ")";
    if (f.type == 'N') s += "(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
    out.push_back(s);
  }
  return out;
}

// The text before the colon is the tag name, which the Perl test cuts off to look up the tag. The
// list is empty for a table without an index, and also when the table cannot be opened.
std::vector<std::string> Harness::Tags(const std::string& table) const {
  std::vector<std::string> out;
  auto t = Open(table);
  if (!t || t->index() == nullptr) return out;
  for (const xbase::TagInfo& tag : t->index()->tags()) out.push_back(platform::AsciiLower(tag.name) + ": " + tag.key_expr);
  return out;
}

// Goes by record number, not by index order, so element i belongs to record i + 1 and lines up
// with the deleted marks.
std::vector<xbase::Value> Harness::Column(const std::string& table, const std::string& field) const {
  std::vector<xbase::Value> out;
  auto t = Open(table);
  if (!t) return out;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    EXPECT_TRUE(t->Go(r).ok());
    auto v = t->Get(field);
    EXPECT_TRUE(v.ok()) << table << "." << field << ": " << v.status().ToString();
    // A value that cannot be read still takes its place as null, which keeps later records at
    // their positions.
    out.push_back(v.ok() ? *v : xbase::Value::Null());
  }
  return out;
}

std::vector<bool> Harness::DeletedMarks(const std::string& table) const {
  std::vector<bool> out;
  auto t = Open(table);
  if (!t) return out;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    EXPECT_TRUE(t->Go(r).ok());
    out.push_back(t->deleted());
  }
  return out;
}

// Deleted records count too. A table that cannot be opened gives 0, but the open has already
// recorded a failure.
uint32_t Harness::RecordCount(const std::string& table) const {
  auto t = Open(table);
  return t ? t->record_count() : 0;
}

std::string Harness::PassVersion() const {
  auto v = Column(Local("data\\pass"), "version");
  return v.empty() ? "<no record>" : Text(v.front());
}

namespace {

std::unique_ptr<xbase::Table> OpenExclusive(platform::Env* env, const std::string& host) {
  xbase::OpenOptions o;
  o.mode = xbase::OpenMode::kExclusive;
  o.skip_deleted = false;
  auto t = xbase::Table::Open(env, host, o);
  EXPECT_TRUE(t.ok()) << host << ": " << t.status().ToString();
  return t.ok() ? std::move(t).value() : nullptr;
}

}  // namespace

// Fields not named stay blank. The first field that cannot be written ends the call, leaving the
// later ones unset.
void Harness::Append(const std::string& table, const std::map<std::string, xbase::Value>& values, bool deleted) {
  auto t = OpenExclusive(env_, HostTable(table));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->AppendBlank().ok());
  for (const auto& [field, v] : values) {
    Status st = t->Put(field, v);
    ASSERT_TRUE(st.ok()) << table << "." << field << ": " << st.ToString();
  }
  if (deleted) {
    ASSERT_TRUE(t->Delete().ok());
  }
  ASSERT_TRUE(t->Close().ok());
}

void Harness::Put(const std::string& table, uint32_t recno, const std::string& field, const xbase::Value& value) {
  auto t = OpenExclusive(env_, HostTable(table));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->Go(recno).ok());
  Status st = t->Put(field, value);
  ASSERT_TRUE(st.ok()) << table << "." << field << ": " << st.ToString();
  ASSERT_TRUE(t->Close().ok());
}

void Harness::Zap(const std::string& table) {
  auto t = OpenExclusive(env_, HostTable(table));
  ASSERT_NE(t, nullptr);
  // The call is given the owning pointer itself and can put another table object in it, so the
  // close must go through the pointer afterwards.
  ASSERT_TRUE(xbase::ZapTable(&t).ok());
  ASSERT_TRUE(t->Close().ok());
}

std::string Harness::DescribeFailures() const {
  std::string out;
  for (const ui::Failure& f : failures()) out += "\n  " + ui::DescribeFailure(f);
  return out;
}

std::vector<std::string> Harness::FailureLabels() const {
  std::vector<std::string> out;
  for (const ui::Failure& f : failures()) out.push_back(f.label);
  return out;
}

std::vector<std::string> Harness::Messages(const std::string& prefix) const {
  return context_.MessagesStartingWith(prefix);
}

// Gives values one text form, so that columns can be compared with each other and with literals in
// the tests.
std::string Text(const xbase::Value& v) {
  char buf[64];
  switch (v.type) {
    case xbase::ValueType::kNull: return "<null>";
    case xbase::ValueType::kChar: {
      // Character fields are padded to their width; without this trim a short value would not
      // equal its literal. Leading blanks stay.
      std::string s = v.text;
      while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
      return s;
    }
    case xbase::ValueType::kNumber:
    // Six significant digits at most and no trailing zeros: 12.50 gives "12.5".
    case xbase::ValueType::kCurrency: std::snprintf(buf, sizeof buf, "%g", v.AsDouble()); return buf;
    case xbase::ValueType::kLogical: return v.logical ? "T" : "F";
    case xbase::ValueType::kDate: return v.day == 0 ? "" : xbase::Dtos(v.day);
    case xbase::ValueType::kDateTime: {
      // Day 0 is the empty datetime, whatever its time part holds.
      if (v.day == 0) return "";
      // The time is milliseconds since midnight: 47109000 gives 13 hours, 785 % 60 = 5 minutes and
      // 47109 % 60 = 9 seconds, so " 13:05:09". Fractions of a second are dropped.
      std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", v.ms / 3600000, v.ms / 60000 % 60, v.ms / 1000 % 60);
      return xbase::Dtos(v.day) + buf;
    }
  }
  return "?";
}

bool HavePythonDbf() {
#ifdef _WIN32
  return false;
#else
  return testutil::HavePythonModule("dbf");
#endif
}

bool HavePerlXBase() {
#ifdef _WIN32
  return false;
#else
  // Both are needed, as the Perl test also runs index_dump as a command of its own.
  return testutil::HaveProgram("index_dump") && testutil::HavePerlXBase();
#endif
}

}  // namespace steps_test
