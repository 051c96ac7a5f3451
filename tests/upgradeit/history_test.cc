// The history of runs as a file: what the reader makes of its lines,
// damaged ones included, and how the writer copes with a file system that
// fails it.
#include "upgradeit/history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace upgradeit {
namespace {

using Json = nlohmann::json;

// A run that ended, one killed after two steps, a repair, and between them
// every kind of damage a reader must survive.
constexpr char kFile[] =
    R"({"run":"a","event":"start","kind":"upgrade","time":"2025-01-31T08:00:00Z","tool_version":"1.0.0","computer":"WS1","user":"anna","front_end":"batch","label_before":"vv14.54"})"
    "\n"
    R"({"run":"a","event":"step","label":"vv14.55","recorded":true,"failures":[]})"
    "\n"
    "this is no JSON\n"
    R"({"run":"a","event":"step","label":"vv14.56","recorded":false,"failures":[{"label":"vv14.56","routine":"vv1456","line":7,"number":2,"message":"in use","count":3,"per_record":true}]})"
    "\n"
    R"({"run":"a","event":"end","time":"2025-01-31T08:01:00Z","label_after":"vv14.55","steps_run":2,"stopped_at":"vv14.56","failures":[{"label":"vv14.56","routine":"vv1456","line":7,"number":2,"message":"in use","count":3,"per_record":true},{"label":"","routine":"Upgrade","line":9,"number":7,"message":"copy failed","count":1,"per_record":false}],"exit_status":1})"
    "\n"
    R"({"run":"a","event":"step","label":"vv14.56","recorded":true,"failures":[]})"
    "\n"
    R"({"run":"ghost","event":"end","time":"x","label_after":"1.05","steps_run":0,"stopped_at":null,"failures":[],"exit_status":0})"
    "\n"
    "\n"
    R"({"run":"b","event":"start","kind":"upgrade","time":"2025-02-01T09:00:00Z","label_before":"1.05"})"
    "\n"
    R"({"run":"b","event":"step","label":"1.05a","recorded":true,"failures":[]})"
    "\n"
    R"({"run":"b","event":"step","label":"1.05b","recorded":"yes","failures":[]})"
    "\n"
    R"({"run":"b","event":"step","label":"1.05b","recorded":true,"failures":{}})"
    "\n"
    R"({"run":"b","event":"start","kind":"upgrade","time":"2025-02-01T09:00:01Z","label_before":"1.05"})"
    "\n"
    R"({"run":"b","event":"restart"})"
    "\n"
    R"([1,2,3])"
    "\n"
    R"({"run":"c","event":"start","kind":"set-version","time":"2025-02-02T10:00:00Z","label_before":"1.05a","label_asked":"5.80"})"
    "\n"
    R"({"run":"c","event":"end","time":"2025-02-02T10:00:01Z","label_after":"5.80","steps_run":0,"stopped_at":null,"failures":[],"exit_status":"0"})"
    "\n"
    R"({"run":"c","event":"end","time":"2025-02-02T10:00:01Z","label_after":"5.80","steps_run":0,"stopped_at":null,"failures":[],"exit_status":0})"
    "\n"
    R"({"run":"d","event":"start","kind":"upg)";

// Feeds kFile to the reader once and checks the runs, the damaged lines and both printed forms of
// that one History. A damaged line costs only itself: the lines around it still count towards
// their runs.
TEST(HistoryTest, RunsAreTheirLinesTogetherAndDamagedLinesAreLeftOut) {
  const History h = ParseHistory(kFile);
  // Only a, b and c have a usable start line. The end of "ghost" opens no run, and neither does
  // the torn start of d.
  ASSERT_EQ(h.runs.size(), 3u);

  const HistoryRun& a = h.runs[0];
  EXPECT_EQ(a.state, HistoryRun::State::kEnded);
  EXPECT_EQ(a.computer, "WS1");
  EXPECT_EQ(a.label_before, "vv14.54");
  EXPECT_EQ(a.label_after, "vv14.55");
  EXPECT_EQ(a.labels, std::vector<std::string>{"vv14.55"});
  EXPECT_EQ(a.stopped_at, "vv14.56");
  EXPECT_EQ(a.exit_status, 1);
  // The end's list is the run's, the failures outside the steps too.
  ASSERT_EQ(a.failures.size(), 2u);
  EXPECT_EQ(a.failures[0].count, 3u);
  EXPECT_TRUE(a.failures[0].per_record);
  EXPECT_EQ(a.failures[1].routine, "Upgrade");

  // Killed: what its lines say, and no end.
  const HistoryRun& b = h.runs[1];
  EXPECT_EQ(b.state, HistoryRun::State::kInterrupted);
  EXPECT_EQ(b.label_after, "1.05a");
  EXPECT_EQ(b.labels, std::vector<std::string>{"1.05a"});
  EXPECT_FALSE(b.exit_status.has_value());
  EXPECT_EQ(b.ended, "");

  const HistoryRun& c = h.runs[2];
  EXPECT_EQ(c.kind, "set-version");
  EXPECT_EQ(c.label_asked, "5.80");
  EXPECT_EQ(c.label_after, "5.80");
  EXPECT_EQ(c.exit_status, 0);

  const std::vector<std::pair<size_t, std::string>> damaged = {
      {3, "not a JSON object"},
      {6, "after its end"},
      {7, "has no start line"},
      {11, "\"recorded\" is not true or false"},
      {12, "\"failures\" is not a list"},
      {13, "a second start of run b"},
      {14, "unknown event \"restart\""},
      {15, "not a JSON object"},
      {17, "\"exit_status\" is not a whole number"},
      {19, "cut short"},
  };
  ASSERT_EQ(h.damaged.size(), damaged.size());
  for (size_t i = 0; i < damaged.size(); ++i) {
    EXPECT_EQ(h.damaged[i].line, damaged[i].first) << h.damaged[i].why;
    EXPECT_NE(h.damaged[i].why.find(damaged[i].second), std::string::npos) << h.damaged[i].why;
  }

  // Both printed forms say it all, and the JSON is JSON.
  const Json j = Json::parse(HistoryJson(h, "c:\\kelmodules\\upgradeit\\history.jsonl"));
  ASSERT_EQ(j["runs"].size(), 3u);
  EXPECT_EQ(j["runs"][0]["failures"][1]["message"], "copy failed");
  EXPECT_EQ(j["runs"][1]["state"], "interrupted");
  EXPECT_TRUE(j["runs"][1]["exit_status"].is_null());
  EXPECT_EQ(j["runs"][2]["label_asked"], "5.80");
  EXPECT_EQ(j["damaged"].size(), damaged.size());
  const std::string table = HistoryTable(h, "history.jsonl");
  EXPECT_NE(table.find("\n2025-01-31 08:00:00  2025-01-31 08:01:00  upgrade      anna          vv14.54    vv14.55"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("    stopped at vv14.56, not recorded\n"), std::string::npos) << table;
  EXPECT_NE(table.find("    Error 2 in vv1456, line 7 (step vv14.56): in use (for 3 records)\n"), std::string::npos)
      << table;
  EXPECT_NE(table.find("  interrupted "), std::string::npos) << table;
}

// Each input is a single line that must give no run and exactly one damaged entry: a byte that is
// not UTF-8, very deep nesting, NUL bytes, a kind of the wrong type, and a start without
// label_before. The explicit length 4 matters, as a plain literal would end at its first NUL.
TEST(HistoryTest, BytesThatAreNoTextAreDamagedLinesNotACrash) {
  const std::string lines[] = {
      std::string("{\"run\":\"\xFF\",\"event\":\"start\"}"),
      std::string(200000, '['),
      std::string("\0\0\0\0", 4),
      "{\"run\":\"a\",\"event\":\"start\",\"kind\":1,\"time\":\"t\",\"label_before\":\"1.05\"}",
      "{\"run\":\"a\",\"event\":\"start\",\"kind\":\"upgrade\",\"time\":\"t\"}",
  };
  for (const std::string& l : lines) {
    const History h = ParseHistory(l + "\n");
    EXPECT_TRUE(h.runs.empty());
    EXPECT_EQ(h.damaged.size(), 1u);
  }
}

class HistoryWriterTest : public ::testing::Test {
 protected:
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow.
  HistoryWriterTest() { EXPECT_TRUE(mem_.MakeDir("/ws").ok()); }

  // The callback holds this, so a writer must not outlive the fixture. What it reports gathers in
  // complaints_ across all writers of a test.
  HistoryWriter Writer(platform::Env* env) {
    return HistoryWriter(env, std::string(kPath), "history.jsonl",
                         [this](const std::string& why) { complaints_.push_back(why); });
  }
  // A run of two steps, one failing.
  static void Run(HistoryWriter* w) {
    // Each of the four calls adds one line when nothing fails, so a whole run takes four lines;
    // the torn-line test relies on that for its line number.
    w->Start({kKindUpgrade, "batch", "1.05", ""});
    w->Step("1.05a", true, {});
    qckstart::Failure f;
    f.label = "1.05b";
    f.message = "no table";
    w->Step("1.05b", false, {f});
    w->End({"1.05a", 2, "1.05b", {f}, 1});
  }
  // The status is dropped and s starts empty, so a read that delivers nothing gives an empty text.
  std::string Contents() {
    std::string s;
    mem_.GetContents(kPath, &s);
    return s;
  }

  static constexpr char kPath[] = "/ws/history.jsonl";
  platform::MemEnv mem_;
  std::vector<std::string> complaints_;
};

TEST_F(HistoryWriterTest, RunsFollowEachOtherAndATornLineStaysApart) {
  {
    HistoryWriter w = Writer(&mem_);
    Run(&w);
    EXPECT_TRUE(w.status().ok());
  }
  // A power loss tore a third run's start line.
  mem_.SetContents(kPath, Contents() + "{\"run\":\"x\",\"ev");
  {
    HistoryWriter w = Writer(&mem_);
    Run(&w);
  }
  EXPECT_TRUE(complaints_.empty());
  const History h = ParseHistory(Contents());
  ASSERT_EQ(h.runs.size(), 2u);
  // The same id twice would make the later start a second start of the first run.
  EXPECT_NE(h.runs[0].id, h.runs[1].id);
  for (const HistoryRun& r : h.runs) {
    EXPECT_EQ(r.state, HistoryRun::State::kEnded);
    EXPECT_EQ(r.labels, std::vector<std::string>{"1.05a"});
    EXPECT_EQ(r.stopped_at, "1.05b");
    // The failure is written by its step and again by the end, yet counts once.
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].message, "no table");
  }
  ASSERT_EQ(h.damaged.size(), 1u);
  EXPECT_EQ(h.damaged[0].line, 5u);
}

// A failure at any write, flush or creation of the history: said once,
// the run's later lines not written, what was written before still whole.
TEST_F(HistoryWriterTest, AFailedWriteIsSaidOnceAndStopsOnlyTheHistory) {
  // Never armed, this one only counts the points at which a failure can be injected.
  platform::FaultEnv counter(&mem_);
  {
    HistoryWriter w = Writer(&counter);
    Run(&w);
  }
  const long points = counter.points();
  // Without a lower bound, a count of zero would let the loop below pass with nothing tested.
  ASSERT_GT(points, 4);
  for (long p = 0; p < points; ++p) {
    SCOPED_TRACE("failing at point " + std::to_string(p));
    // Every pass has to begin without the file, as the counting run did, so that point p falls on
    // the same operation. A pass that failed early may have left no file to remove.
    if (mem_.FileExists(kPath)) {
      ASSERT_TRUE(mem_.RemoveFile(kPath).ok());
    }
    complaints_.clear();
    platform::FaultEnv faulty(&mem_);
    faulty.Arm(platform::FaultEnv::Mode::kError, p);
    HistoryWriter w = Writer(&faulty);
    Run(&w);
    EXPECT_FALSE(w.status().ok());
    // Run goes on calling the writer after the failure, so one complaint shows that the later
    // calls stay silent.
    ASSERT_EQ(complaints_.size(), 1u);
    EXPECT_NE(complaints_[0].find("cannot write history.jsonl: simulated I/O error"), std::string::npos)
        << complaints_[0];
    const History h = ParseHistory(Contents());
    EXPECT_TRUE(h.damaged.empty());
    // There is no run if the start line was not written, and one, perhaps without its end, if the
    // failure came later.
    EXPECT_LE(h.runs.size(), 1u);
  }
}

// The path is an error instead of a name, while the file system itself works. The constructor
// keeps quiet, and the four calls of Run bring one complaint carrying the error's own text.
TEST_F(HistoryWriterTest, AnUnknownPlaceIsSaidAtTheFirstLine) {
  HistoryWriter w(&mem_, platform::Result<std::string>(platform::NotFound("drive C: is not mapped")), "h.jsonl",
                  [this](const std::string& why) { complaints_.push_back(why); });
  EXPECT_TRUE(complaints_.empty());
  Run(&w);
  EXPECT_EQ(complaints_, std::vector<std::string>{"cannot write h.jsonl: drive C: is not mapped"});
}

}  // namespace
}  // namespace upgradeit
