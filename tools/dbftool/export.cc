#include "tools/dbftool/common.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/env.h"
#include "tools/dbftool/output.h"
#include "xbase/base/codepage.h"

namespace dbftool {

namespace {

// Written through a temporary sibling, synced, then renamed into place,
// a block at a time so that a large table needs no more memory than that.
class AtomicWriter {
 public:
  Status Open(const std::string& path) {
    path_ = path;
    tmp_ = path + ".tmp~";
    return env_->CreateFile(tmp_, &file_);
  }
  Status Append(const std::string& text) {
    buf_ += text;
    return buf_.size() >= (1u << 20) ? Drain() : Status::OK();
  }
  Status Commit() {
    Status st = Drain();
    if (st.ok()) st = file_->Sync();
    file_.reset();
    if (st.ok()) st = env_->RenameFile(tmp_, path_);
    if (!st.ok()) {
      // The handle is gone, so the destructor would no longer tidy up.
      env_->RemoveFile(tmp_).IgnoreError();
      return st;
    }
    return env_->SyncDir(platform::DirName(path_));
  }
  ~AtomicWriter() {
    if (!file_) return;
    file_.reset();
    env_->RemoveFile(tmp_).IgnoreError();
  }

 private:
  Status Drain() {
    Status st = file_->WriteAt(written_, buf_.data(), buf_.size());
    written_ += buf_.size();
    buf_.clear();
    return st;
  }
  platform::Env* env_ = platform::Env::Default();
  std::string path_, tmp_, buf_;
  std::unique_ptr<platform::File> file_;
  uint64_t written_ = 0;
};

// CSV as RFC 4180 has it: a header row of field names, CRLF line ends,
// UTF-8 text, numbers as the fields hold them, null and blank as empty.
int ExportCsv(const std::string& path, const std::string& csv, bool with_deleted) {
  Status st;
  auto t = OpenForReading(path, &st, false);
  if (!t) return Fail(st);
  const xbase::DbfHeader& h = t->header();
  int cp = t->codepage();
  std::vector<int> fields;
  st = SelectFields(h, {}, &fields);
  if (!st.ok()) return Fail(st);
  // The file goes in through a rename, which would put it in the place of
  // a device, a pipe or a link named there instead of writing to them.
  std::error_code ec;
  const std::filesystem::file_status kind = std::filesystem::symlink_status(std::u8string(csv.begin(), csv.end()), ec);
  if (!ec && kind.type() != std::filesystem::file_type::regular && kind.type() != std::filesystem::file_type::not_found)
    return Fail(platform::InvalidArgument(csv + " is not a plain file; export writes a file of its own (give a new "
                                          "name, or the name of a CSV file to replace)"));
  AtomicWriter out;
  st = out.Open(csv);
  if (!st.ok()) return Fail(st);
  std::string line;
  for (size_t k = 0; k < fields.size(); ++k)
    line += (k ? "," : "") + CsvField(xbase::ToUtf8(h.fields[fields[k]].name, cp));
  line += "\r\n";
  st = out.Append(line);
  std::string rec;
  for (uint32_t r = 1; st.ok() && r <= h.record_count; ++r) {
    st = t->ReadRecord(r, &rec);
    if (!st.ok()) break;
    xbase::RecordView v{&h, rec, t->memo(), r};
    if (v.deleted() && !with_deleted) continue;
    line.clear();
    for (size_t k = 0; k < fields.size(); ++k) {
      auto value = FieldValue(v, fields[k], cp);
      if (!value.ok()) return Fail(value.status().WithContext("record " + std::to_string(r)));
      line += (k ? "," : "") + CsvField(value->display);
    }
    line += "\r\n";
    st = out.Append(line);
  }
  if (st.ok()) st = out.Commit();
  if (!st.ok()) return Fail(st);
  return 0;
}

}  // namespace

void AddExportCommands(CLI::App& app, Commands* out) {
  struct Args {
    std::string table, csv;
    bool deleted = false;
  };
  auto a = std::make_shared<Args>();
  CLI::App* c = AddTableCommand(app, "export", "Write the records of a table to a CSV file (UTF-8)", &a->table);
  c->add_option("--csv", a->csv, "the CSV file to write")->required();
  c->add_flag("--deleted", a->deleted, "include records marked deleted");
  out->push_back({c, [a] { return ExportCsv(a->table, a->csv, a->deleted); }});
}

}  // namespace dbftool
