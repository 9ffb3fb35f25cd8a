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

// One file halfway through 1 GiB at 100 MiB/s, one digesting and one left in its default phase.
// Several tests expect figures that follow from these values, such as 50.0% and 0:05 left, so a
// change here reaches all of them.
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
  // Both frames land in the same stream; the length of the first is what cuts the second one out
  // below.
  const std::string strFirst = out.str();
  EXPECT_EQ(strFirst.find("\x1b[4A"), std::string::npos) << "nothing to move up over yet";
  // The bytes are complete but the phase is unchanged, so the second frame must show 100.0% and
  // "transferring" together.
  files[0].llUploaded = files[0].llSize;
  pView->OnTick(files, 0.2);
  const std::string strSecond = out.str().substr(strFirst.size());
  // Three files and the queue's line.
  EXPECT_EQ(strSecond.rfind("\x1b[4A", 0), 0u) << "the frame starts four lines up";

  // Each drawn line (between the erase sequence and its line end) fits the terminal.
  std::size_t nLines = 0;
  // The erase sequence is four bytes long, hence the 4 taken off the distance to the line end. The
  // rest is a length in bytes, which is never less than the number of characters, so at most 47
  // bytes means the line fits 48 columns with one to spare.
  for (std::size_t nAt = out.str().find("\x1b[2K"); nAt != std::string::npos;
       nAt = out.str().find("\x1b[2K", nAt + 1)) {
    const std::size_t nEnd = out.str().find('\n', nAt);
    ASSERT_NE(nEnd, std::string::npos);
    EXPECT_LT(nEnd - nAt - 4, static_cast<std::size_t>(kColumns));
    ++nLines;
  }
  // Two frames of four lines each: three files and the queue.
  EXPECT_EQ(nLines, 8u);
  EXPECT_NE(strSecond.find("100.0%"), std::string::npos);
  EXPECT_NE(strSecond.find("transferring"), std::string::npos);
}

// A terminal as a person sees it: rows of the terminal's width that wrap at its end (the
// terminal driver turns "\n" into "\r\n"), the sequences the view uses, and a resize that
// re-wraps what the screen holds, as most terminals do.
class CScreen {
 public:
  // One empty row is there from the start, because the cursor row must exist before anything is
  // written to it.
  explicit CScreen(std::size_t nColumns) : m_nColumns(nColumns) { m_rows.emplace_back(); }

  void Write(const std::string& strText) {
    for (std::size_t i = 0; i < strText.size();) {
      const char c = strText[i];
      if (c == '\x1b') {
        i = _Sequence(strText, i);
        continue;
      }
      if (c == '\r') {
        m_nCol = 0;
      } else if (c == '\n') {
        _Down();
      } else {
        std::size_t nLength = 1;
        // Takes the UTF-8 continuation bytes (10xxxxxx) along with their lead byte, so a character
        // of three bytes such as E2 80 A6 fills one cell and not three.
        while (i + nLength < strText.size() &&
               (static_cast<unsigned char>(strText[i + nLength]) & 0xC0) == 0x80) {
          ++nLength;
        }
        _Put(strText.substr(i, nLength));
        i += nLength;
        continue;
      }
      ++i;
    }
  }

  // The terminal gets |nColumns| wide: each line it holds is wrapped anew, the cursor kept on
  // its character.
  void Resize(std::size_t nColumns) {
    // Rows joined by bWrapped become one logical line again, and these lines are then cut at the
    // new width. The cursor is remembered as a line and an offset into it, since its row and
    // column mean nothing after the cut.
    std::vector<std::vector<std::string>> lines;
    std::size_t nCursorLine = 0, nCursorOffset = 0;
    bool bStart = true;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
      if (bStart) lines.emplace_back();
      // Runs before this row's cells are appended, so the size of the line so far is the offset of
      // the row's first column.
      if (r == m_nRow) {
        nCursorLine = lines.size() - 1;
        nCursorOffset = lines.back().size() + std::min(m_nCol, m_nColumns);
      }
      lines.back().insert(lines.back().end(), m_rows[r].cells.begin(), m_rows[r].cells.end());
      bStart = !m_rows[r].bWrapped;
    }
    m_nColumns = nColumns;
    m_rows.clear();
    for (std::size_t l = 0; l < lines.size(); ++l) {
      const std::size_t nFirst = m_rows.size();
      // The nAt == 0 test gives an empty line its one row; without it blank lines would vanish. A
      // line of 95 cells cut at 40 columns gives rows of 40, 40 and 15.
      for (std::size_t nAt = 0; nAt == 0 || nAt < lines[l].size(); nAt += nColumns) {
        SRow row;
        const std::size_t nEnd = std::min(lines[l].size(), nAt + nColumns);
        row.cells.assign(lines[l].begin() + static_cast<std::ptrdiff_t>(nAt),
                         lines[l].begin() + static_cast<std::ptrdiff_t>(nEnd));
        row.bWrapped = nEnd < lines[l].size();
        m_rows.push_back(row);
      }
      if (l == nCursorLine) {
        // An offset of 45 at 40 columns is the line's second row, column 5. An offset at the very
        // end of a full line, such as 80 at 40 columns, points one row past the line, so the loop
        // below adds rows until the cursor's row exists.
        m_nRow = nFirst + nCursorOffset / nColumns;
        m_nCol = nCursorOffset % nColumns;
        while (m_rows.size() <= m_nRow) m_rows.emplace_back();
      }
    }
  }

  // The rows with text, as shown (trailing blanks left out).
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const SRow& row : m_rows) {
      std::string strRow;
      // A cell the cursor skipped over holds an empty string and is shown as a blank, so the text
      // after it keeps its column.
      for (const std::string& strCell : row.cells) strRow += strCell.empty() ? " " : strCell;
      while (!strRow.empty() && strRow.back() == ' ') strRow.pop_back();
      rows.push_back(strRow);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  bool IsCursorVisible() const { return m_bCursorVisible; }
  std::size_t Columns() const { return m_nColumns; }

 private:
  struct SRow {
    // One character per column as UTF-8. The vector ends at the last column written, so it can be
    // shorter than the screen is wide.
    std::vector<std::string> cells;
    bool bWrapped = false;  // goes on in the next row
  };

  // The screen has no bottom edge: a row is added when the cursor passes the last one, and nothing
  // scrolls away. Pieces left by an old frame therefore stay in Rows() for the tests to find.
  void _Down() {
    ++m_nRow;
    m_nCol = 0;
    if (m_rows.size() <= m_nRow) m_rows.emplace_back();
  }
  void _Put(const std::string& strCell) {
    // Writing the last column leaves m_nCol equal to m_nColumns, and the wrap waits for the next
    // character. So 80 characters on 80 columns stay on one row and the 81st starts the next,
    // marked as its continuation for Resize.
    if (m_nCol >= m_nColumns) {  // the pending wrap of the last column
      m_rows[m_nRow].bWrapped = true;
      _Down();
    }
    std::vector<std::string>& cells = m_rows[m_nRow].cells;
    if (cells.size() <= m_nCol) cells.resize(m_nCol + 1);
    cells[m_nCol++] = strCell;
  }
  // Interprets the sequence at |nAt|; the sequences a terminal view must not send fail the test.
  std::size_t _Sequence(const std::string& strText, std::size_t nAt) {
    // The search starts after ESC and "[" and stops at the final letter: "ESC[4A" gives the
    // argument "4" and "ESC[?25l" gives "?25".
    const std::size_t nEnd = strText.find_first_of("ABCDHJKhl", nAt + 2);
    EXPECT_NE(nEnd, std::string::npos);
    // Swallows the rest of the text, so the loop in Write still ends after the failure is
    // recorded.
    if (nEnd == std::string::npos) return strText.size();
    const std::string strArgs = strText.substr(nAt + 2, nEnd - nAt - 2);
    const char cFinal = strText[nEnd];
    if (cFinal == 'A') {
      // A missing count means one row. The move stops at the top row, and the column is pulled
      // back from a pending wrap to the last real column.
      const std::size_t nUp = strArgs.empty() ? 1 : std::stoul(strArgs);
      m_nRow = m_nRow > nUp ? m_nRow - nUp : 0;
      m_nCol = std::min(m_nCol, m_nColumns - 1);
    } else if (cFinal == 'K' && strArgs == "2") {
      // Clears the whole row but leaves the cursor's column alone, so text written next without a
      // "\r" would start in the middle of the row. The row also stops being joined to the one
      // below.
      m_rows[m_nRow].cells.clear();
      m_rows[m_nRow].bWrapped = false;
    } else if (cFinal == 'J' && strArgs.empty()) {
      // Erases from the cursor to the end of the screen: the rest of this row and all the rows
      // under it. This is what can remove the extra rows a narrower terminal made out of an old
      // frame.
      std::vector<std::string>& cells = m_rows[m_nRow].cells;
      if (cells.size() > m_nCol) cells.resize(m_nCol);
      m_rows[m_nRow].bWrapped = false;
      m_rows.resize(m_nRow + 1);
    } else if ((cFinal == 'l' || cFinal == 'h') && strArgs == "?25") {
      m_bCursorVisible = cFinal == 'h';
    } else {
      ADD_FAILURE() << "unexpected sequence ESC[" << strArgs << cFinal;
    }
    return nEnd + 1;
  }

  std::size_t m_nColumns;
  std::vector<SRow> m_rows;
  // Both count from 0. m_nCol can equal m_nColumns while a wrap is pending, so code that uses it
  // as a column has to limit it first.
  std::size_t m_nRow = 0, m_nCol = 0;
  bool m_bCursorVisible = true;
};

// The names differ in nothing but the number near their end, so shortening them by cutting off the
// tail would make them look the same on a narrow terminal. The middle file is done, with a moving
// one on either side.
std::vector<SFileProgress> SeriesOfFiles() {
  std::vector<SFileProgress> files(3);
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i].strName = "holiday-in-the-mountains-" + std::to_string(i + 1) + ".mp4";
    files[i].nTaskId = static_cast<long>(i + 1);
    files[i].llSize = 1 << 30;
  }
  files[0].phase = EPhase::kTransferring;
  files[0].llUploaded = 1 << 28;
  files[0].llSpeed = 50 << 20;
  files[1].phase = EPhase::kDone;
  files[1].llUploaded = files[1].llSize;
  files[2].phase = EPhase::kTransferring;
  files[2].llUploaded = 1 << 29;
  files[2].llSpeed = 20 << 20;
  return files;
}

// At 80, 40 and 200 columns, with resizes between the frames: the screen shows the header and
// exactly one frame, every line whole on its row, the names told apart, and percent, speed and
// time left on each moving file's line.
TEST(ProgressViewTest, TerminalFramesFitEachWidthAndAResizeLeavesNoPieceOfAnOldFrame) {
  // The screen is declared before the view because the columns callback holds a reference to it.
  std::ostringstream out;
  CScreen screen(80);
  std::size_t nWritten = 0;
  // Passes on just the bytes written since the last call; replaying the whole stream would draw
  // the old frames again on a screen that has since been resized.
  auto flush = [&] {
    screen.Write(out.str().substr(nWritten));
    nWritten = out.str().size();
  };
  TarvexTool::SViewOptions options;
  options.columns = [&screen] { return static_cast<int>(screen.Columns()); };
  auto pView = MakeProgressView(EViewKind::kTerminal, out, 80, options);
  // The header stands above the first frame, so a frame that moves up one row too many overwrites
  // it and one that moves up too few leaves an old row behind.
  out << "Uploading 3 files\n";
  std::vector<SFileProgress> files = SeriesOfFiles();
  // Covers both directions. Going from 80 to 40 columns, a drawn row of 79 cells becomes two, so
  // moving up by the number of lines drawn would no longer reach the top of the old frame.
  for (const std::size_t nColumns : {80U, 40U, 200U, 40U}) {
    SCOPED_TRACE(nColumns);
    if (nColumns != screen.Columns()) screen.Resize(nColumns);
    for (int nTick = 0; nTick < 3; ++nTick) {
      files[0].llUploaded += 1 << 20;
      pView->OnTick(files, 0.1 * nTick);
      flush();
      EXPECT_FALSE(screen.IsCursorVisible()) << "hidden while frames are drawn";
      const std::vector<std::string> rows = screen.Rows();
      // Stops the test here on a wrong count, because rows 1 to 4 are read by index below.
      ASSERT_EQ(rows.size(), 5U) << "the header, three files and the queue:\n"
                                 << ::testing::PrintToString(rows);
      EXPECT_EQ(rows[0], "Uploading 3 files");
      for (std::size_t r = 1; r < rows.size(); ++r) {
        // The last column stays free: a line that fills it would wrap on some terminals.
        EXPECT_LT(ToolTest::W(rows[r]).size(), nColumns) << rows[r];
      }
      // Compares the text up to the first blank, which is the name as shown, shortened or not;
      // these names contain no blanks.
      EXPECT_NE(rows[1].substr(0, rows[1].find(' ')), rows[3].substr(0, rows[3].find(' ')))
          << "two names of a series stay apart: " << rows[1] << " / " << rows[3];
      // Rows 1 and 3 are the transferring files; row 2 is the finished one and is checked on its
      // own below.
      for (const std::size_t r : {1U, 3U}) {
        EXPECT_NE(rows[r].find('%'), std::string::npos) << rows[r];
        EXPECT_NE(rows[r].find("MiB/s"), std::string::npos) << rows[r];
        EXPECT_NE(rows[r].find(':'), std::string::npos) << "time left: " << rows[r];
      }
      EXPECT_NE(rows[2].find("done"), std::string::npos) << rows[2];
      EXPECT_NE(rows[2].find("100.0%"), std::string::npos) << "done keeps its figure: " << rows[2];
      EXPECT_NE(rows[4].find("MiB/s"), std::string::npos) << "the whole run's speed: " << rows[4];
    }
  }
  pView->OnFinish(files, 1, 1.0);
  flush();
  EXPECT_TRUE(screen.IsCursorVisible()) << "the cursor comes back with the summary";
}

TEST(ProgressViewTest, TheCursorComesBackWhenTheViewEndsWithoutASummary) {
  std::ostringstream out;
  CScreen screen(80);
  {
    // The inner block destroys the view without a call to OnFinish, so what shows the cursor again
    // must be written when the view is destroyed.
    auto pView = MakeProgressView(EViewKind::kTerminal, out, 80);
    pView->OnTick(SeriesOfFiles(), 0.1);
    screen.Write(out.str());
    EXPECT_FALSE(screen.IsCursorVisible());
  }
  // The first screen saw the output up to the tick. A fresh one replays the stream from its start,
  // including what was written as the view went away.
  CScreen after(80);
  after.Write(out.str());
  EXPECT_TRUE(after.IsCursorVisible()) << "an early return still shows the cursor";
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
  // Each file has 1000 bytes, so two make 2000, shown as 2.0 KiB. A done file counts with its full
  // size even with 0 bytes sent: 1000 + 400 is 1.4 KiB, and the 600 left at 100 B/s take 6 s. Two
  // moving files add their speeds, 2000 bytes at 200 B/s giving 0:10. A failed file keeps its 300
  // sent bytes in the sum, but its rest is not waited for.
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

// A resumed upload: the server held 600 of 1000 MiB before this run, which sent the rest in one
// second after its first sample. Its speed is that of the 400 MiB it sent.
TEST(ProgressViewTest, TheAverageSpeedCountsTheBytesThisRunSent) {
  SFileProgress file;
  file.llSize = 1000LL << 20;
  file.dTransferBegin = 2.0;
  file.dTransferSampled = 2.1;
  file.llTransferSampled = 600LL << 20;
  file.dTransferEnd = 3.1;
  // The sample marks where this run's own bytes begin: 1000 - 600 = 400 MiB over 3.1 - 2.1 = 1 s.
  // Counting the full size from dTransferBegin would give about 909 MiB/s.
  EXPECT_EQ(TarvexTool::AverageTransferSpeed(file), 400LL << 20);
  // No sample in the transfer (a short one): the whole size over its time.
  file.dTransferSampled = -1;
  // With no sample to start from, the time runs from dTransferBegin, 3.1 - 2.0 = 1.1 s, and the
  // result is cut to whole bytes.
  EXPECT_EQ(TarvexTool::AverageTransferSpeed(file),
            static_cast<std::int64_t>(static_cast<double>(1000LL << 20) / 1.1));
}

// Piped, a long file still shows its figures every --stats seconds, and a short run none.
TEST(ProgressViewTest, PlainWritesTheFiguresOfMovingFilesEveryStatsInterval) {
  std::ostringstream out;
  TarvexTool::SViewOptions options;
  options.dStatsSeconds = 5;
  auto pView = MakeProgressView(EViewKind::kPlain, out, 0, options);
  std::vector<SFileProgress> files = ThreeFiles();
  files[2].phase = EPhase::kDone;
  // 101 ticks from 0 to 10 s. The first one already writes the figures, so an interval of 5 s
  // gives three sets and not two.
  for (int nTick = 0; nTick <= 100; ++nTick) pView->OnTick(files, 0.1 * nTick);  // 10 s
  const std::string strOut = out.str();
  const std::string strLine =
      "a-rather-long-file-name-that-cannot-fit-into-a-narrow-terminal.mp4: transferring 50.0%, "
      "512.0 MiB / 1.0 GiB, 100.0 MiB/s, 0:05 left\n";
  std::size_t nLines = 0;
  for (std::size_t nAt = strOut.find(strLine); nAt != std::string::npos;
       nAt = strOut.find(strLine, nAt + 1)) {
    ++nLines;
  }
  EXPECT_EQ(nLines, 3U) << "at 0, 5 and 10 s:\n" << strOut;
  EXPECT_NE(strOut.find("b.mp4: digesting 0.0%, 0 B / 1000 B\n"), std::string::npos) << strOut;
  // The done file is left out of the figures, yet the queue's line still counts it as 1 of 3.
  EXPECT_EQ(strOut.find("c.mp4"), std::string::npos) << "a finished file has no figures";
  EXPECT_NE(strOut.find("queue: 1 of 3 files done"), std::string::npos) << strOut;
}

TEST(ProgressViewTest, PlainWritesOneLinePerPhaseChangeAndNothingPerTick) {
  std::ostringstream out;
  // No options are passed, so there is no interval for figures and neither ticks nor the event may
  // write anything; the call to OnPhase is what brings the line.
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

// An upload waiting to try again says which attempt comes, when, and why in the table's words;
// a code without a row is shown as it is.
TEST(ProgressViewTest, AWaitToTryAgainNamesTheAttemptTheDelayAndTheReasonInWords) {
  // The plain view gets no address, so 1.100002 reads "the service" there, while the JSON view
  // fills in the web address from its options. For 1.100005 both say "the upload server", as no
  // address for that server is given.
  const struct {
    const char* pszCode;
    const char* pszLine;         // plain
    const char* pszExplanation;  // JSON; null: none
  } kCases[] = {
      {"1.100005",
       "a.mp4: waiting to try again (attempt 2 in 3 s, after: cannot connect to the upload "
       "server (1.100005))\n",
       "cannot connect to the upload server"},
      {"1.100002",
       "a.mp4: waiting to try again (attempt 2 in 3 s, after: cannot connect to the service for "
       "upload info (1.100002))\n",
       "cannot connect to 127.0.0.1:8080 for upload info"},
      {"9.9", "a.mp4: waiting to try again (attempt 2 in 3 s, after: 9.9)\n", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszCode);
    std::vector<SFileProgress> files = ThreeFiles();
    files[0].strName = "a.mp4";
    files[0].phase = EPhase::kWaiting;
    files[0].nRetryAttempt = 2;
    files[0].nRetryInSeconds = 3;
    files[0].strRetryError = c.pszCode;
    std::ostringstream plain;
    MakeProgressView(EViewKind::kPlain, plain, 0)->OnPhase(files[0], 1.0);
    EXPECT_EQ(plain.str(), c.pszLine);
    std::ostringstream json;
    TarvexTool::SViewOptions options;
    options.failure.strWebAddress = "127.0.0.1:8080";
    MakeProgressView(EViewKind::kJson, json, 0, options)->OnPhase(files[0], 1.0);
    Json::Value line;
    std::istringstream(json.str()) >> line;
    EXPECT_EQ(line["retry_attempt"], 2);
    EXPECT_EQ(line["retry_in_seconds"], 3);
    EXPECT_EQ(line["retry_error"], c.pszCode);
    // Json::Value() is null, the value expected when the code has no row to take words from.
    EXPECT_EQ(line["retry_explanation"],
              c.pszExplanation != nullptr ? Json::Value(c.pszExplanation) : Json::Value());
  }
}

// A file whose name and server texts carry terminal sequences, in every phase a view shows.
TEST(ProgressViewTest, EveryViewEscapesServerTextsAndNamesAndJsonKeepsThemExact) {
  // The literal is split after \x9B because a hex escape takes as many hex digits as follow, and
  // the 2 would become part of it. C2 9B is U+009B, a single character that terminals can read as
  // ESC and "[".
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
      // The position in the vector gives the task ids 1 and 2.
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
    // The error is reported before the change of phase. In the terminal and plain views neither
    // call may write the message, just the code.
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
    // Each line must parse on its own. The checks below compare the parsed values, so the escapes
    // on the wire have to turn back into exactly the bytes that went in.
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
    // One summary for each of the two files, the failed one included.
    EXPECT_EQ(nSummaries, 2);
  }
}

}  // namespace
