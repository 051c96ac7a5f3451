// dbftool's views of a table (dump, seek, info, export) as their users
// read them: exact digits, valid UTF-8 JSON, one line per record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "testutil/testutil.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testutil::ShellQuote;

// Standard error is merged into *out, so messages can be checked along with the output. args goes
// to the shell unquoted; callers quote its parts.
int RunTool(const std::string& args, std::string* out) {
  return testutil::Run(ShellQuote(testutil::BuiltProgram("dbftool")) + " " + args + " 2>&1", out);
}

// Standard output alone, for output a parser reads.
int RunToolQuiet(const std::string& args, std::string* out) {
  // Callers may put "> file" into args: the JSON then goes to the file exactly as the tool wrote
  // it, and *out stays empty.
  return testutil::Run(ShellQuote(testutil::BuiltProgram("dbftool")) + " " + args + " 2>/dev/null", out);
}

// With right set the blanks go in front, the way number fields are stored. Text that already fills
// the width comes back unchanged, never cut.
std::string Pad(std::string s, size_t width, bool right = false) {
  if (s.size() < width) s.insert(right ? 0 : s.size(), width - s.size(), ' ');
  return s;
}

// Replaces the records of a table with `records` (each the whole record
// bytes), written directly so that no value goes through the engine.
void PutRecords(const std::string& dbf, const std::vector<std::string>& records) {
  std::string b = testutil::ReadFile(dbf);
  // The header gives its own length in bytes 8 and 9 and the record length in bytes 10 and 11, low
  // byte first. Cutting the file to the header length drops the old records and the end mark.
  size_t hlen = static_cast<unsigned char>(b[8]) | static_cast<unsigned char>(b[9]) << 8;
  size_t rlen = static_cast<unsigned char>(b[10]) | static_cast<unsigned char>(b[11]) << 8;
  b.resize(hlen);
  for (const std::string& r : records) {
    // A record of the wrong length ends the function before anything is written, so the file on
    // disk stays as it was.
    ASSERT_EQ(r.size(), rlen) << r;
    b += r;
  }
  b += '\x1A';
  uint32_t n = static_cast<uint32_t>(records.size());
  // The record count sits in bytes 4 to 7, low byte first: three records give 03 00 00 00. Indexes
  // are not touched, so a test that needs a tag builds it after this call.
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<char>(n >> (8 * i));
  testutil::WriteFile(dbf, b);
}

// JSON read back by python3 keeping the text of every number: one
// "key=kind:value" line per member of each record.
std::string PythonView(const std::string& json_file) {
  // The parse hooks receive the text of a number before Python converts it, so long digits are not
  // rounded, and wrapping it in a tuple tells it from a string. A lone object, as info prints, is
  // treated as a list of one. ascii() keeps the output independent of the console's encoding.
  std::string script =
      "import json,sys\n"
      "rows=json.load(open(sys.argv[1],encoding='utf-8'),parse_float=lambda s:('num',s),parse_int=lambda s:('num',s))\n"
      "rows=rows if isinstance(rows,list) else [rows]\n"
      "for r in rows:\n"
      "  for k,v in r.items():\n"
      "    if isinstance(v,tuple): print(k+'=num:'+v[1])\n"
      "    elif v is None: print(k+'=null')\n"
      "    else: print(k+'='+type(v).__name__+':'+ascii(v))\n";
  std::string out;
  EXPECT_EQ(testutil::Run(testutil::Python() + " -c " + ShellQuote(script) + " " + ShellQuote(json_file) + " 2>&1",
                          &out),
            0)
      << out;
  return out;
}

class DbftoolOutputTest : public ::testing::Test {
 protected:
  std::string T(const std::string& name = "t") { return dir_.File(name); }
  void Create(const std::string& table, const std::vector<std::string>& fields) {
    std::string args = "create " + ShellQuote(table);
    // Quoted one by one, since the parentheses in a field description mean something to the shell.
    for (const auto& f : fields) args += " " + ShellQuote(f);
    std::string out;
    ASSERT_EQ(RunTool(args, &out), 0) << out;
  }
  testutil::TempDir dir_;
};

TEST_F(DbftoolOutputTest, NumbersAndDatesComeOutAsTheFieldHoldsThem) {
  if (!testutil::HavePythonModule("json")) GTEST_SKIP() << "python3 is not at hand to read the output back";
  Create(T(), {"a N(20,0)", "b N(20,5)", "c D", "i I", "y Y", "dbl B"});
  // Gives the four bytes of the value, low byte first, as the table stores them. The cast to
  // unsigned keeps the shift of a negative value well defined.
  auto i32 = [](int32_t v) {
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[k] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * k));
    return s;
  };
  auto i64 = [](int64_t v) {
    std::string s(8, '\0');
    for (int k = 0; k < 8; ++k) s[k] = static_cast<char>(static_cast<uint64_t>(v) >> (8 * k));
    return s;
  };
  // Copies the bit pattern instead of converting the number, so the stored field is exactly the
  // double given.
  auto dbl = [&](double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return i64(bits);
  };
  // The values sit at the edges where a detour through another type would lose digits: 20 digits
  // exceed both a double and a 64-bit integer. Y is stored as a count of ten-thousandths, so
  // -15000 reads as -1.5000. 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal
  // itself becomes ...992, and that is what the output must show.
  PutRecords(T() + ".dbf",
             {" " + Pad("12345678901234567890", 20, true) + Pad("12345678901234.56789", 20, true) + "19630408" +
                  i32(2147483647) + i64(INT64_MAX) + dbl(0.1),
              " " + Pad("-9999999999999999999", 20, true) + Pad("-1234567890123.45678", 20, true) + "        " +
                  i32(-2147483647 - 1) + i64(INT64_MIN) + dbl(-1e300),
              " " + std::string(20, ' ') + Pad("-.00001", 20, true) + "        " + i32(0) + i64(-15000) + dbl(9007199254740993.0)});
  std::string out;
  ASSERT_EQ(RunTool("dump " + ShellQuote(T()), &out), 0) << out;
  // The text form shows the stored characters, so -.00001 has no leading zero here, while the JSON
  // below needs one. A blank field shows nothing after its equals sign.
  EXPECT_EQ(out,
            "1   A=12345678901234567890 B=12345678901234.56789 C=1963-04-08 I=2147483647 Y=922337203685477.5807 DBL=0.1\n"
            "2   A=-9999999999999999999 B=-1234567890123.45678 C= I=-2147483648 Y=-922337203685477.5808 DBL=-1e+300\n"
            "3   A= B=-.00001 C= I=0 Y=-1.5000 DBL=9007199254740992\n");
  std::string json = dir_.File("out.json");
  ASSERT_EQ(RunToolQuiet("dump --json " + ShellQuote(T()) + " > " + ShellQuote(json), &out), 0) << out;
  std::string view = PythonView(json);
  // The line break at the end of each wanted text pins the end of the value, so extra digits would
  // not slip through.
  for (const char* want :
       {"A=num:12345678901234567890\n", "B=num:12345678901234.56789\n", "C=str:'1963-04-08'\n",
        "I=num:2147483647\n", "Y=num:922337203685477.5807\n", "A=num:-9999999999999999999\n",
        "B=num:-1234567890123.45678\n", "I=num:-2147483648\n", "Y=num:-922337203685477.5808\n",
        "B=num:-0.00001\n", "Y=num:-1.5000\n", "DBL=num:0.1\n", "DBL=num:-1e+300\n",
        "DBL=num:9007199254740992\n", "_deleted=bool:False\n"})
    EXPECT_NE(view.find(want), std::string::npos) << want << " in\n" << view;
  // Blank fields are null: A of record 3, C of records 2 and 3.
  size_t nulls = 0;
  for (size_t p = view.find("=null"); p != std::string::npos; p = view.find("=null", p + 1)) ++nulls;
  EXPECT_EQ(nulls, 3u) << view;
}

TEST_F(DbftoolOutputTest, StoredNumberTextBecomesAValidJsonNumberOrStaysText) {
  if (!testutil::HavePythonModule("json")) GTEST_SKIP() << "python3 is not at hand to read the output back";
  Create(T(), {"n N(8,2)"});
  // JSON allows no plus sign, no leading zeros and no bare decimal point, so those are rewritten:
  // .50 gains a zero, 00012.30 loses three, 1.E+5 drops its point. Digits are otherwise kept, as
  // in 7.00. Text that is no number becomes a string without its outer blanks, and "1  2" keeps
  // the inner ones.
  struct Case {
    const char* stored;
    const char* json;  // as PythonView shows it
  } cases[] = {
      {"     .50", "num:0.50"},  {"    -.50", "num:-0.50"}, {"   +7.00", "num:7.00"},
      {"00012.30", "num:12.30"}, {"   1.E+5", "num:1e+5"},  {"    -0.0", "num:-0.0"},
      {"   12abc", "str:'12abc'"}, {"  1  2  ", "str:'1  2'"}, {"       -", "str:'-'"},
  };
  std::vector<std::string> records;
  for (const Case& c : cases) records.push_back(std::string(" ") + c.stored);
  PutRecords(T() + ".dbf", records);
  std::string json = dir_.File("out.json"), out;
  ASSERT_EQ(RunToolQuiet("dump --json " + ShellQuote(T()) + " > " + ShellQuote(json), &out), 0);
  std::string view = PythonView(json);
  for (const Case& c : cases) EXPECT_NE(view.find(std::string("N=") + c.json + "\n"), std::string::npos) << c.stored << "\n" << view;
}

TEST_F(DbftoolOutputTest, BytesThatAreNotUtf8NeverStopTheJson) {
  if (!testutil::HavePythonModule("json")) GTEST_SKIP() << "python3 is not at hand to read the output back";
  // In the file name, a field name, a tag name and a value.
  std::string t = dir_.File("t\xFF");
  Create(t, {"name C(10)", "amt N(5)"});
  PutRecords(t + ".dbf", {" " + Pad("x\xFFy\x01", 10) + "   12"});
  std::string out;
  ASSERT_EQ(RunTool("index " + ShellQuote(t) + " --tag zq --on name", &out), 0) << out;
  std::string cdx = testutil::ReadFile(t + ".cdx");
  size_t at = cdx.find("ZQ");
  ASSERT_NE(at, std::string::npos);
  // The index holds the tag name in upper case; replacing its second letter leaves the name Z
  // followed by 0xFF.
  cdx[at + 1] = '\xFF';
  testutil::WriteFile(t + ".cdx", cdx);
  std::string dbf = testutil::ReadFile(t + ".dbf");
  dbf[32] = '\xFF';  // the first byte of the first field's name
  testutil::WriteFile(t + ".dbf", dbf);

  std::string json = dir_.File("dump.json");
  ASSERT_EQ(RunToolQuiet("dump --json " + ShellQuote(t) + " > " + ShellQuote(json), &out), 0) << out;
  std::string view = PythonView(json);
  // Code page 1252: 0xFF is y with diaeresis; a control byte stays a JSON escape.
  EXPECT_NE(view.find("\xC3\xBF" "AME=str:'x\\xffy\\x01      '"), std::string::npos) << view;
  ASSERT_EQ(RunToolQuiet("info --json " + ShellQuote(t) + " > " + ShellQuote(json), &out), 0) << out;
  view = PythonView(json);
  // The file name is not read through the code page: its odd byte becomes the four characters
  // \xFF, with the backslash doubled by ascii(). The field and tag names do go through it and give
  // a real letter.
  EXPECT_NE(view.find("table=str:'" + dir_.File("t") + "\\\\xFF.dbf'"), std::string::npos) << view;
  EXPECT_NE(view.find("tags=list:['Z\\xff']"), std::string::npos) << view;
  ASSERT_EQ(RunToolQuiet("tags --json " + ShellQuote(t) + " > " + ShellQuote(json), &out), 0) << out;
  // This parser rejects text that is not valid UTF-8, so getting past this line is already part of
  // the check.
  auto tags = nlohmann::json::parse(testutil::ReadFile(json));
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0]["name"], "Z\xC3\xBF");
  // The text forms keep one record on one line.
  ASSERT_EQ(RunTool("dump " + ShellQuote(t), &out), 0) << out;
  EXPECT_EQ(out, "1   \xC3\xBF" "AME=x\xC3\xBFy\\x01       AMT=12\n");
}

TEST_F(DbftoolOutputTest, InfoCountsRecordsAndSaysWhatIsMissing) {
  Create(T(), {"name C(4)", "note M"});
  std::string out;
  // Three records, the second deleted; memo pointers 0 (empty memo).
  std::string zero(4, '\0');
  // Each record is nine bytes: the deletion mark, four for the name and a four-byte memo pointer.
  PutRecords(T() + ".dbf", {" aaaa" + zero, "*bbbb" + zero, " cccc" + zero});
  ASSERT_EQ(RunTool("index " + ShellQuote(T()) + " --tag name --on name", &out), 0) << out;
  std::string json = dir_.File("info.json");
  ASSERT_EQ(RunToolQuiet("info --json " + ShellQuote(T()) + " > " + ShellQuote(json), &out), 0);
  auto j = nlohmann::json::parse(testutil::ReadFile(json));
  EXPECT_EQ(j["records"], 3);
  EXPECT_EQ(j["live"], 2);
  EXPECT_EQ(j["deleted"], 1);
  EXPECT_EQ(j["dialect"], "table with the newer field types");
  EXPECT_TRUE(j["last_update"].is_string());
  EXPECT_EQ(j["dbf_size"], testutil::ReadFile(T() + ".dbf").size());
  EXPECT_EQ(j["memo_file"]["size"], testutil::ReadFile(T() + ".fpt").size());
  EXPECT_EQ(j["index_file"]["size"], testutil::ReadFile(T() + ".cdx").size());
  EXPECT_GT(j["memo_block_size"].get<int>(), 0);
  EXPECT_EQ(j["tags"], nlohmann::json::array({"NAME"}));
  EXPECT_TRUE(j["container"].is_null());

  // With both companions gone the table cannot be opened in full, yet info has to succeed and name
  // what is missing. The block size is stored in the memo file, so it turns null along with it.
  std::remove((T() + ".fpt").c_str());
  std::remove((T() + ".cdx").c_str());
  ASSERT_EQ(RunTool("info " + ShellQuote(T()), &out), 0) << out;
  EXPECT_NE(out.find("3 (2 live, 1 deleted)"), std::string::npos) << out;
  EXPECT_NE(out.find("0x30: table with the newer field types"), std::string::npos) << out;
  EXPECT_NE(out.find("t.fpt MISSING"), std::string::npos) << out;
  EXPECT_NE(out.find("t.cdx MISSING"), std::string::npos) << out;
  ASSERT_EQ(RunToolQuiet("info --json " + ShellQuote(T()) + " > " + ShellQuote(json), &out), 0);
  j = nlohmann::json::parse(testutil::ReadFile(json));
  EXPECT_EQ(j["memo_file"]["present"], false);
  EXPECT_TRUE(j["memo_block_size"].is_null());
  EXPECT_EQ(j["index_file"]["present"], false);
  EXPECT_EQ(RunTool("info " + ShellQuote(T("none")), &out), 1);
  EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
}

TEST_F(DbftoolOutputTest, DumpChoosesFieldsAndRecordsAndEscapesLineBreaks) {
  Create(T(), {"name C(6)", "amt N(4)"});
  // The first name fills its six bytes exactly: two letters, then break characters and a tab
  // between them and a third. Printed raw, it would split the record over two lines.
  PutRecords(T() + ".dbf", {" a\r\nb\tc   1", " plain   20", "*gone    30", " last   400"});
  std::string out;
  ASSERT_EQ(RunTool("dump " + ShellQuote(T()), &out), 0) << out;
  // Record 3 is marked deleted and left out, but the numbering does not close up: the last line is
  // still 4.
  EXPECT_EQ(out, "1   NAME=a\\r\\nb\\tc AMT=1\n2   NAME=plain  AMT=20\n4   NAME=last   AMT=400\n");
  struct Case {
    std::string args, want;
  } cases[] = {
      {"--fields amt", "1   AMT=1\n2   AMT=20\n4   AMT=400\n"},
      {"--fields amt,name --from 2 --to 3 --deleted", "2   AMT=20 NAME=plain \n3 * AMT=30 NAME=gone  \n"},
      {"--where " + ShellQuote("amt >= 20 .and. name <> 'plain'") + " --deleted", "3 * NAME=gone   AMT=30\n4   NAME=last   AMT=400\n"},
      {"--from 4 --to 9", "4   NAME=last   AMT=400\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RunTool("dump " + ShellQuote(T()) + " " + c.args, &out), 0) << c.args << "\n" << out;
    EXPECT_EQ(out, c.want) << c.args;
  }
  struct Error {
    std::string args, message;
  } errors[] = {
      {"--fields nope", "no field named nope"},
      {"--where " + ShellQuote("amt >"), "--where"},
      {"--where amt", "not a logical expression"},
      {"--from 0", "numbered from 1"},
  };
  for (const Error& e : errors) {
    EXPECT_EQ(RunTool("dump " + ShellQuote(T()) + " " + e.args, &out), 1) << e.args;
    EXPECT_NE(out.find(e.message), std::string::npos) << e.args << "\n" << out;
  }
}

TEST_F(DbftoolOutputTest, SeekPrintsTheRecordItFinds) {
  Create(T(), {"name C(6)", "amt N(4)"});
  PutRecords(T() + ".dbf", {" alpha    1", " beta    20"});
  std::string out;
  ASSERT_EQ(RunTool("index " + ShellQuote(T()) + " --tag name --on name", &out), 0) << out;
  ASSERT_EQ(RunTool("index " + ShellQuote(T()) + " --tag amt --on amt", &out), 0) << out;
  // "be" finds "beta": a shorter search text matches the beginning of a character key.
  ASSERT_EQ(RunTool("seek " + ShellQuote(T()) + " --tag name be", &out), 0) << out;
  EXPECT_EQ(out, "2   NAME=beta   AMT=20\n");
  ASSERT_EQ(RunTool("seek --json " + ShellQuote(T()) + " --tag amt 1", &out), 0) << out;
  auto j = nlohmann::json::parse(out);
  EXPECT_EQ(j["_recno"], 1);
  EXPECT_EQ(j["NAME"], "alpha ");
  // A value that is not there and a value that cannot be a key both exit with 1; the message tells
  // them apart.
  EXPECT_EQ(RunTool("seek " + ShellQuote(T()) + " --tag amt 7", &out), 1);
  EXPECT_EQ(out, "not found\n");
  EXPECT_EQ(RunTool("seek " + ShellQuote(T()) + " --tag amt abc", &out), 1);
  EXPECT_NE(out.find("tag amt holds number keys; 'abc' is not a number"), std::string::npos) << out;
}

TEST_F(DbftoolOutputTest, ExportWritesCsvThatPythonReadsBack) {
  if (!testutil::HavePythonModule("csv")) GTEST_SKIP() << "python3 is not at hand to read the output back";
  Create(T(), {"name C(8)", "amt N(20,2)"});
  PutRecords(T() + ".dbf", {" a,\"b\"\r\n " + Pad("12345678901234567.89", 20, true),
                            " caf\xE9    " + std::string(20, ' '), "*gone    " + Pad("-1.00", 20, true)});
  std::string csv = dir_.File("out.csv");
  std::string out;
  ASSERT_EQ(RunTool("export " + ShellQuote(T()) + " --csv " + ShellQuote(csv), &out), 0) << out;
  std::string text = testutil::ReadFile(csv);
  // The name with a comma, quotes and a line break is quoted and its quotes doubled, while plain
  // values stand bare. Byte 0xE9 becomes the two UTF-8 bytes C3 A9, the blank amount is an empty
  // field, and the deleted record is left out.
  EXPECT_EQ(text, "NAME,AMT\r\n\"a,\"\"b\"\"\r\n \",12345678901234567.89\r\ncaf\xC3\xA9    ,\r\n");
  std::string script =
      "import csv,sys\n"
      "for row in csv.reader(open(sys.argv[1],newline='',encoding='utf-8')): print(ascii(row))\n";
  ASSERT_EQ(RunTool("export " + ShellQuote(T()) + " --csv " + ShellQuote(csv) + " --deleted", &out), 0) << out;
  // Reading back with newline='' keeps the line break inside the quoted name as it is; Python
  // would otherwise turn \r\n into \n.
  ASSERT_EQ(testutil::Run(testutil::Python() + " -c " + ShellQuote(script) + " " + ShellQuote(csv) + " 2>&1", &out), 0)
      << out;
  EXPECT_EQ(out,
            "['NAME', 'AMT']\n['a,\"b\"\\r\\n ', '12345678901234567.89']\n['caf\\xe9    ', '']\n"
            "['gone    ', '-1.00']\n");
  EXPECT_EQ(RunTool("export " + ShellQuote(T()) + " --csv " + ShellQuote(dir_.File("no/such/dir/x.csv")), &out), 1);
  EXPECT_NE(out.find("dbftool: "), std::string::npos) << out;
}

// Export puts its file in place by a rename: what stands at the name and is
// not a file is left alone, and nothing is left beside it.
TEST_F(DbftoolOutputTest, ExportReplacesAPlainFileOnly) {
  Create(T(), {"name C(8)"});
  PutRecords(T() + ".dbf", {" ann     "});
  std::vector<std::string> refused = {dir_.path()};  // a folder
#ifndef _WIN32
  const std::string fifo = dir_.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  refused.push_back(fifo);
  // The link leads to a plain file, but the export must judge the name itself: following the link
  // would overwrite target.csv, and renaming over it would replace the link.
  const std::string link = dir_.File("link.csv");
  testutil::WriteFile(dir_.File("target.csv"), "kept");
  ASSERT_EQ(::symlink(dir_.File("target.csv").c_str(), link.c_str()), 0);
  refused.push_back(link);
#endif
  std::string out;
  for (const std::string& target : refused) {
    EXPECT_EQ(RunTool("export " + ShellQuote(T()) + " --csv " + ShellQuote(target), &out), 1) << target;
    EXPECT_NE(out.find(target + " is not a plain file"), std::string::npos) << out;
    // A temporary file left beside the refused target would show under this name.
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp~")) << target;
  }
#ifndef _WIN32
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(testutil::ReadFile(dir_.File("target.csv")), "kept");
#endif
  const std::string csv = dir_.File("out.csv");
  testutil::WriteFile(csv, "old");
  ASSERT_EQ(RunTool("export " + ShellQuote(T()) + " --csv " + ShellQuote(csv), &out), 0) << out;
  EXPECT_EQ(testutil::ReadFile(csv), "NAME\r\nann     \r\n");
}

#ifndef _WIN32
// A look whose output cannot be written has shown nobody anything.
TEST_F(DbftoolOutputTest, ALookWhoseOutputIsLostFails) {
  Create(T(), {"name C(8)"});
  PutRecords(T() + ".dbf", {" ann     "});
  for (const char* look : {"info", "dump", "dump --json", "tags"}) {
    std::string out;
    // The order of the redirections matters: standard error is joined to the pipe first, then
    // standard output alone goes to /dev/full, where writes fail for lack of space. *out therefore
    // holds just the error message. Output this short may wait in a buffer, so the failure can
    // surface as late as the final flush.
    EXPECT_EQ(testutil::Run(ShellQuote(testutil::BuiltProgram("dbftool")) + " " + look + " " + ShellQuote(T()) +
                                " 2>&1 >/dev/full",
                            &out),
              1)
        << look;
    EXPECT_EQ(out, "dbftool: cannot write to standard output (No space left on device)\n") << look;
  }
}
#endif

}  // namespace
