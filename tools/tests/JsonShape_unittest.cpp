// The shape of the tool's JSON: every object of every command carries the schema version, and a
// member name has one type wherever it appears (the table the README gives).
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tarvex-upload/UploadTool.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;

// Each type has a bit of its own, so a table entry can allow several with | and CheckMembers can
// test a value's type against it with one &.
enum EType : unsigned {
  kInt = 1,
  kNumber = 2,
  kString = 4,
  kBool = 8,
  kArray = 16,
  kObject = 32,
  kNull = 64,
};

// Built on the first call and shared after that. The key is the bare member name, not its command
// or path, so a name used by two commands must have one type in both. A new JSON member needs a
// row here, or CheckMembers reports it.
const std::map<std::string, unsigned>& Shape() {
  static const std::map<std::string, unsigned> shape = [] {
    std::map<std::string, unsigned> table;
    for (const char* pszName :
         {"schema",      "task",     "event",      "param1",    "param2",    "status_code",
          "exit_status", "digested", "uploaded",   "speed",     "avg_speed", "peak_rss",
          "page",        "pages",    "sort",       "remaining", "position",  "from",
          "to",          "plays",    "video_count"}) {
      table[pszName] = kInt;
    }
    for (const char* pszName : {"views", "comments"}) table[pszName] = kInt | kNull;
    // Both bits are needed because isIntegral() looks at the value: a time of exactly 2.0 counts
    // as kInt, while 2.1 counts as kNumber.
    for (const char* pszName : {"t", "cpu", "transfer_begin", "transfer_end"}) {
      table[pszName] = kNumber | kInt;
    }
    for (const char* pszName : {"kind", "name", "file", "phase", "status", "command", "result",
                                "cid", "title", "text", "reason"}) {
      table[pszName] = kString;
    }
    for (const char* pszName : {"vid", "code", "message", "explanation", "created_at"}) {
      table[pszName] = kString | kNull;
    }
    table["size"] = kInt | kNull;
    for (const char* pszName : {"recommended", "created", "known", "complete", "digests_match"}) {
      table[pszName] = kBool;
    }
    for (const char* pszName :
         {"videos", "albums", "vids", "refused", "unknown", "items", "files"}) {
      table[pszName] = kArray;
    }
    table["verdict"] = kObject;
    return table;
  }();
  return shape;
}

// Gives exactly one bit. The integral test must come before isNumeric(), which is true for
// integers as well and would turn each count into kNumber.
unsigned TypeOf(const Json::Value& value) {
  if (value.isNull()) return kNull;
  if (value.isBool()) return kBool;
  if (value.isIntegral()) return kInt;
  if (value.isNumeric()) return kNumber;
  if (value.isString()) return kString;
  if (value.isArray()) return kArray;
  return kObject;
}

// Every member of |value| (and of the objects within) is in the table with its type.
void CheckMembers(const Json::Value& value, const std::string& strWhere,
                  std::vector<std::string>& problems) {
  // An array adds "[]" to the path and hands its elements on. A plain string or number among them
  // has no member name, so it ends at the object test below.
  if (value.isArray()) {
    for (const Json::Value& element : value) CheckMembers(element, strWhere + "[]", problems);
    return;
  }
  if (!value.isObject()) return;
  for (const std::string& strName : value.getMemberNames()) {
    // The path starts with the first argument of the run, so a bad vid in the video list is
    // reported as "videos.videos[].vid".
    std::string strMember = strWhere;
    strMember += ".";
    strMember += strName;
    const auto it = Shape().find(strName);
    if (it == Shape().end()) {
      problems.push_back(strMember + ": not in the table");
      continue;
    }
    // A mismatch is noted and the walk goes on, so one run shows all the problems of a line
    // instead of the first.
    if ((TypeOf(value[strName]) & it->second) == 0) {
      problems.push_back(strMember + ": " + value[strName].toStyledString());
    }
    CheckMembers(value[strName], strMember, problems);
  }
}

class JsonShapeTest : public CToolFolderTest {
 protected:
  JsonShapeTest() : CToolFolderTest(OLESTR("tarvex-json-")) {}

  // Runs the tool with --json and checks every line it wrote.
  SRun Check(std::vector<std::string> args, const std::vector<std::string>& tail) {
    // The flag goes between the command's own arguments and the shared tail, which is why args is
    // taken by value.
    args.push_back("--json");
    args.insert(args.end(), tail.begin(), tail.end());
    SRun run = RunTool(args);
    std::istringstream in(run.strOut);
    std::size_t nLines = 0;
    for (std::string strLine; std::getline(in, strLine); ++nLines) {
      const Json::Value line = ParseJson(strLine);
      EXPECT_TRUE(line.isObject()) << strLine;
      EXPECT_EQ(line["schema"], 1) << strLine;
      std::vector<std::string> problems;
      CheckMembers(line, args.front(), problems);
      for (const std::string& strProblem : problems) ADD_FAILURE() << strProblem << "\n" << strLine;
    }
    // Without this count a run that wrote nothing would pass, since the loop above would have had
    // no line to check.
    EXPECT_GT(nLines, 0U) << "every run says something: " << args.front() << "\n" << run.strErr;
    ++m_nRuns;
    return run;
  }

  int m_nRuns = 0;
};

// The order of the commands matters: the uploads make the two videos whose ids the later commands
// take, and the album and the videos are deleted after their last use.
TEST_F(JsonShapeTest, EveryCommandsObjectsHaveTheShapeOfTheTable) {
  CTestService service([](auto& options) {
    options.bAutoTitle = true;
    options.llReviewAfterMs = 0;
  });
  ASSERT_TRUE(service.IsStarted());
  const std::vector<std::string> config = {"--config", service.ConfigPath(), "--timeout", "5"};
  const std::string strA = MakeFile("a.mp4", 3 * kBlock, 1);
  const std::string strB = MakeFile("b.mp4", 1000, 2);
  ASSERT_EQ(Check({strA, strB}, config).nStatus, TarvexTool::kExitComplete);
  Check({"--list"}, config);
  Check({"--resume"}, config);
  Check({"--retry-failed"}, config);
  Check({"--remove", strB}, config);
  const SRun videos = Check({"videos"}, config);
  const Json::Value page = ParseJson(videos.strOut);
  // An ASSERT, because the ids are read from elements 0 and 1 just below.
  ASSERT_EQ(page["videos"].size(), 2U) << videos.strOut;
  const std::string strVid = page["videos"][0]["vid"].asString();
  const std::string strVid2 = page["videos"][1]["vid"].asString();
  Check({"status", strVid}, config);
  Check({"status", strVid, "--watch"}, config);
  Check({"recommend", strVid, "vnosuchvideo"}, config);
  Check({"release", strVid}, config);
  Check({"retry", strVid}, config);
  const std::string strCid = service.Service().CreateAlbum(std::to_string(kUin), "Trip");
  ASSERT_FALSE(strCid.empty());
  Check({"move", "--to", strCid, strVid, strVid2}, config);
  Check({"albums"}, config);
  Check({"album", strCid}, config);
  // Reordering 2 and 1 comes while the album still holds both videos; the move out that follows
  // takes one away.
  Check({"reorder", strCid, "2", "1"}, config);
  Check({"move", "--out", strCid, strVid}, config);
  Check({"delete-album", strCid}, config);
  Check({"delete", strVid, strVid2}, config);
  // Usage errors and refusals come as JSON objects too.
  EXPECT_EQ(Check({"vidoes"}, config).nStatus, TarvexTool::kExitUsage);
  Check({"--service-dir", PathIn(m_folder, "svc"), "--create-album", "Trip", "albums"}, {});

  TarvexService::SFaults faults;
  // The refusal stays set on the service, so this case comes after the commands that need working
  // uploads.
  faults.refuse.nTimes = TarvexService::SFaults::kAlways;
  service.Service().SetFaults(faults);
  EXPECT_EQ(Check({MakeFile("c.mp4", 1000, 3)}, config).nStatus, TarvexTool::kExitFailed);
  // Counts the Check calls of this test; a command added above must raise the number.
  EXPECT_EQ(m_nRuns, 21);
}

TEST_F(JsonShapeTest, AnErrorUnderJsonIsAnObjectWithItsText) {
  const SRun run = RunTool({"vidoes", "--json"});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitUsage);
  const Json::Value line = ParseJson(run.strOut);
  EXPECT_EQ(line["kind"], "error");
  EXPECT_EQ(line["text"], "vidoes: no such file or subcommand; did you mean videos?");
  EXPECT_EQ(line["exit_status"], TarvexTool::kExitUsage);
  EXPECT_TRUE(line["code"].isNull());
  // People still read it on the error stream.
  EXPECT_NE(run.strErr.find("did you mean videos?"), std::string::npos) << run.strErr;
}

}  // namespace
