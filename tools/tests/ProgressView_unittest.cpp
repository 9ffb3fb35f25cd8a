// The three progress views: what each writes for the same run.
#include "tools/tarvex-upload/ProgressView.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <sstream>

#include "tools/tests/ToolTestSupport.h"

namespace {

using TarvexTool::EPhase;
using TarvexTool::EViewKind;
using TarvexTool::MakeProgressView;
using TarvexTool::SFileProgress;

std::vector<SFileProgress> ThreeFiles() {
  std::vector<SFileProgress> files(3);
  files[0].strName = "a-rather-long-file-name-that-cannot-fit-into-a-narrow-terminal.mp4";
  files[0].phase = EPhase::kTransferring;
  files[0].llSize = 1 << 30;
  files[0].llUploaded = 1 << 29;
  files[0].llSpeed = 100 << 20;
  files[1].strName = "b.mp4";
  files[1].phase = EPhase::kDigesting;
  files[1].llSize = 1000;
  files[2].strName = "c.mp4";
  for (std::size_t i = 0; i < files.size(); ++i) files[i].nTaskId = static_cast<long>(i + 1);
  return files;
}

TEST(ProgressViewTest, TerminalRedrawsEveryFileInPlaceWithoutWrapping) {
  std::ostringstream out;
  constexpr int kColumns = 48;
  auto pView = MakeProgressView(EViewKind::kTerminal, out, kColumns);
  std::vector<SFileProgress> files = ThreeFiles();
  pView->OnTick(files, 0.1);
  const std::string strFirst = out.str();
  EXPECT_EQ(strFirst.find("\x1b[4A"), std::string::npos) << "nothing to move up over yet";
  files[0].llUploaded = files[0].llSize;
  pView->OnTick(files, 0.2);
  const std::string strSecond = out.str().substr(strFirst.size());
  // Three files and the queue's line.
  EXPECT_EQ(strSecond.rfind("\x1b[4A", 0), 0u) << "the frame starts four lines up";

  // Each drawn line (between the erase sequence and its line end) fits the terminal.
  std::size_t nLines = 0;
  for (std::size_t nAt = out.str().find("\x1b[2K"); nAt != std::string::npos;
       nAt = out.str().find("\x1b[2K", nAt + 1)) {
    const std::size_t nEnd = out.str().find('\n', nAt);
    ASSERT_NE(nEnd, std::string::npos);
    EXPECT_LT(nEnd - nAt - 4, static_cast<std::size_t>(kColumns));
    ++nLines;
  }
  EXPECT_EQ(nLines, 8u);
  EXPECT_NE(strSecond.find("100.0%"), std::string::npos);
  EXPECT_NE(strSecond.find("transferring"), std::string::npos);
}

TEST(ProgressViewTest, TerminalShowsSpeedAndTimeLeftWhileTransferringAndALineForTheQueue) {
  std::ostringstream out;
  auto pView = MakeProgressView(EViewKind::kTerminal, out, 200);
  std::vector<SFileProgress> files = ThreeFiles();
  pView->OnTick(files, 0.1);
  // 512 MiB left at 100 MiB/s.
  EXPECT_NE(out.str().find("100.0 MiB/s  0:05 left"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("queue: 0 of 3 files done"), std::string::npos) << out.str();
}

TEST(ProgressViewTest, QueueLineCountsDoneFilesBytesAndTheTimeLeftOfAll) {
  const struct {
    const char* pszName;
    std::vector<std::pair<EPhase, std::int64_t>> files;  // phase, bytes sent of 1000
    std::int64_t llSpeed;                                // of each transferring file
    const char* pszLine;
  } kCases[] = {
      {"nothing moving",
       {{EPhase::kWaiting, 0}, {EPhase::kDigesting, 0}},
       0,
       "queue: 0 of 2 files done, 0 B / 2.0 KiB"},
      {"one done, one transferring",
       {{EPhase::kDone, 0}, {EPhase::kTransferring, 400}},
       100,
       "queue: 1 of 2 files done, 1.4 KiB / 2.0 KiB, 100 B/s, 0:06 left"},
      {"two transferring share the time",
       {{EPhase::kTransferring, 0}, {EPhase::kTransferring, 0}},
       100,
       "queue: 0 of 2 files done, 0 B / 2.0 KiB, 200 B/s, 0:10 left"},
      {"a failed file leaves nothing to wait for",
       {{EPhase::kFailed, 300}, {EPhase::kDone, 0}},
       100,
       "queue: 1 of 2 files done, 1.3 KiB / 2.0 KiB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    std::vector<SFileProgress> files;
    for (const auto& [phase, llSent] : c.files) {
      SFileProgress file;
      file.phase = phase;
      file.llSize = 1000;
      file.llUploaded = llSent;
      file.llSpeed = phase == EPhase::kTransferring ? c.llSpeed : 0;
      files.push_back(file);
    }
    EXPECT_EQ(TarvexTool::QueueLine(files), c.pszLine);
  }
}

TEST(ProgressViewTest, PlainWritesOneLinePerPhaseChangeAndNothingPerTick) {
  std::ostringstream out;
  auto pView = MakeProgressView(EViewKind::kPlain, out, 0);
  std::vector<SFileProgress> files = ThreeFiles();
  pView->OnTick(files, 0.1);
  pView->OnEvent(files[0], 4, 0, 0, 0.1);
  EXPECT_TRUE(out.str().empty());
  files[2].phase = EPhase::kFailed;
  files[2].strErrorCode = "2.2005";
  files[2].strErrorMessage = "no room";
  pView->OnPhase(files[2], 0.2);
  // The code names the failure here; its words go once to the error stream at the end.
  EXPECT_EQ(out.str(), "c.mp4: failed (2.2005)\n");
}

// A file whose name and server texts carry terminal sequences, in every phase a view shows.
TEST(ProgressViewTest, EveryViewEscapesServerTextsAndNamesAndJsonKeepsThemExact) {
  const std::string strName =
      "a\x1b]0;title\x07\xC2\x9B"
      "2J.mp4";
  const std::string strVid = "v1\x1b[2J\rforged\x7F";
  const std::string strMessage = "refused\r\n\x1b[1;1Hall uploads complete\xC2\x85";
  for (const EViewKind kind : {EViewKind::kTerminal, EViewKind::kPlain, EViewKind::kJson}) {
    std::ostringstream out;
    auto pView = MakeProgressView(kind, out, 200);
    std::vector<SFileProgress> files(2);
    for (SFileProgress& file : files) {
      file.nTaskId = 1 + static_cast<long>(&file - files.data());
      file.strPath = file.strShownPath = "/videos/" + strName;
      file.strName = strName;
      file.strVid = strVid;
      file.llSize = 1000;
      file.phase = EPhase::kTransferring;
    }
    for (int i = 0; i < 5; ++i) pView->OnTick(files, 0.1 * i);  // a JSON sample every fifth
    pView->OnPhase(files[0], 0.5);
    files[1].phase = EPhase::kFailed;
    files[1].strErrorCode = "2.2005";
    files[1].strErrorMessage = strMessage;
    pView->OnError(files[1], 0.6);
    pView->OnPhase(files[1], 0.6);
    files[0].phase = EPhase::kDone;
    pView->OnTick(files, 0.7);
    pView->OnFinish(files, 1, 0.8);
    const std::string strOut = out.str();
    EXPECT_EQ(ToolTest::ControlsIn(strOut), "") << static_cast<int>(kind) << "\n" << strOut;
    if (kind != EViewKind::kJson) {
      EXPECT_NE(strOut.find("a\\x1b]0;title\\x07\\u009b2J.mp4: "), std::string::npos) << strOut;
      // The failure's words are written once, by the run's end, through FailureReport.
      EXPECT_EQ(strOut.find("refused"), std::string::npos) << strOut;
      EXPECT_NE(strOut.find("failed (2.2005)"), std::string::npos) << strOut;
      const std::string strReport = TarvexTool::FailureReport("2.2005", strMessage, {});
      EXPECT_EQ(ToolTest::ControlsIn(strReport), "") << strReport;
      EXPECT_NE(strReport.find("refused\\x0d\\x0a\\x1b[1;1Hall uploads complete\\u0085"),
                std::string::npos)
          << strReport;
      EXPECT_NE(strOut.find("video id v1\\x1b[2J\\x0dforged\\x7f"), std::string::npos) << strOut;
      continue;
    }
    std::istringstream in(strOut);
    std::string strLine;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
    int nSummaries = 0;
    while (std::getline(in, strLine)) {
      Json::Value line;
      std::string strErrors;
      ASSERT_TRUE(
          pReader->parse(strLine.data(), strLine.data() + strLine.size(), &line, &strErrors))
          << strLine;
      if (line.isMember("file")) {
        EXPECT_EQ(line["file"].asString(), "/videos/" + strName);
      }
      if (line.isMember("message")) {
        EXPECT_EQ(line["message"].asString(), strMessage);
      }
      if (line["kind"] == "summary") {
        ++nSummaries;
        EXPECT_EQ(line["vid"].asString(), strVid);
      }
    }
    EXPECT_EQ(nSummaries, 2);
  }
}

}  // namespace
