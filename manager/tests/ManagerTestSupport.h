// Fixtures of the manager's tests: a scripted upload model whose events the test fires, a manager
// that records the web requests it would send, a recording sink on the manager's events, and
// host state (configuration, app data folder, manual timers) reset for every test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/HostConfig.h"
#include "host/ReportLog.h"
#include "host/TarvexCommand.h"
#include "host/tests/HostTestSupport.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ConnectionPoint.h"
#include "platform/DispatchImpl.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"
#include "upload/IUploadModel.h"
#include "upload/UploadModel.h"
#include "uploadlist/UploadList.h"

namespace ManagerTest {

using Platform::Testing::U;
using Platform::Testing::W;

// An upload model that does what the test says: task ids per path, scripted results, and events
// fired synchronously when the test asks.
class CScriptedModel : public CComObjectRootEx<CComSingleThreadModel>,
                       public IDispatchImpl<CScriptedModel, IUploadModel, kUploadModelDispatch>,
                       public CProxy_ITarvexUploadEvents<CScriptedModel>,
                       public IConnectionPointContainerImpl<CScriptedModel> {
 public:
  // QueryInterface answers from this table, so a base class without an entry here cannot be
  // reached through COM. The IConnectionPointContainer entry is what lets a manager subscribe to
  // the events that Event() and Error() fire.
  BEGIN_COM_MAP(CScriptedModel)
  COM_INTERFACE_ENTRY(IUploadModel)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CScriptedModel)
  CONNECTION_POINT_ENTRY(DIID__ITarvexUploadEvents)
  END_CONNECTION_POINT_MAP()

  // Scripted answers.
  bool m_bRefuseAddTask = false;
  // StartTask answers with two independent values, this one through its out parameter and
  // m_hrStart as its return code. A test can therefore script a call that succeeds but reports a
  // refused start, or one that fails outright.
  LONG m_nStartResult = 1;
  HRESULT m_hrStart = S_OK;
  LONG m_nVerifyResult = 1;

  // What the manager asked.
  std::vector<Platform::WString> m_added;
  std::vector<LONG> m_started, m_suspended, m_removed;
  // Starts ('S'), suspensions ('P') and removals ('R') in the order they came.
  std::vector<std::pair<char, LONG>> m_calls;
  int m_nRemoveAll = 0;
  // The texts do not follow the parameter order of SetUploadTaskInfo: the port stands between
  // server and check key there, but is kept apart here. The check key is therefore texts[4] and
  // the fid texts[5].
  struct SPreset {
    LONG nTaskId;
    std::vector<Platform::WString> texts;  // sha1, md5, vid, server, check key, fid
    INT nPort;
  };
  std::vector<SPreset> m_presets;

  // The task info node of |nTaskId|, created on first use.
  IUploadList* Info(LONG nTaskId) {
    // operator[] inserts an empty pointer for an unknown id, and CreateNode then fills it in place
    // through the reference. The returned pointer is borrowed; the map keeps the reference that
    // holds the node alive.
    CComPtr<IUploadList>& sp = m_info[nTaskId];
    if (!sp) CUploadList::CreateNode(sp.Receive());
    return sp.Get();
  }
  // Real ids start at 1, so 0 clearly means that the path was never accepted. A refused AddTask
  // returns before it touches m_ids and leaves no entry behind.
  LONG TaskOf(const Platform::WString& path) const {
    const auto it = m_ids.find(path);
    return it == m_ids.end() ? 0 : it->second;
  }
  void Event(LONG nTaskId, int nEventId, LONGLONG llParam1 = 0) {
    Fire_OnUploadEvent(nTaskId, nEventId, llParam1, 0);
  }
  void Error(LONG nTaskId, const OLECHAR* pszCode) {
    CComBSTR bstrCode(pszCode);
    CComBSTR bstrMessage(OLESTR("scripted"));
    Fire_OnUploadError(nTaskId, bstrCode, bstrMessage);
  }
  int Count(const std::vector<LONG>& calls, LONG nTaskId) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), nTaskId));
  }

  STDMETHODIMP AddTask(BSTR bsFilePath, LONG* pTaskId) override {
    *pTaskId = 0;
    m_added.push_back(Platform::BstrString(bsFilePath));
    if (m_bRefuseAddTask || !Platform::BstrHasText(bsFilePath)) return S_OK;
    LONG& nId = m_ids[Platform::BstrString(bsFilePath)];
    if (nId == 0) nId = ++m_nLastId;
    *pTaskId = nId;
    return S_OK;
  }
  STDMETHODIMP RemoveTask(LONG testID, LONG* pResult) override {
    m_removed.push_back(testID);
    m_calls.emplace_back('R', testID);
    *pResult = 1;
    return S_OK;
  }
  STDMETHODIMP StartTask(LONG testID, LONG* pResult) override {
    m_started.push_back(testID);
    m_calls.emplace_back('S', testID);
    *pResult = m_nStartResult;
    return m_hrStart;
  }
  STDMETHODIMP StopTask(LONG /*testID*/, LONG* pResult) override {
    *pResult = 1;
    return S_OK;
  }
  STDMETHODIMP ResumeTask(LONG /*testID*/, LONG* pResult) override {
    *pResult = 1;
    return S_OK;
  }
  STDMETHODIMP SuspendTask(LONG testID, LONG* pResult) override {
    m_suspended.push_back(testID);
    m_calls.emplace_back('P', testID);
    *pResult = 1;
    return S_OK;
  }
  STDMETHODIMP GetMD5ProcessedBytes(LONG testID, LONGLONG* pBytes) override {
    *pBytes = 1000 + testID;
    return S_OK;
  }
  STDMETHODIMP GetSHA1ProcessedBytes(LONG testID, LONGLONG* pBytes) override {
    *pBytes = 2000 + testID;
    return S_OK;
  }
  STDMETHODIMP GetUploadedBytes(LONG testID, LONGLONG* pBytes) override {
    *pBytes = 3000 + testID;
    return S_OK;
  }
  STDMETHODIMP GetTotalBytes(LONG testID, LONGLONG* pBytes) override {
    *pBytes = 4000 + testID;
    return S_OK;
  }
  STDMETHODIMP GetUploadSpeed(LONG testID, LONGLONG* pSpeed) override {
    *pSpeed = 5000 + testID;
    return S_OK;
  }
  STDMETHODIMP SetUploadTaskInfo(LONG testID, BSTR sha1, BSTR md5, BSTR vid, BSTR serverName,
                                 INT serverPort, BSTR checkKey, BSTR fid) override {
    m_presets.push_back({testID,
                         {Platform::BstrString(sha1), Platform::BstrString(md5),
                          Platform::BstrString(vid), Platform::BstrString(serverName),
                          Platform::BstrString(checkKey), Platform::BstrString(fid)},
                         serverPort});
    return S_OK;
  }
  STDMETHODIMP GetUploadTaskInfo(LONG testID, IDispatch** ppInfo) override {
    const auto it = m_info.find(testID);
    if (it == m_info.end() || !it->second) return S_OK;
    return it->second->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(ppInfo));
  }
  STDMETHODIMP RemoveAllTask() override {
    ++m_nRemoveAll;
    return S_OK;
  }
  STDMETHODIMP StartUploadWithVerification(LONG /*testID*/, BSTR /*key*/, BSTR /*randKey*/,
                                           LONG* pResult) override {
    *pResult = m_nVerifyResult;
    return S_OK;
  }

 protected:
  ~CScriptedModel() override {
    // The nodes are cleared while the map still holds them, so each is alive during its call. An
    // entry can be empty if CreateNode failed in Info(), hence the check.
    for (auto& [nId, sp] : m_info) {
      if (sp) sp->Internal_ClearAll();
    }
  }

 private:
  LONG m_nLastId = 0;
  std::map<Platform::WString, LONG> m_ids;
  std::map<LONG, CComPtr<IUploadList>> m_info;
};

// The model the next CTestManager starts with; null for the manager's own real model.
inline IUploadModel*& NextModel() {
  // CreateInstance takes no model, so it is handed over through this static, which an inline
  // function shares among all source files. The pointer is not counted: whoever sets it must keep
  // the model alive until the manager has been constructed.
  static IUploadModel* s_pModel = nullptr;
  return s_pModel;
}

// What the next CTestManager fails to make.
struct SCreationFaults {
  // The flags hold for all managers created until TearDown resets them, not just for the next one.
  // They turn the matching _Create method into an E_OUTOFMEMORY return that leaves its out
  // parameter unwritten.
  bool bNoModel = false;
  bool bNoRoot = false;
};
inline SCreationFaults& NextCreationFaults() {
  static SCreationFaults s_faults;
  return s_faults;
}

// A manager that records the web requests instead of sending them.
class CTestManager : public CUploadListManger {
 public:
  HRESULT FinalConstruct() {
    if (NextModel() != nullptr) _SetModel(NextModel());
    GetWebRequests().SetSendHook([this](const SWebRequest& request) { return _Seen(request); });
    return CUploadListManger::FinalConstruct();
  }

  std::vector<Platform::WString> m_refreshed;
  // One entry per request, holding the id text exactly as the manager passed it; a request for
  // several videos is still a single entry.
  std::vector<Platform::WString> m_statusRequests;
  int m_nDeleteBatches = 0;
  std::vector<INT> m_videoRequests, m_albumRequests;
  // The requests go to the service after all (end-to-end tests).
  bool m_bSendRequests = false;

  // Both flags are overwritten on each call, so passing false also withdraws a deferral set
  // earlier.
  void DeferRequests(bool bVideos, bool bAlbums) {
    m_bDeferredVideoRequest = bVideos;
    m_bDeferredAlbumRequest = bAlbums;
  }
  STDMETHODIMP RequestUploadVideos(INT nStatus) override {
    // The request is recorded first and forwarded only with m_bSendRequests. Otherwise the caller
    // gets S_OK although nothing went out, and no reply will follow.
    m_videoRequests.push_back(nStatus);
    return m_bSendRequests ? CUploadListManger::RequestUploadVideos(nStatus) : S_OK;
  }
  STDMETHODIMP RequestUploadAlbumList(INT nStatus) override {
    m_albumRequests.push_back(nStatus);
    return m_bSendRequests ? CUploadListManger::RequestUploadAlbumList(nStatus) : S_OK;
  }

 protected:
  // The refreshes, status requests and delete batches asked for; each goes out only when
  // |m_bSendRequests| says so, the other kinds always do.
  bool _Seen(const SWebRequest& request) {
    switch (request.eKind) {
      case WEB_REQUEST_REFRESH_VIDEO: {
        const std::string strBody = request.makeBody(Platform::WString());
        m_refreshed.push_back(Platform::Utf8ToUtf16(strBody.substr(strBody.find('=') + 1)));
        return m_bSendRequests;
      }
      case WEB_REQUEST_UPLOAD_STATUS:
        m_statusRequests.emplace_back(request.values.at(0).GetWideText());
        return m_bSendRequests;
      case WEB_REQUEST_DELETE_VIDEOS:
        ++m_nDeleteBatches;
        return m_bSendRequests;
      default:
        return true;
    }
  }
  HRESULT _CreateModel(IUploadModel** ppModel) override {
    if (NextCreationFaults().bNoModel) return E_OUTOFMEMORY;
    return CUploadListManger::_CreateModel(ppModel);
  }
  HRESULT _CreateRootList(IUploadList** ppRoot) override {
    if (NextCreationFaults().bNoRoot) return E_OUTOFMEMORY;
    return CUploadListManger::_CreateRootList(ppRoot);
  }
};

// Each test: defaults in a private folder, an online host with a signed-in account, manual timers.
class ManagerTestBase : public HostTest::CHostTest {
 public:
  static constexpr DWORD kUin = 20002;

  void SetUp() override {
    HostTest::CHostTest::SetUp();
    // Account and online state are set after the base SetUp, which prepares the host, and before a
    // test can create a manager, so a manager finds both from its first moment.
    Host::CHostConfig::Instance().SetLogin({kUin, "manager-key", ""});
    Host::CHostConfig::Instance().SetOnline(true);
    m_pTimers = std::make_unique<Host::CScopedManualTimers>();
  }
  void TearDown() override {
    // The manager goes first, while the manual timers and the host state it was using are still in
    // place.
    DestroyManager();
    m_pTimers.reset();
    // CreateManager clears this itself, but a failed ASSERT returns from it early. Without the
    // reset here, a pointer to a dead model could reach the next test.
    NextModel() = nullptr;
    NextCreationFaults() = {};
    HostTest::CHostTest::TearDown();
  }

  // A manager on |pModel| (its own real model when null), with a recording sink.
  void CreateManager(IUploadModel* pModel = nullptr) {
    NextModel() = pModel;
    CComObject<CTestManager>* p = nullptr;
    ASSERT_EQ(CComObject<CTestManager>::CreateInstance(&p), S_OK);
    // m_spManager holds the counted reference that keeps the object alive. m_pManager is an
    // uncounted view of the same object, needed for the recorded requests, which the interface
    // does not expose.
    m_spManager = static_cast<IUploadListManger*>(p);
    m_pManager = p;
    NextModel() = nullptr;
    m_spSink = new HostTest::CRecordingSink();
    // The sink is connected after construction, so events fired while the manager is being built
    // are not recorded. Cookie 0 means that the connection failed, and DestroyManager uses the
    // same value for "not connected".
    m_dwCookie = HostTest::Advise(m_spManager, DIID__IUploadListManagerEvents, m_spSink);
    ASSERT_NE(m_dwCookie, 0u);
  }
  void DestroyManager() {
    // The sink is disconnected while the manager is still referenced. Cookie and pointers are then
    // reset, so a second call, as from TearDown after a test has destroyed the manager itself,
    // does nothing. m_spSink stays, and its events can still be read.
    if (m_spManager && m_dwCookie != 0) {
      HostTest::Unadvise(m_spManager, DIID__IUploadListManagerEvents, m_dwCookie);
    }
    m_dwCookie = 0;
    m_pManager = nullptr;
    m_spManager = nullptr;
  }

  void SignIn() {
    // Signing in takes two notifications in this order; until the web key arrives, the manager is
    // logged in but cannot yet send its page requests.
    ASSERT_EQ(m_spManager->OnLoginStateChange(1), S_OK);
    ASSERT_EQ(m_spManager->OnGetWebKey(), S_OK);
  }

  // Adds |paths| as one batch.
  void AddBatch(const std::vector<Platform::WString>& paths) {
    for (const Platform::WString& path : paths) {
      // Each call carries the size of the whole batch, not the number of files left: three paths
      // make three calls, each with 3. An empty vector makes no call at all.
      ASSERT_EQ(m_spManager->AddUploadFile(CComBSTR(path), static_cast<INT>(paths.size())), S_OK);
    }
  }

  CComPtr<IUploadList> FileList() {
    CComPtr<IDispatch> spDisp;
    m_spManager->GetUploadFileList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  CComPtr<IUploadList> VideoList() {
    CComPtr<IDispatch> spDisp;
    m_spManager->GetUploadVideoList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  std::vector<CComPtr<IUploadList>> Items() { return Children(FileList()); }
  static std::vector<CComPtr<IUploadList>> Children(IUploadList* pList) {
    std::vector<CComPtr<IUploadList>> out;
    LONG n = 0;
    // A null list yields an empty vector. Otherwise the result is a snapshot in list order that
    // holds its own references, so later changes to the list do not alter it.
    if (pList == nullptr) return out;
    pList->get_ChildCount(&n);
    out.reserve(static_cast<std::size_t>(n));
    for (LONG i = 0; i < n; ++i) {
      CComPtr<IDispatch> spDisp;
      pList->get_Child(i, spDisp.Receive());
      out.push_back(ComQuery<IUploadList>(spDisp));
    }
    return out;
  }
  CComPtr<IUploadList> Item(std::size_t i) {
    std::vector<CComPtr<IUploadList>> items = Items();
    // An index past the end gives null, which Int() and Text() accept. A missing item therefore
    // reads as 0 or as empty text and fails an expectation instead of crashing the test.
    return i < items.size() ? items[i] : nullptr;
  }
  static INT Int(IUploadList* pItem, const OLECHAR* pszName) {
    INT n = 0;
    if (pItem != nullptr) pItem->GetAttributeInt(CComBSTR(pszName), &n, 0);
    return n;
  }
  static Platform::WString Text(IUploadList* pItem, const OLECHAR* pszName) {
    CComBSTR bstr;
    if (pItem != nullptr) pItem->GetAttributeBSTR(CComBSTR(pszName), bstr.Receive(), nullptr);
    return bstr.Str();
  }
  static INT Status(IUploadList* pItem) { return Int(pItem, ItemAttr::kStatus); }
  std::vector<INT> Statuses() {
    std::vector<INT> out;
    for (const auto& sp : Items()) out.push_back(Status(sp));
    return out;
  }
  LONG TaskId(std::size_t i) { return Int(Item(i), ItemAttr::kTaskId); }

  int CountEvents(DISPID dispid) const {
    return static_cast<int>(
        std::count_if(m_spSink->events.begin(), m_spSink->events.end(),
                      [&](const HostTest::SFiredEvent& e) { return e.dispid == dispid; }));
  }
  // The arguments of the |dispid| events in order: -1 for an event without any.
  std::vector<LONG> ArgsOf(DISPID dispid) const {
    // The arguments of successive events run together, so two events with 2 and 1 give {2, 1},
    // just as one event with both would. lVal is read without looking at the variant's type, so
    // use this for events with integer arguments.
    std::vector<LONG> out;
    for (const auto& e : m_spSink->events) {
      if (e.dispid != dispid) continue;
      if (e.args.empty()) out.push_back(-1);
      for (const CComVariant& v : e.args) out.push_back(v.lVal);
    }
    return out;
  }
  std::vector<DISPID> EventIds() const {
    std::vector<DISPID> out;
    for (const auto& e : m_spSink->events) out.push_back(e.dispid);
    return out;
  }
  void ClearEvents() { m_spSink->events.clear(); }

  // Usage reports sent with command 190, by action id, in order.
  static std::vector<INT> ManagerReports() {
    std::vector<INT> out;
    for (const Host::SReportRecord& r : Host::CReportLog::Instance().Records()) {
      // A report without field 12 keeps its place as -1, so number and order of the reports stay
      // right. The count() test comes first because at() throws on a missing key.
      if (r.uCommand == 190) out.push_back(r.mapIntFields.count(12) ? r.mapIntFields.at(12) : -1);
    }
    return out;
  }
  static std::vector<Platform::WString> ManagerReportTexts() {
    std::vector<Platform::WString> out;
    for (const Host::SReportText& t : Host::CReportLog::Instance().Texts()) {
      // rfind with position 0 can match only at the very start, so this is a prefix test; the same
      // command further inside the text does not count.
      if (t.nKind == 2 && t.strText.rfind(W("cmd=190&"), 0) == 0) out.push_back(t.strText);
    }
    return out;
  }

  Platform::WString ListFilePath() const {
    // The directory is joined without a separator, so m_strDir must already end with one. For this
    // account the file name becomes KWUploadFile20002.xml.
    return W(m_strDir + "appdata/xml/0/KWUploadFile" + std::to_string(kUin) + ".xml");
  }

  std::unique_ptr<Host::CScopedManualTimers> m_pTimers;
  CComPtr<IUploadListManger> m_spManager;
  CTestManager* m_pManager = nullptr;
  CComPtr<HostTest::CRecordingSink> m_spSink;
  DWORD m_dwCookie = 0;
};

// A manager over a scripted model.
class ScriptedManagerTest : public ManagerTestBase {
 public:
  void SetUp() override {
    ManagerTestBase::SetUp();
    Recreate();
  }
  // A new scripted model and a new manager over it.
  void Recreate() {
    // The old manager is let go before the model it works on. The new model is held in
    // m_spModelHold before CreateManager receives it, since NextModel() does not count a
    // reference.
    DestroyManager();
    m_pModel = nullptr;
    m_spModelHold = nullptr;
    CComObject<CScriptedModel>* p = nullptr;
    ASSERT_EQ(CComObject<CScriptedModel>::CreateInstance(&p), S_OK);
    m_spModelHold = static_cast<IUploadModel*>(p);
    m_pModel = p;
    CreateManager(m_spModelHold);
  }
  void TearDown() override {
    // The base TearDown destroys the manager, so the model is released after its user is gone.
    ManagerTestBase::TearDown();
    m_pModel = nullptr;
    m_spModelHold = nullptr;
  }

  // |n| files named f0..f(n-1) (not on disk: the scripted model never reads them).
  static std::vector<Platform::WString> Paths(int n, const std::string& strPrefix = "/q/f") {
    std::vector<Platform::WString> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.push_back(W(strPrefix + std::to_string(i)));
    return out;
  }
  // Drives task |i| through the model's events up to the transfer.
  void RunToTransfer(std::size_t i) {
    // Events address the model's task id, not the list position, so the id is looked up once at
    // the start. The file must already have been added to the model; an item without a task would
    // give 0.
    const LONG nId = TaskId(i);
    m_pModel->Event(nId, EVENT_UPLOAD_START);
    m_pModel->Event(nId, EVENT_UPLOAD_REQUESTBEGIN);
    m_pModel->Event(nId, EVENT_UPLOAD_TRANSFER_BEGIN);
  }

  CComPtr<IUploadModel> m_spModelHold;
  CScriptedModel* m_pModel = nullptr;
};

}  // namespace ManagerTest
