#include "store/sample_installation.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "platform/process.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/tag_ops.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"

namespace store {

using platform::Result;
using platform::Status;

namespace {

// What the steps up to a label did to the columns of a table, in ladder
// order: "+field" adds, "-name" drops, "~field" changes, "=old new" renames.
struct Change {
  const char* label;
  const char* table;  // relative to its root; shared ones start with "//"
  const char* op;
};

#define PAY_CHANGES(t)                                                                              \
  {"1.75", t, "+pa_astatus C(1)"}, {"2.91", t, "+pa_aged L"}, {"2.91", t, "+pa_hist L"},             \
      {"2.91", t, "+pa_apply L"}, {"3.81", t, "+pa_retchk L"}, {"4.24", t, "~pa_ckno N(15)"},         \
      {"4.30", t, "+pa_cycle N(2)"}, {"4.54", t, "~pa_license N(20)"},                              \
      {"5.06", t, "=pa_desc11 pa_desc11x"}, {"5.06", t, "=pa_desc12 pa_desc12x"},                    \
      {"5.06", t, "+pa_chg11 N(9,2)"}, {"5.06", t, "+pa_chg12 N(9,2)"}, {"5.06", t, "+pa_chg13 N(9,2)"}, \
      {"5.06", t, "+pa_chg14 N(9,2)"}, {"5.06", t, "+pa_chg15 N(9,2)"}, {"5.06", t, "+pa_chg16 N(9,2)"}, \
      {"5.06", t, "+pa_chg17 N(9,2)"}, {"5.06", t, "+pa_chg18 N(9,2)"}, {"5.06", t, "+pa_chg19 N(9,2)"}, \
      {"5.06", t, "+pa_chg20 N(9,2)"}, {"5.06", t, "+pa_desc11 C(10)"}, {"5.06", t, "+pa_desc12 C(10)"}, \
      {"5.06", t, "+pa_desc13 C(10)"}, {"5.06", t, "+pa_desc14 C(10)"}, {"5.06", t, "+pa_desc15 C(10)"}, \
      {"5.06", t, "+pa_desc16 C(10)"}, {"5.06", t, "+pa_desc17 C(10)"}, {"5.06", t, "+pa_desc18 C(10)"}, \
      {"5.06", t, "+pa_desc19 C(10)"}, {"5.06", t, "+pa_desc20 C(10)"}, {"9.87", t, "~pa_userid C(15)"}, \
      {"vv10.24", t, "+pa_ccamt N(9,2)"}, {"vv11.12", t, "+pa_dt T"}

const Change kHistory[] = {
    {"1.05a", "ap\\data\\ap_items", "+service L"},
    {"1.05a", "ap\\data\\ap_items", "+usetaxamt N(10,2)"},
    {"1.05a", "ap\\data\\ap_items", "+usetaxpct N(4,2)"},
    {"1.05b", "ap\\data\\ap_items", "-service"},
    {"1.05b", "ap\\data\\ap_work", "+service N(10,2)"},
    {"1.07", "cash\\data\\cash_work", "~fullname C(60)"},
    {"1.07", "cash\\data\\cash_work", "-firstname"},
    {"1.07", "cash\\data\\cash_work", "-middlename"},
    {"1.07", "cash\\data\\cash_work", "-lastname"},
    {"1.07", "cash\\data\\cash_work", "-suffix"},
    {"1.07", "cash\\data\\cash_work", "-address1"},
    {"1.07", "cash\\data\\cash_work", "-address2"},
    {"1.07", "cash\\data\\cash_work", "-city"},
    {"1.07", "cash\\data\\cash_work", "-state"},
    {"1.07", "cash\\data\\cash_work", "-zip"},
    {"1.07", "cash\\data\\cash_work", "+num_print N(2,0)"},
    {"1.07", "cash\\data\\cash_work", "+length N(3,0)"},
    {"1.07", "cash\\data\\cash_work", "+width N(3,0)"},
    {"1.07", "cash\\data\\cash_work", "+height N(3,0)"},
    {"1.07", "cash\\data\\cash_work", "+tot_yards N(5,2)"},
    {"1.07", "cash\\data\\cash_work", "+cost_yard N(10,2)"},
    {"1.07", "cash\\data\\cash_work", "+tot_tons N(5,2)"},
    {"1.07", "cash\\data\\cash_work", "+cost_ton N(10,2)"},
    {"1.07", "cash\\data\\cash_work", "+construct L"},
    {"1.07", "cash\\data\\cash_work", "+yard_waste L"},
    {"1.07", "cash\\data\\cash_work", "+county C(25)"},
    {"1.10", "gl\\data\\gl_reports", "+cencumb N(12,2)"},
    PAY_CHANGES("ub\\data\\ub_pay"),
    PAY_CHANGES("ub\\data\\ub_off"),
    {"1.76", "ub\\data\\ub_userset", "+us_endorse L"},
    {"1.79", "ap\\data\\ap_work", "+fund C(2)"},
    {"1.92", "ub\\data\\ub_off", "+pa_posted L"},
    {"2.07", "bl\\data\\bl_hpay", "+check N(12,2)"},
    {"2.32", "ap\\data\\ap_items", "+assetno C(10)"},
    {"2.95", "data\\pass", "+tax L"},
    {"3.08", "gl\\data\\glwork", "+checkno C(20)"},
    {"3.38", "ar\\data\\ar_items", "+date D"},
    {"3.41", "ar\\data\\ar_temppayx", "+adjust L"},
    {"3.41", "ar\\data\\ar_temppay", "+adjust L"},
    {"3.65", "ar\\data\\ar_temppayx", "+sname C(40)"},
    {"3.65", "ar\\data\\ar_temppay", "+sname C(40)"},
    {"3.68", "gl\\data\\gl_reports", "+type C(2)"},
    {"3.99", "data\\ddirpath", "+multipath C(40)"},
    {"3.99", "data\\ddirpath", "+coname C(20)"},
    {"4.36", "ub\\data\\ub_userset", "+us_adjust L"},
    {"4.46", "ap\\data\\ap_items", "+fund C(2)"},
    {"5.02", "bl\\data\\bl_hpay", "+drange1 D"},
    {"5.02", "bl\\data\\bl_hpay", "+drange2 D"},
    {"9.04", "ub\\data\\ub_userset", "+us_lfeed N(2)"},
    {"9.50", "ap\\data\\ap_work", "+nopost L"},
    {"9.64", "ap\\data\\ap_items", "+desc C(20)"},
    {"vv10.51", "data\\ddirpath", "~multipath C(75)"},
    {"vv10.51", "data\\ddirpath", "~ddirpath C(75)"},
    {"vv10.84", "ap\\data\\ap_items", "~desc C(50)"},
    {"vv11.24", "po\\data\\po_work", "+togl C(1)"},
    {"vv11.24", "po\\data\\po_items", "+togl C(1)"},
    {"vv11.24", "ap\\data\\ap_work", "+po C(10)"},
    {"vv11.49", "ap\\data\\ap_work", "+type C(20)"},
    {"vv11.49", "ap\\data\\ap_work", "+inscert L"},
    {"vv11.49", "ap\\data\\ap_work", "+contractor C(10)"},
    {"vv11.77", "gl\\data\\glwork", "+ddirpath C(100)"},
    {"vv12.14", "inventory\\data\\in_adjustwork", "-sold1"},
    {"vv12.14", "inventory\\data\\in_adjustwork", "-sold2"},
    {"vv12.14", "inventory\\data\\in_receiptswork", "+glnumber C(15)"},
    {"vv12.14", "inventory\\data\\in_issueswork", "+glnumber C(15)"},
    {"vv12.25", "inventory\\data\\in_receiptswork", "+select L"},
    {"vv12.26", "inventory\\data\\in_issueswork", "+select L"},
    {"vv12.39", "ub\\data\\ub_off", "+pa_webref C(15)"},
    {"vv12.56", "ap\\data\\ap_items", "~usetaxpct N(5,2)"},
    {"vv12.56", "ap\\data\\ap_items", "+localtax N(5,2)"},
    {"vv12.66", "data\\pass", "-tax"},
    {"vv12.66", "data\\pass", "+vehical L"},
    {"vv12.72", "data\\pass", "-vehical"},
    {"vv12.72", "data\\pass", "+vehicle L"},
    {"vv12.72", "data\\pass", "+enforce L"},
    {"vv12.82", "po\\data\\po_work", "-ship_via"},
    {"vv12.82", "po\\data\\po_work", "-ship_cost"},
    {"vv13.04", "data\\pass", "+screensize C(15)"},
    {"vv13.19", "data\\pass", "+wo L"},
    {"vv13.42", "ub\\data\\ub_userset", "+us_batchno L"},
    {"vv13.46", "data\\ddirpath", "+multicycle L"},
    {"vv13.48", "ub\\data\\ub_pay", "+pa_webref C(15)"},
    {"vv13.53", "data\\ddirpath", "-multicycle"},
    {"vv13.62", "ub\\data\\xacct", "+ac_status C(1)"},
    {"vv13.62", "ub\\data\\xacct", "+ac_book C(3)"},
    {"vv13.62", "ub\\data\\xacct", "+ac_xstreet C(15)"},
    {"vv13.62", "ub\\data\\xacct", "+ac_inside L"},
    {"vv13.62", "ub\\data\\xacct", "+ac_cycle N(2)"},
    {"vv13.71", "data\\pass", "+alertoff D"},
    {"vv13.72", "data\\pass", "+noprogress L"},
    {"vv13.80", "ap\\data\\ap_items", "+budcomm C(50)"},
    {"vv13.87", "ar\\data\\ar_work", "+fund C(2)"},
    {"vv13.87", "ar\\data\\ar_temppayx", "+fund C(2)"},
    {"vv14.00", "ub\\data\\ub_userset", "+us_laser L"},
    {"vv14.08", "ub\\data\\ub_off", "~pa_webref C(20)"},
    {"vv14.08", "ub\\data\\ub_pay", "~pa_webref C(20)"},
    {"vv14.10", "data\\pass", "+ub_noadj L"},
    {"vv14.20", "ub\\data\\ub_userset", "+ebill L"},
    {"vv14.20", "ub\\data\\ub_userset", "+epath C(100)"},
    {"vv14.20", "ub\\data\\ub_userset", "+ccemail C(40)"},
    {"vv14.20", "ub\\data\\ub_userset", "+bemailpath C(100)"},
    {"vv14.20", "ub\\data\\ub_userset", "+billrep C(25)"},
    {"vv14.20", "//company", "-bl_eren"},
    {"vv14.20", "//company", "-bl_epath"},
    {"vv14.23", "ub\\data\\ub_userset", "+wkpdf L"},
    {"vv14.23", "ub\\data\\ub_userset", "+wkpdfpath C(100)"},
    {"vv14.23", "ub\\data\\ub_userset", "+batchcnt N(4)"},
    {"vv14.24", "ub\\data\\ub_userset", "+ebillwait L"},
    {"vv14.43", "ub\\data\\ub_userset", "+ecomment C(50)"},
};

#undef PAY_CHANGES

struct Tag {
  std::string name;
  std::string key;
};

std::string FieldName(const std::string& field) { return field.substr(0, field.find(' ')); }

bool SameName(const std::string& a, const std::string& b) { return platform::EqualsIgnoreCase(a, b); }

class Writer {
 public:
  Writer(platform::Env* env, const std::string& dir, const SampleOptions& o) : env_(env), o_(o) {
    label_ = std::string(xbase::TrimBlanks(o.label));
    out_.local_root = dir + "/c/kelmodules";
    if (o.unc) {
      out_.shared_root = dir + "/srv/kel";
      out_.ddir = "\\\\srv\\kel\\";
      out_.drives = {"C=" + dir + "/c", "\\\\srv\\kel=" + dir + "/srv/kel"};
    } else {
      out_.shared_root = dir + "/s/kel";
      out_.ddir = "s:\\kel\\";
      out_.drives = {"C=" + dir + "/c", "S=" + dir + "/s"};
    }
    tags_ = o.tags;
  }

  Result<SampleInstallation> Write();

 private:
  // The steps up to the chosen label include `label`'s.
  bool Reached(const std::string& label) const { return !(label_ < label); }
  // Whether the workstation has the module of a local path ("gl\\data").
  bool Installed(const std::string& rel) const {
    const std::string module = rel.substr(0, rel.find('\\'));
    return std::none_of(o_.without_modules.begin(), o_.without_modules.end(),
                        [&](const std::string& m) { return SameName(m, module); });
  }
  std::string LocalHost(const std::string& rel) const { return Join(out_.local_root, rel); }
  std::string SharedHost(const std::string& rel) const { return Join(out_.shared_root, rel); }
  static std::string Join(const std::string& root, const std::string& rel) {
    std::string p = rel;
    std::replace(p.begin(), p.end(), '\\', '/');
    return p.empty() ? root : root + "/" + p;
  }
  Status MakeDirs(const std::string& host);
  Status File(const std::string& host, const std::string& data);
  Status Program(const std::string& host, const std::string& which);
  // Fills `row` for record i; fields not set get a value made from their type.
  using Fill = std::function<void(uint32_t i, std::map<std::string, xbase::Value>* row)>;
  Status Table(bool shared, const std::string& rel, std::vector<std::string> fields, uint32_t rows,
               const std::vector<Tag>& tags, const Fill& fill = {}, uint32_t deleted_every = 0,
               bool blank_record = false);

  platform::Env* env_;
  SampleOptions o_;
  std::string label_;
  SampleInstallation out_;
  bool tags_;
};

Status Writer::MakeDirs(const std::string& host) {
  if (host.empty() || env_->DirExists(host)) return Status::OK();
  RETURN_IF_ERROR(MakeDirs(platform::DirName(host)));
  Status st = env_->MakeDir(host);
  if (!st.ok() && !env_->DirExists(host)) return st;
  return Status::OK();
}

Status Writer::File(const std::string& host, const std::string& data) {
  RETURN_IF_ERROR(MakeDirs(platform::DirName(host)));
  return platform::WriteFileAtomically(env_, host, data);
}

Status Writer::Program(const std::string& host, const std::string& which) {
  RETURN_IF_ERROR(File(host, StandInProgram(which)));
  if (o_.executable_stand_ins) RETURN_IF_ERROR(platform::MakeExecutable(host));
  return Status::OK();
}

xbase::Value MadeUp(const xbase::FieldDesc& f, uint32_t i) {
  switch (f.type) {
    case 'C': {
      std::string s = f.name.substr(0, std::min<size_t>(f.name.size(), 4)) + std::to_string(i + 1);
      return xbase::Value::Char(s.substr(0, f.length));
    }
    case 'N': {
      int whole = f.length - (f.decimals > 0 ? f.decimals + 1 : 0);
      double cap = 1;
      for (int k = 1; k < whole && k < 9; ++k) cap *= 10;
      double v = static_cast<double>(i % static_cast<uint32_t>(cap)) + (f.decimals > 0 ? 0.25 : 0);
      return xbase::Value::Number(v, f.decimals);
    }
    case 'L': return xbase::Value::Logical(i % 2 == 0);
    case 'D': return xbase::Value::Date(xbase::JulianDay(2021, 1 + i % 12, 1 + i % 28));
    case 'T': return xbase::Value::DateTime(xbase::JulianDay(2021, 1 + i % 12, 1 + i % 28), 13 * 3600000);
    case 'M': return xbase::Value::Char(i % 3 == 0 ? "memo text of record " + std::to_string(i + 1) : "");
    default: return xbase::Value::Null();
  }
}

Status Writer::Table(bool shared, const std::string& rel, std::vector<std::string> fields, uint32_t rows,
                     const std::vector<Tag>& tags, const Fill& fill, uint32_t deleted_every, bool blank_record) {
  if (!shared && !Installed(rel)) return Status::OK();
  const std::string key = shared ? "//" + rel : rel;
  // The installation's own columns hold made-up values; the ones steps
  // added start blank, as the steps leave them.
  std::vector<std::string> own;
  for (const std::string& f : fields) own.push_back(FieldName(f));
  auto is_own = [&](const std::string& name) {
    return std::any_of(own.begin(), own.end(), [&](const std::string& o) { return SameName(o, name); });
  };
  // The list is grouped by table; the changes apply in ladder order (the
  // label order is the text order), those of one step as listed.
  std::vector<Change> history;
  for (const Change& c : kHistory)
    if (key == c.table && Reached(c.label)) history.push_back(c);
  std::stable_sort(history.begin(), history.end(),
                   [](const Change& a, const Change& b) { return std::string(a.label) < std::string(b.label); });
  for (const Change& c : history) {
    std::string op = c.op + 1;
    auto at = [&](const std::string& name) {
      return std::find_if(fields.begin(), fields.end(),
                          [&](const std::string& f) { return SameName(FieldName(f), name); });
    };
    switch (c.op[0]) {
      case '+':
        fields.push_back(op);
        own.erase(std::remove_if(own.begin(), own.end(), [&](const std::string& o) { return SameName(o, FieldName(op)); }),
                  own.end());
        break;
      case '-': if (at(op) != fields.end()) fields.erase(at(op)); break;
      case '~': if (at(FieldName(op)) != fields.end()) *at(FieldName(op)) = op; break;
      case '=': {
        std::string from = FieldName(op), to = op.substr(op.find(' ') + 1);
        auto it = at(from);
        if (it != fields.end()) *it = to + it->substr(it->find(' '));
        for (std::string& o : own)
          if (SameName(o, from)) o = to;
        break;
      }
    }
  }
  std::vector<xbase::FieldDesc> descs;
  for (const std::string& f : fields) {
    ASSIGN_OR_RETURN(xbase::FieldDesc d, xbase::ParseFieldSpec(f));
    descs.push_back(d);
  }
  const std::string host = (shared ? SharedHost(rel) : LocalHost(rel)) + ".dbf";
  RETURN_IF_ERROR(MakeDirs(platform::DirName(host)));
  xbase::CreateOptions co;
  co.blank_record = blank_record;
  RETURN_IF_ERROR(xbase::CreateTable(env_, host, descs, co).WithContext("sample " + rel));
  if (rows == 0 && tags.empty()) return Status::OK();

  xbase::OpenOptions oo;
  oo.mode = xbase::OpenMode::kExclusive;
  oo.skip_deleted = false;
  ASSIGN_OR_RETURN(std::unique_ptr<xbase::Table> t, xbase::Table::Open(env_, host, oo));
  const xbase::DbfHeader& h = t->header();
  // Which fields get made-up values, and the blank record, are the same
  // for every row.
  std::vector<bool> own_field(h.fields.size());
  for (size_t k = 0; k < h.fields.size(); ++k) own_field[k] = is_own(h.fields[k].name);
  const std::string blank = xbase::BlankRecord(h);
  std::map<std::string, xbase::Value> row;
  for (uint32_t i = 0; i < rows; ++i) {
    row.clear();
    if (fill) fill(i, &row);
    std::string rec = blank;
    std::vector<std::pair<int, std::string>> memos;
    for (size_t k = 0; k < h.fields.size(); ++k) {
      const xbase::FieldDesc& f = h.fields[k];
      if (f.is_system()) continue;
      xbase::Value v;
      auto given = std::find_if(row.begin(), row.end(), [&](const auto& p) { return SameName(p.first, f.name); });
      if (given != row.end()) {
        v = given->second;
      } else if (own_field[k]) {
        v = MadeUp(f, i);
      } else {
        continue;
      }
      if (f.is_memo()) {
        if (!v.text.empty()) memos.emplace_back(static_cast<int>(k), v.text);
        continue;
      }
      if (v.is_null()) continue;
      RETURN_IF_ERROR(xbase::SetFieldValue(h, static_cast<int>(k), v, &rec).WithContext(rel + "." + f.name));
    }
    // Every n-th record is marked deleted; a table too small for that has
    // its last one marked.
    if (deleted_every > 0 && (i % deleted_every == deleted_every - 1 ||
                              (rows > 1 && rows < deleted_every && i == rows - 1)))
      rec[0] = xbase::kDeletedMark;
    RETURN_IF_ERROR(t->AppendRecord(rec));
    for (const auto& [field, text] : memos) RETURN_IF_ERROR(t->Put(field, xbase::Value::Char(text)));
  }
  for (const Tag& tag : tags) {
    if (!tags_) break;
    xbase::TagDefinition def;
    def.name = tag.name;
    def.key_expr = tag.key;
    Status st = xbase::AddTag(&t, def);
    if (st.code() == platform::ErrorCode::kUnsupported) {
      tags_ = false;
      out_.notes.push_back("index tags are not made: " + st.message());
      break;
    }
    RETURN_IF_ERROR(st.WithContext("sample " + rel + " tag " + tag.name));
  }
  return t->Close();
}

std::string Acct(uint32_t k) {
  char b[16];
  std::snprintf(b, sizeof b, "%08u", static_cast<unsigned>(k + 1));
  return b;
}

Result<SampleInstallation> Writer::Write() {
  const uint32_t n = o_.records;
  const uint32_t few = std::min<uint32_t>(n, 20);
  const uint32_t payments = o_.payments.value_or(n);
  const uint32_t accounts = o_.accounts.value_or(n);
  using xbase::Value;

  // Folders the installation has, and the ones the ladder made by now.
  for (const char* d : {"data", "upgradeit", "upgradeserver", "graphics", "ap\\data", "ar\\data", "cash\\data",
                        "gl\\data", "inventory\\data", "po\\data", "ub\\data"})
    if (Installed(d)) RETURN_IF_ERROR(MakeDirs(LocalHost(d)));
  if (Reached("2.07") && Installed("bl")) RETURN_IF_ERROR(MakeDirs(LocalHost("bl\\data")));
  if (Reached("vv12.76")) {
    RETURN_IF_ERROR(MakeDirs(LocalHost("enforce\\data")));
    RETURN_IF_ERROR(MakeDirs(LocalHost("vehicle\\data")));
  }
  if (Reached("vv14.36")) RETURN_IF_ERROR(MakeDirs(LocalHost("wo\\data")));
  if (Reached("vv14.39")) RETURN_IF_ERROR(MakeDirs(LocalHost("enforcenew\\data")));

  // Programs and support files.
  RETURN_IF_ERROR(Program(LocalHost("kel.exe"), "old"));
  RETURN_IF_ERROR(Program(SharedHost("upgradeit\\newexe\\kel.exe"), "new"));
  auto payload = [&](const std::string& rel) { return File(SharedHost(rel), "sample " + platform::BaseName(SharedHost(rel)) + "\n"); };
  std::vector<std::string> runtime(kRuntimeLibraryFiles.begin(), kRuntimeLibraryFiles.end());
  runtime.push_back(kGdiPlusFile);
  for (const std::string& f : runtime) RETURN_IF_ERROR(payload("upgradeit\\newdbf\\" + f));
  for (const char* f : {"upgradeit\\newdbf\\trffc09.ico", "upgradeit\\newdbf\\mlogo.bmp", "upgradeit\\mscomct2.ocx",
                        "upgradeit\\fciv.exe", "upgradeit\\mapping.html", "ub\\laser.wav"})
    RETURN_IF_ERROR(payload(f));
  auto copied = [&](const std::string& from, const std::string& to) {
    if (!Installed(to)) return Status::OK();
    return File(LocalHost(to), "sample " + platform::BaseName(SharedHost(from)) + "\n");
  };
  if (Reached("1.10")) RETURN_IF_ERROR(copied("upgradeit\\newdbf\\trffc09.ico", "graphics\\trffc09.ico"));
  if (Reached("3.33")) RETURN_IF_ERROR(copied("ub\\laser.wav", "graphics\\laser.wav"));
  if (Reached("9.13")) {
    for (const char* folder : {"", "upgradeit\\", "upgradeserver\\"})
      for (const std::string& f : runtime) RETURN_IF_ERROR(copied("upgradeit\\newdbf\\" + f, folder + f));
  }
  if (Reached("vv12.56")) RETURN_IF_ERROR(copied("upgradeit\\newdbf\\mlogo.bmp", "graphics\\mlogo.bmp"));
  if (Reached("vv12.75")) RETURN_IF_ERROR(copied("upgradeit\\mscomct2.ocx", "mscomct2.ocx"));
  if (Reached("vv13.24")) RETURN_IF_ERROR(copied("upgradeit\\fciv.exe", "fciv\\fciv.exe"));
  if (Reached("vv13.58")) RETURN_IF_ERROR(copied("upgradeit\\mapping.html", "ub\\data\\mapping.html"));

  // Control tables.
  const std::string label = o_.label;
  RETURN_IF_ERROR(Table(false, "data\\pass", {"version C(10)", "ws_name C(20)"}, 1, {},
                        [&](uint32_t, auto* r) {
                          (*r)["version"] = Value::Char(label);
                          (*r)["ws_name"] = Value::Char("WORKSTATION 1");
                        }));
  const std::string ddir = out_.ddir;
  auto ddir_row = [&](uint32_t, auto* r) {
    (*r)["ddirpath"] = Value::Char(ddir);
    (*r)["multipath"] = Value::Char("");
    (*r)["coname"] = Value::Char("SAMPLE TOWN");
  };
  RETURN_IF_ERROR(Table(false, "data\\ddirpath", {"ddirpath C(60)"}, 1, {}, ddir_row));
  if (Reached("9.30"))
    RETURN_IF_ERROR(Table(false, "data\\nddirpath", {"ddirpath C(60)", "multipath C(40)", "coname C(20)"}, 1, {},
                          ddir_row));
  if (Reached("vv13.66"))
    RETURN_IF_ERROR(Table(false, "data\\pdfs", {"watched C(250)", "psprinter C(250)", "distilpath C(250)"}, 0, {},
                          {}, 0, /*blank_record=*/true));

  std::vector<std::string> offered = {"1.05", "1.13b", "5.80", "9.99a", "vv10.00", "vv12.99", "vv14.55"};
  if (std::find(offered.begin(), offered.end(), label) == offered.end()) offered.push_back(label);
  RETURN_IF_ERROR(Table(true, "upgrades", {"prevvers C(10)", "version C(10)"},
                        static_cast<uint32_t>(offered.size()), {{"prevvers", "prevvers"}},
                        [&](uint32_t i, auto* r) {
                          (*r)["prevvers"] = Value::Char(offered[i]);
                          (*r)["version"] = Value::Char("vv14.56");
                        }));
  std::vector<std::string> company = {"co_name C(40)", "bl_eren L", "bl_epath C(100)"};
  RETURN_IF_ERROR(Table(true, "company", company, 1, {}, [](uint32_t, auto* r) {
    (*r)["co_name"] = Value::Char("SAMPLE TOWN");
    (*r)["bl_eren"] = Value::Logical(true);
    (*r)["bl_epath"] = Value::Char("\\\\srv\\bills\\");
  }));

  // Shared module tables.
  RETURN_IF_ERROR(Table(true, "ub\\ub_account",
                        {"ac_acct C(8)", "ac_suffix N(3)", "ac_name C(30)", "ac_last C(20)", "ac_status C(1)",
                         "ac_book C(3)", "ac_xstreet C(15)", "ac_inside L", "ac_cycle N(2)", "ac_addr C(30)",
                         "ac_balance N(12,2)", "ac_notes M"},
                        accounts, {{"key", "ac_acct + str(ac_suffix)"}},
                        [](uint32_t i, auto* r) {
                          (*r)["ac_acct"] = Value::Char(Acct(i));
                          (*r)["ac_suffix"] = Value::Number(i % 3);
                          (*r)["ac_name"] = Value::Char("Customer " + std::to_string(i + 1));
                          (*r)["ac_last"] = Value::Char("Last" + std::to_string(i + 1));
                          (*r)["ac_status"] = Value::Char(i % 4 == 3 ? "I" : "A");
                          (*r)["ac_cycle"] = Value::Number(1 + i % 12);
                        },
                        7));
  RETURN_IF_ERROR(Table(true, "cash\\cash_work",
                        {"receipt_no C(10)", "fullname C(60)", "amount N(12,2)", "rec_date D", "num_print N(2,0)",
                         "county C(25)", "comments M"},
                        2, {{"receipt_no", "receipt_no"}}));
  if (!Reached("vv14.20"))
    RETURN_IF_ERROR(Table(true, "bl\\bl_setup", {"cc_email C(40)", "remailpath C(100)", "bl_name C(30)", "bl_notes M"},
                          1, {{"bl_name", "bl_name"}}, [](uint32_t, auto* r) {
                            (*r)["cc_email"] = Value::Char("billing@sample.town");
                            (*r)["remailpath"] = Value::Char("\\\\srv\\remit\\");
                            (*r)["bl_notes"] = Value::Char("settings of the bl module");
                          }));

  // Local module tables.
  RETURN_IF_ERROR(Table(false, "ap\\data\\ap_items",
                        {"vendor C(10)", "invoice C(15)", "amount N(12,2)", "inv_date D", "notes M"}, n, {}));
  RETURN_IF_ERROR(Table(false, "ap\\data\\ap_work", {"vendor C(10)", "amount N(12,2)", "glnumber C(15)"}, few, {}));
  const uint32_t ar_rows = Reached("3.28") ? 0 : few;
  for (const char* t : {"ar\\data\\ar_items", "ar\\data\\ar_temppay", "ar\\data\\ar_work"})
    RETURN_IF_ERROR(Table(false, t, {"customer C(10)", "amount N(12,2)", "check_no C(10)"}, ar_rows, {}));
  std::vector<Tag> check_no;
  if (Reached("vv14.20")) check_no.push_back({"check_no", "check_no"});
  RETURN_IF_ERROR(Table(false, "ar\\data\\ar_temppayx", {"customer C(10)", "amount N(12,2)", "check_no C(10)"},
                        ar_rows, check_no));

  std::vector<Tag> cash_tags = {{"receipt_no", "receipt_no"}, {"fullname", "fullname"}};
  if (!Reached("1.07")) cash_tags.push_back({"lastname", "lastname"});
  RETURN_IF_ERROR(Table(false, "cash\\data\\cash_work",
                        {"receipt_no C(10)", "fullname C(40)", "firstname C(15)", "middlename C(15)", "lastname C(20)",
                         "suffix C(5)", "address1 C(30)", "address2 C(30)", "city C(20)", "state C(2)", "zip C(10)",
                         "amount N(12,2)", "rec_date D", "comments M"},
                        n, cash_tags, {}, Reached("1.13b") ? 1 : 7));

  std::vector<Tag> fundtypeno;
  if (Reached("vv13.95")) fundtypeno.push_back({"fundtypeno", "left(glnumber, 2) + type + glnumber"});
  RETURN_IF_ERROR(Table(false, "gl\\data\\gl_reports", {"glnumber C(15)", "descript C(35)", "amount N(12,2)"}, few,
                        fundtypeno));
  RETURN_IF_ERROR(Table(false, "gl\\data\\glwork", {"glnumber C(15)", "amount N(12,2)", "date D"}, few, {}));
  const std::vector<std::string> budget = {"status C(1)",   "glnumber C(15)", "month N(2)", "date D",
                                           "reference C(6)", "descript C(35)", "amount N(12,2)", "tcode C(2)",
                                           "print L",        "control T",      "user C(15)"};
  const std::vector<Tag> budget_tags = {{"date", "date"},           {"glnumber", "glnumber"}, {"reference", "reference"},
                                        {"control", "control"},     {"user", "user"},         {"month", "month"}};
  if (Reached("3.96")) RETURN_IF_ERROR(Table(false, "gl\\data\\gl_budwork", budget, 0, budget_tags));
  if (Reached("3.98"))
    RETURN_IF_ERROR(Table(false, "gl\\data\\glbudwork", budget, 0,
                          label_ == "3.99" ? std::vector<Tag>{} : budget_tags));
  if (Reached("vv11.66"))
    RETURN_IF_ERROR(Table(false, "gl\\data\\glbegwork",
                          {"status C(1)", "glnumber C(15)", "dbamount N(12,2)", "cramount N(12,2)", "tcode C(2)",
                           "print L", "control T", "user C(15)", "date D"},
                          0, {{"glnumber", "glnumber"}, {"control", "control"}, {"user", "user"}, {"date", "date"}}));

  RETURN_IF_ERROR(Table(false, "inventory\\data\\in_adjustwork",
                        {"item C(10)", "qty N(10,2)", "sold1 N(10,2)", "sold2 N(10,2)"}, few, {}));
  RETURN_IF_ERROR(Table(false, "inventory\\data\\in_receiptswork", {"item C(10)", "qty N(10,2)"}, few, {}));
  RETURN_IF_ERROR(Table(false, "inventory\\data\\in_issueswork", {"item C(10)", "qty N(10,2)"}, few, {}));
  RETURN_IF_ERROR(Table(false, "po\\data\\po_work", {"po C(10)", "vendor C(10)", "ship_via C(15)", "ship_cost N(8,2)"},
                        few, {}));
  RETURN_IF_ERROR(Table(false, "po\\data\\po_items", {"po C(10)", "item C(10)", "qty N(10,2)"}, few, {}));

  if (Reached("2.07"))
    RETURN_IF_ERROR(Table(false, "bl\\data\\bl_hpay",
                          {"status C(1)", "customer C(10)", "name C(40)", "year N(4)", "monthno N(2)",
                           "pay_amt N(12,2)", "cash N(12,2)", "checkno C(10)", "change N(12,2)", "date D",
                           "receipt N(10)", "user C(15)"},
                          few,
                          {{"customer", "customer"}, {"name", "name"},
                           {"custmonoyr", "customer + str(monthno) + str(year)"}},
                          [](uint32_t i, auto* r) {
                            (*r)["year"] = Value::Number(2019 + i % 5);
                            (*r)["monthno"] = Value::Number(1 + i % 12);
                          }));
  if (Reached("vv14.20"))
    RETURN_IF_ERROR(Table(false, "bl\\data\\bl_usersetup",
                          {"bl_eren L", "bl_epath C(100)", "cc_email C(40)", "remailpath C(100)"}, 0, {}, {}, 0,
                          /*blank_record=*/true));

  const std::vector<std::string> payment = {"pa_acct C(8)",  "pa_suffix N(3)",  "pa_date D",     "pa_time C(8)",
                                            "pa_amount N(9,2)", "pa_ckno N(10)", "pa_license N(15)",
                                            "pa_userid C(10)", "pa_desc11 C(10)", "pa_desc12 C(10)", "pa_note M"};
  std::vector<Tag> keycycle;
  if (Reached("vv13.48")) keycycle.push_back({"keycycle", "pa_acct + str(pa_suffix) + str(pa_cycle)"});
  auto pay_row = [accounts](uint32_t i, auto* r) {
    // Most payments belong to an account; every fifth to none.
    uint32_t a = i % 5 == 4 ? accounts + i : (accounts == 0 ? 0 : i % accounts);
    (*r)["pa_acct"] = Value::Char(Acct(a));
    (*r)["pa_suffix"] = Value::Number(a % 3);
    (*r)["pa_time"] = Value::Char(SamplePaymentTime(i));
    if (i % 13 == 11) (*r)["pa_date"] = Value::Date(0);
  };
  RETURN_IF_ERROR(Table(false, "ub\\data\\ub_pay", payment, payments, keycycle, pay_row, 7));
  RETURN_IF_ERROR(Table(false, "ub\\data\\ub_off", payment, payments, keycycle, pay_row, 7));
  RETURN_IF_ERROR(Table(false, "ub\\data\\ub_userset", {"us_nosec L", "us_printer C(20)"}, 2, {},
                        [](uint32_t i, auto* r) { (*r)["us_nosec"] = Value::Logical(i == 0); }));
  std::vector<Tag> xacct_tags;
  if (Reached("vv13.62")) xacct_tags = {{"ac_name", "upper(ac_name)"}, {"ac_last", "upper(ac_last)"}};
  RETURN_IF_ERROR(Table(false, "ub\\data\\xacct", {"ac_acct C(8)", "ac_suffix N(3)", "ac_name C(30)", "ac_last C(20)"},
                        accounts, xacct_tags, [](uint32_t i, auto* r) { (*r)["ac_acct"] = Value::Char(Acct(i)); }));
  return out_;
}

}  // namespace

std::string SamplePaymentTime(uint32_t i) {
  // The forms the payment programs store, 24-hour and 12-hour, with and
  // without seconds; now and then a text that is no time at all.
  static const char* const kTimes[] = {"13:05:09", "08:30", "1:05 PM", "11:59:59", "12:30 AM", "7:45 pm"};
  return i % 10 == 9 ? "late" : kTimes[i % 6];
}

std::string StandInProgram(const std::string& which) {
  return "#!/bin/sh\n"
         "# Stand-in for the suite's main program in a sample installation.\n"
         "echo \"kel.exe (" + which + ") started in $(pwd)\" >> \"$(dirname \"$0\")/kel.started\"\n";
}

Result<SampleInstallation> WriteSampleInstallation(platform::Env* env, const std::string& dir,
                                                   const SampleOptions& options) {
  const bool drive_root = dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
                          (dir[2] == '/' || dir[2] == '\\');
  if (dir.empty() || (dir[0] != '/' && !drive_root)) return platform::InvalidArgument("the sample's folder must be an absolute path: " + dir);
  if (!env->DirExists(dir)) return platform::NotFound("the sample's folder " + dir + " does not exist");
  Writer w(env, dir, options);
  return w.Write();
}

}  // namespace store
