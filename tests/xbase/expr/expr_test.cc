/*
 * Checks that expression texts compile against a table layout and evaluate to the expected values
 * on records built in memory. A Table lays out its fields first, then encodes values into record
 * bytes and wraps them in a view. An expression compiles once against the header, giving its
 * static type, width and causes, and is then evaluated on one view after another. Show() turns a
 * value into text with its type in front, so tables of cases can compare plain strings. The
 * fixture's layout, its filled record and its blank one are shared by the helpers and are built
 * anew for each test.
 */
#include "xbase/expr/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "xbase/base/value_text.h"
#include "xbase/dbf/dbf_format.h"
#include "xbase/dbf/record.h"

namespace xbase {
namespace {

using platform::ErrorCode;

// A table layout and records built through the same codec the engine uses.
class Table {
 public:
  // Moves the fields into the header before LayOutFields() works on them, since records are built
  // from that finished header. The code page mark defaults to 0x03, under which the tests expect
  // full case mapping. EXPECT is used because googletest's ASSERT macros cannot be used in a
  // constructor.
  explicit Table(std::vector<FieldDesc> fields, uint8_t codepage = 0x03) {
    h_.type_byte = 0x30;
    h_.codepage = codepage;
    h_.fields = std::move(fields);
    Status st = LayOutFields(&h_);
    EXPECT_TRUE(st.ok()) << st.ToString();
  }
  const DbfHeader& header() const { return h_; }
  // Builds the bytes of one record by writing each named value over a blank record, so a field
  // left out of the list stays blank. The checks are EXPECT because an ASSERT needs a function
  // that returns void.
  std::string Record(const std::vector<std::pair<std::string, Value>>& values,
                     bool deleted = false) const {
    std::string r = BlankRecord(h_);
    for (const auto& [name, v] : values) {
      int i = h_.FieldIndex(name);
      EXPECT_GE(i, 0) << name;
      Status st = SetFieldValue(h_, i, v, &r);
      EXPECT_TRUE(st.ok()) << name << ": " << st.ToString();
    }
    // The deletion mark is the first byte of the record, ahead of the field data, so it can be set
    // after the fields are written.
    if (deleted) r[0] = kDeletedMark;
    return r;
  }
  // The view points at this table's header, so the Table must outlive it. It has no memo reader,
  // and its record number is 1, which evaluation errors quote as "on record 1".
  RecordView View(const std::string& bytes) const { return RecordView{&h_, bytes, nullptr, 1}; }

 private:
  DbfHeader h_;
};

int32_t Day(int y, int m, int d) { return JulianDay(y, m, d); }

// The leading letter keeps types apart: a number 5 and a currency amount can never show alike.
// Currency prints its stored integer, which counts ten-thousandths, so 18.5 shows as "Y 185000".
// No value shows with a leading "error", which leaves that prefix free for EvalShow().
std::string Show(const Value& v) {
  switch (v.type) {
    case ValueType::kNull: return "null";
    case ValueType::kChar: return "'" + v.text + "'";
    // Six fixed decimals make computed numbers comparable as text, without tiny binary differences
    // such as those in 1189.68.
    case ValueType::kNumber: return "N " + FormatFixed(v.number, 6);
    case ValueType::kCurrency: return "Y " + std::to_string(v.currency);
    case ValueType::kDate: return "D " + Dtos(v.day);
    // The sortable form goes down to whole seconds, so the rest of the milliseconds is added after
    // a dot.
    case ValueType::kDateTime: return "T " + TtocSortable(v.day, v.ms) + "." + std::to_string(v.ms % 1000);
    case ValueType::kLogical: return v.logical ? ".T." : ".F.";
  }
  return "?";
}

// The order of the fields matters: StaticTypesFieldsAndSingleField names them by index, from
// customer at 0 to nnum at 12. New fields belong at the end. The last argument of MakeField()
// makes nname and nnum nullable.
Table Sample() {
  return Table({
      MakeField("customer", 'C', 10, 0), MakeField("monthno", 'N', 2, 0),
      MakeField("year", 'N', 4, 0),      MakeField("name", 'C', 20, 0),
      MakeField("amount", 'N', 10, 2),   MakeField("id", 'I', 4, 0),
      MakeField("date", 'D', 8, 0),      MakeField("stamp", 'T', 8, 0),
      MakeField("flag", 'L', 1, 0),      MakeField("price", 'Y', 8, 4),
      MakeField("ratio", 'B', 8, 2),     MakeField("nname", 'C', 10, 0, true),
      MakeField("nnum", 'N', 5, 0, true),
  });
}

class ExprTest : public ::testing::Test {
 protected:
  // The initialisers of filled_ and blank_ both use t_, so t_ must stay declared before them.
  // Several values are chosen for edge cases: name has leading blanks, amount ends in a half,
  // monthno is 3 so that monthno - 3 is zero, and nname is null while nnum is nullable but has a
  // value.
  ExprTest()
      : t_(Sample()),
        filled_(t_.Record({{"customer", Value::Char("A1")},
                           {"monthno", Value::Number(3)},
                           {"year", Value::Number(2026)},
                           {"name", Value::Char("  Smith, Jo")},
                           {"amount", Value::Number(-12.5)},
                           {"id", Value::Number(-7)},
                           {"date", Value::Date(Day(2024, 1, 31))},
                           {"stamp", Value::DateTime(Day(2000, 1, 1), 43200000)},
                           {"flag", Value::Logical(true)},
                           {"price", Value::Currency(185000)},
                           {"ratio", Value::Number(0.25)},
                           {"nname", Value::Null()},
                           {"nnum", Value::Number(4)}})),
        blank_(BlankRecord(t_.header())) {}

  // Returns a compile failure and an evaluation failure through the same status, so callers that
  // must tell them apart compile for themselves. The alias bl_hpay is what qualified names in the
  // cases refer to.
  Result<Value> Eval(const std::string& text, const std::string& rec) {
    auto e = Expr::Compile(text, t_.header(), "bl_hpay");
    if (!e.ok()) return e.status();
    return e->Evaluate(t_.View(rec));
  }
  // Puts failures into the same string as values, so a table of cases can expect either one.
  std::string EvalShow(const std::string& text, const std::string& rec) {
    auto v = Eval(text, rec);
    return v.ok() ? Show(*v) : "error: " + v.status().ToString();
  }

  // Each expression shows as wanted on the filled record; "error" wants
  // any failure.
  template <typename Cases>
  void ExpectShows(const Cases& cases) {
    for (const auto& [text, want] : cases) {
      std::string got = EvalShow(text, filled_);
      if (std::string(want) == "error") {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(got.rfind("error", 0), 0u) << text << " -> " << got;
      } else {
        EXPECT_EQ(got, want) << text;
      }
    }
  }

  // Declared before the records because members are initialised in this order and the records are
  // encoded with its header.
  Table t_;
  std::string filled_, blank_;
};

// One expression, its value on the filled record and on the blank one.
struct EvalCase {
  const char* text;
  const char* filled;
  // The blank record shows what empty fields count as: zero for numbers, .F. for logicals, an
  // empty date, and blanks for text.
  const char* blank;
};

// Covers null logic too. A null operand normally makes the result null, but .OR. .T. still gives
// true and .AND. .F. still gives false. A null condition makes iif() take its second result, and
// empty() of a null is false. On the blank record nname is not null but ten blanks.
TEST_F(ExprTest, EvaluatesOnFilledAndBlankRecords) {
  // Some results need working out. The remainder takes the sign of the divisor: 1 + 2 * 10 + (-2)
  // * 100 is -179. Text minus moves the left side's trailing blanks to the end, so 'AB  ' - 'CD '
  // stays seven long. For str(amount, 5, 3), -12.500 needs seven characters, so decimals go until
  // -12.5 fits. An empty date plus days stays empty, but a difference counts it as day 0, hence
  // -2460311. The long sum is 12.5 + 12.5 + 0 + 20 + 5 + 0, or 50.
  const EvalCase cases[] = {
      {"customer", "'A1        '", "'          '"},
      {"customer + str(monthno) + str(year)",
       "'A1                 3      2026'", "'                   0         0'"},
      {"str(amount)", "'       -13'", "'         0'"},  // half away from zero
      {"str(amount, 8, 2)", "'  -12.50'", "'    0.00'"},
      {"str(amount, 5, 3)", "'-12.5'", "'0.000'"},       // decimals cut to fit
      {"str(year * 1000000000)", "'**********'", "'         0'"},
      {"str(id) + str(ratio, 5, 2)", "'        -7 0.25'", "'         0 0.00'"},
      {"upper(name) + lower('ABC')", "'  SMITH, JO         abc'", "'                    abc'"},
      {"left(name, 4) + '|' + right(customer, 3)", "'  Sm|   '", "'    |   '"},
      {"substr(name, 3, 5) + substr(customer, 2) + substr(name, 30)", "'Smith1        '",
       "'              '"},
      {"alltrim(name) + '|' + ltrim(name) + '|' + trim(customer) + '|' + rtrim(customer)",
       "'Smith, Jo|Smith, Jo         |A1|A1'", "'|||'"},
      {"padl(trim(customer), 5) + padr(trim(customer), 4, '*') + padc('ab', 6, '-')",
       "'   A1A1**--ab--'", "'     ****--ab--'"},
      {"padl('abcdef', 3) + space(2) + replicate('ab', 3)", "'abc  ababab'", "'abc  ababab'"},
      {"customer - name", "'A1  Smith, Jo                 '", "'                              '"},
      {"'AB  ' - 'CD '", "'ABCD   '", "'ABCD   '"},
      {"dtos(date) + dtoc(date) + dtoc(date, 1)", "'2024013101/31/202420240131'",
       "'          /  /            '"},
      {"ttoc(stamp, 1) + '|' + ttoc(stamp) + '|' + dtos(stamp)",
       "'20000101120000|01/01/2000 12:00:00 PM|20000101'", "'00000000000000||        '"},
      {"iif(flag, 'yes', 'no ')", "'yes'", "'no '"},
      {"chr(asc('A') + 1) + chr(200)", "'B\xC8'", "'B\xC8'"},
      {"amount * 2 + 1", "N -24.000000", "N 1.000000"},
      {"-amount / 4 - 1", "N 2.125000", "N -1.000000"},
      {"7 % 3 + (-7 % 3) * 10 + (7 % -3) * 100", "N -179.000000", "N -179.000000"},
      {"int(amount) + int(2.9)", "N -10.000000", "N 2.000000"},
      {"round(amount, 0) + round(2.675, 2) + round(1234, -2)", "N 1189.680000",
       "N 1202.680000"},
      {"abs(amount) + val(' 12.5abc') + val('x') + len(name) + at('i', name) + at('', name)",
       "N 50.000000", "N 32.500000"},
      {"year(date) * 10000 + month(date) * 100 + day(date)", "N 20240131.000000",
       "N 0.000000"},
      {"price", "Y 185000", "Y 0"},
      {"str(price, 6, 2)", "' 18.50'", "'  0.00'"},
      {"date + 1", "D 20240201", "D         "},
      {"1 + date", "D 20240201", "D         "},
      {"date - 31", "D 20231231", "D         "},
      {"date - {^2024-01-01}", "N 30.000000", "N -2460311.000000"},
      {"{^2024-03-01} - 1", "D 20240229", "D 20240229"},
      {"stamp + 90", "T 20000101120130.0", "T 00000000000000.0"},
      {"stamp - {^2000-01-01 06:00}", "N 21600.000000", "N -211813509600.000000"},
      {".NOT.DELETED()", ".T.", ".T."},
      {"flag .AND. !flag .OR. .T.", ".T.", ".T."},
      {"empty(customer) .OR. empty(amount) .OR. empty(date) .OR. empty(flag)", ".F.", ".T."},
      {"'Jo' $ name .AND. .NOT. 'jo' $ name .AND. .NOT. '' $ name", ".T.", ".F."},
      {"between(monthno, 1, 12)", ".T.", ".F."},
      {"inlist(monthno, 1, 2, 3)", ".T.", ".F."},
      {"inlist(customer, 'B', 'A')", ".T.", ".F."},
      {"price > 18 .AND. price < 18.5001 .AND. ratio = 0.25", ".T.", ".F."},
      {"stamp > {^2000-01-01 00:00} .AND. date = {01/31/2024} .AND. date # {}", ".T.", ".F."},
      {"nname", "null", "'          '"},
      {"nname + customer", "null", "'                    '"},
      {"upper(nname) = 'X'", "null", ".F."},
      {"nname = 'X' .OR. .T.", ".T.", ".T."},
      {"nname = 'X' .AND. .F.", ".F.", ".F."},
      {"empty(nname)", ".F.", ".T."},
      {"iif(nname = 'X', 1, 2)", "N 2.000000", "N 2.000000"},
      {"nnum + 1", "N 5.000000", "N 1.000000"},
  };
  // Both records go through the same text, so a failure names the expression and the two wanted
  // columns tell which record it was.
  for (const auto& c : cases) {
    EXPECT_EQ(EvalShow(c.text, filled_), c.filled) << c.text;
    EXPECT_EQ(EvalShow(c.text, blank_), c.blank) << c.text;
  }
}

// A function name may stop anywhere from its fourth letter on, so both subs and subst mean substr.
// Field names must be written in full. The alias may be joined with a dot or an arrow, with blanks
// around the arrow.
TEST_F(ExprTest, NamesIgnoreCaseAndFunctionsMayBeCutToFourLetters) {
  // The dot is the delicate part. In "monthno=3.and.year=2026" the 3 must not take the dot that
  // opens .and., while in "5. + 1.25" the dot belongs to the number. Each of the three text
  // delimiters lets the other two stand inside the literal.
  const std::pair<const char*, const char*> cases[] = {
      {"CUSTOMER + Str(MonthNo)", "'A1                 3'"},
      {"SUBS(name, 3, 5) + subst(name, 3, 1) + uppe(customer)", "'SmithSA1        '"},
      {"ALLT(name) + trim(customer) + rtri(customer)", "'Smith, JoA1A1'"},
      {".not.dele() .and. betw(3, 1, 5) .AND. inli(1, 1) .Or. .f.", ".T."},
      {"bl_hpay.customer + bl_hpay->customer + BL_HPAY -> CUSTOMER", "'A1        A1        A1        '"},
      {"[it's] + \"a 'b'\" + 'say \"x\"'", "'it'sa 'b'say \"x\"'"},
      {"1.and..t.", "error"},  // 1 .AND. .T.: a number where a logical is needed
      {"monthno=3.and.year=2026", ".T."},
      {".5 + 5. + 1.25", "N 6.750000"},
  };
  ExpectShows(cases);
}

// With 'ABC' = 'AB' only two characters are compared, so the sides are equal, while 'AB' = 'ABC'
// fails because the left side runs out first. The same rule makes both 'ABC' <= 'AB' and 'ABC' >=
// 'AB' true, and lets between('ABX', 'AB', 'AB') hold.
TEST_F(ExprTest, TextComparisonFollowsTheRunTimeDefault) {
  // '=' and the ordering operators compare up to the end of the right
  // side; '==' compares the whole texts.
  const std::pair<const char*, bool> cases[] = {
      {"'ABC' = 'AB'", true},     {"'AB' = 'ABC'", false},   {"'AB' = ''", true},
      {"'' = 'AB'", false},       {"'AB' = 'AB '", false},   {"'AB ' = 'AB'", true},
      {"'ABC' == 'AB'", false},   {"'AB' == 'AB'", true},    {"'AB ' == 'AB'", false},
      {"'ABC' # 'AB'", false},    {"'ABC' <> 'ABD'", true},  {"'AB' != 'ABC'", true},
      {"'ABC' >= 'AB'", true},    {"'ABC' <= 'AB'", true},   {"'ABC' > 'AB'", false},
      {"'AB' < 'ABC'", true},     {"'B' > 'ABC'", true},     {"'a' > 'Z'", true},
      {"'\xE9' > 'z'", true},  // bytes compare unsigned
      {"customer = 'A1'", true},  // stored with trailing blanks
      {"customer == 'A1'", false},
      {"'A1' = customer", false},
      {"customer = 'A1        '", true},
      {"customer == 'A1        '", true},
      {"between('B', 'A', 'C')", true},
      {"between('ABX', 'AB', 'AB')", true},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(EvalShow(text, filled_), want ? ".T." : ".F.") << text;
}

// The mark is read from the record at evaluation and not fixed at compile time: one compiled
// expression gives true for the live record and false for the deleted one.
TEST_F(ExprTest, DeletedReadsTheDeletionMark) {
  auto e = Expr::Compile(".NOT.DELETED()", t_.header());
  ASSERT_TRUE(e.ok()) << e.status().ToString();
  EXPECT_EQ(e->type(), ValueType::kLogical);
  EXPECT_EQ(*e->Test(t_.View(filled_)), true);
  std::string gone = t_.Record({{"customer", Value::Char("A1")}}, /*deleted=*/true);
  EXPECT_EQ(*e->Test(t_.View(gone)), false);
  // A null condition does not hold.
  auto n = Expr::Compile("nname = 'X'", t_.header());
  ASSERT_TRUE(n.ok());
  // Evaluate() would give null here. Test() has to give a plain yes or no, so it turns null into
  // false and still reports success.
  EXPECT_EQ(*n->Test(t_.View(filled_)), false);
  // Test() wants a logical expression.
  auto c = Expr::Compile("customer", t_.header());
  EXPECT_EQ(c->Test(t_.View(filled_)).status().code(), ErrorCode::kInvalidArgument);
}

// fields() lists each field once in ascending index order: "year + monthno + year" gives {1, 2}
// although year, index 2, comes first. Parentheses around a field still leave a single field, but
// a unary plus or adding zero does not, even though the value is the same.
TEST_F(ExprTest, StaticTypesFieldsAndSingleField) {
  const struct {
    const char* text;
    ValueType type;
    std::vector<int> fields;
    // The index IsSingleField() must report, or -1 where it must return false.
    int single;
  } cases[] = {
      {"customer", ValueType::kChar, {0}, 0},
      {"bl_hpay->id", ValueType::kNumber, {5}, 5},
      {"(id)", ValueType::kNumber, {5}, 5},
      {"+id", ValueType::kNumber, {5}, -1},
      {"id + 0", ValueType::kNumber, {5}, -1},
      {"year + monthno + year", ValueType::kNumber, {1, 2}, -1},
      {"date", ValueType::kDate, {6}, 6},
      {"stamp + 1", ValueType::kDateTime, {7}, -1},
      {"price", ValueType::kCurrency, {9}, 9},
      {"'x' $ name .OR. flag", ValueType::kLogical, {3, 8}, -1},
      {"str(1)", ValueType::kChar, {}, -1},
  };
  for (const auto& c : cases) {
    auto e = Expr::Compile(c.text, t_.header(), "bl_hpay");
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.status().ToString();
    EXPECT_EQ(e->type(), c.type) << c.text;
    EXPECT_EQ(e->fields(), c.fields) << c.text;
    int index = -1;
    EXPECT_EQ(e->IsSingleField(&index), c.single >= 0) << c.text;
    // The index is compared only when a single field is wanted. What the call leaves in it
    // otherwise is not pinned down here.
    if (c.single >= 0) {
      EXPECT_EQ(index, c.single) << c.text;
    }
    EXPECT_EQ(e->text(), c.text);
  }
}

// The compiler's static width must be the length of every value: a key
// built with it would otherwise be cut or padded differently from the run
// time's.
TEST_F(ExprTest, StaticWidthIsTheLengthOfEveryValue) {
  // A width of -1 means that the length depends on the data. str() has 10 by default and at most
  // 255. In the left/right case the parts are 2, 20 (50 is cut to the field) and 0 (a negative
  // length). The substr() case gives 18 + 4 + 2 + 0, as position 25 lies past the end. A pad
  // function fixes the width even of trimmed text, and customer - name keeps 30 because blanks are
  // moved, not dropped.
  const std::pair<const char*, int> cases[] = {
      {"customer + str(monthno) + str(year)", 30},
      {"str(amount, 8, 2)", 8},
      {"str(amount, 300)", 255},
      {"str(amount, 0)", 0},
      {"str(amount, monthno)", -1},
      {"upper(name) + lower(customer)", 30},
      {"left(name, 2) + right(name, 50) + left(name, -1)", 22},
      {"substr(name, 3) + substr(name, 3, 4) + substr(name, 19, 5) + substr(name, 25)", 18 + 4 + 2},
      {"substr(name, monthno, 2)", -1},
      {"substr(name, 1, monthno)", -1},
      {"padl(customer, 12) + padr(trim(name), 25) + padc(name, 3)", 40},
      {"padr(customer, monthno)", -1},
      {"dtos(date) + dtoc(date, 1) + ttoc(stamp, 1)", 30},
      {"ttoc(stamp)", -1},
      {"iif(flag, customer, 'abcdefghij')", 10},
      {"iif(flag, customer, name)", -1},
      {"customer - name", 30},
      {"trim(name) + customer", -1},
      {"alltrim(name)", -1},
      {"space(3) + replicate('ab', 4) + chr(monthno)", 12},
      {"trim('ab ') + 'c'", 3},  // constants are folded
  };
  // A third shape of data: the name is longer than its 20-character field, so nothing is left to
  // trim, and monthno has two digits. A width that held only by chance on the other two records
  // would show here.
  std::string other = t_.Record({{"name", Value::Char("abcdefghijklmnopqrstuvwxyz")},
                                 {"monthno", Value::Number(12)}});
  for (const auto& [text, width] : cases) {
    auto e = Expr::Compile(text, t_.header());
    ASSERT_TRUE(e.ok()) << text << ": " << e.status().ToString();
    EXPECT_EQ(e->width(), width) << text;
    // An expression without a fixed width must say why, and it has no length to compare, so the
    // evaluation below is skipped.
    if (width < 0) {
      EXPECT_NE(e->width_cause(), "") << text;
      continue;
    }
    // The actual lengths are measured on each record, so the static width is tested against real
    // results and not just against the table above.
    for (const std::string* rec : {&filled_, &blank_, &other}) {
      auto v = e->Evaluate(t_.View(*rec));
      ASSERT_TRUE(v.ok()) << text;
      EXPECT_EQ(static_cast<int>(v->text.size()), width) << text << " on " << Show(*v);
    }
  }
}

// An empty inexact_cause() means that the value is expected to match the run time's. A form that
// depends on session settings, or on case mapping without tables, still compiles but carries a
// cause that a caller can check.
TEST_F(ExprTest, InexactFormsAreFlagged) {
  EXPECT_EQ(Expr::Compile("dtos(date) + str(year)", t_.header())->inexact_cause(), "");
  EXPECT_NE(Expr::Compile("dtoc(date)", t_.header())->inexact_cause(), "");
  EXPECT_NE(Expr::Compile("ttoc(stamp)", t_.header())->inexact_cause(), "");
  EXPECT_EQ(Expr::Compile("upper(name)", t_.header())->inexact_cause(), "");
  // Mark 0x64 stands for code page 852, for which there are no case tables, so the same
  // upper(name) that has no cause under the sample's mark gets one here.
  Table dos852({MakeField("name", 'C', 10, 0)}, 0x64);
  auto e = Expr::Compile("upper(name)", dos852.header());
  ASSERT_TRUE(e.ok());
  // Only the page number is looked for; the full wording is checked in
  // FunctionResultTypesWidthsAndCauses.
  EXPECT_NE(e->inexact_cause().find("852"), std::string::npos) << e->inexact_cause();
}

TEST(ExprContainerTest, TenLetterNamesWithANumberedRival) {
  // In a container's table, long "instructorid" is stored as INSTRUCTOR
  // and long "instructor" as INSTRUCTO2: the name "instructor" is unsure.
  DbfHeader h;
  h.type_byte = 0x30;
  // The backlink names the container and so marks this as a container's table, where stored names
  // are cut to ten letters.
  h.backlink = "school.dbc";
  h.fields = {MakeField("instructor", 'I', 4, 0), MakeField("instructo2", 'C', 50, 0),
              MakeField("postalcode", 'C', 10, 0)};
  ASSERT_TRUE(LayOutFields(&h).ok());
  // "instructor" has ten letters, so it may be a cut long name, and the numbered instructo2 shows
  // that two long names collided. The text could mean either field, so the expression compiles but
  // is flagged.
  EXPECT_NE(Expr::Compile("instructor", h)->inexact_cause(), "");
  // Ten letters alone are not enough: postalcode has no numbered rival, so it stays unflagged, and
  // so does instructo2 when named itself.
  EXPECT_EQ(Expr::Compile("postalcode + instructo2", h)->inexact_cause(), "");
  // Copies the header after its layout, so the fields are identical and only the backlink differs.
  DbfHeader free_table = h;
  // A backlink filled with NUL bytes means that no container owns the table. Its names are then
  // the real ones, and the same rival raises no doubt.
  free_table.backlink.assign(kBacklinkSize, '\0');
  EXPECT_EQ(Expr::Compile("instructor", free_table)->inexact_cause(), "");
}

TEST(ExprCodePageTest, UpperFollowsTheTableCodePage) {
  // The same byte can map differently by page: \x83 keeps its value under 0x01 but becomes \xB6
  // under 0x02. Under 0x03, \xB5 and \xDF come back unchanged while \xFF becomes \x9F. Under 0x64
  // the byte \x81 passes through and only the letters A to Z change.
  const struct {
    uint8_t mark;
    const char* in;
    const char* upper;
  } cases[] = {
      {0x03, "m\xFCller \xE0\xFF\xB5\xDF", "M\xDCLLER \xC0\x9F\xB5\xDF"},
      {0x01, "m\x81ller \x83", "M\x9ALLER \x83"},  // 437: a circumflex has no capital
      {0x02, "m\x81ller \x83", "M\x9ALLER \xB6"},
      {0x64, "m\x81ller", "M\x81LLER"},             // no tables: ASCII only
  };
  for (const auto& c : cases) {
    Table t({MakeField("ac_name", 'C', 12, 0)}, c.mark);
    std::string rec = t.Record({{"ac_name", Value::Char(c.in)}});
    auto e = Expr::Compile("upper(ac_name)", t.header());
    ASSERT_TRUE(e.ok());
    auto v = e->Evaluate(t.View(rec));
    ASSERT_TRUE(v.ok());
    std::string want = c.upper;
    // The field's value is always 12 characters long, so the wanted text is filled with blanks to
    // match.
    want.resize(12, ' ');
    EXPECT_EQ(v->text, want) << int(c.mark);
    // For this page the mapping must also be reversible: lower() has to bring back each letter
    // that upper() changed and leave \xB5 and \xDF alone.
    if (c.mark == 0x03) {
      auto l = Expr::Compile("lower(upper(ac_name))", t.header())->Evaluate(t.View(rec));
      EXPECT_EQ(l->text, std::string(c.in) + std::string(12 - std::strlen(c.in), ' '));
    }
  }
}

// The code tells two kinds of failure apart. kInvalidArgument is for texts that are wrong in
// themselves, such as bad syntax, unknown fields or mixed types. kUnsupported is for forms this
// compiler does not handle, such as an unknown function, the power operators or arithmetic on
// currency.
TEST_F(ExprTest, CompileErrors) {
  // The folded cases fail here because their values are known at compile time. 1 / 0 is rejected
  // at once, whereas 1 / (monthno - 3) compiles and fails only on a record. replicate(customer,
  // 2000000) is caught through the static width: ten characters times 2000000 is 20000000, above
  // the limit of 16777184.
  const std::pair<const char*, ErrorCode> cases[] = {
      {"", ErrorCode::kInvalidArgument},
      {"   ", ErrorCode::kInvalidArgument},
      {"custmer", ErrorCode::kInvalidArgument},               // unknown field
      {"other.customer", ErrorCode::kInvalidArgument},        // unknown alias
      {"m.customer", ErrorCode::kInvalidArgument},
      {"bl_hpay.", ErrorCode::kInvalidArgument},
      {"soundex(name)", ErrorCode::kUnsupported},             // unknown function
      {"upp(name)", ErrorCode::kUnsupported},                 // cut below four letters
      {"uppercase(name)", ErrorCode::kUnsupported},           // longer than the name
      {"date()", ErrorCode::kUnsupported},
      {"customer + monthno", ErrorCode::kInvalidArgument},   // mixed types
      {"customer = 1", ErrorCode::kInvalidArgument},
      {"date = stamp", ErrorCode::kInvalidArgument},
      {"date > 'x'", ErrorCode::kInvalidArgument},
      {"flag = 1", ErrorCode::kInvalidArgument},
      {"flag < .T.", ErrorCode::kUnsupported},
      {"monthno $ name", ErrorCode::kInvalidArgument},
      {"customer * 2", ErrorCode::kInvalidArgument},
      {"-customer", ErrorCode::kInvalidArgument},
      {"date + date", ErrorCode::kInvalidArgument},
      {"monthno - date", ErrorCode::kInvalidArgument},
      {".NOT. customer", ErrorCode::kInvalidArgument},
      {"flag .AND. monthno", ErrorCode::kInvalidArgument},
      {"price + 1", ErrorCode::kUnsupported},                 // currency arithmetic
      {"str()", ErrorCode::kInvalidArgument},                 // argument counts
      {"str(1, 2, 3, 4)", ErrorCode::kInvalidArgument},
      {"upper(name, 1)", ErrorCode::kInvalidArgument},
      {"iif(flag, 1)", ErrorCode::kInvalidArgument},
      {"inlist(1)", ErrorCode::kInvalidArgument},
      {"deleted(1)", ErrorCode::kInvalidArgument},
      {"str(name)", ErrorCode::kInvalidArgument},             // argument types
      {"upper(monthno)", ErrorCode::kInvalidArgument},
      {"left(name, 'x')", ErrorCode::kInvalidArgument},
      {"dtos(name)", ErrorCode::kInvalidArgument},
      {"iif(monthno, 1, 2)", ErrorCode::kInvalidArgument},
      {"iif(flag, 1, 'x')", ErrorCode::kInvalidArgument},
      {"padr(name, 5, 1)", ErrorCode::kInvalidArgument},
      {"between(name, 1, 2)", ErrorCode::kInvalidArgument},
      {"inlist(name, 'a', 1)", ErrorCode::kInvalidArgument},
      {"dtoc(date, 2)", ErrorCode::kUnsupported},
      {"substr(name, 0, 2)", ErrorCode::kUnsupported},
      {"'abc", ErrorCode::kInvalidArgument},                  // syntax
      {"[abc", ErrorCode::kInvalidArgument},
      {"{^2024-02-30}", ErrorCode::kInvalidArgument},
      {"{13/01/2024}", ErrorCode::kInvalidArgument},
      {"{^2024-01-31", ErrorCode::kInvalidArgument},
      {"(customer", ErrorCode::kInvalidArgument},
      {"customer)", ErrorCode::kInvalidArgument},
      {"customer name", ErrorCode::kInvalidArgument},
      {"str(monthno,)", ErrorCode::kInvalidArgument},
      {"monthno +", ErrorCode::kInvalidArgument},
      {"12abc", ErrorCode::kInvalidArgument},
      {"a ~ b", ErrorCode::kInvalidArgument},
      {".x.", ErrorCode::kInvalidArgument},
      {"2 ^ 3", ErrorCode::kUnsupported},                     // operators we lack
      {"2 ** 3", ErrorCode::kUnsupported},
      {"&macro", ErrorCode::kUnsupported},
      {".NULL.", ErrorCode::kUnsupported},
      {"1 / 0", ErrorCode::kInvalidArgument},                 // folded constants
      {"chr(300)", ErrorCode::kInvalidArgument},
      {"replicate(customer, 2000000)", ErrorCode::kInvalidArgument},
  };
  for (const auto& [text, code] : cases) {
    auto e = Expr::Compile(text, t_.header(), "bl_hpay");
    // Must be an ASSERT: the lines below read the status of a failure, which a compiled expression
    // does not have.
    ASSERT_FALSE(e.ok()) << "'" << text << "' compiled";
    EXPECT_EQ(e.status().code(), code) << text << ": " << e.status().ToString();
    EXPECT_NE(e.status().message().find("expression '"), std::string::npos)
        << e.status().message();
  }
  // Without an alias, a qualified name matches nothing.
  EXPECT_EQ(Expr::Compile("bl_hpay.customer", t_.header()).status().code(),
            ErrorCode::kInvalidArgument);
  // Memo-like fields other than M cannot be read.
  Table g({MakeField("pic", 'G', 4, 0), MakeField("notes", 'M', 4, 0)});
  // The kind of field is checked at compile time, before any record or memo reader is involved.
  EXPECT_EQ(Expr::Compile("pic", g.header()).status().code(), ErrorCode::kUnsupported);
  // A memo field compiles without a reader. The reader is needed only when a record is evaluated.
  EXPECT_TRUE(Expr::Compile("notes", g.header()).ok());
}

// The message says what is wrong and where; function names appear as
// the table spells them, not as cut in the text.
TEST_F(ExprTest, CompileErrorMessagesSayWhatAndWhere) {
  // Positions count from 1. A wrong operand is reported at its operator, a wrong argument at the
  // argument, and a wrong number of arguments at the function name. Text that ends too early is
  // reported one past its end: "(customer" has nine characters, so the position is 10. In "a ~ b"
  // the bad character is reported although no field a exists, so it takes precedence over the
  // unknown name.
  const struct {
    const char* text;
    ErrorCode code;
    // The part of the message after the quoted expression. The loop adds the prefix, so changing
    // the wording in the compiler means changing it here too.
    const char* what;
  } cases[] = {
      {"", ErrorCode::kInvalidArgument, "the expression is empty (at character 1)"},
      {"'abc", ErrorCode::kInvalidArgument, "text literal is not closed (at character 1)"},
      {"name + [abc", ErrorCode::kInvalidArgument, "text literal is not closed (at character 8)"},
      {"{^2024-01-31", ErrorCode::kInvalidArgument, "date literal is not closed (at character 1)"},
      {"12abc", ErrorCode::kInvalidArgument, "malformed number (at character 1)"},
      {"a ~ b", ErrorCode::kInvalidArgument, "unexpected character '~' (at character 3)"},
      {".x.", ErrorCode::kInvalidArgument, "expected a value before '.' (at character 1)"},
      {"bl_hpay.", ErrorCode::kInvalidArgument, "unexpected '.' (at character 8)"},
      {"2 ^ 3", ErrorCode::kUnsupported, "the operator ^ is not supported (at character 3)"},
      {"2 ** 3", ErrorCode::kUnsupported, "the operator ** is not supported (at character 3)"},
      {"&macro", ErrorCode::kUnsupported,
       "macro substitution (&) is not supported (at character 1)"},
      {".NULL.", ErrorCode::kUnsupported, ".NULL. is not supported (at character 1)"},
      {"{^2024-02-30}", ErrorCode::kInvalidArgument,
       "'{^2024-02-30}' is not a date (at character 1)"},
      // A date is read when the grammar takes it: an error before it wins.
      {"customer {^2024-02-30}", ErrorCode::kInvalidArgument,
       "unexpected '^2024-02-30' (at character 10)"},
      {"(customer", ErrorCode::kInvalidArgument, "expected ')' at the end (at character 10)"},
      {"customer)", ErrorCode::kInvalidArgument, "unexpected ')' (at character 9)"},
      {"str(monthno,)", ErrorCode::kInvalidArgument,
       "expected a value before ')' (at character 13)"},
      {"monthno +", ErrorCode::kInvalidArgument,
       "the expression ends where a value is expected (at character 10)"},
      {"other.customer", ErrorCode::kInvalidArgument, "unknown alias other (at character 1)"},
      {"custmer", ErrorCode::kInvalidArgument, "unknown field custmer (at character 1)"},
      {"customer + monthno", ErrorCode::kInvalidArgument,
       "operator + cannot join a character and a numeric value (at character 10)"},
      {"monthno - date", ErrorCode::kInvalidArgument,
       "operator - cannot take a numeric and a date value (at character 9)"},
      {"customer * 2", ErrorCode::kInvalidArgument,
       "operator * needs numbers, not a character and a numeric value (at character 10)"},
      {"-customer", ErrorCode::kInvalidArgument,
       "unary - needs a number, not a character value (at character 1)"},
      {"price + 1", ErrorCode::kUnsupported,
       "arithmetic (+) on currency values is not supported (at character 7)"},
      {"-price", ErrorCode::kUnsupported,
       "arithmetic on currency values is not supported (at character 1)"},
      {"date = stamp", ErrorCode::kInvalidArgument,
       "operator = cannot compare a date and a datetime value (at character 6)"},
      {"flag < .T.", ErrorCode::kUnsupported,
       "operator < does not order logical values (at character 6)"},
      {"monthno $ name", ErrorCode::kInvalidArgument,
       "operator $ needs two texts, not a numeric and a character value (at character 9)"},
      {".NOT. customer", ErrorCode::kInvalidArgument,
       ".NOT. needs a logical value, not a character one (at character 1)"},
      {"flag .AND. monthno", ErrorCode::kInvalidArgument,
       ".AND. needs logical values, not a logical and a numeric value (at character 6)"},
      {"1 / 0", ErrorCode::kInvalidArgument, "division by zero (at character 3)"},
      // Functions: the number of arguments,
      {"str()", ErrorCode::kInvalidArgument,
       "str() takes 1 to 3 arguments, not 0 (at character 1)"},
      {"upper(name, 1)", ErrorCode::kInvalidArgument,
       "upper() takes 1 argument, not 2 (at character 1)"},
      {"name + subs(name)", ErrorCode::kInvalidArgument,
       "substr() takes 2 to 3 arguments, not 1 (at character 8)"},
      {"trim(name, 1)", ErrorCode::kInvalidArgument,
       "trim() takes 1 argument, not 2 (at character 1)"},
      {"rtri(name, 1)", ErrorCode::kInvalidArgument,
       "rtrim() takes 1 argument, not 2 (at character 1)"},
      {"iif(flag, 1)", ErrorCode::kInvalidArgument,
       "iif() takes 3 arguments, not 2 (at character 1)"},
      {"inlist(1)", ErrorCode::kInvalidArgument,
       "inlist() takes at least 2 arguments, not 1 (at character 1)"},
      {"deleted(1)", ErrorCode::kInvalidArgument,
       "deleted() of another work area is not supported (at character 1)"},
      {"soundex(name)", ErrorCode::kUnsupported, "unknown function soundex() (at character 1)"},
      // their types,
      {"str(name)", ErrorCode::kInvalidArgument,
       "argument 1 of str() must be a number, not a character value (at character 5)"},
      {"str(1, 'x')", ErrorCode::kInvalidArgument,
       "argument 2 of str() must be a number, not a character value (at character 8)"},
      {"padr(name, 5, 1)", ErrorCode::kInvalidArgument,
       "argument 3 of padr() must be a text, not a numeric value (at character 15)"},
      {"dtos(name)", ErrorCode::kInvalidArgument,
       "argument 1 of dtos() must be a date or a datetime, not a character value (at character 6)"},
      {"iif(monthno, 1, 2)", ErrorCode::kInvalidArgument,
       "argument 1 of iif() must be a logical value, not a numeric value (at character 5)"},
      {"iif(flag, 1, 'x')", ErrorCode::kInvalidArgument,
       "the two results of iif() are a numeric and a character value (at character 14)"},
      {"between(name, 1, 2)", ErrorCode::kInvalidArgument,
       "operator between() cannot compare a character and a numeric value (at character 15)"},
      {"inlist(name, 'a', 1)", ErrorCode::kInvalidArgument,
       "operator inlist() cannot compare a character and a numeric value (at character 19)"},
      {"between(flag, .F., .T.)", ErrorCode::kUnsupported,
       "operator between() does not order logical values (at character 15)"},
      // and their values.
      {"dtoc(date, 2)", ErrorCode::kUnsupported,
       "dtoc() takes only the constant 1 as its second argument (at character 12)"},
      {"ttoc(stamp, monthno)", ErrorCode::kUnsupported,
       "ttoc() takes only the constant 1 as its second argument (at character 13)"},
      {"substr(name, 0, 2)", ErrorCode::kUnsupported,
       "substr() from a position before the first character (at character 14)"},
      {"replicate(customer, 2000000)", ErrorCode::kInvalidArgument,
       "replicate() would make a text longer than 16777184 characters (at character 1)"},
      {"chr(300)", ErrorCode::kInvalidArgument,
       "chr() of 300 is out of range 0 to 255 (at character 1)"},
  };
  for (const auto& c : cases) {
    auto e = Expr::Compile(c.text, t_.header(), "bl_hpay");
    ASSERT_FALSE(e.ok()) << "'" << c.text << "' compiled";
    EXPECT_EQ(e.status().code(), c.code) << c.text;
    // The whole message is compared, not just a part of it, so the position is checked as strictly
    // as the words.
    EXPECT_EQ(e.status().message(), "expression '" + std::string(c.text) + "': " + c.what);
  }
}

// Each function's static result: its type, its width or why it has none,
// and why its value could differ from the run time's.
TEST_F(ExprTest, FunctionResultTypesWidthsAndCauses) {
  const ValueType C = ValueType::kChar, N = ValueType::kNumber, L = ValueType::kLogical;
  // A missing width is blamed on the part that caused it, not on the outer call: right(trim(name),
  // 2) reports trim(). rtrim() shares that cause text, although its argument errors say rtrim().
  // The first cause found is kept. ttoc(date, 1) + dtoc(date) shows that a cause may come with a
  // fixed width: 14 + 10 is 24, but the text still depends on the session.
  const struct {
    const char* text;
    ValueType type;
    // -1 means no fixed width. Results that are not text also have -1, but with an empty width
    // cause, since they have no length to explain.
    int width;
    const char* width_cause;
    const char* inexact;
  } cases[] = {
      {"str(amount)", C, 10, "", ""},
      {"str(amount, monthno)", C, -1, "str() with a length read from the data", ""},
      {"lower(nname)", C, 10, "", ""},
      {"left(name, monthno)", C, -1, "a length read from the data", ""},
      {"right(trim(name), 2)", C, -1, "trim()", ""},
      {"substr(name, monthno)", C, -1, "a position or length read from the data", ""},
      {"substr(alltrim(name), 2, 3)", C, -1, "alltrim()", ""},
      {"ltrim(name)", C, -1, "ltrim()", ""},
      {"rtrim(name)", C, -1, "trim()", ""},
      {"padc(name, monthno)", C, -1, "a length read from the data", ""},
      {"padc(name, 4, customer)", C, 4, "", ""},
      {"space(monthno)", C, -1, "a length read from the data", ""},
      {"replicate(name, monthno)", C, -1, "a count read from the data", ""},
      {"replicate(ltrim(name), 2)", C, -1, "ltrim()", ""},
      {"dtos(stamp)", C, 8, "", ""},
      {"dtoc(date)", C, 10, "", "dtoc() without 1 follows the session's date and time settings"},
      {"dtoc(stamp, 1)", C, 8, "", ""},
      {"ttoc(date)", C, -1, "ttoc() of an empty datetime",
       "ttoc() without 1 follows the session's date and time settings"},
      {"ttoc(date, 1) + dtoc(date)", C, 24, "",
       "dtoc() without 1 follows the session's date and time settings"},
      {"iif(flag, ltrim(name), customer)", C, -1, "ltrim()", ""},
      {"iif(flag, customer, alltrim(name))", C, -1, "alltrim()", ""},
      {"iif(flag, name, customer)", C, -1, "iif() results of different lengths", ""},
      {"chr(monthno)", C, 1, "", ""},
      {"iif(flag, date, date)", ValueType::kDate, -1, "", ""},
      {"iif(flag, stamp, stamp)", ValueType::kDateTime, -1, "", ""},
      {"iif(flag, price, price)", ValueType::kCurrency, -1, "", ""},
      {"iif(flag, flag, flag)", L, -1, "", ""},
      {"len(name) + at(customer, name) + asc(name) + val(name)", N, -1, "", ""},
      {"int(price) + abs(price) + round(price, monthno)", N, -1, "", ""},
      {"year(stamp) + month(date) + day(date)", N, -1, "", ""},
      {"empty(price)", L, -1, "", ""},
      {"between(price, amount, 1)", L, -1, "", ""},
      {"inlist(date, date)", L, -1, "", ""},
      {"dele()", L, -1, "", ""},
  };
  for (const auto& c : cases) {
    auto e = Expr::Compile(c.text, t_.header());
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.status().ToString();
    EXPECT_EQ(e->type(), c.type) << c.text;
    EXPECT_EQ(e->width(), c.width) << c.text;
    EXPECT_EQ(e->width_cause(), c.width_cause) << c.text;
    EXPECT_EQ(e->inexact_cause(), c.inexact) << c.text;
  }
  // Case mapping without tables for the code page.
  const std::pair<uint8_t, const char*> pages[] = {
      {0x64, "lower() in code page 852 maps only the letters A to Z"},
      {0x00, "lower() in code page (unknown) maps only the letters A to Z"},
  };
  // Both lower() and upper() lack tables here, and the cause names lower(), the first in the text.
  // Mark 0x00 has no known page number, so the message says so instead of giving one.
  for (const auto& [mark, cause] : pages) {
    Table t({MakeField("name", 'C', 10, 0)}, mark);
    EXPECT_EQ(Expr::Compile("lower(name) + upper(name)", t.header())->inexact_cause(), cause);
  }
}

// The number of decimals travels with the value. val() takes it from the digits written, so '
// 12.50' has 2. A product adds those of its factors, 2 + 2 for amount * ratio. A difference of
// datetimes has 3, for the milliseconds. Rounding to a negative place leaves 0.
TEST_F(ExprTest, NumberResultsCarryTheirDecimals) {
  const struct {
    const char* text;
    double number;
    int decimals;
  } cases[] = {
      {"val(' 12.50')", 12.5, 2},  {"val('1e3')", 1000, 0},
      {"round(amount, 1)", -12.5, 1}, {"round(amount, -1)", -10, 0},
      {"round(price, 1)", 18.5, 1}, {"abs(amount)", 12.5, 2},
      {"abs(price)", 18.5, 0},      {"int(amount)", -12, 0},
      {"amount * ratio", -3.125, 4}, {"stamp - stamp", 0, 3},
  };
  for (const auto& c : cases) {
    auto v = Eval(c.text, filled_);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.status().ToString();
    // Exact comparison works because every wanted number here, such as 12.5 or -3.125, has an
    // exact binary form.
    EXPECT_EQ(v->number, c.number) << c.text;
    EXPECT_EQ(v->decimals, c.decimals) << c.text;
  }
}

// iif() evaluates one result, inlist() stops at its first match and passes
// over null candidates; every other function reads all its arguments and
// gives null for a null one.
TEST_F(ExprTest, FunctionsReadTheArgumentsTheyNeed) {
  // 1 / (monthno - 3) serves as a probe. monthno is 3 on the filled record, so reading that
  // argument fails, and a case that still gives a value proves it was not read. The field in it
  // keeps the compiler from folding it. Order matters for inlist(): the probe after the match is
  // harmless, the same probe before it is an error. A null first argument gives null, but a null
  // candidate just does not match.
  const std::pair<const char*, const char*> cases[] = {
      {"iif(flag, 1, 1 / (monthno - 3))", "N 1.000000"},
      {"iif(!flag, 1 / (monthno - 3), 2)", "N 2.000000"},
      {"iif(flag, nname, customer)", "null"},
      {"inlist(monthno, 3, 1 / (monthno - 3))", ".T."},
      {"inlist(monthno, 1 / (monthno - 3), 3)", "error"},
      {"inlist(nname, 'a')", "null"},
      {"inlist('a', nname, 'a')", ".T."},
      {"inlist('x', nname)", ".F."},
      {"between(nname, 'a', 'b')", "null"},
      {"between(nnum, monthno, 5)", ".T."},
      {"str(nnum, 1 / (monthno - 3))", "error"},
      {"len(nname)", "null"},
      {"at(nname, name)", "null"},
      {"padr(customer, 3, nname)", "null"},
      {"str(nnum, 5, 2)", "' 4.00'"},
  };
  ExpectShows(cases);
}

TEST_F(ExprTest, HostileInputFailsCleanly) {
  // Each parenthesis nests one level deeper, so the compiler has to refuse at some depth instead
  // of running out of stack.
  std::string deep(5000, '(');
  EXPECT_FALSE(Expr::Compile(deep + "1", t_.header()).ok());
  // Prefix operators nest as well, without a single parenthesis, so they need the same bound.
  std::string nots;
  for (int i = 0; i < 5000; ++i) nots += "!";
  EXPECT_FALSE(Expr::Compile(nots + ".T.", t_.header()).ok());
  std::string chain = "customer";
  for (int i = 0; i < 2000; ++i) chain += " + customer";
  auto e = Expr::Compile(chain, t_.header());
  ASSERT_TRUE(e.ok());  // a long chain is flat, not deep
  // 2001 fields of ten characters each.
  EXPECT_EQ(e->width(), 20010);
  // The length is given because a plain literal would end at the NUL byte and leave just "cust".
  // The byte has to reach the compiler and be rejected there.
  EXPECT_FALSE(Expr::Compile(std::string("cust\0omer", 9), t_.header()).ok());
  // A byte above 0x7F is negative where char is signed, which must not upset the sorting of
  // characters into classes.
  EXPECT_FALSE(Expr::Compile("\xFF", t_.header()).ok());
}

// Damaged expressions either fail to compile or evaluate to values of their
// static type and width; nothing crashes (run under the sanitizers).
TEST_F(ExprTest, MutatedExpressionsKeepTypeAndWidth) {
  // Between them the seeds use each result type that matters for keys and filters along with
  // nested calls, so that small edits land in varied places: names, numbers, quotes, brackets and
  // operators.
  const std::string seeds[] = {
      "customer + str(monthno) + str(year)",
      "iif(flag, padl(trim(name), 12, '*'), substr(name, 2, 12)) - customer",
      "str(amount * 2 % 7, 9, 3) + dtos(date + 3) + ttoc(stamp + 60, 1)",
      "between(upper(left(name, 3)), 'A', 'M') .AND. !empty(customer) .OR. 'x' $ name",
      "round(val(customer) / (id + 1), 2) >= int(-amount) .AND. inlist(monthno, 1, 3)",
      "replicate(chr(asc(name) % 128), 3) + space(2) + right(customer, 4) + lower(nname)",
      "year(date) + month({^2024-02-29}) * day(date - 1) + len(alltrim(name)) + at('o', name)",
  };
  const std::string alphabet = "()+-*/%,.'\"[]{}^$#=<>! 0123456789abcdefmnoprstuyz_^";
  // The third record brings values the others lack. Its id of -1 makes the divisor id + 1 of the
  // fifth seed zero, and its monthno of 99 is in neither of the usual ranges.
  std::vector<std::string> records = {filled_, blank_,
                                      t_.Record({{"name", Value::Char("OAK  x")},
                                                 {"id", Value::Number(-1)},
                                                 {"monthno", Value::Number(99)}})};
  // A fixed start value makes every run produce the same texts, so a failure can be repeated.
  uint32_t seed = 12345;
  // Gives a number from 0 to n - 1, so n must not be zero. The lowest 8 bits are dropped because
  // in a generator that wraps at 2^32 the low bits repeat after a short cycle.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int compiled = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string text = seeds[next(std::size(seeds))];
    for (uint32_t edits = 1 + next(2); edits > 0; --edits) {
      // The position may be one past the last character: inserting there appends, and the erase
      // case below skips it.
      size_t at = next(static_cast<uint32_t>(text.size() + 1));
      switch (next(3)) {
        case 0: if (at < text.size()) text.erase(at, 1); break;
        case 1: text.insert(at, 1, alphabet[next(static_cast<uint32_t>(alphabet.size()))]); break;
        // Copies a piece of one to six characters from somewhere in the text to the chosen place.
        // The text cannot be empty here, as the seeds are long and at most two edits are made.
        default: text.insert(at, text.substr(next(static_cast<uint32_t>(text.size())), 1 + next(6)));
      }
    }
    auto e = Expr::Compile(text, t_.header());
    if (!e.ok()) {
      EXPECT_NE(e.status().message(), "") << text;
      continue;
    }
    ++compiled;
    for (const std::string& rec : records) {
      auto v = e->Evaluate(t_.View(rec));
      // An error on a record is a fair outcome, since edits can easily produce a zero divisor or a
      // position out of range. Only values are held to the static promises.
      if (!v.ok()) continue;
      // A null has a type of its own and no text, so neither check below applies to it.
      if (v->is_null()) continue;
      ASSERT_EQ(v->type, e->type()) << text;
      if (e->width() >= 0) {
        ASSERT_EQ(static_cast<int>(v->text.size()), e->width()) << text;
      }
    }
  }
  // Guards the test itself: if nearly all of the 6000 texts were rejected, the checks above would
  // pass without having tested anything.
  EXPECT_GT(compiled, 300) << compiled;  // the mutations must not all be rejected
}

TEST_F(ExprTest, EvaluationErrors) {
  // These all compile because the bad value comes from a field. On the filled record year is 2026,
  // so chr() is far above 255, the date moves by 20260000000 days, and space() asks for 202600000
  // characters. monthno - 3 gives the zero divisors and the position 0.
  const char* cases[] = {
      "str(1 / (monthno - 3))",       // division by zero on this record
      "monthno % (monthno - 3)",
      "chr(year)",
      "substr(name, monthno - 3, 2)",
      "date + 10000000 * year",
      "space(year * 100000)",
  };
  for (const char* text : cases) {
    auto e = Expr::Compile(text, t_.header());
    ASSERT_TRUE(e.ok()) << text << ": " << e.status().ToString();
    auto v = e->Evaluate(t_.View(filled_));
    ASSERT_FALSE(v.ok()) << text << " gave " << Show(*v);
    // The message names the record as well as the expression, since the same text may work on
    // other records. The 1 comes from Table::View().
    EXPECT_NE(v.status().message().find(std::string("expression '") + text + "' on record 1"),
              std::string::npos)
        << v.status().message();
  }
  // A record of another layout, or none.
  auto e = Expr::Compile("nnum", t_.header());
  // The expression was compiled for the sample layout, where nnum is the last field. This record
  // has one field of two characters, so evaluation must notice the mismatch and not read past its
  // end.
  Table small({MakeField("x", 'C', 2, 0)});
  std::string rec = small.Record({});
  EXPECT_FALSE(e->Evaluate(small.View(rec)).ok());
  // A default view has no header and no bytes, which must give an error as well.
  EXPECT_FALSE(e->Evaluate(RecordView{}).ok());
  // A default Expr has nothing compiled into it. Evaluating it has to return an error even on a
  // good record.
  EXPECT_FALSE(Expr().Evaluate(t_.View(filled_)).ok());
}

TEST_F(ExprTest, MemoFieldsReadThroughTheMemoReader) {
  class FakeMemo : public MemoReader {
   public:
    // Puts the block number into the text, so the result shows which pointer was read from the
    // record.
    Status ReadMemo(uint32_t block, std::string* data) override {
      *data = "memo " + std::to_string(block);
      return Status::OK();
    }
  } memo;
  Table t({MakeField("code", 'C', 3, 0), MakeField("notes", 'M', 4, 0)});
  std::string rec = t.Record({{"code", Value::Char("ab")}});
  // Field 1 is notes. The record stores only the block number 42; the text itself has to come from
  // the reader.
  SetMemoPointer(t.header(), 1, 42, &rec);
  auto e = Expr::Compile("code + notes", t.header());
  ASSERT_TRUE(e.ok());
  // The length of a memo is known only once it is read, so the whole sum loses its fixed width.
  EXPECT_EQ(e->width(), -1);
  auto v = e->Evaluate(RecordView{&t.header(), rec, &memo, 1});
  ASSERT_TRUE(v.ok()) << v.status().ToString();
  // code keeps its full three characters, so "ab " is followed directly by "memo 42".
  EXPECT_EQ(v->text, "ab memo 42");
  // The same record through a view without a reader fails instead of giving an empty text.
  EXPECT_EQ(e->Evaluate(t.View(rec)).status().code(), ErrorCode::kUnsupported);
}

// A compiled expression reused over records must not carry text or flags
// from one record into the next.
TEST_F(ExprTest, ReuseAcrossRecordsKeepsNoState) {
  // The two branches use different fields, functions and lengths, so anything left over from the
  // other record would show in the text. Record a takes the first branch; b leaves flag blank,
  // which counts as false, and takes the second.
  auto e = Expr::Compile("iif(flag, upper(name), trim(customer) + str(monthno))", t_.header());
  ASSERT_TRUE(e.ok());
  std::string a = t_.Record({{"flag", Value::Logical(true)}, {"name", Value::Char("long name here")}});
  std::string b = t_.Record({{"customer", Value::Char("X")}, {"monthno", Value::Number(5)}});
  // One output value is passed to every call below, so each evaluation must replace all of it,
  // including its text and its blank flag.
  Value out;
  // The second round matters: only then is record a evaluated after b, which checks the change in
  // the other direction.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(e->Evaluate(t_.View(a), &out).ok());
    EXPECT_EQ(out.text, "LONG NAME HERE      ");
    ASSERT_TRUE(e->Evaluate(t_.View(b), &out).ok());
    EXPECT_EQ(out.text, "X         5");
  }
  // The field's own blank flag survives a single-field expression only.
  auto f = Expr::Compile("amount", t_.header());
  ASSERT_TRUE(f->Evaluate(t_.View(blank_), &out).ok());
  // A blank numeric field reads as zero, so this flag is what tells it from a stored 0. The filled
  // record next must clear it again.
  EXPECT_TRUE(out.blank);
  ASSERT_TRUE(f->Evaluate(t_.View(filled_), &out).ok());
  EXPECT_FALSE(out.blank);
  EXPECT_EQ(out.number, -12.5);
  // Copies share the compiled tree and stay usable after the original goes.
  Expr copy;
  {
    // The original lives only in this block, so the evaluation after it shows that the copy does
    // not depend on it.
    Expr original = *Expr::Compile("str(monthno) + customer", t_.header());
    copy = original;
  }
  EXPECT_EQ(copy.Evaluate(t_.View(filled_))->text, "         3A1        ");
}

TEST(ExprStrTest, RoundsAndFitsLikeTheRunTime) {
  Table t({MakeField("x", 'C', 1, 0)});
  // The cases use no field, but Evaluate() still wants a record of the matching layout, so a blank
  // one is made.
  std::string rec = t.Record({});
  // As a double, 2.675 lies slightly below its written value, so rounding the binary number would
  // give 2.67; rounding the decimal form gives 2.68. When the width is short, decimals go first:
  // 123.46 needs six characters, so five give 123.5 and three give 123. Whole digits are never
  // cut. The sign counts too: -123456789 just fills the default ten, and one more digit turns the
  // result into asterisks.
  const std::pair<const char*, const char*> cases[] = {
      {"str(9.5)", "        10"},
      {"str(-9.5)", "       -10"},
      {"str(-0)", "         0"},
      {"str(2.675, 10, 2)", "      2.68"},  // rounded on the decimal form
      {"str(1.005, 6, 2)", "  1.01"},
      {"str(0.125, 5, 2)", " 0.13"},
      {"str(123.456, 6, 2)", "123.46"},
      {"str(123.456, 5, 2)", "123.5"},        // decimals give way first
      {"str(123.456, 3, 2)", "123"},
      {"str(0.1 + 0.2, 20, 17)", " 0.30000000000000004"},
      {"str(999999999999999, 15)", "999999999999999"},
      {"str(1000000000000000, 16)", "1000000000000000"},
      {"str(1234567890)", "1234567890"},
      {"str(12345678901)", "**********"},
      {"str(-123456789)", "-123456789"},
      {"str(-1234567890)", "**********"},
  };
  for (const auto& [text, want] : cases) {
    auto e = Expr::Compile(text, t.header());
    ASSERT_TRUE(e.ok()) << text << ": " << e.status().ToString();
    EXPECT_EQ(e->Evaluate(t.View(rec))->text, want) << text;
  }
}

TEST(ExprDateLiteralTest, Forms) {
  Table t({MakeField("x", 'C', 1, 0)});
  std::string rec = t.Record({});
  // With ^ the order is year, month, day; without it, month, day, year. A two-digit year falls in
  // the 1900s, so 24 means 1924. A time part makes the literal a datetime, and it may follow a
  // blank or a comma. Literals with no digits are empty: {} is an empty date, while the colon in
  // {/:} makes it an empty datetime.
  const std::pair<const char*, const char*> cases[] = {
      {"{^2024-01-31}", "D 20240131"},
      {"{^2024/1/5}", "D 20240105"},
      {"{01/31/2024}", "D 20240131"},
      {"{ 1/5/24 }", "D 19240105"},
      {"{}", "D         "},
      {"{  /  /    }", "D         "},
      {"{^2024-01-31 13:05:09}", "T 20240131130509.0"},
      {"{^2024-01-31,1:05 PM}", "T 20240131130500.0"},
      {"{01/31/2024 10:00}", "T 20240131100000.0"},
      {"{/:}", "T 00000000000000.0"},
  };
  for (const auto& [text, want] : cases) {
    auto e = Expr::Compile(text, t.header());
    ASSERT_TRUE(e.ok()) << text << ": " << e.status().ToString();
    EXPECT_EQ(Show(*e->Evaluate(t.View(rec))), want) << text;
  }
}

// The I + C(10) + C(128) layout of a container's object table.
TEST(ExprForClauseTest, ContainerObjectTable) {
  Table t({MakeField("parentid", 'I', 4, 0), MakeField("objecttype", 'C', 10, 0),
           MakeField("objectname", 'C', 128, 0)});
  std::string rec = t.Record({{"parentid", Value::Number(1)},
                              {"objecttype", Value::Char("Table")},
                              {"objectname", Value::Char("Customers")}});
  // Typical of an index key: every part has a fixed width, so the key does as well. str() gives 10
  // by default, and the two fields add 10 and 128, which makes 148.
  auto key = Expr::Compile("STR(parentid)+objecttype+LOWER(objectname)", t.header());
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->width(), 148);
  auto v = key->Evaluate(t.View(rec));
  ASSERT_TRUE(v.ok());
  // The first 29 characters are the number in ten, the type in ten and the nine letters of the
  // name in lower case. What follows is padding, covered by the length check below.
  EXPECT_EQ(v->text.substr(0, 29), "         1Table     customers");
  EXPECT_EQ(v->text.size(), 148u);
  // The matching filter is a separate expression, evaluated on the same record through Test().
  auto filter = Expr::Compile(".NOT.DELETED()", t.header());
  ASSERT_TRUE(filter.ok());
  EXPECT_TRUE(*filter->Test(t.View(rec)));
}

}  // namespace
}  // namespace xbase
