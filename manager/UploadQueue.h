// CUploadQueue: the local upload queue behind the manager. It runs at most |limit| uploads at once
// through an upload model and decides, for every model event and every command, what an item's
// status, paused flag, running slot and model task become, through one table of (state, input)
// rows. An input that does not apply in the item's state is logged and changes nothing; a final
// status (failed, uploaded) changes only through a new start.
//
// What it owns: the running slots (the running count is the number of slot holders), the items by
// task id and by video id, the waiting items in list order, and the limit. The items are nodes of
// the file list it is given; their status and paused flag stay node attributes, read afresh for
// each input, because the client and other parts of the manager read and write them too.
//
// Single-threaded: every call comes on the owner thread. Callbacks into |IUploadQueueCallback|
// run inside the call that caused them and may call back into the queue (remove an item, pause
// another); the queue re-reads what it needs after each callback.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "upload/IUploadModel.h"
#include "uploadlist/IUploadList.h"

// What an item waiting to be tried again shows (absent or 0 when it does not wait so).
namespace QueueAttr {
inline constexpr const OLECHAR* kRetryAttempt = OLESTR("UploadRetryAttempt");  // 1 for the first
inline constexpr const OLECHAR* kRetryInSeconds = OLESTR("UploadRetryInSeconds");
inline constexpr const OLECHAR* kRetryError = OLESTR("UploadRetryError");  // "type.code"
}  // namespace QueueAttr

// What the queue needs of its owner. Implemented by the owner, never owned by the queue.
class IUploadQueueCallback {
 public:
  virtual void OnQueueItemStatusChange(IUploadList* pItem) = 0;
  virtual void OnQueueItemStart(IUploadList* pItem) = 0;
  virtual void OnQueueItemFinish(IUploadList* pItem) = 0;
  // |pItem| has just failed with |bstrCode| (stored on it already).
  virtual void OnQueueItemFailed(IUploadList* pItem, BSTR bstrCode) = 0;
  // Something worth keeping changed: the list should be saved soon.
  virtual void OnQueueChanged() = 0;
  // An upload was started, or a transfer ended: the status poll should run.
  virtual void OnQueueWantsStatusPoll() = 0;
  // A usage report (action id) for a queue step.
  virtual void OnQueueReport(ULONG ulAction) = 0;
  // False while the host is offline: nothing starts then.
  virtual bool IsQueueOnline() = 0;
  // Items wait to be tried again: OnRetryTick is wanted once a second while |bOn|.
  virtual void OnQueueWantsRetryTicks(bool bOn) = 0;
  // |pItem| is about to get its model task: the owner may drop upload info that no longer fits
  // the file, and with it the old task (DropTask).
  virtual void OnQueueItemLaunching(IUploadList* pItem) = 0;

 protected:
  ~IUploadQueueCallback() = default;
};

class CUploadQueue {
 public:
  // What an item is, for the queue, as read from its attributes and its slot.
  enum class EState : int {
    kWaiting,    // 100, not paused, no slot: the next free slot starts it
    kStarting,   // 100 with a slot: the model did not take the start
    kRunning,    // 101..199 but 102, not paused
    kNeedCode,   // 102, not paused: the service wants a verification code
    kPaused,     // paused, status 0 or 100..199
    kFailed,     // 2
    kUploaded,   // 200 and above
    kIdle,       // 0, not paused
    kOther,      // any other status
    kRetryWait,  // 100, not paused, tried again when its delay has passed
    kCount,
  };
  // Everything that can happen to an item.
  enum class EInput : int {
    kDigestBegin,     // model: EVENT_UPLOAD_START, MD5 or SHA-1 begin
    kRequestBegin,    // model: EVENT_UPLOAD_REQUESTBEGIN
    kCodeDemanded,    // model: EVENT_UPLOAD_NEED_VERIFY_CODE
    kTransferBegin,   // model: EVENT_UPLOAD_TRANSFER_BEGIN
    kTaskInfo,        // model: digest or upload-info request end (copy what the task learned)
    kTransferEnd,     // model: EVENT_UPLOAD_TRANSFER_END with success
    kTransferShort,   // model: EVENT_UPLOAD_TRANSFER_END without the whole file
    kError,           // model: an upload error
    kStart,           // command: switch to start, start all checked
    kPause,           // command: switch to pause, pause all checked
    kRetry,           // command: retry
    kRemove,          // command: remove
    kRemoveComplete,  // command: remove a completed upload
    kLaunch,          // the queue gives the item a slot
    kModelStarted,    // the model took a start or a verification code
    kVerify,          // command: go on with a verification code
    kPutBack,         // the limit was lowered below the running count
    kSignOut,         // everything is cleared
    kTransientError,  // model: an error that may heal (auto retry on, attempts left)
    kRetryDue,        // the delay of an item waiting to be tried again has passed
    kCount,
  };

  // One cell of the table (UploadQueue.cpp).
  struct SRule;

  CUploadQueue() = default;
  CUploadQueue(const CUploadQueue&) = delete;
  CUploadQueue& operator=(const CUploadQueue&) = delete;
  ~CUploadQueue();

  // |pModel| and |pFileList| are held; |pCallback| must outlive the queue or be reset by Release.
  void Init(IUploadModel* pModel, IUploadList* pFileList, IUploadQueueCallback* pCallback);
  // Drops every reference; later calls do nothing.
  void Release();
  // The file list changed its node (a cleared tree hands out a new one).
  void SetFileList(IUploadList* pFileList);

  // Whether |eInput| does anything to an item in |eState|; one that does not is only logged.
  static bool Applies(EState eState, EInput eInput);

  INT GetLimit() const { return m_nLimit; }
  // Sets the limit; a lower one puts the last running items back to waiting.
  void SetLimit(INT nLimit);
  // How often an upload that failed in a way that may heal is tried again by itself, after a
  // growing delay (1, 3, 5, 10, 20 s, then 60 s, each lengthened by up to a quarter); 0 (the
  // default) fails it at once.
  void SetAutoRetry(INT nRetries) { m_nAutoRetry = nRetries < 0 ? 0 : nRetries; }
  // Whether the error "type.code" |code| may heal: the connection to the upload server failed,
  // broke or timed out (1.100005, 1.100006, 1.100007), or a web request could not be made or got
  // no sound answer, a 5xx included (1.100002, 1.100008, 1.100009). A block answered with an
  // error (type 3) carries the server's own result code, not its HTTP status, and is not; nor
  // are refusals (login, token, limits, the file, a code: types 2 and 4, 1.100003, 1.100004).
  static bool IsTransientError(Platform::WStringView code);
  // The delay in seconds before attempt |nAttempt| (1 for the first retry), without the jitter.
  static INT RetryDelaySeconds(INT nAttempt);
  // A second passed: items whose delay is over wait for a slot again.
  void OnRetryTick();
  // The network is back: every item waiting to be tried again waits for a slot at once.
  void RetryNow();
  // Uploads started and not yet released: always the number of slot holders.
  INT GetRunningCount() const { return static_cast<INT>(m_mapSlots.size()); }
  bool HoldsSlot(IUploadList* pItem) const;
  EState StateOf(IUploadList* pItem) const;

  // A new item of the file list (status 100 and its flags set): it joins the waiting ones.
  void Track(IUploadList* pItem);
  // Starts waiting items while slots are free and the host is online.
  void StartWaiting();

  // Commands. Each returns after its callbacks. A failure, an end or a freed slot of a late end
  // starts waiting items itself; otherwise the manager's methods decide when the queue moves on.
  void Start(IUploadList* pItem);
  void Pause(IUploadList* pItem);
  void Retry(IUploadList* pItem);
  // Removes the item from the file list; its slot and task go with it.
  void Remove(IUploadList* pItem);
  // The same for a completed upload: a failed or uploaded item's task is left to the model.
  void RemoveComplete(IUploadList* pItem);
  // False when the item cannot go on with a code (the model refused, or it waits for none).
  bool Verify(IUploadList* pItem, BSTR bstrKey, BSTR bstrRandKey);
  // Forgets every item (the tree is cleared by the caller) and removes every model task.
  void SignOut();
  // Removes the item's model task, which keeps what it learned across starts, so that the next
  // start digests the file afresh. The item's state is left as it is.
  void DropTask(IUploadList* pItem);

  // The model's news for task |nTaskId|.
  void OnModelEvent(LONG nTaskId, LONG nEventId, LONGLONG llParam1);
  void OnModelError(LONG nTaskId, BSTR bstrErrorCode);

  // The file list's item that carries task |nTaskId|; null for none.
  CComPtr<IUploadList> FindByTaskId(LONG nTaskId);
  // The file list's item whose video id is |vid|; null for none or an empty id.
  CComPtr<IUploadList> FindByVid(Platform::WStringView vid);
  // The item's video id changed (or was set) outside the queue.
  void NoteVid(IUploadList* pItem);
  // Some video ids may have changed outside the queue: the next miss reads them all again.
  void MarkVidsStale();

 private:
  struct SRecord {
    std::uint64_t nSeq = 0;  // list order
    CComPtr<IUploadList> spItem;
    Platform::WString strVid;  // as indexed
    INT nAttempts = 0;         // retries since the last start by the user or success
    INT nRetryIn = 0;          // seconds until the next try; 0 when none is due
  };
  static const SRule& _Rule(EState eState, EInput eInput);

  // Runs |eInput| on |pItem| through the table; |bstrCode| is the error of kError, |nEventId|
  // the model event of kTaskInfo (which texts the task learned).
  void _Apply(IUploadList* pItem, EInput eInput, BSTR bstrCode = nullptr, LONG nEventId = 0);
  // The announcements and follow-ups of rule actions |a| that did not end the item.
  void _AfterRule(IUploadList* pItem, unsigned a);
  // No longer tracked: neither waiting nor known.
  void _Forget(IUploadList* pItem);
  void _Fail(IUploadList* pItem, BSTR bstrCode);
  void _Finish(IUploadList* pItem);
  void _Launch(IUploadList* pItem);
  void _CopyTaskInfo(IUploadList* pItem, LONG nEventId);
  void _TakeSlot(IUploadList* pItem);
  void _FreeSlot(IUploadList* pItem);
  void _SuspendTask(IUploadList* pItem);
  void _RemoveTask(IUploadList* pItem);
  void _Detach(IUploadList* pItem);
  void _Requeue(IUploadList* pItem);
  void _ScheduleRetry(IUploadList* pItem, BSTR bstrCode);
  void _ClearRetry(IUploadList* pItem);
  // A command of the user: the count of retries starts again.
  void _UserCommand(IUploadList* pItem, EInput eInput);
  SRecord* _RecordOf(IUploadList* pItem);
  bool _IsInList(IUploadList* pItem) const;
  bool _IsStartable(IUploadList* pItem) const;
  void _IndexVid(SRecord& record);
  CComPtr<IUploadList> _LookUpVid(const Platform::WString& strVid);

  CComPtr<IUploadModel> m_spModel;
  CComPtr<IUploadList> m_spFileList;
  IUploadQueueCallback* m_pCallback = nullptr;
  INT m_nLimit = 6;
  std::uint64_t m_nNextSeq = 0;
  // The queue's own view of each tracked item.
  std::unordered_map<IUploadList*, SRecord> m_mapRecords;
  // Slot holders in list order, so that a lowered limit puts back the last ones.
  std::map<std::uint64_t, CComPtr<IUploadList>> m_mapSlots;
  // Items that may be waiting, in list order; each is checked when its turn comes.
  std::set<std::pair<std::uint64_t, IUploadList*>> m_setWaiting;
  // Items by task id and by video id. Entries are checked before use: the client may have
  // changed an item's attributes since.
  std::unordered_map<LONG, IUploadList*> m_mapTasks;
  std::unordered_map<Platform::WString, IUploadList*> m_mapVids;
  bool m_bVidsStale = false;
  INT m_nAutoRetry = 0;
  // Items waiting to be tried again, in list order.
  std::map<std::uint64_t, CComPtr<IUploadList>> m_mapRetrying;
  std::minstd_rand m_rngJitter;
  // StartWaiting runs inside callbacks of a start; the outer run goes on instead.
  int m_nStartDepth = 0;
};
