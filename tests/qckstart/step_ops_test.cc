// The step operations done for real: what each leaves open, find_field,
// merged structure changes that still fail one by one, record loops.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "qckstart/engine_ops.h"
#include "testutil/fault_sweep.h"
#include "workbench.h"
#include "xbase/base/value_text.h"
#include "xbase/cdx/cdx_index.h"
#include "xbase/cdx/tag_ops.h"

namespace qckstart {
namespace {

using platform::ErrorCode;
using namespace qckstart::types;

// Each test starts with empty work areas: the tables OpenLikeInit opened are closed again before
// the operations object is built. That object works on the same session, workspace, error list and
// screen the tests look at, so a test can act through s() and check through b_. With
// OnError::kContinue a failure does not end the test's run, so several can be collected and
// compared in order.
class StepOpsTest : public ::testing::Test {
 protected:
  explicit StepOpsTest(platform::Env* env = nullptr) : b_({}, OnError::kContinue, env) {
    b_.OpenLikeInit();
    EXPECT_TRUE(b_.session->CloseAll().ok());
    ops_ = std::make_unique<EngineOps>(b_.session.get(), b_.ws.get(), &b_.errors, &b_.screen);
  }
  StepOps& s() { return *ops_; }
  std::string Local(const char* rel) { return b_.ws->Local(rel); }
  // Gives one number per Failure entry, in the order reported. An entry's count is not looked at,
  // so a failure repeated inside a record loop appears here once.
  std::vector<int> FailureNumbers() const {
    std::vector<int> out;
    for (const ui::Failure& f : b_.errors.failures()) out.push_back(f.number);
    return out;
  }
  // Asks the session directly and not the operations, so looking at the current table does not end
  // a batch of structure changes still held back.
  std::string CurrentAlias() const {
    return b_.session->current() ? b_.session->AliasOf(b_.session->current_area()) : "";
  }

  Workbench b_;
  // Declared after b_ so that it is destroyed first: it holds plain pointers to the workbench's
  // session, workspace, error list and screen.
  std::unique_ptr<EngineOps> ops_;
};

// "ebill" is the beginning of the column just added, "ebillwait", so a comparison that stopped at
// the shorter name would wrongly say yes. The two lookups that succeed use another case than the
// column was added in or mix cases.
TEST_F(StepOpsTest, FindFieldComparesWholeNamesIgnoringCaseAndEmptiesTheArea) {
  const std::string userset = Local("ub\\data\\ub_userset");
  s().add_column(userset, "ebillwait", L);
  s().close_all();
  s().use(Local("ap\\data\\ap_items"));  // the current area holds a table beforehand
  EXPECT_FALSE(s().find_field(userset, "ebill"));
  EXPECT_EQ(b_.session->current(), nullptr);
  EXPECT_TRUE(s().find_field(userset, "EBILLWAIT"));
  EXPECT_TRUE(s().find_field(userset, "us_NoSec"));
  EXPECT_EQ(b_.session->current(), nullptr);
  EXPECT_TRUE(b_.errors.failures().empty());

  // A table that does not exist: a failure, "no", and still an empty area.
  s().use(Local("ap\\data\\ap_items"));
  EXPECT_FALSE(s().find_field(Local("ub\\data\\nosuch"), "ebill"));
  EXPECT_EQ(b_.session->current(), nullptr);
  EXPECT_EQ(FailureNumbers(), std::vector<int>{static_cast<int>(ErrorCode::kNotFound)});
}

TEST_F(StepOpsTest, ATableOpenedForReadingOnlyIsReadAndNeverChanged) {
  const std::string accounts = Local("ap\\data\\ap_items");
  std::string before;
  // The raw bytes of the file are taken before the open and compared after the close, so that even
  // a change confined to the table's header would show. Comparing field values alone would miss
  // that.
  ASSERT_TRUE(b_.mem().GetContents(b_.sample.local_root + "/ap/data/ap_items.dbf", &before));
  s().use(accounts, Mode::kSharedReadOnly, In::kFreeArea);
  EXPECT_EQ(s().value("vendor").text.substr(0, 5), "VEND1");
  s().replace("vendor", xbase::Value::Char("changed"));
  s().append_blank();
  s().close_all();
  // The replace and the append are refused separately, one failure each; reading the value before
  // them adds none.
  EXPECT_EQ(FailureNumbers().size(), 2u);
  std::string after;
  ASSERT_TRUE(b_.mem().GetContents(b_.sample.local_root + "/ap/data/ap_items.dbf", &after));
  EXPECT_EQ(after, before);
}

TEST_F(StepOpsTest, GuardedColumnOperationsLeaveTheAreaAsFindFieldDoes) {
  const std::string pass = Local("data\\pass");
  // The column is missing, so the add goes ahead and leaves pass open exclusively as the current
  // table. When the guard finds nothing to do, as in the second call, the area is left empty
  // instead, and steps that go on with the current table depend on which of the two happened.
  s().add_column_if_missing(pass, "alertoff", D);
  EXPECT_EQ(CurrentAlias(), "pass");
  EXPECT_EQ(b_.session->current()->mode(), xbase::OpenMode::kExclusive);
  s().close_all();
  s().add_column_if_missing(pass, "alertoff", D);  // there already: nothing to do
  EXPECT_EQ(b_.session->current(), nullptr);
  s().delete_all();  // so an operation on the current table has none
  EXPECT_EQ(FailureNumbers(), std::vector<int>{static_cast<int>(ErrorCode::kNoTable)});
  s().drop_column_if_present(pass, "nosuch");
  EXPECT_EQ(b_.session->current(), nullptr);
  // Drops under an upper-case name what was added in lower case. The failure count checked at the
  // end is still the 1 from delete_all, so neither guarded drop reported anything, not even the
  // one for a column that was never there.
  s().drop_column_if_present(pass, "ALERTOFF");
  s().close_all();
  std::vector<std::string> fields = b_.FieldNames(pass);
  EXPECT_EQ(std::find(fields.begin(), fields.end(), "ALERTOFF"), fields.end());
  EXPECT_EQ(b_.errors.failures().size(), 1u);
}

TEST_F(StepOpsTest, ChangesInARowAreOneRewriteAndEachFailsAlone) {
  const std::string off = Local("ub\\data\\ub_off");
  // These renames matter to the adds further down: pa_desc11 and pa_desc12 are added again while
  // the file on disk still has columns of those names. That works because each change is checked
  // against the structure as the held changes will leave it.
  s().rename_column(off, "pa_desc11", "pa_desc11x");
  s().rename_column(off, "pa_desc12", "pa_desc12x");
  for (int i = 11; i <= 20; ++i) s().add_column(off, "pa_chg" + std::to_string(i), N(9, 2));
  s().add_column(off, "pa_chg15", N(9, 2));  // a second time: fails on its own
  // Has to stay directly below the second add of pa_chg15, since it works out that call's line
  // from its own.
  const int failing_line = __LINE__ - 1;
  s().drop_column(off, "nosuch");              // fails on its own too
  for (int i = 11; i <= 20; ++i) s().add_column(off, "pa_desc" + std::to_string(i), C(10));
  EXPECT_EQ(ops_->rewrites(), 0u);  // held back until something else comes
  // Both failures are known while the rewrite count is still 0: a change that cannot be made is
  // refused at its own call, with that call's line, and does not wait for the batch to be written
  // or spoil the others in it.
  ASSERT_EQ(b_.errors.failures().size(), 2u);
  EXPECT_EQ(b_.errors.failures()[0].number, static_cast<int>(ErrorCode::kAlreadyExists));
  EXPECT_EQ(b_.errors.failures()[0].line, failing_line);
  EXPECT_EQ(b_.errors.failures()[1].number, static_cast<int>(ErrorCode::kNotFound));
  // Although nothing has been rewritten yet, the table already stands open as the batch will leave
  // it, exclusively and in the current area.
  EXPECT_EQ(CurrentAlias(), "ub_off");
  EXPECT_EQ(b_.session->current()->mode(), xbase::OpenMode::kExclusive);

  // Closing counts as another operation, so it makes the held changes first. Two renames and
  // twenty adds end up in one rewrite, and the two refused changes have no part in it.
  s().close_all();
  EXPECT_EQ(ops_->rewrites(), 1u);
  std::vector<std::string> fields = b_.FieldNames(off);
  // The table begins with 11 columns; ten pa_chg and ten pa_desc columns make 31. The renames keep
  // their places at 8 and 9, the additions start at 11 in the order of the calls, and so the
  // second group of ten starts at 21.
  ASSERT_EQ(fields.size(), 11u + 20u);
  EXPECT_EQ(fields[8], "PA_DESC11X");
  EXPECT_EQ(fields[9], "PA_DESC12X");
  EXPECT_EQ(fields[11], "PA_CHG11");
  EXPECT_EQ(fields[21], "PA_DESC11");
  EXPECT_EQ(fields.back(), "PA_DESC20");
  // Values stay with their columns; the new ones start blank.
  auto t = b_.Open(off);
  EXPECT_EQ(std::string(TrimBlanks(t->Get("pa_desc11x")->text)), "PA_D1");
  EXPECT_EQ(std::string(TrimBlanks(t->Get("pa_desc11")->text)), "");
  EXPECT_EQ(t->Get("pa_chg20")->number, 0);
}

// Held changes belong to one table at a time. Starting on ub_pay writes ub_off, and a question
// about an unrelated file is enough to write ub_pay. Code that counts on merging must therefore
// keep the changes of a table next to each other.
TEST_F(StepOpsTest, ChangesOfAnotherTableOrAnyOtherOperationEndTheBatch) {
  s().add_column(Local("ub\\data\\ub_off"), "pa_x", L);
  s().add_column(Local("ub\\data\\ub_pay"), "pa_x", L);  // another table: ub_off is made
  EXPECT_EQ(ops_->rewrites(), 1u);
  s().add_column(Local("ub\\data\\ub_pay"), "pa_y", L);
  EXPECT_TRUE(s().file_exists(Local("kel.exe")));  // anything else: ub_pay is made
  EXPECT_EQ(ops_->rewrites(), 2u);
  // The guard of an add sees the columns still held back.
  s().add_column(Local("ub\\data\\ub_pay"), "pa_z", L);
  s().add_column_if_missing(Local("ub\\data\\ub_pay"), "pa_z", L);
  EXPECT_EQ(b_.session->current(), nullptr);
  // The guard finds pa_z and adds nothing, yet the count goes from 2 to 3: pa_z was still held
  // back by the call before, and the guarded call brings that batch to an end.
  EXPECT_EQ(ops_->rewrites(), 3u);
  EXPECT_TRUE(b_.errors.failures().empty());
  std::vector<std::string> fields = b_.FieldNames(Local("ub\\data\\ub_pay"));
  // The three columns came in two separate rewrites, pa_x and pa_y together and pa_z later, and
  // still stand in the order of the calls.
  EXPECT_EQ(std::vector<std::string>(fields.end() - 3, fields.end()),
            (std::vector<std::string>{"PA_X", "PA_Y", "PA_Z"}));
}

TEST_F(StepOpsTest, AStructureChangeNeedsTheTableOpenNowhereElse) {
  const std::string items = Local("ap\\data\\ap_items");
  s().use(items, Mode::kShared, In::kFreeArea);
  // Moves the current area on to ap_work, so the handle that blocks the change is one in another
  // area. The refusal has to come from a look through all open tables, and its message must name
  // the table.
  s().use(Local("ap\\data\\ap_work"), Mode::kShared, In::kFreeArea);
  s().add_column(items, "fund", C(2));
  ASSERT_EQ(FailureNumbers(), std::vector<int>{static_cast<int>(ErrorCode::kInUse)});
  EXPECT_NE(b_.errors.failures()[0].message.find("ap_items"), std::string::npos);
  s().close_all();
  s().add_column(items, "fund", C(2));
  s().close_all();
  std::vector<std::string> fields = b_.FieldNames(items);
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.back(), "FUND");
  // Still the one failure from before: once the areas are closed the same add goes through, so a
  // refused change leaves nothing behind that would block a second try.
  EXPECT_EQ(b_.errors.failures().size(), 1u);
}

TEST_F(StepOpsTest, CreateTableReplacesAndLeavesTheNewTableCurrent) {
  const std::string setup = Local("bl\\data\\bl_usersetup");
  s().make_folder(Local("bl\\data"));
  s().use(Local("ap\\data\\ap_items"));
  s().create_table(setup, {{"bl_eren", L}, {"bl_epath", C(100)}, {"cc_email", C(40)}, {"remailpath", C(100)}},
                   Records::kOneBlank);
  // The new table goes into a free area and does not push out ap_items, which was current before.
  // With Records::kOneBlank it stands on its single blank record, so the replace that follows has
  // a record to write to without an append.
  EXPECT_EQ(CurrentAlias(), "bl_usersetup");
  EXPECT_EQ(b_.session->current_area(), 2);  // a free area; ap_items stays in 1
  EXPECT_EQ(b_.session->current()->mode(), xbase::OpenMode::kExclusive);
  EXPECT_EQ(b_.session->current()->record_count(), 1u);
  EXPECT_FALSE(b_.session->current()->eof());
  s().replace("cc_email", xbase::Value::Char("a@b"));
  s().close_all();

  // The second table has one column where the first had four, and by default no records. What is
  // read back shows neither the old columns nor the old blank record, so nothing of the replaced
  // table is carried over.
  s().create_table(setup, {{"only", C(1)}});  // replaced without asking
  s().close_all();
  auto t = b_.Open(setup);
  EXPECT_EQ(t->record_count(), 0u);
  EXPECT_EQ(b_.FieldNames(setup), std::vector<std::string>{"ONLY"});
  EXPECT_TRUE(b_.errors.failures().empty());
}

TEST_F(StepOpsTest, CreateTableWithTagsLeavesItCurrentInTheLastTagsOrder) {
  const std::string beg = Local("gl\\data\\glbegwork");
  s().use(Local("ap\\data\\ap_items"));
  // The tags are built in the order listed and the last one stays the active order, here DATE. A
  // step that goes on to use the table without choosing an order gets that one.
  s().create_table(beg, {{"glnumber", C(15)}, {"user", C(15)}, {"date", D}},
                   {{"glnumber", "glnumber"}, {"user", "upper(user)"}, {"date", "date"}}, Records::kOneBlank);
  EXPECT_TRUE(b_.errors.failures().empty());
  EXPECT_EQ(CurrentAlias(), "glbegwork");
  EXPECT_EQ(b_.session->current_area(), 2);
  EXPECT_EQ(b_.session->current()->mode(), xbase::OpenMode::kExclusive);
  EXPECT_EQ(b_.session->current()->order(), "DATE");
  EXPECT_EQ(b_.session->current()->recno(), 1u);
  // Written while DATE is the active order. The seek for "ANN" further down succeeds through the
  // USER tag, whose key is upper(user), so a replace must keep the keys of the inactive tags up to
  // date as well.
  s().replace("user", xbase::Value::Char("ann"));
  s().close_all();
  auto t = b_.Open(beg);
  ASSERT_TRUE(t->index());
  std::vector<std::string> names;
  for (const xbase::TagInfo& i : t->index()->tags()) names.push_back(i.name + ": " + i.key_expr);
  EXPECT_EQ(names, (std::vector<std::string>{"GLNUMBER: glnumber", "USER: upper(user)", "DATE: date"}));
  ASSERT_TRUE(t->SetOrder("user").ok());
  auto found = t->Seek(xbase::Value::Char("ANN"), false);
  EXPECT_TRUE(found.ok() && *found);
  t.reset();

  // A tag that cannot be built: one failure at its line, and no table.
  const std::string other = Local("gl\\data\\glother");
  // Must stand directly above the call, as it takes the line after its own.
  const int line = __LINE__ + 1;
  // The first tag is fine and the second has a key naming no field. The table file must not remain
  // with half its tags, so the failure of one tag takes back the whole creation and is reported
  // once.
  s().create_table(other, {{"glnumber", C(15)}}, {{"glnumber", "glnumber"}, {"bad", "nosuch + 1"}});
  ASSERT_EQ(b_.errors.failures().size(), 1u);
  EXPECT_EQ(b_.errors.failures()[0].line, line);
  EXPECT_FALSE(*b_.ws->files().TableExists(other));
}

TEST_F(StepOpsTest, EmptyTableAndMarkAllDeleted) {
  const std::string cash = Local("cash\\data\\cash_work");
  s().empty_table(Local("ap\\data\\ap_items"));
  EXPECT_EQ(CurrentAlias(), "ap_items");
  EXPECT_EQ(b_.session->current()->record_count(), 0u);
  // Emptying an empty table is no failure, so a step that does it can be run again.
  s().empty_table(Local("ap\\data\\ap_items"));  // already empty
  s().use(cash, Mode::kShared);
  // Marks the records and does not remove them: three are still counted afterwards. The check
  // opens the table with skip_deleted off, since otherwise marked records would be passed over,
  // and asks for each record's mark.
  s().delete_all();
  s().close_all();
  auto t = b_.Open(cash, /*skip_deleted=*/false);
  EXPECT_EQ(t->record_count(), 3u);
  for (uint32_t r = 1; r <= 3; ++r) {
    ASSERT_TRUE(t->Go(r).ok());
    EXPECT_TRUE(t->deleted());
  }
  EXPECT_TRUE(b_.errors.failures().empty());
}

TEST_F(StepOpsTest, AppendFromMatchesFieldsByNameAndPassesOverDeletedRecords) {
  // The local cash_work holds three records, the third marked deleted.
  const std::string shared = b_.ws->Shared("cash\\cash_work");
  s().use(shared, Mode::kShared, In::kFreeArea);
  // Of the three local records the marked one is left out, so two join the two already in the
  // shared table. The first of them becomes record 3, which is the one read below.
  s().append_from(Local("cash\\data\\cash_work"));
  EXPECT_TRUE(s().succeeded());
  s().close_all();
  auto t = b_.Open(shared);
  ASSERT_EQ(t->record_count(), 2u + 2u);
  ASSERT_TRUE(t->Go(3).ok());
  EXPECT_EQ(std::string(TrimBlanks(t->Get("receipt_no")->text)), "RECE1");
  EXPECT_EQ(std::string(TrimBlanks(t->Get("county")->text)), "");  // the local table has none

  s().use(shared, Mode::kShared, In::kFreeArea);
  s().append_from(Local("cash\\data\\nosuch"));
  // succeeded() speaks for the append just before it. The earlier append had set it to true, so a
  // missing source must turn it back to false.
  EXPECT_FALSE(s().succeeded());
}

TEST_F(StepOpsTest, AJournaledAppendIsNotedFirstAndFinishedRatherThanRepeated) {
  const std::string shared = b_.ws->Shared("cash\\cash_work");
  const std::string local = Local("cash\\data\\cash_work");
  const std::string journal = Local("upgradeit\\carry.jnl");
  s().use(shared, Mode::kShared, In::kFreeArea);
  // The journal is still there after the append has succeeded. This is what lets a second run
  // recognise the work as done: two shared records and two carried over make 4, and it must still
  // be 4 after the repeat.
  s().append_from_journaled(local, journal);
  EXPECT_TRUE(s().succeeded());
  EXPECT_TRUE(s().file_exists(journal));
  EXPECT_EQ(s().record_count(), 2u + 2u);

  // Run again with the note there and the shared index damaged besides (an
  // old record's key gone): what was noted is found, the index rebuilt,
  // and the table stays current in its area, under a new handle.
  s().close_all();
  {
    // The damage is done on a handle of the test's own, outside the operations and with the table
    // closed in the session. The key is taken from the cursor of the receipt_no order and copied
    // into a string before the index it came from is changed.
    xbase::OpenOptions o;
    o.mode = xbase::OpenMode::kExclusive;
    auto t = xbase::Table::Open(b_.env(), *b_.ws->HostTable(shared), o);
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE((*t)->SetOrder("receipt_no").ok());
    ASSERT_TRUE((*t)->GoTop().ok());
    const std::string key((*t)->cursor()->CurrentKey());
    auto* ix = dynamic_cast<xbase::CdxIndex*>((*t)->index());
    ASSERT_TRUE(ix->file()->Remove(0, key, (*t)->recno()).ok());
  }
  s().use(shared, Mode::kShared, In::kFreeArea);
  s().append_from_journaled(local, journal);
  EXPECT_TRUE(s().succeeded());
  // A plain append would give 6 here. The noted records are recognised, so the count stays at 4
  // although the index lacked a key when the table was opened.
  EXPECT_EQ(s().record_count(), 2u + 2u);
  EXPECT_EQ(CurrentAlias(), "cash_work");
  s().close_all();
  {
    auto t = b_.Open(shared);
    xbase::CheckReport report;
    // Compares index and table in full, as a right record count would not reveal that the removed
    // key was still missing.
    ASSERT_TRUE(xbase::CheckIndex(t.get(), &report).ok());
    EXPECT_TRUE(report.ok());
  }
  EXPECT_TRUE(b_.errors.failures().empty());

  // A note that cannot be trusted: a failure at the line of the call, and
  // nothing appended.
  b_.mem().SetContents(*b_.ws->HostPath(journal), "not a journal");
  s().use(shared, Mode::kShared, In::kFreeArea);
  s().append_from_journaled(local, journal);
  const int line = __LINE__ - 1;
  EXPECT_FALSE(s().succeeded());
  ASSERT_EQ(FailureNumbers(), std::vector<int>{static_cast<int>(ErrorCode::kCorrupt)});
  EXPECT_EQ(b_.errors.failures()[0].line, line);
  // The count is asked through the operations after the refusal, so the shared table is also shown
  // to be still open and current, with its 4 records unchanged.
  EXPECT_EQ(s().record_count(), 2u + 2u);
}

TEST_F(StepOpsTest, RecordLoopsReplaceOnEveryLiveRecord) {
  // 5.02's shape: every record of the current table, set from its own fields.
  s().make_folder(Local("bl\\data"));
  s().create_table(Local("bl\\data\\bl_hpay"), {{"year", N(4)}, {"drange1", D}});
  for (int y : {2019, 2020, 2021}) {
    s().append_blank();
    s().replace("year", xbase::Value::Number(y));
  }
  std::vector<std::string> seen;
  // The appends left the table on its last record, yet the loop starts at the first: with three
  // records the differences are 3 - 1 = 2, 3 - 2 = 1 and 3 - 3 = 0. Reading, showing a message and
  // replacing inside the body do not disturb its place.
  s().scan([&] {
    int year = static_cast<int>(s().value("year").number);
    seen.push_back(std::to_string(s().record_count() - s().recno()));
    s().message("Counting down...", s().record_count() - s().recno());
    s().replace("drange1", xbase::Value::Date(*xbase::Ctod("01/01/" + std::to_string(year))));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"2", "1", "0"}));
  // The message shows the text directly followed by the number as Str formats it, so the
  // expectation is built with Str and does not spell out any padding.
  EXPECT_EQ(b_.MessagesStartingWith("Counting down...").back(), "Counting down..." + xbase::Str(0));
  s().close_all();
  auto t = b_.Open(Local("bl\\data\\bl_hpay"));
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_EQ(xbase::Dtoc(t->Get("drange1")->day), "01/01/2020");
  EXPECT_TRUE(b_.errors.failures().empty());
}

TEST_F(StepOpsTest, ALoopCanFeedAnotherTableByAlias) {
  // 13.62's shape: for each account, a blank record in xacct set from it.
  s().empty_table(Local("ub\\data\\xacct"));
  s().use(b_.ws->Shared("ub\\ub_account"), Mode::kShared, In::kFreeArea);
  s().scan([&] {
    // Makes xacct current in the middle of the loop. The loop still goes on over ub_account, the
    // table that was current when it began, and does not follow the change of area.
    s().select("xacct");
    s().append_blank();
    // A field of another table can be written with a dot or with an arrow after the alias; both
    // forms are used here. An unqualified name means the current table, by now xacct.
    s().replace("ac_acct", s().value("ub_account.ac_acct"));
    s().replace("xacct.ac_name", s().value("ub_account->ac_name"));
  });
  s().close_all();
  auto t = b_.Open(Local("ub\\data\\xacct"));
  ASSERT_EQ(t->record_count(), 2u);  // the third account is marked deleted
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_EQ(std::string(TrimBlanks(t->Get("ac_acct")->text)), "00000002");
  EXPECT_EQ(std::string(TrimBlanks(t->Get("ac_name")->text)), "Customer 2");
  // The text after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(b_.errors.failures().empty()) << ui::DescribeFailure(b_.errors.failures().front());
}

// A name is looked up once and then remembered: what it reads must follow
// the work areas, asked with the very same strings each time.
TEST_F(StepOpsTest, ANameReadAgainReadsWhatItNamesNow) {
  const std::string qualified = "acc.ac_name", plain = "ac_name", alias = "acc", renamed = "ac_nm";
  const std::string xacct = Local("ub\\data\\xacct");
  auto text = [&](const std::string& name) { return std::string(TrimBlanks(s().value(name).text)); };
  s().empty_table(xacct);
  s().append_blank();
  s().replace(plain, xbase::Value::Char("Other"));
  // Opens the table under an alias chosen here, not its file name. Both tables have ac_name, so
  // the plain name should change its answer with the current area while the qualified one should
  // not.
  s().use(b_.ws->Shared("ub\\ub_account"), Mode::kShared, In::kFreeArea, alias);
  EXPECT_EQ(text(qualified), "Customer 1");
  EXPECT_EQ(text(plain), "Customer 1");  // the current table's
  s().select("xacct");
  EXPECT_EQ(text(plain), "Other");
  EXPECT_EQ(text(qualified), "Customer 1");
  EXPECT_TRUE(b_.errors.failures().empty());

  // Another table under the alias, in the same area, without the field.
  s().close(alias);
  EXPECT_EQ(s().value(qualified).type, xbase::ValueType::kNull);  // no table under it
  // The alias exists again but now names a table without ac_name. The answer must be null with a
  // failure of its own kind; a remembered column position would read some other field of
  // ub_userset.
  s().use(Local("ub\\data\\ub_userset"), Mode::kShared, In::kFreeArea, alias);
  EXPECT_EQ(s().value(qualified).type, xbase::ValueType::kNull);  // no such field
  s().close(alias);
  s().use(b_.ws->Shared("ub\\ub_account"), Mode::kShared, In::kFreeArea, alias);
  // Moves off the first record, so that "Customer 2" can come only from the newly opened table at
  // its present position, and so that the seek below has to move it back to show "Customer 1".
  s().go(2);
  EXPECT_EQ(text(qualified), "Customer 2");
  s().select(alias);
  s().set_order("key");
  s().select("xacct");
  EXPECT_TRUE(s().seek(xbase::Value::Char("00000001"), alias));  // through the alias as remembered
  EXPECT_EQ(text(qualified), "Customer 1");

  // The open table's handle replaced in its area, by a tag and by a
  // rewrite: the old column is gone.
  s().close_all();
  // Exclusive because add_tag below refuses a shared table.
  s().use(xacct, Mode::kExclusive);
  EXPECT_EQ(text(plain), "Other");
  s().add_tag("acct", "ac_acct");  // reopens the table in its area
  EXPECT_EQ(text(plain), "Other");
  s().rename_column(xacct, plain, renamed);
  EXPECT_EQ(s().value(plain).type, xbase::ValueType::kNull);
  EXPECT_EQ(text(renamed), "Other");
  // In order: the alias read while closed, the alias on a table without the field, and the plain
  // name after the rename. Reads through the replaced handles add nothing to the list.
  EXPECT_EQ(FailureNumbers(), (std::vector<int>{static_cast<int>(ErrorCode::kNoTable),
                                                static_cast<int>(ErrorCode::kNotFound),
                                                static_cast<int>(ErrorCode::kNotFound)}));
}

TEST_F(StepOpsTest, ReplaceAtTheEndOfATableSetsNothing) {
  // 4.36 on an empty table gains only the column.
  s().empty_table(Local("ub\\data\\ub_userset"));
  s().add_column(Local("ub\\data\\ub_userset"), "us_adjust", L);
  s().close_all();
  s().use(Local("ub\\data\\ub_userset"));
  // With no records the table is at its end from the start. Reading a field there and storing into
  // one are both quiet, so a step written for a filled table runs on an empty one without
  // failures.
  s().replace("us_adjust", s().value("us_nosec"));
  EXPECT_TRUE(s().eof());
  EXPECT_TRUE(b_.errors.failures().empty());
}

TEST_F(StepOpsTest, TagOperationsNeedTheTableExclusively) {
  // A tag operation does not reopen a shared table on its own, and adding and dropping are each
  // refused. The later call, with no table open, gets a different error, so the two causes can be
  // told apart.
  s().use(Local("ap\\data\\ap_items"), Mode::kShared);
  s().add_tag("vendor", "vendor");
  s().drop_all_tags();
  EXPECT_EQ(FailureNumbers(), (std::vector<int>{static_cast<int>(ErrorCode::kInUse),
                                                static_cast<int>(ErrorCode::kInUse)}));
  s().close_all();
  s().add_tag("vendor", "vendor");
  EXPECT_EQ(b_.errors.failures().back().number, static_cast<int>(ErrorCode::kNoTable));
}

TEST_F(StepOpsTest, TagsAreAddedReplacedAndDropped) {
  const std::string items = Local("ap\\data\\ap_items");
  s().use(items, Mode::kExclusive);
  s().add_tag("vendor", "vendor");
  EXPECT_TRUE(platform::EqualsIgnoreCase(b_.session->current()->order(), "vendor"));
  // Same name, new key: the tag takes the place of the old one. Three add_tag calls thus leave two
  // tags, with the new vendor key still in first place.
  s().add_tag("vendor", "upper(vendor)");  // replaced without asking
  s().add_tag("invoice", "invoice");
  ASSERT_NE(b_.session->current()->index(), nullptr);
  EXPECT_EQ(b_.session->current()->index()->tags().size(), 2u);
  EXPECT_EQ(b_.session->current()->index()->tags()[0].key_expr, "upper(vendor)");
  s().drop_all_tags();
  EXPECT_EQ(b_.session->current()->order(), "");
  s().close_all();
  // With its last tag gone, the index file is deleted too and does not stay behind empty.
  EXPECT_FALSE(*b_.ws->files().FileExists(Local("ap\\data\\ap_items.cdx")));
  s().use(items, Mode::kExclusive);
  s().add_tag("bad", "nosuchfield");
  EXPECT_EQ(FailureNumbers(), std::vector<int>{static_cast<int>(ErrorCode::kInvalidArgument)});
  // add_tag reopens the table in its area, so a failed one must also bring it back; otherwise the
  // operations after it would find no current table.
  EXPECT_EQ(CurrentAlias(), "ap_items");  // still open where it was
}

TEST_F(StepOpsTest, TheShapeOfStep107) {
  // Tags are replaced before columns go: a tag on a dropped column would
  // refuse the drop.
  const std::string cash = Local("cash\\data\\cash_work");
  // Made on its own because the tag work after it ends the batch. This is the first of the two
  // rewrites counted below; adding and dropping tags is not counted as one.
  s().change_column(cash, "fullname", C(60));
  s().close_all();
  s().use(cash, Mode::kExclusive, In::kFreeArea);
  s().drop_all_tags();
  s().add_tag("receipt_no", "receipt_no");
  s().add_tag("fullname", "fullname");
  s().close_all();
  for (const char* c : {"firstname", "middlename", "lastname", "suffix", "address1", "address2", "city", "state", "zip"})
    s().drop_column(cash, c);
  // Eleven additions directly after nine drops on the same table, with nothing in between, give
  // twenty changes in a single rewrite. Any other operation put between the two loops would split
  // it and raise the count to 3.
  for (const Column& c : std::vector<Column>{{"num_print", N(2, 0)}, {"length", N(3, 0)}, {"width", N(3, 0)},
                                             {"height", N(3, 0)}, {"tot_yards", N(5, 2)}, {"cost_yard", N(10, 2)},
                                             {"tot_tons", N(5, 2)}, {"cost_ton", N(10, 2)}, {"construct", L},
                                             {"yard_waste", L}, {"county", C(25)}})
    s().add_column(cash, c.name, c.type);
  s().close_all();
  EXPECT_TRUE(b_.errors.failures().empty()) << ui::DescribeFailure(b_.errors.failures().front());
  EXPECT_EQ(ops_->rewrites(), 2u);  // the change, then twenty columns at once
  const std::vector<std::string> want = {"RECEIPT_NO", "FULLNAME", "AMOUNT",   "REC_DATE",  "COMMENTS",
                                         "NUM_PRINT",  "LENGTH",   "WIDTH",    "HEIGHT",    "TOT_YARDS",
                                         "COST_YARD",  "TOT_TONS", "COST_TON", "CONSTRUCT", "YARD_WASTE",
                                         "COUNTY"};
  EXPECT_EQ(b_.FieldNames(cash), want);
  auto t = b_.Open(cash);
  ASSERT_NE(t->index(), nullptr);
  std::vector<std::string> tags;
  for (const xbase::TagInfo& tag : t->index()->tags()) tags.push_back(tag.name);
  EXPECT_EQ(tags, (std::vector<std::string>{"RECEIPT_NO", "FULLNAME"}));
  // FULLNAME is the second of the remaining columns and keeps its new width through the later
  // rewrite. The two checks after it show that its value and the memo text of the first record
  // came through both.
  EXPECT_EQ(t->header().fields[1].length, 60);
  EXPECT_EQ(std::string(TrimBlanks(t->Get("fullname")->text)), "FULL1");
  EXPECT_EQ(t->Get("comments")->text, "memo text of record 1");
}

TEST_F(StepOpsTest, FilesAndFolders) {
  s().copy_file(b_.ws->Shared("upgradeit\\newdbf\\trffc09.ico"), Local("graphics\\trffc09.ico"));
  // The source does not exist, yet no failure is reported: with the target already there the copy
  // is not attempted.
  s().copy_file_if_missing(b_.ws->Shared("upgradeit\\nosuch.ocx"), Local("graphics\\trffc09.ico"));  // target there
  s().make_folder(Local("enforce\\data"));
  s().delete_files(b_.ws->Shared("bl\\bl_setup.*"));
  EXPECT_TRUE(b_.errors.failures().empty());
  EXPECT_TRUE(s().folder_exists(Local("enforce\\data")));
  EXPECT_FALSE(s().table_exists(b_.ws->Shared("bl\\bl_setup")));
  EXPECT_FALSE(s().file_exists(b_.ws->Shared("bl\\bl_setup.fpt")));
  // A copy does not create the folder it is to write into; a step has to call make_folder first,
  // or it gets kNotFound.
  s().copy_file(b_.ws->Shared("upgradeit\\mlogo.bmp"), Local("nofolder\\mlogo.bmp"));
  EXPECT_EQ(FailureNumbers(), std::vector<int>{static_cast<int>(ErrorCode::kNotFound)});
}

TEST_F(StepOpsTest, NothingIsDoneOnceTheHandlerStops) {
  Workbench b({}, OnError::kStop);
  b.OpenLikeInit();
  b.errors.BeginRun();
  EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
  StepOps& s = ops;
  s.add_column(b.ws->Local("ap\\data\\ap_items"), "fund", C(2));
  // Fails at once, while the add before it is still held back. After the stop, the later add and
  // make_folder do nothing, but Finish still writes the held column: changes accepted before the
  // stop are kept.
  s.drop_column(b.ws->Local("ap\\data\\ap_items"), "nosuch");  // stops
  s.add_column(b.ws->Local("ap\\data\\ap_items"), "assetno", C(10));
  s.make_folder(b.ws->Local("wo\\data"));
  ops.Finish();
  ASSERT_TRUE(b.session->CloseAll().ok());
  EXPECT_EQ(b.errors.failures().size(), 1u);
  std::vector<std::string> fields = b.FieldNames(b.ws->Local("ap\\data\\ap_items"));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields.back(), "FUND");  // done before the stop
  EXPECT_FALSE(*b.ws->files().DirExists(b.ws->Local("wo\\data")));
}

// A loop over xloop, three records keyed "a", "b", "c", opened in `mode`.
void MakeLoopTable(Workbench& b, StepOps& s, Mode mode) {
  const std::string t = b.ws->Local("ub\\data\\xloop");
  // Column n is never set here, so it reads as 0 in all three records. The tests can therefore
  // tell by its value whether the replace in a loop's body took effect.
  s.create_table(t, {{"k", C(8)}, {"n", N(4)}});
  for (const char* k : {"a", "b", "c"}) {
    s.append_blank();
    s.replace("k", xbase::Value::Char(k));
  }
  // create_table leaves the table open exclusively, so it is closed and opened again to get the
  // mode the case asks for.
  s.close_all();
  s.use(t, mode);
}

std::vector<double> LoopTableColumn(Workbench& b) {
  std::vector<double> out;
  auto t = b.Open(b.ws->Local("ub\\data\\xloop"));
  // If the table cannot be opened the result is empty, and the caller's comparison with three
  // values fails without a null pointer being used.
  if (!t) return out;
  for (uint32_t r = 1; r <= t->record_count(); ++r) {
    EXPECT_TRUE(t->Go(r).ok());
    out.push_back(t->Get("n")->number);
  }
  return out;
}

TEST(RecordLoopTest, ALoopThatCannotRunReportsOnceAndEndsAtItsFirstRecord) {
  const xbase::Value one = xbase::Value::Number(1);
  // A case pairs a setup outside the loop with a body inside it. Failures of the setup are counted
  // separately, because the loop itself must add exactly one whatever came before.
  struct Case {
    const char* what;
    Mode mode;
    std::function<void(StepOps&)> setup;  // after the loop's table is open
    std::function<void(StepOps&)> body;   // then sets n to 1
    ErrorCode error;
    size_t failures_before;  // of the setup
  };
  const Case cases[] = {
      {"the seek's alias has no open table", Mode::kShared, [](StepOps&) {},
       [](StepOps& s) { s.seek(s.value("k"), "ub_account"); }, ErrorCode::kNoTable, 0},
      {"set_order failed, so the seek has no order", Mode::kShared,
       [](StepOps& s) {
         s.use(s.shared("ub\\ub_account"), Mode::kSharedReadOnly, In::kFreeArea);
         // Fails outside the loop and is reported as an ordinary failure, which makes
         // failures_before 1. Selecting xloop afterwards is needed so that scan runs over it and
         // not over ub_account.
         s.set_order("nosuch");
         s.select("xloop");
       },
       [](StepOps& s) { s.seek(s.value("k"), "ub_account"); }, ErrorCode::kInvalidArgument, 1},
      {"the alias to select is not open", Mode::kShared, [](StepOps&) {},
       [](StepOps& s) { s.select("ub_account"); }, ErrorCode::kNotFound, 0},
      {"a tag needs the table exclusively", Mode::kShared, [](StepOps&) {},
       [](StepOps& s) { s.add_tag("k", "k"); }, ErrorCode::kInUse, 0},
      {"the loop's table is open for reading only", Mode::kSharedReadOnly, [](StepOps&) {},
       [](StepOps&) {}, ErrorCode::kIoError, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workbench b;
    b.OpenLikeInit();
    ASSERT_TRUE(b.session->CloseAll().ok());
    EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
    StepOps& s = ops;
    MakeLoopTable(b, s, c.mode);
    c.setup(s);
    ASSERT_EQ(b.errors.failures().size(), c.failures_before) << ui::DescribeFailure(b.errors.failures().front());
    int runs = 0;
    s.scan([&] {
      ++runs;
      c.body(s);
      // The failed operation does not leave the body; the lambda runs on to its end. This replace
      // must therefore be skipped by the operations object itself. In the read-only case the body
      // before it is empty, and this replace is the operation that fails.
      s.replace("n", one);  // not done once the loop cannot run
    });
    ops.Finish();
    // The cause would be the same for each record, so the loop ends after the first instead of
    // failing three times. The zeros read back at the end confirm that this one pass stored
    // nothing either.
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(b.errors.failures().size(), c.failures_before + 1);
    const ui::Failure& f = b.errors.failures().back();
    EXPECT_EQ(f.number, static_cast<int>(c.error)) << ui::DescribeFailure(f);
    EXPECT_EQ(f.count, 1u);
    EXPECT_TRUE(f.message.ends_with("; the record loop over xloop stops at its first record")) << f.message;
    EXPECT_EQ(b.screen.failures().size(), c.failures_before + 1);
    s.close_all();
    EXPECT_EQ(LoopTableColumn(b), (std::vector<double>{0, 0, 0}));
  }
}

TEST(RecordLoopTest, AFailureOfEveryRecordIsOneReportWithItsCount) {
  Workbench b;
  b.OpenLikeInit();
  ASSERT_TRUE(b.session->CloseAll().ok());
  EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
  StepOps& s = ops;
  MakeLoopTable(b, s, Mode::kShared);
  s.use(s.shared("ub\\ub_account"), Mode::kSharedReadOnly, In::kFreeArea);
  s.set_order("key");
  s.select("xloop");
  int runs = 0;
  s.scan([&] {
    ++runs;
    // A missing field fails on this record only as far as the loop is concerned: the body and the
    // loop go on. The three failures from this line are merged into one entry with count 3.
    s.replace("nosuch", xbase::Value::Number(1));  // every record
    // From the second record on the alias is gone: that is no loop that
    // cannot run, only a failure of two records.
    if (runs == 2) s.close("ub_account");
    s.seek(s.value("k"), "ub_account");
    // Comes after both failing calls and still takes effect on each record, so the column ends as
    // 7, 7, 7. This is the difference from a loop that cannot run.
    s.replace("n", xbase::Value::Number(7));
  });
  ops.Finish();
  EXPECT_EQ(runs, 3);
  ASSERT_EQ(b.errors.failures().size(), 2u);
  EXPECT_EQ(b.errors.failures()[0].count, 3u);
  EXPECT_TRUE(b.errors.failures()[0].per_record);
  EXPECT_EQ(b.errors.failures()[1].number, static_cast<int>(ErrorCode::kNoTable));
  // The seek works in the first pass, when the alias is still open, and fails in passes 2 and 3.
  // Having worked once, it does not stop the loop, and its message has no note about a first
  // record.
  EXPECT_EQ(b.errors.failures()[1].count, 2u);
  EXPECT_EQ(b.errors.failures()[1].message.find("first record"), std::string::npos);
  EXPECT_NE(ui::DescribeFailure(b.errors.failures()[1]).find("(for 2 records)"), std::string::npos);
  EXPECT_EQ(b.screen.failures().size(), 2u);  // a box each, once
  size_t counts = 0;
  // Repeats do not open another failure box. The screen log has one count line for each of the two
  // entries, after their loops have gone through all records.
  for (const std::string& l : b.screen.log()) counts += l.starts_with("failure count: ");
  EXPECT_EQ(counts, 2u);
  s.close_all();
  EXPECT_EQ(LoopTableColumn(b), (std::vector<double>{7, 7, 7}));
}

TEST(RecordLoopTest, AnInnerLoopThatCannotRunEndsAloneEachTime) {
  Workbench b;
  b.OpenLikeInit();
  ASSERT_TRUE(b.session->CloseAll().ok());
  EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
  StepOps& s = ops;
  MakeLoopTable(b, s, Mode::kShared);
  s.use(s.shared("ub\\ub_account"), Mode::kSharedReadOnly, In::kFreeArea);
  s.select("xloop");
  int outer = 0, inner = 0;
  s.scan([&] {
    ++outer;
    s.select("ub_account");
    s.scan([&] {
      ++inner;
      s.seek(s.value("ac_acct"), "nosuch");
    });
    // Needs the alias, as the inner loop left ub_account current. Its success on each outer record
    // shows that the stop of the inner loop does not carry over to the outer one, which stores 1,
    // 2 and 3.
    s.replace("xloop.n", xbase::Value::Number(outer));
  });
  ops.Finish();
  EXPECT_EQ(outer, 3);
  // One pass for each of the three outer records. Had the inner loop gone on over the two live
  // accounts, this would be 6. The three identical failures become one entry marked "(for 3
  // records)".
  EXPECT_EQ(inner, 3);
  ASSERT_EQ(b.errors.failures().size(), 1u);
  EXPECT_EQ(ui::DescribeFailure(b.errors.failures()[0]).substr(ui::DescribeFailure(b.errors.failures()[0]).find(": ")),
            ": seek: no table is open under the alias nosuch; the record loop over ub_account stops at its first "
            "record (for 3 records)");
  s.close_all();
  EXPECT_EQ(LoopTableColumn(b), (std::vector<double>{1, 2, 3}));
}

// The repeat of a step cut short: a change whose effect is there as the
// step leaves it is done; anything else fails as it does in any run.
TEST(StepOpsRepeatTest, AChangeAlreadyMadeIsDoneOnlyInARepeat) {
  // A body runs twice per case, once as a repeat and once as a first run. done and failures hold
  // for the repeat; plain_failures holds for the first run, in which nothing may count as already
  // done.
  struct Case {
    const char* what;
    std::function<void(StepOps&, const std::string&)> body;
    size_t done;      // in a repeat
    size_t failures;  // in a repeat
    size_t plain_failures;
  };
  // ub_off: ... pa_ckno N(10), pa_license N(15), pa_userid C(10), pa_desc11 C(10), pa_desc12 C(10), pa_note M
  const Case cases[] = {
      {"added with its type", [](StepOps& s, const std::string& t) { s.add_column(t, "pa_userid", C(10)); }, 1, 0, 1},
      {"added with another width", [](StepOps& s, const std::string& t) { s.add_column(t, "pa_userid", C(12)); },
       0, 1, 1},
      {"dropped", [](StepOps& s, const std::string& t) { s.drop_column(t, "pa_gone"); }, 1, 0, 1},
      {"changed to its type", [](StepOps& s, const std::string& t) { s.change_column(t, "pa_ckno", N(10)); }, 1, 0,
       0},
      {"changed, missing", [](StepOps& s, const std::string& t) { s.change_column(t, "pa_gone", N(10)); }, 0, 1, 1},
      {"renamed, the old name gone",
       [](StepOps& s, const std::string& t) { s.rename_column(t, "pa_gone", "pa_desc12"); }, 1, 0, 1},
      {"renamed, the old name added again later",
       [](StepOps& s, const std::string& t) {
         // Both names are in the table, which alone would make the rename a failure, as the next
         // case shows. The later add of pa_desc11 as C(10), the type it has there, explains the
         // old name, so both changes count as done: 2 done and no failures.
         s.rename_column(t, "pa_desc11", "pa_desc12");
         s.message("between");  // makes what is held back: the add comes in a batch of its own
         s.add_column(t, "pa_desc11", C(10));
       },
       2, 0, 2},
      {"renamed, the old name not added again",
       [](StepOps& s, const std::string& t) { s.rename_column(t, "pa_desc11", "pa_desc12"); }, 0, 1, 1},
      {"renamed, the old name added again with another width",
       [](StepOps& s, const std::string& t) {
         s.rename_column(t, "pa_desc11", "pa_desc12");
         // The table has pa_desc11 as C(10), not C(12), so this add cannot be taken as done. The
         // rename loses its explanation with it, and both fail even in a repeat.
         s.add_column(t, "pa_desc11", C(12));
       },
       0, 2, 2},
      {"renamed, neither name there",
       [](StepOps& s, const std::string& t) { s.rename_column(t, "pa_gone", "pa_other"); }, 0, 1, 1},
  };
  for (const Case& c : cases) {
    for (bool repeat : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (repeat ? ", in a repeat" : ", in a first run"));
      Workbench b;
      b.OpenLikeInit();
      ASSERT_TRUE(b.session->CloseAll().ok());
      const std::string off = b.ws->Local("ub\\data\\ub_off");
      const std::vector<std::string> before = b.FieldNames(off);
      EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
      ops.set_repeat(repeat);
      c.body(ops, off);
      ops.Finish();
      ASSERT_TRUE(b.session->CloseAll().ok());
      // A first run must never pass over a change as already done, even where the table looks as
      // if it had been made; there the difference shows up as a failure instead.
      EXPECT_EQ(ops.already_done(), repeat ? c.done : 0u);
      EXPECT_EQ(b.errors.failures().size(), repeat ? c.failures : c.plain_failures);
      size_t notes = 0;
      // rfind with position 0 tests for a prefix. Each change passed over leaves one message, so a
      // repeat does not skip work silently.
      for (const std::string& l : b.screen.log()) notes += l.rfind("message: Already done in ", 0) == 0;
      EXPECT_EQ(notes, ops.already_done());
      if (repeat) {
        EXPECT_EQ(ops.rewrites(), 0u);  // nothing to make
      }
      // Holds in both runs: the changes in these cases are either already there, refused, or leave
      // the column names as they are.
      EXPECT_EQ(b.FieldNames(off), before);
    }
  }
}

// add_column_filled against what it stands for, add_column and a loop of
// replace: the same files byte for byte, messages and failures, in one
// rewrite where the add is made.
TEST(FilledAddTest, LeavesWhatTheAddAndItsLoopLeave) {
  using Body = std::function<void(StepOps&, const std::string& table, bool filled)>;
  // pa_cycle from each record's own fields, with a count shown per record.
  auto add = [](StepOps& s, const std::string& t, bool filled, const char* name, FieldType type,
                const std::function<xbase::Value(StepOps&, FillRecord&)>& value) {
    if (filled) {
      s.add_column_filled(t, name, type, [&](FillRecord& r) {
        s.message("Left:", static_cast<double>(r.record_count()) - r.recno());
        return value(s, r);
      });
      return;
    }
    // Lets the loop form hand its current record to the same value function the filled form uses,
    // by passing each question on to the operations. Both forms then compute from one piece of
    // code, and a difference in outcome must come from the operations.
    struct Current final : FillRecord {
      explicit Current(StepOps& o) : s(o) {}
      xbase::Value value(std::string_view f, Loc loc) override { return s.value(f, loc); }
      uint32_t recno() override { return s.recno(); }
      uint32_t record_count() override { return s.record_count(); }
      StepOps& s;
    } current(s);
    s.add_column(t, name, type);
    s.scan([&] {
      s.message("Left:", static_cast<double>(s.record_count()) - s.recno());
      s.replace(name, value(s, current));
    });
  };
  // For the appended records pa_suffix is 10, 20, 30 and 40. The table has three records before
  // them, so the first gets 10 + 4 = 14. Using the record number shows up a fill that numbers
  // records differently from a loop.
  auto suffix_plus_recno = [](StepOps&, FillRecord& r) {
    return xbase::Value::Number(r.value("pa_suffix").number + r.recno());
  };
  const struct Case {
    const char* what;
    bool repeat;
    Body body;
    // Counts entries, not occurrences. With the column there already it is 1, since the add fails
    // but the loop after it still runs over the open table.
    size_t failures;
  } cases[] = {
      {"records, one marked deleted", false,
       [&](StepOps& s, const std::string& t, bool f) { add(s, t, f, "pa_cycle", N(4), suffix_plus_recno); }, 0},
      {"after a change held on the same table, which the fill reads, with another field", false,
       [&](StepOps& s, const std::string& t, bool f) {
         // Held back when the fill is asked for. The value function must see pa_userid as C(15),
         // as the loop does after the change was really made, or the copied text would differ.
         s.change_column(t, "pa_userid", C(15));
         add(s, t, f, "pa_copy", C(40), [](StepOps&, FillRecord& r) {
           return xbase::Value::Char(r.value("pa_userid").text + "+" + r.value("pa_acct").text);
         });
       },
       0},
      {"the column there already", false,
       [&](StepOps& s, const std::string& t, bool f) { add(s, t, f, "pa_suffix", N(3), suffix_plus_recno); }, 1},
      {"the column there already, in a repeat", true,
       [&](StepOps& s, const std::string& t, bool f) { add(s, t, f, "pa_suffix", N(3), suffix_plus_recno); }, 0},
      {"a lookup that cannot run ends the loop at its first record", false,
       [&](StepOps& s, const std::string& t, bool f) {
         add(s, t, f, "pa_cycle", N(2), [](StepOps& o, FillRecord& r) {
           // The alias is never open, so the first record's lookup ends the fill. Returning 0 for
           // a failed lookup must not lead to a stored 0, as the loop's replace is skipped at that
           // point too.
           return o.seek(r.value("pa_acct"), "nosuch") ? xbase::Value::Number(1) : xbase::Value::Number(0);
         });
       },
       1},
      {"a value of the wrong type fails on every record", false,
       [&](StepOps& s, const std::string& t, bool f) {
         // Unlike the lookup without a table, a wrong value does not end the loop. It fails for
         // each record and is merged into one entry, whose count is part of the text compared.
         add(s, t, f, "pa_cycle", N(2), [](StepOps&, FillRecord&) { return xbase::Value::Char("x"); });
       },
       1},
      {"a field the record does not have", false,
       [&](StepOps& s, const std::string& t, bool f) {
         add(s, t, f, "pa_cycle", N(2), [](StepOps&, FillRecord& r) { return r.value("pa_nosuch"); });
       },
       2},  // and the null it reads cannot be stored
      {"a table that is not there", false,
       [&](StepOps& s, const std::string&, bool f) {
         // Two failures: the add finds no table, and the loop after it has no current table to run
         // over. The filled form is a single call but must report both.
         add(s, s.local("ub\\data\\nosuch"), f, "pa_cycle", N(2), suffix_plus_recno);
       },
       2},
  };
  struct Outcome {
    std::map<std::string, std::string> files;
    std::vector<std::string> log;  // messages and failures, in order
    std::vector<std::string> failures;
    size_t rewrites = 0;
  };
  // Each form gets a workbench of its own, built in the same way, so both start from equal files
  // and neither sees what the other did.
  auto run = [](const Case& c, bool filled) {
    Workbench b;
    b.OpenLikeInit();
    EXPECT_TRUE(b.session->CloseAll().ok());
    const std::string off = b.ws->Local("ub\\data\\ub_off");
    {
      auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(off), {});
      EXPECT_TRUE(t.ok());
      for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE((*t)->AppendBlank().ok());
        EXPECT_TRUE((*t)->Put("pa_acct", xbase::Value::Char("0000000" + std::to_string(i))).ok());
        EXPECT_TRUE((*t)->Put("pa_suffix", xbase::Value::Number(10 * i)).ok());
        EXPECT_TRUE((*t)->Put("pa_userid", xbase::Value::Char("user" + std::to_string(i))).ok());
        // One record is marked deleted, so the comparison also covers how a fill treats a record
        // that a loop may pass over.
        if (i == 2) {
          EXPECT_TRUE((*t)->Delete().ok());
        }
      }
      // Closed before the operations start, because a structure change is refused while the table
      // is open anywhere else.
      EXPECT_TRUE((*t)->Close().ok());
    }
    Outcome o;
    {
      EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
      ops.set_repeat(c.repeat);
      c.body(ops, off, filled);
      ops.Finish();
      o.rewrites = ops.rewrites();
    }
    EXPECT_TRUE(b.session->CloseAll().ok());
    // Takes every file of the workbench, so indexes, memo files and anything left lying about are
    // compared along with the table itself.
    for (const std::string& f : b.mem().AllFiles()) b.mem().GetContents(f, &o.files[f]);
    // The two forms make their calls from different lines.
    for (const std::string& l : b.screen.log()) o.log.push_back(std::regex_replace(l, std::regex("line [0-9]+"), "line"));
    for (const ui::Failure& f : b.errors.failures())
      o.failures.push_back(std::to_string(f.number) + " x" + std::to_string(f.count) + ": " + f.message);
    return o;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome loop = run(c, false), filled = run(c, true);
    EXPECT_EQ(filled.failures, loop.failures);
    EXPECT_EQ(filled.failures.size(), c.failures);
    EXPECT_EQ(filled.log, loop.log);
    // Compared with EXPECT_TRUE, so a difference does not print whole binary files. The loop below
    // then names the file that differs; this check also catches a file that only the filled form
    // left.
    EXPECT_TRUE(filled.files == loop.files);
    for (const auto& [name, bytes] : loop.files) {
      auto other = filled.files.find(name);
      EXPECT_TRUE(other != filled.files.end() && other->second == bytes) << name;
    }
    // Equal counts are allowed: where the add is refused, the filled form has no rewrite to save.
    EXPECT_LE(filled.rewrites, loop.rewrites);
  }
}

// Inside a rewrite's fill the table being filled is not there to use:
// what would reach it or the work areas fails once, and the loop ends.
TEST(FilledAddTest, TheFillCannotReachItsOwnTableOrTheWorkAreas) {
  // Each entry tries one way of getting at the table or the work areas while the rewrite is under
  // way. Opening, closing or changing another table is refused just like reading the table being
  // filled.
  const std::vector<std::pair<const char*, std::function<void(StepOps&)>>> reaches = {
      {"a field of the current table", [](StepOps& s) { s.value("pa_acct"); }},
      {"a record loop", [](StepOps& s) { s.scan([] {}); }},
      {"an open", [](StepOps& s) { s.use(s.local("ap\\data\\ap_items"), Mode::kShared, In::kFreeArea); }},
      {"close all", [](StepOps& s) { s.close_all(); }},
      {"a structure change", [](StepOps& s) { s.add_column(s.local("ap\\data\\ap_items"), "x", L); }},
  };
  for (const auto& [what, reach] : reaches) {
    SCOPED_TRACE(what);
    Workbench b;
    b.OpenLikeInit();
    ASSERT_TRUE(b.session->CloseAll().ok());
    const std::string off = b.ws->Local("ub\\data\\ub_off");
    {
      auto t = xbase::Table::Open(b.env(), *b.ws->HostTable(off), {});
      ASSERT_TRUE(t.ok());
      for (int i = 0; i < 3; ++i) ASSERT_TRUE((*t)->AppendBlank().ok());
      ASSERT_TRUE((*t)->Close().ok());
    }
    int calls = 0;
    {
      EngineOps ops(b.session.get(), b.ws.get(), &b.errors, &b.screen);
      StepOps& s = ops;
      s.add_column_filled(off, "pa_cycle", N(2), [&](FillRecord&) {
        // Counted before the forbidden call, so a count of 1 shows that the fill was started and
        // then ended at its first record, not that it never ran.
        ++calls;
        reach(s);
        return xbase::Value::Number(7);
      });
      // Asking for the count ends the held batch and so makes the column: the three records there
      // before plus the three appended give 6. The failed fill takes back neither the column nor
      // the table's place as current.
      EXPECT_EQ(s.record_count(), 6u);  // the table is there, current, with its column
      ops.Finish();
    }
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(b.errors.failures().size(), 1u);
    EXPECT_EQ(b.errors.failures()[0].number, static_cast<int>(ErrorCode::kInternal));
    ASSERT_TRUE(b.session->CloseAll().ok());
    auto t = b.Open(off);
    ASSERT_TRUE(t->Go(1).ok());
    EXPECT_TRUE(t->Get("pa_cycle")->blank);  // the loop ended before its replace
  }
}

// A rewrite that fails part-way: the held-back changes are made again one
// at a time, so each fails or succeeds as it would alone.
class StepOpsFaultTest : public ::testing::Test {};

TEST_F(StepOpsFaultTest, AFailedMergedRewriteIsRedoneOneChangeAtATime) {
  auto body = [](StepOps& s, const std::string& t) {
    // The three adds are only held back by this body, which runs as the lead-in. The rewrite
    // happens in Finish, so the faults fall there and not into the calls that collect the changes.
    s.add_column(t, "pa_a", types::L);
    s.add_column(t, "pa_b", types::C(5));
    s.add_column(t, "pa_c", types::N(4));
  };
  // The points of the merged rewrite alone are cut: the held changes are the lead-in.
  std::unique_ptr<testutil::FaultMem> rig;
  // The order of the three declarations matters: the workbench uses the environment inside rig,
  // and ops uses the workbench, so they must go in the reverse order.
  std::unique_ptr<Workbench> b;
  std::unique_ptr<EngineOps> ops;
  testutil::FaultSweep{
      .build =
          [&](testutil::FaultDisk* made) {
            // The build step runs repeatedly, so the old objects are released by hand, users
            // first, before rig is replaced under them.
            ops.reset();
            b.reset();
            rig = std::make_unique<testutil::FaultMem>();
            ASSERT_TRUE(rig->mem.MakeDir("/ws").ok());
            b = std::make_unique<Workbench>(sample::SampleOptions{}, OnError::kContinue, &rig->fault);
            b->OpenLikeInit();
            ASSERT_TRUE(b->session->CloseAll().ok());
            ops = std::make_unique<EngineOps>(b->session.get(), b->ws.get(), &b->errors, &b->screen);
            *made = rig->disk();
          },
      .lead_in = [&] { body(*ops, b->ws->Local("ub\\data\\ub_pay")); },
      .act = [&] { ops->Finish(); },
      .check =
          [&](const testutil::FaultPoint&) {
            ASSERT_TRUE(b->session->CloseAll().ok());
            std::vector<std::string> fields = b->FieldNames(b->ws->Local("ub\\data\\ub_pay"));
            ASSERT_GE(fields.size(), 3u);
            // The failure is reported, also where the changes made one at a time
            // then all took: never an error or a change lost without a word.
            EXPECT_FALSE(b->errors.failures().empty());
            // After the merged rewrite fails the changes are tried again singly. A column reported
            // as already existing would mean that the first try had left part of its work in the
            // table.
            for (const ui::Failure& f : b->errors.failures())
              EXPECT_NE(f.number, static_cast<int>(ErrorCode::kAlreadyExists));
            // It says which change of which table, not only the file the
            // engine could not write.
            EXPECT_TRUE(std::any_of(b->errors.failures().begin(), b->errors.failures().end(), [&](const ui::Failure& f) {
              // Accepts either form of report: a single change that failed, with the table's path
              // and a colon before the reason, or the merged rewrite that had to be given up
              // although the single ones then went through.
              return f.message.find(b->ws->Local("ub\\data\\ub_pay") + ": ") != std::string::npos ||
                     f.message.find(b->ws->Local("ub\\data\\ub_pay") + " could not be changed at once") != std::string::npos;
            })) << b->errors.failures().front().message;
          },
      .clean = [&](long points) { ASSERT_GT(points, 2); },
  }.Run({testutil::Cut::kIoError});
}

}  // namespace
}  // namespace qckstart
