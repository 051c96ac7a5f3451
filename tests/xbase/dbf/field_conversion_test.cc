// Numbers carried between N, F, C, I and Y by their decimal digits: every
// digit of a wide value survives, and where a double held the value
// exactly the bytes are the ones the value path writes.
#include "xbase/dbf/field_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "testutil/testutil.h"
#include "xbase/append.h"
#include "xbase/create.h"
#include "xbase/dbf/record.h"
#include "xbase/dbf/table.h"
#include "xbase/restructure.h"

namespace xbase {
namespace {

// A spec that does not parse is recorded as a failure without stopping the test, and the caller
// goes on with an empty FieldDesc.
FieldDesc F(const char* spec) {
  auto f = ParseFieldSpec(spec);
  EXPECT_TRUE(f.ok()) << spec;
  return f.ok() ? *f : FieldDesc{};
}

// A one-field record of `spec` holding `bytes` (padded with blanks).
struct OneField {
  // Owns both the layout and the bytes; the views handed out below point into them, so they last
  // only as long as this object does and rec is left unresized.
  DbfHeader h;
  std::string rec;
  OneField(const FieldDesc& f, std::string_view bytes = {}) {
    h.fields = {f};
    // LayOutFields has to run before the copy below, which relies on the offset it sets.
    EXPECT_TRUE(LayOutFields(&h).ok());
    rec = BlankRecord(h);
    // Shorter bytes keep the blanks of BlankRecord on their right, and longer ones are cut at the
    // field length. A caller that wants a number right-aligned pads it on the left first.
    if (!bytes.empty())
      std::memcpy(rec.data() + h.fields[0].offset, bytes.data(), std::min<size_t>(bytes.size(), f.length));
  }
  const FieldDesc& field() const { return h.fields[0]; }
  std::string_view bytes() const { return FieldBytes(h, 0, rec); }
  Value value() const { return *GetFieldValue(RecordView{&h, rec, nullptr, 1}, 0); }
};

// What the value path (through a double) stores for the field's value.
std::string OldBytes(const OneField& src, const FieldDesc& to) {
  // The target gets a record of its own, so the result holds just the bytes of one field; it is
  // returned as a copy because dst ends with this function.
  OneField dst(to);
  Value out = ConvertValue(src.field(), src.value(), dst.field());
  EXPECT_TRUE(SetFieldValue(dst.h, 0, out, &dst.rec).ok());
  return std::string(dst.bytes());
}

// Takes the digit path where ConvertDigits yields bytes and falls back to OldBytes where it
// declines. Comparing the two therefore passes for each declined form, and differences can show up
// just where the digit path took the value.
std::string NewBytes(const OneField& src, const FieldDesc& to) {
  OneField dst(to);
  auto d = ConvertDigits(src.field(), src.value(), src.bytes(), dst.field());
  return d ? *d : OldBytes(src, to);
}

// Up to 15 significant digits with the point anywhere, some with a sign,
// blanks or trailing zeros; half-way cases come from the last digit 5.
std::vector<std::string> ShortNumbers() {
  std::vector<std::string> out = {"2.675", "1.005", "0.5", "-0.5", "1.5", "-2.5", "999.995", "-999.995",
                                  "0.045", "0.0005", "-0.0049", "0", "-0", "0.000", "5.", ".5", "-.5",
                                  "123456789012345", "-99999999999999.9", "150000000000000000000",
                                  "0.00000000000001", "1234567.89", "  42", "-  7.25"};
  // The fixed seed gives the same numbers on each run, so a failing value can be reproduced.
  std::mt19937 rng(20261222);
  for (int n = 0; n < 1500; ++n) {
    int digits = 1 + static_cast<int>(rng() % 15);
    std::string s;
    for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + rng() % 10);
    if (rng() % 3 == 0) s.back() = '5';
    // Ranges from -2 to digits. With the digits 75, point -1 gives 0.075, point 0 gives 0.75,
    // point 1 gives 7.5, and point 2 leaves 75 without a point.
    int point = static_cast<int>(rng() % (digits + 3)) - 2;  // may sit before the first digit
    if (point <= 0) s = "0." + std::string(static_cast<size_t>(-point), '0') + s;
    else if (point < digits) s.insert(static_cast<size_t>(point), ".");
    if (rng() % 3 == 0) s = "-" + s;
    out.push_back(s);
  }
  return out;
}

// Currency came from value x 10000 as a double: exact while that product
// is below 2^53 and no half-way fifth decimal is rounded on binary digits.
// The digit path mends the others; they are not compared.
bool CurrencyWasExact(const std::string& s) {
  // A tie here is any 5 at the fifth decimal or later, which is broader than a true half: 1.00005
  // is left out, and so is 0.000052, while 2.675 has too few decimals to count. The limit 1e11
  // becomes 1e15 once multiplied by 10000, well under 2^53 (about 9.0e15).
  size_t point = s.find('.');
  bool tie = point != std::string::npos && s.size() - point > 5 && s.find('5', point + 5) != std::string::npos;
  return !tie && std::fabs(std::strtod(s.c_str(), nullptr)) < 1e11;
}

TEST(ConvertDigitsTest, ValuesOfFifteenDigitsOrFewerKeepTheBytesOfTheValuePath) {
  const char* number_fields[] = {"n N(20,0)", "n N(20,2)", "n N(12,3)", "n N(8,1)", "n N(5,0)", "f F(20,4)"};
  const char* number_targets[] = {"n N(20,0)", "n N(20,2)", "n N(18,5)", "n N(10,2)", "n N(6,1)",
                                  "n N(3,0)",  "f F(19,3)", "c C(25)",  "c C(8)",    "c C(3)",
                                  "i I",       "y Y"};
  // The prefix cycles with k modulo 5 and the suffix with k modulo 4. As 5 and 4 share no factor,
  // any 20 numbers in a row meet all 20 combinations, though a text too long for the field is
  // skipped.
  const char* text_prefixes[] = {"", "  ", "+", " -", "\t"};
  const char* text_suffixes[] = {"", "abc", " 12", "e"};
  int compared = 0;
  size_t k = 0;
  for (const std::string& s : ShortNumbers()) {
    ++k;
    for (const char* from : number_fields) {
      FieldDesc ff = F(from);
      // Without this skip the pad length below would wrap around, being an unsigned subtraction.
      if (s.size() > ff.length) continue;
      OneField src(ff, std::string(ff.length - s.size(), ' ') + s);
      for (const char* to : number_targets) {
        FieldDesc tf = F(to);
        if (tf.type == 'Y' && !CurrencyWasExact(s)) continue;
        ASSERT_EQ(NewBytes(src, tf), OldBytes(src, tf)) << "'" << s << "' " << from << " -> " << to;
        ++compared;
      }
    }
    // The same digits as text, with what val() skips around them.
    std::string text = std::string(text_prefixes[k % 5]) + s + text_suffixes[k % 4];
    // OneField would cut a longer text at 30 bytes, and the case would then test another number
    // than the one printed on failure.
    if (text.size() > 30) continue;
    OneField src(F("c C(30)"), text);
    for (const char* to : number_targets) {
      FieldDesc tf = F(to);
      // Text to text is compared in the next test, through ResizedTextInto.
      if (tf.type == 'C') continue;
      if (tf.type == 'Y' && !CurrencyWasExact(s)) continue;
      ASSERT_EQ(NewBytes(src, tf), OldBytes(src, tf)) << "'" << text << "' C(30) -> " << to;
      ++compared;
    }
  }
  // Currency digits out to N and I.
  std::mt19937_64 rng(7);
  for (int n = 0; n < 2000; ++n) {
    // The count is in ten-thousandths and stays below 1e15, so a double holds it exactly and the
    // value path is a fair reference. Odd rounds are negative.
    int64_t c = static_cast<int64_t>(rng() % 1000000000000000ull) * (n % 2 ? -1 : 1);
    Value v = Value::Currency(c);
    OneField src(F("y Y"));
    ASSERT_TRUE(SetFieldValue(src.h, 0, v, &src.rec).ok());
    for (const char* to : {"n N(20,4)", "n N(20,2)", "n N(12,0)", "i I"}) {
      ASSERT_EQ(NewBytes(src, F(to)), OldBytes(src, F(to))) << c << " Y -> " << to;
      ++compared;
    }
  }
  // Guards the skips above: if they grew to drop most cases, the loops would still pass while
  // comparing little.
  EXPECT_GT(compared, 20000);
}

// Forms only the binary reader knows, and blanks, keep the value path.
// The ways a rewrite takes without making a value: the bytes of the value
// path, for every form the field may hold, and no way for the others.
TEST(ConvertDigitsTest, TheDirectWaysWriteWhatTheValuePathWrites) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<const char*> stored;
  };
  // The rows cover widening, narrowing and forms that are not plain digits. In N(4,2), 1.25 fills
  // the field exactly, while 12.50 and -1.25 need five characters and do not fit.
  const Case cases[] = {
      {"c C(6)", "c C(10)", {"abc", "abcdef", "  ab  ", "", "a\tb", "\xe9t\xe9"}},
      {"c C(6)", "c C(3)", {"abc", "abcdef", "  ab  ", "", " \x01"}},
      {"n N(5)", "n N(12)", {"12", "-12", "0", "-0", "007", "  1 2", "1.", "*****", "", "+5", "1e3", "-   3"}},
      {"n N(8,2)", "n N(10,2)", {"12.50", "-0.05", "0.00", "-0.00", "12.5", "12.500", ".50", "1,50", "-1.25"}},
      {"n N(8,2)", "n N(4,2)", {"12.50", "1.25", "-1.25"}},
      {"f F(9,3)", "n N(20,3)", {"1.234", "-98765.432"}},
  };
  for (const Case& c : cases) {
    for (const char* raw : c.stored) {
      std::string bytes;
      for (const char* p = raw; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'x') {
          bytes += static_cast<char>(std::strtol(std::string(p + 2, 2).c_str(), nullptr, 16));
          p += 3;
        } else if (p[0] == '\\' && p[1] == 't') {
          bytes += '\t';
          ++p;
        } else {
          bytes += *p;
        }
      }
      const FieldDesc from = F(c.from);
      // Numbers stand right-aligned in their field, as the run time writes them.
      OneField src(from, from.type == 'N' || from.type == 'F'
                             ? std::string(from.length - std::min<size_t>(bytes.size(), from.length), ' ') + bytes
                             : bytes);
      OneField dst(F(c.to));
      // The question marks stand for bytes not yet written. A way that reports success but leaves
      // part of the field unfilled fails the comparison below.
      std::string direct(dst.field().length, '?');
      // ResizedTextInto runs only when PlainDigitsInto declines, so at most one of them supplies
      // the bytes that are compared.
      const bool taken = PlainDigitsInto(src.field(), src.bytes(), dst.field(), direct.data()) ||
                         ResizedTextInto(src.field(), src.bytes(), dst.field(), direct.data());
      if (taken) {
        EXPECT_EQ(direct, OldBytes(src, dst.field())) << "'" << raw << "' " << c.from << " -> " << c.to;
      }
      // Where a way was taken, its bytes must agree with the digit path too, so a rewrite gives
      // the same result whichever route a field goes.
      EXPECT_EQ(taken ? direct : NewBytes(src, dst.field()), NewBytes(src, dst.field()))
          << "'" << raw << "' " << c.from << " -> " << c.to;
    }
  }
  // Other pairs take the value path.
  std::string out(10, '?');
  // The four refusals share one buffer, and the last check proves that a refused call has written
  // nothing into it, so a caller can still fill the field by another route.
  EXPECT_FALSE(PlainDigitsInto(F("c C(5)"), "12345", F("n N(10)"), out.data()));
  EXPECT_FALSE(PlainDigitsInto(F("n N(5)"), "   12", F("c C(10)"), out.data()));
  EXPECT_FALSE(ResizedTextInto(F("n N(5)"), "   12", F("c C(10)"), out.data()));
  EXPECT_FALSE(ResizedTextInto(F("c C(5)"), "abcde", F("m M"), out.data()));
  EXPECT_EQ(out, std::string(10, '?'));
}

TEST(ConvertDigitsTest, BlanksOverflowAndOddFormsKeepTheValuePath) {
  struct Case {
    const char* from;
    const char* stored;
  };
  const Case cases[] = {
      {"n N(10,2)", "          "}, {"n N(10,2)", "**********"}, {"n N(10,2)", "    1.5e3"},
      {"n N(10,2)", "      --5"},  {"n N(10,2)", "       abc"}, {"n N(10,2)", "       inf"},
      {"c C(10)", "          "},   {"c C(10)", "1e5"},         {"c C(10)", "abc"},
      {"c C(10)", "- 5"},          {"c C(10)", "+.5"},         {"c C(10)", "."},
  };
  for (const Case& c : cases) {
    OneField src(F(c.from), c.stored);
    for (const char* to : {"n N(12,3)", "n N(4,0)", "c C(12)", "i I", "y Y"}) {
      EXPECT_EQ(NewBytes(src, F(to)), OldBytes(src, F(to))) << "'" << c.stored << "' " << c.from << " -> " << to;
    }
  }
}

// Through AlterTable, wide values keep every digit.
struct AlterCase {
  const char* from;
  // Shorter than the field is allowed: the test pads on the left for N and on the right for other
  // types. Longer is not, since the pad length is an unsigned subtraction.
  const char* stored;  // field bytes before
  const char* to;
  const char* want;  // field bytes after
};

// Rounding can add a digit: 9999999999999999.995 becomes 10000000000000000.00, which takes 20
// characters, so it fits N(20,2) and turns to asterisks in N(19,2). Integers are rounded before
// the range check: 2147483647.5 becomes 2147483648, one too many for I, and ends as 0, while
// -2147483648.4 rounds back into range.
const AlterCase kAlterCases[] = {
    // 20-digit integers
    {"a N(20,0)", "12345678901234567890", "a N(20,0)", nullptr},
    {"a N(20,0)", "12345678901234567890", "a C(20)", "12345678901234567890"},
    {"a N(20,0)", "12345678901234567890", "a N(20,1)", "********************"},
    {"a N(20,0)", "-1234567890123456789", "a C(25)", "-1234567890123456789     "},
    {"a C(24)", "12345678901234567890", "a N(20,0)", "12345678901234567890"},
    {"a C(24)", "   987654321098765432109", "a N(20,0)", "********************"},
    {"a C(24)", "+12345678901234567891abc", "a N(20,0)", "12345678901234567891"},
    {"a C(24)", " -9999999999999999999", "a N(20,0)", "-9999999999999999999"},
    {"a C(24)", "123456789012345678", "a N(15,0)", "***************"},
    // 19 digits with decimals, rounding half away from zero at .5
    {"b N(20,3)", "1234567890123456.125", "b N(20,2)", " 1234567890123456.13"},
    {"b N(20,3)", "-123456789012345.125", "b N(20,2)", " -123456789012345.13"},
    {"b N(20,3)", "1234567890123456.124", "b N(20,2)", " 1234567890123456.12"},
    {"b N(20,3)", "9999999999999999.995", "b N(19,2)", "*******************"},
    {"b N(20,3)", "9999999999999999.995", "b N(20,2)", "10000000000000000.00"},
    {"b N(20,3)", "1234567890123456.125", "b C(20)", "1234567890123456.125"},
    {"b N(20,3)", "1234567890123456.125", "b C(19)", "*******************"},
    {"b N(20,3)", "1234567890123456.125", "b N(20,0)", "    1234567890123456"},
    {"b N(20,3)", "1234567890123456.500", "b N(20,0)", "    1234567890123457"},
    {"b N(20,3)", "-123456789012345.500", "b N(20,0)", "    -123456789012346"},
    {"b C(25)", "  0.4999999999999999999", "b N(5,0)", "    0"},
    {"b C(25)", "-0.0049", "b N(5,2)", " 0.00"},
    // the small ones stay what they were
    {"b N(8,3)", "   2.675", "b N(6,2)", "  2.68"},
    {"b N(8,3)", "  -2.675", "b N(6,2)", " -2.68"},
    {"b C(8)", "  -2.675", "b N(6,2)", " -2.68"},
    {"b C(8)", "abc", "b N(6,2)", "  0.00"},
    {"b N(8,3)", "        ", "b N(6,2)", "      "},
    {"b C(8)", "        ", "b N(6,2)", "      "},
    {"b N(8,3)", "        ", "b C(4)", "    "},
    // I and Y by their digits
    {"i C(20)", "2147483647.5", "i I", "0"},
    {"i C(20)", "-2147483648.4", "i I", "-2147483648"},
    {"y N(20,4)", "922337203685477.5807", "y Y", "0"},
    {"y N(20,4)", "919999999999999.9999", "y Y", "919999999999999.9999"},
    {"y N(20,5)", "12345678901234.12345", "y Y", "12345678901234.1235"},
    {"y N(20,5)", "       0.00015", "y Y", "0.0002"},
};

// The field's value as digits: the bytes for N, F and C; I and Y spelled out.
std::string Digits(const Table& t, int index, std::string_view rec) {
  const FieldDesc& f = t.header().fields[index];
  Value v = *GetFieldValue(RecordView{&t.header(), rec, nullptr, 1}, index);
  // Through an integer, because std::to_string of a double would add six decimals.
  if (f.type == 'I') return std::to_string(static_cast<int64_t>(v.number));
  if (f.type == 'Y') {
    int64_t c = v.currency;
    // Negating in unsigned arithmetic keeps even the lowest int64_t defined. The sign is put back
    // at the end, as the whole part may be 0: a count of -5 gives a = 5, the fraction 0005 and the
    // text -0.0005.
    uint64_t a = c < 0 ? 0 - static_cast<uint64_t>(c) : static_cast<uint64_t>(c);
    std::string frac = std::to_string(a % 10000);
    frac.insert(0, 4 - frac.size(), '0');
    return (c < 0 ? "-" : "") + std::to_string(a / 10000) + "." + frac;
  }
  return std::string(FieldBytes(t.header(), index, rec));
}

std::string Want(const AlterCase& c) {
  if (c.want != nullptr) {
    std::string w = c.want;
    if (w == "0" && F(c.to).type == 'Y') return "0.0000";
    return w;
  }
  return c.stored;
}

TEST(ConvertDigitsTest, AlterTableCarriesEveryDigit) {
  platform::MemEnv env;
  env.SetContents("/w/.keep", "");
  int n = 0;
  for (const AlterCase& c : kAlterCases) {
    FieldDesc from = F(c.from), to = F(c.to);
    std::string path = "/w/t" + std::to_string(++n);
    ASSERT_TRUE(CreateTable(&env, path, {from, F("k C(3)")}).ok());
    OpenOptions o;
    o.mode = OpenMode::kExclusive;
    auto t = Table::Open(&env, path, o);
    ASSERT_TRUE(t.ok());
    // The bytes go straight into the record and not through Put with a number, so no double rounds
    // the 20 digits before AlterTable sees them.
    std::string rec = BlankRecord((*t)->header());
    std::string bytes = c.stored;
    size_t pad = from.length - bytes.size();
    bytes = from.type == 'N' ? std::string(pad, ' ') + bytes : bytes + std::string(pad, ' ');
    std::memcpy(rec.data() + (*t)->header().fields[0].offset, bytes.data(), from.length);
    ASSERT_TRUE((*t)->AppendRecord(rec).ok());
    // AlterTable receives the owning pointer itself and may change what it holds, so the header
    // and record are fetched again through t afterwards, never kept from before.
    platform::Status st = AlterTable(&*t, {ColumnChange::Alter(from.name, to)});
    ASSERT_TRUE(st.ok()) << st.ToString();
    ASSERT_TRUE((*t)->Go(1).ok());
    EXPECT_EQ(Digits(**t, 0, (*t)->record()), Want(c)) << "'" << c.stored << "' " << c.from << " -> " << c.to;
    ASSERT_TRUE((*t)->Close().ok());
  }
}

// Appends between tables go by the same digits.
TEST(ConvertDigitsTest, AppendFromCarriesEveryDigit) {
  platform::MemEnv env;
  env.SetContents("/w/.keep", "");
  ASSERT_TRUE(CreateTable(&env, "/w/src", {F("b N(20,3)"), F("lic C(24)")}).ok());
  ASSERT_TRUE(CreateTable(&env, "/w/dst", {F("b N(20,2)"), F("lic N(20,0)")}).ok());
  OpenOptions o;
  o.mode = OpenMode::kExclusive;
  auto src = Table::Open(&env, "/w/src", o);
  auto dst = Table::Open(&env, "/w/dst", o);
  ASSERT_TRUE(src.ok() && dst.ok());
  std::string rec = BlankRecord((*src)->header());
  // The number fills N(20,3) exactly. The next copy is 21 bytes into C(24), and the last three
  // stay blank.
  std::memcpy(rec.data() + (*src)->header().fields[0].offset, "1234567890123456.125", 20);
  std::memcpy(rec.data() + (*src)->header().fields[1].offset, " -1234567890123456789", 21);
  ASSERT_TRUE((*src)->AppendRecord(rec).ok());
  platform::Status st = AppendFrom(dst->get(), src->get());
  ASSERT_TRUE(st.ok()) << st.ToString();
  ASSERT_TRUE((*dst)->Go(1).ok());
  // The half in .125 rounds away from zero to .13, leaving 19 characters and one blank in front.
  // The second value needs all 20 places of N(20,0), its minus sign included.
  EXPECT_EQ(Digits(**dst, 0, (*dst)->record()), " 1234567890123456.13");
  EXPECT_EQ(Digits(**dst, 1, (*dst)->record()), "-1234567890123456789");
}

}  // namespace
}  // namespace xbase
