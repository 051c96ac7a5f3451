// The control tables as the tool opens them, ddir, the stamp of a label,
// and looking at tables without opening them.
#include "store/control_tables.h"

#include <gtest/gtest.h>

#include "platform/mem_env.h"
#include "sample/sample_installation.h"
#include "store/peek.h"
#include "xbase/dbf/table.h"

namespace store {
namespace {

using platform::ErrorCode;

// Each test gets a complete sample installation in memory, a workstation that maps its drives, and
// a session to open tables in.
class ControlTablesTest : public ::testing::Test {
 protected:
  ControlTablesTest() {
    EXPECT_TRUE(mem_.MakeDir("/ws").ok());
    sample_ = *sample::WriteSampleInstallation(&mem_, "/ws", {});
    ws_ = std::make_unique<Workstation>(&mem_, *DriveMap::FromMappings(sample_.drives));
    // The shared directory is set directly from the sample, so paths to company can be built
    // without first reading ddirpath.
    ws_->set_ddir(sample_.ddir);
    // Shared opening is the default for these tests; the one about pass's opening mode switches
    // it.
    session_.set_exclusive_default(false);
  }
  // The result holds the table exclusively until it is closed or destroyed, so callers must let go
  // of it before opening the same table elsewhere.
  std::unique_ptr<xbase::Table> OpenExclusive(const std::string& table) {
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    auto t = xbase::Table::Open(&mem_, *ws_->HostTable(table), o);
    EXPECT_TRUE(t.ok()) << t.status().ToString();
    return std::move(t).value();
  }

  // mem_ is declared first because the workstation and the session keep using it; members are
  // destroyed in reverse order, so it goes last.
  platform::MemEnv mem_;
  sample::SampleInstallation sample_;
  std::unique_ptr<Workstation> ws_;
  xbase::Session session_{&mem_};
};

TEST_F(ControlTablesTest, EachOpensInAFreeAreaSharedBufferedUnderItsAlias) {
  EXPECT_EQ(ControlTablePath(*ws_, ControlTable::kPass), "c:\\kelmodules\\data\\pass");
  EXPECT_EQ(ControlTablePath(*ws_, ControlTable::kCompany), sample_.ddir + "company");
  ASSERT_TRUE(session_.Use(*ws_->HostTable(ws_->Local("ap\\data\\ap_items"))).ok());  // area 1 is taken
  // With area 1 in use, the four control tables take areas 2 to 5 in the order in which they are
  // opened.
  int area = 2;
  for (ControlTable t : {ControlTable::kDdirpath, ControlTable::kPass, ControlTable::kCompany, ControlTable::kUpgrades}) {
    SCOPED_TRACE(ControlAlias(t));
    ASSERT_TRUE(OpenControlTable(&session_, *ws_, t).ok());
    EXPECT_EQ(session_.current_area(), area);
    EXPECT_EQ(session_.AliasOf(area), ControlAlias(t));
    EXPECT_EQ(session_.current()->mode(), xbase::OpenMode::kShared);
    EXPECT_EQ(session_.current()->buffering(), xbase::Buffering::kOptimisticTable);
    ++area;
  }
  // upgrades is the current table by now, so ddir has to be read through the alias of ddirpath.
  EXPECT_EQ(*ReadDdir(session_), sample_.ddir);
}

TEST_F(ControlTablesTest, PassFollowsTheDefaultOpeningMode) {
  session_.set_exclusive_default(true);
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kPass).ok());
  EXPECT_EQ(session_.current()->mode(), xbase::OpenMode::kExclusive);
  // The same exclusive default has no effect on ddirpath; it stays shared.
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kDdirpath).ok());
  EXPECT_EQ(session_.current()->mode(), xbase::OpenMode::kShared);
}

TEST_F(ControlTablesTest, ReadsTrimmedTextAndRefusesOtherFields) {
  {
    auto t = OpenExclusive(ws_->Local("data\\ddirpath"));
    // Blanks on both sides show that leading ones are trimmed as well as the padding at the end.
    ASSERT_TRUE(t->Put("ddirpath", xbase::Value::Char("  s:\\kel\\   ")).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kDdirpath).ok());
  EXPECT_EQ(*ReadDdir(session_), "s:\\kel\\");
  // The two errors are distinct: a table that is not open gives kNoTable, an unknown field in an
  // open one kNotFound.
  EXPECT_EQ(ReadTrimmedField(session_, "pass", "version").status().code(), ErrorCode::kNoTable);
  EXPECT_EQ(ReadTrimmedField(session_, "ddirpath", "nosuch").status().code(), ErrorCode::kNotFound);
}

TEST_F(ControlTablesTest, StampWritesAndCommitsTheLabel) {
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kPass).ok());
  // Opening ddirpath makes it the current table, so the stamp has to find pass by its alias and
  // select it.
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kDdirpath).ok());  // pass not current
  ASSERT_TRUE(StampLabel(&session_, "vv14.56").ok());
  EXPECT_EQ(session_.AliasOf(session_.current_area()), "pass");
  EXPECT_FALSE(session_.current()->dirty());
  // Committed: another reader sees it while our pass is still open.
  xbase::OpenOptions o;
  o.read_only = true;
  auto other = xbase::Table::Open(&mem_, *ws_->HostTable(ws_->Local("data\\pass")), o);
  ASSERT_TRUE(other.ok());
  // The field is padded with blanks to its width, so only the seven characters of the label are
  // compared.
  EXPECT_EQ((*other)->Get("version")->text.substr(0, 7), "vv14.56");
}

TEST_F(ControlTablesTest, AStampThatCannotBeCommittedIsAFailure) {
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kPass).ok());
  // Another user changes the record after we read it.
  xbase::Session other(&mem_);
  ASSERT_TRUE(other.Use(*ws_->HostTable(ws_->Local("data\\pass"))).ok());
  // The other user changes a different field from the one the stamp writes. It is a conflict all
  // the same, because the record is no longer the one that was read.
  ASSERT_TRUE(other.current()->Put("ws_name", xbase::Value::Char("CHANGED")).ok());
  platform::Status st = StampLabel(&session_, "1.05a");
  EXPECT_EQ(st.code(), ErrorCode::kConflict) << st.ToString();
  // The message must name the label, so that a report shows which stamp failed.
  EXPECT_NE(st.message().find("1.05a"), std::string::npos);
}

TEST_F(ControlTablesTest, StampRefusesALabelThePassFieldCannotHold) {
  ASSERT_TRUE(OpenControlTable(&session_, *ws_, ControlTable::kPass).ok());
  EXPECT_TRUE(StampLabel(&session_, "vv10.00").ok());  // C(10) holds it
  // This label has 11 characters, one more than the field holds. It is refused rather than cut
  // short, since a shortened label would name another step.
  EXPECT_EQ(StampLabel(&session_, "vv10.00.123").code(), ErrorCode::kLimit);
  ASSERT_TRUE(session_.CloseAll().ok());
  EXPECT_EQ(StampLabel(&session_, "1.05").code(), ErrorCode::kNotFound);  // no pass open
}

TEST_F(ControlTablesTest, PeekReadsWithoutTakingTheTable) {
  const std::string host = *ws_->HostTable(ws_->Local("ub\\data\\ub_pay"));
  // Held exclusively by nobody: peeking leaves it free for an exclusive open.
  auto h = PeekHeader(&mem_, host);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->FieldIndex("pa_acct"), 0);
  std::vector<uint32_t> seen;
  // Returning true asks for the next record.
  ASSERT_TRUE(PeekRecords(&mem_, host, [&](const xbase::RecordView& r) {
    seen.push_back(r.recno);
    return true;
  }).ok());
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));  // the third is marked deleted
  // The exclusive open would fail if either peek still had the file open.
  EXPECT_TRUE(OpenExclusive(ws_->Local("ub\\data\\ub_pay")) != nullptr);

  mem_.SetContents(host, std::string(40, 'x'));
  EXPECT_FALSE(PeekHeader(&mem_, host).ok());
  // An empty file is there but is not a table, which is kept apart from a file that does not
  // exist.
  mem_.SetContents(host, "");
  EXPECT_EQ(PeekHeader(&mem_, host).status().code(), ErrorCode::kNotATable);
  EXPECT_EQ(PeekHeader(&mem_, "/ws/none.dbf").status().code(), ErrorCode::kNotFound);
}

}  // namespace
}  // namespace store
