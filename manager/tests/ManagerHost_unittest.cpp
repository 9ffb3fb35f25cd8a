// The manager's host side: its sinks, the start delay and the status poll on manual timers,
// sign-in, sign-out, the web key and settings.
#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/LoginData.h"
#include "host/Settings.h"
#include "manager/tests/ManagerTestSupport.h"
#include "upload/UploadBandwidth.h"

namespace ManagerTest {
namespace {

// Checks how the manager answers its host: sinks, sign-in and sign-out, the web key, settings, and
// the timers behind the start delay, the status poll and the delayed save. Uploads run on a
// scripted model, and the timers are manual: a test fires them by interval and learns how many
// ran. To get waiting items, tests add files while the host is offline and go online afterwards,
// then look at which step starts them. Saving is checked by reading the list file of the account.
constexpr ULONG kAutoDelay = 50000;
// The poll's interval as long as the configuration names no other; the poll test below sets 700.
constexpr ULONG kPollInterval = 5000;

class HostSideTest : public ScriptedManagerTest {
 public:
  // Whether a timer of |ulInterval| runs (the queue's save timer may run beside it).
  bool Runs(ULONG ulInterval) const {
    const std::vector<ULONG> running = m_pTimers->RunningIntervals();
    return std::find(running.begin(), running.end(), ulInterval) != running.end();
  }
};

TEST_F(HostSideTest, SinksAreAdvisedWhileTheManagerLivesAndBalancedAfter) {
  for (const char* pszName :
       {"CUploadListManger::CTarvexUploadEvents", "CUploadListManger::CTarvexTimerEvent",
        "CUploadListManger::CTarvexCommandEvent", "CUploadListManger::CKestrinEvent"}) {
    // Advises less unadvises for the named sink: 1 while the manager lives, and 0 after it shows
    // that none was left behind.
    EXPECT_EQ(Host::AdviseBalance(W(pszName)), 1) << pszName;
  }
  EXPECT_EQ(Host::HubRegisteredSinkCount(), 1);
  DestroyManager();
  for (const char* pszName :
       {"CUploadListManger::CTarvexUploadEvents", "CUploadListManger::CTarvexTimerEvent",
        "CUploadListManger::CTarvexCommandEvent", "CUploadListManger::CKestrinEvent"}) {
    EXPECT_EQ(Host::AdviseBalance(W(pszName)), 0) << pszName;
  }
  EXPECT_EQ(Host::HubRegisteredSinkCount(), 0);
}

TEST_F(HostSideTest, WithoutHostComponentsTheQueueStillWorks) {
  DestroyManager();
  // Both scoped objects last to the end of the test, so the manager is created and also used
  // without the command hub and the settings component. It then falls back to three uploads at a
  // time and starts no delay timer.
  Host::CScopedNoCommandHub noHub;
  Host::CScopedComponentFactory noSettings(Host::kKestrinModule, Host::CLSID_TarvexSettings, {});
  Recreate();
  EXPECT_EQ(m_pManager->GetRunningLimit(), 3);
  EXPECT_TRUE(m_pTimers->RunningIntervals().empty());
  SignIn();
  AddBatch(Paths(4));
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED,
                                          UPLOAD_ITEM_STARTED, UPLOAD_ITEM_WAITING}));
}

TEST_F(HostSideTest, TheStartDelayStartsLoadedItemsOnceTheWebKeyIsThere) {
  // Items loaded at sign-in wait for the delay; the tick without a web key starts nothing.
  m_pManager->OnLoginStateChange(1);
  // Offline, the added files stay waiting instead of starting at once, which leaves them for the
  // delay and the web key to start.
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch(Paths(2));
  Host::CHostConfig::Instance().SetOnline(true);
  ASSERT_TRUE(Runs(kAutoDelay));
  EXPECT_EQ(m_pTimers->FireInterval(kAutoDelay), 1);
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING}));
  EXPECT_EQ(m_pTimers->FireInterval(kAutoDelay), 0);  // one shot
  // A start needs both the delay to have run out and the web key to be there. The delay is over by
  // now, so the key's arrival starts the items without another tick.
  m_spManager->OnGetWebKey();
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED}));
}

TEST_F(HostSideTest, WithinTheDelayTheWebKeyStartsNothingAndTheTickDoes) {
  m_spManager->OnLoginStateChange(1);
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch(Paths(2));
  Host::CHostConfig::Instance().SetOnline(true);
  // The reverse order of the test above: the key is there but the delay still runs, so it is the
  // tick that starts the items.
  m_spManager->OnGetWebKey();
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING, UPLOAD_ITEM_WAITING}));
  m_pTimers->FireInterval(kAutoDelay);
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_STARTED, UPLOAD_ITEM_STARTED}));
}

TEST_F(HostSideTest, WithAutoUploadOffNoDelayRunsAndNothingStartsByItself) {
  DestroyManager();
  // Changed between the two managers, since the delay timer would otherwise be running as soon as
  // the new one exists.
  Host::CHostConfig::Instance().SetConfigValue("Setup", "CheckAutoUpload", 0);
  Recreate();
  EXPECT_TRUE(m_pTimers->RunningIntervals().empty());
  m_spManager->OnLoginStateChange(1);
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch(Paths(1));
  Host::CHostConfig::Instance().SetOnline(true);
  m_spManager->OnGetWebKey();
  EXPECT_EQ(Statuses(), (std::vector<INT>{UPLOAD_ITEM_WAITING}));
}

TEST_F(HostSideTest, TheWebKeyRunsTheCheckAndBothDeferredRequestsOnce) {
  m_spManager->OnLoginStateChange(1);
  m_pManager->DeferRequests(true, true);
  m_spManager->OnGetWebKey();
  // The first key used up the deferred requests, so this one finds none and either list holds a
  // single request.
  m_spManager->OnGetWebKey();
  EXPECT_EQ(m_pManager->m_videoRequests, (std::vector<INT>{0}));
  EXPECT_EQ(m_pManager->m_albumRequests, (std::vector<INT>{0}));
}

TEST_F(HostSideTest, ThePollAsksForRunningAndReviewedVideosAndStopsWhenNoneIsLeft) {
  Host::CHostConfig::Instance().SetConfigValue("setup", "TIME_REQUESR_UPLOAD_VIDEOS_STATUS", 700);
  SignIn();
  AddBatch(Paths(3));
  EXPECT_TRUE(Runs(700));
  Item(0)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("a")));
  Item(2)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("c")));
  Item(2)->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_FAILED);  // failed: below 100
  CComPtr<IUploadList> spVideos = VideoList();
  for (const auto& [pszVid, nStatus] :
       std::vector<std::pair<const OLECHAR*, INT>>{{OLESTR("a"), UPLOAD_ITEM_IN_REVIEW},
                                                   {OLESTR("v"), UPLOAD_ITEM_NOT_EDITED},
                                                   {OLESTR("w"), UPLOAD_ITEM_HELD}}) {
    CComPtr<IDispatch> spDisp;
    spVideos->AddItemEx(CComBSTR(pszVid), spDisp.Receive());
    CComPtr<IUploadList> spVideo = ComQuery<IUploadList>(spDisp);
    spVideo->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(pszVid));
    spVideo->SetAttributeInt(CComBSTR(ItemAttr::kStatus), nStatus);
  }
  EXPECT_EQ(m_pTimers->FireInterval(700), 1);
  // The first a is the running item, the second the listed video under review: an id found in both
  // lists is sent twice. Item 1 has no vid yet, c has failed and v is merely uploaded, so they are
  // left out, while the held w is still asked for.
  EXPECT_EQ(m_pManager->m_statusRequests, (std::vector<Platform::WString>{W("a|a|w")}));

  spVideos->RemoveAll();
  for (const auto& spItem : Items()) spItem->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), nullptr);
  // With no vid left to ask about, this tick sends nothing and stops the timer.
  m_pTimers->FireInterval(700);
  EXPECT_EQ(m_pManager->m_statusRequests.size(), 1u);
  EXPECT_FALSE(Runs(700));
  // The next started upload starts the poll again.
  m_spManager->SwitchUploadFileStatus(Item(0), 0);
  AddBatch({W("/q/more")});
  ASSERT_EQ(Status(Item(3)), UPLOAD_ITEM_STARTED);
  EXPECT_TRUE(Runs(700));
}

TEST_F(HostSideTest, ALongPollListIsAskedForAHundredAtATimeInTurn) {
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch(Paths(250));
  for (std::size_t i = 0; i < 250; ++i) {
    // The vid is the item's index, so the ids in a request show which part of the list it covers.
    Item(i)->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(W(std::to_string(i))));
  }
  Host::CHostConfig::Instance().SetOnline(true);
  SignIn();                                // the check polls at once
  m_pTimers->FireInterval(kAutoDelay);     // starts uploads and so the poll timer
  m_pTimers->FireInterval(kPollInterval);  // two more requests
  m_pTimers->FireInterval(kPollInterval);
  ASSERT_EQ(m_pManager->m_statusRequests.size(), 3u);  // the first tick only starts
  std::vector<std::string> seen;
  for (const Platform::WString& request : m_pManager->m_statusRequests) {
    const std::string text = U(request);
    std::size_t nIds = 1;
    // The ids are joined by bars, so 99 bars make 100 ids.
    for (char c : text) nIds += c == '|' ? 1 : 0;
    EXPECT_EQ(nIds, 100u) << text.substr(0, 40);
    seen.push_back(text.substr(0, text.find('|')));
  }
  // 0..99, 100..199, then 200..249 and round again to 0..49.
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "100", "200"}));
  // The third request has 50 items left and fills up from the front, which puts 0 straight after
  // 249.
  EXPECT_NE(U(m_pManager->m_statusRequests[2]).find("|249|0|1|"), std::string::npos);
}

TEST_F(HostSideTest, SignOutSavesClearsEverythingAndStartsOver) {
  SignIn();
  AddBatch(Paths(2));
  // Held so that the new list can be compared with it; while it is referenced, its address cannot
  // be reused.
  CComPtr<IUploadList> spOldFiles = FileList();
  ClearEvents();
  ASSERT_EQ(m_spManager->OnLoginStateChange(0), S_OK);
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST,
                                             MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS,
                                             MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
                                             MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS}));
  for (std::size_t i = 1; i < m_spSink->events.size(); ++i) {
    EXPECT_EQ(m_spSink->events[i].args.at(0).lVal, LOAD_STATUS_REQUESTED);
  }
  EXPECT_EQ(m_pModel->m_nRemoveAll, 1);
  EXPECT_EQ(m_pManager->GetCurrentUploadCount(), 0);
  EXPECT_TRUE(m_pManager->GetUserIdText().empty());
  // The list has to be written before the tree is cleared, or an empty queue would be saved; the
  // two items loaded back below depend on it.
  EXPECT_TRUE(Platform::FileExists(ListFilePath()));

  // Every access goes through the root again: the cleared children are gone for good.
  SignIn();
  AddBatch({W("/q/after")});
  CComPtr<IUploadList> spNewFiles = FileList();
  EXPECT_FALSE(ComSameObject(spOldFiles, spNewFiles));
  INT nCount = 0;
  m_spManager->GetTotalUploadFileCount(&nCount);
  EXPECT_EQ(nCount, 3);  // two loaded back, one added
  CComPtr<IDispatch> spRoot;
  // Looks the file list up by name under the root and expects the object the manager itself hands
  // out, so no stale child is kept beside the tree.
  m_spManager->GetUploadRootList(spRoot.Receive());
  CComPtr<IDispatch> spChild;
  ComQuery<IUploadList>(spRoot)->GetUploadList(CComBSTR(kUploadFileListName), 0, spChild.Receive());
  EXPECT_TRUE(ComSameObject(spChild, spNewFiles));
}

TEST_F(HostSideTest, AnAccountOfThePzTypeGetsNoList) {
  // The login is read when the state changes, so it is set first. Without a user id there is no
  // list to load, and the sign-out below writes no file.
  Host::CHostConfig::Instance().SetLogin({kUin, "manager-key", "pz"});
  ClearEvents();
  m_spManager->OnLoginStateChange(1);
  EXPECT_TRUE(EventIds().empty());
  EXPECT_TRUE(m_pManager->GetUserIdText().empty());
  AddBatch(Paths(1));
  m_spManager->OnLoginStateChange(0);
  EXPECT_FALSE(Platform::FileExists(ListFilePath()));
}

TEST_F(HostSideTest, SigningInAsAnotherAccountSignsTheFirstOneOutFirst) {
  SignIn();
  AddBatch({W("/q/first-account")});
  // No sign-out is reported in between: the manager has to notice the new account by itself and
  // save the old queue under the old id before it takes the new one.
  Host::CHostConfig::Instance().SetLogin({kUin + 1, "other-key", ""});
  m_spManager->OnLoginStateChange(1);
  EXPECT_EQ(m_pManager->GetUserIdText(), W(std::to_string(kUin + 1)));
  EXPECT_TRUE(Items().empty());
  EXPECT_TRUE(Platform::FileExists(ListFilePath()));
  m_spManager->OnLoginStateChange(0);
  const Platform::WString other =
      W(m_strDir + "appdata/xml/0/KWUploadFile" + std::to_string(kUin + 1) + ".xml");
  ASSERT_TRUE(Platform::FileExists(other));
  // The path contains the account, so the two checks together show that the first queue went to
  // its own file and did not leak into the other.
  EXPECT_EQ(ReadFile(U(other)).find("first-account"), std::string::npos);
  EXPECT_NE(ReadFile(U(ListFilePath())).find("first-account"), std::string::npos);
}

TEST_F(HostSideTest, QueueChangesAreSavedSoonAfterwardsInOneWrite) {
  SignIn();
  AddBatch(Paths(3));
  // The batch itself is written at once (see the list file's tests); what follows is coalesced.
  ASSERT_TRUE(Platform::FileExists(ListFilePath()));
  m_spManager->SwitchUploadFileStatus(Item(0), 0);
  m_spManager->RemoveUploadFile(Item(2));
  m_pModel->Error(TaskId(1), OLESTR("1.100005"));
  // The removed file is still in the saved list, so none of the three changes was written at once;
  // the single tick below writes them together.
  EXPECT_NE(ReadFile(U(ListFilePath())).find("/q/f2"), std::string::npos);
  EXPECT_EQ(m_pTimers->FireInterval(2000), 1);
  ASSERT_TRUE(Platform::FileExists(ListFilePath()));
  EXPECT_EQ(ReadFile(U(ListFilePath())).find("/q/f2"), std::string::npos);
  EXPECT_NE(ReadFile(U(ListFilePath())).find("Status=\"2\""), std::string::npos);
  // With no change since the last write, the save timer does not run again.
  EXPECT_EQ(m_pTimers->FireInterval(2000), 0);
}

TEST_F(HostSideTest, TheRateCapSettingAppliesLiveAndUnsetLeavesTheCapAlone) {
  CUploadBandwidth& bucket = CUploadBandwidth::Instance();
  // Set before the manager is created: with the setting absent, creation must not touch the cap.
  // An explicit 0 is different from absent and sets the limit to 0, as the last step shows.
  bucket.SetLimit(12345);
  Recreate();
  EXPECT_EQ(bucket.GetLimit(), 12345u);
  Host::ChangeSetting("Setup", "MaxUploadKBps", 50);
  // The setting counts in units of 1024 bytes, so 50 becomes 51200.
  EXPECT_EQ(bucket.GetLimit(), 50u * 1024);
  Host::ChangeSetting("Setup", "MaxUploadKBps", 0);
  EXPECT_EQ(bucket.GetLimit(), 0u);
}

TEST_F(HostSideTest, WithoutAModelOrARootTheManagerStillExists) {
  DestroyManager();
  for (const SCreationFaults faults :
       {SCreationFaults{true, false}, SCreationFaults{false, true}}) {
    SCOPED_TRACE(faults.bNoModel ? "no model" : "no root");
    // Has to be in place before CreateInstance, because the faults act while the manager is being
    // built.
    NextCreationFaults() = faults;
    CComObject<CTestManager>* p = nullptr;
    ASSERT_EQ(CComObject<CTestManager>::CreateInstance(&p), S_OK);
    ASSERT_NE(p, nullptr);
    // CreateInstance hands out an object without a reference; this pointer takes the first one,
    // and clearing it at the end of the round destroys the manager.
    CComPtr<IUploadListManger> spManager = static_cast<IUploadListManger*>(p);
    // Nothing is queued without a model, and nothing breaks for want of one.
    EXPECT_EQ(spManager->AddUploadFile(CComBSTR(OLESTR("/q/f1")), 1),
              faults.bNoModel ? S_FALSE : S_OK);
    CComPtr<IDispatch> spFiles;
    EXPECT_EQ(spManager->GetUploadFileList(spFiles.Receive()), S_OK);
    // The getter succeeds either way, so both a null list and an empty one are accepted here.
    if (spFiles) {
      CComPtr<IUploadList> spList = ComQuery<IUploadList>(spFiles);
      LONG nCount = -1;
      ASSERT_TRUE(spList);
      spList->get_ChildCount(&nCount);
      EXPECT_EQ(nCount, 0);
    }
    INT nPages[3] = {0, 0, 0};
    EXPECT_EQ(spManager->GetVideoListPageInfo(&nPages[0], &nPages[1], &nPages[2]), S_OK);
    EXPECT_EQ(nPages[0], -1);
    spManager = nullptr;
  }
  NextCreationFaults() = {};
  EXPECT_EQ(Host::AdviseBalance(W("CUploadListManger::CTarvexUploadEvents")), 0);
}

TEST_F(HostSideTest, ReleasingTheManagerCutsItsTree) {
  AddBatch(Paths(2));
  // Both are held beyond the manager's life. Its destruction has to empty the list and cut the
  // item's parent link, so that an outside reference neither keeps the tree together nor leads
  // back into it.
  CComPtr<IUploadList> spItem = Item(0);
  CComPtr<IUploadList> spFiles = FileList();
  DestroyManager();
  CComPtr<IDispatch> spParent;
  EXPECT_EQ(spItem->get_Parent(spParent.Receive()), S_FALSE);
  LONG nCount = -1;
  spFiles->get_ChildCount(&nCount);
  EXPECT_EQ(nCount, 0);
}

}  // namespace
}  // namespace ManagerTest
