/*
 * Takes tables through creation, writing, moving about and appending on an in-memory file system,
 * and checks both the values a table gives back and the bytes it leaves in its files. A test
 * creates a table under /w, opens it and works on the current record, so a Put or Delete applies
 * to wherever the last AppendBlank, Go or Skip ended. Where the raw bytes of a changed table are
 * read, it is closed first. The last test needs no file: it holds the field name index against the
 * plain scan over the same fields.
 */
#include "xbase/dbf/table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ctime>

#include "platform/mem_env.h"
#include "testutil/testutil.h"
#include "xbase/append.h"
#include "xbase/base/bytes.h"
#include "xbase/base/value_text.h"
#include "xbase/create.h"

namespace xbase {
namespace {

using platform::ErrorCode;
using platform::MemEnv;

// The dialect goes into the parsing of each spec, so a list for an old table is parsed with the
// dialect that belongs to the type byte given to CreateTable.
std::vector<FieldDesc> Fields(std::initializer_list<const char*> specs, Dialect d = Dialect::kModern) {
  std::vector<FieldDesc> out;
  for (const char* s : specs) {
    auto f = ParseFieldSpec(s, d);
    EXPECT_TRUE(f.ok()) << s << ": " << f.status().ToString();
    out.push_back(*f);
  }
  return out;
}

// Returns null after recording the failure, so a caller can stop with ASSERT_TRUE. The default is
// exclusive use, which means the handle must be gone before the same table is opened or created
// again.
std::unique_ptr<Table> OpenOk(platform::Env* env, const std::string& path, OpenMode mode = OpenMode::kExclusive) {
  OpenOptions o;
  o.mode = mode;
  auto t = Table::Open(env, path, o);
  EXPECT_TRUE(t.ok()) << t.status().ToString();
  return t.ok() ? std::move(t).value() : nullptr;
}

// The test framework builds a new fixture for each test, so each has a file system of its own and
// table names cannot collide between tests. MemEnv also lets a test plant a file or read one back
// as raw bytes.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.SetContents("/w/.keep", ""); }
  MemEnv env_;
};

TEST_F(TableTest, EveryTypeSurvivesAWriteAndAReopen) {
  ASSERT_TRUE(CreateTable(&env_, "/w/all", Fields({"name C(10)", "amt N(7,2)", "flag L", "day D", "when T",
                                                    "cnt I", "cur Y", "dbl B", "note M", "opt C(5) NULL"}))
                  .ok());
  {
    auto t = OpenOk(&env_, "/w/all");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Put("name", Value::Char("Alpha")).ok());
    ASSERT_TRUE(t->Put("amt", Value::Number(12.5)).ok());
    ASSERT_TRUE(t->Put("flag", Value::Logical(true)).ok());
    ASSERT_TRUE(t->Put("day", Value::Date(JulianDay(2024, 1, 31))).ok());
    // Noon: 12 * 3600 * 1000 = 43200000 milliseconds. In the file this becomes two little-endian
    // 32-bit numbers, the day 2451545 (59 68 25 00) and then the milliseconds (00 2E 93 02).
    ASSERT_TRUE(t->Put("when", Value::DateTime(JulianDay(2000, 1, 1), 43200000)).ok());
    ASSERT_TRUE(t->Put("cnt", Value::Number(-2)).ok());
    // Currency is an integer count of ten-thousandths, so 180000 stands for 18.0000 and is stored
    // as that integer in eight bytes, lowest first.
    ASSERT_TRUE(t->Put("cur", Value::Currency(180000)).ok());
    ASSERT_TRUE(t->Put("dbl", Value::Number(8.0)).ok());
    ASSERT_TRUE(t->Put("note", Value::Char("hello\r\nmemo")).ok());
    ASSERT_TRUE(t->Put("opt", Value::Null()).ok());
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Delete().ok());
    ASSERT_TRUE(t->Close().ok());
  }
  std::string bytes;
  ASSERT_TRUE(env_.GetContents("/w/all.dbf", &bytes));
  auto h = ParseHeader(bytes, "all.dbf");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->record_count, 2u);
  // The file ends with exactly one end marker after the last record, so two appends must not leave
  // a marker from the first one between the records.
  EXPECT_EQ(bytes.size(), h->DataEnd() + 1);
  EXPECT_EQ(bytes.back(), kEofMarker);
  EXPECT_EQ(h->type_byte, 0x30);
  EXPECT_EQ(h->table_flags, kFlagHasMemo);
  EXPECT_EQ(h->codepage, 0x03);
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  // tm_year counts from 1900 and the header keeps two digits: 2024 is 124, stored as 24. tm_mon
  // starts at 0, the header's month at 1.
  EXPECT_EQ(h->year, tm.tm_year % 100);
  EXPECT_EQ(h->month, tm.tm_mon + 1);
  // Record 1, field by field, as the run time lays them down.
  std::string_view rec(bytes.data() + h->header_length, h->record_length);
  EXPECT_EQ(FieldBytes(*h, 1, rec), "  12.50");
  EXPECT_EQ(FieldBytes(*h, 2, rec), "T");
  EXPECT_EQ(FieldBytes(*h, 3, rec), "20240131");
  EXPECT_EQ(FieldBytes(*h, 4, rec), std::string("\x59\x68\x25\x00\x00\x2E\x93\x02", 8));
  EXPECT_EQ(FieldBytes(*h, 6, rec), std::string("\x20\xBF\x02\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(FieldBytes(*h, 7, rec), std::string("\x00\x00\x00\x00\x00\x00\x20\x40", 8));
  EXPECT_EQ(GetU32LE(FieldBytes(*h, 8, rec), 0), 8u) << "first memo block after the 512-byte header";
  // Record 2: blank, deleted.
  std::string_view rec2(bytes.data() + h->header_length + h->record_length, h->record_length);
  // The deletion flag is the byte before the first field. Deleting only sets it; the record stays
  // in the file and in the record count.
  EXPECT_EQ(rec2[0], '*');
  EXPECT_EQ(FieldBytes(*h, 1, rec2), "       ");
  EXPECT_EQ(FieldBytes(*h, 4, rec2), std::string(8, '\0'));

  // A freshly opened table stands on its first record, so the values are read without a Go.
  auto t = OpenOk(&env_, "/w/all", OpenMode::kShared);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Get("NAME")->text, "Alpha     ");
  EXPECT_EQ(t->Get("amt")->number, 12.5);
  EXPECT_TRUE(t->Get("flag")->logical);
  EXPECT_EQ(t->Get("when")->ms, 43200000);
  EXPECT_EQ(t->Get("cnt")->number, -2);
  EXPECT_EQ(t->Get("cur")->currency, 180000);
  EXPECT_EQ(t->Get("note")->text, "hello\r\nmemo");
  EXPECT_TRUE(t->Get("opt")->is_null());
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_TRUE(t->deleted());
  // A number never filled in reads as blank, which sets it apart from a stored 0. A blank nullable
  // field is likewise not null: null has to be put there.
  EXPECT_TRUE(t->Get("amt")->blank);
  EXPECT_FALSE(t->Get("opt")->is_null());
}

TEST_F(TableTest, MemoTextsAreReplacedInPlaceWhenTheyFitAndAppendedOtherwise) {
  ASSERT_TRUE(CreateTable(&env_, "/w/m", Fields({"id N(3)", "note M"})).ok());
  auto t = OpenOk(&env_, "/w/m");
  ASSERT_TRUE(t->AppendBlank().ok());
  // A memo takes its text plus an 8-byte header, in blocks of 64 bytes. Two blocks hold 128 bytes,
  // so up to 120 characters can later be written over this text in place.
  ASSERT_TRUE(t->Put("note", Value::Char(std::string(100, 'a'))).ok());  // 108 bytes: blocks 8-9
  ASSERT_TRUE(t->AppendBlank().ok());
  ASSERT_TRUE(t->Put("note", Value::Char("b")).ok());  // block 10
  ASSERT_TRUE(t->Go(1).ok());
  ASSERT_TRUE(t->Put("note", Value::Char(std::string(110, 'c'))).ok());  // 118 still fits blocks 8-9
  EXPECT_EQ(MemoPointer(t->header(), 1, t->record()), 8u);
  ASSERT_TRUE(t->Put("note", Value::Char(std::string(200, 'd'))).ok());  // moves to the end
  EXPECT_EQ(MemoPointer(t->header(), 1, t->record()), 11u);
  ASSERT_TRUE(t->Put("note", Value::Char("")).ok());
  EXPECT_EQ(MemoPointer(t->header(), 1, t->record()), 0u) << "an empty memo has no block";
  // The 200 characters took 208 bytes, four blocks from 11 to 14, so 15 is next. Emptying the memo
  // only clears the pointer; the blocks are not given back.
  EXPECT_EQ(t->memo()->next_free(), 15u);
  ASSERT_TRUE(t->Go(2).ok());
  EXPECT_EQ(t->Get("note")->text, "b");
}

// Records 1, 3 and 5 are deleted, so only 2 and 4 are stopped at. Skipping past 4 ends at eof with
// recno 6, one more than the record count, and skipping back past 2 sets bof. Passing over deleted
// records is on without being asked for, and Go by number ignores it.
TEST_F(TableTest, NavigationPassesOverDeletedRecords) {
  ASSERT_TRUE(CreateTable(&env_, "/w/n", Fields({"id N(3)"})).ok());
  auto t = OpenOk(&env_, "/w/n");
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Put("id", Value::Number(i)).ok());
    if (i == 1 || i == 3 || i == 5) {
      ASSERT_TRUE(t->Delete().ok());
    }
  }
  ASSERT_TRUE(t->GoTop().ok());
  EXPECT_EQ(t->recno(), 2u);
  ASSERT_TRUE(t->Skip().ok());
  EXPECT_EQ(t->recno(), 4u);
  ASSERT_TRUE(t->Skip().ok());
  EXPECT_TRUE(t->eof());
  EXPECT_EQ(t->recno(), 6u);
  ASSERT_TRUE(t->GoBottom().ok());
  EXPECT_EQ(t->recno(), 4u);
  ASSERT_TRUE(t->Skip(-1).ok());
  EXPECT_EQ(t->recno(), 2u);
  ASSERT_TRUE(t->Skip(-1).ok());
  EXPECT_TRUE(t->bof());
  ASSERT_TRUE(t->Go(3).ok());
  EXPECT_TRUE(t->deleted()) << "Go reaches a deleted record";
  t->set_skip_deleted(false);
  ASSERT_TRUE(t->GoTop().ok());
  EXPECT_EQ(t->recno(), 1u);

  t->set_skip_deleted(true);
  // With every record deleted and passed over, the table behaves like an empty one: eof and bof
  // are both set, and with no current record Put is refused.
  ASSERT_TRUE(t->DeleteAll().ok());
  ASSERT_TRUE(t->GoTop().ok());
  EXPECT_TRUE(t->eof());
  EXPECT_TRUE(t->bof());
  EXPECT_EQ(t->Put("id", Value::Number(1)).code(), ErrorCode::kEndOfFile);
}

TEST_F(TableTest, TypeMismatchAndOverflowAreErrorsThatChangeNothing) {
  ASSERT_TRUE(CreateTable(&env_, "/w/e", Fields({"n N(4,1)", "c C(3)", "i I"})).ok());
  auto t = OpenOk(&env_, "/w/e");
  ASSERT_TRUE(t->AppendBlank().ok());
  EXPECT_EQ(t->Put("n", Value::Char("x")).code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(t->Put("c", Value::Number(1)).code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(t->Put("i", Value::Number(3e9)).code(), ErrorCode::kLimit);
  EXPECT_EQ(t->Put("nope", Value::Number(1)).code(), ErrorCode::kNotFound);
  EXPECT_FALSE(t->dirty());
  ASSERT_TRUE(t->Put("n", Value::Number(12345)).ok());  // N overflow is stored as the run time does
  EXPECT_EQ(FieldBytes(t->header(), 0, t->record()), "****");
  ASSERT_TRUE(t->Put("c", Value::Char("abcdef")).ok());
  EXPECT_EQ(t->Get("c")->text, "abc");
}

TEST_F(TableTest, OldDialectsAreWrittenBackInTheirOwnDialect) {
  CreateOptions plain;
  plain.type_byte = 0x03;
  ASSERT_TRUE(CreateTable(&env_, "/w/p", Fields({"name C(5)", "n N(5,2)", "d D"}, Dialect::kPlain), plain).ok());
  CreateOptions old;
  old.type_byte = 0xF5;
  ASSERT_TRUE(CreateTable(&env_, "/w/o", Fields({"name C(5)", "note M"}, Dialect::kOldMemo), old).ok());
  EXPECT_EQ(CreateTable(&env_, "/w/x", Fields({"when T"}), plain).code(), ErrorCode::kInvalidArgument);
  {
    auto t = OpenOk(&env_, "/w/o");
    ASSERT_TRUE(t->AppendBlank().ok());
    ASSERT_TRUE(t->Put("note", Value::Char("old memo")).ok());
    ASSERT_TRUE(t->Close().ok());
  }
  std::string bytes;
  ASSERT_TRUE(env_.GetContents("/w/o.dbf", &bytes));
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xF5);
  auto h = ParseHeader(bytes, "o.dbf");
  ASSERT_TRUE(h.ok());
  // 32 bytes of header, 32 for each of the two fields and one closing byte: 97.
  EXPECT_EQ(h->header_length, 32 + 32 * 2 + 1) << "no back-link outside the 0x30 family";
  std::string_view rec(bytes.data() + h->header_length, h->record_length);
  EXPECT_EQ(FieldBytes(*h, 1, rec), "         8") << "memo pointer as 10-character text";
  auto t = OpenOk(&env_, "/w/o");
  EXPECT_EQ(t->Get("note")->text, "old memo");
  ASSERT_TRUE(env_.GetContents("/w/p.dbf", &bytes));
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x03);
}

TEST_F(TableTest, CreateReplacesTheWholeOldTable) {
  ASSERT_TRUE(CreateTable(&env_, "/w/r", Fields({"a C(3)", "note M"})).ok());
  // Spelled in other letters than the table on purpose: the old index must be found and removed
  // whatever its case, or the new table would sit beside an index of other records.
  env_.SetContents("/w/R.CDX", "stale index");
  ASSERT_TRUE(CreateTable(&env_, "/w/r", Fields({"b N(3)"})).ok());
  EXPECT_FALSE(env_.FileExists("/w/R.CDX"));
  EXPECT_FALSE(env_.FileExists("/w/r.fpt"));
  auto t = OpenOk(&env_, "/w/r");
  EXPECT_EQ(t->header().fields.size(), 1u);
  EXPECT_EQ(t->record_count(), 0u);
  // The handle holds the table exclusively, and CreateTable is refused while it lives.
  t.reset();
  CreateOptions blank;
  blank.blank_record = true;
  ASSERT_TRUE(CreateTable(&env_, "/w/r", Fields({"b N(3)"}), blank).ok());
  t = OpenOk(&env_, "/w/r");
  EXPECT_EQ(t->record_count(), 1u);
  // Refused while the table is open, and the open table is left alone.
  EXPECT_EQ(CreateTable(&env_, "/w/r", Fields({"c N(3)"})).code(), ErrorCode::kInUse);
  EXPECT_EQ(t->header().fields[0].name, "B");
}

TEST_F(TableTest, FieldListsAreChecked) {
  // Names are compared without regard to case, so "a" and "A" are the same field twice.
  EXPECT_EQ(CreateTable(&env_, "/w/f", Fields({"a C(3)", "A N(3)"})).code(), ErrorCode::kAlreadyExists);
  EXPECT_EQ(ParseFieldSpec("toolongname1 C(3)").status().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(ParseFieldSpec("a C(255)").status().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(ParseFieldSpec("a N(21)").status().code(), ErrorCode::kInvalidArgument);
  // Two decimals and the point fill all three characters and leave no place for a digit before
  // them.
  EXPECT_EQ(ParseFieldSpec("a N(3,2)").status().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(ParseFieldSpec("1a C(3)").status().code(), ErrorCode::kInvalidArgument);
  EXPECT_EQ(ParseFieldSpec("a X(3)").status().code(), ErrorCode::kInvalidArgument);
  std::vector<FieldDesc> wide;
  // Built with MakeField, each field within its own limits, so that only the table as a whole is
  // too large: 258 * 254 bytes plus the deletion flag make a record of 65533 bytes. The refusal
  // must leave no file behind.
  for (int i = 0; i < 258; ++i) wide.push_back(MakeField("f" + std::to_string(i), 'C', 254, 0));
  EXPECT_FALSE(CreateTable(&env_, "/w/wide", wide).ok());
  EXPECT_FALSE(env_.FileExists("/w/wide.dbf"));
}

TEST_F(TableTest, AppendFromMatchesFieldsByNameAndPassesOverDeletedRecords) {
  ASSERT_TRUE(CreateTable(&env_, "/w/src", Fields({"Name C(8)", "amt N(10,2)", "ckno C(6)", "only C(2)", "note M"})).ok());
  ASSERT_TRUE(CreateTable(&env_, "/w/dst", Fields({"NAME C(4)", "AMT N(5,1)", "CKNO N(6)", "extra L", "NOTE M"})).ok());
  {
    auto s = OpenOk(&env_, "/w/src");
    const char* names[] = {"Smithson", "Deleted", "Jones"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(s->AppendBlank().ok());
      ASSERT_TRUE(s->Put("name", Value::Char(names[i])).ok());
      // The third amount is too wide for the five characters of the target field, the others fit
      // once rounded.
      ASSERT_TRUE(s->Put("amt", Value::Number(i == 2 ? 123456.78 : 12.25)).ok());
      ASSERT_TRUE(s->Put("ckno", Value::Char(" 1042")).ok());
      ASSERT_TRUE(s->Put("note", Value::Char(std::string("memo of ") + names[i])).ok());
      if (i == 1) {
        ASSERT_TRUE(s->Delete().ok());
      }
    }
  }
  auto d = OpenOk(&env_, "/w/dst");
  auto s = OpenOk(&env_, "/w/src", OpenMode::kShared);
  AppendStats stats;
  ASSERT_TRUE(AppendFrom(d.get(), s.get(), &stats).ok());
  EXPECT_EQ(stats.appended, 2u);
  EXPECT_EQ(stats.skipped_deleted, 1u);
  ASSERT_EQ(d->record_count(), 2u);
  ASSERT_TRUE(d->Go(1).ok());
  EXPECT_EQ(d->Get("name")->text, "Smit");
  // 12.25 is exact in binary, so this is a true tie: it goes up to 12.3, where rounding to even
  // would give 12.2.
  EXPECT_EQ(FieldBytes(d->header(), 1, d->record()), " 12.3") << "re-rendered, rounded";
  EXPECT_EQ(d->Get("ckno")->number, 1042) << "text read as a number";
  EXPECT_TRUE(d->Get("extra")->blank);
  EXPECT_EQ(d->Get("note")->text, "memo of Smithson");
  ASSERT_TRUE(d->Go(2).ok());
  EXPECT_EQ(FieldBytes(d->header(), 1, d->record()), "*****") << "overflow as the run time stores it";
  EXPECT_EQ(d->Get("note")->text, "memo of Jones");
}

// The index a table looks its field names up in answers as the scan does,
// for every spelling: the first of equal names, never the hidden flags
// field, nothing for a near miss.
TEST(FieldNameIndexTest, FindsWhatTheScanFindsForEverySpelling) {
  std::vector<FieldDesc> fields = Fields({"acct C(8)", "Amt N(9,2)", "pa_Cycle N(2)", "opt C(5) NULL"});
  FieldDesc twin = fields[1];
  twin.name = "AMT";  // only a damaged file has two, but the scan finds the first
  fields.push_back(twin);
  FieldDesc flags;
  flags.name = "_NullFlags";
  flags.type = '0';
  fields.push_back(flags);
  FieldDesc odd = fields[0];
  // The literal is split because a hex escape takes in all hex digits that follow, and B and C are
  // such digits.
  odd.name = "\xC4" "BC";  // a byte above ASCII folds to itself
  fields.push_back(odd);
  // Names that end on and just past a word of eight, and the neighbours of
  // the letters, which fold to themselves.
  for (const char* name : {"ABCDEFGH", "Pa_Desc11", "@[`{AZaz", "SixteenLettersXY"}) {
    FieldDesc f = fields[0];
    f.name = name;
    fields.push_back(f);
  }
  // A name longer than any header holds, and its twin in other letters.
  FieldDesc longer = fields[0];
  longer.name = "A_Name_Of_Forty_Letters_For_The_Scan_Xy";
  fields.push_back(longer);
  longer.name = "a_name_of_forty_letters_for_the_scan_XY";
  fields.push_back(longer);
  const FieldNameIndex index(fields);
  // Near misses for the names above. A letter's two cases differ by 0x20, and so do @ and `, [ and
  // {, and the bytes C4 and E4. A fold that flips that bit without checking for a letter would
  // match "`{az@[AZ" to "@[`{AZaz". Others are one character short or long, and the 39-letter name
  // is spelled out here because the loop below leaves it out.
  std::vector<std::string> spellings = {"", "a", "acc", "acctx", "a cct", "_nullflags", "_NULLFLAGS",
                                        "\xE4" "bc", "\xC4" "bc", "\xC4" "BC", "ABCDEFG", "ABCDEFGHI",
                                        "`{az@[AZ", "@[`{azAZ", "`[`{AZaz", "@{`{AZaz", "@[@{AZaz", "@[`[AZaz", "A_NAME_OF_FORTY_LETTERS_FOR_THE_SCAN_XY",
                                        "A_Name_Of_Forty_Letters_For_The_Scan_X"};
  for (const FieldDesc& f : fields) {
    // Every mix of upper and lower case of each name.
    const size_t n = f.name.size();
    // Sixteen letters already give 65536 spellings. The bound also keeps the shift below valid, as
    // 1u cannot be shifted by 39.
    if (n > 16) continue;
    for (uint32_t mask = 0; mask < (1u << n); ++mask) {
      std::string s = f.name;
      // Bit i of the mask picks the case of letter i: mask 5 turns "amt" into "AmT".
      for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((mask >> i) & 1 ? std::toupper(static_cast<unsigned char>(s[i]))
                                                 : std::tolower(static_cast<unsigned char>(s[i])));
      spellings.push_back(s);
    }
  }
  for (const std::string& s : spellings) EXPECT_EQ(index.Find(s), FindFieldIndex(fields, s)) << s;
  // Fixed answers beside the comparison, which alone would pass if index and scan were wrong in
  // the same way. Field 1 must win over its twin at 4.
  EXPECT_EQ(index.Find("amt"), 1);
  EXPECT_EQ(index.Find("PA_CYCLE"), 2);
  EXPECT_EQ(index.Find("_NullFlags"), -1);

  // A wide table: names that differ in one place, so that many share a start
  // and the hash has company, and the same answers for each.
  std::vector<FieldDesc> wide;
  for (int i = 0; i < 250; ++i) {
    FieldDesc f = fields[0];
    // For example, 37 gives "F7X37".
    f.name = "F" + std::to_string(i % 10) + "X" + std::to_string(i);
    wide.push_back(f);
  }
  const FieldNameIndex wide_index(wide);
  // Runs ten past the last field, so "f0x250" to "f9x259" must miss. "F0X" with the number exists
  // only for multiples of ten: "F0X40" is a field, "F0X37" is not.
  for (int i = 0; i < 260; ++i)
    for (std::string s : {"f" + std::to_string(i % 10) + "x" + std::to_string(i), "F0X" + std::to_string(i)})
      EXPECT_EQ(wide_index.Find(s), FindFieldIndex(wide, s)) << s;
  // An index built over no fields must answer "not found" too.
  EXPECT_EQ(FieldNameIndex().Find("acct"), -1);
}

}  // namespace
}  // namespace xbase
