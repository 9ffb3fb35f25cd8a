// The account's persisted list through the manager: what a save writes, what sign-in loads back,
// and files that are unreadable, unwritable or describe files changed since.
#include "manager/tests/ManagerTestSupport.h"
#include "platform/File.h"

namespace ManagerTest {
namespace {

// The tests share one cycle: items are added or a file is put in place, the manager saves or is
// recreated, and signing in loads the account's file. Recreate stands for a restart of the
// program, so whatever is seen after it and a sign-in has come through the file. The helpers reach
// the file directly, which lets a test compare the text on disk with the items in memory.
class ListFileTest : public ScriptedManagerTest {
 public:
  // ASSERT_EQ leaves just this helper when it fails, so the calling test records the failure but
  // runs on.
  void SignInWithoutKey() { ASSERT_EQ(m_spManager->OnLoginStateChange(1), S_OK); }
  std::string FileText() const { return ReadFile(U(ListFilePath())); }
  // The folder and file name are spelled out here and must agree with ListFilePath, or sign-in
  // would not find the text. Call it before signing in, since that is when the file is loaded.
  void WriteListFile(const std::string& strText) {
    const Platform::WString folder = W(m_strDir + "appdata/xml/0");
    ASSERT_TRUE(Platform::CreateDirectories(folder));
    WriteFile("appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml", strText);
  }
  // Files set aside are recognised by ".bad." in their name. The order is that of the directory
  // listing, so callers should not rely on it when there are several.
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
  // Offline, the items are not started, so the statuses set by hand below are what the save sees.
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W("/q/failed"), W("/q/transfer"), W("/q/done")});
  // The three items stand for the three fates of a stored status: a failure is kept with its code,
  // an unfinished transfer goes back to waiting, and a finished upload stays finished.
  Item(0)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_FAILED);
  Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kErrorCode), CComBSTR(OLESTR("3.100012")));
  Item(1)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_TRANSFERRING);
  Item(1)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid-1")));
  Item(1)->SetAttributeBSTR(CComBSTR(ItemAttr::kCheckKey), CComBSTR(OLESTR("key-1")));
  Item(1)->SetAttributeInt(CComBSTR(ItemAttr::kServerPort), 9000);
  Item(2)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_NOT_EDITED);
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);

  const std::string text = FileText();
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>", 0), 0u) << text;
  EXPECT_NE(text.find("<tarvex name=\"\" version=\"110\">"), std::string::npos);
  EXPECT_NE(text.find("ErrorCode=\"3.100012\""), std::string::npos);
  // The first and last occurrence are the same one. The line before has already shown that there
  // is one, so this cannot pass because both searches found nothing.
  EXPECT_EQ(text.find("ErrorCode"), text.rfind("ErrorCode"));  // only on the failed item
  // The order of attributes within an item is part of the format: the vid stands before the port,
  // and the status before the path.
  EXPECT_LT(text.find("Vid=\"vid-1\""), text.find("ServerPort=\"9000\""));
  EXPECT_LT(text.find("Status=\"105\""), text.find("FilePath=\"/q/transfer\""));

  Recreate();
  Host::CHostConfig::Instance().SetOnline(false);
  ClearEvents();
  SignInWithoutKey();
  // Loading three items is announced with a single list update and not with one event per item.
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST}));
  ASSERT_EQ(Items().size(), 3u);
  // TRANSFERRING was saved as 105 but loads as WAITING, because no task of the new manager is
  // carrying that transfer.
  EXPECT_EQ(Statuses(),
            (std::vector<INT>{UPLOAD_ITEM_FAILED, UPLOAD_ITEM_WAITING, UPLOAD_ITEM_NOT_EDITED}));
  EXPECT_EQ(Text(Item(0), ItemAttr::kErrorCode), W("3.100012"));
  EXPECT_EQ(Int(Item(1), ItemAttr::kPaused), 0);
  EXPECT_EQ(Text(Item(1), ItemAttr::kVid), W("vid-1"));
  EXPECT_EQ(Text(Item(1), ItemAttr::kCheckKey), W("key-1"));
  EXPECT_EQ(Int(Item(1), ItemAttr::kServerPort), 9000);

  // The unfinished one uploads on the next queue start, with what it had learned.
  Host::CHostConfig::Instance().SetOnline(true);
  m_spManager->StartAllCheckedUploadFile();
  EXPECT_EQ(Statuses(),
            (std::vector<INT>{UPLOAD_ITEM_FAILED, UPLOAD_ITEM_STARTED, UPLOAD_ITEM_NOT_EDITED}));
  // One preset means one task was prepared: the failed item and the finished one are not picked up
  // by the queue start.
  ASSERT_EQ(m_pModel->m_presets.size(), 1u);
  // In a preset, text 2 is the vid. The stored vid and port reach the task, so the upload can go
  // on from what was known before the restart.
  EXPECT_EQ(m_pModel->m_presets[0].texts[2], W("vid-1"));
  EXPECT_EQ(m_pModel->m_presets[0].nPort, 9000);
}

TEST_F(ListFileTest, WithAutoUploadOffUnfinishedItemsComeBackPaused) {
  // Six items are written and four are loaded. 4294967496 is 2^32 + 200, so cutting it to 32 bits
  // would pass it off as 200; it must count as missing, like the absent status of /q/no-status.
  // The second /q/a is dropped although its status differs, so the first entry for a path wins.
  WriteListFile(
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<tarvex><list>"
      "<item Status=\"105\" FilePath=\"/q/a\"/><item FilePath=\"/q/no-status\"/>"
      "<item Status=\"4294967496\" FilePath=\"/q/wide\"/><item Status=\"302\" "
      "FilePath=\"/q/done\"/>"
      "<item Status=\"302\" FilePath=\"/q/a\"/><item Status=\"300\" FilePath=\"\"/>"
      "</list></tarvex>");
  // The setting has to be in place before the sign-in that loads the list, since it decides
  // whether the loaded items are paused.
  Host::CHostConfig::Instance().SetConfigValue("Setup", "CheckAutoUpload", 0);
  Recreate();
  SignIn();
  // A status beyond 32 bits is no status; a duplicate or empty path loads nothing.
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING,
                                          UPLOAD_ITEM_WAITING, UPLOAD_ITEM_NOT_EDITED}));
  // Just the three unfinished items are paused. The finished one has nothing left to hold back and
  // keeps 0.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Int(Item(i), ItemAttr::kPaused), 1) << i;
  EXPECT_EQ(Int(Item(3), ItemAttr::kPaused), 0);
  EXPECT_TRUE(m_pModel->m_started.empty());
}

TEST_F(ListFileTest, ItemsAddedBeforeSignInAreMergedWithTheAccountsFile) {
  WriteListFile(
      "<tarvex><list><item Status=\"302\" Vid=\"v-stored\" FilePath=\"/q/stored\"/>"
      "<item Status=\"105\" Vid=\"v-both\" FilePath=\"/q/both\"/>"
      "<item Status=\"2\" ErrorCode=\"1.100005\" FilePath=\"/q/failed\"/></list></tarvex>");
  Host::CHostConfig::Instance().SetOnline(false);
  // /q/both is in memory and in the file, with a vid only in the file, which makes it visible
  // which side wins.
  AddBatch({W("/q/in-memory"), W("/q/both")});
  SignInWithoutKey();
  // What was added stays as it is; the account's items follow, one item per path.
  std::vector<Platform::WString> paths;
  for (const auto& spItem : Items()) paths.push_back(Text(spItem, ItemAttr::kFilePath));
  EXPECT_EQ(paths, (std::vector<Platform::WString>{W("/q/in-memory"), W("/q/both"), W("/q/stored"),
                                                   W("/q/failed")}));
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING,
                                          UPLOAD_ITEM_NOT_EDITED, UPLOAD_ITEM_FAILED}));
  // The item in memory wins as a whole: it does not take over "v-both" from the stored entry with
  // the same path.
  EXPECT_EQ(Text(Item(1), ItemAttr::kVid), W(""));
  EXPECT_EQ(Text(Item(2), ItemAttr::kVid), W("v-stored"));
  EXPECT_EQ(Text(Item(3), ItemAttr::kErrorCode), W("1.100005"));
  // The merged list is written at once: the file never lacks either side.
  const std::string text = FileText();
  for (const char* psz : {"/q/in-memory", "/q/both", "/q/stored", "/q/failed", "v-stored"}) {
    EXPECT_NE(text.find(psz), std::string::npos) << psz << "\n" << text;
  }

  // Signing in again to the same account does not bring back what was removed since.
  ASSERT_EQ(m_spManager->RemoveUploadFile(Item(2)), S_OK);
  SignInWithoutKey();
  EXPECT_EQ(Items().size(), 3u);
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  EXPECT_EQ(FileText().find("/q/stored"), std::string::npos);
}

// A missing file cannot be compared with what was queued, so the decision about its upload info is
// put off until it is back. Dropping the info at load would lose a resumable upload whenever a
// drive is not connected.
TEST_F(ListFileTest, AFileMissingAtSignInKeepsItsUploadInfoAndIsCheckedWhenItIsBack) {
  const struct {
    const char* pszName;
    const char* pszReturns;  // the content the file comes back with
    bool bInfoKept;
  } kCases[] = {
      {"returns_unchanged", "kept content", true},
      {"returns_changed", "other and longer content", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // Each case starts with a new manager and no stored list, so nothing from the case before is
    // loaded at sign-in.
    Recreate();
    Platform::RemoveDirectoryTree(W(m_strDir + "appdata/xml"));
    const std::string strFile = WriteFile("drive.bin", "kept content");
    SignInWithoutKey();
    Host::CHostConfig::Instance().SetOnline(false);
    AddBatch({W(strFile)});
    Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid")));
    Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kMd5), CComBSTR(OLESTR("md5")));
    Item(0)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_TRANSFERRING);
    ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
    // Loaded back it waits (100); everything else is kept as it was.
    std::string strSaved = FileText();
    const std::size_t nStatus = strSaved.find("Status=\"105\"");
    ASSERT_NE(nStatus, std::string::npos);
    // Status="105" is 12 characters long and so is its replacement. This gives the exact text
    // expected from later saves, with the status as the one difference.
    strSaved.replace(nStatus, 12, "Status=\"100\"");
    // The file is renamed and not deleted, so it can return with the same content and the same
    // modification time.
    ASSERT_TRUE(Platform::RenameFile(W(strFile), W(strFile + ".away")));

    // Two runs while the drive is away: the info and the stamps survive both.
    for (int nRun = 0; nRun < 2; ++nRun) {
      Recreate();
      Host::CHostConfig::Instance().SetOnline(false);
      SignInWithoutKey();
      ASSERT_EQ(Items().size(), 1u);
      EXPECT_EQ(Text(Item(0), ItemAttr::kVid), W("vid"));
      EXPECT_EQ(Text(Item(0), ItemAttr::kMd5), W("md5"));
      ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
      // The whole text is compared, so any stamp or attribute lost while the file was away would
      // show. The second run starts from the file the first one wrote, which proves that such a
      // save loses nothing either.
      EXPECT_EQ(FileText(), strSaved);
    }

    ASSERT_TRUE(Platform::RenameFile(W(strFile + ".away"), W(strFile)));
    // The new content is 24 bytes against 12, so the change shows in the size and does not depend
    // on how fine the file times are.
    if (!c.bInfoKept) WriteFile("drive.bin", c.pszReturns);
    Host::CHostConfig::Instance().SetOnline(true);
    m_spManager->StartAllCheckedUploadFile();
    ASSERT_EQ(m_pModel->m_presets.size(), 1u);
    // The check has taken place by the time the task is prepared: text 2 (the vid) and text 1 (the
    // MD5) are both handed over or both empty.
    EXPECT_EQ(m_pModel->m_presets[0].texts[2], W(c.bInfoKept ? "vid" : ""));
    EXPECT_EQ(m_pModel->m_presets[0].texts[1], W(c.bInfoKept ? "md5" : ""));
  }
}

TEST_F(ListFileTest, APathThatIsNotUtf8ComesBackExactly) {
  // A Linux name with bytes that are not UTF-8, and a Windows name with a lone surrogate.
  const Platform::WString strBytes = Platform::PathBytesToUtf16("/q/caf\xE9 \xFF.mp4");
  Platform::WString strSurrogate = W("/q/x");
  // The high surrogate is appended as a code unit because it has no UTF-8 form that could be
  // written in the literal.
  strSurrogate += static_cast<OLECHAR>(0xD800);
  const Platform::WString strPlain = W("/q/caf\xC3\xA9.mp4");
  SignInWithoutKey();
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({strBytes, strSurrogate, strPlain});
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  // Readers of the file still find a UTF-8 path there.
  EXPECT_NE(FileText().find("FilePath=\"/q/caf\xEF\xBF\xBD \xEF\xBF\xBD.mp4\""), std::string::npos)
      << FileText();

  Recreate();
  Host::CHostConfig::Instance().SetOnline(false);
  SignInWithoutKey();
  std::vector<Platform::WString> paths;
  for (const auto& spItem : Items()) paths.push_back(Text(spItem, ItemAttr::kFilePath));
  EXPECT_EQ(paths, (std::vector<Platform::WString>{strBytes, strSurrogate, strPlain}));
  // The last step goes back to bytes, since those are what opens the file on Linux.
  EXPECT_EQ(Platform::Utf16ToPathBytes(paths[0]), "/q/caf\xE9 \xFF.mp4");
}

// All three names look the same once written as UTF-8. Comparing by that shown form would take
// them for duplicates and silently drop two uploads.
TEST_F(ListFileTest, NamesThatDifferOnlyWhereTheyAreNotUtf8AreTwoItems) {
  const Platform::WString strLatin1 = Platform::PathBytesToUtf16("/q/caf\xE9.mp4");
  const Platform::WString strStray = Platform::PathBytesToUtf16("/q/caf\xFF.mp4");
  const Platform::WString strShown = W("/q/caf\xEF\xBF\xBD.mp4");  // both as UTF-8 shows them
  SignInWithoutKey();
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({strLatin1, strStray, strShown});
  std::vector<Platform::WString> paths;
  for (const auto& spItem : Items()) paths.push_back(Text(spItem, ItemAttr::kFilePath));
  EXPECT_EQ(paths, (std::vector<Platform::WString>{strLatin1, strStray, strShown}));
  // The item ids have to be made from the exact path as well, or two different files would share
  // one id.
  EXPECT_NE(CUploadListManger::MakeUploadItemId(strLatin1),
            CUploadListManger::MakeUploadItemId(strStray));

  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  Recreate();
  Host::CHostConfig::Instance().SetOnline(false);
  SignInWithoutKey();
  paths.clear();
  for (const auto& spItem : Items()) paths.push_back(Text(spItem, ItemAttr::kFilePath));
  // The duplicate check at load must also use the exact paths, because the three FilePath texts in
  // the file are equal.
  EXPECT_EQ(paths, (std::vector<Platform::WString>{strLatin1, strStray, strShown}));
}

TEST_F(ListFileTest, ABatchIsWrittenBeforeAnyOfItStarts) {
  SignIn();
  AddBatch(Paths(3));
  // Written at the batch's end, before the starts that followed it set 101.
  EXPECT_EQ(Statuses(),
            (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED}));
  const std::string text = FileText();
  for (const char* psz : {"/q/f0", "/q/f1", "/q/f2"}) {
    EXPECT_NE(text.find(psz), std::string::npos) << psz;
  }
  EXPECT_EQ(text.find("Status=\"101\""), std::string::npos) << text;
  // The starts are changes of their own, coalesced into a later write that keeps every item.
  EXPECT_LE(m_pTimers->FireInterval(2000), 1);
  const std::string later = FileText();
  for (const char* psz : {"/q/f0", "/q/f1", "/q/f2"}) {
    EXPECT_NE(later.find(psz), std::string::npos) << psz;
  }
}

TEST_F(ListFileTest, ADigestRefusalDropsTheStoredDigestsSoTheRetryDigestsAfresh) {
  // 3.30011 is the one code here that says the digests were refused. Its neighbour 3.30010 and a
  // lost connection keep them, since digesting a large file again for nothing would be costly.
  const struct {
    const char* pszName;
    const OLECHAR* pszCode;
    bool bDropped;
  } kCases[] = {
      {"digest_refused", OLESTR("3.30011"), true},
      {"connection_lost", OLESTR("1.100007"), false},
      {"other_server_result", OLESTR("3.30010"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Recreate();
    Platform::RemoveDirectoryTree(W(m_strDir + "appdata/xml"));
    SignIn();
    AddBatch({W("/q/replaced")});
    // The id is taken now because the retry may give the item another task, and the check on
    // removed tasks needs the old one.
    const LONG nTask = TaskId(0);
    RunToTransfer(0);
    // The whole upload info is filled with "old" so that stale values are easy to spot. The
    // digests and the check key are the ones compared after the error.
    for (const OLECHAR* pszName : {ItemAttr::kMd5, ItemAttr::kSha1, ItemAttr::kVid,
                                   ItemAttr::kCheckKey, ItemAttr::kServerName, ItemAttr::kFid}) {
      Item(0)->SetAttributeBSTR(CComBSTR(pszName), CComBSTR(OLESTR("old")));
    }
    Item(0)->SetAttributeInt(CComBSTR(ItemAttr::kServerPort), 9000);
    m_pModel->Error(nTask, c.pszCode);
    ASSERT_EQ(Status(Item(0)), UPLOAD_ITEM_FAILED);
    EXPECT_EQ(Text(Item(0), ItemAttr::kMd5), W(c.bDropped ? "" : "old"));
    EXPECT_EQ(Text(Item(0), ItemAttr::kSha1), W(c.bDropped ? "" : "old"));
    EXPECT_EQ(Text(Item(0), ItemAttr::kCheckKey), W(c.bDropped ? "" : "old"));
    // The changed item reaches the file with the 2000 ms timer, so that has to fire before the
    // text is read.
    m_pTimers->FireInterval(2000);
    EXPECT_EQ(FileText().find("Md5=\"old\"") == std::string::npos, c.bDropped) << FileText();

    // The retry hands the task nothing stale, and the model's task that kept the old digests
    // is replaced by a fresh one.
    m_pModel->m_presets.clear();
    ASSERT_EQ(m_spManager->RetryUploadFileItem(Item(0)), S_OK);
    ASSERT_EQ(m_pModel->m_presets.size(), 1u);
    EXPECT_EQ(m_pModel->m_presets[0].texts[1], W(c.bDropped ? "" : "old"));
    // After a refusal the old task must be removed exactly once. In the other cases it is kept,
    // because its digests still hold.
    EXPECT_EQ(m_pModel->Count(m_pModel->m_removed, nTask), c.bDropped ? 1 : 0);
  }
}
TEST_F(ListFileTest, WithoutAnAccountNothingIsWritten) {
  AddBatch({W("/q/x")});
  // With no account there is no file to save to. This counts as success and does not even create
  // the folder.
  EXPECT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  EXPECT_FALSE(Platform::DirectoryExists(W(m_strDir + "appdata/xml")));
}

TEST_F(ListFileTest, AnUnreadableFileIsKeptAsideBeforeASaveReplacesIt) {
  // The rows cover text that is no XML, XML cut off after a complete item, well-formed XML without
  // a list, and a broken file met when items already exist before sign-in. In each case the old
  // text may be the user's one copy of the list, so a save must not simply overwrite it.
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
    Platform::RemoveDirectoryTree(W(m_strDir + "appdata/xml"));
    WriteListFile(c.pszText);
    Host::CHostConfig::Instance().SetOnline(false);
    if (c.bItemsBeforeSignIn) AddBatch({W("/q/before")});
    SignInWithoutKey();
    if (!c.bItemsBeforeSignIn) {
      // Nothing is taken from a broken file, not even the complete item in the truncated one.
      EXPECT_TRUE(Items().empty());
    }
    AddBatch({W("/q/new")});
    ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
    const std::vector<std::string> aside = AsideFiles();
    ASSERT_EQ(aside.size(), 1u);
    // The file set aside holds the original text unchanged, so it can still be recovered by hand.
    EXPECT_EQ(ReadFile(m_strDir + "appdata/xml/0/" + aside[0]), c.pszText);
    EXPECT_NE(FileText().find("/q/new"), std::string::npos);
    // The new file is this manager's own: the next save just replaces it.
    ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
    EXPECT_EQ(AsideFiles().size(), 1u);
  }
}

TEST_F(ListFileTest, ASaveThatCannotWriteFailsAndLeavesWhatIsThere) {
  // A folder of the same name makes the final write impossible whatever the user's rights are,
  // which would not be true of a read-only file.
  ASSERT_TRUE(Platform::CreateDirectories(ListFilePath()));  // a folder where the file goes
  SignInWithoutKey();
  AddBatch({W("/q/x")});
  // The failure is reported to the caller, and what stood at the path is not removed to make room.
  EXPECT_EQ(m_spManager->SaveUploadFileList(), E_FAIL);
  EXPECT_TRUE(Platform::DirectoryExists(ListFilePath()));
}

// Here the files are present at sign-in, so the comparison is made during the load and not at a
// later start. The unchanged second file shows that the info is dropped per item.
TEST_F(ListFileTest, AFileChangedSinceItWasQueuedDropsItsUploadInfo) {
  const std::string strChanged = WriteFile("changed.bin", "first content");
  const std::string strSame = WriteFile("same.bin", "kept content");
  SignInWithoutKey();
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W(strChanged), W(strSame)});
  for (std::size_t i = 0; i < 2; ++i) {
    Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("vid")));
    Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kMd5), CComBSTR(OLESTR("md5")));
    Item(i)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_TRANSFERRING);
  }
  ASSERT_EQ(m_spManager->SaveUploadFileList(), S_OK);
  // The new content is longer, 24 bytes against 13, so the size alone gives the change away.
  WriteFile("changed.bin", "other and longer content");
  Recreate();
  Host::CHostConfig::Instance().SetOnline(false);
  SignInWithoutKey();
  ASSERT_EQ(Items().size(), 2u);
  // The item itself stays in the list and can be uploaded again. What goes is the vid and the
  // digest that described the old content.
  EXPECT_EQ(Text(Item(0), ItemAttr::kVid), W(""));
  EXPECT_EQ(Text(Item(0), ItemAttr::kMd5), W(""));
  EXPECT_EQ(Text(Item(1), ItemAttr::kVid), W("vid"));
  EXPECT_EQ(Text(Item(1), ItemAttr::kMd5), W("md5"));
}

}  // namespace
}  // namespace ManagerTest
