/*
 * Checks the XML text that stores upload records, from building and saving it to reading it back.
 * Records go through BuildText, CUploadListText or Save, come back through LoadText or Load, and
 * are compared field by field; the printed text is also held against what TinyXML produces.
 * Hostile or damaged input has to be refused by IsWithinBounds or the loader, with the output left
 * empty. The remaining tests work on real files in the fixture's folder: permissions, failed saves
 * and moving an unreadable list aside.
 */
#include "manager/UploadListFile.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <string>
#include <vector>

#include "host/Basalt.h"
#include "host/tests/HostTestSupport.h"
#include "manager/IUploadListManger.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"

namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// The other fields keep their defaults. The text tests rely on them: the port prints as 0, and the
// size and time count as unknown and are not written.
SStoredUploadItem MakeItem(const std::string& strPath, LONG nStatus) {
  SStoredUploadItem item;
  item.strFilePath = Utf8ToUtf16(strPath);
  item.nStatus = nStatus;
  return item;
}

class UploadListFileTest : public HostTest::CHostTest {
 protected:
  // The file has the name PathFor gives for "42", inside the test's own folder.
  std::string ListPath() const { return Path("KWUploadFile42.xml"); }
  Platform::WString WListPath() const { return Utf8ToUtf16(ListPath()); }

  bool LoadText(const std::string& strText, std::vector<SStoredUploadItem>& items) {
    return CUploadListFile::LoadText(strText, items);
  }
  // Wraps the items in the skeleton the writer uses, though without its indentation. With an empty
  // string it is a valid document with no records.
  static std::string ItemsDoc(const std::string& strItems) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<tarvex name=\"\" version=\"110\">\n"
           "<list>\n" +
           strItems + "</list>\n</tarvex>\n";
  }
};

TEST_F(UploadListFileTest, ThreeRecordsRoundTripAndOnlyTheFailedOneKeepsItsErrorCode) {
  std::vector<SStoredUploadItem> saved;
  saved.push_back(MakeItem("/videos/a.mp4", UPLOAD_ITEM_TRANSFERRING));
  saved[0].strVid = OLESTR("XMTk2");
  saved[0].strMd5 = OLESTR("0123456789abcdef0123456789abcdef");
  saved[0].strSha1 = OLESTR("da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Holds all five characters that XML has to escape, so a value written raw would break the
  // document or come back changed.
  saved[0].strCheckKey = OLESTR("key&<\"secret'>");
  saved[0].strServerName = OLESTR("127.0.0.1");
  saved[0].nServerPort = 8080;
  saved[0].strFid = OLESTR("fid-1");
  saved[0].strErrorCode = OLESTR("1.100003");  // not failed: not stored
  // Larger than 32 bits can hold, as is the time below, so narrowing either on the way would show.
  saved[0].llFileSize = 5'000'000'000;
  saved[0].llFileTime = 1'766'000'000'123;
  saved.push_back(MakeItem("/videos/\xE8\xA7\x86\xE9\xA2\x91 b.mkv", UPLOAD_ITEM_FAILED));
  saved[1].strErrorCode = OLESTR("1.100003");
  saved.push_back(MakeItem("/videos/c.avi", UPLOAD_ITEM_NOT_EDITED));
  saved[2].nServerPort = -1;

  ASSERT_TRUE(CUploadListFile::Save(WListPath(), saved));
  const std::string strText = ReadFile(ListPath());
  // Counted in the raw text, since the loaded records alone could not tell a code that was not
  // written from one the loader dropped.
  std::size_t nErrorCodes = 0;
  for (std::size_t pos = strText.find("ErrorCode="); pos != std::string::npos;
       pos = strText.find("ErrorCode=", pos + 1)) {
    ++nErrorCodes;
  }
  EXPECT_EQ(nErrorCodes, 1u) << strText;

  std::vector<SStoredUploadItem> loaded;
  ASSERT_TRUE(CUploadListFile::Load(WListPath(), loaded));
  ASSERT_EQ(loaded.size(), 3u);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded[i].strFilePath, saved[i].strFilePath);
    EXPECT_EQ(loaded[i].strVid, saved[i].strVid);
    EXPECT_EQ(loaded[i].strMd5, saved[i].strMd5);
    EXPECT_EQ(loaded[i].strSha1, saved[i].strSha1);
    EXPECT_EQ(loaded[i].strCheckKey, saved[i].strCheckKey);
    EXPECT_EQ(loaded[i].strServerName, saved[i].strServerName);
    EXPECT_EQ(loaded[i].nServerPort, saved[i].nServerPort);
    EXPECT_EQ(loaded[i].strFid, saved[i].strFid);
    EXPECT_EQ(loaded[i].nStatus, saved[i].nStatus);
    EXPECT_EQ(loaded[i].llFileSize, saved[i].llFileSize);
    EXPECT_EQ(loaded[i].llFileTime, saved[i].llFileTime);
  }
  // This record had an error code when it was saved; it is lost because the status was not failed.
  EXPECT_EQ(loaded[0].strErrorCode, Platform::WString());
  EXPECT_EQ(loaded[1].strErrorCode, OLESTR("1.100003"));
  EXPECT_EQ(loaded[2].strErrorCode, Platform::WString());
}

TEST_F(UploadListFileTest, TextIsTheSkeletonWithAttributesInTheirOrder) {
  std::string strText;
  // With no records the list element closes itself, and the skeleton around it stays.
  ASSERT_TRUE(CUploadListFile::BuildText({}, strText));
  EXPECT_EQ(strText,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<tarvex name=\"\" version=\"110\">\n"
            "    <list />\n"
            "</tarvex>\n");

  // Fills every field to fix the whole attribute order. The second record shows what is left out:
  // ErrorCode because it is not failed, FileSize and FileTime because they are unknown, while
  // empty texts are still written.
  SStoredUploadItem failed = MakeItem("C:\\v\\x.mp4", UPLOAD_ITEM_FAILED);
  failed.strVid = OLESTR("v");
  failed.strMd5 = OLESTR("m");
  failed.strSha1 = OLESTR("s");
  failed.strCheckKey = OLESTR("k");
  failed.strServerName = OLESTR("h");
  failed.nServerPort = 80;
  failed.strFid = OLESTR("f");
  failed.strErrorCode = OLESTR("1.2");
  failed.llFileSize = 10;
  failed.llFileTime = 20;
  SStoredUploadItem waiting = MakeItem("y", UPLOAD_ITEM_WAITING);
  waiting.strErrorCode = OLESTR("ignored");
  ASSERT_TRUE(CUploadListFile::BuildText({failed, waiting}, strText));
  EXPECT_EQ(strText,
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
            "<tarvex name=\"\" version=\"110\">\n"
            "    <list>\n"
            "        <item Vid=\"v\" Md5=\"m\" Sha1=\"s\" CheckKey=\"k\" ServerName=\"h\" "
            "ServerPort=\"80\" Fid=\"f\" Status=\"2\" ErrorCode=\"1.2\" FilePath=\"C:\\v\\x.mp4\" "
            "FileSize=\"10\" FileTime=\"20\" />\n"
            "        <item Vid=\"\" Md5=\"\" Sha1=\"\" CheckKey=\"\" ServerName=\"\" "
            "ServerPort=\"0\" Fid=\"\" Status=\"100\" FilePath=\"y\" />\n"
            "    </list>\n"
            "</tarvex>\n");
}

// The text is written without a document; it must stay what TinyXML printed for the same
// items, escapes, quotes and character references included.
TEST_F(UploadListFileTest, TextIsWhatTinyXmlPrintsForTheSameItems) {
  // TinyXML passes "&#x" through without escaping its ampersand but escapes the decimal "&#65;",
  // so both forms are here, closed, open and cut short. The others cover both kinds of quotes,
  // control characters, text beyond ASCII and the empty value.
  const char* const kValues[] = {
      "plain",
      "a&b<c>d",
      "say \"hi\"",
      "it's",
      "both \" and '",
      "tab\there\nline\r",
      "&#x41;z",
      "&#x41 no end",
      "&#65;",
      "&amp;",
      "\xE8\xA7\x86\xE9\xA2\x91",
      "",
      "&#x",
      "x&#",
      "\x01\x1F",
  };
  std::vector<SStoredUploadItem> items;
  for (const char* pszValue : kValues) {
    const Platform::WString value = Utf8ToUtf16(pszValue);
    SStoredUploadItem item = MakeItem(std::string("/v/") + pszValue, UPLOAD_ITEM_FAILED);
    item.strVid = value;
    item.strMd5 = value;
    item.strSha1 = value;
    item.strCheckKey = value;
    item.strServerName = value;
    // Printed as a signed number, so the text must say -1 and not 4294967295.
    item.nServerPort = -1;
    item.strFid = value;
    item.strErrorCode = value;
    // This is 2^32, one more than 32 bits can hold. The time stays unknown, which is why the
    // expected element below has no FileTime.
    item.llFileSize = 4294967296;
    items.push_back(item);
  }
  items.push_back(MakeItem("/v/w", UPLOAD_ITEM_WAITING));
  // A surrogate without its partner has no UTF-8 form, so this is the one record that needs its
  // path written as units too.
  items.back().strFilePath += static_cast<OLECHAR>(0xDC00);

  TiXmlDocument doc;
  // The expected text starts from a parsed skeleton; its CRLF line ends do not matter, as the
  // printer lays out the document itself.
  doc.Parse(
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<tarvex name=\"\" version=\"110\">\r\n"
      "<list>\r\n</list>\r\n</tarvex>\r\n");
  TiXmlElement* pList = doc.FirstChildElement()->FirstChildElement("list");
  ASSERT_NE(pList, nullptr);
  for (const SStoredUploadItem& item : items) {
    TiXmlElement element("item");
    element.SetAttribute("Vid", Utf16ToUtf8(item.strVid).c_str());
    element.SetAttribute("Md5", Utf16ToUtf8(item.strMd5).c_str());
    element.SetAttribute("Sha1", Utf16ToUtf8(item.strSha1).c_str());
    element.SetAttribute("CheckKey", Utf16ToUtf8(item.strCheckKey).c_str());
    element.SetAttribute("ServerName", Utf16ToUtf8(item.strServerName).c_str());
    element.SetAttribute("ServerPort", static_cast<int>(item.nServerPort));
    element.SetAttribute("Fid", Utf16ToUtf8(item.strFid).c_str());
    element.SetAttribute("Status", static_cast<int>(item.nStatus));
    if (item.nStatus == UPLOAD_ITEM_FAILED) {
      element.SetAttribute("ErrorCode", Utf16ToUtf8(item.strErrorCode).c_str());
    }
    element.SetAttribute("FilePath", Utf16ToUtf8(item.strFilePath).c_str());
    // Only the last record is not failed, and it is also the one with the lone surrogate, so the
    // status is enough to pick it out here. The real rule depends on the path.
    if (item.nStatus != UPLOAD_ITEM_FAILED) element.SetAttribute("FilePathUtf16", "UNITS");
    if (item.llFileSize >= 0) {
      element.SetAttribute("FileSize", std::to_string(item.llFileSize).c_str());
    }
    pList->InsertEndChild(element);
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  std::string strExpected = printer.Str();
  // The exact units are the writer's own; the document only marks where they go.
  const std::string strUnits = "002f0076002f0077dc00";
  // The units are four hex digits for each UTF-16 unit: 002f, 0076, 002f, 0077 for "/v/w", then
  // dc00. The assertion comes first because replacing at npos would throw.
  const std::size_t nMark = strExpected.find("\"UNITS\"");
  ASSERT_NE(nMark, std::string::npos);
  // Skips the opening quote and replaces the five letters of the marker.
  strExpected.replace(nMark + 1, 5, strUnits);

  std::string strText;
  ASSERT_TRUE(CUploadListFile::BuildText(items, strText));
  EXPECT_EQ(strText, strExpected);
  // Besides matching TinyXML, the text must also pass the loader's own bounds, odd references
  // included.
  std::vector<SStoredUploadItem> loaded;
  ASSERT_TRUE(LoadText(strText, loaded));
  EXPECT_EQ(loaded.size(), items.size());
}

// A save adds the records one at a time; the builder is then fresh for the next document.
TEST_F(UploadListFileTest, TextBuiltRecordByRecordIsTheWholeTextAndStartsAfresh) {
  const std::vector<SStoredUploadItem> items = {MakeItem("/v/a", UPLOAD_ITEM_FAILED),
                                                MakeItem("/v/b", UPLOAD_ITEM_WAITING)};
  std::string strWhole;
  ASSERT_TRUE(CUploadListFile::BuildText(items, strWhole));
  std::string strEmpty;
  ASSERT_TRUE(CUploadListFile::BuildText({}, strEmpty));

  CUploadListText text;
  for (const SStoredUploadItem& item : items) text.Add(item);
  // Take hands over the finished document and resets the builder, so a second Take with nothing
  // added gives the empty list and not the same text again.
  EXPECT_EQ(text.Take(), strWhole);
  EXPECT_EQ(text.Take(), strEmpty);
  // Adding after a Take must not bring back the first record or leave the list closed.
  text.Add(items[1]);
  std::string strSecond;
  ASSERT_TRUE(CUploadListFile::BuildText({items[1]}, strSecond));
  EXPECT_EQ(text.Take(), strSecond);
}

TEST_F(UploadListFileTest, LoadAcceptsOnlyAFirstElementWithAListChild) {
  const std::string strGood = ItemsDoc("<item FilePath=\"/a\" Status=\"200\" />\n");
  // Kept as an array because a string made from the literal alone would end at the NUL. The length
  // passed below is the array's size less its own terminator.
  static constexpr char kWithNul[] = "<t><list><item FilePath=\"/a\0\"/></list></t>";
  struct SCase {
    const char* pszName;
    std::string strText;
    int nItems;  // -1: refused
  };
  // The root's name is not checked, and an item without attributes still counts, hence 2 for
  // "other root name". Cutting 4 characters off the good text leaves "</tarv", which must be
  // refused although all the records are complete.
  const std::vector<SCase> cases = {
      {"good", strGood, 1},
      {"empty", "", -1},
      {"blank", "  \n", -1},
      {"not xml", "KWUploadFile version 1\n/a 200\n", -1},
      {"truncated", strGood.substr(0, strGood.size() / 2), -1},
      {"truncated at the end tag", strGood.substr(0, strGood.size() - 4), -1},
      {"declaration only", "<?xml version=\"1.0\" ?>\n", -1},
      {"no list element", "<tarvex><items><item FilePath=\"/a\"/></items></tarvex>", -1},
      {"list under the second element", "<a/><tarvex><list><item FilePath=\"/a\"/></list></tarvex>",
       -1},
      {"mismatched end tag", "<tarvex><list><item FilePath=\"/a\"/></lis></tarvex>", -1},
      {"other root name", "<kestrel><list><item FilePath=\"/a\"/><item/></list></kestrel>", 2},
      {"empty list", "<tarvex><list/></tarvex>", 0},
      {"other children skipped", "<t><list><x FilePath=\"/x\"/><item FilePath=\"/a\"/></list></t>",
       1},
      {"comment, CDATA and a doctype",
       "<!DOCTYPE t><t><!-- <a> --><list><![CDATA[<b>]]>"
       "<item FilePath=\"/a\"/></list></t>",
       1},
      {"CRLF line ends", "<t>\r\n<list>\r\n<item FilePath=\"/a\"/>\r\n</list>\r\n</t>\r\n", 1},
      {"byte order mark", "\xEF\xBB\xBF" + strGood, 1},
      {"not UTF-8", "<t><list><item FilePath=\"/\xE9t\xE9\"/></list></t>", -1},
      {"embedded NUL", std::string(kWithNul, sizeof(kWithNul) - 1), -1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Starts with one record in it, so a refused load has to clear the output and not just leave
    // it alone.
    std::vector<SStoredUploadItem> items(1);
    EXPECT_EQ(LoadText(c.strText, items), c.nItems >= 0);
    EXPECT_EQ(static_cast<int>(items.size()), c.nItems < 0 ? 0 : c.nItems);
  }
}

TEST_F(UploadListFileTest, DuplicatePathsAndMissingAttributesAreKeptAsRead) {
  // The loader neither merges equal paths nor drops a record without one. A missing text reads as
  // empty, and a missing number as -1, which keeps it apart from a stored 0.
  std::vector<SStoredUploadItem> items;
  ASSERT_TRUE(LoadText(ItemsDoc("<item FilePath=\"/a\" Status=\"2\" ErrorCode=\"1.5\"/>"
                                "<item FilePath=\"/a\" Status=\"105\"/>"
                                "<item Vid=\"only\"/>"),
                       items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].strFilePath, OLESTR("/a"));
  EXPECT_EQ(items[1].strFilePath, OLESTR("/a"));
  EXPECT_EQ(items[0].strErrorCode, OLESTR("1.5"));
  EXPECT_EQ(items[1].nStatus, 105);
  EXPECT_EQ(items[2].strFilePath, Platform::WString());
  EXPECT_EQ(items[2].strVid, OLESTR("only"));
  EXPECT_EQ(items[2].nStatus, -1);
  EXPECT_EQ(items[2].nServerPort, -1);
  EXPECT_EQ(items[2].llFileSize, -1);
  EXPECT_EQ(items[2].llFileTime, -1);
}

TEST_F(UploadListFileTest, PortAndStatusReadAsThirtyTwoBitValuesEverywhere) {
  struct SCase {
    const char* pszText;  // null: no attribute
    LONG nExpected;
  };
  // Blanks and a sign are skipped, digits are read up to the first other character, and no digits
  // give 0. Values over 32 bits become 4294967295, and the result is then taken as signed:
  // 4294967294 is -2, 2147483648 is the smallest 32-bit value, and "-200" wraps and comes back as
  // -200. The outcome must not depend on the width of the platform's long.
  const SCase cases[] = {
      {"200", 200},
      {"4294967496", -1},  // 2^32 + 200: never status 200
      {"18446744073709551816", -1},
      {"4294967295", -1},
      {"4294967294", -2},
      {"2147483648", INT32_MIN},
      {"abc", 0},
      {"12abc", 12},
      {"", 0},
      {nullptr, -1},
      {"-1", -1},
      {"-200", -200},
      {"-4294967496", -1},
      {" \t+302", 302},
      {"0x1F", 0},
  };
  for (const SCase& c : cases) {
    // A null pointer stands for a missing attribute and cannot be printed, so the trace gets a
    // word instead.
    SCOPED_TRACE(c.pszText != nullptr ? c.pszText : "(missing)");
    EXPECT_EQ(CUploadListFile::ParseUnsigned32(c.pszText), c.nExpected);
    // For the null case both attributes are left out, which must read the same as parsing null
    // directly.
    const std::string strAttrs = c.pszText != nullptr ? std::string(" Status=\"") + c.pszText +
                                                            "\" ServerPort=\"" + c.pszText + "\""
                                                      : std::string();
    std::vector<SStoredUploadItem> items;
    ASSERT_TRUE(LoadText(ItemsDoc("<item FilePath=\"/a\"" + strAttrs + "/>"), items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].nStatus, c.nExpected);
    EXPECT_EQ(items[0].nServerPort, c.nExpected);
  }
}

TEST_F(UploadListFileTest, FileSizeAndTimeAreUnknownUnlessPlainNumbers) {
  // Stricter than port and status: "12abc" is unknown here, not 12, and a value one above the
  // 64-bit maximum gives -1 and not the maximum. Negative numbers also end as -1.
  const struct {
    const char* pszText;
    std::int64_t llExpected;
  } cases[] = {
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"-5", -1},
      {"12abc", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszText);
    std::vector<SStoredUploadItem> items;
    ASSERT_TRUE(LoadText(ItemsDoc(std::string("<item FileSize=\"") + c.pszText + "\" FileTime=\"" +
                                  c.pszText + "\"/>"),
                         items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].llFileSize, c.llExpected);
    EXPECT_EQ(items[0].llFileTime, c.llExpected);
  }
}

TEST_F(UploadListFileTest, PathsUtf8CannotCarryRoundTripByTheirUnits) {
  // A low surrogate between ordinary letters, with no high one before it, so the loss would be in
  // the middle of the path.
  Platform::WString strLone = Utf8ToUtf16("/v/a");
  strLone += static_cast<OLECHAR>(0xDC00);
  strLone += Utf8ToUtf16("b");
  const Platform::WString kPaths[] = {
      Platform::PathBytesToUtf16("/v/caf\xE9.mp4"),           // a Latin-1 name on Linux
      Platform::PathBytesToUtf16("/v/\xC3\xA9\x80\xFF.mp4"),  // UTF-8 and stray bytes mixed
      strLone,                                                // a lone surrogate on Windows
      Utf8ToUtf16("/v/\xE8\xA7\x86 ok.mp4"),                  // plain UTF-8: nothing extra
  };
  std::vector<SStoredUploadItem> saved;
  for (const Platform::WString& path : kPaths) {
    SStoredUploadItem item;
    item.strFilePath = path;
    item.nStatus = 100;
    saved.push_back(item);
  }
  std::string strText;
  ASSERT_TRUE(CUploadListFile::BuildText(saved, strText));
  // Three of the four paths need the extra attribute. The fourth is not ASCII, but UTF-8 carries
  // it completely.
  std::size_t nUnits = 0;
  for (std::size_t pos = strText.find("FilePathUtf16="); pos != std::string::npos;
       pos = strText.find("FilePathUtf16=", pos + 1)) {
    ++nUnits;
  }
  EXPECT_EQ(nUnits, 3u) << strText;
  // FilePath still holds a readable form in valid UTF-8, with U+FFFD in place of the stray byte;
  // the exact name is in the units alone.
  EXPECT_NE(strText.find("FilePath=\"/v/caf\xEF\xBF\xBD.mp4\""), std::string::npos) << strText;

  std::vector<SStoredUploadItem> loaded;
  ASSERT_TRUE(LoadText(strText, loaded));
  ASSERT_EQ(loaded.size(), saved.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(loaded[i].strFilePath, saved[i].strFilePath) << i;
  }
  // Equal UTF-16 is not enough on Linux: the path must turn back into the very bytes the file is
  // named with.
  EXPECT_EQ(Platform::Utf16ToPathBytes(loaded[0].strFilePath), "/v/caf\xE9.mp4");
}

TEST_F(UploadListFileTest, UnitsThatDoNotMatchTheirFilePathAreIgnored) {
  // The units count only if they decode cleanly and stand for the same path as FilePath. So when
  // someone edits FilePath by hand, the edited path wins over the units left beside it.
  const struct {
    const char* pszName;
    const char* pszUnits;
  } kCases[] = {
      {"another_path", "002f0062"},  // "/b", edited beside a FilePath "/a"
      {"odd_length", "002f006"},    {"not_hex", "002f00zz"},
      {"nul_unit", "002f0000"},     {"empty", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    std::vector<SStoredUploadItem> items;
    ASSERT_TRUE(LoadText(
        ItemsDoc(std::string("<item FilePath=\"/a\" FilePathUtf16=\"") + c.pszUnits + "\"/>"),
        items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].strFilePath, Utf8ToUtf16("/a"));
  }
}

#if !defined(_WIN32)
TEST_F(UploadListFileTest, TheListsFoldersAreOwnerOnlyEvenWhenTheyWereNot) {
  const std::string strXml = Path("appdata/xml");
  // Both folders exist already and are opened to others, so MakeFolders has to change their mode
  // and cannot rely on creating them.
  ASSERT_TRUE(Platform::CreateDirectories(Utf8ToUtf16(strXml + "/0")));
  ASSERT_EQ(::chmod(strXml.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((strXml + "/0").c_str(), 0755), 0);
  const Platform::WString strPath =
      CUploadListFile::PathFor(Utf8ToUtf16(Path("appdata/")), Utf8ToUtf16("42"));
  // PathFor puts "xml/0" between the data folder and the file name. MakeFolders takes the whole
  // file path and handles both folders.
  EXPECT_EQ(Utf16ToUtf8(strPath), strXml + "/0/KWUploadFile42.xml");
  ASSERT_TRUE(CUploadListFile::MakeFolders(strPath));
  for (const std::string& folder : {strXml, strXml + "/0"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // Made afresh they are owner-only from the start.
  Platform::RemoveDirectoryTree(Utf8ToUtf16(strXml));
  ASSERT_TRUE(CUploadListFile::MakeFolders(strPath));
  for (const std::string& folder : {strXml, strXml + "/0"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}
#endif

TEST_F(UploadListFileTest, FailedSaveKeepsTheOldFileAndReportsFailure) {
  // Gives the path a good file first, since what matters is that a failed save leaves it as it
  // was.
  ASSERT_TRUE(CUploadListFile::Save(WListPath(), {MakeItem("/old", UPLOAD_ITEM_UPLOADED)}));
  const std::string strOld = ReadFile(ListPath());
  // The temporary file's name is taken by a folder that cannot be removed, so the new content
  // cannot be written (this holds for root too, unlike a read-only folder).
  ASSERT_TRUE(Platform::CreateDirectories(Platform::PrivateFileTempPath(WListPath()) +
                                          Utf8ToUtf16("/keep")));
  // The new text goes to the temporary file first, so a failure there happens before the old list
  // is touched.
  EXPECT_FALSE(CUploadListFile::Save(WListPath(), {MakeItem("/new", UPLOAD_ITEM_WAITING)}));
  EXPECT_EQ(ReadFile(ListPath()), strOld);

  // A folder at the path itself is not replaced either.
  const std::string strFolder = Path("folder.xml");
  ASSERT_TRUE(Platform::CreateDirectories(Utf8ToUtf16(strFolder + "/inside")));
  EXPECT_FALSE(
      CUploadListFile::Save(Utf8ToUtf16(strFolder), {MakeItem("/new", UPLOAD_ITEM_WAITING)}));
  EXPECT_TRUE(Platform::DirectoryExists(Utf8ToUtf16(strFolder + "/inside")));
}

#if !defined(_WIN32)
TEST_F(UploadListFileTest, SavedFileIsOwnerOnlyEvenWhenTheOldOneWasNot) {
  WriteFile("KWUploadFile42.xml", ItemsDoc(""));
  // Makes the old file readable to others, so a save that kept the existing file's mode would fail
  // the check below.
  ASSERT_EQ(::chmod(ListPath().c_str(), 0644), 0);
  ASSERT_TRUE(CUploadListFile::Save(WListPath(), {MakeItem("/a", UPLOAD_ITEM_WAITING)}));
  struct stat st {};
  ASSERT_EQ(::stat(ListPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
#endif

TEST_F(UploadListFileTest, UnreadableFileIsKeptAsideWithItsContent) {
  const std::string strLog = Path("logs/tarvex.log");
  // Logging goes to a file in the test's folder so that the message can be read back. The
  // configuration is shared by the whole process, which is why the test turns it off again at the
  // end.
  Host::CHostConfig::Instance().SetLog(true, strLog);
  // The declaration and its line end take 40 characters, so 60 cuts the text inside the root's
  // start tag, in the middle of "version".
  const std::string strBad = ItemsDoc("<item FilePath=\"/a\"/>").substr(0, 60);
  WriteFile("KWUploadFile42.xml", strBad);

  Platform::WString strAside;
  ASSERT_TRUE(CUploadListFile::KeepAsideIfUnreadable(WListPath(), &strAside));
  // The file is moved, not copied, so the path is free for a new list.
  EXPECT_FALSE(Platform::FileExists(WListPath()));
  const std::string strAsideUtf8 = Utf16ToUtf8(strAside);
  // "<path>.bad.YYYYMMDD-HHMMSS"
  const std::string strPrefix = ListPath() + ".bad.";
  ASSERT_EQ(strAsideUtf8.substr(0, strPrefix.size()), strPrefix);
  const std::string strStamp = strAsideUtf8.substr(strPrefix.size());
  // Eight digits of date, a dash at index 8 and six digits of time make 15 characters.
  ASSERT_EQ(strStamp.size(), 15u) << strStamp;
  for (std::size_t i = 0; i < strStamp.size(); ++i) {
    EXPECT_TRUE(i == 8 ? strStamp[i] == '-' : (strStamp[i] >= '0' && strStamp[i] <= '9'))
        << strStamp;
  }
  EXPECT_EQ(ReadFile(strAsideUtf8), strBad);
  const std::string strLogText = ReadFile(strLog);
  EXPECT_NE(strLogText.find("kept as " + strAsideUtf8), std::string::npos) << strLogText;

  // The same name taken (a second bad file within the second): a counter is added.
  WriteFile("KWUploadFile42.xml", "not xml");
  // WriteFile takes a name inside the test's folder, so the folder's part is cut off the full
  // path. With "-1" taken too, the next free name is "-2".
  WriteFile(strAsideUtf8.substr(m_strDir.size()) + "-1", "taken");
  Platform::WString strSecond;
  ASSERT_TRUE(CUploadListFile::KeepAsideIfUnreadable(WListPath(), &strSecond));
  const std::string strSecondUtf8 = Utf16ToUtf8(strSecond);
  EXPECT_NE(strSecondUtf8, strAsideUtf8);
  EXPECT_EQ(strSecondUtf8.substr(0, strPrefix.size()), strPrefix);
  // The clock may have moved on to another second between the two calls. The name then has a new
  // stamp and needs no counter, so the suffix is checked only if the stamp is the same.
  if (strSecondUtf8.compare(0, strAsideUtf8.size(), strAsideUtf8) == 0) {
    EXPECT_EQ(strSecondUtf8, strAsideUtf8 + "-2");  // still the same second
  }
  EXPECT_EQ(ReadFile(strSecondUtf8), "not xml");
  // Neither file that was already there may be overwritten by the second one.
  EXPECT_EQ(ReadFile(strAsideUtf8), strBad);
  EXPECT_EQ(ReadFile(strAsideUtf8 + "-1"), "taken");
  Host::CHostConfig::Instance().SetLog(false, "");
}

TEST_F(UploadListFileTest, ReadableMissingAndFolderPathsAreNotMoved) {
  Platform::WString strAside;
  // Nothing to move counts as success, and an empty aside path tells the caller that nothing was
  // moved.
  EXPECT_TRUE(CUploadListFile::KeepAsideIfUnreadable(WListPath(), &strAside));
  EXPECT_TRUE(strAside.empty());
  EXPECT_EQ(CUploadListFile::Check(WListPath()), CUploadListFile::EFileState::Missing);

  WriteFile("KWUploadFile42.xml", ItemsDoc(""));
  EXPECT_TRUE(CUploadListFile::KeepAsideIfUnreadable(WListPath(), &strAside));
  EXPECT_TRUE(strAside.empty());
  EXPECT_EQ(ReadFile(ListPath()), ItemsDoc(""));
  // A single entry in the folder shows that no copy was left beside the readable list.
  EXPECT_EQ(Platform::ListDirectory(m_folder.Path()).size(), 1u);

  const std::string strFolder = Path("folder.xml");
  ASSERT_TRUE(Platform::CreateDirectories(Utf8ToUtf16(strFolder)));
  EXPECT_EQ(CUploadListFile::Check(Utf8ToUtf16(strFolder)), CUploadListFile::EFileState::NotAFile);
  // A folder is not moved and the call fails, unlike for a missing file, because the path still
  // cannot take a list.
  EXPECT_FALSE(CUploadListFile::KeepAsideIfUnreadable(Utf8ToUtf16(strFolder), &strAside));
  EXPECT_TRUE(Platform::DirectoryExists(Utf8ToUtf16(strFolder)));
}

// TinyXML parses nested elements recursively; input it would recurse on without bound, or spend
// quadratic time on, is refused before it is parsed.
TEST_F(UploadListFileTest, InputBeyondTheParserBoundsIsRefused) {
  const auto Nested = [](int nDepth) {
    std::string s;
    for (int i = 0; i < nDepth; ++i) s += "<a>";
    for (int i = 0; i < nDepth; ++i) s += "</a>";
    return s;
  };
  // The limit itself is allowed; one level more is not.
  EXPECT_TRUE(CUploadListFile::IsWithinBounds(Nested(CUploadListFile::kMaxNesting)));
  EXPECT_FALSE(CUploadListFile::IsWithinBounds(Nested(CUploadListFile::kMaxNesting + 1)));
  // An empty element is a level of its own.
  const auto EmptyInside = [](int nOpen) {
    std::string s;
    for (int i = 0; i < nOpen; ++i) s += "<a>";
    s += "<e/>";
    for (int i = 0; i < nOpen; ++i) s += "</a>";
    return s;
  };
  // Here the empty element is the deepest level: kMaxNesting - 1 open elements plus "<e/>" just
  // reach the limit, and one more open element goes over it.
  EXPECT_TRUE(CUploadListFile::IsWithinBounds(EmptyInside(CUploadListFile::kMaxNesting - 1)));
  EXPECT_FALSE(CUploadListFile::IsWithinBounds(EmptyInside(CUploadListFile::kMaxNesting)));

  // The names a0 to a64 all differ, so the element is refused for the number of its attributes and
  // not for a repeated one.
  std::string strManyAttributes = "<t><list><item";
  for (int i = 0; i < 65; ++i) strManyAttributes += " a" + std::to_string(i) + "=\"\"";
  strManyAttributes += "/></list></t>";

  struct SCase {
    const char* pszName;
    std::string strText;
  };
  // Two cases are built to go over by exactly one. For DEL, the elements t, list and the odd tag
  // make 3, plus kMaxNesting - 2. For the comment, t and list are still open, plus kMaxNesting -
  // 1. A scan that missed the odd tag, or took "<!-->" for a whole comment, would count too few
  // levels and let them through.
  const std::vector<SCase> cases = {
      {"three million '<'", std::string(3'000'000, '<')},
      {"deep inside the list", ItemsDoc(Nested(200))},
      {"too many attributes", strManyAttributes},
      // TinyXML would take "&#x" up to the next ';' and read the tags in between as text.
      {"open character reference", "<t><list>&#x<item FilePath=\"x\">;</item></list></t>"},
      {"reference spanning a quote", "<t><list><item FilePath=\"&#x\"/>;\"/></list></t>"},
      {"name above ASCII", "<t><list><\xC3\xA9l/></list></t>"},
      // TinyXML counts DEL as a letter too: a tag it opens that the bound must count.
      {"name starting with DEL",
       "<t><list><\x7F>" + Nested(CUploadListFile::kMaxNesting - 2) + "</list></t>"},
      {"quote in an unquoted value", "<t><list><item FilePath=a\"b/></list></t>"},
      {"declaration value with a space", "<?xml version=\"1.0 x\" ?><t><list/></t>"},
      {"unterminated comment", "<t><list><!-- </list></t>"},
      // "<!-->" opens a comment without closing it; the end tags after it are comment text.
      {"comment that looks closed",
       "<t><list><!--></list></t>-->" + Nested(CUploadListFile::kMaxNesting - 1) + "</list></t>"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    // Asks the bound itself as well as the loader: a refusal by the loader alone could mean that
    // TinyXML had already parsed the text.
    EXPECT_FALSE(CUploadListFile::IsWithinBounds(c.strText));
    std::vector<SStoredUploadItem> items;
    EXPECT_FALSE(LoadText(c.strText, items));
  }
  std::string strDeep;
  // A million open tags without an end tag: the call has to return false, where a recursive parse
  // could run out of stack.
  for (int i = 0; i < 1'000'000; ++i) strDeep += "<a>";
  std::vector<SStoredUploadItem> items;
  EXPECT_FALSE(LoadText(ItemsDoc(strDeep), items));

  // References, entities and long values that stay within the bounds still load.
  const std::string strLong(1 << 20, 'x');
  // The references stand for "A", "B", "&" and "<", four characters before the 1,048,576 of the
  // long value. The quote in Vid is allowed because the value is enclosed in single quotes, unlike
  // the unquoted one refused above.
  ASSERT_TRUE(LoadText(
      ItemsDoc("<item FilePath=\"&#x41;&#66;&amp;&lt;" + strLong + "\" Vid='a\"b'/>"), items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].strFilePath.size(), 4 + strLong.size());
  EXPECT_EQ(items[0].strFilePath.substr(0, 4), OLESTR("AB&<"));
  EXPECT_EQ(items[0].strVid, OLESTR("a\"b"));
}

TEST_F(UploadListFileTest, FilesOverTheSizeBoundAreNotRead) {
  {
    // The inner block closes the file before it is loaded. The file starts with a valid document,
    // so its size is the only reason to refuse it.
    Platform::CFile file;
    ASSERT_TRUE(file.Open(WListPath(), Platform::FileMode::CreateTruncate));
    const std::string strDoc = ItemsDoc("<item FilePath=\"/a\"/>");
    ASSERT_EQ(file.Write(strDoc.data(), strDoc.size()), static_cast<std::int64_t>(strDoc.size()));
    // A hole up to the bound and one byte beyond it.
    ASSERT_EQ(file.Seek(CUploadListFile::kMaxFileBytes, Platform::SeekOrigin::Begin),
              CUploadListFile::kMaxFileBytes);
    // One byte written at offset kMaxFileBytes makes the file one byte larger than the bound,
    // without writing out everything in between.
    ASSERT_EQ(file.Write(" ", 1), 1);
  }
  std::vector<SStoredUploadItem> items(1);
  EXPECT_FALSE(CUploadListFile::Load(WListPath(), items));
  EXPECT_TRUE(items.empty());
  // Too large counts as unreadable and not as missing, so the list is not mistaken for one that
  // was never saved.
  EXPECT_EQ(CUploadListFile::Check(WListPath()), CUploadListFile::EFileState::Unreadable);
}

}  // namespace
