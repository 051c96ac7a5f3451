/*
 * Builds a workstation in two stages: Layout writes the folders, files and tables of the starting
 * label, then Ladder runs the upgrade step bodies over them and stamps the chosen label. Both
 * stages share the Env, the tag switch and a list of planned records by table path. Layout must
 * come first, because it makes the tables and fills that list; in the ladder the Writer is handed
 * to StructureOps as its SampleData and answers from the list. Values come from the record index
 * and the options, with no clock or random source.
 */
#include "sample/sample_installation.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "platform/process.h"
#include "qckstart/error_handler.h"
#include "qckstart/ladder.h"
#include "qckstart/step_registry.h"
#include "sample/absent_folders_env.h"
#include "sample/structure_ops.h"
#include "steps/catalogue.h"
#include "store/control_tables.h"
#include "store/runtime_files.h"
#include "store/workstation.h"
#include "ui/scripted.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"
#include "xbase/session.h"

namespace sample {

using platform::Result;
using platform::Status;

namespace {

struct Tag {
  std::string name;
  std::string key;
};

bool SameName(const std::string& a, const std::string& b) { return platform::EqualsIgnoreCase(a, b); }

// Host paths of one file, whichever separators they were written with.
bool SameHost(std::string a, std::string b) {
  // The copies taken by value are rewritten, so the callers' paths stay as they were.
  std::replace(a.begin(), a.end(), '\\', '/');
  std::replace(b.begin(), b.end(), '\\', '/');
  return SameName(a, b);
}

// Fills `row` for record i, by field name.
using Fill = std::function<void(uint32_t i, std::map<std::string, xbase::Value>* row)>;

// The records the sample holds in a table: how many, the values it gives,
// and every how many one is marked deleted. The other columns the table has
// when they are written hold values made from their types; columns added
// later start blank, unless `fill` gives them a value.
struct Records {
  uint32_t rows = 0;
  Fill fill;
  // Zero marks no record.
  uint32_t deleted_every = 0;
};

Records Rows(uint32_t rows, Fill fill = {}, uint32_t deleted_every = 0) {
  return Records{rows, std::move(fill), deleted_every};
}

// Holds the state of one run. With absent modules env_ points at the Env that absent_ owns, so
// whatever is opened through env_ must not outlive the Writer, and the contents of those folders
// go with it.
class Writer final : public SampleData {
 public:
  Writer(platform::Env* env, const std::string& dir, const SampleOptions& o) : env_(env), o_(o) {
    out_.local_root = dir + "/c/kelmodules";
    if (o.unc) {
      out_.shared_root = dir + "/srv/kel";
      // The ddir text ends in a backslash, while the mapping names the share without one.
      out_.ddir = "\\\\srv\\kel\\";
      out_.drives = {"C=" + dir + "/c", "\\\\srv\\kel=" + dir + "/srv/kel"};
    } else {
      out_.shared_root = dir + "/s/kel";
      out_.ddir = "s:\\kel\\";
      out_.drives = {"C=" + dir + "/c", "S=" + dir + "/s"};
    }
    tags_ = o.tags;
    // A module the workstation never had is built like the others and kept
    // out of `env`: what the ladder does elsewhere does not depend on it.
    if (!o.without_modules.empty()) {
      absent_ = std::make_unique<AbsentFoldersEnv>(env, out_.local_root, o.without_modules);
      env_ = absent_.get();
    }
  }

  Result<SampleInstallation> Write() {
    RETURN_IF_ERROR(Layout());
    RETURN_IF_ERROR(Ladder());
    return out_;
  }

  Status FillTable(xbase::Table* t) override;
  bool GivesColumn(const std::string& host, std::string_view column) const override;
  Status FillColumn(xbase::Table* t, std::string_view column) override;

 private:
  // The workstation and its shared data directory as they stood at 1.05.
  Status Layout();
  // The steps up to the label, through StructureOps, and the label recorded.
  Status Ladder();

  std::string LocalHost(const std::string& rel) const { return Join(out_.local_root, rel); }
  std::string SharedHost(const std::string& rel) const { return Join(out_.shared_root, rel); }
  std::string TableHost(bool shared, const std::string& rel) const {
    return (shared ? SharedHost(rel) : LocalHost(rel)) + ".dbf";
  }
  // Only `rel` is rewritten; `root` is used as it stands. The relative name data\pass becomes
  // root/data/pass, and an empty one gives the root itself.
  static std::string Join(const std::string& root, const std::string& rel) {
    std::string p = rel;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p.empty() ? root : root + "/" + p;
  }
  Status MakeDirs(const std::string& host);
  Status File(const std::string& host, const std::string& data);
  Status Program(const std::string& host, const std::string& which);
  // A table of the 1.05 layout with its records, then its tags.
  Status Table(bool shared, const std::string& rel, const std::vector<std::string>& fields,
               const std::vector<Tag>& tags, Records records = {});
  // The records of a table the ladder makes, for when it does.
  void Later(bool shared, const std::string& rel, Records records) {
    // Only the plan is stored here; FillTable looks it up by path when it is handed the table.
    records_.emplace_back(TableHost(shared, rel), std::move(records));
  }
  // The pointer leads into records_ and is good only until the next entry is added. Layout adds
  // them all, so pointers taken during the ladder hold.
  const Records* RecordsOf(const std::string& host) const;
  Status Append(xbase::Table* t, const Records& r);

  platform::Env* env_;
  std::unique_ptr<AbsentFoldersEnv> absent_;
  SampleOptions o_;
  SampleInstallation out_;
  // Starts as the option and goes to false at the first tag the engine does not support. The
  // ladder passes the same value on to StructureOps.
  bool tags_;
  std::vector<std::pair<std::string, Records>> records_;  // by the host path of the .dbf
};

// Climbs until it meets a folder that exists or an empty name, then makes the missing ones on the
// way back down.
Status Writer::MakeDirs(const std::string& host) {
  if (host.empty() || env_->DirExists(host)) return Status::OK();
  RETURN_IF_ERROR(MakeDirs(platform::DirName(host)));
  Status st = env_->MakeDir(host);
  // A refused MakeDir counts as success when the folder is there all the same.
  if (!st.ok() && !env_->DirExists(host)) return st;
  return Status::OK();
}

Status Writer::File(const std::string& host, const std::string& data) {
  RETURN_IF_ERROR(MakeDirs(platform::DirName(host)));
  return platform::WriteFileAtomically(env_, host, data);
}

Status Writer::Program(const std::string& host, const std::string& which) {
  RETURN_IF_ERROR(File(host, StandInProgram(which)));
  // MakeExecutable gets the host path without env_, so the option needs an Env whose files are on
  // the real file system.
  if (o_.executable_stand_ins) RETURN_IF_ERROR(platform::MakeExecutable(host));
  return Status::OK();
}

// Makes a value that depends only on the field's description and the record index, for columns
// that no fill supplies.
xbase::Value MadeUp(const xbase::FieldDesc& f, uint32_t i) {
  switch (f.type) {
    case 'C': {
      // Up to four characters of the name and the record number, cut to the width. A C(2) field
      // keeps two characters of its name, so there the number is lost and the records are alike.
      std::string s = f.name.substr(0, std::min<size_t>(f.name.size(), 4)) + std::to_string(i + 1);
      return xbase::Value::Char(s.substr(0, f.length));
    }
    case 'N': {
      // The decimals and their point come off the width: N(12,2) leaves 9 whole digits. The cap
      // has one digit fewer than that allows and stops at 100000000, so it fits uint32_t. For
      // N(2,0) the cap is 10, and index 12 gives 2; with one whole digit the cap stays 1 and the
      // whole part is 0.
      int whole = f.length - (f.decimals > 0 ? f.decimals + 1 : 0);
      double cap = 1;
      for (int k = 1; k < whole && k < 9; ++k) cap *= 10;
      double v = static_cast<double>(i % static_cast<uint32_t>(cap)) + (f.decimals > 0 ? 0.25 : 0);
      return xbase::Value::Number(v, f.decimals);
    }
    case 'L': return xbase::Value::Logical(i % 2 == 0);
    // The day never passes 28, so it exists in whichever month it is paired with. Index 30 gives 3
    // July.
    case 'D': return xbase::Value::Date(xbase::JulianDay(2021, 1 + i % 12, 1 + i % 28));
    case 'T': return xbase::Value::DateTime(xbase::JulianDay(2021, 1 + i % 12, 1 + i % 28), 13 * 3600000);
    // Records 1, 4, 7 and so on get a text; the empty ones make Append write no memo.
    case 'M': return xbase::Value::Char(i % 3 == 0 ? "memo text of record " + std::to_string(i + 1) : "");
    // Append leaves a null field as it is in the blank record.
    default: return xbase::Value::Null();
  }
}

// The value `row` gives for `field`, if any.
const xbase::Value* Given(const std::map<std::string, xbase::Value>& row, std::string_view field) {
  // The map orders its names by exact case, so a plain find would miss a column spelt in another
  // case. A null pointer means the column is not given, which differs from a given but empty
  // value.
  auto it = std::find_if(row.begin(), row.end(), [&](const auto& p) { return SameName(p.first, std::string(field)); });
  return it == row.end() ? nullptr : &it->second;
}

// Builds each record as a copy of the blank one and sets its fields, taking the fill's value
// before a made-up one. It walks the table's columns rather than the fill's, so a fill may name
// columns the table does not have yet.
Status Writer::Append(xbase::Table* t, const Records& r) {
  const xbase::DbfHeader& h = t->header();
  const std::string blank = xbase::BlankRecord(h);
  std::map<std::string, xbase::Value> row;
  for (uint32_t i = 0; i < r.rows; ++i) {
    row.clear();
    if (r.fill) r.fill(i, &row);
    std::string rec = blank;
    std::vector<std::pair<int, std::string>> memos;
    for (size_t k = 0; k < h.fields.size(); ++k) {
      const xbase::FieldDesc& f = h.fields[k];
      if (f.is_system()) continue;
      const xbase::Value* given = Given(row, f.name);
      const xbase::Value v = given != nullptr ? *given : MadeUp(f, i);
      if (f.is_memo()) {
        // Memo texts wait until the record has been appended, since Put works on a record of the
        // table and not on the buffer `rec`.
        if (!v.text.empty()) memos.emplace_back(static_cast<int>(k), v.text);
        continue;
      }
      if (v.is_null()) continue;
      RETURN_IF_ERROR(xbase::SetFieldValue(h, static_cast<int>(k), v, &rec).WithContext(t->base_name() + "." + f.name));
    }
    // Every n-th record is marked deleted; a table too small for that has
    // its last one marked.
    const uint32_t n = r.deleted_every;
    // With n = 7, 20 rows get records 7 and 14 marked, and 3 rows get record 3. A table of one row
    // keeps it unmarked.
    if (n > 0 && (i % n == n - 1 || (r.rows > 1 && r.rows < n && i == r.rows - 1))) rec[0] = xbase::kDeletedMark;
    RETURN_IF_ERROR(t->AppendRecord(rec));
    // Put takes no record number, so this relies on the table standing at the record just
    // appended.
    for (const auto& [field, text] : memos) RETURN_IF_ERROR(t->Put(field, xbase::Value::Char(text)));
  }
  return Status::OK();
}

// Creates the table and registers its records, then opens it to append them and add the tags. The
// rows go in first, so each tag is added to a table that already holds its data.
Status Writer::Table(bool shared, const std::string& rel, const std::vector<std::string>& fields,
                     const std::vector<Tag>& tags, Records records) {
  const std::string host = TableHost(shared, rel);
  std::vector<xbase::FieldDesc> descs;
  for (const std::string& f : fields) {
    ASSIGN_OR_RETURN(xbase::FieldDesc d, xbase::ParseFieldSpec(f));
    descs.push_back(d);
  }
  RETURN_IF_ERROR(MakeDirs(platform::DirName(host)));
  RETURN_IF_ERROR(xbase::CreateTable(env_, host, descs).WithContext("sample " + rel));
  // Must be read before `records` is moved from on the next line.
  const bool rows = records.rows > 0;
  // Empty tables are registered too. The entry is kept after the rows are written because the
  // ladder may ask for the values of a column added later.
  records_.emplace_back(host, std::move(records));
  if (!rows && tags.empty()) return Status::OK();

  xbase::OpenOptions oo;
  oo.mode = xbase::OpenMode::kExclusive;
  oo.skip_deleted = false;
  ASSIGN_OR_RETURN(std::unique_ptr<xbase::Table> t, xbase::Table::Open(env_, host, oo));
  RETURN_IF_ERROR(Append(t.get(), records_.back().second).WithContext("sample " + rel));
  for (const Tag& tag : tags) {
    // Once tags_ is off, this and later tables get their rows but no tags.
    if (!tags_) break;
    xbase::TagDefinition def;
    def.name = tag.name;
    def.key_expr = tag.key;
    // AddTag receives the address of the owning pointer and so can replace the table object; a raw
    // pointer taken from `t` earlier must not be used after it.
    Status st = xbase::AddTag(&t, def);
    // An unsupported tag is noted and the sample goes on without tags, while another error ends
    // the run.
    if (st.code() == platform::ErrorCode::kUnsupported) {
      tags_ = false;
      out_.notes.push_back("index tags are not made: " + st.message());
      break;
    }
    RETURN_IF_ERROR(st.WithContext("sample " + rel + " tag " + tag.name));
  }
  return t->Close();
}

const Records* Writer::RecordsOf(const std::string& host) const {
  for (const auto& [path, r] : records_)
    if (SameHost(path, host)) return &r;
  return nullptr;
}

// A table with no planned records is left empty, and that is not an error.
Status Writer::FillTable(xbase::Table* t) {
  const Records* r = RecordsOf(t->path());
  return r == nullptr ? Status::OK() : Append(t, *r);
}

// Tries the fill on the first record only. A column that it sets just for some later records
// counts as not given: pa_time is given, but pa_date, first set at index 11, is not.
bool Writer::GivesColumn(const std::string& host, std::string_view column) const {
  const Records* r = RecordsOf(host);
  if (r == nullptr || !r->fill || r->rows == 0) return false;
  std::map<std::string, xbase::Value> row;
  r->fill(0, &row);
  return Given(row, column) != nullptr;
}

// Pairs record `recno` with fill index recno - 1, so the records must still stand in the order
// Append wrote them. Records beyond the planned rows are left alone, as are those for which the
// fill has no value.
Status Writer::FillColumn(xbase::Table* t, std::string_view column) {
  const Records* r = RecordsOf(t->path());
  if (r == nullptr || !r->fill) return Status::OK();
  std::map<std::string, xbase::Value> row;
  for (uint32_t recno = 1; recno <= t->record_count() && recno <= r->rows; ++recno) {
    row.clear();
    r->fill(recno - 1, &row);
    const xbase::Value* v = Given(row, column);
    if (v == nullptr) continue;
    RETURN_IF_ERROR(t->Go(recno));
    RETURN_IF_ERROR(t->Put(std::string(column), *v));
  }
  return Status::OK();
}

std::string Acct(uint32_t k) {
  // Index 0 gives 00000001. Ten digits, the most a 32-bit number has, still fit the buffer.
  char b[16];
  std::snprintf(b, sizeof b, "%08u", static_cast<unsigned>(k + 1));
  return b;
}

Status Writer::Layout() {
  const uint32_t n = o_.records;
  // The smaller work tables follow `records` only up to 20 rows, so a large sample grows in its
  // main tables alone.
  const uint32_t few = std::min<uint32_t>(n, 20);
  // An explicit 0 is kept and gives empty tables; only an unset option falls back to `records`.
  const uint32_t payments = o_.payments.value_or(n);
  const uint32_t accounts = o_.accounts.value_or(n);
  using xbase::Value;

  for (const char* d : {"data", "upgradeit", "upgradeserver", "graphics", "ap\\data", "ar\\data", "cash\\data",
                        "gl\\data", "inventory\\data", "po\\data", "ub\\data"})
    RETURN_IF_ERROR(MakeDirs(LocalHost(d)));

  // Programs and the payload's files.
  RETURN_IF_ERROR(Program(LocalHost("kel.exe"), "old"));
  RETURN_IF_ERROR(Program(SharedHost("upgradeit\\newexe\\kel.exe"), "new"));
  // Each payload file holds its own base name, so a copy can be traced to its source by its text.
  auto payload = [&](const std::string& rel) {
    return File(SharedHost(rel), "sample " + platform::BaseName(SharedHost(rel)) + "\n");
  };
  std::vector<std::string> runtime(store::kRuntimeLibraryFiles.begin(), store::kRuntimeLibraryFiles.end());
  runtime.push_back(store::kGdiPlusFile);
  for (const std::string& f : runtime) RETURN_IF_ERROR(payload("upgradeit\\newdbf\\" + f));
  for (const char* f : {"upgradeit\\newdbf\\trffc09.ico", "upgradeit\\newdbf\\mlogo.bmp", "upgradeit\\mscomct2.ocx",
                        "upgradeit\\fciv.exe", "upgradeit\\mapping.html", "ub\\laser.wav"})
    RETURN_IF_ERROR(payload(f));

  // Control tables.
  RETURN_IF_ERROR(Table(false, "data\\pass", {"version C(10)", "ws_name C(20)"}, {}, Rows(1, [](uint32_t, auto* r) {
                          (*r)["version"] = Value::Char("1.05");
                          (*r)["ws_name"] = Value::Char("WORKSTATION 1");
                        })));
  // The fills are kept in records_ and called again during the ladder, after Layout has returned.
  // They must therefore capture by value, as with this copy; a reference to a local would dangle.
  const std::string ddir = out_.ddir;
  // The table starts with ddirpath alone. Append passes over multipath and coname, and FillColumn
  // supplies them once a step has added the columns.
  RETURN_IF_ERROR(Table(false, "data\\ddirpath", {"ddirpath C(60)"}, {}, Rows(1, [ddir](uint32_t, auto* r) {
                          (*r)["ddirpath"] = Value::Char(ddir);
                          (*r)["multipath"] = Value::Char("");
                          (*r)["coname"] = Value::Char("SAMPLE TOWN");
                        })));

  const std::string label = o_.label;
  std::vector<std::string> offered = {"1.05", "1.13b", "5.80", "9.99a", "vv10.00", "vv12.99", "vv14.55"};
  // The chosen label needs a row of its own but must not appear twice: 1.13b leaves the 7 rows as
  // they are, while a label not in the list makes 8.
  if (std::find(offered.begin(), offered.end(), label) == offered.end()) offered.push_back(label);
  RETURN_IF_ERROR(Table(true, "upgrades", {"prevvers C(10)", "version C(10)"}, {{"prevvers", "prevvers"}},
                        Rows(static_cast<uint32_t>(offered.size()), [offered](uint32_t i, auto* r) {
                          (*r)["prevvers"] = Value::Char(offered[i]);
                          (*r)["version"] = Value::Char("vv14.56");
                        })));
  RETURN_IF_ERROR(
      Table(true, "company", {"co_name C(40)", "bl_eren L", "bl_epath C(100)"}, {}, Rows(1, [](uint32_t, auto* r) {
              (*r)["co_name"] = Value::Char("SAMPLE TOWN");
              (*r)["bl_eren"] = Value::Logical(true);
              (*r)["bl_epath"] = Value::Char("\\\\srv\\bills\\");
            })));

  // Shared module tables.
  RETURN_IF_ERROR(
      Table(true, "ub\\ub_account",
            {"ac_acct C(8)", "ac_suffix N(3)", "ac_name C(30)", "ac_last C(20)", "ac_status C(1)", "ac_book C(3)",
             "ac_xstreet C(15)", "ac_inside L", "ac_cycle N(2)", "ac_addr C(30)", "ac_balance N(12,2)", "ac_notes M"},
            {{"key", "ac_acct + str(ac_suffix)"}},
            Rows(
                accounts,
                [](uint32_t i, auto* r) {
                  (*r)["ac_acct"] = Value::Char(Acct(i));
                  (*r)["ac_suffix"] = Value::Number(i % 3);
                  (*r)["ac_name"] = Value::Char("Customer " + std::to_string(i + 1));
                  (*r)["ac_last"] = Value::Char("Last" + std::to_string(i + 1));
                  (*r)["ac_status"] = Value::Char(i % 4 == 3 ? "I" : "A");
                  (*r)["ac_cycle"] = Value::Number(1 + i % 12);
                },
                7)));
  // Two rows whatever the options say, with no fill and none marked deleted.
  RETURN_IF_ERROR(Table(true, "cash\\cash_work",
                        {"receipt_no C(10)", "fullname C(60)", "amount N(12,2)", "rec_date D", "num_print N(2,0)",
                         "county C(25)", "comments M"},
                        {{"receipt_no", "receipt_no"}}, Rows(2)));
  RETURN_IF_ERROR(Table(true, "bl\\bl_setup", {"cc_email C(40)", "remailpath C(100)", "bl_name C(30)", "bl_notes M"},
                        {{"bl_name", "bl_name"}}, Rows(1, [](uint32_t, auto* r) {
                          (*r)["cc_email"] = Value::Char("billing@sample.town");
                          (*r)["remailpath"] = Value::Char("\\\\srv\\remit\\");
                          (*r)["bl_notes"] = Value::Char("settings of the bl module");
                        })));

  // Local module tables.
  RETURN_IF_ERROR(Table(false, "ap\\data\\ap_items",
                        {"vendor C(10)", "invoice C(15)", "amount N(12,2)", "inv_date D", "notes M"}, {}, Rows(n)));
  RETURN_IF_ERROR(
      Table(false, "ap\\data\\ap_work", {"vendor C(10)", "amount N(12,2)", "glnumber C(15)"}, {}, Rows(few)));
  for (const char* t : {"ar\\data\\ar_items", "ar\\data\\ar_temppay", "ar\\data\\ar_work", "ar\\data\\ar_temppayx"})
    RETURN_IF_ERROR(Table(false, t, {"customer C(10)", "amount N(12,2)", "check_no C(10)"}, {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "cash\\data\\cash_work",
                        {"receipt_no C(10)", "fullname C(40)", "firstname C(15)", "middlename C(15)", "lastname C(20)",
                         "suffix C(5)", "address1 C(30)", "address2 C(30)", "city C(20)", "state C(2)", "zip C(10)",
                         "amount N(12,2)", "rec_date D", "comments M"},
                        {{"receipt_no", "receipt_no"}, {"fullname", "fullname"}, {"lastname", "lastname"}},
                        Rows(n, {}, 7)));
  RETURN_IF_ERROR(
      Table(false, "gl\\data\\gl_reports", {"glnumber C(15)", "descript C(35)", "amount N(12,2)"}, {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "gl\\data\\glwork", {"glnumber C(15)", "amount N(12,2)", "date D"}, {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "inventory\\data\\in_adjustwork",
                        {"item C(10)", "qty N(10,2)", "sold1 N(10,2)", "sold2 N(10,2)"}, {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "inventory\\data\\in_receiptswork", {"item C(10)", "qty N(10,2)"}, {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "inventory\\data\\in_issueswork", {"item C(10)", "qty N(10,2)"}, {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "po\\data\\po_work", {"po C(10)", "vendor C(10)", "ship_via C(15)", "ship_cost N(8,2)"},
                        {}, Rows(few)));
  RETURN_IF_ERROR(Table(false, "po\\data\\po_items", {"po C(10)", "item C(10)", "qty N(10,2)"}, {}, Rows(few)));
  // The billing module's payments, once the ladder has made their table.
  Later(false, "bl\\data\\bl_hpay", Rows(few, [](uint32_t i, auto* r) {
          (*r)["year"] = Value::Number(2019 + i % 5);
          (*r)["monthno"] = Value::Number(1 + i % 12);
        }));

  const std::vector<std::string> payment = {
      "pa_acct C(8)",     "pa_suffix N(3)",  "pa_date D",       "pa_time C(8)",    "pa_amount N(9,2)", "pa_ckno N(10)",
      "pa_license N(15)", "pa_userid C(10)", "pa_desc11 C(10)", "pa_desc12 C(10)", "pa_note M"};
  // One plan serves both ub_pay and ub_off, so their rows agree. With 3 accounts, payment index 3
  // belongs to account 00000001, while index 4 gets 3 + 4 = 7 and so 00000008, which no account
  // has. The suffix follows the same rule as in ub_account, so the pair of account and suffix
  // matches. The test for no accounts avoids a remainder by zero.
  const Records pay = Rows(
      payments,
      [accounts](uint32_t i, auto* r) {
        // Most payments belong to an account; every fifth to none.
        uint32_t a = i % 5 == 4 ? accounts + i : (accounts == 0 ? 0 : i % accounts);
        (*r)["pa_acct"] = Value::Char(Acct(a));
        (*r)["pa_suffix"] = Value::Number(a % 3);
        (*r)["pa_time"] = Value::Char(SamplePaymentTime(i));
        // The other records leave pa_date out and get a made-up date.
        if (i % 13 == 11) (*r)["pa_date"] = Value::Date(0);
      },
      7);
  RETURN_IF_ERROR(Table(false, "ub\\data\\ub_pay", payment, {}, pay));
  RETURN_IF_ERROR(Table(false, "ub\\data\\ub_off", payment, {}, pay));
  RETURN_IF_ERROR(Table(false, "ub\\data\\ub_userset", {"us_nosec L", "us_printer C(20)"}, {},
                        Rows(2, [](uint32_t i, auto* r) { (*r)["us_nosec"] = Value::Logical(i == 0); })));
  return Table(false, "ub\\data\\xacct", {"ac_acct C(8)", "ac_suffix N(3)", "ac_name C(30)", "ac_last C(20)"}, {},
               Rows(accounts, [](uint32_t i, auto* r) { (*r)["ac_acct"] = Value::Char(Acct(i)); }));
}

// Runs the step bodies in ladder order against the tables Layout made. The label is stamped last,
// so a run that stops at a failing step leaves the one Layout wrote, unless a step changes it.
Status Writer::Ladder() {
  ASSIGN_OR_RETURN(store::DriveMap drives, store::DriveMap::FromMappings(out_.drives));
  store::Workstation ws(env_, drives);
  ws.set_ddir(out_.ddir);
  xbase::Session session(env_);
  session.set_exclusive_default(false);  // as the launcher runs the steps
  qckstart::StepRegistry registry;
  RETURN_IF_ERROR(steps::RegisterSteps(&registry));
  ui::ScriptedScreen screen;
  qckstart::ErrorHandler errors(&screen, qckstart::OnError::kStop);
  errors.BeginRun();

  const qckstart::Ladder& ladder = qckstart::Ladder::Get();
  // The index of the first step above the label, so the label's own steps are still run.
  const size_t end = ladder.FirstAbove(o_.label);
  for (size_t i = 0; i < end; ++i) {
    const qckstart::StepBody* body = registry.Find(ladder[i].step);
    // A step without a registered body is passed over.
    if (body == nullptr) continue;
    errors.EnterStep(ladder[i].label);
    {
      // The block ends the life of `ops` before CloseAll closes the session's tables beneath it.
      StructureOps ops(&session, &ws, &errors, &screen, this, tags_);
      (*body)(ops);
      ops.Finish();
    }
    // The result is held back until the step's failures have been looked at, so a failing step is
    // reported rather than a closing error that may follow from it.
    Status closed = session.CloseAll();
    errors.LeaveStep();
    if (!errors.failures().empty()) {
      const qckstart::Failure& f = errors.failures().front();
      return Status::Error(static_cast<platform::ErrorCode>(f.number),
                           "sample at " + o_.label + ": " + qckstart::DescribeFailure(f));
    }
    RETURN_IF_ERROR(closed.WithContext("sample at " + o_.label));
  }
  Status st = store::OpenControlTable(&session, ws, store::ControlTable::kPass);
  if (st.ok()) st = store::StampLabel(&session, o_.label);
  // The session is closed even when opening or stamping failed; the earlier error is the one
  // returned.
  Status closed = session.CloseAll();
  RETURN_IF_ERROR(st.WithContext("sample at " + o_.label));
  return closed;
}

}  // namespace

std::string SamplePaymentTime(uint32_t i) {
  // The forms the payment programs store, 24-hour and 12-hour, with and
  // without seconds; now and then a text that is no time at all.
  static const char* const kTimes[] = {"13:05:09", "08:30", "1:05 PM", "11:59:59", "12:30 AM", "7:45 pm"};
  // Index 9 is late and index 10 takes entry 4, 12:30 AM; the whole pattern repeats after 30
  // records. A sample needs at least ten payments to hold a text that is no time.
  return i % 10 == 9 ? "late" : kTimes[i % 6];
}

// The log's folder comes from $0, so the line lands beside the script wherever it is started from,
// while pwd records the working folder. Each start appends a line. `which` goes into a
// double-quoted shell string as it stands and should be a plain word.
std::string StandInProgram(const std::string& which) {
  return "#!/bin/sh\n"
         "# Stand-in for the suite's main program in a sample installation.\n"
         "echo \"kel.exe (" +
         which + ") started in $(pwd)\" >> \"$(dirname \"$0\")/kel.started\"\n";
}

Result<SampleInstallation> WriteSampleInstallation(platform::Env* env, const std::string& dir,
                                                   const SampleOptions& options) {
  // Accepts c:/x and c:\x but not c: alone, which means the drive's current folder. The length
  // test comes first so that the three characters exist, and the cast is needed because isalpha is
  // undefined for negative values.
  const bool drive_root = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
                          (dir[2] == '/' || dir[2] == '\\');
  if (dir.empty() || (dir[0] != '/' && !drive_root))
    return platform::InvalidArgument("the sample's folder must be an absolute path: " + dir);
  if (!env->DirExists(dir)) return platform::NotFound("the sample's folder " + dir + " does not exist");
  // The Writer ends with this call, so the folders of absent modules are already gone when the
  // caller gets the result.
  Writer w(env, dir, options);
  return w.Write();
}

}  // namespace sample
