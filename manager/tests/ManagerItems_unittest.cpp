// Item accessors and progress queries, review verdicts and service statuses, usage reports.
#include "host/ComponentTable.h"
#include "host/NoRealStat.h"
#include "manager/tests/ManagerTestSupport.h"

namespace ManagerTest {
namespace {

using ItemsTest = ScriptedManagerTest;

using TextGetter = HRESULT (STDMETHODCALLTYPE IUploadListManger::*)(IUploadList*, BSTR*);
using IntGetter = HRESULT (STDMETHODCALLTYPE IUploadListManger::*)(IUploadList*, INT*);

// Every row runs the same four checks on one shared item through a member pointer: a stored value
// comes back, a null item gives the row's own answer, a null out pointer is refused, and a cleared
// attribute reads as an empty success. A new text getter needs one more row here, with its
// null-item answer chosen deliberately.
TEST_F(ItemsTest, TextGettersReadTheirAttributeAndAnswerNullsAsTheirKindSays) {
  struct SCase {
    const char* pszName;
    TextGetter pfn;
    const OLECHAR* pszAttr;
    // Most rows expect E_POINTER, but the picture URLs, the share nick and the album date expect
    // S_OK. Callers can see this difference, so the getters cannot be folded into one null check
    // without keeping it.
    HRESULT hrNullItem;  // the answer for a null item
  };
  const SCase kCases[] = {
      {"GetUploadFilePath", &IUploadListManger::GetUploadFilePath, ItemAttr::kFilePath, E_POINTER},
      {"GetUploadFileErrorCode", &IUploadListManger::GetUploadFileErrorCode, ItemAttr::kErrorCode,
       E_POINTER},
      {"GetUploadVideoVid", &IUploadListManger::GetUploadVideoVid, ItemAttr::kVid, E_POINTER},
      {"GetUploadVideoTime", &IUploadListManger::GetUploadVideoTime, ItemAttr::kVideoTime,
       E_POINTER},
      {"GetUploadVideoFinishTime", &IUploadListManger::GetUploadVideoFinishTime,
       ItemAttr::kVideoFinishTime, E_POINTER},
      {"GetUploadTags", &IUploadListManger::GetUploadTags, ItemAttr::kVideoTags, E_POINTER},
      {"GetUploadVideoViewCount", &IUploadListManger::GetUploadVideoViewCount,
       ItemAttr::kVideoViewCount, E_POINTER},
      {"GetUploadVideoCommentCount", &IUploadListManger::GetUploadVideoCommentCount,
       ItemAttr::kVideoCommentCount, E_POINTER},
      {"GetUploadVideoPicUrl", &IUploadListManger::GetUploadVideoPicUrl, ItemAttr::kVideoPicUrl,
       S_OK},
      {"GetUploadShareUserNick", &IUploadListManger::GetUploadShareUserNick,
       ItemAttr::kShareUserNick, S_OK},
      {"GetUploadVideoUncensoredShort", &IUploadListManger::GetUploadVideoUncensoredShort,
       ItemAttr::kUncensoredShort, E_POINTER},
      {"GetUploadVideoUncensoredFull", &IUploadListManger::GetUploadVideoUncensoredFull,
       ItemAttr::kUncensoredFull, E_POINTER},
      {"GetUploadAlbumCid", &IUploadListManger::GetUploadAlbumCid, ItemAttr::kAlbumCid, E_POINTER},
      {"GetUploadAlbumPicUrl", &IUploadListManger::GetUploadAlbumPicUrl, ItemAttr::kAlbumPicUrl,
       S_OK},
      {"GetUploadalbumDate", &IUploadListManger::GetUploadalbumDate, ItemAttr::kAlbumDate, S_OK},
  };
  AddBatch({W("/q/item")});
  CComPtr<IUploadList> spItem = Item(0);
  IUploadListManger* pManager = m_spManager;
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // The attribute is written directly on the node, so the getter is tested against the node's
    // data and not against a matching setter.
    spItem->SetAttributeBSTR(CComBSTR(c.pszAttr), CComBSTR(OLESTR("value")));
    CComBSTR bstrOut;
    EXPECT_EQ((pManager->*c.pfn)(spItem, bstrOut.Receive()), S_OK);
    EXPECT_EQ(bstrOut.Str(), W("value"));

    // The value 1 is a marker that is compared and not dereferenced. It is held in a raw BSTR
    // because a CComBSTR would try to free it. It proves that a null item leaves the out parameter
    // unwritten, even in the rows that answer S_OK.
    BSTR bstrUntouched = reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(0x1));
    EXPECT_EQ((pManager->*c.pfn)(nullptr, &bstrUntouched), c.hrNullItem);
    EXPECT_EQ(bstrUntouched, reinterpret_cast<BSTR>(static_cast<std::uintptr_t>(0x1)));
    // A null out pointer is E_POINTER in every row, including those that accept a null item with
    // S_OK.
    EXPECT_EQ((pManager->*c.pfn)(spItem, nullptr), E_POINTER);

    // An unset attribute reads as a null string.
    spItem->SetAttributeBSTR(CComBSTR(c.pszAttr), nullptr);
    CComPtr<IUploadList> spFresh = Item(0);
    CComBSTR bstrEmpty;
    // Unset is a success with length 0, so a caller cannot tell a missing attribute from an empty
    // one by the HRESULT.
    EXPECT_EQ((pManager->*c.pfn)(spFresh, bstrEmpty.Receive()), S_OK);
    EXPECT_EQ(bstrEmpty.Length(), 0u);
  }
}

// Here the null-item answer is E_POINTER for the whole table, so the rows carry no expected result
// of their own.
TEST_F(ItemsTest, IntGettersAndSettersAnswerTheNodeAndRefuseNulls) {
  struct SCase {
    const char* pszName;
    IntGetter pfn;
    const OLECHAR* pszAttr;
  };
  const SCase kCases[] = {
      {"GetUploadFileStatus", &IUploadListManger::GetUploadFileStatus, ItemAttr::kStatus},
      {"GetUploadFileEditStatus", &IUploadListManger::GetUploadFileEditStatus,
       ItemAttr::kEditStatus},
      {"IsUploadListChecked", &IUploadListManger::IsUploadListChecked, ItemAttr::kChecked},
      {"IsUploadFileListPaused", &IUploadListManger::IsUploadFileListPaused, ItemAttr::kPaused},
      {"IsUploadFileMD5Finish", &IUploadListManger::IsUploadFileMD5Finish, ItemAttr::kMd5Finish},
      {"IsUploadFileSHAFinish", &IUploadListManger::IsUploadFileSHAFinish, ItemAttr::kShaFinish},
      {"GetUploadFileReEditStatus", &IUploadListManger::GetUploadFileReEditStatus,
       ItemAttr::kReEditStatus},
      {"GetUploadVideoUncensoredCode", &IUploadListManger::GetUploadVideoUncensoredCode,
       ItemAttr::kUncensoredCode},
      {"GetUploadVideoRecommendStatus", &IUploadListManger::GetUploadVideoRecommendStatus,
       ItemAttr::kRecommendStatus},
      {"GetUploadAlbumVideosCount", &IUploadListManger::GetUploadAlbumVideosCount,
       ItemAttr::kAlbumVideosCount},
      {"GetUploadAlbumVideoPlayCount", &IUploadListManger::GetUploadAlbumVideoPlayCount,
       ItemAttr::kAlbumVideoPlayCount},
      {"GetTotalCount", &IUploadListManger::GetTotalCount, ItemAttr::kTotalCount},
  };
  // Offline, added items get no task and stay waiting, so no upload activity changes the
  // attributes while the test writes them.
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W("/q/ints")});
  CComPtr<IUploadList> spItem = Item(0);
  IUploadListManger* pManager = m_spManager;
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // 42 is written even to the yes/no attributes such as kChecked and kPaused. Getting 42 back
    // shows that the getters pass the stored number through and do not reduce it to 0 or 1.
    spItem->SetAttributeInt(CComBSTR(c.pszAttr), 42);
    INT n = 0;
    EXPECT_EQ((pManager->*c.pfn)(spItem, &n), S_OK);
    EXPECT_EQ(n, 42);
    // 7 differs from the stored 42, so a refused call that still wrote its result would be
    // noticed.
    n = 7;
    EXPECT_EQ((pManager->*c.pfn)(nullptr, &n), E_POINTER);
    EXPECT_EQ(n, 7);
    EXPECT_EQ((pManager->*c.pfn)(spItem, nullptr), E_POINTER);
  }
  // The digest flags are the client's own: a known digest does not set them.
  CComPtr<IUploadList> spOther;
  AddBatch({W("/q/digested")});
  // The second batch is appended after the first, so its item is at index 1. A new item is needed
  // because the loop left 42 in both digest flags of item 0.
  spOther = Item(1);
  spOther->SetAttributeBSTR(CComBSTR(ItemAttr::kMd5), CComBSTR(OLESTR("abc")));
  // Starting from -1 shows that the 0 was really written by the getter and was not just left over.
  INT nFinished = -1;
  EXPECT_EQ(m_spManager->IsUploadFileMD5Finish(spOther, &nFinished), S_OK);
  EXPECT_EQ(nFinished, 0);

  // The setters refuse a null item in the same way. The last pair checks that a valid call reaches
  // the attribute that IsUploadFileListPaused reads.
  EXPECT_EQ(m_spManager->SetUploadFilePath(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(m_spManager->SetUploadFileListPaused(nullptr, 1), E_POINTER);
  EXPECT_EQ(m_spManager->SetUploadFileChecked(nullptr, 1), E_POINTER);
  EXPECT_EQ(m_spManager->SetUploadFileListPaused(spOther, 1), S_OK);
  EXPECT_EQ(Int(spOther, ItemAttr::kPaused), 1);
}

// The order of the two batches matters: the first is added online and gets a task, the second is
// added offline and has none. Both kinds of item are then asked the same questions.
TEST_F(ItemsTest, ProgressQueriesAskTheModelForTheItemsTask) {
  AddBatch({W("/q/running")});
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W("/q/waiting")});
  const LONG nId = TaskId(0);
  using Query = HRESULT (STDMETHODCALLTYPE IUploadListManger::*)(IUploadList*, LONGLONG*);
  const struct {
    Query pfn;
    // The scripted model answers with a base that differs per query plus the task id. With task id
    // 1, GetUploadedBytes must give 3001, so a query wired to the wrong model call or given the
    // wrong id shows up in the number.
    LONGLONG llBase;
  } kCases[] = {{&IUploadListManger::GetMD5ProcessedBytes, 1000},
                {&IUploadListManger::GetSHA1ProcessedBytes, 2000},
                {&IUploadListManger::GetUploadedBytes, 3000},
                {&IUploadListManger::GetTotalBytes, 4000},
                {&IUploadListManger::GetUploadCurrentSpeed, 5000}};
  IUploadListManger* pManager = m_spManager;
  for (const auto& c : kCases) {
    LONGLONG ll = -1;
    EXPECT_EQ((pManager->*c.pfn)(Item(0), &ll), S_OK);
    EXPECT_EQ(ll, c.llBase + nId);
    // An item without a task is not an error: the model is still asked, with id 0, and its answer
    // is the bare base, such as 3000 for GetUploadedBytes.
    EXPECT_EQ((pManager->*c.pfn)(Item(1), &ll), S_OK);  // no task yet: task id 0
    EXPECT_EQ(ll, c.llBase);
    EXPECT_EQ((pManager->*c.pfn)(nullptr, &ll), E_POINTER);
    EXPECT_EQ((pManager->*c.pfn)(Item(0), nullptr), E_POINTER);
  }
}

TEST_F(ItemsTest, ListsAreHandedOutAndAlbumsFoundByTheirId) {
  IDispatch* pNone = nullptr;
  // The root list getter accepts a null out pointer with S_OK, unlike the lookup by cid at the end
  // of this test, which answers E_POINTER.
  EXPECT_EQ(m_spManager->GetUploadRootList(nullptr), S_OK);
  CComPtr<IDispatch> spAlbums;
  ASSERT_EQ(m_spManager->GetUploadAlbumList(spAlbums.Receive()), S_OK);
  CComPtr<IUploadList> spAlbumList = ComQuery<IUploadList>(spAlbums);
  ASSERT_TRUE(spAlbumList);
  // Two albums are added so that finding c2 means going past c1. The same text serves as upload id
  // and as album cid, which lets the id read back below tell which album was returned.
  for (const OLECHAR* pszCid : {OLESTR("c1"), OLESTR("c2")}) {
    CComPtr<IDispatch> spDisp;
    spAlbumList->AddItemEx(CComBSTR(pszCid), spDisp.Receive());
    ComQuery<IUploadList>(spDisp)->SetAttributeBSTR(CComBSTR(ItemAttr::kAlbumCid),
                                                    CComBSTR(pszCid));
  }
  CComPtr<IDispatch> spFound;
  EXPECT_EQ(m_spManager->GetUploadAlbumListByCid(CComBSTR(OLESTR("c2")), spFound.Receive()), S_OK);
  CComBSTR bstrId;
  ASSERT_TRUE(spFound);
  ComQuery<IUploadList>(spFound)->get_UploadID(bstrId.Receive());
  EXPECT_EQ(bstrId.Str(), W("c2"));
  // An unknown cid and a null cid both succeed with a null result, so callers must test the
  // pointer and not just the HRESULT.
  EXPECT_EQ(m_spManager->GetUploadAlbumListByCid(CComBSTR(OLESTR("c9")), &pNone), S_OK);
  EXPECT_EQ(pNone, nullptr);
  EXPECT_EQ(m_spManager->GetUploadAlbumListByCid(nullptr, &pNone), S_OK);
  EXPECT_EQ(pNone, nullptr);
  EXPECT_EQ(m_spManager->GetUploadAlbumListByCid(CComBSTR(OLESTR("c1")), nullptr), E_POINTER);
}

// MapServerStatus does two things that must agree: it returns the item status it chose and stores
// it on the item. The choice depends on the service status and on the item's edit status together.
TEST_F(ItemsTest, ServiceStatusesMapByTheEditStatus) {
  struct SCase {
    INT s;
    INT nEdit;
    // 0 is used as the answer for "no mapping", and then the item's own status must stay as it
    // was.
    INT nResult;  // 0: unchanged
  };
  // The same service status can mean different things: 1 gives NOT_EDITED at edit status 0 but
  // IN_REVIEW at 1, while 3 is a failure at both. For edited items 127 maps to nothing and 128 is
  // a service error, which pins the lower edge of that range. 91 maps to nothing here because
  // ApplyServerStatus deals with it.
  const SCase kCases[] = {
      {3, 0, UPLOAD_ITEM_PROCESS_FAILED},
      {3, 1, UPLOAD_ITEM_PROCESS_FAILED},
      {1, 0, UPLOAD_ITEM_NOT_EDITED},
      {9, 0, UPLOAD_ITEM_NOT_EDITED},
      {0, 1, UPLOAD_ITEM_UPLOADED},
      {1, 1, UPLOAD_ITEM_IN_REVIEW},
      {2, 1, UPLOAD_ITEM_PUBLIC},
      {5, 1, UPLOAD_ITEM_HELD},
      {6, 1, UPLOAD_ITEM_REJECTED},
      {7, 1, UPLOAD_ITEM_PUBLIC_RESTRICTED},
      {4, 1, UPLOAD_ITEM_SERVICE_ERROR},
      {128, 1, UPLOAD_ITEM_SERVICE_ERROR},
      {200, 1, UPLOAD_ITEM_SERVICE_ERROR},
      {9, 1, 0},
      {-1, 1, 0},
      {127, 1, 0},
      {91, 1, 0},
  };
  AddBatch({W("/q/map")});
  CComPtr<IUploadList> spItem = Item(0);
  for (const SCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.s << "/" << c.nEdit);
    // 777 is put back before every row, since the previous row may have stored its result. For {9,
    // 1} the call returns 0 and 777 must remain; for {2, 1} both the return value and the item
    // become UPLOAD_ITEM_PUBLIC.
    spItem->SetAttributeInt(CComBSTR(ItemAttr::kStatus), 777);
    spItem->SetAttributeInt(CComBSTR(ItemAttr::kEditStatus), c.nEdit);
    EXPECT_EQ(m_pManager->MapServerStatus(spItem, c.s), c.nResult);
    EXPECT_EQ(Status(spItem), c.nResult == 0 ? 777 : c.nResult);
  }
}

TEST_F(ItemsTest, ServerStatusesReachEveryItemOfTheVideo) {
  // Without a connection the batch stays at WAITING, which gives the local items a known status to
  // compare with.
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W("/q/local"), W("/q/novid")});
  CComPtr<IUploadList> spLocal = Item(0);
  // The local item and the entry in the video list are separate nodes. The shared vid "v" is what
  // ties them together when a status arrives.
  spLocal->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v")));
  // Edit status 1 selects the mapping for edited items, where 200 becomes a service error.
  spLocal->SetAttributeInt(CComBSTR(ItemAttr::kEditStatus), 1);
  CComPtr<IDispatch> spDisp;
  VideoList()->AddItemEx(CComBSTR(OLESTR("v")), spDisp.Receive());
  CComPtr<IUploadList> spListed = ComQuery<IUploadList>(spDisp);
  spListed->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v")));
  spListed->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_NOT_EDITED);

  // 91: the local item keeps its status, the listed copy shows the transfer.
  ClearEvents();
  // With the last argument true, the listed copy is updated and one video item event goes out. No
  // status event is fired, because the local item did not change.
  m_pManager->ApplyServerStatus(W("v"), 91, true);
  EXPECT_EQ(Status(spLocal), UPLOAD_ITEM_WAITING);
  EXPECT_EQ(Status(spListed), UPLOAD_ITEM_TRANSFERRING);
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPDATE_VIDEO_ITEM}));

  // 200 without firing: the local item becomes 500 and says so; the listed one is not touched.
  ClearEvents();
  m_pManager->ApplyServerStatus(W("v"), 200, false);
  EXPECT_EQ(Status(spLocal), UPLOAD_ITEM_SERVICE_ERROR);
  EXPECT_EQ(Status(spListed), UPLOAD_ITEM_TRANSFERRING);
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE}));

  // No item without a video id matches an empty one.
  ClearEvents();
  // Item 1 has no vid, so a plain comparison with the empty string would match it. Its unchanged
  // status and the missing events show that an empty vid is turned away.
  m_pManager->ApplyServerStatus(W(""), 1, true);
  EXPECT_EQ(Status(Item(1)), UPLOAD_ITEM_WAITING);
  EXPECT_TRUE(EventIds().empty());
}

// 91 tells of the transfer, which the local item knows better: it is left alone whatever its
// edit status, and only the listed copy shows it.
TEST_F(ItemsTest, TheTransferStatusLeavesTheLocalItemAtEveryEditStatus) {
  Host::CHostConfig::Instance().SetOnline(false);
  AddBatch({W("/q/local")});
  CComPtr<IUploadList> spLocal = Item(0);
  spLocal->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v")));
  CComPtr<IDispatch> spDisp;
  VideoList()->AddItemEx(CComBSTR(OLESTR("v")), spDisp.Receive());
  CComPtr<IUploadList> spListed = ComQuery<IUploadList>(spDisp);
  spListed->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v")));
  for (const INT nEdit : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "edit status " << nEdit);
    spLocal->SetAttributeInt(CComBSTR(ItemAttr::kEditStatus), nEdit);
    // Both statuses are reset in each round, because the first round leaves the listed copy at
    // TRANSFERRING and the second could then pass without doing anything.
    spLocal->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_WAITING);
    spListed->SetAttributeInt(CComBSTR(ItemAttr::kStatus), UPLOAD_ITEM_NOT_EDITED);
    ClearEvents();
    m_pManager->ApplyServerStatus(W("v"), 91, true);
    EXPECT_EQ(Status(spLocal), UPLOAD_ITEM_WAITING);
    EXPECT_EQ(Status(spListed), UPLOAD_ITEM_TRANSFERRING);
    EXPECT_EQ(EventIds(), (std::vector<DISPID>{MANAGER_EVENT_UPDATE_VIDEO_ITEM}));
  }
}

// SetUncensored stores three attributes from one code: the code itself, a short text and a full
// text. The one item is reused for all rows, so each call must also replace the texts of the call
// before.
TEST_F(ItemsTest, RejectionCodesGetTheirTexts) {
  // The short text is compared whole, the full text by a part that tells the codes apart. 20002,
  // 24001 and 12345 share one short text, so for them the full text is what differs. 12345 gets
  // the general wording.
  const struct {
    INT nCode;
    const char* pszShort;
    const char* pszFullPart;
  } kCases[] = {
      {20002, "涉及违规内容", "色情、低俗等内容"},
      {24001, "涉及违规内容", "暴力、血腥、凶杀、恐怖等内容"},
      {20013, "包含有侵犯版权的内容", "侵犯版权的内容"},
      {10001, "包含有不适宜传播的广告内容", "不适宜传播的广告内容"},
      {12345, "涉及违规内容", "明确规定不能出现的违规内容"},
  };
  AddBatch({W("/q/rejected")});
  CComPtr<IUploadList> spItem = Item(0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nCode);
    m_pManager->SetUncensored(spItem, c.nCode);
    EXPECT_EQ(Int(spItem, ItemAttr::kUncensoredCode), c.nCode);
    EXPECT_EQ(U(Text(spItem, ItemAttr::kUncensoredShort)), c.pszShort);
    const std::string full = U(Text(spItem, ItemAttr::kUncensoredFull));
    EXPECT_NE(full.find(c.pszFullPart), std::string::npos) << full;
    // This closing sentence must end up in the full text whatever the code.
    EXPECT_NE(full.find("因此无法通过审核。请修改后再重新上传。"), std::string::npos);
  }
}

// One action id stands for each kind of step: 287 for an add, 288 for a start, 289 for a finished
// transfer and 290 for an error.
TEST_F(ItemsTest, ReportsCountAddsStartsEndsAndErrors) {
  AddBatch({W("/q/r0"), W("/q/r1")});
  m_pModel->Event(TaskId(0), EVENT_UPLOAD_TRANSFER_END, 1);
  m_pModel->Error(TaskId(1), OLESTR("2.1"));
  // Two items give 287 twice and then 288 twice, so the whole batch is added before its first
  // start. The end of item 0 and the error of item 1 then add 289 and 290 in the order they were
  // raised.
  EXPECT_EQ(ManagerReports(), (std::vector<INT>{287, 287, 288, 288, 289, 290}));
  EXPECT_EQ(ManagerReportTexts(),
            (std::vector<Platform::WString>{W("cmd=190&actionid=287"), W("cmd=190&actionid=287"),
                                            W("cmd=190&actionid=288"), W("cmd=190&actionid=288"),
                                            W("cmd=190&actionid=289"), W("cmd=190&actionid=290")}));

  // Without the report record the text still goes; without the channel nothing does.
  Host::CReportLog::Instance().Clear();
  {
    // The empty factory takes the report record away for the length of this block. The batch has
    // to be added inside it, because adding is what sends the reports.
    Host::CScopedComponentFactory noRecord(Host::kOmviraModule, Host::CLSID_ReportRecord, {});
    AddBatch({W("/q/r2")});
  }
  EXPECT_TRUE(ManagerReports().empty());
  EXPECT_EQ(ManagerReportTexts(),
            (std::vector<Platform::WString>{W("cmd=190&actionid=287"), W("cmd=190&actionid=288")}));
  // The log is cleared again so that the texts from the previous batch cannot hide what happens
  // without a channel.
  Host::CReportLog::Instance().Clear();
  {
    Host::CScopedNoReportChannel noChannel;
    AddBatch({W("/q/r3")});
  }
  EXPECT_TRUE(ManagerReportTexts().empty());
  // Losing the record or the channel does not cost an upload: the batches of 2, 1 and 1 items are
  // all in the list.
  EXPECT_EQ(Items().size(), 4u);
}

}  // namespace
}  // namespace ManagerTest
