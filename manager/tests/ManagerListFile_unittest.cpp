// The account's persisted list through the manager: what a save writes, what sign-in loads back,
// and files that are unreadable, unwritable or describe files changed since.
#include "manager/tests/ManagerTestSupport.h"
#include "platform/File.h"

namespace ManagerTest {
namespace {

// Fixture for the list file. The tests put a file on disk or let a save write one, then let
// sign-in read it; the path is built from the folder 0 and the account number kUin.
class ListFileTest : public ScriptedManagerTest {
 public:
  // Hands login state 1 straight to the manager, which makes it load the list file if its own list
  // is still empty.
  void SignInWithoutKey() { ASSERT_EQ(m_spManager->OnLoginStateChange(1), S_OK); }
  std::string FileText() const { return ReadFile(U(ListFilePath())); }
  // Writes to the path that ListFilePath() names, so the two must stay in step. The folder is
  // created first because no save may have run yet to make it.
  void WriteListFile(const std::string& strText) {
    const Platform::WString folder = W(m_strDir + "appdata/xml/0");
    ASSERT_TRUE(Platform::CreateDirectories(folder));
    WriteFile("appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml", strText);
  }
  // Finds set-aside copies by the ".bad." in their names. It returns bare names, so a caller has
  // to put the folder in front again before reading one.
  std::vector<std::string> AsideFiles() const {
    std::vector<std::string> out;
    for (const Platform::WString& name : Platform::ListDirectory(W(m_strDir + "appdata/xml/0"))) {
      if (U(name).find(".bad.") != std::string::npos) out.push_back(U(name));
    }
    return out;
  }
};

TEST_F(ListFileTest, SaveWritesEveryItemAndSignInBringsThemBack) {
  SignInWithoutKey();
  // Offline, the three added items stay waiting, so the statuses written by hand below are what
  // the save sees.
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W("/q/failed"), W("/q/transfer"), W("/q/done")});
  Item(0)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 2);
  Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kErrorCode), CComBSTR(OLESTR("3.100012")));
  Item(1)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 105);
  Item(1)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid-1")));
  Item(1)->SetAttributeBSTR(CComBSTR(ItemAttr::kCheckKey), CComBSTR(OLESTR("key-1")));
  Item(1)->SetAttributeInt(CComBSTR(ItemAttr::kServerPort), 9000);
  Item(2)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 302);
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);

  const std::string text = FileText();
  // rfind with position 0 can match only at the very start, so the result is 0 exactly when the
  // text begins with the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", 0), 0u) << text;
  EXPECT_NE(text.find("<tarvex name=\"\" version=\"110\">"), std::string::npos);
  EXPECT_NE(text.find("ErrorCode=\"3.100012\""), std::string::npos);
  // The first and the last occurrence being the same place means there is just one.
  EXPECT_EQ(text.find("ErrorCode"), text.rfind("ErrorCode"));  // only on the failed item
  // Comparing positions pins the order of attributes within an item: Vid before ServerPort, and
  // Status before FilePath.
  EXPECT_LT(text.find("Vid=\"vid-1\""), text.find("ServerPort=\"9000\""));
  EXPECT_LT(text.find("Status=\"105\""), text.find("FilePath=\"/q/transfer\""));

  // A new manager starts with an empty list, so whatever it shows after sign-in was read from the
  // file.
  Recreate();
  Host::CHostConfig::Instance().SetOnline(false);
  ClearEvents();
  SignInWithoutKey();
  // Loading three items fires one list update, not one event per item.
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{EV_UPDATE_LIST}));
  ASSERT_EQ(Items().size(), 3u);
  // 2 and 302 are kept as saved, while the interrupted 105 comes back as 100, waiting to be
  // started again.
  EXPECT_EQ(Statuses(), (std::vector<INT>{2, 100, 302}));
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("3.100012"));
  EXPECT_EQ(Int(Item(1), ItemAttr::kPaused), 0);
  EXPECT_EQ(Text(Item(1), ItemAttr::kVid), W("vid-1"));
  EXPECT_EQ(Text(Item(1), ItemAttr::kCheckKey), W("key-1"));
  EXPECT_EQ(Int(Item(1), ItemAttr::kServerPort), 9000);

  // The unfinished one uploads on the next queue start, with what it had learned.
  Host::CHostConfig::Instance().SetOnline(true);
  m_spManager->StartAllCheckedUploadFile();
  EXPECT_EQ(Statuses(), (std::vector<INT>{2, 101, 302}));
  // The failed and the finished item are not started, so there is one preset. Index 2 of its texts
  // is the Vid, after Sha1 and Md5.
  ASSERT_EQ(m_pModel->m_presets.size(), 1u);
  EXPECT_EQ(m_pModel->m_presets[0].texts[2], W("vid-1"));
  EXPECT_EQ(m_pModel->m_presets[0].nPort, 9000);
}

TEST_F(ListFileTest, WithAutoUploadOffUnfinishedItemsComeBackPaused) {
  // Six items of which four load. The wide status is 2^32 + 200, so cutting it to 32 bits would
  // wrongly give 200. The second "/q/a" is dropped and the first one stands; otherwise a 302 would
  // show in first place.
  WriteListFile(
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<tarvex><list>"
      "<item Status=\"105\" FilePath=\"/q/a\"/><item FilePath=\"/q/no-status\"/>"
      "<item Status=\"4294967496\" FilePath=\"/q/wide\"/><item Status=\"302\" "
      "FilePath=\"/q/done\"/>"
      "<item Status=\"302\" FilePath=\"/q/a\"/><item Status=\"300\" FilePath=\"\"/>"
      "</list></tarvex>");
  // Set before the sign-in, since it decides there whether unfinished items come back paused.
  Host::CHostConfig::Instance().SetConfigValue("Setup", "CheckAutoUpload", 0);
  Recreate();
  SignIn();
  // A status beyond 32 bits is no status; a duplicate or empty path loads nothing.
  EXPECT_EQ(Statuses(), (std::vector<INT>{100, 100, 100, 302}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Int(Item(i), ItemAttr::kPaused), 1) << i;
  EXPECT_EQ(Int(Item(3), ItemAttr::kPaused), 0);
  // The host is not set offline here, so a start made in spite of the pause would show up.
  EXPECT_TRUE(m_pModel->m_started.empty());
}

TEST_F(ListFileTest, ItemsInMemoryAreNeverMixedWithTheFile) {
  WriteListFile("<tarvex><list><item Status=\"302\" FilePath=\"/q/stored\"/></list></tarvex>");
  Host::CHostConfig::Instance().SetOnline(false);
  // Added before sign-in on purpose: a list that already holds an item makes the load skip the
  // file, so "/q/stored" must not appear.
  AddBatch({W("/q/in-memory")});
  SignInWithoutKey();
  ASSERT_EQ(Items().size(), 1u);
  EXPECT_EQ(Text(Item(0), ItemAttr::kFilePath), W("/q/in-memory"));
}

// A save with no account signed in reports S_OK and does nothing. Checking the xml folder shows
// that not even the path to a file was created.
TEST_F(ListFileTest, WithoutAnAccountNothingIsWritten) {
  AddBatch({W("/q/x")});
  EXPECT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  EXPECT_FALSE(Platform::DirectoryExists(W(m_strDir + "appdata/xml")));
}

TEST_F(ListFileTest, AnUnreadableFileIsKeptAsideBeforeASaveReplacesIt) {
  // The first three files are read at sign-in and refused. With bItemsBeforeSignIn the load is
  // skipped, so the file was never read, and a save must still not destroy it. The truncated text
  // holds one complete item, yet nothing of it is loaded.
  const struct {
    const char* pszName;
    const char* pszText;
    bool bItemsBeforeSignIn;
  } kCases[] = {
      {"not_xml", "this is not a list", false},
      {"truncated", "<tarvex><list><item FilePath=\"/q/a\"/>", false},
      {"no_list", "<tarvex><other/></tarvex>", false},
      {"skipped_load", "<tarvex><list><item", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Recreate();
    // Clears the previous case's set-aside copy, which would otherwise be counted in this one.
    Platform::RemoveDirectoryTree(W(m_strDir + "appdata/xml"));
    WriteListFile(c.pszText);
    Host::CHostConfig::Instance().SetOnline(false);
    if (c.bItemsBeforeSignIn) AddBatch({W("/q/before")});
    SignInWithoutKey();
    if (!c.bItemsBeforeSignIn) {
      EXPECT_TRUE(Items().empty());
    }
    AddBatch({W("/q/new")});
    ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
    const std::vector<std::string> aside = AsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The copy must hold the old text unchanged, while the new list goes to the usual name.
    EXPECT_EQ(ReadFile(m_strDir + "appdata/xml/0/" + aside[0]), c.pszText);
    EXPECT_NE(FileText().find("/q/new"), std::string::npos);
    // The new file is this manager's own: the next save just replaces it.
    ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
    EXPECT_EQ(AsideFiles().size(), 1u);
  }
}

TEST_F(ListFileTest, ASaveThatCannotWriteFailsAndLeavesWhatIsThere) {
  ASSERT_TRUE(Platform::CreateDirectories(ListFilePath()));  // a folder where the file goes
  SignInWithoutKey();
  AddBatch({W("/q/x")});
  // Unlike a save without an account, a save that was due but could not be written is an error to
  // the caller.
  EXPECT_EQ(m_spManager->SaveUploadFileList(), E_FAIL);
  EXPECT_TRUE(Platform::DirectoryExists(ListFilePath()));
}

// Uses real files, because the load compares each one with what was saved about it. An item whose
// file differs stays in the list but loses the values learned from the old content.
TEST_F(ListFileTest, AFileChangedSinceItWasQueuedDropsItsUploadInfo) {
  const std::string strChanged = WriteFile("changed.bin", "first content");
  const std::string strSame = WriteFile("same.bin", "kept content");
  SignInWithoutKey();
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W(strChanged), W(strSame)});
  for (std::size_t i = 0; i < 2; ++i) {
    Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid")));
    Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kMd5), CComBSTR(OLESTR("md5")));
    Item(i)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 105);
  }
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  // Written after the save and before the next sign-in. The text grows from 13 to 24 characters,
  // so the size differs too and the test does not hang on the resolution of file times.
  WriteFile("changed.bin", "other and longer content");
  Recreate();
  Host::CHostConfig::Instance().SetOnline(false);
  SignInWithoutKey();
  ASSERT_EQ(Items().size(), 2u);
  EXPECT_EQ(Text(Item(0), ItemAttr::kVid), W(""));
  EXPECT_EQ(Text(Item(0), ItemAttr::kMd5), W(""));
  EXPECT_EQ(Text(Item(1), ItemAttr::kVid), W("vid"));
  EXPECT_EQ(Text(Item(1), ItemAttr::kMd5), W("md5"));
}

}  // namespace
}  // namespace ManagerTest
