/*
 * Pins down the byte strings that index keys must have, from the encoding of one value up to the
 * key of an expression on a stored record. The fixture-based tests compile an expression against a
 * header, ask KeyFormatFor for type, length and null prefix, then pass expression, format and a
 * RecordView to MakeKey. Plain value tests build the format by hand and call EncodeKey or
 * EncodeSearchKey directly. Results are mostly compared as hex text, and further cases check
 * refusals by status code, sort order, and agreement with tags stored in sample tables.
 */
#include "xbase/cdx/key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "testutil/testutil.h"
#include "xbase/base/value_text.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/record.h"

namespace xbase {
namespace {

using platform::ErrorCode;

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: with a signed char, a byte such as 0x80 would shift to a
  // negative index into digits.
  for (unsigned char c : s) {
    // The separator goes in front of every byte but the first, so the text has no trailing space
    // and can equal the literals in the tables below.
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The count must not be negative, since the cast to size_t would turn it into a huge length.
std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

int32_t Day(int y, int m, int d) { return JulianDay(y, m, d); }

// The length is the whole key, null prefix included: a four-byte integer key with a prefix is
// passed as 5, and a C(2) key with one as 3.
KeyFormat Format(KeyType t, int length, bool null_prefix = false) {
  KeyFormat f;
  f.type = t;
  f.length = length;
  f.null_prefix = null_prefix;
  return f;
}

// Numbers are big-endian doubles with the sign bit set for values from zero up and all bits
// inverted below zero. 12.5 is 40 29 00.. as a double and becomes C0 29 00..; -3 is C0 08 00.. and
// becomes 3F F7 FF... Integers only flip the sign bit, so -2 goes from FF FF FF FE to 7F FF FF FE.
// Dates are their day number as a double: 2024-01-31 is day 2460341. Datetimes add the fraction of
// the day, so noon on 2000-01-01 is 2451545.5.
TEST(EncodeKeyTest, DocumentedKeyBytes) {
  const KeyFormat num = Format(KeyType::kNumber, 8), integer = Format(KeyType::kInteger, 4),
                  date = Format(KeyType::kDate, 8), time = Format(KeyType::kDateTime, 8),
                  logical = Format(KeyType::kLogical, 1);
  // A blank logical is neither true nor false in the table, but its key must be the one of false,
  // 46.
  Value blank_flag = Value::Logical(false);
  blank_flag.blank = true;
  const struct {
    KeyFormat fmt;
    Value v;
    const char* hex;
  } cases[] = {
      {num, Value::Number(0), "80 00 00 00 00 00 00 00"},
      {num, Value::Number(-0.0), "80 00 00 00 00 00 00 00"},
      {num, Value::Number(12.5), "C0 29 00 00 00 00 00 00"},
      {num, Value::Number(45), "C0 46 80 00 00 00 00 00"},
      {num, Value::Number(1000), "C0 8F 40 00 00 00 00 00"},
      {num, Value::Number(1105), "C0 91 44 00 00 00 00 00"},
      {num, Value::Number(-3), "3F F7 FF FF FF FF FF FF"},
      {num, Value::Number(-5), "3F EB FF FF FF FF FF FF"},
      {integer, Value::Number(0), "80 00 00 00"},
      {integer, Value::Number(1), "80 00 00 01"},
      {integer, Value::Number(5), "80 00 00 05"},
      {integer, Value::Number(-2), "7F FF FF FE"},
      {integer, Value::Number(-2147483648.0), "00 00 00 00"},
      {integer, Value::Number(2147483647.0), "FF FF FF FF"},
      {date, Value::Date(Day(2024, 1, 31)), "C1 42 C5 5A 80 00 00 00"},
      {date, Value::Date(Day(1999, 12, 31)), "C1 42 B4 2C 00 00 00 00"},
      {date, Value::Date(0), "80 00 00 00 00 00 00 00"},
      {time, Value::DateTime(Day(1995, 1, 2), 0), "C1 42 B0 9C 00 00 00 00"},
      {time, Value::DateTime(Day(1995, 1, 3), 0), "C1 42 B0 9C 80 00 00 00"},
      {time, Value::DateTime(Day(2000, 1, 1), 43200000), "C1 42 B4 2C C0 00 00 00"},
      {time, Value::DateTime(0, 0), "80 00 00 00 00 00 00 00"},
      {Format(KeyType::kDateTime, 9, true), Value::DateTime(Day(1995, 1, 2), 0),
       "80 C1 42 B0 9C 00 00 00 00"},
      {Format(KeyType::kDateTime, 9, true), Value::Null(), "00 00 00 00 00 00 00 00 00"},
      {Format(KeyType::kInteger, 5, true), Value::Number(5), "80 80 00 00 05"},
      {logical, Value::Logical(true), "54"},
      {logical, Value::Logical(false), "46"},
      {logical, blank_flag, "46"},
      {Format(KeyType::kChar, 4), Value::Char("ab"), "61 62 20 20"},
      {Format(KeyType::kChar, 4), Value::Char("abcdef"), "61 62 63 64"},
      {Format(KeyType::kChar, 3, true), Value::Char("a"), "80 61 20"},
      {Format(KeyType::kChar, 3, true), Value::Null(), "00 00 00"},
  };
  // A failed encode ends the test at once, while a wrong key is only recorded and the remaining
  // rows still run.
  for (const auto& c : cases) {
    std::string key;
    Status st = EncodeKey(c.fmt, c.v, &key);
    ASSERT_TRUE(st.ok()) << c.hex << ": " << st.ToString();
    EXPECT_EQ(Hex(key), c.hex);
  }
}

// Byte order of the keys must be the order of the values, or seeks and
// merges in the run time go wrong.
TEST(EncodeKeyTest, KeysSortLikeTheirValues) {
  // The list must stay in ascending order, since the check compares neighbours only. The tiny
  // values around zero catch an encoding that mishandles the step from inverted negative bits to
  // positive ones.
  const double numbers[] = {-std::numeric_limits<double>::infinity(), -1e300, -1000.5, -3, -2.5,
                            -1, -0.001, -1e-300, 0, 1e-300, 0.001, 1, 2.5, 3, 45, 1000.5, 1e300,
                            std::numeric_limits<double>::infinity()};
  // The smallest value is written as a subtraction because the literal 2147483648 does not fit a
  // 32-bit int. The pair 255 and 256 needs the high byte first: 80 00 00 FF sorts before 80 00 01
  // 00.
  const int32_t ints[] = {-2147483647 - 1, -70000, -2, -1, 0, 1, 5, 255, 256, 70000, 2147483647};
  // Encodes the values in turn and compares each key with the one before it. A value that fails to
  // encode is reported and skipped, so prev keeps the last good key.
  auto check = [](const KeyFormat& fmt, const std::vector<Value>& values) {
    std::string prev;
    for (size_t i = 0; i < values.size(); ++i) {
      std::string key;
      Status st = EncodeKey(fmt, values[i], &key);
      if (!st.ok()) {
        ADD_FAILURE() << st.ToString();
        continue;
      }
      if (i > 0) {
        // std::string compares its characters as unsigned bytes, which is the order wanted here:
        // 7F FF FF FF for -1 comes before 80 00 00 00 for 0. The comparison is strict, so two
        // different values sharing one key fail too.
        EXPECT_LT(prev, key) << "value #" << i;
      }
      prev = key;
    }
  };
  std::vector<Value> v;
  // The infinities are dropped here because EncodeKey has no key for them; the refusal test below
  // expects kInvalidArgument.
  for (double d : numbers)
    if (std::isfinite(d)) v.push_back(Value::Number(d));
  check(Format(KeyType::kNumber, 8), v);
  v.clear();
  // The same integers run through both formats, as an integer column may be indexed directly or
  // through a numeric expression.
  for (int32_t i : ints) v.push_back(Value::Number(i));
  check(Format(KeyType::kInteger, 4), v);
  check(Format(KeyType::kNumber, 8), v);
  // Day 0 is the blank datetime and must sort before every real one. The last millisecond of 1999
  // must stay below midnight, and one millisecond after midnight must differ from it: doubles of
  // this size are 2^-31 of a day apart, about 0.04 ms, which is fine enough.
  v = {Value::DateTime(0, 0), Value::DateTime(Day(1899, 12, 30), 0),
       Value::DateTime(Day(1999, 12, 31), 86399999), Value::DateTime(Day(2000, 1, 1), 0),
       Value::DateTime(Day(2000, 1, 1), 1), Value::DateTime(Day(2000, 1, 1), 43200000)};
  check(Format(KeyType::kDateTime, 8), v);
}

// EncodeKey makes no conversions: a currency value is refused for a numeric key and a datetime for
// a date key, although EncodeSearchKey accepts both. For integer keys, 2.5 has a fraction and 3e9
// lies above 2147483647.
TEST(EncodeKeyTest, RefusesValuesThatDoNotFit) {
  const struct {
    KeyFormat fmt;
    Value v;
  } cases[] = {
      {Format(KeyType::kChar, 4), Value::Number(1)},
      {Format(KeyType::kNumber, 8), Value::Char("1")},
      {Format(KeyType::kNumber, 8), Value::Currency(10000)},
      {Format(KeyType::kNumber, 8), Value::Number(std::nan(""))},
      {Format(KeyType::kNumber, 8), Value::Number(std::numeric_limits<double>::infinity())},
      {Format(KeyType::kInteger, 4), Value::Number(2.5)},
      {Format(KeyType::kInteger, 4), Value::Number(3e9)},
      {Format(KeyType::kDate, 8), Value::DateTime(Day(2000, 1, 1), 0)},
      {Format(KeyType::kLogical, 1), Value::Char("T")},
      {Format(KeyType::kChar, 4), Value::Null()},  // no null prefix
      {Format(KeyType::kNumber, 4), Value::Number(1)},  // wrong length
  };
  for (const auto& c : cases) {
    std::string key;
    Status st = EncodeKey(c.fmt, c.v, &key);
    EXPECT_EQ(st.code(), ErrorCode::kInvalidArgument) << static_cast<char>(c.fmt.type) << " " << st.ToString();
  }
}

// A table with the suite's key fields and one field of every kind.
class KeyTest : public ::testing::Test {
 protected:
  // Failures here use EXPECT because gtest's fatal assertions need a function returning void,
  // which a constructor is not.
  KeyTest() {
    h_.type_byte = 0x30;
    h_.codepage = 0x03;
    h_.fields = {
        MakeField("customer", 'C', 10, 0),  MakeField("monthno", 'N', 2, 0),
        MakeField("year", 'N', 4, 0),       MakeField("ac_name", 'C', 40, 0),
        MakeField("pa_acct", 'C', 8, 0),    MakeField("pa_suffix", 'N', 3, 0),
        MakeField("pa_cycle", 'N', 2, 0),   MakeField("glnumber", 'C', 10, 0),
        MakeField("type", 'C', 2, 0),       MakeField("parentid", 'I', 4, 0),
        MakeField("objecttype", 'C', 10, 0), MakeField("objectname", 'C', 128, 0),
        MakeField("id", 'I', 4, 0),         MakeField("amount", 'N', 10, 2),
        MakeField("ratio", 'B', 8, 2),      MakeField("when", 'D', 8, 0),
        MakeField("stamp", 'T', 8, 0),      MakeField("flag", 'L', 1, 0),
        MakeField("price", 'Y', 8, 4),      MakeField("notes", 'M', 4, 0),
        MakeField("vc", 'V', 20, 0),        MakeField("nc", 'C', 50, 0, true),
        MakeField("ni", 'I', 4, 0, true),   MakeField("nt", 'T', 8, 0, true),
        MakeField("nn", 'N', 5, 0, true),   MakeField("nd", 'D', 8, 0, true),
        MakeField("nl", 'L', 1, 0, true),
    };
    // The layout is computed once the field list is complete. A field added after this call would
    // not be covered by it, so new fields belong in the list above.
    Status st = LayOutFields(&h_);
    EXPECT_TRUE(st.ok()) << st.ToString();
  }

  // A compile error is handed on as it is, so a test that looks at the status code can tell a bad
  // expression from a key that KeyFormatFor refuses.
  Result<KeyFormat> FormatOf(const std::string& text) {
    auto e = Expr::Compile(text, h_);
    if (!e.ok()) return e.status();
    return KeyFormatFor(*e, h_);
  }

  // Starts from a blank record, so fields left out keep their blank contents; several tests rely
  // on that to get blank keys. Names must exist in the header, and a value that cannot be stored
  // is reported without ending the test.
  std::string Record(const std::vector<std::pair<std::string, Value>>& values) {
    std::string r = BlankRecord(h_);
    for (const auto& [name, v] : values) {
      Status st = SetFieldValue(h_, h_.FieldIndex(name), v, &r);
      EXPECT_TRUE(st.ok()) << name << ": " << st.ToString();
    }
    return r;
  }

  // The key of `text` on a record, checked against the tag's key length.
  std::string Key(const std::string& text, const std::string& rec) {
    auto e = Expr::Compile(text, h_);
    // Each check is an EXPECT followed by an early return, since ASSERT cannot be used in a
    // function that returns a string. After a failure the caller gets an empty key and its own
    // comparison fails as well.
    EXPECT_TRUE(e.ok()) << text << ": " << e.status().ToString();
    if (!e.ok()) return "";
    auto fmt = KeyFormatFor(*e, h_);
    EXPECT_TRUE(fmt.ok()) << text << ": " << fmt.status().ToString();
    if (!fmt.ok()) return "";
    std::string key;
    // The view has no memo file behind it and carries record number 1.
    Status st = MakeKey(*e, *fmt, RecordView{&h_, rec, nullptr, 1}, &key);
    EXPECT_TRUE(st.ok()) << text << ": " << st.ToString();
    EXPECT_EQ(static_cast<int>(key.size()), fmt->length) << text;
    return key;
  }

  // Shared by the helpers above and the tests; a test that needs another code page changes a copy.
  DbfHeader h_;
};

// Lengths follow from the expression and the field widths, with no record at hand. str() without a
// width gives 10, so customer + str(monthno) + str(year) is 10 + 10 + 10 = 30, and left(glnumber,
// 2) + type + glnumber is 2 + 2 + 10 = 14. A nullable field adds one byte for the prefix: nc is 50
// + 1, ni is 4 + 1.
TEST_F(KeyTest, KeyTypeAndLength) {
  const struct {
    const char* text;
    KeyType type;
    int length;
    bool null_prefix;
  } cases[] = {
      {"customer", KeyType::kChar, 10, false},
      {"customer + str(monthno) + str(year)", KeyType::kChar, 30, false},
      {"pa_acct + str(pa_suffix) + str(pa_cycle)", KeyType::kChar, 28, false},
      {"upper(ac_name)", KeyType::kChar, 40, false},
      {"left(glnumber, 2) + type + glnumber", KeyType::kChar, 14, false},
      {"STR(parentid)+objecttype", KeyType::kChar, 20, false},
      {"STR(parentid)+objecttype+LOWER(objectname)", KeyType::kChar, 148, false},
      {"dtos(when) + padr(customer, 4)", KeyType::kChar, 12, false},
      {"str(price, 8, 2)", KeyType::kChar, 8, false},
      {"vc", KeyType::kChar, 20, false},
      {"id", KeyType::kInteger, 4, false},
      {"id + 0", KeyType::kNumber, 8, false},     // an expression over I is numeric
      {"parentid + id + 1", KeyType::kNumber, 8, false},
      {"amount", KeyType::kNumber, 8, false},
      {"ratio", KeyType::kNumber, 8, false},
      {"monthno", KeyType::kNumber, 8, false},
      {"when", KeyType::kDate, 8, false},
      {"when + 1", KeyType::kDate, 8, false},
      {"stamp", KeyType::kDateTime, 8, false},
      {"flag", KeyType::kLogical, 1, false},
      {".NOT.DELETED()", KeyType::kLogical, 1, false},
      {"nc", KeyType::kChar, 51, true},
      {"ni", KeyType::kInteger, 5, true},
      {"nt", KeyType::kDateTime, 9, true},
      {"nn", KeyType::kNumber, 9, true},
      {"nd", KeyType::kDate, 9, true},
      {"nl", KeyType::kLogical, 2, true},
  };
  for (const auto& c : cases) {
    auto fmt = FormatOf(c.text);
    ASSERT_TRUE(fmt.ok()) << c.text << ": " << fmt.status().ToString();
    EXPECT_EQ(fmt->type, c.type) << c.text;
    EXPECT_EQ(fmt->length, c.length) << c.text;
    EXPECT_EQ(fmt->null_prefix, c.null_prefix) << c.text;
    // The fill byte depends on the key type alone: a space for character keys, zero for the rest,
    // with or without a null prefix.
    EXPECT_EQ(fmt->fill(), c.type == KeyType::kChar ? ' ' : '\0') << c.text;
  }
}

// A candidate (primary) key never holds a null, and the run time gives it
// no null prefix even on a nullable field.
TEST_F(KeyTest, CandidateKeysHaveNoNullPrefix) {
  // Three nullable fields lose the extra byte that the previous test expects, for example nc goes
  // from 51 to 50. The customer field is not nullable and keeps its 10.
  const std::pair<const char*, int> cases[] = {{"ni", 4}, {"nc", 50}, {"nt", 8}, {"customer", 10}};
  for (const auto& [text, length] : cases) {
    auto e = Expr::Compile(text, h_);
    auto fmt = KeyFormatFor(*e, h_, /*candidate=*/true);
    ASSERT_TRUE(fmt.ok()) << text;
    EXPECT_EQ(fmt->length, length) << text;
    EXPECT_FALSE(fmt->null_prefix) << text;
  }
  auto e = Expr::Compile("ni", h_);
  auto fmt = KeyFormatFor(*e, h_, true);
  // One format serves both records, so the two results differ only by the stored value.
  std::string with_value = Record({{"ni", Value::Number(5)}}), with_null = Record({{"ni", Value::Null()}});
  std::string key;
  ASSERT_TRUE(MakeKey(*e, *fmt, RecordView{&h_, with_value, nullptr, 1}, &key).ok());
  EXPECT_EQ(Hex(key), "80 00 00 05");
  // Without a prefix there is no way to write a null, so it has to be an error and not a key that
  // looks like a real value.
  EXPECT_EQ(MakeKey(*e, *fmt, RecordView{&h_, with_null, nullptr, 1}, &key).code(),
            ErrorCode::kInvalidArgument);
}

// Tags of tables the run time wrote: our key length and the key of one
// record against the stored tag header and leaf.
TEST(SampleKeyTest, MatchesStoredTags) {
  // Keys with zero bytes are built with an explicit length, as a plain literal would end at the
  // first zero. The two names are C(50) each: BUCHANAN with 42 blanks and STEVEN with 44 give the
  // 100 bytes.
  const struct {
    const char* table;
    const char* expr;
    bool candidate;
    int length;
    bool null_prefix;
    uint32_t recno;
    std::string key;
  } cases[] = {
      {"time_projects.dbf", "projectid", true, 4, false, 1, std::string("\x80\0\0\x01", 4)},
      {"time_projects.dbf", "clientid", false, 5, true, 1, std::string("\x80\x80\0\0\x01", 5)},
      {"time_time_card_hours.dbf", "dateworked", false, 9, true, 1,
       std::string("\x80\xC1\x42\xB0\x9C\0\0\0\0", 9)},
      {"books_books.dbf", "topic_id", false, 4, false, 2, std::string("\x80\0\0\x01", 4)},
      {"contact_contacts.dbf", "UPPER(last_name)+UPPER(first_name)", false, 100, false, 5,
       "BUCHANAN" + Blanks(42) + "STEVEN" + Blanks(44)},
      {"contact_contacts.dbf", "LEFT(last_name,40)", false, 40, false, 5, "Buchanan" + Blanks(32)},
  };
  for (const auto& c : cases) {
    std::string data = testutil::ReadFile(testutil::SamplesDir() + "/" + c.table);
    auto h = ParseHeader(data, c.table);
    ASSERT_TRUE(h.ok()) << h.status().ToString();
    auto e = Expr::Compile(c.expr, *h);
    ASSERT_TRUE(e.ok()) << e.status().ToString();
    auto fmt = KeyFormatFor(*e, *h, c.candidate);
    ASSERT_TRUE(fmt.ok()) << c.expr << ": " << fmt.status().ToString();
    EXPECT_EQ(fmt->length, c.length) << c.expr;
    EXPECT_EQ(fmt->null_prefix, c.null_prefix) << c.expr;
    std::string key;
    // The view points into data and at the parsed header without owning either, so both must
    // outlive the MakeKey call. The record is cut out by its offset and the record length from the
    // header.
    RecordView rec{&*h, std::string_view(data).substr(h->DataOffset(c.recno), h->record_length),
                   nullptr, c.recno};
    ASSERT_TRUE(MakeKey(*e, *fmt, rec, &key).ok()) << c.expr;
    EXPECT_EQ(Hex(key), Hex(c.key)) << c.table << " " << c.expr;
  }
  // These tables belonged to a container, whose long field names are not
  // in the table: names beyond ten letters are unknown, and "instructor"
  // is the long name of INSTRUCTO2 (C(50) in the stored tag), not of the
  // I field INSTRUCTOR.
  std::string projects = testutil::ReadFile(testutil::SamplesDir() + "/time_projects.dbf");
  auto ph = ParseHeader(projects, "time_projects.dbf");
  ASSERT_TRUE(ph.ok());
  // The name has eleven letters, one more than a table can store, so it already fails to compile.
  EXPECT_EQ(Expr::Compile("projectname", *ph).status().code(), ErrorCode::kInvalidArgument);
  std::string instructors = testutil::ReadFile(testutil::SamplesDir() + "/students_instructors.dbf");
  auto ih = ParseHeader(instructors, "students_instructors.dbf");
  ASSERT_TRUE(ih.ok());
  auto e = Expr::Compile("instructor", *ih);
  ASSERT_TRUE(e.ok());
  // Here the name does compile, because the table has a field called that. The refusal has to come
  // from KeyFormatFor, or a four-byte integer key would be built for a tag that holds 50
  // characters.
  EXPECT_EQ(KeyFormatFor(*e, *ih).status().code(), ErrorCode::kUnsupported);
  EXPECT_TRUE(KeyFormatFor(*Expr::Compile("emailname", *ih), *ih).ok());
}

// A key is refused when its length or bytes cannot be told from the expression and the header
// alone. For objectname + objectname the length is known, 128 + 128 = 256, but too long.
TEST_F(KeyTest, RefusesKeysItCannotReproduce) {
  const char* cases[] = {
      "price",                         // currency keys are not known
      "trim(ac_name) + customer",      // length decided by the data
      "alltrim(customer)",
      "substr(ac_name, 1, monthno)",
      "str(amount, monthno)",
      "notes",
      "customer + notes",
      "objectname + objectname",       // 256 bytes, over the limit
      "upper(nc)",                     // nullable field inside an expression
      "nc + customer",
      "dtoc(when)",                    // follows session settings
      "ttoc(stamp)",
      "left(customer, 0)",             // always empty
  };
  for (const char* text : cases) {
    auto fmt = FormatOf(text);
    ASSERT_FALSE(fmt.ok()) << text << " gave length " << fmt->length;
    EXPECT_EQ(fmt.status().code(), ErrorCode::kUnsupported) << text;
    // The message has to quote the expression, so that a user with many tags can see which one was
    // refused.
    EXPECT_NE(fmt.status().message().find(text), std::string::npos) << fmt.status().message();
  }
  // Case mapping without tables for the table's code page.
  DbfHeader dos852 = h_;
  // The expression still compiles under this code page; only the request for a key format fails,
  // because upper() would need a case table.
  dos852.codepage = 0x64;
  auto e = Expr::Compile("upper(ac_name)", dos852);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(KeyFormatFor(*e, dos852).status().code(), ErrorCode::kUnsupported);
  DbfHeader dos437 = h_;
  dos437.codepage = 0x01;
  EXPECT_TRUE(KeyFormatFor(*Expr::Compile("upper(ac_name)", dos437), dos437).ok());
  // A default-constructed expression is a wrong argument, which has its own code, not an
  // expression with an unsupported key.
  EXPECT_EQ(KeyFormatFor(Expr(), h_).status().code(), ErrorCode::kInvalidArgument);
}

// Character keys are joined at full field width, and str() aligns to the right in ten places.
TEST_F(KeyTest, SuiteKeysOnRecords) {
  std::string hpay = Record({{"customer", Value::Char("A1")},
                             {"monthno", Value::Number(3)},
                             {"year", Value::Number(2026)}});
  // A1 is padded to 10, then 3 follows 9 blanks and 2026 follows 6, which makes 30 bytes.
  EXPECT_EQ(Key("customer + str(monthno) + str(year)", hpay),
            "A1" + Blanks(8) + Blanks(9) + "3" + Blanks(6) + "2026");

  std::string pay = Record({{"pa_acct", Value::Char("A100")},
                            {"pa_suffix", Value::Number(1)},
                            {"pa_cycle", Value::Number(12)}});
  EXPECT_EQ(Key("pa_acct + str(pa_suffix) + str(pa_cycle)", pay),
            "A100    " + Blanks(9) + "1" + Blanks(8) + "12");

  std::string gl = Record({{"glnumber", Value::Char("10-200")}, {"type", Value::Char("E")}});
  // The parts are "10", the type padded to "E ", and the account number padded to ten, 14 bytes in
  // all.
  EXPECT_EQ(Key("left(glnumber, 2) + type + glnumber", gl), "10E 10-200    ");

  std::string acct = Record({{"ac_name", Value::Char("M\xFCller, Ren\xE9")}});
  // Upper-casing follows the table's code page, so FC becomes DC and E9 becomes C9. The name has
  // 12 bytes and 28 blanks fill it up to 40.
  EXPECT_EQ(Key("upper(ac_name)", acct), "M\xDCLLER, REN\xC9" + Blanks(28));

  // The sum of two I fields and a constant is a numeric key.
  std::string obj = Record({{"parentid", Value::Number(1000)}, {"id", Value::Number(104)}});
  // 1000 + 104 + 1 is 1105, and the key is the eight-byte number although both fields are
  // integers.
  EXPECT_EQ(Hex(Key("parentid + id + 1", obj)), "C0 91 44 00 00 00 00 00");
  EXPECT_EQ(Key("STR(parentid)+objecttype", obj), "      1000" + Blanks(10));
}

TEST_F(KeyTest, SingleFieldKeysOnRecords) {
  std::string a = Record({{"customer", Value::Char("Zed")},
                          {"id", Value::Number(-2)},
                          {"amount", Value::Number(45)},
                          {"when", Value::Date(Day(2024, 1, 31))},
                          {"flag", Value::Logical(true)},
                          {"vc", Value::Char("short")},
                          {"nc", Value::Char("x")},
                          {"ni", Value::Number(5)},
                          {"nt", Value::DateTime(Day(1995, 1, 2), 0)},
                          {"nl", Value::Logical(false)}});
  // Only three fields are set to null here. The others stay blank, which is a different state: the
  // nullable logical nl still gets the prefix 80 and the key of false.
  std::string b = Record({{"nc", Value::Null()}, {"ni", Value::Null()}, {"nt", Value::Null()}});
  const struct {
    const char* text;
    std::string on_a, on_b;
  } cases[] = {
      {"customer", "5A 65 64 20 20 20 20 20 20 20", "20 20 20 20 20 20 20 20 20 20"},
      {"id", "7F FF FF FE", "80 00 00 00"},
      {"amount", "C0 46 80 00 00 00 00 00", "80 00 00 00 00 00 00 00"},
      {"when", "C1 42 C5 5A 80 00 00 00", "80 00 00 00 00 00 00 00"},
      {"flag", "54", "46"},  // blank is F
      {"ni", "80 80 00 00 05", "00 00 00 00 00"},
      {"nt", "80 C1 42 B0 9C 00 00 00 00", "00 00 00 00 00 00 00 00 00"},
      {"nl", "80 46", "80 46"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Key(c.text, a)), c.on_a) << c.text;
    EXPECT_EQ(Hex(Key(c.text, b)), c.on_b) << c.text;
  }
  EXPECT_EQ(Key("vc", a), "short" + Blanks(15));
  EXPECT_EQ(Key("nc", a), "\x80x" + Blanks(49));
  // A null is zero bytes over the whole length, even in a character key whose usual padding is
  // blanks.
  EXPECT_EQ(Key("nc", b), std::string(51, '\0'));

  // Reading a C or I field in place must give what evaluating it gives.
  for (const char* text : {"customer", "id", "nc", "ni"}) {
    // Any difference between the two routes would give the same record two different keys. The
    // records cover ordinary values, blanks and nulls.
    auto e = Expr::Compile(text, h_);
    auto fmt = KeyFormatFor(*e, h_);
    for (const std::string* rec : {&a, &b}) {
      RecordView view{&h_, *rec, nullptr, 1};
      std::string fast, slow;
      ASSERT_TRUE(MakeKey(*e, *fmt, view, &fast).ok());
      ASSERT_TRUE(EncodeKey(*fmt, *e->Evaluate(view), &slow).ok());
      EXPECT_EQ(fast, slow) << text;
    }
  }
}

// The format depends on the expression only, so str(100 / monthno) has one. The division by zero
// appears when MakeKey evaluates it on a blank record, where monthno counts as 0, and must come
// back as a status.
TEST_F(KeyTest, MakeKeyReportsEvaluationErrors) {
  auto e = Expr::Compile("str(100 / monthno)", h_);
  ASSERT_TRUE(e.ok());
  auto fmt = KeyFormatFor(*e, h_);
  ASSERT_TRUE(fmt.ok());
  std::string rec = Record({}), key;
  EXPECT_EQ(MakeKey(*e, *fmt, RecordView{&h_, rec, nullptr, 1}, &key).code(),
            ErrorCode::kInvalidArgument);
  // Five bytes cannot hold the ten of customer, so MakeKey must notice the short record and fail
  // instead of reading past its end.
  std::string shorter = rec.substr(0, 5);
  auto single = Expr::Compile("customer", h_);
  EXPECT_FALSE(MakeKey(*single, *KeyFormatFor(*single, h_), RecordView{&h_, shorter, nullptr, 1}, &key).ok());
}

// Unlike EncodeKey, this entry point converts: text is parsed for the key type, currency 450000
// with its four implied decimals becomes 45, and a datetime loses its time for a date key. The
// partial flag leaves out the padding of character keys, so A1 stays 41 31 and matches as a
// prefix; it does not shorten a numeric key. Text beyond the key length is cut, partial or not
// being no matter for ABCDEFGHIJKL.
TEST(EncodeSearchKeyTest, ValuesGivenByAPerson) {
  const KeyFormat c10 = Format(KeyType::kChar, 10), n8 = Format(KeyType::kNumber, 8),
                  i4 = Format(KeyType::kInteger, 4), d8 = Format(KeyType::kDate, 8),
                  t8 = Format(KeyType::kDateTime, 8), l1 = Format(KeyType::kLogical, 1),
                  nc = Format(KeyType::kChar, 5, true);
  const std::string jan31 = "C1 42 C5 5A 80 00 00 00";
  const struct {
    KeyFormat fmt;
    Value v;
    bool partial;
    std::string hex;
  } cases[] = {
      {c10, Value::Char("A1"), true, "41 31"},
      {c10, Value::Char("A1"), false, "41 31 20 20 20 20 20 20 20 20"},
      {c10, Value::Char("ABCDEFGHIJKL"), true, "41 42 43 44 45 46 47 48 49 4A"},
      {nc, Value::Char("ab"), true, "80 61 62"},
      {nc, Value::Char("ab"), false, "80 61 62 20 20"},
      {n8, Value::Char(" 12.5 "), false, "C0 29 00 00 00 00 00 00"},
      {n8, Value::Char("-3"), true, "3F F7 FF FF FF FF FF FF"},
      {n8, Value::Number(45), false, "C0 46 80 00 00 00 00 00"},
      {n8, Value::Currency(450000), false, "C0 46 80 00 00 00 00 00"},
      {i4, Value::Char("5"), false, "80 00 00 05"},
      {i4, Value::Number(-2), false, "7F FF FF FE"},
      {d8, Value::Char("01/31/2024"), false, jan31},
      {d8, Value::Char("2024-01-31"), false, jan31},
      {d8, Value::Char("20240131"), false, jan31},
      {d8, Value::Date(Day(2024, 1, 31)), false, jan31},
      {d8, Value::DateTime(Day(2024, 1, 31), 5000), false, jan31},
      {d8, Value::Char(""), false, "80 00 00 00 00 00 00 00"},
      {t8, Value::Char("1995-01-02"), false, "C1 42 B0 9C 00 00 00 00"},
      {t8, Value::Char("01/01/2000 12:00 PM"), false, "C1 42 B4 2C C0 00 00 00"},
      {t8, Value::Char("2000-01-01 12:00"), false, "C1 42 B4 2C C0 00 00 00"},
      {t8, Value::Date(Day(1995, 1, 2)), false, "C1 42 B0 9C 00 00 00 00"},
      {l1, Value::Char(".t."), false, "54"},
      {l1, Value::Char("y"), false, "54"},
      {l1, Value::Char("F"), false, "46"},
      {l1, Value::Logical(true), false, "54"},
  };
  for (const auto& c : cases) {
    std::string key;
    Status st = EncodeSearchKey(c.fmt, c.v, c.partial, &key);
    ASSERT_TRUE(st.ok()) << c.hex << ": " << st.ToString();
    EXPECT_EQ(Hex(key), c.hex) << c.v.text;
  }
  // Empty text is refused for a number although it means the blank date for a date key. 2024-02-30
  // has a valid form but names no real day, and 99999999999 exceeds the integer range.
  const struct {
    KeyFormat fmt;
    Value v;
  } bad[] = {
      {c10, Value::Number(1)},
      {n8, Value::Char("abc")},
      {n8, Value::Char("")},
      {n8, Value::Logical(true)},
      {i4, Value::Char("2.5")},
      {i4, Value::Char("99999999999")},
      {d8, Value::Char("31/31/2024")},
      {d8, Value::Char("2024-02-30")},
      {t8, Value::Char("tomorrow")},
      {l1, Value::Char("maybe")},
      {c10, Value::Null()},
  };
  for (const auto& c : bad) {
    std::string key;
    EXPECT_EQ(EncodeSearchKey(c.fmt, c.v, false, &key).code(), ErrorCode::kInvalidArgument)
        << static_cast<char>(c.fmt.type) << " '" << c.v.text << "'";
  }
}

}  // namespace
}  // namespace xbase
