// CUploadListManger: the COM class UploadListManger. Owns the tree of lists handed to the client
// (local upload items, uploaded videos, albums, album videos), the local upload queue that runs a
// bounded number of uploads at once through the manager's own upload model, the persisted list of
// each account, and the reactions to the host's sign-in, timers, settings and network news.
//
// Single-threaded: every method, sink callback and event runs on the thread that created the
// object, which must pump its messages.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/LoginData.h"
#include "manager/AlbumPages.h"
#include "manager/IUploadListManger.h"
#include "manager/ItemAttr.h"
#include "manager/ManagerSinks.h"
#include "manager/UploadListStore.h"
#include "manager/UploadQueue.h"
#include "manager/VideoPages.h"
#include "manager/WebRequests.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ConnectionPoint.h"
#include "platform/DispatchImpl.h"
#include "upload/IUploadModel.h"
#include "uploadlist/IUploadList.h"

// Names of the four children of the root.
inline constexpr const OLECHAR* kUploadFileListName = OLESTR("UploadFileList");
inline constexpr const OLECHAR* kUploadVideoListName = OLESTR("UploadVideoList");
inline constexpr const OLECHAR* kUploadAlbumListName = OLESTR("UploadAlbumList");
inline constexpr const OLECHAR* kUploadAlbumVideoListName = OLESTR("UploadAlbumVideoList");

// Usage report action ids.
enum E_MANAGER_ACTION : ULONG {
  MANAGER_ACTION_FILE_ADDED = 287,
  MANAGER_ACTION_TASK_STARTED = 288,
  MANAGER_ACTION_TRANSFER_END = 289,
  MANAGER_ACTION_UPLOAD_ERROR = 290,
};

class CUploadListManger
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CUploadListManger, &CLSID_UploadListManger>,
      public IConnectionPointContainerImpl<CUploadListManger>,
      public CProxy_IUploadListManagerEvents<CUploadListManger>,
      public IDispatchImpl<CUploadListManger, IUploadListManger, kUploadListMangerDispatch>,
      public CTarvexUploadEvents,
      public CTarvexTimerEvent,
      public CTarvexCommandEvent,
      public CKestrinEvent {
 public:
  CUploadListManger();
  CUploadListManger(const CUploadListManger&) = delete;
  CUploadListManger& operator=(const CUploadListManger&) = delete;

  DECLARE_NOT_AGGREGATABLE(CUploadListManger)
  DECLARE_CLASSFACTORY_SINGLETON(CUploadListManger)

  BEGIN_COM_MAP(CUploadListManger)
  COM_INTERFACE_ENTRY(IUploadListManger)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  BEGIN_CONNECTION_POINT_MAP(CUploadListManger)
  CONNECTION_POINT_ENTRY(DIID__IUploadListManagerEvents)
  END_CONNECTION_POINT_MAP()

  // The class object of UploadListManger (singleton, no aggregation), handed out as |riid|.
  static HRESULT CreateClassObject(REFIID riid, void** ppv);

  HRESULT FinalConstruct();
  void FinalRelease();

  // IUploadListManger: queue, lists and items (UploadListManger.cpp)
  STDMETHODIMP GetUploadRootList(IDispatch** pUploadList) override;
  STDMETHODIMP GetUploadFileList(IDispatch** pUploadList) override;
  STDMETHODIMP GetUploadVideoList(IDispatch** pUploadList) override;
  STDMETHODIMP GetUploadAlbumList(IDispatch** pUploadList) override;
  STDMETHODIMP GetUploadAlbumVideoList(IDispatch** pUploadList) override;
  STDMETHODIMP AddUploadFile(BSTR bstrFilePath, INT nCount) override;
  STDMETHODIMP SwitchUploadFileStatus(IUploadList* pUploadList, LONG bStart) override;
  STDMETHODIMP RemoveUploadFile(IUploadList* pUploadList) override;
  STDMETHODIMP RemoveCompleteUploadFile(IUploadList* pUploadList) override;
  STDMETHODIMP SetUploadFileChecked(IUploadList* pUploadList, INT nVal) override;
  STDMETHODIMP StartAllCheckedUploadFile() override;
  STDMETHODIMP PauseAllCheckedUploadFile() override;
  STDMETHODIMP DeleteAllCheckedUploadFile() override;
  STDMETHODIMP RetryUploadFileItem(IUploadList* pUploadList) override;
  STDMETHODIMP GetTotalUploadFileCount(INT* pVal) override;
  STDMETHODIMP GetSelectUploadFileCount(INT* pVal) override;
  STDMETHODIMP GetNeedDeleteUploadListCount(INT* pVal) override;
  STDMETHODIMP GetNeedDeleteUploadList(INT index, IDispatch** pUploadList) override;
  STDMETHODIMP SetKeltoUser(INT nVal) override;
  STDMETHODIMP GetKeltoUser(INT* pVal) override;
  STDMETHODIMP StartUploadWithVerification(IUploadList* pUploadList, BSTR bstrVerificationKey,
                                           BSTR bstrVerificationRandKey) override;
  STDMETHODIMP GetUploadAlbumListByCid(BSTR bstrVal, IDispatch** pUploadList) override;
  // The persisted list: forwarded to the store (UploadListStore.h)
  STDMETHODIMP SaveUploadFileList() override;
  // Item attributes and progress (ManagerAccessors.cpp)
  STDMETHODIMP GetUploadFilePath(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP SetUploadFilePath(IUploadList* pUploadList, BSTR bstrVal) override;
  STDMETHODIMP GetUploadFileStatus(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadFileEditStatus(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP IsUploadListChecked(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP IsUploadFileListPaused(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP SetUploadFileListPaused(IUploadList* pUploadList, INT nVal) override;
  STDMETHODIMP IsUploadFileMD5Finish(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP IsUploadFileSHAFinish(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadFileErrorCode(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadFileReEditStatus(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadVideoVid(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoTime(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoFinishTime(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadTags(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoViewCount(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoCommentCount(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoPicUrl(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadShareUserNick(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoUncensoredCode(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadVideoUncensoredShort(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoUncensoredFull(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadVideoRecommendStatus(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadAlbumCid(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadAlbumPicUrl(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadalbumDate(IUploadList* pUploadList, BSTR* pVal) override;
  STDMETHODIMP GetUploadAlbumVideosCount(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadAlbumVideoPlayCount(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetTotalCount(IUploadList* pUploadList, INT* pVal) override;
  STDMETHODIMP GetUploadedBytes(IUploadList* pUploadList, LONGLONG* pVal) override;
  STDMETHODIMP GetTotalBytes(IUploadList* pUploadList, LONGLONG* pVal) override;
  STDMETHODIMP GetMD5ProcessedBytes(IUploadList* pUploadList, LONGLONG* pVal) override;
  STDMETHODIMP GetSHA1ProcessedBytes(IUploadList* pUploadList, LONGLONG* pVal) override;
  STDMETHODIMP GetUploadCurrentSpeed(IUploadList* pUploadList, LONGLONG* pVal) override;
  // Sign-in and the web key (ManagerHost.cpp)
  STDMETHODIMP OnLoginStateChange(INT nVal) override;
  STDMETHODIMP OnGetWebKey() override;
  // Uploaded videos and albums: forwarded to the pages (ManagerWeb.cpp)
  STDMETHODIMP RequestUploadVideos(INT nStatus) override;
  STDMETHODIMP SortUploadVideos(INT nVal) override;
  STDMETHODIMP OnVideoListPageDown() override;
  STDMETHODIMP OnVideoListPageUp() override;
  STDMETHODIMP OnVideoListPageClick(INT nVal) override;
  STDMETHODIMP GetVideoListPageInfo(INT* pTotalPage, INT* pStartPage, INT* pSelectPage) override;
  STDMETHODIMP SetUploadVideoChecked(IUploadList* pUploadList, INT nVal) override;
  STDMETHODIMP GetTotalUploadVideoCount(INT* pVal) override;
  STDMETHODIMP GetSelectUploadVideoCount(INT* pVal) override;
  STDMETHODIMP HasCheckedCullVides(INT* pVal) override;
  STDMETHODIMP DeleteUploadedVideo(IUploadList* pUploadList) override;
  STDMETHODIMP DeleteAllCheckedUploadVideo() override;
  STDMETHODIMP RequestDeleteUploadFileItem(IUploadList* pUploadList) override;
  STDMETHODIMP RecommendAllCheckedUploadVideo() override;
  STDMETHODIMP OnRecommendVideos(IUploadList* pUploadList, INT nOpt) override;
  STDMETHODIMP OnUploadManualRelease(IUploadList* pUploadList, INT nType) override;
  STDMETHODIMP RetryUploadVideoItem(IUploadList* pUploadList) override;
  STDMETHODIMP RequestEditedVideosStatus(BSTR bstrVid) override;
  STDMETHODIMP OnEditedUploadVideo(BSTR bstrVid) override;
  STDMETHODIMP RequestUploadAlbumList(INT nStatus) override;
  STDMETHODIMP RequestUploadAlbumVideos(INT nStatus, BSTR strCid) override;
  STDMETHODIMP AddAllCheckedUploadVideoToAlbum() override;
  STDMETHODIMP AddUploadVideoToAlbum(IUploadList* pUploadList) override;
  STDMETHODIMP GetNeedMoveToAlbumVideoCount(INT* pVal) override;
  STDMETHODIMP GetUploadVideoAlbumCount(INT* pVal) override;
  STDMETHODIMP GetUploadVideoAlbumData(INT nIndex, BSTR* pName, BSTR* pCid) override;
  STDMETHODIMP MoveAlbumVideo(BSTR bstrAlbumCids, BSTR bstrVids, INT nOpt) override;
  STDMETHODIMP OnDeleteUploadAlbum(BSTR strCid) override;
  STDMETHODIMP CustomOrderAlbumVideos(INT nSrcIndex, INT nDstIndex) override;

  // Sinks (ManagerHost.cpp; the model's events in UploadListManger.cpp and ManagerAudit.cpp)
  void STDMETHODCALLTYPE OnUploadEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1,
                                       LONGLONG llParam2) override;
  void STDMETHODCALLTYPE OnUploadError(LONG nTaskId, BSTR bstrErrorCode,
                                       BSTR bstrErrorMsg) override;
  void STDMETHODCALLTYPE OnTimer(LONG lTimerId) override;
  void STDMETHODCALLTYPE OnNetConnectionChanged(VARIANT_BOOL bConnected) override;
  void STDMETHODCALLTYPE OnSettingChanged(BSTR bstrName) override;

  // Review verdicts (ManagerAudit.cpp): used by the video list replies.
  // Stores the rejection code and its short and full texts on |pItem|.
  void SetUncensored(IUploadList* pItem, INT nCode);
  // Applies service status |s| of video |bstrVid| to the local item, the listed video and the
  // album video of that id.
  void ApplyServerStatus(const Platform::WString& strVid, INT s, bool bFire);
  // The item status for service status |s|, stored on |pItem|; 0 (and no change) when none.
  INT MapServerStatus(IUploadList* pItem, INT s);

  // For tests and tools.
  IUploadModel* GetModel() const { return m_spModel.Get(); }
  INT GetRunningLimit() const { return m_queue.GetLimit(); }
  INT GetCurrentUploadCount() const { return m_queue.GetRunningCount(); }
  // How many items hold a running slot; always the current upload count.
  std::size_t GetSlotHolderCount() const {
    return static_cast<std::size_t>(m_queue.GetRunningCount());
  }
  const CUploadQueue& GetQueue() const { return m_queue; }
  // The web side's requests: tests send each kind and see its framed replies there.
  CWebRequests& GetWebRequests() { return m_webRequests; }
  const Platform::WString& GetUserIdText() const { return m_strUserId; }
  // The persisted list's path for the signed-in account; empty when nobody is.
  Platform::WString BuildUploadListFilePath() const;
  // Whether another holder had the signed-in account's list at sign-in: this manager then
  // neither loads nor saves it. The holder's process id, 0 when it cannot be told.
  bool IsUploadListRefused() const { return m_store.Refused(); }
  std::uint32_t GetListHolderProcess() const { return m_store.Holder(); }
  // The running-limit value from a setting: |dwSetting| + 1, kept within 1..INT_MAX.
  static INT LimitFromSetting(DWORD dwSetting);
  // The request token of a login key: DJB2 with the top bit cleared.
  static INT MakeRequestToken(Platform::WStringView loginKey);
  // The item id of |path|: the MD5 of its UTF-8 form in lowercase hexadecimal.
  static Platform::WString MakeUploadItemId(Platform::WStringView path);

 protected:
  ~CUploadListManger() override;

  // A model of the caller's choosing, set before FinalConstruct (tests drive the queue with it).
  void _SetModel(IUploadModel* pModel) { m_spModel = pModel; }
  // How the manager's own model and root node come to be.
  virtual HRESULT _CreateModel(IUploadModel** ppModel);
  virtual HRESULT _CreateRootList(IUploadList** ppRoot);

  // Requests deferred until the web key arrives (both kinds are kept).
  bool m_bDeferredVideoRequest = false;
  bool m_bDeferredAlbumRequest = false;

 private:
  // Tree (UploadListManger.cpp). Each fetch goes through the root, so a cleared tree hands out
  // its current children.
  CComPtr<IUploadList> _GetChildList(const OLECHAR* pszName, CComPtr<IUploadList>& spCache);
  CComPtr<IUploadList> _FileList();
  CComPtr<IUploadList> _VideoList();
  CComPtr<IUploadList> _AlbumList();
  CComPtr<IUploadList> _AlbumVideoList();
  // The children of |pList| with references held, for walks that fire events.
  static std::vector<CComPtr<IUploadList>> _Children(IUploadList* pList);
  // Whether |pItem| is still a child of |pList| (a handler may have removed it).
  static bool _IsChildOf(IUploadList* pItem, IUploadList* pList);

  // Queue (UploadListManger.cpp): the items are made here, the queue runs them.
  CComPtr<IUploadList> _CreateUploadFileItem(const Platform::WString& strPath);
  void _StartWaitingTasks();
  void _OnLimitSettingChanged();
  void _ClearAllLists();
  CComPtr<IUploadList> _FindUploadFileItemByTaskId(LONG nTaskId);
  static CComPtr<IUploadList> _FindItemByVid(IUploadList* pList, Platform::WStringView vid);
  CComPtr<IUploadList> _FindUploadFileItemByVid(Platform::WStringView vid);
  CComPtr<IUploadList> _FindUploadVideoItemByVid(Platform::WStringView vid);
  CComPtr<IUploadList> _FindAlbumVideoItemByVid(Platform::WStringView vid);
  bool _IsUploadItemChecked(IUploadList* pItem);
  DWORD _ReadMaxUploadTaskNum();

  // The persisted list (ManagerListFile.cpp): the store's view of the file list.
  // The same records added to |text| one at a time.
  void _WriteRecords(CUploadListText& text);
  std::size_t _RecordCount();
  SStoredUploadItem _RecordOf(IUploadList* pItem);
  bool _MergeRecords(const std::vector<SStoredUploadItem>& records);
  // Keeps the size and modification time of the file |strPath| on |pItem|.
  static void _RememberFileStamp(IUploadList* pItem, const Platform::WString& strPath);
  // Before |pItem| gets a model task: drops upload info that no longer fits its file (changed
  // since it was queued, or refused by the service's digest check) and a model task that still
  // holds such info. A file that is missing keeps everything: it is checked when it is back.
  void _BeforeTaskStart(IUploadList* pItem);
  // After the service found the assembled file's digests wrong: what the item learned about the
  // file is dropped, so that the next start digests it afresh.
  void _DropStaleUploadInfo(IUploadList* pItem);
  static void _ClearUploadInfo(IUploadList* pItem);

  // Failures (ManagerAudit.cpp) and usage reports: what the client hears of a failed item.
  void _OnUploadItemFailed(IUploadList* pItem, BSTR bstrErrorCode);
  static void _ReportUserAction(ULONG ulAction);

  // Host sinks and timers (ManagerHost.cpp)
  // The model's and the settings component's sinks; then those of the command hub and timers.
  void _ConnectSinks();
  void _ConnectHubSinks();
  void _DisconnectSinks();
  // The transfer rate cap from the setting "MaxUploadKBps" (0: none).
  void _ApplyBandwidthSetting();
  void _StartAutoUploadTimer();
  void _StopAutoUploadTimer();
  void _StartStatusTimer();
  void _StopStatusTimer();
  void _PollUploadStatus();
  void _RunAutoUploadCheck();
  void _SignOut();

  // Attribute helpers: a null node reads 0 or a null string and ignores writes.
  static INT _GetInt(IUploadList* pItem, const OLECHAR* pszName);
  static void _SetInt(IUploadList* pItem, const OLECHAR* pszName, INT nValue);
  static CComBSTR _GetText(IUploadList* pItem, const OLECHAR* pszName);
  static void _SetText(IUploadList* pItem, const OLECHAR* pszName, BSTR bstrValue);
  static INT _GetStatus(IUploadList* pItem) { return _GetInt(pItem, ItemAttr::kStatus); }
  void _SetStatus(IUploadList* pItem, INT nStatus);

  CComPtr<IUploadModel> m_spModel;
  CComPtr<IUploadList> m_spRootList;
  CComPtr<IUploadList> m_spFileList;
  CComPtr<IUploadList> m_spVideoList;
  CComPtr<IUploadList> m_spAlbumList;
  CComPtr<IUploadList> m_spAlbumVideoList;
  CComPtr<ITarvexSettings> m_spConfigManager;
  CComPtr<ITarvexCommand> m_spCommand;
  CComPtr<ITarvexTimer> m_spTimer;
  CComPtr<ILoginData> m_spUserData;

  INT m_nAddBatchCounter = 0;
  INT m_nKeltoUser = 0;
  // The queue's reach into the manager: its events, saves, reports and the host's state.
  class CQueueHost : public IUploadQueueCallback {
   public:
    explicit CQueueHost(CUploadListManger& manager) : m_manager(manager) {}
    virtual ~CQueueHost() = default;
    void OnQueueItemStatusChange(IUploadList* pItem) override;
    void OnQueueItemStart(IUploadList* pItem) override;
    void OnQueueItemFinish(IUploadList* pItem) override;
    void OnQueueItemFailed(IUploadList* pItem, BSTR bstrCode) override;
    void OnQueueChanged() override;
    void OnQueueWantsStatusPoll() override;
    void OnQueueReport(ULONG ulAction) override;
    bool IsQueueOnline() override;
    void OnQueueWantsRetryTicks(bool bOn) override;
    void OnQueueItemLaunching(IUploadList* pItem) override;

   private:
    CUploadListManger& m_manager;
  };
  CQueueHost m_queueHost{*this};
  CUploadQueue m_queue;
  class CStoreHost : public IUploadListStoreCallback {
   public:
    explicit CStoreHost(CUploadListManger& manager) : m_manager(manager) {}
    virtual ~CStoreHost() = default;
    bool HasFileList() override;
    std::size_t RecordCountHint() override { return m_manager._RecordCount(); }
    void WriteRecords(CUploadListText& text) override { m_manager._WriteRecords(text); }
    bool MergeRecords(const std::vector<SStoredUploadItem>& records) override {
      return m_manager._MergeRecords(records);
    }
    LONG SetStoreTimer(DWORD dwMs) override;
    void KillStoreTimer(LONG lTimerId) override;

   private:
    CUploadListManger& m_manager;
  };
  CStoreHost m_storeHost{*this};
  CUploadListStore m_store{m_storeHost};
  Platform::WString m_strUserId;

  LONG m_lAutoUploadTimerId = 0;
  LONG m_lStatusTimerId = 0;
  LONG m_lRetryTimerId = 0;
  bool m_bWebKey = false;
  // Video ids of the status poll, and where the next request of a long list starts.
  std::vector<Platform::WString> m_vecPollVids;
  std::size_t m_nPollOffset = 0;

  // Model tasks whose digests the service refused; each is removed before its item starts again.
  std::set<LONG> m_setStaleTasks;

  // The web side's requests: the latest of each kind, the HTTP request service and the login
  // data they carry. Their replies go to the pages below.
  CWebRequests m_webRequests{SWebHandlers{&m_videos, &m_albums}};
  // The pages' reach into the manager: the tree, the local items, the web key, the events.
  class CPagesHost : public IWebPagesCallback {
   public:
    explicit CPagesHost(CUploadListManger& manager) : m_manager(manager) {}
    ~CPagesHost() override = default;
    CComPtr<IUploadList> VideoList() override;
    CComPtr<IUploadList> AlbumList() override;
    CComPtr<IUploadList> AlbumVideoList() override;
    CComPtr<IUploadList> FindUploadFileItemByVid(Platform::WStringView vid) override;
    bool IsItemChecked(IUploadList* pItem) override;
    void ApplyServerStatus(const Platform::WString& strVid, INT nStatus, bool bFire) override;
    void SetUncensored(IUploadList* pItem, INT nCode) override;
    void StartStatusPoll() override;
    void RetryUploadFileItem(IUploadList* pItem) override;
    bool DeferUntilWebKey(E_WEB_REQUEST eKind) override;
    void RefetchAlbumVideos() override;
    void Fire(E_MANAGER_EVENT eEvent) override;
    void Fire(E_MANAGER_EVENT eEvent, LONG nValue) override;
    void Fire(E_MANAGER_EVENT eEvent, LONG nValue, LONG nValue2) override;
    void FireItem(E_MANAGER_EVENT eEvent, IUploadList* pItem) override;

   private:
    CUploadListManger& m_manager;
  };
  CPagesHost m_pagesHost{*this};
  // The uploaded-video pages and the album pages (VideoPages.h, AlbumPages.h).
  CVideoPages m_videos{m_pagesHost, m_webRequests};
  CAlbumPages m_albums{m_pagesHost, m_webRequests};
};
